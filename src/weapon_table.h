#pragma once
// The weapon table (0 rifle, 1 SMG, 2 shotgun), shared by the client and the
// server. A weapon outside the table reads as the rifle, except its name.

// How far the spade's swing reaches.
constexpr float WEAPON_SPADE_RANGE = 4.0f;

float weapon_delay(int weapon);
int weapon_magazine_size_of(int weapon);
int weapon_reserve_size_of(int weapon);
int weapon_pellets(int weapon);
float weapon_spread(int weapon);
// The widest angle (radians) a pellet leaves the look by: the spread adds up
// to twice its value to each component of the unit look.
float weapon_spread_limit(int weapon);
// How far the hit scan reaches, horizontally from the eye to a body.
float weapon_range(int weapon);
int weapon_block_damage(int weapon);  // per pellet
float weapon_recoil_vertical(int weapon);
float weapon_recoil_horizontal(int weapon);
// A whole magazine after this time, or (by the shell) one shell per this time.
float weapon_reload_time(int weapon);
bool weapon_reload_by_shell(int weapon);
float weapon_kick(int weapon);
const char* weapon_name(int weapon);
const char* weapon_shoot_sound(int weapon);
const char* weapon_reload_sound(int weapon);
