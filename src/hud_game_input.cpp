// The in-game screen's input: keyboard (chat line, menus, items, palette,
// the leave-game question), mouse buttons and the wheel. Key actions happen
// when a key is let go.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "aabb.h"
#include "camera.h"
#include "config.h"
#include "grenade.h"
#include "hud.h"
#include "hud_game.h"
#include "log.h"
#include "main.h"
#include "map.h"
#include "map_protocol.h"
#include "network.h"
#include "player.h"
#include "sound.h"
#include "texture.h"
#include "weapon.h"
#include "window.h"
#include "window_clock.h"

enum {
    KEY_SNEAK = 5,
    KEY_HUE_UP = 9,
    KEY_HUE_DOWN = 10,
    KEY_SHADE_LEFT = 11,
    KEY_SHADE_RIGHT = 12,
    KEY_SCORE = 13,
    KEY_QUIT = 14,
    KEY_YES = 15,
    KEY_NO = 16,
    KEY_RELOAD = 17,
    KEY_ITEM_1 = 18,
    KEY_ITEM_4 = 21,
    KEY_PICK_COLOR = 22,
    KEY_CHAT = 23,
    KEY_CAMERA_0 = 24,
    KEY_CAMERA_3 = 27,
    KEY_TEAM_MENU = 28,
    KEY_WEAPON_MENU = 29,
    KEY_ENTER = 30,
    KEY_BACKSPACE = 31,
    KEY_VOLUME_UP = 33,
    KEY_VOLUME_DOWN = 34,
    KEY_PASTE = 35,
    KEY_COMMAND = 38,
    KEY_LAST_TOOL = 40,
};

// Typed lines stop at this many characters; the line's storage is larger.
constexpr size_t HUD_CHAT_TYPED_MAX = 128;

const std::array<const char*, 12> hud_game_commands = {
    "/help", "/medkit", "/squad", "/votekick", "/login", "/airstrike",
    "/streak", "/ratio", "/intel", "/time", "/admin", "/ping",
};

// ---- chat line ----

static char* hud_chat_line(void) {
    return chat_lines[0][0];
}

static size_t hud_chat_length(void) {
    return strnlen(chat_lines[0][0], sizeof(chat_lines[0][0]) - 1);
}

static void hud_chat_open(int state, const char* text) {
    chat_input_state = state;
    snprintf(hud_chat_line(), sizeof(chat_lines[0][0]), "%s", text);
}

// Points of a candidate against the word: 2 per equal character, 1 per
// character equal but for letter case or matched by '*'; 0 at the first other.
static int hud_complete_score(const char* candidate, const char* word) {
    int score = 0;
    for (size_t i = 0; candidate[i] && word[i]; i++) {
        if (candidate[i] == word[i])
            score += 2;
        else if (word[i] == '*' || tolower((unsigned char)candidate[i]) == tolower((unsigned char)word[i]))
            score += 1;
        else
            return 0;
    }
    return score;
}

const char* hud_game_complete(const char* word) {
    static char ids[256][8];
    const char* best = nullptr;
    int best_score = 0;
    auto consider = [&](const char* candidate) {
        int score = hud_complete_score(candidate, word);
        if (candidate[0] && score > best_score) {
            best = candidate;
            best_score = score;
        }
    };
    for (int i = 0; i < 256; i++) {
        if (!players[i].connected)
            continue;
        consider(players[i].name);
        snprintf(ids[i], sizeof(ids[i]), "#%i", i);
        consider(ids[i]);
    }
    consider(game_state.team_1_name);
    consider(game_state.team_2_name);
    for (const char* command : hud_game_commands)
        consider(command);
    return best;
}

