// The server's map: the core voxel store, compressed snapshots for joining
// players, the log of edits made since a snapshot (replayed to a player once
// it has loaded it), block edits with the same floating-block rule as the
// client, and line-of-sight queries. Coordinates here are protocol frame.

#include <libdeflate.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <unordered_set>

#include "clock.h"
#include "file.h"
#include "log.h"
#include "map.h"
#include "map_physics.h"
#include "map_protocol.h"
#include "mapgen.h"
#include "net.h"
#include "server.h"
#include "world.h"

struct world_snapshot {
    std::vector<uint8_t> compressed;
    uint32_t crc;
    uint32_t raw_size;
    uint64_t seq;  // edits before this are in the snapshot
    double made;
};

// Map state: replaced by world_load.
static char world_map_name[NETWORK_MAP_NAME_CAPACITY];
static std::map<int, world_snapshot> world_snapshots;
static int world_snapshot_next;
static int world_snapshot_current = -1;
// Edit log: packet bytes, entry i has sequence number world_log_base + i.
static std::deque<std::vector<uint8_t>> world_log;
static uint64_t world_log_base;

// A new snapshot once this many edits or seconds have piled up since the last.
constexpr size_t WORLD_SNAPSHOT_EDITS = 4000;
// Without joins the log is folded into a snapshot at this size: a snapshot
// stalls the tick for a few hundred milliseconds, so not too often.
constexpr size_t WORLD_LOG_MAX = 16000;
constexpr float WORLD_SNAPSHOT_AGE = 120.0f;

static bool world_inside(int x, int y, int z) {
    return x >= 0 && y >= 0 && x < 512 && y < 512 && z >= 0 && z < 64;
}

bool world_solid(int x, int y, int z) {
    network_cell c = network_cell_to_render({x, y, z});
    return !map_is_air(c.x, c.y, c.z);
}

int world_ground_z(int x, int y) {
    for (int z = 0; z < 63; z++)
        if (world_solid(x, y, z))
            return z;
    return 63;
}

vec3 world_ground_point(float x, float y) {
    int gx = x < 0 ? 0 : (x > 511 ? 511 : (int)x);
    int gy = y < 0 ? 0 : (y > 511 ? 511 : (int)y);
    return {x, y, (float)(world_ground_z(gx, gy) - 1)};
}

const char* world_name(void) {
    return world_map_name;
}

bool world_corrupt_mode(const char* name, uint8_t* out) {
    static const char* const names[] = {"off", "zlib", "vxl"};
    for (uint8_t i = 0; i < 3; i++)
        if (name && !strcmp(name, names[i])) {
            *out = i;
            return true;
        }
    return false;
}

static void world_make_snapshot(void) {
    std::vector<uint8_t> raw = mapgen_encode_vxl(map_voxels);
    world_snapshot s;
    s.raw_size = (uint32_t)raw.size();
    s.crc = (uint32_t)libdeflate_crc32(0, raw.data(), raw.size());
    // Test aid (--corrupt-map): the real CRC is announced, but the map does
    // not load: half the map in a valid stream, or a garbled stream.
    if (server_opts.corrupt_map == WORLD_CORRUPT_VXL)
        raw.resize(raw.size() / 2);
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    LOG_CHECK_ALLOC(c);
    s.compressed.resize(libdeflate_zlib_compress_bound(c, raw.size()));
    size_t n = libdeflate_zlib_compress(c, raw.data(), raw.size(), s.compressed.data(), s.compressed.size());
    libdeflate_free_compressor(c);
    s.compressed.resize(n);
    if (server_opts.corrupt_map == WORLD_CORRUPT_ZLIB)
        for (size_t i = 2; i < s.compressed.size(); i++)
            s.compressed[i] ^= (uint8_t)(0x5A + i);
    if (server_opts.corrupt_map)
        LOG_WARN("map snapshot corrupted on purpose (--corrupt-map)");
    s.seq = world_log_base + world_log.size();
    s.made = clock_now();
    LOG_INFO("map snapshot: %u bytes VXL, %zu compressed, crc32 0x%08X", s.raw_size, n, s.crc);
    world_snapshot_current = world_snapshot_next++;
    world_snapshots[world_snapshot_current] = std::move(s);
}

