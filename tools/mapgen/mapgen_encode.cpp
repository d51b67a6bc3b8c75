#include <cstddef>

#include "mapgen.h"

// Layout of map_voxels: x + 512 * (z + 512 * y).
constexpr int ENC_X = 512, ENC_Y = 64, ENC_Z = 512;
constexpr uint32_t ENC_AIR = 0xFFFFFFFFu;

static bool mapgen_solid(const uint32_t* store, int x, int y, int z) {
    return store[(size_t)x + ENC_X * ((size_t)z + ENC_Z * (size_t)y)] != ENC_AIR;
}

// A solid voxel is a surface voxel when one of its six neighbours is air,
// counting the world the way it is drawn: above the top is air, below the
// bottom is solid, and x and z wrap around.
static bool mapgen_surface(const uint32_t* store, int x, int y, int z) {
    int xl = (x + ENC_X - 1) % ENC_X, xr = (x + 1) % ENC_X;
    int zl = (z + ENC_Z - 1) % ENC_Z, zr = (z + 1) % ENC_Z;
    return y == ENC_Y - 1 || !mapgen_solid(store, x, y + 1, z) ||
           (y > 0 && !mapgen_solid(store, x, y - 1, z)) || !mapgen_solid(store, xl, y, z) ||
           !mapgen_solid(store, xr, y, z) || !mapgen_solid(store, x, y, zl) ||
           !mapgen_solid(store, x, y, zr);
}

struct mapgen_column {
    uint32_t color[ENC_Y];  // by depth, 0 at the top
    bool solid[ENC_Y];
    bool surface[ENC_Y];
};

static void mapgen_column_read(const uint32_t* store, int x, int z, mapgen_column* c) {
    for (int d = 0; d < ENC_Y; d++) {
        int y = ENC_Y - 1 - d;
        c->color[d] = store[(size_t)x + ENC_X * ((size_t)z + ENC_Z * (size_t)y)];
        c->solid[d] = c->color[d] != ENC_AIR;
        c->surface[d] = c->solid[d] && mapgen_surface(store, x, y, z);
    }
}

static void mapgen_put_colors(std::vector<uint8_t>* out, const mapgen_column* c, int from, int to) {
    for (int d = from; d < to; d++) {
        uint32_t v = c->color[d];
        out->insert(out->end(), {(uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v, 0});
    }
}

// Spans: air, a top run of surface voxels, interior left to the decoder's
// dirt, and the bottom run just above the next air. A surface run that
// follows interior without air below it starts a span with no air above.
static void mapgen_encode_column(std::vector<uint8_t>* out, const mapgen_column* c) {
    int depth = 0, air_start = 0;
    for (;;) {
        int s = depth;
        while (s < ENC_Y && !c->solid[s])
            s++;
        if (s == ENC_Y) {
            out->insert(out->end(), {0, (uint8_t)ENC_Y, (uint8_t)(ENC_Y - 1), (uint8_t)air_start});
            return;
        }
        int e = s;
        while (e + 1 < ENC_Y && c->surface[e + 1])
            e++;
        int j = e + 1;
        while (j < ENC_Y && c->solid[j] && !c->surface[j])
            j++;
        if (j == ENC_Y) {
            out->insert(out->end(), {0, (uint8_t)s, (uint8_t)e, (uint8_t)air_start});
            mapgen_put_colors(out, c, s, e + 1);
            return;
        }
        int m = j;
        while (m < ENC_Y && c->surface[m])
            m++;
        bool bottom = c->solid[j] && m < ENC_Y && !c->solid[m];
        int k = bottom ? m - j : 0;
        out->insert(out->end(), {(uint8_t)(1 + (e - s + 1) + k), (uint8_t)s, (uint8_t)e, (uint8_t)air_start});
        mapgen_put_colors(out, c, s, e + 1);
        mapgen_put_colors(out, c, j, j + k);
        depth = air_start = bottom ? m : j;
    }
}

std::vector<uint8_t> mapgen_encode_vxl(const uint32_t* store) {
    std::vector<uint8_t> out;
    out.reserve(4u << 20);
    mapgen_column c;
    for (int z = 0; z < ENC_Z; z++) {
        for (int x = 0; x < ENC_X; x++) {
            mapgen_column_read(store, x, z, &c);
            mapgen_encode_column(&out, &c);
        }
    }
    return out;
}
