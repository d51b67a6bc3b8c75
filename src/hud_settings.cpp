/*
 * Draws and drives two menu screens laid out on a 600-unit-high grid scaled to the window. On the
 * settings screen a press steps, toggles or opens a row of settings_entries, and each change lands
 * in settings_edit until hud_settings_apply copies it to the live settings. Typed text lives in
 * main_chat.lines[0][0], the line shared with the chat, and is committed by the next press. The
 * controls screen has no such copy: a captured key goes straight into the binding and the config
 * is written at once. Drawing and hit testing share the same layout functions, so both must change
 * together.
 */
#include "hud_settings.h"

#include <GL/gl.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "camera.h"
#include "font.h"
#include "hud.h"
#include "hud_serverlist.h"
#include "input.h"
#include "main.h"
#include "model.h"
#include "sound.h"
#include "texture.h"
#include "window.h"

hud hud_settings = {hud_settings_init, nullptr, hud_settings_render, hud_settings_keyboard,
                    nullptr,           hud_settings_mouseclick, nullptr, 0, 0};
hud hud_controls = {nullptr, nullptr, hud_controls_render, hud_controls_keyboard,
                    nullptr, hud_controls_mouseclick, nullptr, 0, 0};

// Program: the row being typed into (an index of settings_entries), or -1.
static int settings_editing = -1;
// Set by a press on a field, cleared by the next press or by the key that gets bound.
config_key_binding* controls_waiting = nullptr;

// --- Values -----------------------------------------------------------------------------

// multisamples is the one 8-bit field among the integer rows.
static bool hud_settings_is_byte(const settings_entry& e) {
    // The field is recognised by its address, not by a type. Another 8-bit setting has to be added
    // here, or it would be read and written through an int pointer and touch the bytes beside it.
    return e.value == &settings_edit.multisamples;
}

long hud_settings_get_int(const settings_entry& e) {
    return hud_settings_is_byte(e) ? *(uint8_t*)e.value : *(int*)e.value;
}

static void hud_settings_set_int(const settings_entry& e, long v) {
    // The lower limit is 0 for every integer row; entries carry only a maximum. The further cap at
    // 255 keeps a larger maximum from wrapping in the byte field.
    v = std::clamp<long>(v, 0, e.max);
    if (hud_settings_is_byte(e))
        *(uint8_t*)e.value = (uint8_t)std::min<long>(v, 255);
    else
        *(int*)e.value = (int)v;
}

// No sign is accepted, so a negative number is refused. An empty line passes, which is why
// hud_settings_commit tests for it first.
static bool hud_settings_digits(const char* line) {
    for (const char* c = line; *c; c++)
        if (*c < '0' || *c > '9')
            return false;
    return true;
}

// Digits with at most one '.', either side of it possibly empty.
static bool hud_settings_decimal(const char* line) {
    // "1.5", ".5" and "5." pass and "1.2.3" does not. A lone "." passes too and is read as 0 by
    // strtod.
    int dots = 0;
    for (const char* c = line; *c; c++) {
        if (*c == '.')
            dots++;
        else if (*c < '0' || *c > '9')
            return false;
    }
    return dots <= 1;
}

bool hud_settings_commit(const settings_entry& e, const char* line) {
    // This holds for text rows as well, so emptying the line keeps the old text.
    if (!line[0])
        return false;
    if (e.type == SETTINGS_TYPE_INT) {
        if (!hud_settings_digits(line))
            return false;
        long v = 0;
        for (const char* c = line; *c; c++)
            v = std::min<long>(v * 10 + (*c - '0'), (long)INT_MAX);
        // Too large a number is lowered, not refused: with a maximum of 10, typing "250" stores
        // 10.
        hud_settings_set_int(e, std::min<long>(v, e.max));
    } else if (e.type == SETTINGS_TYPE_FLOAT) {
        if (!hud_settings_decimal(line))
            return false;
        double v = std::min(strtod(line, nullptr), (double)e.max);
        *(float*)e.value = v > 0 ? (float)v : 0.0f;
    } else {
        // Text rows edit char arrays of max + 1 bytes.
        size_t n = strnlen(line, (size_t)e.max);
        // A longer line is cut to e.max bytes, so the terminator lands at index e.max at the
        // latest, the last byte of the array.
        memcpy(e.value, line, n);
        ((char*)e.value)[n] = 0;
    }
    return true;
}

