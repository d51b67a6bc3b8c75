#pragma once
// Screens as records of callbacks; exactly one is active.
#include <cstdint>

struct hud {
    void (*init)(void);
    void (*draw_3d)(void);
    void (*draw_2d)(float scalex, float scaley);
    void (*on_key)(int key, int action, int mods, int code);
    void (*on_pointer)(double x, double y);
    void (*on_button)(int button, int action, int mods);
    void (*on_wheel)(double yoffset);
    uint8_t draws_world;
    uint8_t draws_local_player;
};

extern hud hud_game;
extern hud hud_serverlist;
extern hud hud_settings;
extern hud hud_controls;
extern hud* hud_active;

// Text entry switch shared by all screens: non-zero while typed characters
// go into the chat input line.
extern int chat_input_state;
// In-game screen state written by the network handlers.
extern int hud_select_menu;
extern float hud_damage_time;
extern float hud_damage_source[3];
extern float hud_death_time;
extern int hud_respawn_time;
extern int hud_respawn_last;
extern int hud_previous_item;
// While set the leave-game question is shown: the pointer is free and mouse look is off.
extern int hud_exit_prompt;
// Mouse buttons held, written by the in-game click handler, read by the camera for the fire bits.
extern uint8_t hud_button_left;
extern uint8_t hud_button_right;
extern uint8_t hud_button_middle;

void hud_change(hud* screen);
