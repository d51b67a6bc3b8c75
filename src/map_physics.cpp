#include "map_physics.h"

bool map_physics_search(int x, int y, int z, std::vector<map_physics_node>* nodes) {
    return false;
}

void map_physics_after_removal(int x, int y, int z, const map_physics_take& take) {}
