// Movement: the server steps every player with the client's own physics,
// relays the inputs that drive it, corrects humans whose reports go further
// than it allows, and deals fall damage.
#include <cmath>

#include "clock.h"
#include "combat.h"
#include "log.h"
#include "map_protocol.h"
#include "movement.h"
#include "net.h"
#include "player_physics.h"
#include "server.h"

constexpr float MOVEMENT_FALL_SAFE = 10.0f;  // blocks of drop between two reports without harm
constexpr int MOVEMENT_FALL_DAMAGE = 10;     // per block beyond that

// The core physics steps a body in the render frame; the server keeps the
// protocol frame, so a step converts in and out.
static player_body movement_body(const server_player* p) {
    player_body b = {};
    b.alive = 1;
    b.pos = network_position_to_render(p->pos);
    b.velocity = network_direction_to_render(p->velocity);
    b.orientation = network_direction_to_render(p->orientation);
    b.held_item = p->held_item;
    b.input_keys = p->keys;
    b.input_buttons = p->buttons;
    b.jump = p->jump;
    b.airborne = p->airborne;
    b.wade = p->wade;
    b.last_climb_time = p->last_climb_time;
    return b;
}

static void movement_body_apply(server_player* p, const player_body& b) {
    p->pos = network_position_from_render(b.pos);
    p->velocity = network_direction_from_render(b.velocity);
    p->jump = b.jump;
    p->airborne = b.airborne;
    p->wade = b.wade;
    p->last_climb_time = b.last_climb_time;
}

// The step's sounds are for clients to play; the server has no use for them.
void movement_step(int id, float dt) {
    player_body b = movement_body(&server_players[id]);
    player_physics_step(&b, dt, id, false);
    movement_body_apply(&server_players[id], b);
}

// The client clears its crouch bit only once it has stood up, so the body
// rises with it unless it could grow downward instead.
static void movement_stand_up(server_player* p) {
    player_body b = movement_body(p);
    if (player_physics_uncrouch(&b) == PLAYER_UNCROUCH_BLOCKED)
        b.pos.y += 0.9f;
    movement_body_apply(p, b);
}

// Stores one of the bytes a player's packets relay (keys, buttons, held
// item) and tells everyone else when it changed.
template <class T> static void movement_relay(int id, uint8_t* field, uint8_t value) {
    if (*field == value)
        return;
    *field = value;
    net_broadcast(T{(uint8_t)id, value}, id);
}

void movement_set_keys(int id, uint8_t keys) {
    server_player* p = &server_players[id];
    bool was = p->keys & INPUT_KEY_CROUCH, now = keys & INPUT_KEY_CROUCH;
    // The client moves the body by 0.9 when crouching and standing up.
    if (now && !was && !p->airborne)
        p->pos.z += 0.9f;
    else if (!now && was)
        movement_stand_up(p);
    if ((keys & INPUT_KEY_JUMP) && !p->airborne)
        p->jump = true;
    movement_relay<PacketInputData>(id, &p->keys, keys);
}

void movement_set_buttons(int id, uint8_t buttons) {
    server_player* p = &server_players[id];
    bool pressed = (buttons & INPUT_BUTTON_PRIMARY) && !(p->buttons & INPUT_BUTTON_PRIMARY);
    movement_relay<PacketWeaponInput>(id, &p->buttons, buttons);
    if (pressed)
        combat_trigger_pressed(p);
}

void movement_set_held_item(int id, uint8_t item) {
    movement_relay<PacketHeldItem>(id, &server_players[id].held_item, item);
}

// The stored colour is always the one the clients last heard of (a spawn
// greys it on both sides), so an equal one is news to nobody.
void movement_set_color(int id, PacketColor color) {
    server_player* p = &server_players[id];
    if (p->color.r == color.r && p->color.g == color.g && p->color.b == color.b)
        return;
    p->color = color;
    LOG_DEBUG("%s picks block colour %u %u %u", p->name, color.r, color.g, color.b);
    net_broadcast(PacketBlockColor{(uint8_t)id, color}, id);
}

// A drop of more than the safe height straight down onto the ground hurts.
static void movement_fall(int id, vec3 pos) {
    server_player* p = &server_players[id];
    float drop = pos.z - p->report_pos.z;
    float across = hypotf(pos.x - p->report_pos.x, pos.y - p->report_pos.y);
    bool grounded = map_protocol_solid(pos.x, pos.y, pos.z + 2.6f);
    if (drop <= MOVEMENT_FALL_SAFE || drop <= 2 * across || !grounded)
        return;
    int damage = (int)((drop - MOVEMENT_FALL_SAFE) * MOVEMENT_FALL_DAMAGE);
    LOG_INFO("%s fell %.1f blocks: %d damage", p->name, drop, damage);
    p->health -= damage;
    if (p->health <= 0)
        combat_kill(id, id, KILL_FALL);
    else
        net_send(id, PacketHealth{(uint8_t)p->health, 0, pos.x, pos.y, pos.z});
}

void movement_report(int id, vec3 pos) {
    server_player* p = &server_players[id];
    if (!server_finite(pos) || pos.x < 0 || pos.y < 0 || pos.x >= 512 || pos.y >= 512 || pos.z < -16 || pos.z > 64) {
        net_warn(id, "position %.1f, %.1f, %.1f is off the map", pos.x, pos.y, pos.z);
        return;
    }
    if (!server_playing(id))
        return;
    double now = clock_now();
    if (!rules_move_check(&p->move, pos, now)) {
        // Faster than the physics allows: back to the last valid position.
        vec3 back = p->move.last;
        net_warn(id, "position %.1f, %.1f, %.1f is %.1f blocks from the last valid one; sent back", pos.x, pos.y,
                 pos.z, server_distance(pos, back));
        p->pos = back;
        p->velocity = {0, 0, 0};
        net_send(id, PacketPositionData{back.x, back.y, back.z});
        return;
    }
    if (p->report_valid && now - p->report_time < 3.0f)
        movement_fall(id, pos);
    p->pos = pos;
    p->report_pos = pos;
    p->report_time = now;
    p->report_valid = true;
}

bool movement_place(int id, vec3 pos) {
    server_player* p = &server_players[id];
    if (id < 0 || id > 255 || !server_playing(id) || !server_finite(pos))
        return false;
    p->pos = pos;
    p->velocity = {0, 0, 0};
    p->report_valid = false;
    rules_move_reset(&p->move, pos, clock_now());
    net_send(id, PacketPositionData{pos.x, pos.y, pos.z});
    return true;
}