// Tab: the word after the last space is replaced by its completion, unless
// the line would reach the typed length limit.
static void hud_chat_complete(void) {
    char* line = hud_chat_line();
    size_t length = hud_chat_length();
    if (length == 0)
        return;
    char* space = strrchr(line, ' ');
    char* word = space ? space + 1 : line;
    const char* candidate = hud_game_complete(word);
    if (!candidate)
        return;
    size_t candidate_length = strlen(candidate);
    if (candidate_length + length >= HUD_CHAT_TYPED_MAX)
        return;
    char copy[NETWORK_NAME_CAPACITY + NETWORK_TEAM_NAME_BYTES + 16];
    snprintf(copy, sizeof(copy), "%s", candidate);
    size_t room = sizeof(chat_lines[0][0]) - (size_t)(word - line);
    snprintf(word, room, "%s", copy);
}

// The clipboard is appended as far as the line's storage goes.
static void hud_chat_paste(void) {
    const char* clip = window_clipboard_text();
    if (!clip)
        return;
    size_t length = hud_chat_length();
    size_t room = sizeof(chat_lines[0][0]) - 1 - length;
    size_t n = strnlen(clip, room);
    memcpy(hud_chat_line() + length, clip, n);
    hud_chat_line()[length + n] = 0;
}

static void hud_chat_send(void) {
    if (hud_chat_length() == 0)
        return;
    PacketChat chat = {};
    chat.player_id = local_player_id;
    chat.chat_type = chat_input_state == 2 ? CHAT_TEAM : CHAT_ALL;
    snprintf(chat.text, sizeof(chat.text), "%s", hud_chat_line());
    network_send_packet(chat);
}

static void hud_game_key_typing(int key, int action, int mods) {
    if (action == HUD_KEY_RELEASE && key == KEY_SCORE) {
        hud_chat_complete();
        return;
    }
    if (action == HUD_KEY_PRESS)
        return;
    if (key == KEY_PASTE && mods) {
        hud_chat_paste();
    } else if (key == KEY_ENTER) {
        hud_chat_send();
        chat_input_state = 0;
    } else if (key == KEY_QUIT) {
        chat_input_state = 0;
    } else if (key == KEY_BACKSPACE) {
        size_t length = hud_chat_length();
        if (length > 0)
            hud_chat_line()[length - 1] = 0;
    }
}

// ---- items, palette, colours ----

// A sound at the listener that follows the local player.
static void hud_local_sound(const sound* s) {
    sound_source* channel = sound_play(nullptr, SOUND_AT_LISTENER, s, 0, 0, 0);
    if (channel)
        channel->player = local_player_id;
}

static void hud_item_shown(player* p, float now) {
    p->item_switch_time = p->item_show_time = now;
    p->item_show = 1;
}

bool hud_game_palette_find(uint32_t color, int* shade, int* hue) {
    color &= 0xFFFFFF;
    for (int h = 0; h < 8; h++)
        for (int s = 0; s < 8; s++)
            if ((palette_color(s, h) & 0xFFFFFF) == color) {
                *shade = s;
                *hue = h;
                return true;
            }
    return false;
}

uint32_t hud_game_palette_step(uint32_t color, int key) {
    int s, h;
    if (!hud_game_palette_find(color, &s, &h))
        return palette_color(3, 0);
    if (key == KEY_SHADE_LEFT)
        s = (s + 7) % 8;
    else if (key == KEY_SHADE_RIGHT)
        s = (s + 1) % 8;
    else if (key == KEY_HUE_DOWN)
        h = (h + 1) % 8;
    else if (key == KEY_HUE_UP)
        h = (h + 7) % 8;
    return palette_color(s, h);
}

static void hud_set_block_color(player* p, uint32_t color) {
    p->block_color[0] = color & 255;
    p->block_color[1] = (color >> 8) & 255;
    p->block_color[2] = (color >> 16) & 255;
}

static uint32_t hud_block_color(const player* p) {
    return p->block_color[0] | (p->block_color[1] << 8) | (p->block_color[2] << 16);
}

