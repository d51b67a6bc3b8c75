#include "hud.h"

#include "config.h"

// The screens' callbacks arrive with the user-interface work; the records
// and their flags are fixed now. The server browser (hud_serverlist.cpp)
// and the settings and controls screens (hud_settings.cpp) define theirs.
hud hud_game = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 0};
hud* hud_active = nullptr;

int chat_input_state = 0;
int hud_select_menu = 0;
float hud_damage_time = 0;
float hud_damage_source[3] = {0, 0, 0};
float hud_death_time = 0;
int hud_respawn_time = 0;
int hud_respawn_last = 0;
int hud_previous_item = 2;
int hud_exit_prompt = 0;
uint8_t hud_button_left = 0;
uint8_t hud_button_right = 0;
uint8_t hud_button_middle = 0;

void hud_change(hud* screen) {
    config_clear_toggles();
    hud_active = screen;
    if (screen && screen->init)
        screen->init();
}