// Finds the closest preset strictly beyond v, so the presets need no order and v need not be one
// of them. With presets 0, 2, 4, 8 and v = 3, right gives 4 and left gives 2; at 8, right finds
// nothing and returns 8 unchanged.
static long hud_settings_next_preset(const settings_entry& e, long v, int direction) {
    long best = v;
    bool found = false;
    for (int i = 0; i < e.defaults_count && i < 8; i++) {
        long p = e.defaults[i];
        bool beyond = direction > 0 ? p > v : p < v;
        // best starts as v itself, and no preset beyond v is nearer than that, so the first
        // candidate must be taken without comparing.
        bool nearer = !found || (direction > 0 ? p < best : p > best);
        if (beyond && nearer) {
            best = p;
            found = true;
        }
    }
    return best;
}

// Text rows and checkboxes (maximum 1) ignore arrows. Integers without presets move by 1, and
// hud_settings_set_int stops them at 0 and the maximum.
void hud_settings_arrow(const settings_entry& e, int direction) {
    if (e.type == SETTINGS_TYPE_FLOAT) {
        float v = *(float*)e.value + 0.1f * (float)direction;
        *(float*)e.value = std::clamp(v, 0.0f, (float)e.max);
        return;
    }
    if (e.type != SETTINGS_TYPE_INT || e.max == 1)
        return;
    long v = hud_settings_get_int(e);
    if (e.defaults_count > 0)
        v = hud_settings_next_preset(e, v, direction);
    else
        v += direction;
    hud_settings_set_int(e, v);
}

void hud_settings_value_text(const settings_entry& e, char* out, size_t size) {
    if (e.type == SETTINGS_TYPE_INT)
        snprintf(out, size, "%li", hud_settings_get_int(e));
    else if (e.type == SETTINGS_TYPE_FLOAT)
        snprintf(out, size, "%0.2f", *(float*)e.value);
    else
        snprintf(out, size, "%s", (const char*)e.value);
}

// --- Layout -----------------------------------------------------------------------------

static float hud_settings_scale(void) {
    // Uses the live settings, not settings_edit, so a new window size being edited does not move
    // the layout before it is applied.
    return (float)settings.window_height / 600.0f;
}

static float hud_settings_x0(float s) {
    // Centres a block 600 s wide: a window of 800 by 600 has s = 1 and x0 = 100.
    return ((float)settings.window_width - 600.0f * s) / 2;
}

hud_settings_row_layout hud_settings_row(int i, float x0, float s) {
    // The name's text field spans the first row; the other rows fill two
    // columns of nine from the row below it.
    if (i == 0)
        return {x0, x0 + 240 * s, x0 + 190 * s, x0 + 290 * s, 450.0f * s, 68 * s};
    // Row 9 is the last of the left column, centred at 90 s; its arrows reach down to 74 s and so
    // stay above the "Apply" area, which ends at 70 s. Row 10 starts the right column at 410 s.
    int column = (i - 1) / HUD_SETTINGS_COLUMN_ROWS, row = (i - 1) % HUD_SETTINGS_COLUMN_ROWS;
    float x = x0 + 310 * s * column;
    return {x, x + 225 * s, x + 180 * s, x + 270 * s, (410.0f - 40.0f * row) * s, 56 * s};
}

int hud_controls_column_rows(int shown) {
    // Up to 28 shown bindings keep 14 rows; 31 need (31 + 1) / 2 = 16, the odd one going to the
    // left column.
    return std::max(HUD_CONTROLS_COLUMN_ROWS, (shown + 1) / 2);
}

// Bindings with an empty display name are hidden. The same test must stand in hud_controls_render
// and hud_controls_binding_at, because k counts shown bindings only.
static int hud_controls_shown(void) {
    int n = 0;
    for (int i = 0; i < list_size(&config_bindings); i++)
        n += ((config_key_binding*)list_get(&config_bindings, i))->display_name[0] != 0;
    return n;
}

void hud_controls_field(int k, float x0, float s, float* x, float* bottom) {
    int rows = hud_controls_column_rows(hud_controls_shown());
    // With 20 shown there are 14 rows, so k = 14 is column 1, row 0: its field starts at x0 + 450
    // s with its bottom at 442 s.
    int c = k / rows, r = k % rows;
    *x = x0 + 310 * s * c + 140 * s;
    *bottom = (442.0f - 30.0f * r) * s;
}

config_key_binding* hud_controls_binding_at(float x, float y, float x0, float s) {
    int k = 0;
    for (int i = 0; i < list_size(&config_bindings); i++) {
        auto* b = (config_key_binding*)list_get(&config_bindings, i);
        if (!b->display_name[0])
            continue;
        float fx, fy;
        hud_controls_field(k++, x0, s, &fx, &fy);
        // Fields are 26 s high on a 30 s pitch, so a press in the 4 s gap between two rows hits
        // neither.
        if (x >= fx && x < fx + 150 * s && y >= fy && y < fy + 26 * s)
            return b;
    }
    return nullptr;
}

