/*
 * Decides where the game reads its assets and keeps the player's files, then builds paths from
 * that choice. paths_init finds the executable and the home folders, paths_decide turns them into
 * either a portable layout relative to the working directory or an installed one under the XDG
 * folders, and the result is stored in one shared state. The lookup functions read that state, so
 * before paths_init they answer with the portable layout.
 */
#include "paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "file.h"
#include "log.h"

#ifndef QT_DATA_FROM_BIN
#define QT_DATA_FROM_BIN "../share/quarrytide"
#endif

static paths_layout paths_portable(void) {
    return {false, "", "config.ini", {"logs", "cache", "screenshots", "demos"}};
}

// Program lifetime: set by paths_init (or a test's paths_use).
static paths_layout paths_state = paths_portable();

// "/usr/bin/game" gives "/usr/bin", "/game" gives "/" and a bare "game" gives ".", so the result
// is never empty.
static std::string paths_folder_of(std::string_view path) {
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

// An XDG variable counts only when it holds an absolute path; otherwise the
// fallback under HOME. Empty when neither is known.
static std::string paths_base(const char* value, const char* home, const char* fallback) {
    if (value && value[0] == '/')
        return value;
    if (home && home[0] == '/')
        return std::string(home) + "/" + fallback;
    return "";
}

paths_layout paths_decide(std::string_view exe_path, std::string_view data_from_bin, const paths_env& env) {
    paths_layout portable = paths_portable();
    if (exe_path.empty() || exe_path[0] != '/')
        return portable;
    std::string data = paths_folder_of(exe_path) + "/" + std::string(data_from_bin);
    // The kv6 folder is the sign of an installation; without it the program runs as portable.
    if (!file_is_dir((data + "/kv6").c_str()))
        return portable;
    // Shown in the log: without the bin/.. detour.
    if (char* real = realpath(data.c_str(), nullptr)) {
        data = real;
        free(real);
    }
    // paths_asset appends names directly, so the separator has to be part of data.
    data += "/";
    std::string config = paths_base(env.config_home, env.home, ".config");
    std::string share = paths_base(env.data_home, env.home, ".local/share");
    std::string state = paths_base(env.state_home, env.home, ".local/state");
    std::string cache = paths_base(env.cache_home, env.home, ".cache");
    // Nowhere to keep the player's files: play from the installation, keep them here.
    if (config.empty() || share.empty() || state.empty() || cache.empty()) {
        // One missing base is enough to end up here. Assets then come from the installation, but
        // installed stays false and the config and folders remain relative to the working
        // directory.
        portable.data = data;
        return portable;
    }
    paths_layout l;
    l.installed = true;
    l.data = data;
    l.config = config + "/quarrytide/config.ini";
    l.dirs[PATHS_LOGS] = state + "/quarrytide/logs";
    l.dirs[PATHS_CACHE] = cache + "/quarrytide/maps";
    l.dirs[PATHS_SCREENSHOTS] = share + "/quarrytide/screenshots";
    l.dirs[PATHS_DEMOS] = share + "/quarrytide/demos";
    return l;
}

static bool paths_make_dir_mode(const std::string& path, mode_t mode) {
    if (path.empty() || file_is_dir(path.c_str()))
        return true;
    // Parents the XDG homes may still lack are private to the player.
    size_t slash = path.rfind('/');
    // Creates missing parents first, from the top down. Only the last folder gets the caller's
    // mode; each parent made on the way gets 0700.
    if (slash != std::string::npos && slash > 0 && !paths_make_dir_mode(path.substr(0, slash), 0700))
        return false;
    // The folder may have appeared since the check above, so EEXIST counts as success if it really
    // is a folder.
    if (mkdir(path.c_str(), mode) != 0 && !(errno == EEXIST && file_is_dir(path.c_str()))) {
        LOG_ERROR("Could not create the folder %s: %s", path.c_str(), strerror(errno));
        return false;
    }
    return true;
}

bool paths_make_dirs(const std::string& path) {
    return paths_make_dir_mode(path, 0755);
}

bool paths_seed_config(const paths_layout& layout) {
    // An empty data path means the defaults already sit where the config is read, and an existing
    // config is never overwritten. Both count as success.
    if (layout.data.empty() || file_exists(layout.config.c_str()))
        return true;
    std::string source = layout.data + "config.ini";
    size_t length = 0;
    char* text = file_load(source.c_str(), &length);
    if (!text)
        return false;
    bool ok = paths_make_dirs(paths_folder_of(layout.config)) && file_save(layout.config.c_str(), text, length);
    free(text);
    if (ok)
        LOG_INFO("Wrote the default settings to %s", layout.config.c_str());
    return ok;
}

static std::string paths_exe(void) {
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    // readlink cuts a long path without an error, so a full buffer is treated as unknown. The
    // empty result makes paths_decide choose the portable layout.
    if (n <= 0 || (size_t)n >= sizeof(buffer) - 1)
        return "";
    return std::string(buffer, (size_t)n);
}

void paths_init(void) {
    paths_env env = {getenv("HOME"), getenv("XDG_CONFIG_HOME"), getenv("XDG_DATA_HOME"),
                     getenv("XDG_STATE_HOME"), getenv("XDG_CACHE_HOME")};
    // HOME may be unset or relative; the user database then supplies the home folder.
    if (!env.home || env.home[0] != '/') {
        const struct passwd* user = getpwuid(getuid());
        env.home = user ? user->pw_dir : nullptr;
    }
    paths_state = paths_decide(paths_exe(), QT_DATA_FROM_BIN, env);
    // A folder that cannot be created is logged but does not stop the start.
    for (const std::string& dir : {paths_state.dirs[PATHS_LOGS], paths_state.dirs[PATHS_CACHE],
                                   paths_state.dirs[PATHS_SCREENSHOTS]})
        paths_make_dirs(dir);
}

void paths_use(const paths_layout& layout) {
    paths_state = layout;
}

void paths_reset(void) {
    paths_state = paths_portable();
}

const paths_layout& paths_current(void) {
    return paths_state;
}

std::string paths_asset(std::string_view relative) {
    // Absolute paths pass through unchanged, so callers can also name files outside the data
    // folder.
    if (!relative.empty() && relative[0] == '/')
        return std::string(relative);
    return paths_state.data + std::string(relative);
}

std::string paths_user(paths_kind kind, std::string_view name) {
    return paths_state.dirs[kind] + "/" + std::string(name);
}

// The pointer belongs to paths_state: do not keep it across paths_init, paths_use or paths_reset.
// The same holds for paths_config.
const char* paths_dir(paths_kind kind) {
    return paths_state.dirs[kind].c_str();
}

const char* paths_config(void) {
    return paths_state.config.c_str();
}
