// The server's map: the core voxel store, compressed snapshots for joining
// players (made on a worker thread from a copy the tick takes in slices),
// the log of edits made since a snapshot (replayed to a player once it has
// loaded it), block edits with the same floating-block rule as the
// client, and line-of-sight queries. Coordinates here are protocol frame.

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <thread>
#include <unordered_set>

#include "chunk_queue.h"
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

// A joiner gets a fresh snapshot made once this many edits or seconds have
// piled up since the last; without joins the log is folded into one at
// WORLD_LOG_MAX edits. Snapshots are made off the tick, so these are about
// how much a joiner replays, not about stalls.
constexpr size_t WORLD_SNAPSHOT_EDITS = 1000;
constexpr size_t WORLD_LOG_MAX = 4000;
constexpr float WORLD_SNAPSHOT_AGE = 30.0f;

// The snapshot being made: the tick copies the map a few layers at a time
// into world_copy (so no tick copies 64 MiB), then copies again the chunks
// edited meanwhile (the core's chunk queue records them), and a worker
// thread encodes and compresses the copy, which then stands for the map as
// it was at world_build_seq. Program lifetime (the copy is kept for the next).
enum world_build_stage : uint8_t { WORLD_BUILD_IDLE, WORLD_BUILD_COPYING, WORLD_BUILD_ENCODING };
static world_build_stage world_build = WORLD_BUILD_IDLE;
static int world_build_layer;
static uint64_t world_build_seq;
static std::unique_ptr<uint32_t[]> world_copy;  // not zeroed: the copy fills it
static std::thread world_worker;
static std::atomic<bool> world_worker_done;
static world_snapshot world_built;  // the worker's, read once it is done
constexpr int WORLD_COPY_LAYERS = 2;    // of 64, 1 MiB each, per tick
constexpr int WORLD_COPY_CHUNKS = 64;   // edited chunks copied again per tick (64 KiB each)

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

// Encodes and compresses a store (the map or its copy); any thread.
static world_snapshot world_encode(const uint32_t* store, uint8_t corrupt) {
    std::vector<uint8_t> raw = mapgen_encode_vxl(store);
    world_snapshot s;
    s.raw_size = (uint32_t)raw.size();
    s.crc = (uint32_t)libdeflate_crc32(0, raw.data(), raw.size());
    // Test aid (--corrupt-map): the real CRC is announced, but the map does
    // not load: half the map in a valid stream, or a garbled stream.
    if (corrupt == WORLD_CORRUPT_VXL)
        raw.resize(raw.size() / 2);
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    LOG_CHECK_ALLOC(c);
    s.compressed.resize(libdeflate_zlib_compress_bound(c, raw.size()));
    size_t n = libdeflate_zlib_compress(c, raw.data(), raw.size(), s.compressed.data(), s.compressed.size());
    libdeflate_free_compressor(c);
    s.compressed.resize(n);
    if (corrupt == WORLD_CORRUPT_ZLIB)
        for (size_t i = 2; i < s.compressed.size(); i++)
            s.compressed[i] ^= (uint8_t)(0x5A + i);
    if (corrupt)
        LOG_WARN("map snapshot corrupted on purpose (--corrupt-map)");
    LOG_INFO("map snapshot: %u bytes VXL, %zu compressed, crc32 0x%08X", s.raw_size, n, s.crc);
    return s;
}

static void world_install(world_snapshot s, uint64_t seq) {
    s.seq = seq;
    s.made = clock_now();
    world_snapshot_current = world_snapshot_next++;
    world_snapshots[world_snapshot_current] = std::move(s);
}

// Waits for a worker still encoding and forgets what it made (a new map).
static void world_build_cancel(void) {
    if (world_worker.joinable())
        world_worker.join();
    world_build = WORLD_BUILD_IDLE;
}

// Starts making a fresh snapshot unless one is being made.
static void world_build_request(void) {
    if (world_build != WORLD_BUILD_IDLE)
        return;
    if (!world_copy)
        world_copy.reset(new uint32_t[(size_t)map_dim_x * map_dim_y * map_dim_z]);
    world_build = WORLD_BUILD_COPYING;
    world_build_layer = 0;
    chunk_queue_count = 0;  // from now on it lists the chunks edited during the copy
}

