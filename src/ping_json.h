#pragma once
// Reading server descriptions from JSON (the master list and LAN answers):
// texts are cut to their field, numbers truncated and held in int32, and
// a missing or mistyped value counts as empty or 0.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "ping.h"

// The text under `key`, at most `max` bytes and never past an embedded 0.
inline void ping_json_text(const nlohmann::json& object, const char* key, char* out, size_t max) {
    out[0] = 0;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return;
    const std::string& text = it->get_ref<const std::string&>();
    size_t n = strnlen(text.c_str(), std::min(text.size(), max));
    memcpy(out, text.data(), n);
    out[n] = 0;
}

inline int32_t ping_json_int(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return 0;
    double v = std::trunc(it->get<double>());
    if (!(v > INT32_MIN))
        return INT32_MIN;
    if (v >= INT32_MAX)
        return INT32_MAX;
    return (int32_t)v;
}

// The fields a LAN answer and a master-list element share.
inline void ping_json_fill(const nlohmann::json& object, serverlist_entry* e) {
    *e = serverlist_entry{};
    e->players_current = ping_json_int(object, "players_current");
    e->players_max = ping_json_int(object, "players_max");
    e->ping = -1;
    ping_json_text(object, "name", e->name, SERVERLIST_NAME_MAX);
    ping_json_text(object, "map", e->map, SERVERLIST_MAP_MAX);
    ping_json_text(object, "game_mode", e->game_mode, SERVERLIST_MODE_MAX);
}
