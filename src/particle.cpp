/*
 * Simulates and draws short-lived debris cubes and ejected weapon casings from one fixed pool.
 * Creation fills the first inactive slots, the update moves active particles against the terrain
 * while shrinking them, and a slot is free again once its cube has shrunk away. Rendering draws
 * casings one by one as models and gathers the cubes into two arrays for a single draw call. Those
 * arrays come from particle_init, and rendering does nothing until it has run.
 */
#include "particle.h"

#include <GL/glew.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "aabb.h"
#include "log.h"
#include "map.h"
#include "matrix.h"
#include "model.h"
#include "player.h"
#include "window_clock.h"

particle particles[PARTICLE_MAX];

// One cube is 6 quads of 4 vertices.
constexpr int PARTICLE_VERTICES = 24;
// Program: the batch's arrays, allocated once.
static float* particle_vertices = nullptr;
static uint8_t* particle_colors = nullptr;

void particle_init(void) {
    memset(particles, 0, sizeof(particles));
    // A repeated init clears the pool but keeps the arrays. They hold PARTICLE_MAX cubes, so a
    // full pool still fits in one batch.
    if (!particle_vertices) {
        particle_vertices = (float*)malloc(sizeof(float) * 3 * PARTICLE_VERTICES * PARTICLE_MAX);
        particle_colors = (uint8_t*)malloc(3 * PARTICLE_VERTICES * PARTICLE_MAX);
        LOG_CHECK_ALLOC(particle_vertices && particle_colors);
    }
}

void particle_reset(void) {
    memset(particles, 0, sizeof(particles));
}

// 0..1 from the C library's generator over its real range.
static float particle_random(void) {
    return (float)rand() / (float)RAND_MAX;
}

// Takes free slots from the start of the pool. When it fills up, the rest of count is dropped and
// live particles stay untouched.
void particle_create(int color, float x, float y, float z, float speed, float vy_factor, int count,
                     float size_min, float size_max) {
    float now = window_clock();
    for (int i = 0; i < PARTICLE_MAX && count > 0; i++) {
        particle& p = particles[i];
        if (p.active)
            continue;
        p.size = size_min + particle_random() * (size_max - size_min);
        float d[3];
        for (float& c : d)
            c = particle_random() * 2.0f - 1.0f;
        float len = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // Scales the random direction to length speed; a zero vector gives no motion instead of a
        // division by zero. vy_factor is applied afterwards, so unless it is 1 or -1 the final
        // speed differs from speed.
        float k = len > 0 ? speed / len : 0;
        p.x = x;
        p.y = y;
        p.z = z;
        p.vx = d[0] * k;
        p.vy = d[1] * k * vy_factor;
        p.vz = d[2] * k;
        p.ox = p.oy = p.oz = 0;
        p.type = PARTICLE_CUBE;
        p.created = now;
        p.fade_start = 0;
        p.color = color;
        p.active = 1;
        count--;
    }
}

void particle_create_casing(const player* pl) {
    for (particle& p : particles) {
        if (p.active)
            continue;
        p.x = pl->casing_pos.x;
        p.y = pl->casing_pos.y;
        p.z = pl->casing_pos.z;
        p.vx = pl->casing_dir.x * 3.5f;
        p.vy = pl->casing_dir.y * 3.5f;
        p.vz = pl->casing_dir.z * 3.5f;
        p.ox = pl->orientation.x;
        p.oy = pl->orientation.y;
        p.oz = pl->orientation.z;
        // Sets the collision box and the lifetime only; particle_draw_casing does not read it.
        p.size = 0.1f;
        p.type = pl->weapon;
        p.created = window_clock();
        p.fade_start = 0;
        p.color = 0;
        p.active = 1;
        return;
    }
}

