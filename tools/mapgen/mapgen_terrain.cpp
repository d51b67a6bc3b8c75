// Seeded terrain: rolling hills that tile across the map edge, lakes in the
// bottom water layer, a central ridge with a tunnel, a mesa with cliffs on
// each side, pillars, an overhang, a floating island, trees and cover.
// West (x < 256) and east are the two team sides, each with a flat base.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "mapgen.h"

constexpr int GEN_X = 512, GEN_Y = 64, GEN_Z = 512;
constexpr uint32_t GEN_AIR = 0xFFFFFFFFu;

struct mapgen_world {
    uint32_t seed;
    uint32_t* store;
    std::vector<int> ground;  // top solid y per column; 0 is bare water
};

static uint32_t mapgen_hash(uint32_t seed, int x, int z, int salt) {
    uint32_t h = seed * 0x9E3779B1u ^ (uint32_t)x * 0x85EBCA77u ^ (uint32_t)z * 0xC2B2AE3Du ^
                 (uint32_t)salt * 0x27D4EB2Fu;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

static float mapgen_unit(uint32_t seed, int x, int z, int salt) {
    return (float)(mapgen_hash(seed, x, z, salt) & 0xFFFFFF) / (float)0x1000000;
}

// Value noise on a grid of `cell` (a divisor of 512), periodic over the map
// so that the world drawn beyond the edge continues without a seam.
static float mapgen_noise(uint32_t seed, int x, int z, int cell, int salt) {
    int cells = GEN_X / cell;
    int gx = x / cell, gz = z / cell;
    float fx = (float)(x % cell) / (float)cell, fz = (float)(z % cell) / (float)cell;
    fx = fx * fx * (3 - 2 * fx);
    fz = fz * fz * (3 - 2 * fz);
    auto at = [&](int i, int j) { return mapgen_unit(seed, (gx + i) % cells, (gz + j) % cells, salt); };
    float top = at(0, 0) + (at(1, 0) - at(0, 0)) * fx;
    float bottom = at(0, 1) + (at(1, 1) - at(0, 1)) * fx;
    return top + (bottom - top) * fz;
}

static float mapgen_fbm(uint32_t seed, int x, int z, int salt) {
    return (mapgen_noise(seed, x, z, 128, salt) * 0.5f + mapgen_noise(seed, x, z, 64, salt + 1) * 0.25f +
            mapgen_noise(seed, x, z, 32, salt + 2) * 0.15f + mapgen_noise(seed, x, z, 16, salt + 3) * 0.1f);
}

static float mapgen_smooth(float edge0, float edge1, float v) {
    float t = std::clamp((v - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

static uint32_t mapgen_rgb(int r, int g, int b) {
    return (uint32_t)std::clamp(r, 0, 255) | (uint32_t)std::clamp(g, 0, 255) << 8 |
           (uint32_t)std::clamp(b, 0, 255) << 16;
}

// A colour with a little per-voxel grain.
static uint32_t mapgen_grain(const mapgen_world* w, int x, int y, int z, int r, int g, int b, int amount) {
    int n = (int)(mapgen_hash(w->seed, x + y * 7919, z, 99) % (uint32_t)(2 * amount + 1)) - amount;
    return mapgen_rgb(r + n, g + n, b + n);
}

static void mapgen_put(mapgen_world* w, int x, int y, int z, uint32_t value) {
    if (x < 0 || x >= GEN_X || y < 0 || y >= GEN_Y || z < 0 || z >= GEN_Z)
        return;
    w->store[(size_t)x + GEN_X * ((size_t)z + GEN_Z * (size_t)y)] = value;
}

static bool mapgen_is_solid(const mapgen_world* w, int x, int y, int z) {
    if (x < 0 || x >= GEN_X || y < 0 || y >= GEN_Y || z < 0 || z >= GEN_Z)
        return false;
    return w->store[(size_t)x + GEN_X * ((size_t)z + GEN_Z * (size_t)y)] != GEN_AIR;
}

static float mapgen_distance(int x, int z, float cx, float cz) {
    return std::hypot((float)x - cx, (float)z - cz);
}

// ---- the height field ----

constexpr float BASE_WEST_X = 80, BASE_EAST_X = 432, BASE_Z = 256;

static float mapgen_height(const mapgen_world* w, int x, int z) {
    float h = 3.0f + 15.0f * mapgen_fbm(w->seed, x, z, 10);
    // Lakes where a slow noise dips; they reach the water layer.
    float lake = mapgen_noise(w->seed, x, z, 128, 20);
    if (lake < 0.33f)
        h -= (0.33f - lake) * 220.0f;
    // Flat ground for the bases, around the overhang and in front of the
    // tunnel mouths.
    float flat = std::max({mapgen_smooth(72, 44, mapgen_distance(x, z, BASE_WEST_X, BASE_Z)),
                           mapgen_smooth(72, 44, mapgen_distance(x, z, BASE_EAST_X, BASE_Z)),
                           mapgen_smooth(40, 24, mapgen_distance(x, z, 192, 302)),
                           mapgen_smooth(24, 12, std::fabs((float)z - 256)) *
                               mapgen_smooth(90, 60, std::fabs((float)x - 256))});
    h = h + (6.0f - h) * flat;
    // The central ridge, north to south, with a gap at each end; the tunnel
    // is cut through it later.
    float ridge = std::max(0.0f, 26.0f - std::fabs((float)x - 256.0f) * 0.8f);
    ridge *= mapgen_smooth(70, 120, (float)z) * mapgen_smooth(442, 392, (float)z);
    h = std::max(h, ridge + 4.0f * mapgen_noise(w->seed, x, z, 16, 30) - 2.0f);
    // A mesa on each side, point-symmetric, with a ragged cliff edge.
    float wobble = 8.0f * mapgen_noise(w->seed, x, z, 16, 40);
    if (mapgen_distance(x, z, 170, 120) < 26 + wobble || mapgen_distance(x, z, 342, 392) < 26 + wobble)
        h = std::max(h, 21.0f + 2.0f * mapgen_noise(w->seed, x, z, 32, 41));
    return h;
}

static void mapgen_heights(mapgen_world* w) {
    w->ground.assign((size_t)GEN_X * GEN_Z, 0);
    for (int z = 0; z < GEN_Z; z++)
        for (int x = 0; x < GEN_X; x++)
            w->ground[x + z * GEN_X] = std::clamp((int)std::lround(mapgen_height(w, x, z)), 0, 40);
}

static int mapgen_ground(const mapgen_world* w, int x, int z) {
    return w->ground[(x + GEN_X) % GEN_X + ((z + GEN_Z) % GEN_Z) * GEN_X];
}

static int mapgen_slope(const mapgen_world* w, int x, int z) {
    int g = mapgen_ground(w, x, z);
    return std::max({std::abs(g - mapgen_ground(w, x - 1, z)), std::abs(g - mapgen_ground(w, x + 1, z)),
                     std::abs(g - mapgen_ground(w, x, z - 1)), std::abs(g - mapgen_ground(w, x, z + 1))});
}

// The top voxel: sand by the water, rock on steep ground, grass elsewhere
// in two greens blended by a slow noise, pale on the heights.
static uint32_t mapgen_top_color(const mapgen_world* w, int x, int z, int g) {
    if (g <= 2)
        return mapgen_grain(w, x, g, z, 200, 186, 130, 6);
    if (mapgen_slope(w, x, z) >= 3)
        return mapgen_grain(w, x, g, z, 120, 116, 108, 8);
    float t = mapgen_noise(w->seed, x, z, 32, 50);
    int r = (int)(70 + 50 * t), gr = (int)(140 - 20 * t), b = (int)(50 + 10 * t);
    if (g >= 20) {  // high ground: a darker green
        r -= 15;
        gr -= 20;
        b -= 5;
    }
    return mapgen_grain(w, x, g, z, r, gr, b, 6);
}

static uint32_t mapgen_below_color(const mapgen_world* w, int x, int y, int z, int depth) {
    if (depth <= 3)
        return mapgen_grain(w, x, y, z, 130, 95, 60, 6);
    int band = (y / 3) % 2 ? 10 : 0;  // strata on cliff faces
    return mapgen_grain(w, x, y, z, 110 + band, 104 + band, 96 + band, 6);
}

static void mapgen_fill_columns(mapgen_world* w) {
    for (int z = 0; z < GEN_Z; z++) {
        for (int x = 0; x < GEN_X; x++) {
            int g = mapgen_ground(w, x, z);
            mapgen_put(w, x, 0, z, mapgen_grain(w, x, 0, z, 40, 96, 176, 5));
            for (int y = 1; y <= g; y++)
                mapgen_put(w, x, y, z,
                           y == g ? mapgen_top_color(w, x, z, g) : mapgen_below_color(w, x, y, z, g - y));
        }
    }
}

// ---- features ----

static void mapgen_box(mapgen_world* w, int x0, int y0, int z0, int x1, int y1, int z1, uint32_t value) {
    for (int y = y0; y <= y1; y++)
        for (int z = z0; z <= z1; z++)
            for (int x = x0; x <= x1; x++)
                mapgen_put(w, x, y, z, value);
}

// Through the ridge along x, floor at the flattened ground (y 6).
static void mapgen_tunnel(mapgen_world* w) {
    mapgen_box(w, 200, 7, 252, 312, 11, 260, GEN_AIR);
    for (int x = 200; x <= 312; x++)
        for (int z = 252; z <= 260; z++)
            if (mapgen_is_solid(w, x, 12, z))
                mapgen_put(w, x, 12, z, mapgen_grain(w, x, 12, z, 96, 90, 84, 4));
}

static void mapgen_pillars(mapgen_world* w) {
    for (int i = 0; i < 10; i++) {
        int px = 150 + (int)(mapgen_hash(w->seed, i, 0, 60) % 212);
        int pz = 40 + (int)(mapgen_hash(w->seed, i, 1, 60) % 432);
        if (std::abs(pz - 256) < 20)
            continue;
        int top = mapgen_ground(w, px, pz) + 12 + (int)(mapgen_hash(w->seed, i, 2, 60) % 14);
        for (int y = 1; y <= std::min(top, 50); y++)
            for (int z = pz - 1; z <= pz + 1; z++)
                for (int x = px - 1; x <= px + 1; x++)
                    mapgen_put(w, x, y, z, mapgen_grain(w, x, y, z, 150, 146, 140, 8));
    }
}

// A rock wall west of the ridge with a roof slab cantilevered east of it.
static void mapgen_overhang(mapgen_world* w) {
    for (int z = 292; z <= 312; z++) {
        for (int x = 180; x <= 186; x++)
            for (int y = 1; y <= 20; y++)
                mapgen_put(w, x, y, z, mapgen_below_color(w, x, y, z, 9));
        for (int x = 187; x <= 200; x++)
            for (int y = 17; y <= 19; y++)
                mapgen_put(w, x, y, z, y == 19 ? mapgen_top_color(w, x, z, 10) : mapgen_below_color(w, x, y, z, 9));
    }
}

// A lens of rock with grass on top, high over the north end.
static void mapgen_island(mapgen_world* w) {
    const float cx = 300, cz = 56, radius = 18;
    for (int z = (int)(cz - radius); z <= (int)(cz + radius); z++) {
        for (int x = (int)(cx - radius); x <= (int)(cx + radius); x++) {
            float d = mapgen_distance(x, z, cx, cz) + 3.0f * mapgen_noise(w->seed, x, z, 8, 70);
            if (d > radius)
                continue;
            int depth = (int)((1.0f - d / radius) * 10.0f) + 1;
            for (int y = 46 - depth; y <= 46; y++)
                mapgen_put(w, x, y, z, y == 46 ? mapgen_top_color(w, x, z, 10) : mapgen_below_color(w, x, y, z, 46 - y));
        }
    }
}

static void mapgen_tree(mapgen_world* w, int x, int z, int salt) {
    int g = mapgen_ground(w, x, z);
    int height = 4 + (int)(mapgen_hash(w->seed, x, z, salt) % 3);
    for (int y = g + 1; y <= g + height; y++)
        mapgen_put(w, x, y, z, mapgen_grain(w, x, y, z, 100, 70, 40, 4));
    int cy = g + height + 1;
    for (int y = cy - 2; y <= cy + 2; y++)
        for (int dz = -2; dz <= 2; dz++)
            for (int dx = -2; dx <= 2; dx++)
                if (dx * dx + dz * dz + (y - cy) * (y - cy) <= 5 && !mapgen_is_solid(w, x + dx, y, z + dz))
                    mapgen_put(w, x + dx, y, z + dz, mapgen_grain(w, x + dx, y, z + dz, 50, 120, 40, 12));
}

static void mapgen_trees(mapgen_world* w) {
    for (int i = 0; i < 140; i++) {
        int x = 4 + (int)(mapgen_hash(w->seed, i, 3, 80) % 504);
        int z = 4 + (int)(mapgen_hash(w->seed, i, 4, 80) % 504);
        int g = mapgen_ground(w, x, z);
        bool base = mapgen_distance(x, z, BASE_WEST_X, BASE_Z) < 60 || mapgen_distance(x, z, BASE_EAST_X, BASE_Z) < 60;
        if (g >= 3 && g < 20 && !base && mapgen_slope(w, x, z) < 2)
            mapgen_tree(w, x, z, i);
    }
}

// Low walls and crates in front of each base, mirrored so both sides match.
static void mapgen_cover(mapgen_world* w) {
    for (int i = 0; i < 20; i++) {
        int ox = 40 + (int)(mapgen_hash(w->seed, i, 5, 90) % 90);
        int oz = 176 + (int)(mapgen_hash(w->seed, i, 6, 90) % 160);
        bool wall = i % 3 != 0;
        bool along_z = mapgen_hash(w->seed, i, 7, 90) & 1;
        for (int side = 0; side < 2; side++) {
            int x = side ? 511 - ox : ox;
            int g = mapgen_ground(w, x, oz);
            if (wall) {
                int x1 = along_z ? x : x + 7, z1 = along_z ? oz + 7 : oz;
                for (int xx = x; xx <= x1; xx++)
                    for (int zz = oz; zz <= z1; zz++)
                        for (int y = g + 1; y <= g + 2; y++)
                            mapgen_put(w, xx, y, zz, mapgen_grain(w, xx, y, zz, 150, 70, 60, 10));
            } else {
                mapgen_box(w, x, g + 1, oz, x + 1, g + 2, oz + 1, mapgen_rgb(170, 120, 60));
            }
        }
    }
}

void mapgen_generate(uint32_t seed, uint32_t* store) {
    memset(store, 0xFF, (size_t)GEN_X * GEN_Y * GEN_Z * sizeof(uint32_t));
    mapgen_world w{seed, store, {}};
    mapgen_heights(&w);
    mapgen_fill_columns(&w);
    mapgen_tunnel(&w);
    mapgen_pillars(&w);
    mapgen_overhang(&w);
    mapgen_island(&w);
    mapgen_trees(&w);
    mapgen_cover(&w);
}
