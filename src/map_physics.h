#pragma once
// Block physics, the search: which blocks lost their ground contact after a
// removal. Free of GL and sound, so the server runs the very same search and
// both sides remove the same blocks. Render frame (y up).
#include <functional>
#include <vector>

struct map_physics_node {
    int x, y, z;
    char visited;
};

// Best-first walk from the solid voxel (x, y, z) preferring to go down.
// Returns true when the structure holding it has no ground contact; then
// `nodes` holds its cells in the order they were found. A node at height 2
// or less resting on a solid voxel is ground; the bottom layer always is.
bool map_physics_search(int x, int y, int z, std::vector<map_physics_node>* nodes);

// Called for each floating structure found; it must take the blocks out of
// the store (through map_set) or leave them all in place.
using map_physics_take = std::function<void(std::vector<map_physics_node>& nodes)>;

// After the block at (x, y, z) was removed: searches from each solid
// neighbour in the order +x, -x, +z, -z, below, above, each tested right
// before its search, and hands every floating structure to `take`.
void map_physics_after_removal(int x, int y, int z, const map_physics_take& take);

// The server's side: removes the block at (x, y, z) and every structure that
// came loose with it, straight from the store.
void map_physics_remove_block(int x, int y, int z);
