/*
 * Keeps the program's settings and key bindings in memory and moves them to and from config.ini.
 * Loading fills three lists: the file's entries in their order, the bindings from a built-in
 * table, and the rows of the settings screen. Each parsed line is both remembered as an entry and,
 * when its key is known, applied to `settings` or to a binding. Writing goes the other way:
 * current values are put into the remembered entries, which are then printed in order. Defaults
 * have to be set before loading, because loading changes only what the file names, and writing
 * does nothing until the lists exist.
 */
#include "config.h"

#include <GLFW/glfw3.h>
#include <ini.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "input.h"
#include "log.h"
#include "paths.h"

config_settings settings;
// The rows in settings_entries hold pointers into this object, so it has to stay at one address
// for as long as they are used.
config_settings settings_edit;
list config_entries;
list config_bindings;
list settings_entries;

// The start-up form of a binding, copied into config_bindings on each load. An empty name marks a
// fixed binding: config.ini can neither override it nor receive it.
struct config_binding_default {
    int id;
    int key;
    // Copied through unchanged; in the table it is 1 for the map, the HUD hiding and the network
    // stats, and 0 elsewhere.
    int toggle;
    const char* name;
    const char* display_name;
};

// Lookups take the first match, so the order matters: V reaches the fixed
// paste binding only once "sneak" is moved to another key.
static constexpr std::array<config_binding_default, 43> config_binding_table = {{
    {INPUT_BIND_FORWARD, GLFW_KEY_W, 0, "move_forward", "Forward"},
    {INPUT_BIND_BACK, GLFW_KEY_S, 0, "move_backward", "Backward"},
    {INPUT_BIND_LEFT, GLFW_KEY_A, 0, "move_left", "Left"},
    {INPUT_BIND_RIGHT, GLFW_KEY_D, 0, "move_right", "Right"},
    {INPUT_BIND_JUMP, GLFW_KEY_SPACE, 0, "jump", "Jump"},
    {INPUT_BIND_SPRINT, GLFW_KEY_LEFT_SHIFT, 0, "sprint", "Sprint"},
    {INPUT_BIND_HUE_UP, GLFW_KEY_UP, 0, "cube_color_up", "Color up"},
    {INPUT_BIND_HUE_DOWN, GLFW_KEY_DOWN, 0, "cube_color_down", "Color down"},
    {INPUT_BIND_SHADE_LEFT, GLFW_KEY_LEFT, 0, "cube_color_left", "Color left"},
    {INPUT_BIND_SHADE_RIGHT, GLFW_KEY_RIGHT, 0, "cube_color_right", "Color right"},
    {INPUT_BIND_BACKSPACE, GLFW_KEY_BACKSPACE, 0, "", ""},
    {INPUT_BIND_ITEM_1, GLFW_KEY_1, 0, "", ""},
    {INPUT_BIND_ITEM_1 + 1, GLFW_KEY_2, 0, "", ""},
    {INPUT_BIND_ITEM_1 + 2, GLFW_KEY_3, 0, "", ""},
    {INPUT_BIND_ITEM_4, GLFW_KEY_4, 0, "", ""},
    {INPUT_BIND_SCORE, GLFW_KEY_TAB, 0, "view_score", "Score"},
    {INPUT_BIND_QUIT, GLFW_KEY_ESCAPE, 0, "quit_game", "Quit"},
    {INPUT_BIND_MAP, GLFW_KEY_M, 1, "view_map", "Map"},
    {INPUT_BIND_CROUCH, GLFW_KEY_LEFT_CONTROL, 0, "crouch", "Crouch"},
    {INPUT_BIND_SNEAK, GLFW_KEY_V, 0, "sneak", "Sneak"},
    {INPUT_BIND_ENTER, GLFW_KEY_ENTER, 0, "", ""},
    {INPUT_BIND_CAMERA_0, GLFW_KEY_F1, 0, "", ""},
    {INPUT_BIND_CAMERA_0 + 1, GLFW_KEY_F2, 0, "", ""},
    {INPUT_BIND_CAMERA_0 + 2, GLFW_KEY_F3, 0, "", ""},
    {INPUT_BIND_CAMERA_3, GLFW_KEY_F4, 0, "", ""},
    {INPUT_BIND_YES, GLFW_KEY_Y, 0, "", ""},
    {INPUT_BIND_YES, GLFW_KEY_Z, 0, "", ""},
    {INPUT_BIND_NO, GLFW_KEY_N, 0, "", ""},
    {INPUT_BIND_VOLUME_UP, GLFW_KEY_KP_ADD, 0, "volume_up", "Volume up"},
    {INPUT_BIND_VOLUME_DOWN, GLFW_KEY_KP_SUBTRACT, 0, "volume_down", "Volume down"},
    {INPUT_BIND_PASTE, GLFW_KEY_V, 0, "", ""},
    {INPUT_BIND_RELOAD, GLFW_KEY_R, 0, "reload", "Reload"},
    {INPUT_BIND_CHAT, GLFW_KEY_T, 0, "chat_global", "Chat"},
    {INPUT_BIND_FULLSCREEN, GLFW_KEY_F11, 0, "fullscreen", "Fullscreen"},
    {INPUT_BIND_SCREENSHOT, GLFW_KEY_F5, 0, "screenshot", "Screenshot"},
    {INPUT_BIND_TEAM_MENU, GLFW_KEY_COMMA, 0, "change_team", "Team select"},
    {INPUT_BIND_WEAPON_MENU, GLFW_KEY_PERIOD, 0, "change_weapon", "Gun select"},
    {INPUT_BIND_PICK_COLOR, GLFW_KEY_E, 0, "cube_color_sample", "Pick color"},
    {INPUT_BIND_COMMAND, GLFW_KEY_SLASH, 0, "chat_command", "Command"},
    {INPUT_BIND_HIDE_HUD, GLFW_KEY_F6, 1, "hide_hud", "Hide HUD"},
    {INPUT_BIND_LAST_TOOL, GLFW_KEY_Q, 0, "last_tool", "Last tool"},
    {INPUT_BIND_NETWORK_STATS, GLFW_KEY_F12, 1, "network_stats", "Network stats"},
    {INPUT_BIND_RECORD_DEMO, GLFW_KEY_F8, 0, "record_demo", "Record demo"},
}};