bool world_load(const char* path, uint32_t seed) {
    if (!map_voxels) {
        map_init();
        // The server's map is used from its one thread: no column locks.
        map_set_locking(false);
    }
    if (path && path[0]) {
        if (!file_exists(path)) {
            LOG_ERROR("map file %s not found", path);
            return false;
        }
        size_t length = 0;
        char* data = file_load(path, &length);
        if (!data) {
            LOG_ERROR("map file %s cannot be read", path);
            return false;
        }
        int ok = map_load_vxl((const uint8_t*)data, length, map_voxels);
        free(data);
        if (!ok) {
            LOG_ERROR("map file %s is not a valid VXL map", path);
            return false;
        }
        const char* base = strrchr(path, '/');
        base = base ? base + 1 : path;
        snprintf(world_map_name, sizeof(world_map_name), "%s", base);
        char* dot = strrchr(world_map_name, '.');
        if (dot)
            *dot = 0;
    } else {
        mapgen_generate(seed, map_voxels);
        map_solid_rebuild();
        snprintf(world_map_name, sizeof(world_map_name), "seed %u", seed);
    }
    world_snapshots.clear();
    world_log.clear();
    world_log_base = 0;
    world_make_snapshot();
    LOG_INFO("map \"%s\" loaded", world_map_name);
    return true;
}

int world_snapshot_take(void) {
    const world_snapshot& s = world_snapshots[world_snapshot_current];
    uint64_t edits = world_log_base + world_log.size() - s.seq;
    if (edits > WORLD_SNAPSHOT_EDITS || (edits > 0 && clock_now() - s.made > WORLD_SNAPSHOT_AGE))
        world_make_snapshot();
    return world_snapshot_current;
}

static const world_snapshot* world_find(int snapshot) {
    auto it = world_snapshots.find(snapshot);
    return it == world_snapshots.end() ? nullptr : &it->second;
}

std::span<const uint8_t> world_snapshot_bytes(int snapshot) {
    const world_snapshot* s = world_find(snapshot);
    return s ? std::span<const uint8_t>(s->compressed) : std::span<const uint8_t>();
}

uint32_t world_snapshot_crc(int snapshot) {
    const world_snapshot* s = world_find(snapshot);
    return s ? s->crc : 0;
}

uint32_t world_snapshot_size(int snapshot) {
    const world_snapshot* s = world_find(snapshot);
    return s ? (uint32_t)s->compressed.size() : 0;
}

uint64_t world_edit_seq(void) {
    const world_snapshot* s = world_find(world_snapshot_current);
    return s ? s->seq : 0;
}

void world_replay_edits(int id, uint64_t from_seq) {
    if (from_seq < world_log_base)
        from_seq = world_log_base;
    for (uint64_t i = from_seq - world_log_base; i < world_log.size(); i++)
        net_send_raw(id, world_log[i]);
}

// Drops the snapshots and log entries that no loading player still needs.
void world_release_snapshots(void) {
    uint64_t keep_seq = world_edit_seq();
    std::unordered_set<int> used{world_snapshot_current};
    for (const server_player& p : server_players) {
        if (p.stage == STAGE_LOADING) {
            used.insert(p.snapshot);
            if (p.edit_seq < keep_seq)
                keep_seq = p.edit_seq;
        }
    }
    for (auto it = world_snapshots.begin(); it != world_snapshots.end();)
        it = used.count(it->first) ? std::next(it) : world_snapshots.erase(it);
    while (world_log_base < keep_seq && !world_log.empty()) {
        world_log.pop_front();
        world_log_base++;
    }
}