// E: the colour of the block under the crosshair, darkened by its damage, or
// the fog colour when there is none.
static void hud_pick_color(player* p, float now) {
    hud_item_shown(p, now);
    ray_hit* hit = ray_march_from_camera(1);
    if (!hit) {
        for (int i = 0; i < 3; i++)
            p->block_color[i] = (uint8_t)(main_fog_color[i] * 255);
    } else {
        uint32_t c = map_get(hit->x, hit->y, hit->z);
        float k = (100 - map_damage_level(hit->x, hit->y, hit->z)) / 100.0f * 0.75f + 0.25f;
        for (int i = 0; i < 3; i++)
            p->block_color[i] = (uint8_t)(((c >> (8 * i)) & 255) * k);
    }
    network_send_block_color();
}

static void hud_select_item(player* p, int item, float now) {
    if (p->held_item == item)
        return;
    hud_previous_item = p->held_item;
    p->held_item = (uint8_t)item;
    hud_local_sound(&sound_switch);
    hud_item_shown(p, now);
}

static void hud_volume(int change) {
    settings.volume = std::clamp(settings.volume + change, 0, 10);
    sound_volume(settings.volume / 10.0f);
    char text[32];
    snprintf(text, sizeof(text), "Volume: %i", settings.volume);
    chat_push(0, 255, text);
}

// ---- menus and the leave-game question ----

static void hud_exit_toggle(void) {
    hud_exit_prompt = !hud_exit_prompt;
    window_cursor_mode(hud_exit_prompt ? 1 : 0);
}

static void hud_send_join(uint8_t team, uint8_t weapon) {
    const player* p = &players[local_player_id];
    PacketPlayerInfo info = {};
    info.player_id = local_player_id;
    info.team = team;
    info.weapon = weapon;
    info.held_item = TOOL_GUN;
    info.kills = 0;
    info.color = PacketColor{p->block_color[0], p->block_color[1], p->block_color[2]};
    snprintf(info.name, sizeof(info.name), "%s", settings.name);
    network_send_packet(info);
    LOG_INFO("Joining team %i with weapon %i as %s", team, weapon, info.name);
}

static void hud_menu_choice(int choice) {
    if (hud_select_menu == 1) {
        uint8_t team = choice == 0 ? TEAM_1 : choice == 1 ? TEAM_2 : TEAM_SPECTATOR;
        if (network_joined) {
            network_send_packet(PacketChangeTeam{local_player_id, team});
            hud_select_menu = 0;
        } else if (team != TEAM_SPECTATOR) {
            hud_chosen_team = team;
            hud_select_menu = 2;
        } else {
            hud_chosen_team = TEAM_SPECTATOR;
            hud_send_join(TEAM_SPECTATOR, 0);
            hud_select_menu = 0;
        }
    } else {
        if (network_joined)
            network_send_packet(PacketChangeWeapon{local_player_id, (uint8_t)choice});
        else
            hud_send_join(hud_chosen_team, (uint8_t)choice);
        hud_select_menu = 0;
    }
}

static void hud_menu_key(int key) {
    if (key >= KEY_ITEM_1 && key <= KEY_ITEM_1 + 2) {
        hud_menu_choice(key - KEY_ITEM_1);
        return;
    }
    int opener = hud_select_menu == 1 ? KEY_TEAM_MENU : KEY_WEAPON_MENU;
    if (key != opener && key != KEY_QUIT)
        return;
    // Before joining the player cannot leave the choice without choosing.
    if (network_connected && !network_joined) {
        if (key == KEY_QUIT)
            hud_exit_toggle();
        return;
    }
    hud_select_menu = 0;
}

// ---- keyboard ----

static void hud_key_offline(player* p, int key) {
    if (key >= KEY_CAMERA_0 && key <= KEY_CAMERA_3) {
        camera_mode = (uint8_t)(key - KEY_CAMERA_0);
    } else if (key == KEY_SNEAK) {
        LOG_DEBUG("%f,%f,%f,%f,%f", camera_x, camera_y, camera_z, camera_rot_y, camera_rot_x);
        p->pos = vec3{256, 63, 256};
    } else if (key == KEY_VOLUME_UP || key == KEY_VOLUME_DOWN) {
        hud_volume(0);
    }
}

