#pragma once
// The server's options: the command line and the config file it names
// (--config FILE, INI). Every command-line option is also a key of the
// file's [server] section under the option's own name ("max-players =
// 16"); a flag takes yes or no there. The command line wins over the file.
#include <cstdint>
#include <string>
#include <vector>

// One [maps] line: "NAME = FILE.vxl [ctf|tc]" or "NAME = seed N [ctf|tc]".
struct options_map {
    std::string name;
    std::string path;  // empty: generated from the seed
    uint32_t seed;
    int mode;  // a GAMEMODE_*, or -1 for the server's --mode
};

// What the options set beside server_opts (program lifetime).
struct options_result {
    std::string config_path;  // empty without --config
    std::string log_path;
    std::string admin_password;  // empty: nobody can log in
    std::string bans_path;
    std::vector<options_map> maps;
    bool help;        // --help: the caller prints options_usage and exits
    bool check_only;  // --check-config: the caller reports and exits
};

const char* options_usage(void);
// Defaults, then the file, then the command line (--map or --seed there
// also replaces the file's [maps] rotation with that one map). False with every
// problem found in *errors, one line each: a file's as "FILE:LINE: ...".
// The admin password's value never appears in a message.
bool options_parse(int argc, const char* const* argv, options_result* out, std::vector<std::string>* errors);
