/*
 * Finds the test directories through environment variables and wraps the file and process chores
 * of a test. An unset variable, or a temporary directory that cannot be made, comes back as an
 * empty string, so callers check for empty and not for null. A generator run ties the helpers
 * together: it logs into a fresh temporary directory, reads the log back and then removes that
 * directory. The skip macro needs gtest included by the file that uses it.
 */
#pragma once
// Shared by the asset tests: where the generated set lives, reading files,
// and running the generator as a separate process.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

inline std::string assets_env(const char* name) {
    const char* v = getenv(name);
    return v ? v : "";
}

// The run directory the build filled; tests skip without it.
inline std::string assets_run_dir(void) {
    return assets_env("QT_RUN_DIR");
}

inline bool assets_read(const std::string& path, std::vector<uint8_t>* out) {
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    // Replaces whatever *out held; when the open fails, *out keeps its old contents.
    out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

inline bool assets_exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

inline std::string assets_temp_dir(const char* tag) {
    std::string pattern = std::string("/tmp/qt-assets-") + tag + "-XXXXXX";
    // mkdtemp rewrites the X characters in place, so it needs a writable, zero-terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    const char* made = mkdtemp(buf.data());
    return made ? made : "";
}

inline void assets_remove_tree(const std::string& dir) {
    // Deletes only below the prefix that assets_temp_dir uses, which also turns away the empty
    // string it returns on failure.
    if (dir.rfind("/tmp/qt-assets-", 0) != 0)
        return;
    pid_t pid;
    const char* argv[] = {"rm", "-rf", dir.c_str(), nullptr};
    if (posix_spawnp(&pid, "rm", nullptr, nullptr, (char* const*)argv, environ) == 0)
        waitpid(pid, nullptr, 0);
}

// Runs the built generator with the given arguments; its log lines go to
// *log. Returns the exit status, or -1 if it could not run.
inline int assets_run_generator(const std::vector<std::string>& args, std::string* log) {
    std::string exe = assets_env("QT_BUILD_DIR") + "/tools/assetgen/qt-assetgen";
    std::string log_path = assets_temp_dir("log") + "/out.txt";
    std::vector<const char*> argv = {exe.c_str()};
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 must be opened on the log before it is duplicated onto 2, or standard error
    // would keep going to the parent's stream.
    posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid;
    int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, (char* const*)argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    std::vector<uint8_t> bytes;
    assets_read(log_path, &bytes);
    if (log)
        log->assign(bytes.begin(), bytes.end());
    assets_remove_tree(log_path.substr(0, log_path.rfind('/')));
    // A child ended by a signal has no exit status and also yields -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline void assets_write_text(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

#define ASSETS_REQUIRE_RUN_DIR()                                   \
    do {                                                           \
        if (assets_run_dir().empty())                              \
            GTEST_SKIP() << "QT_RUN_DIR is not set (run via ctest)"; \
    } while (0)