// [client] keys whose values are kept whole in `settings` (addresses would
// not survive the 31-character cut of an entry) and written back whole.
struct config_text_key {
    const char* key;
    // Points into the global `settings`, so writing through it changes the setting in use.
    char* field;
    // The size of the whole field, terminator included, as config_copy expects it: 256 leaves room
    // for 255 characters.
    size_t size;
};

// Shared by reading and writing, so a key added here is handled in both directions. The array is
// built anew on each call, but its pointers lead to global storage and stay good after it is gone.
static std::array<config_text_key, 6> config_text_keys(void) {
    return {{
        {"master_list_url", settings.master_list_url, sizeof(settings.master_list_url)},
        {"master_list_fallback_url", settings.master_list_fallback_url, sizeof(settings.master_list_fallback_url)},
        {"version_check_url", settings.version_check_url, sizeof(settings.version_check_url)},
        {"news_url", settings.news_url, sizeof(settings.news_url)},
        {"download_url", settings.download_url, sizeof(settings.download_url)},
        {"lan_broadcast", settings.lan_broadcast_address, sizeof(settings.lan_broadcast_address)},
    }};
}

// Has to run before config_load, which does not reset `settings`; called afterwards, it would
// throw away what the file said.
void config_defaults(void) {
    // Whatever is not set below starts as 0 or as an empty text: V-Sync and fullscreen are off,
    // and the URLs are empty, which switches their features off.
    memset(&settings, 0, sizeof(settings));
    strcpy(settings.name, "DEV_CLIENT");
    // No config.ini key reads or writes this one, so the value here is what loading leaves in
    // place.
    settings.render_distance = 128.0f;
    settings.window_width = 800;
    settings.window_height = 600;
    // The turn is sensitivity / 5 x 0.002 rad a pixel: 5 turns 0.002 rad a pixel.
    settings.mouse_sensitivity = 5.0f;
    settings.show_news = 1;
    settings.volume = 10;
    settings.fov = 70;
    // A machine whose display does not hold frames back (or with V-Sync
    // off) would otherwise draw as fast as it can, on every core it has.
    settings.fps_max = 120;
    settings.unfocused_fps = 30;
    settings.ambient_occlusion = 1;
    settings.demo_budget_mb = 512;
    // No LAN discovery unless config.ini names the broadcast address (the
    // shipped file does): a program run without one, as the tests run it,
    // sends nothing beyond its own machine.
    settings.lan_broadcast_address[0] = 0;
}

