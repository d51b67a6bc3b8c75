#include "weapon_table.h"

#include <array>
#include <cmath>

struct weapon_info {
    float delay;
    int magazine;
    int reserve;
    int pellets;
    float spread;
    int block_damage;         // per pellet
    float recoil_vertical;    // radians
    float recoil_horizontal;  // factor of the triangle wave
    float reload_time;        // the whole magazine, or one shell when reloaded by the shell
    bool reload_by_shell;
    float kick;
    float range;
    const char* name;
    const char* shoot_sound;
    const char* reload_sound;
};

static constexpr std::array<weapon_info, 3> weapon_table = {{
    {0.5f, 10, 50, 1, 0.006f, 50, 0.050000001f, 0.0001f, 2.5f, false, 0.3f, 128.0f, "Rifle", "wav/semishoot.wav",
     "wav/semireload.wav"},
    {0.1f, 30, 120, 1, 0.012f, 34, 0.0125f, 0.00005f, 2.5f, false, 0.125f, 128.0f, "SMG", "wav/smgshoot.wav",
     "wav/smgreload.wav"},
    {1.0f, 6, 48, 8, 0.024f, 20, 0.1f, 0.0002f, 0.5f, true, 0.75f, 128.0f, "Shotgun", "wav/shotgunshoot.wav",
     "wav/shotgunreload.wav"},
}};

// Weapons outside the table read as the rifle, so no lookup leaves it.
static const weapon_info& weapon_lookup(int weapon) {
    // The bound 3 is the table's size and must grow with it.
    return weapon_table[(weapon >= 0 && weapon < 3) ? weapon : 0];
}

float weapon_delay(int weapon) {
    return weapon_lookup(weapon).delay;
}
int weapon_magazine_size_of(int weapon) {
    return weapon_lookup(weapon).magazine;
}
int weapon_reserve_size_of(int weapon) {
    return weapon_lookup(weapon).reserve;
}
int weapon_pellets(int weapon) {
    return weapon_lookup(weapon).pellets;
}
float weapon_spread(int weapon) {
    return weapon_lookup(weapon).spread;
}
float weapon_spread_limit(int weapon) {
    // Each of the three components moves by at most 2 * spread (the
    // client's (a - b) / 16383 of two 15-bit draws), so the offset is at
    // most 2 * sqrt(3) * spread long, and a unit look turns by no more.
    return 2.0002f * std::sqrt(3.0f) * weapon_lookup(weapon).spread;
}
float weapon_range(int weapon) {
    return weapon_lookup(weapon).range;
}
int weapon_block_damage(int weapon) {
    return weapon_lookup(weapon).block_damage;
}
float weapon_recoil_vertical(int weapon) {
    return weapon_lookup(weapon).recoil_vertical;
}
float weapon_recoil_horizontal(int weapon) {
    return weapon_lookup(weapon).recoil_horizontal;
}
float weapon_reload_time(int weapon) {
    return weapon_lookup(weapon).reload_time;
}
bool weapon_reload_by_shell(int weapon) {
    return weapon_lookup(weapon).reload_by_shell;
}
float weapon_kick(int weapon) {
    return weapon_lookup(weapon).kick;
}
const char* weapon_name(int weapon) {
    return (weapon >= 0 && weapon < 3) ? weapon_table[weapon].name : "";
}
const char* weapon_shoot_sound(int weapon) {
    return weapon_lookup(weapon).shoot_sound;
}
const char* weapon_reload_sound(int weapon) {
    return weapon_lookup(weapon).reload_sound;
}
