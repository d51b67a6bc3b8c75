#pragma once
// Tables and lookups shared by the in-game screen's drawing and input.
#include <array>
#include <cstdint>

#include <cstddef>

struct hud_controls_row {
    const char* action;
    const char* fixed;   // the keys' text when no binding is named (the mouse, the item keys)
    int bindings[4];     // the bindings whose keys are shown, up to the first 0
};
// Program: the controls table of the overview camera. Keys are named as
// the controls screen names them and follow changed bindings.
extern const std::array<hud_controls_row, 19> hud_controls_rows;
// The keys of a row: the fixed text, or the bindings' key names with a
// space between ("Arrow Keys" when they are all arrow keys).
void hud_controls_row_keys(const hud_controls_row& row, char* out, size_t size);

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

// Captures (mouse look) or frees the pointer, and starts mouse look from
// where the pointer is now, so the first move after a capture turns only
// by itself (not by the distance from where the pointer was last seen).
void hud_game_capture_pointer(bool captured);
