#pragma once
// Chunks waiting to be meshed (main thread only). A chunk is 16 x 16 columns,
// full height; index = cz * 32 + cx.

extern int chunk_queue[1024];
extern int chunk_queue_count;

// Queues the chunk holding column (x, z) unless it is already queued.
void chunk_mark_dirty(int x, int y, int z);
// Queues all 1024 chunks in index order.
void chunk_remesh_all(void);
