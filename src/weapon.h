#pragma once
// Weapon table and the local player's counters.
#include <cstdint>

extern uint8_t local_health;
extern uint8_t local_blocks;
extern uint8_t local_grenades;
extern uint8_t weapon_magazine;
extern uint8_t weapon_reserve;
extern bool weapon_reloading;
extern float weapon_reload_start;
extern float weapon_last_shot;

float weapon_delay(int weapon);
int weapon_magazine_size_of(int weapon);
int weapon_reserve_size_of(int weapon);
float weapon_kick(int weapon);
const char* weapon_name(int weapon);
const char* weapon_shoot_sound(int weapon);
const char* weapon_reload_sound(int weapon);
// Magazine size of the weapon in the local player's slot.
int weapon_magazine_size(void);
void weapon_restock(void);