static void hud_key_connected(player* p, int key, float now) {
    if (key == KEY_LAST_TOOL) {
        int held = p->held_item;
        p->held_item = (uint8_t)hud_previous_item;
        hud_previous_item = held;
        hud_item_shown(p, now);
    } else if (key == KEY_VOLUME_UP) {
        hud_volume(1);
    } else if (key == KEY_VOLUME_DOWN) {
        hud_volume(-1);
    }
}

// Everything a released key does while no line is being typed.
static void hud_key_released(int key) {
    player* p = &players[local_player_id];
    float now = window_clock();
    bool first_person = camera_mode == CAM_FIRST_PERSON;
    if (!network_connected)
        hud_key_offline(p, key);
    else
        hud_key_connected(p, key, now);
    if (key == KEY_CHAT)
        hud_chat_open(1, "");
    else if (key == KEY_COMMAND)
        hud_chat_open(1, "/");
    if (hud_exit_prompt && key == KEY_NO) {
        hud_exit_prompt = 0;
        window_cursor_mode(0);
    } else if (hud_exit_prompt && key == KEY_YES) {
        hud_change(&hud_serverlist);
        return;
    } else if (key == KEY_YES) {
        hud_chat_open(2, "");
    }
    if (key >= KEY_HUE_UP && key <= KEY_SHADE_RIGHT && first_person && p->held_item == TOOL_BLOCK) {
        hud_set_block_color(p, hud_game_palette_step(hud_block_color(p), key));
        network_send_block_color();
    }
    if (key == KEY_RELOAD && first_person && p->held_item == TOOL_GUN)
        weapon_reload();
    if (hud_select_menu) {
        hud_menu_key(key);
    } else {
        if (key >= KEY_ITEM_1 && key <= KEY_ITEM_4 && first_person)
            hud_select_item(p, key - KEY_ITEM_1, now);
        if (key == KEY_TEAM_MENU)
            hud_select_menu = 1;
        else if (key == KEY_WEAPON_MENU)
            hud_select_menu = 2;
        if (key == KEY_QUIT)
            hud_exit_toggle();
    }
    if (key == KEY_PICK_COLOR && p->held_item == TOOL_BLOCK)
        hud_pick_color(p, now);
}

void hud_game_key(int key, int action, int mods, int code) {
    if (chat_input_state) {
        hud_game_key_typing(key, action, mods);
        return;
    }
    if (action == HUD_KEY_RELEASE && key > 0)
        hud_key_released(key);
}

// ---- mouse ----

static int hud_follow_visible(int id) {
    return player_can_see(&players[id & 255]);
}

int hud_game_follow_step(int from, int direction) {
    int id = from & 255;
    for (int tries = 0; tries < 255; tries++) {
        id = (id + (direction < 0 ? 255 : 1)) & 255;
        if (hud_follow_visible(id))
            return id;
    }
    return from;
}

int hud_game_follow_nearest(int from) {
    int best = from;
    float best_d = 0;
    for (int i = 0; i < 256; i++) {
        const player& p = players[i];
        if (i == (from & 255) || !p.alive || !hud_follow_visible(i))
            continue;
        float dx = p.pos.x - camera_x, dy = p.pos.y - camera_y, dz = p.pos.z - camera_z;
        float d = dx * dx + dy * dy + dz * dz;
        if (best == from || d < best_d) {
            best = i;
            best_d = d;
        }
    }
    return best;
}

static void hud_line_finish(player* p, float now) {
    int end[3];
    if (!hud_line_build || p->held_item != TOOL_BLOCK || !weapon_placement_cell(end))
        return;
    network_cell a = network_cell_from_render({hud_line_start[0], hud_line_start[1], hud_line_start[2]});
    network_cell b = network_cell_from_render({end[0], end[1], end[2]});
    int n = map_protocol_line(a.x, a.y, a.z, b.x, b.y, b.z, nullptr);
    if (n <= local_blocks) {
        PacketBlockLine line = {};
        line.player_id = local_player_id;
        line.start_x = a.x;
        line.start_y = a.y;
        line.start_z = a.z;
        line.end_x = b.x;
        line.end_y = b.y;
        line.end_z = b.z;
        network_send_packet(line);
        local_blocks = (uint8_t)(local_blocks - n);
    }
    p->item_disabled_time = now;
}

