#include "rotation.h"

#include <cstdio>

#include "log.h"
#include "match.h"
#include "server.h"
#include "world.h"

// Program lifetime: the rotation, the entry playing now, and whether the
// options' one map stands in for a rotation.
static std::vector<options_map> rotation_maps;
static size_t rotation_at;
static bool rotation_implicit;
static uint8_t rotation_default_mode;

static const char* rotation_mode_name(int mode) {
    return mode == GAMEMODE_TC ? "tc" : "ctf";
}

void rotation_init(const std::vector<options_map>& maps) {
    rotation_maps = maps;
    rotation_at = 0;
    rotation_default_mode = server_opts.mode;
    rotation_implicit = maps.empty();
    if (!rotation_implicit && server_opts.map_path[0])
        LOG_WARN("rotation: the [maps] rotation is played; the map %s is not", server_opts.map_path);
    if (rotation_implicit)
        rotation_maps.push_back({"", server_opts.map_path, server_opts.seed, -1});
}

// Loads one entry; the options follow it (the console's "mode" reloads
// from them, and the status names them).
static bool rotation_load(size_t index) {
    const options_map& m = rotation_maps[index];
    if (!world_load(m.path.c_str(), m.seed)) {
        if (!rotation_implicit)
            LOG_ERROR("rotation: map \"%s\" did not load; skipping it", m.name.c_str());
        return false;
    }
    snprintf(server_opts.map_path, sizeof(server_opts.map_path), "%s", m.path.c_str());
    server_opts.seed = m.seed;
    match_set_mode(m.mode >= 0 ? (uint8_t)m.mode : rotation_default_mode);
    rotation_at = index;
    if (!rotation_implicit)
        LOG_INFO("rotation: map %zu of %zu, \"%s\"", index + 1, rotation_maps.size(), m.name.c_str());
    return true;
}

// From `first` on, in order and round again: the first entry that loads.
static bool rotation_load_from(size_t first) {
    for (size_t i = 0; i < rotation_maps.size(); i++)
        if (rotation_load((first + i) % rotation_maps.size()))
            return true;
    return false;
}

bool rotation_start(void) {
    return rotation_load_from(0);
}

void rotation_next(void) {
    if (rotation_maps.size() > 1 && !rotation_load_from(rotation_at + 1))
        LOG_ERROR("rotation: no map loads; the match starts again on the last one");
    match_start();
}

bool rotation_go(const std::string& name, std::string* why) {
    for (size_t i = 0; !rotation_implicit && i < rotation_maps.size(); i++) {
        if (rotation_maps[i].name != name)
            continue;
        if (!rotation_load(i)) {
            *why = "map " + name + " did not load";
            return false;
        }
        match_start();
        return true;
    }
    *why = "no map " + name + " in the rotation";
    return false;
}

void rotation_restart(void) {
    // The file may have gone since: then the match starts again as it is.
    if (!rotation_maps.empty() && !rotation_load(rotation_at))
        LOG_ERROR("rotation: the current map did not load again; the match starts again on it as it is");
    match_start();
}

std::string rotation_describe_current(void) {
    if (rotation_maps.empty())
        return world_name();
    const options_map& m = rotation_maps[rotation_at];
    std::string source = m.path.empty() ? "seed " + std::to_string(m.seed) : m.path;
    std::string mode = rotation_mode_name(m.mode >= 0 ? m.mode : rotation_default_mode);
    return (m.name.empty() ? source : m.name + " (" + source + ")") + ", " + mode;
}

std::string rotation_names(void) {
    std::string out;
    for (const options_map& m : rotation_maps)
        if (!m.name.empty())
            out += (out.empty() ? "" : " ") + m.name;
    return out;
}
