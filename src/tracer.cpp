/*
 * Keeps a fixed pool of bullet trails that only the local effects use. tracer_add claims the first
 * free slot, tracer_update moves each live trail or frees its slot, and tracer_render draws what
 * is left. The active flag alone decides whether a slot is in use, and until tracer_init has
 * allocated the pool the other functions do nothing.
 */
#include "tracer.h"

#include <cmath>
#include <cstdlib>

#include "aabb.h"
#include "aabb_scan.h"
#include "log.h"
#include "matrix.h"
#include "model.h"
#include "sound.h"
#include "window_clock.h"

tracer* tracers = nullptr;

void tracer_init(void) {
    // A second call keeps the existing pool; calloc's zeroes leave every slot free.
    if (!tracers) {
        tracers = (tracer*)calloc(TRACER_MAX, sizeof(tracer));
        LOG_CHECK_ALLOC(tracers);
    }
}

void tracer_reset(void) {
    if (tracers)
        for (int i = 0; i < TRACER_MAX; i++)
            tracers[i] = {};
}

void tracer_add(int type, float x, float y, float z, float dx, float dy, float dz) {
    if (!tracers)
        return;
    // With all TRACER_MAX slots busy the loop runs out and the new trail is dropped; no live one
    // is replaced.
    for (int i = 0; i < TRACER_MAX; i++) {
        tracer& t = tracers[i];
        if (t.active)
            continue;
        // Starts a quarter of the velocity ahead of the muzzle point: 2 blocks for a unit
        // direction scaled by 8.
        t.pos[0] = x + 0.25f * dx;
        t.pos[1] = y + 0.25f * dy;
        t.pos[2] = z + 0.25f * dz;
        t.velocity[0] = dx;
        t.velocity[1] = dy;
        t.velocity[2] = dz;
        t.type = (uint8_t)type;
        t.created = window_clock();
        t.active = 1;
        return;
    }
}

// Whether the tracer meets a block within this step. The range counts in
// all three dimensions, so a tracer fired straight down flies until the
// ground is within its step.
static bool tracer_meets_block(const tracer& t, float length, float range) {
    hit_result hit;
    // Dividing by length needs it above 0, which tracer_update checks first.
    ray_hit_scan(&hit, -1, t.pos[0], t.pos[1], t.pos[2], t.velocity[0] / length, t.velocity[1] / length,
                 t.velocity[2] / length, range, 255);
    return hit.type == 1 && hit.distance <= range * range;
}

void tracer_update(float dt) {
    if (!tracers)
        return;
    float now = window_clock();
    for (int i = 0; i < TRACER_MAX; i++) {
        tracer& t = tracers[i];
        if (!t.active)
            continue;
        if (now - t.created > 0.5f) {
            t.active = 0;
            continue;
        }
        float length = sqrtf(t.velocity[0] * t.velocity[0] + t.velocity[1] * t.velocity[1] +
                             t.velocity[2] * t.velocity[2]);
        // Tests the coming step before moving, so a fast trail cannot jump over a block: at speed
        // 8 and dt 1/60 the step is about 4.3 blocks.
        if (length > 0 && tracer_meets_block(t, length, length * 32.0f * dt)) {
            sound_play(nullptr, SOUND_IN_WORLD, &sound_fx.impact, t.pos[0], t.pos[1], t.pos[2]);
            t.active = 0;
            continue;
        }
        for (int a = 0; a < 3; a++)
            t.pos[a] += t.velocity[a] * 32.0f * dt;
    }
}

void tracer_render(void) {
    if (!tracers)
        return;
    matrix_use(matrix_model);
    for (int i = 0; i < TRACER_MAX; i++) {
        const tracer& t = tracers[i];
        if (!t.active)
            continue;
        matrix_push();
        matrix_translate(t.pos[0], t.pos[1], t.pos[2]);
        matrix_face_direction(t.velocity[0], t.velocity[1], t.velocity[2]);
        matrix_rotate(90.0f, 0, 1, 0);
        matrix_apply();
        kv6_render(kv6_weapon_model(t.type, KV6_WEAPON_TRACER), 2);
        matrix_pop();
    }
}

int tracer_active_count(void) {
    int n = 0;
    if (tracers)
        for (int i = 0; i < TRACER_MAX; i++)
            n += tracers[i].active != 0;
    return n;
}