// --- Settings screen --------------------------------------------------------------------

void hud_settings_init(void) {
    // A fresh copy drops edits that were never applied.
    settings_edit = settings;
    settings_editing = -1;
    main_chat.lines[0][0][0] = 0;
    // Turned on for the whole screen, not per row; hud_settings_draw_row shows the typed line only
    // for the row being edited.
    input_set_text_entry(1);
}

void hud_settings_apply(void) {
    // The copy comes first because the volume below is read from the live settings; a volume of 7
    // is passed on as 0.7.
    settings = settings_edit;
    window_apply_settings();
    sound_volume(settings.volume / 10.0f);
    camera_apply_settings();
    kv6_refresh_all();
    config_write();
}

// The two ends keep a fixed width of 8 s and only the middle half of the texture stretches, so the
// border is not distorted. The whole field is middle + 16 s wide.
static void hud_settings_field(float x, float top, float middle, float height, float s) {
    texture_draw_part(&texture_ui_input, x, top, 8 * s, height, 0, 0, 0.25f, 1);
    texture_draw_part(&texture_ui_input, x + 8 * s, top, middle, height, 0.25f, 0, 0.5f, 1);
    texture_draw_part(&texture_ui_input, x + 8 * s + middle, top, 8 * s, height, 0.75f, 0, 0.25f, 1);
}

static void hud_settings_draw_row(int i, const settings_entry& e, float x0, float s) {
    hud_settings_row_layout r = hud_settings_row(i, x0, s);
    float g = r.centre_y;
    glColor3f(1, 1, 1);
    font_draw(r.label_x, g + 10 * s, 16 * s, e.name);
    bool editing = settings_editing == i;
    char text[260];
    if (editing)
        snprintf(text, sizeof(text), "%s", main_chat.lines[0][0]);
    else
        hud_settings_value_text(e, text, sizeof(text));
    if (e.type == SETTINGS_TYPE_INT && e.max == 1) {
        texture* box = hud_settings_get_int(e) ? &texture_ui_box_check : &texture_ui_box_empty;
        texture_draw_rotated(box, r.value_x, g, 32 * s, 32 * s, 0);
        return;
    }
    if (e.type == SETTINGS_TYPE_TEXT) {
        hud_settings_field(x0 + 174 * s, g + 16 * s, 200 * s, 32 * s, s);
        glColor3f(1, editing ? 0 : 1, editing ? 0 : 1);
        font_draw(x0 + 182 * s, g + 10 * s, 20 * s, text);
        return;
    }
    texture_draw_rotated(&texture_ui_arrow, r.right_x, g, 32 * s, 32 * s, 0);
    // The same arrow texture, turned by about half a circle to point left.
    texture_draw_rotated(&texture_ui_arrow, r.left_x, g, 32 * s, 32 * s, 3.1415f);
    glColor3f(1, editing ? 0 : 1, editing ? 0 : 1);
    font_draw_centered(r.value_x, g + 10 * s, 20 * s, text);
}

void hud_settings_render(float scalex, float scaley) {
    float s = hud_settings_scale(), x0 = hud_settings_x0(s);
    hud_menu_background();
    hud_menu_header(&hud_settings, "Settings");
    glColor3f(1, 1, 0);
    font_draw_centered(x0 + 174 * s, 70 * s, 30 * s, "Apply");
    for (int i = 0; i < list_size(&settings_entries); i++)
        hud_settings_draw_row(i, *(settings_entry*)list_get(&settings_entries, i), x0, s);
    // The GL colour persists between draws, so the tint of the last row is cleared for whatever is
    // drawn next.
    glColor4f(1, 1, 1, 1);
}

// The key is a binding id here: 31 is INPUT_BIND_BACKSPACE. This only shortens the line.
void hud_settings_keyboard(int key, int action, int mods, int code) {
    // Backspace on release or repeat (the window library's codes 0 and 2).
    if (settings_editing < 0 || key != 31 || (action != 0 && action != 2))
        return;
    char* line = main_chat.lines[0][0];
    size_t n = strlen(line);
    // Without this test, n - 1 would wrap around on an empty line.
    if (n)
        line[n - 1] = 0;
}

// The centre is rounded to a whole pixel and both edges count as inside.
static bool hud_settings_near(double v, float centre, long half) {
    return std::fabs(v - std::round(centre)) <= (double)half;
}

