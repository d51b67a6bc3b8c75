/*
 * Advances one player by a single time step. player_physics_step sends a living body through
 * acceleration, gravity, friction and a box move against the map, and a dead one through a simple
 * bouncing fall. The living step and the uncrouch test convert the body to the protocol frame,
 * where z grows downward, and convert it back before they return; the dead step stays in the
 * render frame. Sounds are gathered in the returned result, not played, and the timers and flags
 * kept in the body carry state from one step to the next.
 */
#include "player_physics.h"

#include <cmath>
#include <cstdlib>

#include "aabb.h"
#include "map.h"
#include "map_protocol.h"
#include "sim_clock.h"

// Least seconds between two footsteps; the sprint value is the walking one over the sprint factor,
// 0.5 / 1.3.
static constexpr float PLAYER_STEP_SPRINT = 0.3846154f;
static constexpr float PLAYER_STEP_WALK = 0.5f;

// The steps convert the record in place, as every read and write inside
// them is in the protocol frame.
static void player_to_protocol(player_body* p) {
    // Points and directions need different conversions, since points also shift between the
    // frames. Each call must be paired with player_to_render, or the caller gets a body in the
    // wrong frame.
    p->pos = network_position_from_render(p->pos);
    p->eye = network_position_from_render(p->eye);
    p->velocity = network_direction_from_render(p->velocity);
    p->orientation = network_direction_from_render(p->orientation);
}

static void player_to_render(player_body* p) {
    p->pos = network_position_to_render(p->pos);
    p->eye = network_position_to_render(p->eye);
    p->velocity = network_direction_to_render(p->velocity);
    p->orientation = network_direction_to_render(p->orientation);
}

static void player_result_add(player_step_result* r, player_sound_kind kind, int variant,
                              vec3 render_pos, int follow_id) {
    // The result has room for three sounds; a further one is dropped.
    if (r->sound_count >= 3)
        return;
    r->sounds[r->sound_count++] = {kind, (uint8_t)variant, render_pos, follow_id};
}

static float player_acceleration(const player_body* p, float dt) {
    uint8_t keys = p->input_keys;
    float a;
    // The order matters: being airborne overrides every key, and crouching overrides sneaking.
    // Sprint counts only in the last branch, so it adds nothing in the air, while crouched,
    // sneaking or aiming the gun.
    if (p->airborne) {
        a = dt * PLAYER_AIR_ACCELERATION;
    } else if (keys & PLAYER_KEY_CROUCH) {
        a = dt * 0.3f;
    } else if (((p->input_buttons & PLAYER_BUTTON_SECONDARY) && p->held_item == TOOL_GUN) ||
               (keys & PLAYER_KEY_SNEAK)) {
        a = dt * 0.5f;
    } else {
        a = dt;
        if (keys & PLAYER_KEY_SPRINT)
            a *= PLAYER_SPRINT_FACTOR;
    }
    // Two perpendicular pushes would add up to 1.41 times the speed; 1/sqrt(2) cancels that.
    if ((keys & (PLAYER_KEY_FORWARD | PLAYER_KEY_BACK)) && (keys & (PLAYER_KEY_LEFT | PLAYER_KEY_RIGHT)))
        a *= 0.70710677f;
    return a;
}

// Forward and back use the raw look vector, so looking up or down walks slower.
static void player_accelerate(player_body* p, float a) {
    uint8_t keys = p->input_keys;
    float ox = p->orientation.x;
    float oy = p->orientation.y;
    if (keys & PLAYER_KEY_FORWARD) {
        p->velocity.x += ox * a;
        p->velocity.y += oy * a;
    } else if (keys & PLAYER_KEY_BACK) {
        p->velocity.x -= ox * a;
        p->velocity.y -= oy * a;
    }
    float len = sqrtf(ox * ox + oy * oy);
    // Looking exactly straight up or down leaves no side direction.
    if (!(len > 0.0f))
        return;
    // Dividing by the horizontal length makes strafing equally strong at any pitch. Looking along
    // (1, 0) gives the side (0, 1), which is right.
    float sx = -oy / len;
    float sy = ox / len;
    if (keys & PLAYER_KEY_LEFT) {
        p->velocity.x -= sx * a;
        p->velocity.y -= sy * a;
    } else if (keys & PLAYER_KEY_RIGHT) {
        p->velocity.x += sx * a;
        p->velocity.y += sy * a;
    }
}

