#pragma once
// The settings screen (edits the copy settings_edit through the entries of
// settings_entries and writes it back with "Apply") and the controls screen
// (rebinds a key binding by clicking its field and pressing a key).
#include <cstddef>

#include "config.h"

// Program: the binding waiting for a key, or null.
extern config_key_binding* controls_waiting;

void hud_settings_init(void);
void hud_settings_render(float scalex, float scaley);
void hud_settings_keyboard(int key, int action, int mods, int code);
void hud_settings_mouseclick(int button, int action, int mods);
void hud_controls_render(float scalex, float scaley);
void hud_controls_keyboard(int key, int action, int mods, int code);
void hud_controls_mouseclick(int button, int action, int mods);

// Copies the edit copy into the live settings and applies window, sound,
// camera and model settings, then writes config.ini.
void hud_settings_apply(void);

// Value rules of one entry, on the value it points to.
// A typed line: false (nothing changed) when empty or against the type's rules.
bool hud_settings_commit(const settings_entry& e, const char* line);
// An arrow: direction +1 right, -1 left (presets, limits, 0.1 steps for floats).
void hud_settings_arrow(const settings_entry& e, int direction);
// The value as the row shows it and as editing starts: "%i", "%0.2f" or the text.
void hud_settings_value_text(const settings_entry& e, char* out, size_t size);
long hud_settings_get_int(const settings_entry& e);

// Where row i sits, in pixels with y up: label x, the value's centre x,
// the arrows' centre x, and the centre height. The name (row 0) spans the
// top row; the others fill two columns of HUD_SETTINGS_COLUMN_ROWS rows
// below it, 310 s apart, so every row clears "Apply" at the bottom.
struct hud_settings_row_layout {
    float label_x, value_x, left_x, right_x, centre_y;
    float value_width;  // of the value's hit area
};
constexpr int HUD_SETTINGS_COLUMN_ROWS = 9;
hud_settings_row_layout hud_settings_row(int i, float x0, float s);

// Controls: two columns of at least HUD_CONTROLS_COLUMN_ROWS rows, 310 s
// apart and 30 s high, with fields wide enough for the longest key name.
constexpr int HUD_CONTROLS_COLUMN_ROWS = 14;
// Rows per column for `shown` bindings.
int hud_controls_column_rows(int shown);
// The field of shown binding k (column k / rows, row k % rows): left x and
// bottom y (y up), 150 s wide and 26 s high, for a screen of height scale s.
void hud_controls_field(int k, float x0, float s, float* x, float* bottom);
// The shown binding whose field holds the point (y from the bottom), or null.
config_key_binding* hud_controls_binding_at(float x, float y, float x0, float s);