// First and one past the last cell k of an axis with k <= hi and k + 1 >= lo
// (touching counts), within [0, size). Clamped as floats: a far-off value
// must not reach an integer conversion out of range.
static void particle_cells(float lo, float hi, int first, int size, int* from, int* to) {
    // With lo = 2 and hi = 3 this gives a = 1 and b = 4, so cells 1, 2 and 3 are visited: 1 and 3
    // merely touch the box. The negated comparisons below also send a NaN to first, which leaves
    // an empty range.
    float a = ceilf(lo) - 1, b = floorf(hi) + 1;
    *from = !(a > (float)first) ? first : (a < (float)size ? (int)a : size);
    *to = !(b > (float)first) ? first : (b < (float)size ? (int)b : size);
}

// The particle's cube of edge s at (x, y, z) against the terrain from layer
// 1 up: aabb_intersect_terrain's answer, reading only the cells the box
// touches (a full pool makes a million of these tests a second).
bool particle_touches(float x, float y, float z, float s) {
    float h = s * 0.5f;
    int x0, x1, y0, y1, z0, z1;
    particle_cells(x - h, x + h, 0, map_dim_x, &x0, &x1);
    particle_cells(y - h, y + h, 1, map_dim_y, &y0, &y1);
    particle_cells(z - h, z + h, 0, map_dim_z, &z0, &z1);
    for (int cx = x0; cx < x1; cx++)
        for (int cz = z0; cz < z1; cz++)
            for (int cy = y0; cy < y1; cy++)
                if (!map_is_air(cx, cy, cz))
                    return true;
    return false;
}

static void particle_friction(particle& p, float dt) {
    // Raising to the power dt makes the slowdown independent of the frame rate: two steps of half
    // a second keep 0.316 each, together the same 0.1 as one full second.
    float k = powf(0.1f, dt);
    p.vx *= k;
    p.vy *= k;
    p.vz *= k;
    // The cast drops the fraction before the test, so a component slower than 1 block per second
    // stops dead: 0.9 becomes 0, while 1.2 stays.
    for (float* v : {&p.vx, &p.vy, &p.vz})
        if (fabsf((float)(int)*v) < 0.1f)
            *v = 0;
}

static void particle_step(particle& p, float s, float dt) {
    // The drop gravity alone would cause in this step. Gravity is added only if the cube could
    // move down that far, so a resting cube does not build up speed against the ground.
    float g = dt * -32.0f * dt;
    bool falling = p.y == 0 ? g + 1 < 0 : g < 0;
    if (falling && !particle_touches(p.x, p.y + g, p.z, s))
        p.vy -= 32.0f * dt;
    float sx = p.vx * dt, sy = p.vy * dt, sz = p.vz * dt;
    bool contact = false;
    // The axes are tried in the order x, y, z, each from the position the earlier ones allow. A
    // blocked axis loses its step and bounces back at 60% speed while the others still move. Any
    // contact brings the strong friction; free flight gets the milder drag of 0.4 per second.
    if (particle_touches(p.x + sx, p.y, p.z, s)) {
        p.vx = -p.vx * 0.6f;
        sx = 0;
        contact = true;
    }
    if (!particle_touches(p.x + sx, p.y + sy, p.z, s)) {
        if (particle_touches(p.x + sx, p.y + sy, p.z + sz, s)) {
            p.vz = -p.vz * 0.6f;
            sz = 0;
            particle_friction(p, dt);
        } else if (!contact) {
            float k = powf(0.4f, dt);
            p.vx *= k;
            p.vy *= k;
            p.vz *= k;
        } else {
            particle_friction(p, dt);
        }
    } else {
        p.vy = -p.vy * 0.6f;
        sy = 0;
        if (particle_touches(p.x + sx, p.y, p.z + sz, s)) {
            p.vz = -p.vz * 0.6f;
            sz = 0;
        }
        particle_friction(p, dt);
    }
    p.x += sx;
    p.y += sy;
    p.z += sz;
}

