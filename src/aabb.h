#pragma once
// Axis-aligned boxes, the voxel ray march and the hit scan.
#include <cstdint>

struct aabb {
    float min_x, min_y, min_z;
    float max_x, max_y, max_z;
};

// Result of the march: the cell found and, in solid mode, the cell before it.
struct ray_hit {
    int x, y, z;
    int prev_x, prev_y, prev_z;
};

void aabb_set_size(aabb* box, float x, float y, float z);
void aabb_set_center(aabb* box, float x, float y, float z);
// ray: origin x, y, z then direction x, y, z.
bool aabb_intersect_ray(const aabb* box, const float ray[6]);
bool aabb_intersect_terrain(const aabb* box, int min_y);
ray_hit* ray_march(int mode, float ox, float oy, float oz, float dx, float dy, float dz);

