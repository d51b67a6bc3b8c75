/*
 * Keeps the list of chunks waiting to be meshed: a single column adds its chunk at most once,
 * while a full remesh overwrites the list with all 1024.
 */
#include "chunk_queue.h"

#include <chrono>

int chunk_queue[1024];
int chunk_queue_count = 0;
double chunk_remesh_all_time = -1;

double chunk_clock(void) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void chunk_mark_dirty(int x, int y, int z) {
    if (x < 0 || x > 511 || z < 0 || z > 511)
        return;
    // Column (40, 20) gives 2 + 1 * 32 = 34.
    int index = x / 16 + (z / 16) * 32;
    for (int i = 0; i < chunk_queue_count; i++)
        if (chunk_queue[i] == index)
            return;
    if (chunk_queue_count < 1024)
        chunk_queue[chunk_queue_count++] = index;
}

void chunk_remesh_all(void) {
    for (int i = 0; i < 1024; i++)
        chunk_queue[i] = i;
    chunk_queue_count = 1024;
    chunk_remesh_all_time = chunk_clock();
}