// Tests the pair of cells (ax, ay) and (bx, by) at heights nz + h for h
// from `h` down to `limit` in steps of 0.9; true when every pair is empty.
static bool player_column_free(float ax, float ay, float bx, float by, float nz, float h, float limit) {
    // The limits sit 0.01 past the last height wanted, so rounding cannot skip it. Standing tests
    // 1.35, 0.45, -0.45 and -1.35; crouched tests 0.9, 0 and -0.9.
    while (h >= limit) {
        if (map_protocol_solid(ax, ay, nz + h) || map_protocol_solid(bx, by, nz + h))
            return false;
        h -= 0.9f;
    }
    return true;
}

// The body's own column, and the column one block higher for a step-up.
static bool player_side_free(float ax, float ay, float bx, float by, float nz, float m) {
    return player_column_free(ax, ay, bx, by, nz, m, -1.36f);
}
static bool player_climb_free(float ax, float ay, float bx, float by, float nz) {
    // With nz 0.9 below the head, these heights run from 1.25 below it to 1.45 above: the standing
    // box moved up by exactly one block.
    return player_column_free(ax, ay, bx, by, nz, 0.35f, -2.36f);
}

// Tests the four corners of the box at one height, so a single corner over a block is enough to
// hold the body up.
static bool player_floor_solid(float x, float y, float z) {
    return map_protocol_solid(x - PLAYER_BOX_HALF, y - PLAYER_BOX_HALF, z) ||
           map_protocol_solid(x - PLAYER_BOX_HALF, y + PLAYER_BOX_HALF, z) ||
           map_protocol_solid(x + PLAYER_BOX_HALF, y - PLAYER_BOX_HALF, z) ||
           map_protocol_solid(x + PLAYER_BOX_HALF, y + PLAYER_BOX_HALF, z);
}

// Moves the box by the velocity, axis by axis; the position is at head height.
static void player_box_move(player_body* p, float dt, double now) {
    float s = dt * PLAYER_VELOCITY_SCALE;
    bool crouch = p->input_keys & PLAYER_KEY_CROUCH;
    // Positive z points down, so looking steeply down also prevents a step-up.
    bool can_climb = !crouch && p->orientation.z < 0.5f && !(p->input_keys & PLAYER_KEY_SPRINT);
    float nx = p->pos.x + p->velocity.x * s;
    float ny = p->pos.y + p->velocity.y * s;
    float offset = crouch ? 0.45f : 0.9f;
    float m = crouch ? 0.9f : 1.35f;
    // nz is the middle of the box and m half its height: standing, 0.9 + 1.35 puts the feet 2.25
    // below the head; crouched, 0.45 + 0.9 gives 1.35.
    float nz = p->pos.z + offset;
    bool climb = false;

    float y = p->pos.y;
    float side = p->velocity.x < 0.0f ? -PLAYER_BOX_HALF : PLAYER_BOX_HALF;
    if (player_side_free(nx + side, y - PLAYER_BOX_HALF, nx + side, y + PLAYER_BOX_HALF, nz, m)) {
        p->pos.x = nx;
    } else if (can_climb && player_climb_free(nx + side, y - PLAYER_BOX_HALF, nx + side, y + PLAYER_BOX_HALF, nz)) {
        p->pos.x = nx;
        climb = true;
    } else {
        p->velocity.x = 0.0f;
    }

    // Read after the X move, so the Y test starts from where the body now is and cannot cut
    // through a corner.
    float x = p->pos.x;
    side = p->velocity.y < 0.0f ? -PLAYER_BOX_HALF : PLAYER_BOX_HALF;
    if (player_side_free(x - PLAYER_BOX_HALF, ny + side, x + PLAYER_BOX_HALF, ny + side, nz, m)) {
        p->pos.y = ny;
    } else if (climb) {
        // The X step already climbed: Y keeps its speed and waits.
    } else if (can_climb && player_climb_free(x - PLAYER_BOX_HALF, ny + side, x + PLAYER_BOX_HALF, ny + side, nz)) {
        p->pos.y = ny;
        climb = true;
    } else {
        p->velocity.y = 0.0f;
    }

    // A step-up replaces this step's vertical motion: the box rises one block at half horizontal
    // speed, and the negative m makes the test below check its top.
    if (climb) {
        p->velocity.x *= 0.5f;
        p->velocity.y *= 0.5f;
        p->last_climb_time = now;
        nz -= 1.0f;
        m = -1.35f;
    } else {
        // A rising body is tested at its top instead of its feet.
        if (p->velocity.z < 0.0f)
            m = -m;
        nz += p->velocity.z * s;
    }
    // Assumed until the test below finds ground.
    p->airborne = 1;

    if (player_floor_solid(p->pos.x, p->pos.y, nz + m)) {
        // Hitting a ceiling also stops the vertical speed, but only a body moving down or level
        // has landed. wade changes only here, so it keeps its value through a jump.
        if (p->velocity.z >= 0.0f) {
            p->wade = p->pos.z > 61.0f;
            p->airborne = 0;
        }
        p->velocity.z = 0.0f;
    } else {
        p->pos.z = nz - offset;
    }

    p->eye = p->pos;
    // After a step-up the view rises over a quarter second instead of at once.
    float since = (float)(p->last_climb_time - now);
    // Right after the climb since is 0 and the eye is lowered by a full block, cancelling the
    // rise; after 0.125 s it is 0.5 lower, after 0.25 s level.
    if (since > -0.25f && !crouch)
        p->eye.z += (since + 0.25f) * 4.0f;
}