// Copies at most size - 1 characters and always terminates. Blanks left at
// the end by the cut go too: the file reader trims them from what this
// program writes, so keeping them would make a saved file read back as
// something else.
static void config_copy(char* out, size_t size, const char* text) {
    // A null text counts as empty. The scan stops at size - 1, which leaves the last byte for the
    // terminator; size must therefore be at least 1.
    size_t n = text ? strnlen(text, size - 1) : 0;
    // Only a text that fills the field is trimmed; a shorter one keeps its trailing blanks. With
    // size 16, fourteen letters, a blank and more text are cut to 15 characters, and the blank
    // then goes, leaving 14. The cast matters because isspace is undefined for negative char
    // values.
    if (n == size - 1)
        while (n > 0 && isspace((unsigned char)text[n - 1]))
            n--;
    memcpy(out, text, n);
    out[n] = 0;
}

// The leading integer of the text in the given base (0: automatic), 0 when
// there is none; values beyond int are clamped instead of wrapping.
static int config_parse_int(const char* text, int base) {
    // Text after the number is ignored, so "12abc" gives 12. In base 0 a prefix picks the base:
    // "0x41" gives 65.
    long v = strtol(text, nullptr, base);
    // Where long is wider than int, "3000000000" arrives here whole and becomes 2147483647. Where
    // both have the same width, strtol has already clamped it.
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return (int)v;
}

// "nan" and "inf" are not numbers a setting can use: they read as 0.
static float config_parse_float(const char* text) {
    // A number too large for a float, such as "1e999", comes back as infinity and so also reads as
    // 0.
    float v = strtof(text, nullptr);
    return std::isfinite(v) ? v : 0.0f;
}

// Handles the keys that map straight onto an int field and returns whether the name was one of
// them, so that config_read_client knows whether to go on looking. The parsed number is stored as
// it is.
static bool config_set_int_key(const char* name, const char* value) {
    // The file's keys are not always the field names: "xres" and "yres" set the window size. A key
    // added here also needs its line in config_store_settings, or changes to it would not reach
    // the file.
    struct {
        const char* key;
        int* field;
    } const keys[] = {
        {"xres", &settings.window_width},     {"yres", &settings.window_height},
        {"greedy_meshing", &settings.greedy_meshing}, {"vsync", &settings.vsync},
        {"show_news", &settings.show_news},   {"show_fps", &settings.show_fps},
        {"voxlap_models", &settings.voxlap_models},
        {"fov", &settings.fov},               {"raw_mouse", &settings.raw_mouse},
        {"invert_mouse", &settings.invert_mouse}, {"unfocused_fps", &settings.unfocused_fps},
        {"fps_max", &settings.fps_max},
        {"ambient_occlusion", &settings.ambient_occlusion},
        {"record_demos", &settings.record_demos}, {"demo_budget_mb", &settings.demo_budget_mb},
    };
    for (const auto& k : keys) {
        if (strcmp(name, k.key) == 0) {
            *k.field = config_parse_int(value, 10);
            return true;
        }
    }
    return false;
}

// Applies one [client] line. It gets the full text from the parser, not the shortened copy in the
// entry list. A name that matches nothing changes no setting, though its entry is still kept for
// writing.
static void config_read_client(const char* name, const char* value) {
    if (config_set_int_key(name, value))
        return;
    if (strcmp(name, "name") == 0) {
        config_copy(settings.name, sizeof(settings.name), value);
    } else if (strcmp(name, "multisamples") == 0) {
        // This field is a uint8_t, so it cannot be in the int table, whose pointers write a whole
        // int.
        settings.multisamples = (uint8_t)config_parse_int(value, 10);
    } else if (strcmp(name, "windowed") == 0) {
        // The file holds the opposite of the field: "windowed = 0" gives fullscreen 1, and any
        // other number gives 0. config_store_settings inverts it back.
        settings.fullscreen = config_parse_int(value, 10) == 0;
    } else if (strcmp(name, "mouse_sensitivity") == 0) {
        settings.mouse_sensitivity = config_parse_float(value);
    } else if (strcmp(name, "vol") == 0) {
        // Held within 0..10: "vol = 25" gives 10 and "vol = -3" gives 0.
        int v = config_parse_int(value, 10);
        // Sound start-up applies it (and the screens that change it).
        settings.volume = v < 0 ? 0 : v > 10 ? 10 : v;
    } else {
        for (const auto& k : config_text_keys())
            if (strcmp(name, k.key) == 0)
                config_copy(k.field, k.size, value);
    }
}

