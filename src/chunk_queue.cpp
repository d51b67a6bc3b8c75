/*
 * Fills a flat array of pending chunk indices, both ways of adding keeping them unique, so
 * CHUNK_COUNT slots suffice.
 */
#include "chunk_queue.h"

#include <chrono>

int chunk_queue[CHUNK_COUNT];
int chunk_queue_count = 0;
double chunk_remesh_all_time = -1;

double chunk_clock(void) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void chunk_mark_dirty(int x, int y, int z) {
    // Must precede the division: -1 / 16 truncates to 0, a valid chunk.
    if (x < 0 || x >= CHUNK_MAP || z < 0 || z >= CHUNK_MAP)
        return;
    // Column (40, 20) gives 2 + 1 * 32 = 34.
    int index = x / CHUNK_SIZE + (z / CHUNK_SIZE) * CHUNK_GRID;
    for (int i = 0; i < chunk_queue_count; i++)
        if (chunk_queue[i] == index)
            return;
    if (chunk_queue_count < CHUNK_COUNT)
        chunk_queue[chunk_queue_count++] = index;
}

void chunk_remesh_all(void) {
    // Overwrites earlier entries instead of appending, so none is doubled.
    for (int i = 0; i < CHUNK_COUNT; i++)
        chunk_queue[i] = i;
    chunk_queue_count = CHUNK_COUNT;
    chunk_remesh_all_time = chunk_clock();
}
