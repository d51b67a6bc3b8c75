/*
 * Moves one grenade through the block map by a simple step and bounce. grenade_fly checks the
 * fuse, then grenade_step applies gravity, tries the move, and undoes it if the new cell is solid.
 * No state is kept between calls; position and velocity belong to the caller.
 */
#include "grenade_physics.h"

#include <cmath>

#include "map.h"
#include "network_packets.h"

static int grenade_wrap(int v) {
    // One wrap only: -1 becomes 511 and 512 becomes 0, but 1024 gives 512, still off the map.
    return v < 0 ? v + 512 : (v >= 512 ? v - 512 : v);
}

bool grenade_cell_solid(int x, int y, int z) {
    x = grenade_wrap(x);
    y = grenade_wrap(y);
    if (z < 0)
        return false;
    if (z == 63)
        z = 62;
    if (z >= 64)
        return true;
    network_cell c = network_cell_to_render({x, y, z});
    return !map_is_air(c.x, c.y, c.z);
}

static int grenade_floor(float v) {
    // Converting an out-of-range float to int is undefined; NaN fails both comparisons and also
    // takes the fallback.
    return (v > -1e6f && v < 1e6f) ? (int)floorf(v) : -1000000;
}

int grenade_step(vec3* pos, vec3* velocity, float dt) {
    velocity->z += dt;
    vec3 old = *pos;
    *pos = vec3_add(*pos, vec3_scale(*velocity, dt * 32.0f));
    int cx = grenade_floor(pos->x), cy = grenade_floor(pos->y), cz = grenade_floor(pos->z);
    if (!grenade_cell_solid(cx, cy, cz))
        return GRENADE_STEP_FLEW;
    int ox = grenade_floor(old.x), oy = grenade_floor(old.y), oz = grenade_floor(old.z);
    vec3& v = *velocity;
    int result = (fabsf(v.x) > 0.1f || fabsf(v.y) > 0.1f || fabsf(v.z) > 0.1f) ? GRENADE_STEP_BOUNCED
                                                                             : GRENADE_STEP_SLID;
    // Reverses the axis whose face was hit: a changed coordinate counts if it alone changed, or if
    // the cell without that change is free. Moving from (10, 20, 30) into solid (11, 20, 31), z
    // flips if (11, 20, 30) is free; otherwise x flips if (10, 20, 31) is free. If no case fits,
    // the velocity is just cut.
    if (cz != oz && ((cx == ox && cy == oy) || !grenade_cell_solid(cx, cy, oz)))
        v.z = -v.z;
    else if (cx != ox && ((cy == oy && cz == oz) || !grenade_cell_solid(ox, cy, cz)))
        v.x = -v.x;
    else if (cy != oy && ((cx == ox && cz == oz) || !grenade_cell_solid(cx, oy, cz)))
        v.y = -v.y;
    *pos = old;
    *velocity = vec3_scale(v, 0.36f);
    return result;
}

bool grenade_fly(vec3* pos, vec3* velocity, float age, float fuse, float dt, int* step) {
    if (age > fuse)
        return true;
    int r = grenade_step(pos, velocity, dt);
    if (step)
        *step = r;
    return false;
}