static void player_footsteps(player_body* p, player_step_result* r, int id, double now) {
    if (!(p->input_keys & (PLAYER_KEY_FORWARD | PLAYER_KEY_BACK | PLAYER_KEY_LEFT | PLAYER_KEY_RIGHT)))
        return;
    float interval = (p->input_keys & PLAYER_KEY_SPRINT) ? PLAYER_STEP_SPRINT : PLAYER_STEP_WALK;
    // Expects the render frame, where x and z are horizontal. Crouching tends to a speed of 0.3 /
    // 4 = 0.075, below the threshold, and so makes no footsteps.
    float speed = sqrtf(p->velocity.x * p->velocity.x + p->velocity.z * p->velocity.z);
    if ((float)(now - p->footstep_time) > interval && speed > 0.125f && !p->airborne) {
        // The standard library's generator, as for other cosmetic randomness:
        // rand_next drives map colours and weapon spread and must not be disturbed.
        int variant = std::rand() % 4 + 1;
        player_result_add(r, p->wade ? PLAYER_SOUND_WADE : PLAYER_SOUND_FOOTSTEP, variant, p->pos, id);
        p->footstep_time = now;
    }
    // The animation has its own timer and keeps alternating in the air or against a wall while a
    // movement key is held.
    if ((float)(now - p->walk_anim_time) > interval) {
        p->walk_anim_time = now;
        p->walk_anim_phase = !p->walk_anim_phase;
    }
}

static void player_step_living(player_body* p, float dt, int id, player_step_result* r) {
    double now = sim_clock_now();
    player_to_protocol(p);

    // The request is used up here. Airborne is not checked, so whoever sets jump decides whether
    // the body may leave the ground.
    if (p->jump) {
        player_result_add(r, p->wade ? PLAYER_SOUND_WATERJUMP : PLAYER_SOUND_JUMP, 0,
                          network_position_to_render(p->pos), -1);
        p->jump = 0;
        p->velocity.z = -PLAYER_JUMP_VELOCITY;
    }

    player_accelerate(p, player_acceleration(p, dt));

    // Gravity with drag: the speed approaches 1 and cannot pass it from below.
    p->velocity.z = (p->velocity.z + dt) / (dt + 1.0f);
    float friction;
    // wade is tested first, so a jump out of water keeps the water's friction until the next
    // landing.
    if (p->wade)
        friction = dt * 6.0f + 1.0f;
    else if (p->airborne)
        friction = dt + 1.0f;
    else
        friction = dt * PLAYER_GROUND_FRICTION + 1.0f;
    p->velocity.x /= friction;
    p->velocity.y /= friction;

    // The move clears the vertical speed on contact, so the impact speed must be saved first.
    float vz_before = p->velocity.z;
    player_box_move(p, dt, now);

    // Gravity adds only about dt per step to a standing body, too little to count as a landing. An
    // impact of 0.3 gives a landing sound, 0.6 the hurt sound; health is not touched here.
    if (p->velocity.z == 0.0f && vz_before > 0.24f) {
        p->velocity.x *= 0.5f;
        p->velocity.y *= 0.5f;
        player_sound_kind kind = vz_before > 0.58f ? PLAYER_SOUND_FALLHURT
                                 : p->wade         ? PLAYER_SOUND_WATERLAND
                                                   : PLAYER_SOUND_LAND;
        player_result_add(r, kind, 0, network_position_to_render(p->pos), -1);
    }

    // Must come before the footsteps, which read the body in the render frame.
    player_to_render(p);
    player_footsteps(p, r, id, now);
}

