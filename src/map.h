#pragma once
// The voxel world: a dense store of one colour per voxel, 512 x 64 x 512,
// with one reader-writer lock per column (x, z). Render frame: y is up, 0 at
// the bottom. A voxel is 0xFFFFFFFF for air, else a colour 0x00BBGGRR.
#include <cstddef>
#include <cstdint>

// Program: the store's size and the store, allocated once by map_init; a
// new map is decoded into it (map_install).
extern int map_dim_x;
extern int map_dim_y;
extern int map_dim_z;
// Element x + map_dim_x * (z + map_dim_z * y).
extern uint32_t* map_voxels;
// Program: top-down colour image, one pixel per column (x + z * map_dim_x).
extern uint32_t* map_overview;

// A block's damage mark; time is a reading of the core clock (sim_clock.h).
struct map_damage {
    int x, y, z;
    int8_t damage;
    double time;
};
// Program: the damaged blocks; a slot dies 10 s after its last hit (a new map keeps them).
extern map_damage map_damage_table[8];
// A mark lasts 10 seconds after its last hit.
bool map_damage_live(const map_damage* d);

// Allocates the store and the overview (all bytes 0xFF: air / white) and the column locks.
void map_init(void);
// The cell of a position coordinate, truncated toward zero. A far-off or NaN
// value (from a packet) gives -1, outside the map, instead of a conversion
// that is undefined.
int map_cell(float v);
uint32_t map_get(int x, int y, int z);
int map_is_air(int x, int y, int z);
void map_set(int x, int y, int z, uint32_t value);
// map_set for many cells (x, y, z each) of one value, such as a structure
// cut out of the world.
void map_set_many(const int (*cells)[3], int count, uint32_t value);
// Copies the 64 voxels of column (x, z), bottom first, under its read lock;
// a column outside the map reads as air.
void map_column_copy(int x, int z, uint32_t out[64]);
// Bit y is set when (x, y, z) is solid; 0 outside the map. Read without a
// lock (it is one atomic word); during an edit or a load it may be a moment
// old, and every such change queues the chunks that read it again.
uint64_t map_column_solid(int x, int z);
// CRC-32 of every column's solid mask (x fastest, each mask 8 bytes, low
// byte first): the client and the server log it so that a test can check
// both hold the same blocks.
uint32_t map_solid_crc(void);
// CRC-32 of the colours of the voxels that show, with a face to air inside
// the map (columns as above, each bottom first, a colour as 3 bytes red,
// green, blue): logged beside the solid CRC, so a test can check that
// everyone built in the same colours too. Buried voxels are left out: each
// program draws its own dirt for those the map file leaves uncoloured, so
// the dirt that digging uncovers differs as well.
uint32_t map_color_crc(void);
// Copies the voxels of column (x, z) whose bits are set in `cells` into
// out[y], under one read lock; the other entries of out are left alone.
void map_column_colors(int x, int z, uint64_t cells, uint32_t out[64]);
// The solid masks follow every write through map_set and map_load_vxl; code
// that writes map_voxels directly (generators, tests) calls this afterwards.
void map_solid_rebuild(void);
// Column locks on (the default) or off, for a program that uses the store
// from one thread only (the server). Set before any other thread reads.
void map_set_locking(bool on);
// Threads that decode a whole map: 0 (the default) for half the processors,
// 1 to 8 otherwise.
void map_set_decode_threads(int n);
float map_sun_factor(int x, int y, int z);
// Checks the whole span structure first; a map that does not add up is
// rejected with one ERROR line and the store is left untouched (returns 0).
int map_load_vxl(const uint8_t* data, size_t length, uint32_t* store);
// The one way a whole map comes in (cache, download, a map file): decoded
// into map_voxels and every chunk queued for meshing; a map that does not
// decode changes neither (returns 0).
int map_install(const uint8_t* data, size_t length);
int map_damage_add(int x, int y, int z, int amount);
int map_damage_level(int x, int y, int z);
// Ends a slot at once (its block is gone); setting its time to 0 would not
// while the clock still reads less than 10 s.
void map_damage_kill(int slot);
// Program start: every slot dead (map_init runs it; a new map keeps the slots).
void map_damage_reset(void);
