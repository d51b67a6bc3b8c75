#pragma once
// Tables and lookups shared by the in-game screen's drawing and input.
#include <array>
#include <cstdint>

struct hud_controls_row {
    const char* action;
    const char* key;
};
// Program: the controls table of the overview camera: fixed texts that do
// not follow changed key bindings.
extern const std::array<hud_controls_row, 18> hud_controls_rows;

// Program: server commands offered by chat completion, in completion order.
extern const std::array<const char*, 12> hud_game_commands;

struct hud_score_row {
    int id;
    int score;
};
// Every connected slot, highest score first; returns the count.
int hud_game_score_rows(hud_score_row out[256]);

// Shade (0..7) and hue (0..7) of a palette colour (0x00BBGGRR), hue outer.
bool hud_game_palette_find(uint32_t color, int* shade, int* hue);
