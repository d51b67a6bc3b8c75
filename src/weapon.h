#pragma once
// The local player's counters, over the shared weapon table.
#include <cstdint>

#include "weapon_table.h"

extern uint8_t local_health;
extern uint8_t local_blocks;
extern uint8_t local_grenades;
extern uint8_t weapon_magazine;
extern uint8_t weapon_reserve;
extern bool weapon_reloading;
extern float weapon_reload_start;
extern float weapon_last_shot;

// Magazine size of the weapon in the local player's slot.
int weapon_magazine_size(void);
void weapon_restock(void);
