/*
 * Turns voxels that lost their support into rigid bodies that tumble, bounce and break up. The
 * physics search hands each loose structure to map_falling_take, which moves its blocks and
 * colours from the voxel store into a free slot of map_falling. From then on map_falling_update
 * advances every used slot, until a weak bounce turns the blocks into particles and frees the
 * slot. A slot's mesh is built on its first draw, so updates without drawing create no display
 * list.
 */
#include "map_falling.h"

#include <GL/glew.h>

#include <cmath>
#include <cstdlib>
#include <unordered_set>

#include "map.h"
#include "matrix.h"
#include "particle.h"
#include "sound.h"

map_falling_structure map_falling[MAP_FALLING_MAX];

constexpr uint32_t MAP_FALLING_AIR = 0xFFFFFFFFu;

// Takes a floating structure out of the store into the first free slot; with
// every slot busy the blocks stay where they are.
static void map_falling_take(std::vector<map_physics_node>& nodes) {
    map_falling_structure* slot = nullptr;
    for (map_falling_structure& s : map_falling)
        if (!s.used) {
            slot = &s;
            break;
        }
    if (!slot)
        return;
    slot->colors.clear();
    slot->colors.reserve(nodes.size());
    double sum[3] = {0, 0, 0};
    for (const map_physics_node& n : nodes) {
        // The colour has to be read before the next line overwrites the voxel with air.
        slot->colors.push_back(map_get(n.x, n.y, n.z));
        map_set(n.x, n.y, n.z, MAP_FALLING_AIR);
        // The half reaches the block's centre: blocks at x 10 and 11 give (10.5 + 11.5) / 2 = 11,
        // the plane between them.
        sum[0] += n.x + 0.5;
        sum[1] += n.y + 0.5;
        sum[2] += n.z + 0.5;
    }
    // Counted here because the vector is moved into the slot below.
    int n = (int)nodes.size();
    for (int a = 0; a < 3; a++) {
        slot->p2[a] = (float)(sum[a] / n);
        slot->pos[a] = slot->p2[a];
        slot->velocity[a] = 0;
    }
    sound_play(nullptr, SOUND_IN_WORLD, &sound_fx.debris, slot->p2[0], slot->p2[1], slot->p2[2]);
    slot->blocks = std::move(nodes);
    // A moved-from vector has unspecified contents, so the caller gets a definitely empty one
    // back.
    nodes = {};
    slot->voxel_count = n;
    slot->rotation[0] = slot->rotation[1] = 0;
    slot->used = 1;
    // Two random bits pick one of the four combinations of turning senses.
    slot->rotation_direction = (char)(rand() & 3);
    slot->has_displaylist = 0;
}

// The callback clears the voxels at once, so a later neighbour that belonged to the same structure
// already reads as air and is not taken twice.
void map_update_physics(int x, int y, int z) {
    map_physics_after_removal(x, y, z, map_falling_take);
}

void map_update_physics_sub(int x, int y, int z) {
    std::vector<map_physics_node> nodes;
    if (map_physics_search(x, y, z, &nodes))
        map_falling_take(nodes);
}

// Ten bits per coordinate keep map cells distinct. A neighbour at -1 wraps to 1023, which no map
// cell uses, so border faces count as uncovered.
static uint32_t map_falling_key(int x, int y, int z) {
    return (uint32_t)(x & 1023) | (uint32_t)(y & 1023) << 10 | (uint32_t)(z & 1023) << 20;
}

// The faces of each block that no block of the structure covers, in local
// coordinates around the pivot, alpha 204.
static void map_falling_mesh(map_falling_structure* s) {
    struct face {
        int d[3];
        float factor;
        int8_t corners[4][3];
    };
    static const face faces[6] = {
        {{0, -1, 0}, 0.5f, {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}},
        {{0, 1, 0}, 1.0f, {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}},
        {{0, 0, -1}, 0.7f, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}},
        {{0, 0, 1}, 0.6f, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}},
        {{-1, 0, 0}, 0.9f, {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}},
        {{1, 0, 0}, 0.8f, {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}},
    };
    // Neighbours are looked up among the structure's own blocks, not in the store: those voxels
    // are air by now, and terrain beside the structure must not hide a face that will move away
    // from it.
    std::unordered_set<uint32_t> own;
    for (const map_physics_node& b : s->blocks)
        own.insert(map_falling_key(b.x, b.y, b.z));
    std::vector<float> vertices;
    std::vector<uint8_t> colors;
    // Upper bounds for blocks with all six faces showing: 6 faces of 4 corners need 72 floats of
    // position and 96 bytes of colour.
    vertices.reserve(s->blocks.size() * 72);
    colors.reserve(s->blocks.size() * 96);
    for (size_t i = 0; i < s->blocks.size(); i++) {
        const map_physics_node& b = s->blocks[i];
        uint32_t c = s->colors[i];
        for (const face& f : faces) {
            if (own.count(map_falling_key(b.x + f.d[0], b.y + f.d[1], b.z + f.d[2])))
                continue;
            for (const auto& k : f.corners) {
                // Relative to the pivot, so that rotation turns the structure about its centre: a
                // block at x 10 with pivot 11 spans -1 to 0.
                vertices.push_back(b.x - s->p2[0] + k[0]);
                vertices.push_back(b.y - s->p2[1] + k[1]);
                vertices.push_back(b.z - s->p2[2] + k[2]);
                // Red is the low byte of the colour. Each face direction has a fixed shade, so a
                // red of 200 becomes 100 on the underside.
                colors.push_back((uint8_t)((c & 0xFF) * f.factor));
                colors.push_back((uint8_t)(((c >> 8) & 0xFF) * f.factor));
                colors.push_back((uint8_t)(((c >> 16) & 0xFF) * f.factor));
                colors.push_back(204);
            }
        }
    }
    gfx_displaylist_create(&s->displaylist);
    gfx_displaylist_update(&s->displaylist, (int)(vertices.size() / 3), 1, colors.data(), vertices.data(),
                           nullptr);
    s->has_displaylist = 1;
}

