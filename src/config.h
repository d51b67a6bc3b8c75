#pragma once
// Settings, config.ini, the key-binding table and the settings screen's entries.
#include <cstdint>

#include "list.h"

struct config_settings {
    char name[16];
    float render_distance;
    int window_width;
    int window_height;
    uint8_t multisamples;
    int fullscreen;
    int greedy_meshing;
    int vsync;
    float mouse_sensitivity;
    int show_news;
    int show_fps;
    int volume;
    int voxlap_models;
    // Beyond the classic set.
    int fov;                 // field of view in degrees (30..120 used)
    int raw_mouse;           // unaccelerated mouse motion where the system has it
    int invert_mouse;        // mouse up looks down
    int unfocused_fps;       // frame cap while the window has no focus; 0 = none
    int fps_max;             // frame cap while frames do not wait for the display; 0 = none
    int ambient_occlusion;   // corners of the terrain darkened by their neighbours; 0 = flat faces
    int record_demos;        // every match is recorded into demos/
    int demo_budget_mb;      // demos/ is kept within this many MiB, the oldest removed first
    // Endpoints: an empty text switches the feature off.
    char master_list_url[256];
    char master_list_fallback_url[256];  // asked when master_list_url fails
    char version_check_url[256];
    char news_url[256];
    char download_url[256];
    char lan_broadcast_address[64];
};

struct config_key_binding {
    int id;
    int key;
    int toggle;
    char name[24];
    char display_name[16];
};

struct config_entry {
    char section[32];
    char name[32];
    char value[32];
};

// The field of view the camera uses is held within these.
constexpr int CONFIG_FOV_MIN = 30;
constexpr int CONFIG_FOV_MAX = 120;

enum { SETTINGS_TYPE_TEXT = 0, SETTINGS_TYPE_INT = 1, SETTINGS_TYPE_FLOAT = 2 };

struct settings_entry {
    void* value;
    int type;
    int max;
    char name[32];
    char help[32];
    int defaults[8];
    int defaults_count;
};

// Program: the settings in use, and the settings screen's copy of them.
extern config_settings settings;
extern config_settings settings_edit;
// Program: config.ini's entries as read (written back in their order), the
// key bindings, and the settings screen's rows.
extern list config_entries;
extern list config_bindings;
extern list settings_entries;

// Start-up defaults of `settings` (before config.ini is read).
void config_defaults(void);
void config_load(void);
void config_write(void);
config_key_binding* config_binding(int id);
int config_key_to_binding(int value, int direction);
