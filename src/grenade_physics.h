#pragma once
// A grenade's flight, free of client state so the server flies its grenades
// with the very same rules. Protocol frame (x, y horizontal, z down).
#include "vec3.h"

// Cell test: x and y wrap once around the map, above the top (z < 0) is
// empty, z 63 reads as 62, z 64 and below is solid.
bool grenade_cell_solid(int x, int y, int z);

enum { GRENADE_STEP_FLEW = 0, GRENADE_STEP_SLID = 1, GRENADE_STEP_BOUNCED = 2 };
// One step of dt seconds (velocity in blocks per 1/32 s): gravity, the move,
// and on entering a solid cell a bounce back to the old position with one
// component reversed and the speed cut to 0.36. BOUNCED means a bounce loud
// enough to hear (some component above 0.1 before the cut).
int grenade_step(vec3* pos, vec3* velocity, float dt);

// One update of a grenade `age` seconds old: past its fuse it explodes where
// it is (returns true, nothing moves); otherwise it takes one step, whose
// result goes to *step when given.
bool grenade_fly(vec3* pos, vec3* velocity, float age, float fuse, float dt, int* step);