// The rows' value fields and arrows under the press (y from the bottom).
static void hud_settings_click_rows(double x, double y, float x0, float s) {
    long half_q = std::lround(32 * s) / 2;
    for (int i = 0; i < list_size(&settings_entries); i++) {
        auto* e = (settings_entry*)list_get(&settings_entries, i);
        hud_settings_row_layout r = hud_settings_row(i, x0, s);
        // Both columns share the same heights, so a match in y alone does not settle the row; the
        // loop goes on and x decides.
        if (!hud_settings_near(y, r.centre_y, half_q))
            continue;
        bool arrows = (e->type == SETTINGS_TYPE_INT && e->max != 1) || e->type == SETTINGS_TYPE_FLOAT;
        if (hud_settings_near(x, r.value_x, std::lround(r.value_width) / 2)) {
            if (e->type == SETTINGS_TYPE_INT && e->max == 1) {
                hud_settings_set_int(*e, hud_settings_get_int(*e) ? 0 : 1);
            } else {
                // Editing starts from the current value, so it can be corrected instead of
                // retyped.
                hud_settings_value_text(*e, main_chat.lines[0][0], 129);
                settings_editing = i;
            }
        } else if (arrows && hud_settings_near(x, r.right_x, half_q)) {
            hud_settings_arrow(*e, 1);
        } else if (arrows && hud_settings_near(x, r.left_x, half_q)) {
            hud_settings_arrow(*e, -1);
        }
    }
}

void hud_settings_mouseclick(int button, int action, int mods) {
    if (action != INPUT_PRESS)
        return;
    // Any press ends editing, and this runs before the tab and "Apply" tests so that "Apply"
    // includes the line just typed. A refused line leaves the old value.
    if (settings_editing >= 0 && settings_editing < list_size(&settings_entries))
        hud_settings_commit(*(settings_entry*)list_get(&settings_entries, settings_editing), main_chat.lines[0][0]);
    settings_editing = -1;
    main_chat.lines[0][0][0] = 0;
    double x, y;
    input_pointer(&x, &y);
    float s = hud_settings_scale(), x0 = hud_settings_x0(s);
    if (hud* tab = hud_menu_tab_at(&hud_settings, "Settings", x, y)) {
        hud_change(tab);
        return;
    }
    // The pointer counts y from the top, the layout from the bottom.
    double from_bottom = settings.window_height - y;
    if (std::fabs(x - (x0 + 174 * s)) <= font_width(30 * s, "Apply") / 2 && from_bottom >= 40 * s &&
        from_bottom < 70 * s) {
        hud_settings_apply();
        return;
    }
    hud_settings_click_rows(x, from_bottom, x0, s);
}

// --- Controls screen --------------------------------------------------------------------

void hud_controls_render(float scalex, float scaley) {
    float s = hud_settings_scale(), x0 = hud_settings_x0(s);
    hud_menu_background();
    hud_menu_header(&hud_controls, "Controls");
    int k = 0;
    for (int i = 0; i < list_size(&config_bindings); i++) {
        auto* b = (config_key_binding*)list_get(&config_bindings, i);
        if (!b->display_name[0])
            continue;
        float x, bottom;
        hud_controls_field(k++, x0, s, &x, &bottom);
        glColor3f(1, 1, 1);
        font_draw(x - 140 * s, bottom + 21 * s, 16 * s, b->display_name);
        // The middle of 134 s and two ends of 8 s make the 150 s that hud_controls_binding_at
        // tests.
        hud_settings_field(x, bottom + 26 * s, 134 * s, 26 * s, s);
        bool waiting = controls_waiting == b;
        glColor3f(1, waiting ? 0 : 1, waiting ? 0 : 1);
        font_draw_centered(x + 75 * s, bottom + 22 * s, 18 * s, window_key_label(b->key));
    }
    glColor4f(1, 1, 1, 1);
}

void hud_controls_keyboard(int key, int action, int mods, int code) {
    if (!controls_waiting)
        return;
    // The raw key code is stored, since key carries a binding id; window_key_label gets the same
    // code for display.
    controls_waiting->key = code;
    controls_waiting = nullptr;
    config_write();
}

void hud_controls_mouseclick(int button, int action, int mods) {
    if (action != INPUT_PRESS)
        return;
    // Cleared before anything else, so a press on empty space or a tab cancels the wait and a
    // press on another field moves it there.
    controls_waiting = nullptr;
    double x, y;
    input_pointer(&x, &y);
    float s = hud_settings_scale(), x0 = hud_settings_x0(s);
    if (hud* tab = hud_menu_tab_at(&hud_controls, "Controls", x, y)) {
        hud_change(tab);
        return;
    }
    controls_waiting = hud_controls_binding_at((float)x, (float)(settings.window_height - y), x0, s);
}
