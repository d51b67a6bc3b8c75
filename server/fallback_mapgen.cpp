// Stand-in for the map tools (tools/mapgen/mapgen.h), built only while the
// map generator has no library of its own (see server/CMakeLists.txt): a
// VXL encoder and a small seeded terrain generator, so the server can host
// a match and its tests have a map.
#include <cmath>
#include <cstring>

#include "mapgen.h"

namespace {

constexpr int DIM = 512;
constexpr int HEIGHT = 64;
constexpr uint32_t AIR = 0xFFFFFFFF;

size_t cell(int x, int y, int z) {
    return (size_t)x + (size_t)DIM * ((size_t)z + (size_t)DIM * (size_t)y);
}

// Solid at depth d (0 top) of column (x, z); outside the map is solid.
bool solid(const uint32_t* store, int x, int z, int d) {
    if (d < 0)
        return false;
    if (d >= HEIGHT || x < 0 || z < 0 || x >= DIM || z >= DIM)
        return true;
    return store[cell(x, 63 - d, z)] != AIR;
}

bool exposed(const uint32_t* store, int x, int z, int d) {
    return !solid(store, x - 1, z, d) || !solid(store, x + 1, z, d) ||
           !solid(store, x, z - 1, d) || !solid(store, x, z + 1, d) ||
           !solid(store, x, z, d - 1) || !solid(store, x, z, d + 1);
}

void put_color(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back((uint8_t)(v >> 16));
    out.push_back((uint8_t)(v >> 8));
    out.push_back((uint8_t)v);
    out.push_back(0x7F);
}

// One span: top colour run s..e, bottom colours [b0, air) above the air that
// starts at `air` (the next span's fourth header byte).
struct span {
    int s, e, b0, air;
};

void encode_column(const uint32_t* store, int x, int z, std::vector<uint8_t>& out) {
    span spans[HEIGHT + 1];
    int count = 0, d = 0;
    for (;;) {
        span sp{};
        sp.s = d;
        while (sp.s < HEIGHT - 1 && !solid(store, x, z, sp.s))
            sp.s++;  // the bottom layer is always solid in the format
        sp.e = sp.s;
        while (sp.e + 1 < HEIGHT && solid(store, x, z, sp.e + 1) && exposed(store, x, z, sp.e + 1))
            sp.e++;
        int k = sp.e + 1;
        while (k < HEIGHT && solid(store, x, z, k) && !exposed(store, x, z, k))
            k++;
        if (k >= HEIGHT) {
            sp.b0 = sp.air = -1;  // last span: solid interior to the bottom
            spans[count++] = sp;
            break;
        }
        int a = k;
        while (a < HEIGHT && solid(store, x, z, a))
            a++;
        // No air below: an empty bottom run and a new span with no air gap.
        sp.b0 = k;
        sp.air = a < HEIGHT ? a : k;
        spans[count++] = sp;
        d = sp.air;
    }
    for (int i = 0; i < count; i++) {
        const span& sp = spans[i];
        bool last = i == count - 1;
        int top = sp.e - sp.s + 1;
        int bottom = last ? 0 : sp.air - sp.b0;
        out.push_back(last ? 0 : (uint8_t)(1 + top + bottom));
        out.push_back((uint8_t)sp.s);
        out.push_back((uint8_t)sp.e);
        out.push_back(i == 0 ? 0 : (uint8_t)spans[i - 1].air);
        for (int dd = sp.s; dd <= sp.e; dd++)
            put_color(out, store[cell(x, 63 - dd, z)] == AIR ? 0x00808080 : store[cell(x, 63 - dd, z)]);
        for (int dd = sp.b0; !last && dd < sp.air; dd++)
            put_color(out, store[cell(x, 63 - dd, z)]);
    }
}

// Hashed lattice noise, smooth between lattice points.
float lattice(uint32_t seed, int x, int z) {
    uint32_t h = seed * 0x9E3779B1u ^ (uint32_t)x * 0x85EBCA77u ^ (uint32_t)z * 0xC2B2AE3Du;
    h ^= h >> 15, h *= 0x2C1B3C6Du, h ^= h >> 12, h *= 0x297A2D39u, h ^= h >> 15;
    return (float)(h & 0xFFFF) / 65535.0f;
}

float noise(uint32_t seed, float x, float z) {
    int x0 = (int)floorf(x), z0 = (int)floorf(z);
    float fx = x - x0, fz = z - z0;
    fx = fx * fx * (3 - 2 * fx), fz = fz * fz * (3 - 2 * fz);
    float a = lattice(seed, x0, z0), b = lattice(seed, x0 + 1, z0);
    float c = lattice(seed, x0, z0 + 1), d = lattice(seed, x0 + 1, z0 + 1);
    return (a + (b - a) * fx) + ((c + (d - c) * fx) - (a + (b - a) * fx)) * fz;
}

uint32_t rgb(int r, int g, int b) {
    auto clamp = [](int v) { return (uint32_t)(v < 0 ? 0 : v > 255 ? 255 : v); };
    return clamp(r) | clamp(g) << 8 | clamp(b) << 16;
}

}  // namespace

std::vector<uint8_t> mapgen_encode_vxl(const uint32_t* store) {
    std::vector<uint8_t> out;
    out.reserve(4u << 20);
    for (int z = 0; z < DIM; z++)
        for (int x = 0; x < DIM; x++)
            encode_column(store, x, z, out);
    return out;
}

void mapgen_generate(uint32_t seed, uint32_t* store) {
    memset(store, 0xFF, (size_t)DIM * DIM * HEIGHT * 4);
    for (int z = 0; z < DIM; z++) {
        for (int x = 0; x < DIM; x++) {
            float n = noise(seed, x / 96.0f, z / 96.0f) * 0.6f + noise(seed + 1, x / 32.0f, z / 32.0f) * 0.3f +
                      noise(seed + 2, x / 8.0f, z / 8.0f) * 0.1f;
            int h = (int)(n * 34.0f) - 4;  // surface height above the bottom layer
            float jitter = lattice(seed + 3, x, z);
            for (int y = 0; y <= (h > 0 ? h : 0); y++) {
                uint32_t c;
                if (h <= 0)
                    c = rgb(40, 90 + (int)(jitter * 20), 160);  // water
                else if (y == h && h <= 2)
                    c = rgb(200 + (int)(jitter * 20), 190, 130);  // sand
                else if (y == h)
                    c = rgb(60 + h * 2, 130 + (int)(jitter * 30) - h, 50);  // grass
                else
                    c = rgb(110 - y, 85 - y, 60);  // earth
                store[cell(x, y, z)] = c;
            }
        }
    }
}