// Fixed bindings have no name; an empty key in the file must not rebind them.
static config_key_binding* config_binding_named(const char* name) {
    if (!name[0])
        return nullptr;
    for (int i = 0; i < list_size(&config_bindings); i++) {
        auto* b = (config_key_binding*)list_get(&config_bindings, i);
        if (strcmp(b->name, name) == 0)
            return b;
    }
    return nullptr;
}

// Overrides the key of a binding that config_add_bindings has already put in the list; names it
// does not know are ignored.
static void config_read_control(const char* name, const char* value) {
    config_key_binding* b = config_binding_named(name);
    if (!b)
        return;
    // Base 0 lets the file give a key code in decimal or hexadecimal: "87" and "0x57" are the same
    // key. Saving writes it in decimal either way.
    int key = config_parse_int(value, 0);
    LOG_DEBUG("found override for %s, from %i to %i", b->name, b->key, key);
    b->key = key;
}

// Called by ini_parse for each name and value. The entry is added before the section is looked at,
// so unknown sections and keys also survive a later config_write. When a key is repeated, each
// line is applied in turn and the last one decides the setting.
static int config_parse_pair(void* user, const char* section, const char* name, const char* value) {
    config_entry e;
    config_copy(e.section, sizeof(e.section), section);
    config_copy(e.name, sizeof(e.name), name);
    config_copy(e.value, sizeof(e.value), value);
    list_add(&config_entries, &e);
    if (strcmp(section, "client") == 0)
        config_read_client(name, value);
    else if (strcmp(section, "controls") == 0)
        config_read_control(name, value);
    // Parsing never stops early: a bad line only loses itself.
    return 1;
}

// Makes a list empty whether or not it has been used before, so config_load can run again without
// doubling its contents. The item size counts only the first time, when the list is set up.
static void config_list_reset(list* l, int item_size) {
    if (list_is_ready(l))
        list_clear(l);
    else
        list_init(l, item_size);
}

// Keeps the table's order, on which the first-match lookups depend.
static void config_add_bindings(void) {
    for (const auto& d : config_binding_table) {
        config_key_binding b = {};
        b.id = d.id;
        b.key = d.key;
        b.toggle = d.toggle;
        config_copy(b.name, sizeof(b.name), d.name);
        config_copy(b.display_name, sizeof(b.display_name), d.display_name);
        list_add(&config_bindings, &b);
    }
}

// Adds one row to the settings screen's list. `type` tells how the memory behind `value` is to be
// read, so the two must agree. Name and help are cut to 31 characters.
static void config_add_setting(void* value, int type, int max, const char* name, const char* help,
                               std::initializer_list<int> presets) {
    settings_entry e = {};
    e.value = value;
    e.type = type;
    e.max = max;
    config_copy(e.name, sizeof(e.name), name);
    config_copy(e.help, sizeof(e.help), help);
    // The row has room for 8 presets and further ones are dropped; the longest list below, for the
    // field of view, has 7.
    for (int p : presets)
        if (e.defaults_count < 8)
            e.defaults[e.defaults_count++] = p;
    list_add(&settings_entries, &e);
}

