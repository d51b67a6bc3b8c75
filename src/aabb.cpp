/*
 * Sizes and places axis-aligned boxes, tests them against a ray and against the voxel terrain, and
 * walks rays through the voxel grid cell by cell. The two terrain queries read the map through
 * map_is_air. The ray walk hands out a pointer to one static result, so a caller must use or copy
 * a hit before the next march.
 */
#include "aabb.h"

#include <cmath>

#include "map.h"

// Keeps the min corner and moves the max corner, so sizing a box after centering it shifts its
// center. Size first, then center.
void aabb_set_size(aabb* box, float x, float y, float z) {
    box->max_x = box->min_x + x;
    box->max_y = box->min_y + y;
    box->max_z = box->min_z + z;
}

void aabb_set_center(aabb* box, float x, float y, float z) {
    float hx = (box->max_x - box->min_x) / 2;
    float hy = (box->max_y - box->min_y) / 2;
    float hz = (box->max_z - box->min_z) / 2;
    box->min_x = x - hx;
    box->min_y = y - hy;
    box->min_z = z - hz;
    box->max_x = x + hx;
    box->max_y = y + hy;
    box->max_z = z + hz;
}

// `ray` holds the origin in 0 to 2 and the direction in 3 to 5. Each axis gives the span of t
// inside its slab, and the box is hit where all three spans overlap.
bool aabb_intersect_ray(const aabb* box, const float ray[6]) {
    const float lo[3] = {box->min_x, box->min_y, box->min_z};
    const float hi[3] = {box->max_x, box->max_y, box->max_z};
    float tmin = -INFINITY, tmax = INFINITY;
    for (int i = 0; i < 3; i++) {
        float t1 = (lo[i] - ray[i]) / ray[3 + i];
        float t2 = (hi[i] - ray[i]) / ray[3 + i];
        // fminf/fmaxf skip the NaN of 0 / 0 (origin on a face, zero direction).
        tmin = fmaxf(tmin, fminf(t1, t2));
        tmax = fminf(tmax, fmaxf(t1, t2));
    }
    // The clamp to 0 rejects boxes behind the origin, while an origin inside the box still hits.
    // The strict comparison makes a mere graze of an edge a miss.
    return tmax > fmaxf(tmin, 0.0f);
}

// Clamped while still a float: a box from a far-off or NaN position (a
// packet's) must not reach an integer conversion out of range.
static int aabb_clamp(float v, int lo, int hi) {
    // Written as a negation so that NaN, which fails every comparison, lands on lo.
    if (!(v > (float)lo))
        return lo;
    return v < (float)hi ? (int)v : hi;
}

bool aabb_intersect_terrain(const aabb* box, int min_y) {
    // One cell wider on each side because touching counts below: with min_x = 5.0 the scan starts
    // at cell 4, whose far face lies at 5. Cells below min_y are left out.
    int x0 = aabb_clamp(floorf(box->min_x) - 1, 0, map_dim_x);
    int x1 = aabb_clamp(ceilf(box->max_x) + 1, 0, map_dim_x);
    int y0 = aabb_clamp(floorf(box->min_y) - 1, min_y, map_dim_y);
    int y1 = aabb_clamp(ceilf(box->max_y) + 1, min_y, map_dim_y);
    int z0 = aabb_clamp(floorf(box->min_z) - 1, 0, map_dim_z);
    int z1 = aabb_clamp(ceilf(box->max_z) + 1, 0, map_dim_z);
    for (int x = x0; x < x1; x++)
        for (int z = z0; z < z1; z++)
            for (int y = y0; y < y1; y++) {
                if (map_is_air(x, y, z))
                    continue;
                if (x <= box->max_x && x + 1 >= box->min_x && y <= box->max_y && y + 1 >= box->min_y &&
                    z <= box->max_z && z + 1 >= box->min_z)
                    return true;
            }
    return false;
}

static ray_hit ray_march_result;

static int ray_sign(int v) {
    return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

// |(int) e|, without the overflow of a cast for long segments.
static float ray_magnitude(float e) {
    return fabsf(truncf(e));
}

// Mode 0 returns the last air cell before a solid one, mode 1 the solid cell and the one before
// it. The reach is 128 times the direction's length.
ray_hit* ray_march(int mode, float ox, float oy, float oz, float dx, float dy, float dz) {
    const float o[3] = {ox, oy, oz};
    const float e[3] = {ox + 128 * dx, oy + 128 * dy, oz + 128 * dz};
    for (float v : e)
        if (!std::isfinite(v) || fabsf(v) > 1e6f)
            return nullptr;
    for (float v : o)
        if (!std::isfinite(v) || fabsf(v) > 1e6f)
            return nullptr;
    int c[3], f[3], step[3];
    float l[3];
    for (int i = 0; i < 3; i++) {
        c[i] = (int)floorf(o[i]);
        f[i] = (int)floorf(e[i]);
        step[i] = ray_sign(f[i] - c[i]);
        l[i] = e[i] - o[i];
        // Such an axis has step 0 and is never walked, but a zero here would wipe out the other
        // axes' products.
        if (l[i] == 0.0f)
            l[i] = 1.0f;
    }
    ray_march_result = {};
    // Distance to the next cell border times the other two lengths, which orders the crossings
    // without dividing. With l = (4, 2, 1) and 0.5 to each border, err is 1, 2, 4: x steps first
    // and its err grows by 2 to 3.
    float err[3] = {
        (c[0] + (step[0] > 0 ? 1 : 0) - o[0]) * l[1] * l[2],
        (c[1] + (step[1] > 0 ? 1 : 0) - o[1]) * l[0] * l[2],
        (c[2] + (step[2] > 0 ? 1 : 0) - o[2]) * l[0] * l[1],
    };
    const float inc[3] = {l[1] * l[2], l[0] * l[2], l[0] * l[1]};
    int p[3] = {c[0], c[1], c[2]};
    // A float slip past the end cell must not walk forever.
    int budget = 4 * (abs(f[0] - c[0]) + abs(f[1] - c[1]) + abs(f[2] - c[2])) + 16;
    for (; budget > 0; budget--) {
        // y has no upper bound, so a ray may start above the map and come down into it.
        if (c[0] < 0 || c[0] >= map_dim_x || c[2] < 0 || c[2] >= map_dim_z || c[1] < 0)
            return nullptr;
        bool solid = !map_is_air(c[0], c[1], c[2]);
        if (mode == 0 && solid && map_is_air(p[0], p[1], p[2])) {
            ray_march_result.x = p[0];
            ray_march_result.y = p[1];
            ray_march_result.z = p[2];
            return &ray_march_result;
        }
        if (mode == 1 && solid) {
            ray_march_result = {c[0], c[1], c[2], p[0], p[1], p[2]};
            return &ray_march_result;
        }
        // Checked after the hit tests, so a solid end cell still counts.
        if (c[0] == f[0] && c[1] == f[1] && c[2] == f[2])
            return nullptr;
        p[0] = c[0];
        p[1] = c[1];
        p[2] = c[2];
        float ax = ray_magnitude(err[0]), ay = ray_magnitude(err[1]), az = ray_magnitude(err[2]);
        int axis;
        if (step[0] && (!step[1] || ax < ay) && (!step[2] || ax < az))
            axis = 0;
        else if (step[1] && (!step[2] || ay < az))
            axis = 1;
        else if (step[2])
            axis = 2;
        else
            return nullptr;
        c[axis] += step[axis];
        err[axis] += inc[axis] * step[axis];
    }
    return nullptr;
}
