#pragma once
// Screens as records of callbacks; exactly one is active. Main thread only.
#include <cstdint>

struct hud {
    void (*init)(void);
    void (*draw_3d)(void);
    void (*draw_2d)(float scalex, float scaley);
    // key: binding id or 0; action: the window library's code (1 press, 0 release, 2 repeat).
    void (*on_key)(int key, int action, int mods, int code);
    void (*on_pointer)(double x, double y);
    // action: INPUT_PRESS, INPUT_RELEASE or INPUT_REPEAT (input.h).
    void (*on_button)(int button, int action, int mods);
    void (*on_wheel)(double yoffset);
    uint8_t draws_world;
    uint8_t draws_local_player;
};

// Program: the screens, and the one active (changed by hud_change).
extern hud hud_game;
extern hud hud_serverlist;
extern hud hud_settings;
extern hud hud_controls;
extern hud* hud_active;

// The window library's key action codes, as the keyboard slot receives them.
enum { HUD_KEY_RELEASE = 0, HUD_KEY_PRESS = 1, HUD_KEY_REPEAT = 2 };

// The in-game screen's own state.
struct hud_play_state {
    // Match: the menu up (0 none, 1 team choice, 2 weapon choice; the team
    // choice opens at every match state, none is up when the screen opens)
    // and the team picked in the team choice before the player has joined.
    int select_menu = 0;
    uint8_t chosen_team = 0;
    // Program: while set the leave-game question is shown: the pointer is
    // free and mouse look is off (cleared when the screen opens).
    int exit_prompt = 0;
    // Frame: a block line is being dragged from line_start (render frame cell).
    uint8_t line_build = 0;
    int line_start[3] = {0, 0, 0};
};
// Program: the record (the fields say how long each part lasts).
extern hud_play_state hud_play;

void hud_change(hud* screen);
// Every screen's module state back to its start-up values (tests).
void hud_reset(void);
// A new match opens the team choice.
void hud_match_reset(void);

// The leave question "EXIT GAME? Y/N" in red over the middle of a w x h
// window (s = h / 600): the in-game screen's, and the browser's for quitting.
void hud_exit_question_draw(float w, float h, float s);

// The in-game screen's slots.
void hud_game_init(void);
void hud_game_draw3d(void);
void hud_game_draw2d(float sx, float sy);
void hud_game_key(int key, int action, int mods, int code);
void hud_game_pointer(double x, double y);
void hud_game_button(int button, int action, int mods);
void hud_game_wheel(double yoffset);

// Chat completion: the best candidate for the word (players, "#id", team
// names, commands), or null when none scores.
const char* hud_game_complete(const char* word);
// The item the wheel gives from `held` (positive offset: previous item).
int hud_game_wheel_item(int held, double yoffset, bool has_blocks, bool has_gun, bool has_grenades);
// Palette move of ids 9..12 from a colour (0x00BBGGRR): the new palette
// colour; a colour outside the palette gives palette_color(3, 0).
uint32_t hud_game_palette_step(uint32_t color, int key);
// Death-camera searches over the 256 slots: the previous (direction -1) or
// next (+1) slot from `from` that passes player_can_see, or `from` when none
// does; and the nearest visible living slot other than `from`, or `from`.
int hud_game_follow_step(int from, int direction);
int hud_game_follow_nearest(int from);
