#include "hud.h"

#include <GL/glew.h>

#include <cstdio>
#include <cstring>

#include "camera.h"
#include "config.h"
#include "font.h"
#include "main.h"
#include "network.h"
#include "texture.h"
#include "window.h"
#include "window_clock.h"

// A stand-in for the server browser until its own screen lands: it drops the
// connection, opens the address field and shows why the last connection ended.
static void hud_serverlist_stand_in_init(void) {
    if (network_connected)
        network_disconnect();
    window_cursor_mode(1);
    chat_input_state = 1;
    chat_lines[0][0][0] = 0;
}

static void hud_serverlist_stand_in_draw(float sx, float sy) {
    float w = (float)settings.window_width, h = (float)settings.window_height, s = sy;
    float now = window_clock();
    glColor3f(1, 1, 1);
    font_use(FONT_FIXEDSYS);
    font_draw_centered(w / 2, h - 40 * s, 27 * s, "Quarrytide");
    font_draw_centered(w / 2, h - 80 * s, 16 * s, "Start with -zorv://<ip>:<port> to join a server; Escape quits");
    if (now - notice_time < notice_duration) {
        float a = 1 - (now - notice_time) / notice_duration;
        float fade = a <= 0.25f ? 4 * a : 1;
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glColor4f(1, 0, 0, 0.9f * fade);
        texture_draw_plain((w - 350 * s) / 2, (h - 100 * s) / 2 + 100 * s, 350 * s, 100 * s);
        glColor4f(1, 1, 1, fade);
        font_draw_centered(w / 2, (h - 100 * s) / 2 + 80 * s, 22 * s, "Disconnected from server");
        char reason[300];
        snprintf(reason, sizeof(reason), "Reason: %s.", notice_text);
        font_draw_centered(w / 2, (h - 100 * s) / 2 + 40 * s, 22 * s, reason);
        glDisable(GL_BLEND);
    }
    glColor3f(1, 1, 1);
}

static void hud_serverlist_stand_in_key(int key, int action, int mods, int code) {
    if (action == HUD_KEY_RELEASE && key == 14)
        window_request_close();
}

hud hud_game = {hud_game_init, hud_game_draw3d, hud_game_draw2d, hud_game_key,
                camera_mouse_move, hud_game_button, hud_game_wheel, 1, 0};
hud hud_serverlist = {hud_serverlist_stand_in_init, nullptr, hud_serverlist_stand_in_draw,
                      hud_serverlist_stand_in_key, nullptr, nullptr, nullptr, 0, 0};
hud hud_settings = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0};
hud hud_controls = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0};
hud* hud_active = nullptr;

int chat_input_state = 0;
int hud_select_menu = 0;
uint8_t hud_chosen_team = 0;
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
uint8_t hud_line_build = 0;
int hud_line_start[3] = {0, 0, 0};

void hud_change(hud* screen) {
    config_clear_toggles();
    hud_active = screen;
    if (screen && screen->init)
        screen->init();
}

void hud_reset(void) {
    hud_active = nullptr;
    chat_input_state = 0;
    hud_select_menu = 0;
    hud_chosen_team = 0;
    hud_damage_time = hud_death_time = 0;
    hud_damage_source[0] = hud_damage_source[1] = hud_damage_source[2] = 0;
    hud_respawn_time = hud_respawn_last = 0;
    hud_previous_item = 2;
    hud_exit_prompt = 0;
    hud_button_left = hud_button_right = hud_button_middle = 0;
    hud_line_build = 0;
    hud_line_start[0] = hud_line_start[1] = hud_line_start[2] = 0;
    hud_game.draws_local_player = 0;
}
