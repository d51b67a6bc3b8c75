#include "grenade.h"

grenade grenades[GRENADE_MAX];

grenade* grenade_add(void) {
    return &grenades[GRENADE_MAX - 1];
}
void grenade_reset(void) {}
void grenade_update(float dt) {}
int grenade_active_count(void) {
    return 0;
}
void grenade_pin(void) {}
void grenade_throw(void) {}