static void config_add_settings_entries(void) {
    // The rows point at the screen's copy, so a change made through a row leaves the settings in
    // use alone.
    config_settings& s = settings_edit;
    // 15 is the room in the 16-byte name without its terminator.
    config_add_setting(s.name, SETTINGS_TYPE_TEXT, 15, "Name", "ingame player name", {});
    // INT_MAX as the maximum means that the row sets no practical upper limit.
    config_add_setting(&s.mouse_sensitivity, SETTINGS_TYPE_FLOAT, INT_MAX, "Mouse sensitivity", "", {});
    config_add_setting(&s.volume, SETTINGS_TYPE_INT, 10, "Volume", "", {});
    config_add_setting(&s.window_width, SETTINGS_TYPE_INT, INT_MAX, "Game width", "",
                       {640, 800, 854, 1024, 1280, 1920});
    config_add_setting(&s.window_height, SETTINGS_TYPE_INT, INT_MAX, "Game height", "",
                       {480, 600, 720, 768, 1024, 1080});
    config_add_setting(&s.vsync, SETTINGS_TYPE_INT, INT_MAX, "V-Sync", "limits your game's fps",
                       {0, 1, 60, 120, 240});
    config_add_setting(&s.fullscreen, SETTINGS_TYPE_INT, 1, "Fullscreen", "", {});
    // An 8-bit field: the settings screen keeps it within 0..16.
    config_add_setting(&s.multisamples, SETTINGS_TYPE_INT, 16, "Multisamples", "smooth out block edges",
                       {0, 1, 2, 4, 8, 16});
    config_add_setting(&s.voxlap_models, SETTINGS_TYPE_INT, 1, "Voxlap models",
                       "Render models like in voxlap", {});
    config_add_setting(&s.greedy_meshing, SETTINGS_TYPE_INT, 1, "Greedy meshing", "join similar mesh faces", {});
    config_add_setting(&s.show_fps, SETTINGS_TYPE_INT, 1, "Show fps", "show your current fps and ping", {});
    config_add_setting(&s.show_news, SETTINGS_TYPE_INT, 1, "Show news", "opens the qel news on exit", {});
    // Rows players ask for most, after the classic twelve.
    config_add_setting(&s.fov, SETTINGS_TYPE_INT, CONFIG_FOV_MAX, "Fov", "field of view in degrees",
                       {60, 70, 80, 90, 100, 110, 120});
    config_add_setting(&s.raw_mouse, SETTINGS_TYPE_INT, 1, "Raw mouse", "no pointer acceleration", {});
    config_add_setting(&s.invert_mouse, SETTINGS_TYPE_INT, 1, "Invert mouse", "mouse up looks down", {});
    config_add_setting(&s.unfocused_fps, SETTINGS_TYPE_INT, 1000, "Unfocused fps", "frame cap without focus",
                       {0, 10, 15, 30, 60});
    config_add_setting(&s.fps_max, SETTINGS_TYPE_INT, 1000, "Fps max", "frame cap without v-sync",
                       {0, 30, 60, 120, 144, 240});
    config_add_setting(&s.ambient_occlusion, SETTINGS_TYPE_INT, 1, "Ambient occlusion", "shade corners of the terrain",
                       {});
    // demo_budget_mb is config.ini's alone: the screen's two columns are full.
    config_add_setting(&s.record_demos, SETTINGS_TYPE_INT, 1, "Record demos", "record every match", {});
}

// Order matters: the lists are emptied first because the parser's callback appends to them, and
// the bindings are in place before parsing because [controls] lines look them up by name.
void config_load(void) {
    config_list_reset(&config_entries, sizeof(config_entry));
    config_list_reset(&config_bindings, sizeof(config_key_binding));
    config_add_bindings();
    // A missing or unreadable file is not an error: everything keeps its defaults.
    int result = ini_parse(paths_config(), config_parse_pair, nullptr);
    // ini_parse returns the number of the first bad line, 0 for none, and a negative value when
    // the file could not be opened. With several bad lines, only the first is named in the log.
    if (result > 0)
        LOG_WARN("config.ini: line %i could not be read and was skipped", result);
    config_list_reset(&settings_entries, sizeof(settings_entry));
    config_add_settings_entries();
}

// Looks at the name alone, not at the section, and returns the first match or null. One lookup
// thus serves both [client] keys and binding names.
static config_entry* config_entry_named(const char* name) {
    for (int i = 0; i < list_size(&config_entries); i++) {
        auto* e = (config_entry*)list_get(&config_entries, i);
        if (strcmp(e->name, name) == 0)
            return e;
    }
    return nullptr;
}

// Updates an entry that exists and adds none, so a key that config.ini did not contain stays out
// of it. Texts are cut to 31 characters; config_value_to_write gets round that for the long ones.
static void config_store_text(const char* name, const char* text) {
    config_entry* e = config_entry_named(name);
    if (e)
        config_copy(e->value, sizeof(e->value), text);
}

static void config_store_int(const char* name, int value) {
    // Ample for any int: the longest, -2147483648, takes 11 characters and a terminator.
    char text[32];
    snprintf(text, sizeof(text), "%i", value);
    config_store_text(name, text);
}