// Copies the columns of chunk `index` (16 x 16, full height) into the copy.
static void world_copy_chunk(int index) {
    int x0 = index % 32 * 16, z0 = index / 32 * 16;
    for (int y = 0; y < map_dim_y; y++)
        for (int z = z0; z < z0 + 16; z++) {
            size_t at = (size_t)x0 + (size_t)map_dim_x * ((size_t)z + (size_t)map_dim_z * y);
            memcpy(&world_copy[at], &map_voxels[at], 16 * sizeof(uint32_t));
        }
}

// One tick's share of the copy; true once the copy equals the map.
static bool world_copy_step(void) {
    size_t layer = (size_t)map_dim_x * map_dim_z;
    if (world_build_layer < map_dim_y) {
        int n = std::min(WORLD_COPY_LAYERS, map_dim_y - world_build_layer);
        memcpy(&world_copy[layer * world_build_layer], &map_voxels[layer * world_build_layer],
               layer * n * sizeof(uint32_t));
        world_build_layer += n;
        return false;
    }
    // Chunks edited since the copy began, the last ones first, a bounded
    // number a tick; edits between ticks queue theirs again.
    for (int k = 0; k < WORLD_COPY_CHUNKS && chunk_queue_count > 0; k++)
        world_copy_chunk(chunk_queue[--chunk_queue_count]);
    return chunk_queue_count == 0;
}

void world_tick(void) {
    if (world_build == WORLD_BUILD_COPYING && world_copy_step()) {
        world_build = WORLD_BUILD_ENCODING;
        world_build_seq = world_log_base + world_log.size();
        world_worker_done = false;
        uint8_t corrupt = server_opts.corrupt_map;
        world_worker = std::thread([corrupt] {
            world_built = world_encode(world_copy.get(), corrupt);
            world_worker_done.store(true, std::memory_order_release);
        });
    }
    if (world_build == WORLD_BUILD_ENCODING && world_worker_done.load(std::memory_order_acquire)) {
        if (world_worker.joinable())
            world_worker.join();
        world_build = WORLD_BUILD_IDLE;
        world_install(std::move(world_built), world_build_seq);
        world_release_snapshots();
    }
}

void world_snapshot_finish(void) {
    while (world_build != WORLD_BUILD_IDLE) {
        if (world_build == WORLD_BUILD_ENCODING && world_worker.joinable())
            world_worker.join();
        world_tick();
    }
}

bool world_load(const char* path, uint32_t seed) {
    if (!map_voxels) {
        // A worker still encoding at exit is waited for, not cut off.
        atexit(world_build_cancel);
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
    world_build_cancel();
    world_snapshots.clear();
    world_log.clear();
    world_log_base = 0;
    world_install(world_encode(map_voxels, server_opts.corrupt_map), 0);
    LOG_INFO("map \"%s\" loaded", world_map_name);
    return true;
}

int world_snapshot_take(void) {
    const world_snapshot& s = world_snapshots[world_snapshot_current];
    uint64_t edits = world_log_base + world_log.size() - s.seq;
    if (edits > WORLD_SNAPSHOT_EDITS || (edits > 0 && clock_now() - s.made > WORLD_SNAPSHOT_AGE))
        world_build_request();
    return world_snapshot_current;
}

int world_snapshot_latest(void) {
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

uint64_t world_replay_edits(int id, uint64_t from_seq, size_t max) {
    if (from_seq < world_log_base)
        from_seq = world_log_base;
    uint64_t i = from_seq - world_log_base;
    for (; i < world_log.size() && max > 0; i++, max--)
        net_send_raw(id, world_log[i]);
    return world_log_base + i;
}

bool world_replay_done(uint64_t seq) {
    return seq >= world_log_base + world_log.size();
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
    if (since >= WORLD_LOG_MAX)
        world_build_request();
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
