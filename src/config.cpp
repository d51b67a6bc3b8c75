#include "config.h"

#include <cstring>

#include "main.h"

config_settings settings;
config_settings settings_edit;
list config_entries;
list config_bindings;
list settings_entries;

void config_defaults(void) {
    memset(&settings, 0, sizeof(settings));
    strcpy(settings.name, "DEV_CLIENT");
    settings.render_distance = 128.0f;
    settings.window_width = 800;
    settings.window_height = 600;
    settings.mouse_sensitivity = 0.002f;
    settings.show_news = 1;
    settings.volume = 10;
    strcpy(settings.lan_broadcast_address, "255.255.255.255");
}

void config_load(void) {}
void config_write(void) {}

config_key_binding* config_binding(int id) {
    return nullptr;
}

int config_key_to_binding(int value, int direction) {
    return -1;
}

void config_clear_toggles(void) {}
