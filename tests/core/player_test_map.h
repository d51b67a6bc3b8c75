#pragma once
// Small hand-built maps and players for the player tests. Heights are
// render layers (y up); a player's protocol z is 63 - its render y. The
// players are physics bodies; the client's tests ask for a `player`.
#include <gtest/gtest.h>

#include "map.h"
#include "player_physics.h"
#include "window_clock.h"

static constexpr uint32_t PT_STONE = 0x00808080;

// A square floor of layer `y`, 32 blocks wide, centred on (cx, cz).
inline void pt_floor(int y, int cx = 256, int cz = 256) {
    for (int x = cx - 16; x < cx + 16; x++)
        for (int z = cz - 16; z < cz + 16; z++)
            map_set(x, y, z, PT_STONE);
}

template <class P = player_body> P pt_player(float x, float y, float z) {
    P p = {};
    if constexpr (requires { p.connected; p.orientation_smooth; }) {
        p.connected = 1;
        p.orientation_smooth = {1, 0, 0};
    }
    p.alive = 1;
    p.held_item = TOOL_GUN;
    p.pos = {x, y, z};
    p.eye = p.pos;
    p.orientation = {1, 0, 0};
    p.airborne = 1;
    return p;
}

// A player at rest on the floor of layer `floor_y` (0 or less: the water
// layer, which never blocks) at (x, z), its feet 0.005 above the floor.
// Only the crouch bit of `keys` matters for the pose; all keys are kept.
template <class P = player_body> P pt_standing(float x, float z, int floor_y, uint8_t keys = 0) {
    bool crouch = keys & PLAYER_KEY_CROUCH;
    float bottom = floor_y >= 1 ? 63.0f - (float)floor_y : 64.0f;  // protocol z of the floor
    float head = bottom - (crouch ? 1.35f : 2.25f) - 0.005f;
    P p = pt_player<P>(x, 63.0f - head, z);
    p.input_keys = keys & PLAYER_KEY_CROUCH;
    player_physics_step(&p, 1.0f / 60, 1, false);
    EXPECT_FALSE(p.airborne) << "the fixture must stand on the floor";
    p.velocity = {0, 0, 0};
    p.input_keys = keys;
    return p;
}
