#pragma once
// Grenades of every player, flown by the client itself (the server decides
// the damage): gravity, bounces off blocks, the explosion's sound and dust.
#include <cstdint>

#include "vec3.h"

struct grenade {
    char active;
    uint8_t owner;
    float fuse;     // seconds from creation to the explosion
    float created;  // time the slot was taken
    vec3 pos;       // render frame
    vec3 velocity;  // render frame, blocks per 1/32 s
};

constexpr int GRENADE_MAX = 768;

// Map: every slot freed at every map start.
extern grenade grenades[GRENADE_MAX];

// The first free slot, active and stamped now, for the caller to fill. With
// every slot in use: the last slot, unchanged.
grenade* grenade_add(void);
// Frees every slot (tests).
void grenade_reset(void);
// Moves, explodes and draws every active grenade.
void grenade_update(float dt);
// The same; with draw false no GL call is made (tests).
void grenade_simulate(float dt, bool draw);
int grenade_active_count(void);

// The local player's grenade in hand (first person, holding grenades):
// pulling the pin on a primary press, the throw on the release.
void grenade_pin(void);
void grenade_throw(void);
// Sends the local player's grenade (render-frame velocity) and adds it here at once.
void grenade_send_local(float fuse, vec3 velocity);
