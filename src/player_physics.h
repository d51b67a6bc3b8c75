#pragma once
// Movement physics of one player, free of client state (no sound, no
// camera, no player table), so the server can step bots with it too.
// Render frame (y up) at this interface: the body and the sound points, as
// the client keeps its players. Inside, the steps work in the protocol frame
// (map_protocol.h) and convert the body on entry and exit.
#include <cstdint>

#include "network_packets.h"
#include "vec3.h"

// What the physics reads and writes of a player, in the render frame (y up).
// The client's `player` extends it (player.h); the server fills one per step.
struct player_body {
    vec3 pos;  // the head
    vec3 orientation;
    vec3 velocity;
    vec3 eye;
    uint8_t held_item;
    uint8_t input_keys;     // PLAYER_KEY_* bits
    uint8_t input_buttons;  // PLAYER_BUTTON_* bits
    char alive;
    char jump;
    char airborne;
    char wade;
    // Readings of the core clock (sim_clock.h): doubles, so that a server
    // running for months keeps them as exact as a client's.
    double last_climb_time;
    double footstep_time;
    double walk_anim_time;
    char walk_anim_phase;
};

// The physics' constants, for the rules that bound what a body can do (the
// server's movement and hit checks). A velocity is in blocks per 1/32 s, so
// a velocity of 1 covers PLAYER_VELOCITY_SCALE blocks a second; heights are
// in the protocol frame, measured down from the position (the head).
constexpr float PLAYER_VELOCITY_SCALE = 32.0f;
constexpr float PLAYER_JUMP_VELOCITY = 0.36f;    // upward, at the jump
constexpr float PLAYER_GROUND_FRICTION = 4.0f;   // velocity / (1 + dt * this) on the ground
constexpr float PLAYER_SPRINT_FACTOR = 1.3f;     // ground acceleration while sprinting
constexpr float PLAYER_AIR_ACCELERATION = 0.1f;  // against a friction of 1 + dt
constexpr float PLAYER_BOX_HALF = 0.45f;         // half the box's width
constexpr float PLAYER_BOX_TOP = 0.45f;          // the box's top above the position
constexpr float PLAYER_FEET_STANDING = 2.25f;    // the box's bottom below the position
constexpr float PLAYER_FEET_CROUCHED = 1.35f;
// Where the hit scan starts, above the position: the client adds
// player_eye_offset in the render frame, whose points sit one cell lower.
constexpr float PLAYER_EYE_STANDING = 0.1f;
constexpr float PLAYER_EYE_CROUCHED = 0.05f;
// Terminal speeds in blocks a second: acceleration over friction. Sprinting
// (1.3 / 4) is the fastest way across the ground (in the air a body only
// slows down), walking (1 / 4) the fastest up steps (a sprint cannot
// climb), and a fall tends to a velocity of 1.
constexpr float PLAYER_SPRINT_SPEED = PLAYER_SPRINT_FACTOR / PLAYER_GROUND_FRICTION * PLAYER_VELOCITY_SCALE;
constexpr float PLAYER_WALK_SPEED = 1.0f / PLAYER_GROUND_FRICTION * PLAYER_VELOCITY_SCALE;
constexpr float PLAYER_FALL_SPEED = PLAYER_VELOCITY_SCALE;

enum {
    PLAYER_KEY_FORWARD = 1,
    PLAYER_KEY_BACK = 2,
    PLAYER_KEY_LEFT = 4,
    PLAYER_KEY_RIGHT = 8,
    PLAYER_KEY_JUMP = 16,
    PLAYER_KEY_CROUCH = 32,
    PLAYER_KEY_SNEAK = 64,
    PLAYER_KEY_SPRINT = 128,
};
enum { PLAYER_BUTTON_PRIMARY = 1, PLAYER_BUTTON_SECONDARY = 2 };
// Tools (TOOL_*) and teams (TEAM_*) are the wire format's values (network_packets.h).

enum player_sound_kind : uint8_t {
    PLAYER_SOUND_NONE = 0,
    PLAYER_SOUND_JUMP,
    PLAYER_SOUND_WATERJUMP,
    PLAYER_SOUND_LAND,
    PLAYER_SOUND_WATERLAND,
    PLAYER_SOUND_FALLHURT,
    PLAYER_SOUND_FOOTSTEP,  // variant 1..4
    PLAYER_SOUND_WADE,      // variant 1..4
};

// One sound a step asks for. pos is the render-frame point where it plays
// (ignored for a local sound); follow_id is the player the sound stays
// attached to, -1 for none.
struct player_sound_event {
    player_sound_kind kind;
    uint8_t variant;
    vec3 pos;
    int follow_id;
};

// What a step reports. At most three sounds: a jump, a landing, a footstep.
struct player_step_result {
    player_sound_event sounds[3];
    int sound_count;
    // The sounds belong to the first-person local player: play them at the listener.
    bool local;
    // A living step ran, so the eye (and for the local player the view height) is fresh.
    bool living;
};

// One physics step: the living step or, for a dead player, the body's fall.
// local_first_person: the caller's local player seen from its own eyes.
player_step_result player_physics_step(player_body* p, float dt, int id, bool local_first_person);

enum { PLAYER_UNCROUCH_BLOCKED = 0, PLAYER_UNCROUCH_EXTENDED = 1, PLAYER_UNCROUCH_RAISED = 2 };
// Tries to stand up from a crouch: EXTENDED when an airborne player can
// grow downward, RAISED when the body rose by 0.9, BLOCKED otherwise.
int player_physics_uncrouch(player_body* p);

// Height of the eye above the head position: lower while crouching.
float player_eye_offset(const player_body* p);
// How far a dead body is drawn above its position.
float player_body_lift(const player_body* p);

// The sound file of an event ("wav/jump.wav", "wav/footstep3.wav", ...).
const char* player_sound_file(const player_sound_event* e);
