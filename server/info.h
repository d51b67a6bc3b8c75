#pragma once
// What the server tells about itself outside the game.
#include <string>

// The LAN discovery answer (JSON).
std::string info_lan_json(void);
// The server list file in the master list's format, replaced in one step.
bool info_write_serverlist(const char* path);
