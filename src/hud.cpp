#include "hud.h"

#include "input.h"

// The server browser (hud_serverlist.cpp) and the settings and controls
// screens (hud_settings.cpp) define their own records.
hud hud_game = {hud_game_init, hud_game_draw3d, hud_game_draw2d, hud_game_key,
                hud_game_pointer, hud_game_button, hud_game_wheel, 1, 0};
hud* hud_active = nullptr;

hud_play_state hud_play;

void hud_change(hud* screen) {
    input_clear_toggles();
    hud_active = screen;
    if (screen && screen->init)
        screen->init();
}

void hud_match_reset(void) {
    hud_play.select_menu = 1;
}

void hud_reset(void) {
    hud_active = nullptr;
    hud_play = hud_play_state{};
    hud_game.draws_local_player = 0;
}
