#pragma once
// Where the client's files live, decided once at start-up.
//
// Run from a build tree (or from any folder that is not an installation)
// everything is relative to the current folder, as it always was: the
// asset folders, config.ini, logs/, cache/, screenshots/ and demos/.
// Installed (the executable in PREFIX/bin beside PREFIX/share/quarrytide)
// the assets are read from share/quarrytide, and the player's files go
// under the XDG base directories: settings in the config home, the log in
// the state home, downloaded maps in the cache home, screenshots and
// demos in the data home.
#include <string>
#include <string_view>

enum paths_kind { PATHS_LOGS, PATHS_CACHE, PATHS_SCREENSHOTS, PATHS_DEMOS, PATHS_KIND_COUNT };

// Program lifetime.
struct paths_layout {
    bool installed;
    std::string data;    // the asset folders' parent, with a trailing '/'; empty: the current folder
    std::string config;  // config.ini
    std::string dirs[PATHS_KIND_COUNT];  // without a trailing '/'
};

// What the layout is decided from: the executable's path and the
// environment's HOME and XDG_* values (null when unset).
struct paths_env {
    const char* home;
    const char* config_home;
    const char* data_home;
    const char* state_home;
    const char* cache_home;
};

// Installed when `exe_path`'s folder has the data folder at
// `data_from_bin` (relative to it) holding the assets; a portable layout
// otherwise. Touches nothing on disk.
paths_layout paths_decide(std::string_view exe_path, std::string_view data_from_bin, const paths_env& env);

// Start-up: decides the layout for this process (/proc/self/exe and the
// environment) and creates the folders of the player's files (logs/,
// cache/, screenshots/).
void paths_init(void);
// Tests: use this layout from now on (nothing is created); reset goes
// back to the portable layout of the current folder.
void paths_use(const paths_layout& layout);
void paths_reset(void);
const paths_layout& paths_current(void);

// An asset's path ("kv6/intel.kv6") in the data folder; absolute paths as they are.
std::string paths_asset(std::string_view relative);
// A file of the player's in one of the folders ("12345.png" in screenshots).
std::string paths_user(paths_kind kind, std::string_view name);
const char* paths_dir(paths_kind kind);
const char* paths_config(void);
// Creates the folder and any missing parents; false (with an ERROR line) when it cannot.
bool paths_make_dirs(const std::string& path);
// A first run of an installation: copies the data folder's config.ini
// (every key, commented) to `layout.config` when that is missing.
bool paths_seed_config(const paths_layout& layout);