static void map_falling_free(map_falling_structure* s) {
    // A structure that was never drawn has no display list to destroy.
    if (s->has_displaylist)
        gfx_displaylist_destroy(&s->displaylist);
    s->blocks = {};
    s->colors = {};
    s->has_displaylist = 0;
    s->used = 0;
}

// Each block's centre, through the current matrix, becomes two debris cubes.
static void map_falling_shatter(map_falling_structure* s) {
    for (size_t i = 0; i < s->blocks.size(); i++) {
        const map_physics_node& b = s->blocks[i];
        // The same pivot-relative coordinates as the mesh, moved half a block to the centre. The
        // caller must still have the structure's transform current, so that the debris starts
        // where the block was seen.
        float v[4] = {b.x - s->p2[0] + 0.5f, b.y - s->p2[1] + 0.5f, b.z - s->p2[2] + 0.5f, 1.0f};
        matrix_transform_point(v);
        uint32_t c = s->colors[i];
        particle_create((int)(c & 0xFFFFFF), v[0], v[1], v[2], 2.5f, 1.0f, 2, 0.25f, 0.4f);
    }
    map_falling_free(s);
}

// Gravity, then the one-point test of the next pivot: outside the map or in
// air it moves, in a solid cell it bounces. Returns whether it bounced.
static bool map_falling_move(map_falling_structure* s, float dt) {
    // Velocity 1 means 32 blocks per second, so one second of falling from rest reaches -1.
    s->velocity[1] -= dt;
    float next[3];
    for (int a = 0; a < 3; a++)
        next[a] = s->pos[a] + s->velocity[a] * dt * 32.0f;
    int cx = map_cell(next[0]), cy = map_cell(next[1]), cz = map_cell(next[2]);
    bool inside = cx >= 0 && cx < 512 && cy >= 0 && cy < 64 && cz >= 0 && cz < 512;
    // On a hit the position stays as it was, which keeps the pivot out of the solid cell. A fall
    // at -0.5 leaves upward at 0.35, and the turning senses advance to the next of the four
    // combinations, 3 wrapping to 0.
    if (inside && !map_is_air(cx, cy, cz)) {
        s->velocity[0] *= 0.7f;
        s->velocity[1] *= -0.7f;
        s->velocity[2] *= 0.7f;
        s->rotation_direction = (char)((s->rotation_direction + 1) & 3);
        sound_play(nullptr, SOUND_IN_WORLD, &sound_fx.bounce, s->pos[0], s->pos[1], s->pos[2]);
        return true;
    }
    for (int a = 0; a < 3; a++)
        s->pos[a] = next[a];
    return false;
}

static void map_falling_frame(map_falling_structure* s, float dt, bool draw) {
    bool bounced = map_falling_move(s, dt);
    matrix_push();
    matrix_identity();
    // Translation before the rotations, because each call acts on a vertex ahead of those made
    // earlier: the structure first turns about its pivot, then moves to its place.
    matrix_translate(s->pos[0], s->pos[1], s->pos[2]);
    // 75 degrees per second about each axis; direction 1, for example, turns positively about x
    // and negatively about y.
    s->rotation[0] += dt * 75.0f * ((s->rotation_direction & 1) ? 1.0f : -1.0f);
    s->rotation[1] += dt * 75.0f * ((s->rotation_direction & 2) ? 1.0f : -1.0f);
    matrix_rotate(s->rotation[0], 1, 0, 0);
    matrix_rotate(s->rotation[1], 0, 1, 0);
    if (draw) {
        matrix_apply();
        if (!s->has_displaylist)
            map_falling_mesh(s);
        gfx_displaylist_draw(&s->displaylist, 1);
    }
    // The speed tested is the one after damping, so an impact slower than about 0.14 ends the
    // structure. This has to come before matrix_pop, since shattering reads the current matrix.
    if (bounced && fabsf(s->velocity[1]) < 0.1f)
        map_falling_shatter(s);
    matrix_pop();
}

void map_falling_update(float dt, bool draw) {
    // matrix_apply sends the model matrix to GL, so the transforms built per structure must go
    // there.
    matrix_use(matrix_model);
    for (map_falling_structure& s : map_falling)
        if (s.used)
            map_falling_frame(&s, dt, draw);
}

void map_collapsing_render(float dt) {
    // The mesh has alpha 204, about 80 percent opaque, which shows only with blending on.
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    map_falling_update(dt, true);
    glDisable(GL_BLEND);
}

void map_falling_reset(void) {
    for (map_falling_structure& s : map_falling)
        if (s.used)
            map_falling_free(&s);
}

int map_falling_count(void) {
    int n = 0;
    for (const map_falling_structure& s : map_falling)
        n += s.used != 0;
    return n;
}
