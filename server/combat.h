#pragma once
// Combat and damage: spawning with a full stock, hits by gun and spade,
// grenades flown with the client's rules, deaths, restocks and reloads.
#include <cstdint>

#include "network_packets.h"
#include "server.h"

constexpr PacketColor COMBAT_SPAWN_COLOR = {111, 111, 111};  // the block colour after a spawn
constexpr int COMBAT_SPECTATOR_RESPAWN = 1;                  // seconds

vec3 combat_spawn_point(uint8_t team);
// A joined player comes (back) to life at a spawn point, and everyone hears of it.
void combat_spawn(int id);
// Seconds from a death to the respawn on `team`: the server's delay, a spectator's second.
int combat_respawn_delay(uint8_t team);
// A death; the respawn follows after `respawn_seconds`, or by default the
// victim's team's delay.
void combat_kill(int victim, int killer, uint8_t kill_type, int respawn_seconds = -1);
// A claimed hit by `shooter` on `victim`: checked (reach, aim, rounds, pace), then dealt.
void combat_fire(int shooter, int victim, uint8_t hit_type);
void combat_grenade(int thrower, const PacketGrenade& g);
void combat_restock(int id);
// Starts a reload (its time, from the reserve only); the claimed counts are
// the client's (-1 for a bot), corrected when they differ from the server's.
bool combat_reload(int id, int claimed_magazine, int claimed_reserve);
// Primary fire was pressed: the client fires at once and stops a shotgun
// reload, or pulls a grenade's pin.
void combat_trigger_pressed(server_player* p, double now);
// Would a hit by `shooter` on that part of `victim` pass the geometry
// checks (range, aim, nothing solid between)? HIT_SPADE: the spade's.
rules_hit_verdict combat_hit_possible(int shooter, int victim, int part);
float combat_shot_delay(uint8_t weapon);
// Once a tick: reloads that ran their time, the held trigger's block damage.
void combat_gun_tick(server_player* p, double now);
// Once a tick: the grenades in flight, and their explosions.
void combat_grenades_tick(double now, float dt);
// A new match: no grenade is in flight.
void combat_reset(void);
