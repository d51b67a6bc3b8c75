#pragma once
// The server's map, protocol frame (x, y horizontal, z down from the top):
// the core voxel store, compressed snapshots for joining players, the log
// of edits made since a snapshot, block edits with the client's
// floating-block rule, and map queries.
#include <cstddef>
#include <cstdint>
#include <span>

#include "network_packets.h"
#include "vec3.h"

bool world_load(const char* path_or_empty, uint32_t seed);
const char* world_name(void);
// The compressed snapshot a joining player downloads (made fresh when the
// current one is too old); its index goes into the player record.
int world_snapshot_take(void);
std::span<const uint8_t> world_snapshot_bytes(int snapshot);
uint32_t world_snapshot_crc(int snapshot);
uint32_t world_snapshot_size(int snapshot);
uint64_t world_edit_seq(void);
// Sends the edits made after a snapshot to a player that has loaded it.
void world_replay_edits(int id, uint64_t from_seq);
void world_release_snapshots(void);
size_t world_log_size(void);  // edits kept for players still loading

bool world_solid(int x, int y, int z);
int world_ground_z(int x, int y);  // protocol z of the top solid voxel
// The point just above the ground at (x, y), clamped into the map.
vec3 world_ground_point(float x, float y);
bool world_line_of_sight(vec3 from, vec3 to);
// Applies an edit to the map, records it for late joiners and broadcasts it.
void world_block_edit(const PacketBlockEdit& e, PacketColor color);
void world_block_line(const PacketBlockLine& l, PacketColor color);

// Test aid (--corrupt-map, console "corrupt"): how the snapshots are spoiled.
enum : uint8_t { WORLD_CORRUPT_NONE = 0, WORLD_CORRUPT_ZLIB, WORLD_CORRUPT_VXL };
// "off", "zlib" or "vxl"; false for any other name.
bool world_corrupt_mode(const char* name, uint8_t* out);