// A dead body: a flat box that falls and bounces off the map, water layer included.
static void player_step_dead(player_body* p, float dt) {
    p->velocity.y -= dt;
    vec3 step = {p->velocity.x * dt * 32.0f, p->velocity.y * dt * 32.0f, p->velocity.z * dt * 32.0f};
    aabb box = {};
    aabb_set_size(&box, 1.0f, 0.15f, 1.0f);
    aabb_set_center(&box, p->pos.x + step.x, p->pos.y + step.y, p->pos.z + step.z);
    // The box is tested at its destination. On contact the body stays put for this step and keeps
    // 36% of its speed, with the vertical part reversed: -0.5 becomes 0.18.
    if (aabb_intersect_terrain(&box, 0)) {
        p->velocity.x *= 0.36f;
        p->velocity.y *= -0.36f;
        p->velocity.z *= 0.36f;
    } else {
        p->pos = vec3_add(p->pos, step);
    }
}

player_step_result player_physics_step(player_body* p, float dt, int id, bool local_first_person) {
    player_step_result r = {};
    r.local = local_first_person;
    if (p->alive) {
        r.living = true;
        player_step_living(p, dt, id, &r);
    } else {
        player_step_dead(p, dt);
    }
    return r;
}

int player_physics_uncrouch(player_body* p) {
    player_to_protocol(p);
    int result = PLAYER_UNCROUCH_BLOCKED;
    // In the air the legs can extend to the standing depth of 2.25 while the head stays in place.
    if (p->airborne && !player_floor_solid(p->pos.x, p->pos.y, p->pos.z + 2.25f)) {
        result = PLAYER_UNCROUCH_EXTENDED;
    } else if (!player_floor_solid(p->pos.x, p->pos.y, p->pos.z - 1.35f)) {
        p->pos.z -= 0.9f;
        p->eye.z -= 0.9f;
        result = PLAYER_UNCROUCH_RAISED;
    }
    player_to_render(p);
    return result;
}

float player_eye_offset(const player_body* p) {
    return (p->input_keys & PLAYER_KEY_CROUCH) ? 1.05f : 1.1f;
}

float player_body_lift(const player_body* p) {
    return p->alive ? 0.0f : 1.0f;
}

const char* player_sound_file(const player_sound_event* e) {
    static constexpr const char* footsteps[4] = {"wav/footstep1.wav", "wav/footstep2.wav",
                                                 "wav/footstep3.wav", "wav/footstep4.wav"};
    static constexpr const char* wades[4] = {"wav/wade1.wav", "wav/wade2.wav", "wav/wade3.wav",
                                             "wav/wade4.wav"};
    // A variant outside 1 to 4 falls back to the first file; variant 3 gives index 2, footstep3.
    int v = (e->variant >= 1 && e->variant <= 4) ? e->variant - 1 : 0;
    switch (e->kind) {
    case PLAYER_SOUND_JUMP: return "wav/jump.wav";
    case PLAYER_SOUND_WATERJUMP: return "wav/waterjump.wav";
    case PLAYER_SOUND_LAND: return "wav/land.wav";
    case PLAYER_SOUND_WATERLAND: return "wav/waterland.wav";
    case PLAYER_SOUND_FALLHURT: return "wav/fallhurt.wav";
    case PLAYER_SOUND_FOOTSTEP: return footsteps[v];
    case PLAYER_SOUND_WADE: return wades[v];
    default: return "";
    }
}
