#pragma once
// A test scene for the rules on players' claims, written into a corner of
// the server's map that no other test uses (x 16..300, y 16..112; spawns
// are at y 128 and beyond), and a client's body stepped by the real physics
// that reports its position as the client does. Protocol frame: z down,
// a column's top is the z of its highest solid cell.
#include <cmath>

#include "clock.h"
#include "map.h"
#include "network_packets.h"
#include "player_physics.h"
#include "rules.h"

namespace scene {

constexpr int GROUND = 50;   // flat ground everywhere but:
constexpr int PLATEAU = 35;  // x 16..60: a plateau 15 blocks up, a cliff at x 60
constexpr int TOWER = 20;    // x 100..104, y 60..64: a tower 30 blocks up
// x 150..153, y 40..80: a wall 30 blocks high on the ground.
constexpr int WALL_X0 = 150, WALL_X1 = 153, WALL_Y0 = 40, WALL_Y1 = 80, WALL_TOP = 20;
// x 200..215: steps up, one block each, to a landing (x 215..225, top 35),
// and x 225..240 steps down again, y 40..80.
constexpr int STAIRS_X = 200, LANDING_X0 = 215, LANDING_X1 = 225, DOWN_X1 = 240;
constexpr int WATER_X = 260;  // x 260..300: water only (the bottom layer)

inline int top_at(int x, int y) {
    if (x >= WATER_X)
        return 63;
    if (x < 60)
        return PLATEAU;
    if (x >= 100 && x < 104 && y >= 60 && y < 64)
        return TOWER;
    if (y >= 40 && y < 80) {
        if (x >= WALL_X0 && x < WALL_X1 && y >= WALL_Y0 && y < WALL_Y1)
            return WALL_TOP;
        if (x >= STAIRS_X && x < LANDING_X0)
            return GROUND - 1 - (x - STAIRS_X);
        if (x >= LANDING_X0 && x < LANDING_X1)
            return PLATEAU;
        if (x >= LANDING_X1 && x < DOWN_X1)
            return PLATEAU + 1 + (x - LANDING_X1);
    }
    return GROUND;
}

// Writes the scene (every cell of its region, so whatever was there before
// does not matter).
inline void build() {
    for (int x = 16; x < 300; x++)
        for (int y = 16; y < 112; y++) {
            int top = top_at(x, y);
            for (int z = 0; z < 64; z++)
                map_set(x, 63 - z, y, z >= top ? 0x00406080u : 0xFFFFFFFFu);
        }
}

// The head of a body standing on a column top: the feet just above it.
inline float stand(int top) {
    return (float)top - PLAYER_FEET_STANDING - 0.05f;
}
inline vec3 standing_at(float x, float y) {
    return {x, y, stand(top_at((int)x, (int)y))};
}

// A client's body: the real physics at a fixed frame rate on the server's
// (virtual) clock, keys handled as the client's camera does (a held jump
// jumps again on landing, a crouch lowers the body at once), and its
// position reported at most once a second after a move of 0.1 block.
struct client {
    player_body body{};  // render frame, as the physics takes it
    float fps = 60;
    double last_report = -1e9;
    vec3 last_sent{};

    void place(vec3 pos) {
        body = player_body{};
        body.alive = 1;
        body.pos = body.eye = network_position_to_render(pos);
        body.airborne = 1;
        last_sent = body.pos;
        last_report = clock_now();
    }
    vec3 pos() const {
        return network_position_from_render(body.pos);
    }
    bool crouched() const {
        return (body.input_keys & PLAYER_KEY_CROUCH) != 0;
    }
    rules_body rules() const {
        return {pos(), crouched()};
    }
    void set_keys(uint8_t keys) {
        bool was = crouched(), now = (keys & PLAYER_KEY_CROUCH) != 0;
        if (now && !was && !body.airborne)
            body.pos.y -= 0.9f, body.eye.y -= 0.9f;
        if (!now && was && player_physics_uncrouch(&body) == PLAYER_UNCROUCH_BLOCKED)
            keys |= PLAYER_KEY_CROUCH;
        body.input_keys = keys;
    }
    void look(vec3 protocol_direction) {
        body.orientation = network_direction_to_render(vec3_scale(protocol_direction, 1.0f / vec3_length(protocol_direction)));
    }
    // Plays `seconds`; report(const client&) gets every position the client would send.
    template <class F> void play(double seconds, F report) {
        int frames = (int)(seconds * fps + 0.5);
        for (int i = 0; i < frames; i++) {
            clock_advance((int64_t)(1e9 / fps));
            if ((body.input_keys & PLAYER_KEY_JUMP) && !body.airborne)
                body.jump = 1;
            player_physics_step(&body, 1.0f / fps, 0, true);
            vec3 moved = vec3_sub(body.pos, last_sent);
            if (clock_now() - last_report > 1.0 && vec3_dot(moved, moved) > 0.01f) {
                last_report = clock_now();
                last_sent = body.pos;
                report(*this);
            }
        }
    }
};

}  // namespace scene
