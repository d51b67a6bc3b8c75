#include "weapon.h"

#include "player.h"

uint8_t local_health = 100;
uint8_t local_blocks = 50;
uint8_t local_grenades = 3;
uint8_t weapon_magazine = 0;
uint8_t weapon_reserve = 0;
bool weapon_reloading = false;
float weapon_reload_start = 0;
float weapon_last_shot = 0;

int weapon_magazine_size(void) {
    return weapon_magazine_size_of(players[local_player_id].weapon);
}

void weapon_restock(void) {
    int weapon = players[local_player_id].weapon;
    weapon_magazine = (uint8_t)weapon_magazine_size_of(weapon);
    weapon_reserve = (uint8_t)weapon_reserve_size_of(weapon);
    weapon_reloading = false;
}

void weapon_stock_reset(void) {
    local_health = 100;
    local_blocks = 50;
    local_grenades = 3;
    weapon_restock();
}

int weapon_is_reloading(void) {
    return weapon_reloading;
}

int weapon_reload_amount(void) {
    return 0;
}

void weapon_reload(void) {}
void weapon_reload_cancel(void) {}
void weapon_empty_click(void) {}
void weapon_apply_spread(const player* p, float dir[3]) {}
void weapon_shoot(void) {}
void weapon_update(void) {}
void weapon_spade_update(player* p, int id) {}
void weapon_remote_shot(player* p, int id) {}
