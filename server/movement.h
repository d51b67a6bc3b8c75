#pragma once
// A player's body on the server, protocol frame: the core physics step,
// crouching, the keys, buttons and held item that others see relayed, the
// reported positions checked against the physics, and the operator's moves.
#include <cstdint>

#include "network_packets.h"
#include "server.h"
#include "vec3.h"

// One physics step of dt seconds for a player in play.
void movement_step(int id, float dt);
// A player's movement keys, fire buttons and held item: stored, and relayed
// to everyone else when they change.
void movement_set_keys(int id, uint8_t keys);
void movement_set_buttons(int id, uint8_t buttons);
void movement_set_held_item(int id, uint8_t item);
// A player's block colour: stored, and relayed when it differs from the one
// everyone else has for that player.
void movement_set_color(int id, PacketColor color);
// A human's reported position: accepted, or refused and sent back when the
// physics does not allow it (rules_move_check); a long fall hurts.
void movement_report(int id, vec3 pos);
// The body as the clients draw it now (for a hit's trail).
rules_body movement_shown_body(const server_player* p, double now);
// The operator moves a player: the new position is the valid one.
bool movement_place(int id, vec3 pos);
