#pragma once
// The local player's counters, over the shared weapon table.
#include <cstdint>

#include "weapon_table.h"

// What the local player carries and its gun is doing.
struct weapon_stock_state {
    uint8_t health;
    uint8_t blocks;
    uint8_t grenades;
    uint8_t magazine;
    uint8_t reserve;
    bool reloading;
    float reload_start;
    float last_shot;
    // Spawn: the item the last-tool key and an empty item go back to (TOOL_GUN at every own spawn).
    int previous_item;
};
// Match: full again at every own spawn, restock and match state (previous_item: see above).
extern weapon_stock_state weapon_stock;

// Magazine size of the weapon in the local player's slot.
int weapon_magazine_size(void);
void weapon_restock(void);
// The local player's full stock (health 100, blocks 50, grenades 3), then
// weapon_restock: at every own spawn, restock and match state.
void weapon_stock_reset(void);

int weapon_is_reloading(void);
// Rounds a reload would move now: min(magazine size, reserve, room), not below 0.
int weapon_reload_amount(void);
// Starts a reload of the local weapon (the reload key).
void weapon_reload(void);
// Stops a running shotgun reload so that the next shot can go at once.
void weapon_reload_cancel(void);
// A primary press with an empty magazine: the click and "RELOAD".
void weapon_empty_click(void);
// Adds the weapon's spread to a direction, in place (not normalised).
void weapon_apply_spread(const struct player* p, float dir[3]);
// One local shot: every pellet's hit scan, packets and effects, then recoil.
void weapon_shoot(void);
// Per frame in first person: reloads and firing; no shot while the screen
// has a menu open.
void weapon_update(bool menu_open);
// The spade of any connected living player holding it with a fire button set.
void weapon_spade_update(struct player* p, int id);
// Another player's shot, imitated from its fire button (nothing is sent).
void weapon_remote_shot(struct player* p, int id);
// The horizontal kick of a shot at time `now`: a triangle wave of the clock
// with a period of 1.024 s, before the movement and stance factors.
float weapon_recoil_yaw(const struct player* p, float now);
// The empty cell in front of the block under the crosshair where a block
// would go: above the two bottom layers and less than 5 blocks away.
bool weapon_placement_cell(int cell[3]);
// Sends one block for the cell unless the item is disabled, no block is in
// hand or the cell is the camera's own or the one below it.
bool weapon_build_block(struct player* p, float now, const int cell[3]);