// The counterpart of config_read_client and config_read_control: it brings the entries up to date
// in memory and does not touch the file. The keys in config_text_keys are left out because
// config_value_to_write takes them directly from `settings`.
static void config_store_settings(void) {
    char text[64];
    config_store_text("name", settings.name);
    config_store_int("xres", settings.window_width);
    config_store_int("yres", settings.window_height);
    config_store_int("windowed", !settings.fullscreen);
    config_store_int("multisamples", settings.multisamples);
    config_store_int("greedy_meshing", settings.greedy_meshing);
    config_store_int("vsync", settings.vsync);
    // Fixed notation with six decimals: 5.0 becomes "5.000000", which config_parse_float reads
    // back as 5.
    snprintf(text, sizeof(text), "%0.6f", settings.mouse_sensitivity);
    config_store_text("mouse_sensitivity", text);
    config_store_int("show_news", settings.show_news);
    config_store_int("vol", settings.volume);
    config_store_int("show_fps", settings.show_fps);
    config_store_int("voxlap_models", settings.voxlap_models);
    config_store_int("fov", settings.fov);
    config_store_int("raw_mouse", settings.raw_mouse);
    config_store_int("invert_mouse", settings.invert_mouse);
    config_store_int("unfocused_fps", settings.unfocused_fps);
    config_store_int("fps_max", settings.fps_max);
    config_store_int("ambient_occlusion", settings.ambient_occlusion);
    config_store_int("record_demos", settings.record_demos);
    config_store_int("demo_budget_mb", settings.demo_budget_mb);
    // Bindings without a name are skipped, as they have no key in the file.
    for (int i = 0; i < list_size(&config_bindings); i++) {
        auto* b = (config_key_binding*)list_get(&config_bindings, i);
        if (b->name[0])
            config_store_int(b->name, b->key);
    }
}

// The value written for entry `index`: whole-value keys write the setting
// itself at their first [client] entry, every other entry its stored text.
static const char* config_value_to_write(int index) {
    auto* e = (config_entry*)list_get(&config_entries, index);
    if (strcmp(e->section, "client") != 0)
        return e->value;
    for (const auto& k : config_text_keys()) {
        if (strcmp(e->name, k.key) != 0)
            continue;
        for (int i = 0; i < index; i++) {
            auto* before = (config_entry*)list_get(&config_entries, i);
            if (strcmp(before->section, "client") == 0 && strcmp(before->name, k.key) == 0)
                return e->value;
        }
        // Up to 255 characters for a URL, where the entry's own copy ends after 31.
        return k.field;
    }
    return e->value;
}

// Rewrites config.ini from the remembered entries. Comments in the old file are not kept, since
// the parser does not hand them over.
void config_write(void) {
    // Before the first config_load there is nothing to write, and opening the file would empty it.
    if (!list_is_ready(&config_entries) || !list_is_ready(&config_bindings))
        return;
    config_store_settings();
    // Mode "w" empties the file at once, so everything to be written has to be in memory by now.
    FILE* f = fopen(paths_config(), "w");
    if (!f) {
        LOG_ERROR("Could not write config.ini: %s", strerror(errno));
        return;
    }
    const char* previous = nullptr;
    // A section line is printed whenever the section differs from the one before, so a section
    // that appeared in two separate places is written in two places again. Names are padded to 31
    // columns: "fov" gets 28 blanks before its "=".
    for (int i = 0; i < list_size(&config_entries); i++) {
        auto* e = (config_entry*)list_get(&config_entries, i);
        if (!previous || strcmp(previous, e->section) != 0)
            fprintf(f, "\r\n[%s]\r\n", e->section);
        previous = e->section;
        // A nameless entry ("= value") gets no padding: a line that starts
        // with blanks reads as a continuation of the line above.
        fprintf(f, "%-*s= %s\r\n", e->name[0] ? 31 : 0, e->name, config_value_to_write(i));
    }
    // The error flag has to be read before fclose, after which f may no longer be used.
    bool failed = ferror(f) != 0;
    // fclose comes first in the condition so that the file is closed in either case; it also
    // writes out buffered data and can fail itself.
    if (fclose(f) != 0 || failed)
        LOG_ERROR("Could not write config.ini completely: %s", strerror(errno));
}

// Returns the list's own element, so a new key set through it takes effect in later lookups and is
// stored by the next config_write. Null when no binding has the id.
config_key_binding* config_binding(int id) {
    for (int i = 0; i < list_size(&config_bindings); i++) {
        auto* b = (config_key_binding*)list_get(&config_bindings, i);
        if (b->id == id)
            return b;
    }
    return nullptr;
}

// Translates both ways: a nonzero direction takes a binding id and gives its key, 0 takes a key
// and gives the id. With the default table, Y and Z both give INPUT_BIND_YES, while that id gives
// Y, the first of the two. Without a match the result is -1.
int config_key_to_binding(int value, int direction) {
    for (int i = 0; i < list_size(&config_bindings); i++) {
        auto* b = (config_key_binding*)list_get(&config_bindings, i);
        if (direction && b->id == value)
            return b->key;
        if (!direction && b->key == value)
            return b->id;
    }
    return -1;
}
