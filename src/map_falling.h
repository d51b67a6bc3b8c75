#pragma once
// Falling structures: what block physics cut out of the map tumbles down,
// bounces on the terrain and shatters into debris. 32 slots.
#include <cstdint>
#include <vector>

#include "gfx.h"
#include "map_physics.h"

struct map_falling_structure {
    std::vector<map_physics_node> blocks;
    std::vector<uint32_t> colors;  // same order as blocks
    int voxel_count;
    float velocity[3];  // blocks per 1/32 s
    float pos[3];       // the pivot now
    float p2[3];        // the pivot when cut out: mean of the block centres
    float rotation[2];  // degrees about x and about y
    char used;
    char rotation_direction;  // bit 0: positive about x, bit 1: about y
    char has_displaylist;
    gfx_displaylist displaylist;
};

constexpr int MAP_FALLING_MAX = 32;
// Map: every slot freed at every map start.
extern map_falling_structure map_falling[MAP_FALLING_MAX];

// After the block at (x, y, z) was removed: cuts out every structure that lost its ground.
void map_update_physics(int x, int y, int z);
// From one solid voxel: cuts its structure out into a free slot if it floats.
void map_update_physics_sub(int x, int y, int z);
// Moves the falling structures (and with draw set, draws them: needs GL),
// shattering those that settle. map_collapsing_render is this with drawing.
void map_falling_update(float dt, bool draw);
// Moves, draws and retires the falling structures; once per frame.
void map_collapsing_render(float dt);
// Frees every slot (map change, tests).
void map_falling_reset(void);
int map_falling_count(void);