void particle_update(float dt) {
    float now = window_clock();
    for (particle& p : particles) {
        if (!p.active)
            continue;
        if (p.fade_start == 0)
            p.fade_start = now;
        // The edge shrinks linearly to nothing over two seconds from the first update. A size of
        // 0.1 is 0.05 after one second and falls below the 0.01 limit after about 1.8 seconds,
        // which frees the slot.
        float s = p.size * (1.0f - (now - p.fade_start) * 0.5f);
        if (s < 0.01f) {
            p.active = 0;
            continue;
        }
        particle_step(p, s, dt);
    }
}

static void particle_draw_casing(const particle& p, float now) {
    // Falls from 1 to 0 in the half second after creation and scales only the vertical part of the
    // look direction, so a casing ejected at a slant levels out.
    float k = fmaxf(0.0f, 1.0f - (now - p.created) * 2.0f);
    matrix_use(matrix_model);
    matrix_push();
    matrix_identity();
    matrix_translate(p.x, p.y, p.z);
    matrix_face_direction(p.ox, k * p.oy, p.oz);
    matrix_rotate(90.0f, 0, 1, 0);
    matrix_apply();
    kv6_render(kv6_weapon_model(p.type, KV6_WEAPON_CASING), 2);
    matrix_pop();
}

// The 24 corners of a cube of half size h: bottom, top, x-, x+, z-, z+.
static void particle_append_cube(float* v, float x, float y, float z, float h) {
    // Each run of four corners goes round the edge of one face, the order GL_QUADS needs.
    static const int8_t corners[24][3] = {
        {-1, -1, -1}, {1, -1, -1}, {1, -1, 1},  {-1, -1, 1}, {-1, 1, -1}, {-1, 1, 1}, {1, 1, 1},   {1, 1, -1},
        {-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1},  {-1, 1, -1}, {1, -1, -1}, {1, 1, -1}, {1, 1, 1},   {1, -1, 1},
        {-1, -1, -1}, {-1, 1, -1}, {1, 1, -1},  {1, -1, -1}, {-1, -1, 1}, {1, -1, 1}, {1, 1, 1},   {-1, 1, 1},
    };
    for (int i = 0; i < 24; i++) {
        v[i * 3 + 0] = x + corners[i][0] * h;
        v[i * 3 + 1] = y + corners[i][1] * h;
        v[i * 3 + 2] = z + corners[i][2] * h;
    }
}

void particle_render(void) {
    if (!particle_vertices)
        return;
    float now = window_clock();
    int cubes = 0;
    for (const particle& p : particles) {
        if (!p.active)
            continue;
        float h = p.size * 0.5f;
        // Must match the shrink in particle_update, or the drawn cube and the colliding one drift
        // apart.
        if (p.fade_start != 0)
            h *= 1.0f - (now - p.fade_start) * 0.5f;
        if (p.type <= 2) {
            particle_draw_casing(p, now);
            continue;
        }
        // One cube takes 72 entries in either array: 24 vertices of three coordinates or three
        // colour bytes. The index counts cubes, not slots, so the batch has no gaps.
        particle_append_cube(particle_vertices + (size_t)cubes * 72, p.x, p.y, p.z, h);
        uint8_t* c = particle_colors + (size_t)cubes * 72;
        for (int i = 0; i < 24; i++) {
            c[i * 3 + 0] = (uint8_t)(p.color & 0xFF);
            c[i * 3 + 1] = (uint8_t)((p.color >> 8) & 0xFF);
            c[i * 3 + 2] = (uint8_t)((p.color >> 16) & 0xFF);
        }
        cubes++;
    }
    if (cubes == 0)
        return;
    matrix_apply();
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, particle_vertices);
    glColorPointer(3, GL_UNSIGNED_BYTE, 0, particle_colors);
    glDrawArrays(GL_QUADS, 0, cubes * 24);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

int particle_active_count(void) {
    int n = 0;
    for (const particle& p : particles)
        n += p.active != 0;
    return n;
}