static void hud_button_left_event(player* p, bool press, float now) {
    hud_button_left = press;
    bool first_person = camera_mode == CAM_FIRST_PERSON;
    if (first_person && p->held_item == TOOL_GRENADE && local_grenades > 0 && now - p->item_disabled_time >= 0.5f) {
        if (!press) {
            grenade_throw();
            return;
        }
        grenade_pin();
    }
    if (!press)
        return;
    p->primary_press_time = now;
    if (first_person && p->held_item == TOOL_GUN) {
        if (weapon_is_reloading())
            weapon_reload_cancel();
        weapon_empty_click();
    }
    if (camera_mode == CAM_DEATH) {
        camera_follow_id = hud_game_follow_step(camera_follow_id, -1);
        camera_follow_distance = 0;
    }
}

static void hud_button_right_event(player* p, bool press, float now) {
    if (press && p->held_item == TOOL_GUN) {
        if (p->item_show)
            p->input_buttons &= (uint8_t)~PLAYER_BUTTON_SECONDARY;
        else
            p->input_buttons ^= PLAYER_BUTTON_SECONDARY;
    }
    if (press) {
        hud_line_build = 0;
        if (p->held_item == TOOL_BLOCK && now - p->item_disabled_time >= 0.5f && weapon_placement_cell(hud_line_start))
            hud_line_build = 1;
    } else {
        hud_line_finish(p, now);
        hud_line_build = 0;
    }
    hud_button_right = press;
    if (press) {
        p->secondary_press_time = now;
        if (camera_mode == CAM_DEATH) {
            camera_follow_id = hud_game_follow_step(camera_follow_id, 1);
            camera_follow_distance = 0;
        }
    }
}

void hud_game_button(int button, int action, int mods) {
    player* p = &players[local_player_id];
    float now = window_clock();
    bool press = action == INPUT_PRESS;
    if (button == BUTTON_LEFT) {
        hud_button_left_event(p, press, now);
    } else if (button == BUTTON_RIGHT) {
        hud_button_right_event(p, press, now);
    } else if (button == BUTTON_MIDDLE) {
        hud_button_middle = press;
        if (press && camera_mode == CAM_DEATH)
            camera_follow_id = hud_game_follow_nearest(camera_follow_id);
    }
}

// ---- wheel ----

int hud_game_wheel_item(int held, double yoffset, bool has_blocks, bool has_gun, bool has_grenades) {
    if (yoffset > 0) {
        switch (held) {
        case TOOL_SPADE: return has_grenades ? TOOL_GRENADE : TOOL_GUN;
        case TOOL_BLOCK: return TOOL_SPADE;
        case TOOL_GUN: return has_blocks ? TOOL_BLOCK : TOOL_SPADE;
        default: return has_gun ? TOOL_GUN : TOOL_BLOCK;
        }
    }
    switch (held) {
    case TOOL_SPADE:
        return has_blocks ? TOOL_BLOCK : has_gun ? TOOL_GUN : has_grenades ? TOOL_GRENADE : TOOL_SPADE;
    case TOOL_BLOCK: return has_gun ? TOOL_GUN : has_grenades ? TOOL_GRENADE : TOOL_SPADE;
    case TOOL_GUN: return has_grenades ? TOOL_GRENADE : TOOL_SPADE;
    default: return TOOL_SPADE;
    }
}

void hud_game_wheel(double yoffset) {
    if (camera_mode != CAM_FIRST_PERSON || yoffset == 0)
        return;
    player* p = &players[local_player_id];
    if (!p->item_show)
        hud_previous_item = p->held_item;
    p->held_item = (uint8_t)hud_game_wheel_item(p->held_item, yoffset, local_blocks > 0,
                                                weapon_magazine + weapon_reserve > 0, local_grenades > 0);
    hud_local_sound(&sound_switch);
    hud_item_shown(p, window_clock());
}
