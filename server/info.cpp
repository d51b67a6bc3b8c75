// What the server tells about itself outside the game: the LAN discovery
// answer and the server-list file in the master list's format.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

#include "info.h"
#include "log.h"
#include "server.h"
#include "serverlist.h"
#include "world.h"

static std::string info_cut(const char* text, size_t max) {
    std::string s(text);
    if (s.size() > max)
        s.resize(max);
    return s;
}

static const char* info_mode(void) {
    return server_opts.mode == GAMEMODE_CTF ? "ctf" : "tc";
}

// Names are 8-bit text; JSON wants UTF-8, so bytes above 127 become '?'.
static std::string info_ascii(std::string s) {
    for (char& c : s)
        if ((unsigned char)c >= 128 || (unsigned char)c < 32)
            c = '?';
    return s;
}

std::string info_lan_json(void) {
    nlohmann::json j = {
        {"name", info_ascii(info_cut(server_opts.name, SERVERLIST_NAME_MAX))},
        {"game_mode", info_mode()},
        {"map", info_ascii(info_cut(world_name(), SERVERLIST_MAP_MAX))},
        {"players_current", server_player_count()},
        {"players_max", server_opts.max_players},
    };
    return j.dump();  // well under 512 bytes with these cuts
}

bool info_write_serverlist(const char* path) {
    const char* host = server_opts.bind;
    if (std::string(host) == "0.0.0.0")
        host = "127.0.0.1";
    char identifier[64];
    snprintf(identifier, sizeof(identifier), "zorv://%s:%u", host, server_opts.port);
    nlohmann::json entry = {
        {"name", info_ascii(info_cut(server_opts.name, SERVERLIST_NAME_MAX))},
        {"players_current", server_player_count()},
        {"players_max", server_opts.max_players},
        {"map", info_ascii(info_cut(world_name(), SERVERLIST_MAP_MAX))},
        {"game_mode", info_mode()},
        {"identifier", identifier},
        {"country", "LAN"},
    };
    std::string text = nlohmann::json::array({entry}).dump(2) + "\n";
    std::string tmp = std::string(path) + ".tmp";
    FILE* f = fopen(tmp.c_str(), "wb");
    if (!f || fwrite(text.data(), 1, text.size(), f) != text.size()) {
        if (f)
            fclose(f);
        LOG_ERROR("cannot write the server list %s", path);
        return false;
    }
    fclose(f);
    // Replaced in one step, so a web server never serves half a file.
    if (rename(tmp.c_str(), path) != 0) {
        LOG_ERROR("cannot write the server list %s", path);
        return false;
    }
    return true;
}
