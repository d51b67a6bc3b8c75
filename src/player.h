#pragma once
// Player slots and movement. Every field is in the render frame (y up).
#include <cstdint>

#include "aabb.h"
#include "network_packets.h"
#include "player_physics.h"
#include "vec3.h"

// The physics fields (pos, orientation, velocity, eye, held_item,
// input_keys, input_buttons, alive, jump, airborne, wade and the step
// timers) come from player_body, so the core steps a player as it is.
struct player : player_body {
    char name[20];
    aabb screen_box;
    vec3 orientation_smooth;
    vec3 casing_pos;
    vec3 casing_dir;
    float last_shot_time;
    int32_t ammo;
    float spade_use_time;
    char spade_used;
    char spade_use_type;
    int32_t score;
    uint8_t team;
    uint8_t weapon;
    char connected;
    float item_disabled_time;
    float item_switch_time;
    float item_show_time;
    char item_show;
    uint8_t block_color[3];
    float primary_press_time;
    float secondary_press_time;
    // Where the server last put this player (its spawn or its last update),
    // before the client's own steps: what a match's outcome compares.
    vec3 server_pos;
};

// Map: every slot emptied at every map start, then filled by the server's packets.
extern player players[256];
// Match: the slot the server gave us in its match state.
extern uint8_t local_player_id;
// The server's word on the local player's last hit taken and last death,
// and the respawn count-down second the screen last showed.
struct player_local_events {
    float damage_time = 0;               // window_clock of the hit
    float damage_source[3] = {0, 0, 0};  // where it came from, render frame
    float death_time = 0;                // window_clock of the death
    int respawn_time = 0;                // seconds from the death to the respawn
    int respawn_last = 0;                // 255 at a death: no second shown yet
};
// Program: each hit or death replaces the last.
extern player_local_events player_local;
// Frame: the eye height the first-person view uses this frame.
extern float player_view_height;

// Every slot empty, scores 0 (start-up and every map start).
void player_init(void);
void player_reset(player* p);
// The local slot's block colour back to grey (every match state).
void player_match_reset(void);
void player_move(player* p, float dt, int id);
int player_uncrouch(player* p);
void player_update(float dt);
int player_can_see(const player* p);
// A remote slot's simulated magazine: full for the slot's own weapon.
void player_restock_ammo(player* p);
// Places (and with draw set, draws) the body parts of one player; returns the
// parts crossed by the ray (origin then direction; may be null): 1 torso,
// 2 head, 4 arms, 8 legs. With draw false no GL call is made.
int player_render(player* p, int id, const float* ray, bool draw);
// Frame: arm angles (degrees) of the current draw, set for the spade swing.
extern float arm_angle_x, arm_angle_y;
void player_spade_angles(const player* p);
// First-person offset of the local player's held item (kick, dig, cook).
vec3 player_item_offset(const player* p);
