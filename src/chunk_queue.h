#pragma once
// Chunks waiting to be meshed (main thread only). A chunk is 16 x 16 columns,
// full height; index = cz * 32 + cx.

extern int chunk_queue[1024];
extern int chunk_queue_count;

// Queues the chunk holding column (x, z) unless it is already queued.
void chunk_mark_dirty(int x, int y, int z);
// Queues all 1024 chunks in index order (after a map is installed) and
// notes the time, so that the client can log how long meshing took.
void chunk_remesh_all(void);
// chunk_clock() of the last chunk_remesh_all, or -1 once that was logged.
extern double chunk_remesh_all_time;
// Seconds of a steady clock.
double chunk_clock(void);
