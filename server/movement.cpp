// Movement: the server steps every player with the client's own physics,
// relays the inputs that drive it, corrects humans whose reports go further
// than it allows, and deals fall damage.
#include <cmath>

#include "clock.h"
#include "combat.h"
#include "log.h"
#include "movement.h"
#include "net.h"
#include "player_physics.h"
#include "server.h"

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
    server_player* p = &server_players[id];
    // A held jump key jumps again on landing, as the client's camera does.
    if ((p->keys & INPUT_KEY_JUMP) && !p->airborne)
        p->jump = true;
    player_body b = movement_body(p);
    player_physics_step(&b, dt, id, false);
    movement_body_apply(p, b);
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
        combat_trigger_pressed(p, clock_now());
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

// A landing after a validated fall: the damage, or death.
static void movement_fall(int id, vec3 pos, float fall) {
    server_player* p = &server_players[id];
    int damage = rules_fall_damage(fall);
    if (damage <= 0)
        return;
    LOG_INFO("%s fell %.1f blocks: %d damage", p->name, fall, damage);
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
    rules_body body = server_body(p);
    body.pos = pos;
    rules_move_result r = rules_move_check(&p->move, body, clock_now());
    if (r.verdict != RULES_MOVE_OK) {
        // Back to the last valid position, which the client is told.
        vec3 back = p->move.last;
        net_warn(id, "position %.1f, %.1f, %.1f refused (%s, %.1f blocks from the last valid one); sent back",
                 pos.x, pos.y, pos.z, rules_move_verdict_name(r.verdict), server_distance(pos, back));
        p->pos = back;
        p->velocity = {0, 0, 0};
        net_send(id, PacketPositionData{back.x, back.y, back.z});
        return;
    }
    p->pos = pos;
    if (r.fall > 0)
        movement_fall(id, pos, r.fall);
}

rules_body movement_shown_body(const server_player* p, double now) {
    rules_body b = server_body(p);
    // After a step-up the drawn body rises over a quarter of a second (the
    // physics' eye), so for that time it is shown lower than the position.
    float since = (float)(now - p->last_climb_time);
    if (since >= 0 && since < 0.25f && !b.crouched)
        b.pos.z += (0.25f - since) * 4.0f;
    return b;
}

bool movement_place(int id, vec3 pos) {
    server_player* p = &server_players[id];
    if (id < 0 || id > 255 || !server_playing(id) || !server_finite(pos))
        return false;
    p->pos = pos;
    p->velocity = {0, 0, 0};
    rules_move_reset(&p->move, pos, clock_now());
    rules_trail_reset(&p->trail);
    net_send(id, PacketPositionData{pos.x, pos.y, pos.z});
    return true;
}
