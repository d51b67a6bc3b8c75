// Movement physics of a living player, the client's rules in the protocol
// frame (x, y horizontal, z down): walking, sprinting, crouching, jumping,
// gravity, step-up onto one block, a 0.9 x 0.9 box against the map. The
// server runs it for bots and to keep human players moving between reports.
#include <cmath>

#include "server.h"
#include "window_clock.h"

// Moves a player through the block map. physics_move turns keys into velocity and applies gravity
// and friction; physics_box_move then tries x, y and z in turn against this cell test. Velocity,
// airborne and wade stay in the player, so each step builds on the one before. Beyond the map's
// sides all is solid, above it all is open, and z from 63 up to 64 is looked up as layer 62.
bool physics_cell_solid(float x, float y, float z) {
    if (x < 0 || y < 0 || x >= 512 || y >= 512)
        return true;
    if (z < 0)
        return false;
    int k = (int)z;
    if (k == 63)
        k = 62;
    if (k > 63)
        return true;
    return world_solid((int)x, (int)y, k);
}

float physics_eye_offset(const server_player* p) {
    return (p->keys & INPUT_KEY_CROUCH) ? 1.05f : 1.1f;
}

// Two points cover a whole edge: it is 0.9 long, less than a cell, so it touches at most two
// cells.
static bool physics_pair_free(float ax, float ay, float bx, float by, float z) {
    return !physics_cell_solid(ax, ay, z) && !physics_cell_solid(bx, by, z);
}

// The column in front of a moving side: free from h = m down to -1.36.
static bool physics_column_free(float ax, float ay, float bx, float by, float nz, float m) {
    // Standing, this tests 1.35, 0.45, -0.45 and -1.35; the bound of -1.36 leaves room for
    // rounding.
    for (float h = m; h >= -1.36f; h -= 0.9f)
        if (!physics_pair_free(ax, ay, bx, by, nz + h))
            return false;
    return true;
}

static bool physics_step_up_free(float ax, float ay, float bx, float by, float nz) {
    // The standing column raised by one block: 0.35, -0.55, -1.45 and -2.35.
    float h = 0.35f;
    for (int i = 0; i < 4; i++, h -= 0.9f)
        if (!physics_pair_free(ax, ay, bx, by, nz + h))
            return false;
    return true;
}

static void physics_box_move(server_player* p, float dt) {
    bool crouch = p->keys & INPUT_KEY_CROUCH;
    bool sprint = p->keys & INPUT_KEY_SPRINT;
    // Velocity is in units of 32 blocks a second: 0.25 means 8.
    float s = dt * 32.0f;
    float nx = p->pos.x + p->velocity.x * s;
    float ny = p->pos.y + p->velocity.y * s;
    float offset = crouch ? 0.45f : 0.9f;
    float m = crouch ? 0.9f : 1.35f;
    float nz = p->pos.z + offset;
    bool can_climb = !crouch && p->orientation.z < 0.5f && !sprint;
    bool climbed = false;
    float x = p->pos.x, y = p->pos.y;

    float side = p->velocity.x < 0 ? -0.45f : 0.45f;
    if (physics_column_free(nx + side, y - 0.45f, nx + side, y + 0.45f, nz, m)) {
        x = nx;
    } else if (can_climb && physics_step_up_free(nx + side, y - 0.45f, nx + side, y + 0.45f, nz)) {
        x = nx;
        climbed = true;
    } else {
        p->velocity.x = 0;
    }

    side = p->velocity.y < 0 ? -0.45f : 0.45f;
    // Uses the x accepted above, so a player blocked on one axis still slides along the other.
    if (physics_column_free(x - 0.45f, ny + side, x + 0.45f, ny + side, nz, m)) {
        y = ny;
    } else if (!climbed) {
        if (can_climb && physics_step_up_free(x - 0.45f, ny + side, x + 0.45f, ny + side, nz)) {
            y = ny;
            climbed = true;
        } else {
            p->velocity.y = 0;
        }
    }

    if (climbed) {
        p->velocity.x *= 0.5f;
        p->velocity.y *= 0.5f;
        p->last_climb_time = window_clock();
        p->airborne = true;
        // One block up, since z points down; m now tests the head at the new height.
        nz -= 1.0f;
        m = -1.35f;
    } else {
        if (p->velocity.z < 0)
            m = -m;
        // Assumed until the test below finds ground. Gravity presses a standing player down, so
        // the contact is found anew each step.
        p->airborne = true;
        nz += p->velocity.z * s;
    }

    p->pos.x = x;
    p->pos.y = y;
    if (!physics_pair_free(x - 0.45f, y - 0.45f, x - 0.45f, y + 0.45f, nz + m) ||
        !physics_pair_free(x + 0.45f, y - 0.45f, x + 0.45f, y + 0.45f, nz + m)) {
        if (p->velocity.z >= 0) {
            p->airborne = false;
            p->wade = p->pos.z > 61;
        }
        p->velocity.z = 0;
    } else {
        // Only a free move changes the height; on contact the old z stays.
        p->pos.z = nz - offset;
    }
}

void physics_move(server_player* p, float dt) {
    if (!p->alive || dt <= 0)
        return;
    if (p->jump) {
        p->jump = false;
        p->velocity.z = -0.36f;
    }
    uint8_t k = p->keys;
    float a;
    if (p->airborne)
        a = dt * 0.1f;
    else if (k & INPUT_KEY_CROUCH)
        a = dt * 0.3f;
    else if (((p->buttons & INPUT_BUTTON_SECONDARY) && p->held_item == TOOL_GUN) || (k & INPUT_KEY_SNEAK))
        a = dt * 0.5f;
    else
        a = (k & INPUT_KEY_SPRINT) ? dt * 1.3f : dt;
    bool forward = k & INPUT_KEY_UP, back = k & INPUT_KEY_DOWN;
    bool left = k & INPUT_KEY_LEFT, right = k & INPUT_KEY_RIGHT;
    // Two pushes at right angles, each 0.707 as strong, add up to about one full push.
    if ((forward || back) && (left || right))
        a *= 0.70710677f;

    float ox = p->orientation.x, oy = p->orientation.y;
    float len = sqrtf(ox * ox + oy * oy);
    if (forward) {
        p->velocity.x += ox * a, p->velocity.y += oy * a;
    } else if (back) {
        p->velocity.x -= ox * a, p->velocity.y -= oy * a;
    }
    // Looking straight up or down gives length 0 and no sideways direction to divide by.
    if (len > 0) {
        float sx = -oy / len, sy = ox / len;
        if (left)
            p->velocity.x -= sx * a, p->velocity.y -= sy * a;
        else if (right)
            p->velocity.x += sx * a, p->velocity.y += sy * a;
    }
    // Approaches 1, a fall of 32 blocks a second, and never passes it from below.
    p->velocity.z = (p->velocity.z + dt) / (dt + 1);
    // Uses the airborne and wade flags of the previous step. On the ground a plain walk settles at
    // dt / (4 * dt) = 0.25, or 8 blocks a second.
    float friction = p->wade ? dt * 6 + 1 : (p->airborne ? dt + 1 : dt * 4 + 1);
    p->velocity.x /= friction;
    p->velocity.y /= friction;
    physics_box_move(p, dt);
}
