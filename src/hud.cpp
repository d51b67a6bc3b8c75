#include "hud.h"

#include "input.h"

// The server browser (hud_serverlist.cpp) and the settings and controls
// screens (hud_settings.cpp) define their own records.
hud hud_game = {hud_game_init, hud_game_draw3d, hud_game_draw2d, hud_game_key,
                hud_game_pointer, hud_game_button, hud_game_wheel, 1, 0};
hud* hud_active = nullptr;

int hud_select_menu = 0;
uint8_t hud_chosen_team = 0;
float hud_damage_time = 0;
float hud_damage_source[3] = {0, 0, 0};
float hud_death_time = 0;
int hud_respawn_time = 0;
int hud_respawn_last = 0;
int hud_exit_prompt = 0;
uint8_t hud_line_build = 0;
int hud_line_start[3] = {0, 0, 0};

void hud_change(hud* screen) {
    input_clear_toggles();
    hud_active = screen;
    if (screen && screen->init)
        screen->init();
}

void hud_match_reset(void) {
    hud_select_menu = 1;
}

void hud_reset(void) {
    hud_active = nullptr;
    hud_select_menu = 0;
    hud_chosen_team = 0;
    hud_damage_time = hud_death_time = 0;
    hud_damage_source[0] = hud_damage_source[1] = hud_damage_source[2] = 0;
    hud_respawn_time = hud_respawn_last = 0;
    hud_exit_prompt = 0;
    hud_line_build = 0;
    hud_line_start[0] = hud_line_start[1] = hud_line_start[2] = 0;
    hud_game.draws_local_player = 0;
}
