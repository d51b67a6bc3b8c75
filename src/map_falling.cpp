#include "map_falling.h"

map_falling_structure map_falling[MAP_FALLING_MAX];

void map_update_physics(int x, int y, int z) {}
void map_update_physics_sub(int x, int y, int z) {}
void map_collapsing_render(float dt) {}
void map_falling_reset(void) {}
int map_falling_count(void) {
    return 0;
}
