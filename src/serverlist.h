#pragma once
// The server list's entries as JSON (the master's /serverlist.json, a
// server's --serverlist file and its LAN answer): the longest text each
// field keeps, the size of the fixed fields a client reads it into minus
// the terminator. The master, the server and the client all cut to these.
#include <cstddef>

constexpr size_t SERVERLIST_NAME_MAX = 31;
constexpr size_t SERVERLIST_MAP_MAX = 20;
constexpr size_t SERVERLIST_MODE_MAX = 7;
constexpr size_t SERVERLIST_IDENTIFIER_MAX = 31;
constexpr size_t SERVERLIST_COUNTRY_MAX = 3;
// A server's answer to "HELLOLAN" is a JSON object shorter than this: the
// master and the client's LAN search read it into buffers of this size.
constexpr size_t SERVERLIST_ANSWER_MAX = 512;
