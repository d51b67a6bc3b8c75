#pragma once
// Server-side players: ordinary players to clients, driven by the server.
#include <cstdint>

#include "vec3.h"

// Bots never fire at a player this soon after the player's spawn.
constexpr float BOTS_SPAWN_GRACE = 2.0f;

// Adds `count` bots on the smaller team (fewer if the slots run out).
void bots_add(int count);
// Once a tick: every bot thinks, walks, shoots, builds and chats.
void bots_tick(float dt);

// One shot of a bot: where it went and what it hit (HIT_HEAD, HIT_TORSO,
// HIT_ARMS, HIT_LEGS), or -1 for a miss.
struct bots_shot {
    vec3 direction;
    int hit_type;
};
// A bot's aim from `eye` (protocol frame) at a player whose head is at
// `target`, moving at `velocity` (blocks per 1/32 s), `tracked` seconds after
// it began to fire at that player. The error grows with the distance and
// shrinks while it tracks; it trails a moving target. n1 and n2 are draws of
// a standard normal distribution, u of 0..1.
bots_shot bots_aim(vec3 eye, vec3 target, vec3 velocity, float tracked, float n1, float n2, float u);

// What happened in the match, for the bots to answer in chat (a bot speaks
// only when something happened, never out of nowhere).
enum bots_news : uint8_t { BOTS_INTEL_TAKEN, BOTS_INTEL_CAPTURED, BOTS_TERRITORY_TAKEN };
void bots_on_join(int id);
void bots_on_kill(int victim, int killer, uint8_t kill_type);
// `player` is the carrier or capturer (-1 for a territory), `team` the team
// that gained; `winning` when it won the match.
void bots_on_objective(bots_news what, int player, uint8_t team, bool winning);
