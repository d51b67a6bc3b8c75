#include "sound.h"

bool sound_enabled = false;

sound sound_footstep1, sound_footstep2, sound_footstep3, sound_footstep4;
sound sound_wade1, sound_wade2, sound_wade3, sound_wade4;
sound sound_jump, sound_land, sound_waterjump, sound_waterland;
sound sound_explode, sound_waterexplode, sound_grenadebounce, sound_pin, sound_fallhurt;
sound sound_pickup, sound_horn;
sound sound_semishoot, sound_semireload, sound_smgshoot, sound_smgreload;
sound sound_shotgunshoot, sound_shotgunreload, sound_cock;
sound sound_hitground, sound_hitplayer, sound_build, sound_woosh, sound_whack, sound_death;
sound sound_beep1, sound_beep2, sound_switch, sound_empty, sound_intro;
sound sound_debris, sound_bounce, sound_impact;

static sound_source sound_spare = {0, 0, 0, -1};

void sound_init(void) {}
void sound_shutdown(void) {}
void sound_load(sound* s, const char* path, float min, float max) {}
sound* sound_find(const char* path) {
    return nullptr;
}
sound_source* sound_play(sound_source* out, int kind, const sound* s, float x, float y, float z) {
    return &sound_spare;
}
sound_source* sound_play_moving(sound_source* out, int kind, const sound* s, float x, float y, float z,
                                float vx, float vy, float vz) {
    return &sound_spare;
}
void sound_volume(float gain) {}
void sound_update(void) {}
int sound_channels_in_use(void) {
    return 0;
}
