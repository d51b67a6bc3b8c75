#pragma once
// Chunks waiting to be meshed (main thread only). A chunk is CHUNK_SIZE x
// CHUNK_SIZE columns, full height; index = cz * CHUNK_GRID + cx.

// The 512 x 512 map cut into 32 x 32 chunks of 16 x 16 columns.
constexpr int CHUNK_SIZE = 16;
constexpr int CHUNK_GRID = 32;
constexpr int CHUNK_COUNT = CHUNK_GRID * CHUNK_GRID;
constexpr int CHUNK_MAP = CHUNK_SIZE * CHUNK_GRID;

// Program: the queue, in the order chunks were marked.
extern int chunk_queue[CHUNK_COUNT];
extern int chunk_queue_count;

// Queues the chunk holding column (x, z) unless it is already queued.
void chunk_mark_dirty(int x, int y, int z);
// Queues every chunk in index order (after a map is installed) and
// notes the time, so that the client can log how long meshing took.
void chunk_remesh_all(void);
// Map: chunk_clock() of the last chunk_remesh_all, or -1 once that was logged.
extern double chunk_remesh_all_time;
// Seconds of a steady clock.
double chunk_clock(void);
