#pragma once
// Debris, blood and casings in one pool of 8192, moved by simple box physics
// against the terrain (from layer 1 up) and drawn in one batch.
#include <cstdint>

struct player;

struct particle {
    float x, y, z;
    float vx, vy, vz;  // blocks per second
    float ox, oy, oz;  // casings: the shooter's look at ejection
    uint8_t type;      // 255 a cube; 0, 1, 2 a rifle, SMG or shotgun casing
    float size;
    float created;
    float fade_start;  // 0 until the first update
    int color;         // red in the low byte, then green, then blue
    int active;
};

constexpr int PARTICLE_MAX = 8192;
constexpr uint8_t PARTICLE_CUBE = 255;

// Map: every slot freed at every map start.
extern particle particles[PARTICLE_MAX];

void particle_init(void);
// Frees every slot (map change, tests).
void particle_reset(void);
void particle_create(int color, float x, float y, float z, float speed, float vy_factor, int count,
                     float size_min, float size_max);
void particle_create_casing(const player* p);
void particle_update(float dt);
void particle_render(void);
int particle_active_count(void);
// Whether a particle's cube of edge s at (x, y, z) touches a solid cell
// from layer 1 up (the same answer as aabb_intersect_terrain).
bool particle_touches(float x, float y, float z, float s);