template <class T> static void world_log_packet(const T& p) {
    uint8_t buf[NETWORK_PACKET_MAX];
    size_t n = network_encode(p, buf);
    world_log.emplace_back(buf, buf + n);
}

// The log is folded into a fresh snapshot once it holds a snapshot's worth
// of edits, whether or not anyone joins; only the entries that players
// still downloading an older snapshot need are kept.
static void world_compact(void) {
    const world_snapshot* s = world_find(world_snapshot_current);
    uint64_t since = world_log_base + world_log.size() - (s ? s->seq : 0);
    if (since < WORLD_LOG_MAX)
        return;
    world_make_snapshot();
    world_release_snapshots();
}

size_t world_log_size(void) {
    return world_log.size();
}

// --- Floating blocks -----------------------------------------------------------------
// The client cuts out every structure that lost its ground contact after a
// removal; the server removes the same blocks so both maps stay equal.

// The core's removal and search decide, so the two maps cannot drift apart.
static void world_remove(int x, int y, int z) {
    network_cell c = network_cell_to_render({x, y, z});
    if (world_inside(x, y, z))
        map_physics_remove_block(c.x, c.y, c.z);
}

static uint32_t world_color_value(PacketColor c) {
    return (uint32_t)c.r | (uint32_t)c.g << 8 | (uint32_t)c.b << 16;
}

static void world_apply(const PacketBlockEdit& e, PacketColor color) {
    switch (e.action) {
        case BLOCK_BUILD:
            if (world_inside(e.x, e.y, e.z)) {
                network_cell c = network_cell_to_render({e.x, e.y, e.z});
                map_set(c.x, c.y, c.z, world_color_value(color));
            }
            break;
        case BLOCK_DESTROY:
            if (e.z < 63)
                world_remove(e.x, e.y, e.z);
            break;
        // Bottom up, in the client's order: what comes loose can depend on it.
        case BLOCK_DIG:
            for (int z = e.z + 1; z >= e.z - 1; z--)
                if (z < 62)
                    world_remove(e.x, e.y, z);
            break;
        case BLOCK_EXPLODE:
            for (int x = e.x - 1; x <= e.x + 1; x++)
                for (int y = e.y - 1; y <= e.y + 1; y++)
                    for (int z = e.z + 1; z >= e.z - 1; z--)
                        if (z < 62)
                            world_remove(x, y, z);
            break;
        default: break;
    }
}

void world_block_edit(const PacketBlockEdit& e, PacketColor color) {
    world_apply(e, color);
    if (e.action == BLOCK_BUILD)
        world_log_packet(PacketBlockColor{e.player_id, color});
    world_log_packet(e);
    net_broadcast(e);
    world_compact();
}

void world_block_line(const PacketBlockLine& l, PacketColor color) {
    int cells[64][3];
    int n = map_protocol_line(l.start_x, l.start_y, l.start_z, l.end_x, l.end_y, l.end_z, cells);
    for (int i = n - 1; i >= 0; i--) {
        network_cell c = network_cell_to_render({cells[i][0], cells[i][1], cells[i][2]});
        if (world_inside(cells[i][0], cells[i][1], cells[i][2]))
            map_set(c.x, c.y, c.z, world_color_value(color));
    }
    world_log_packet(PacketBlockColor{l.player_id, color});
    world_log_packet(l);
    net_broadcast(l);
    world_compact();
}

bool world_line_of_sight(vec3 from, vec3 to) {
    vec3 d = vec3_sub(to, from);
    float len = vec3_length(d);
    int steps = (int)(len * 4) + 1;
    if (steps > 1024)
        return false;
    for (int i = 1; i < steps; i++) {
        float t = (float)i / steps;
        vec3 p = vec3_add(from, vec3_scale(d, t));
        if (p.x < 0 || p.y < 0 || p.x >= 512 || p.y >= 512 || p.z >= 64)
            return false;
        if (p.z >= 0 && world_solid((int)p.x, (int)p.y, (int)p.z))
            return false;
    }
    return true;
}
