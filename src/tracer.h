#pragma once
// Bullet trails: fly straight for at most 0.5 s and stop at the first block.
#include <cstdint>

struct tracer {
    float pos[3];
    float velocity[3];  // blocks per 1/32 s
    uint8_t type;       // weapon: selects the tracer model
    float created;
    char active;
};

constexpr int TRACER_MAX = 1280;

// Map: every slot freed at every map start (the pool is allocated once).
extern tracer* tracers;

void tracer_init(void);
// Frees every slot (map change, tests).
void tracer_reset(void);
void tracer_add(int type, float x, float y, float z, float dx, float dy, float dz);
void tracer_update(float dt);
void tracer_render(void);
int tracer_active_count(void);
