// The in-game screen's input: keyboard (chat line, menus, items, palette,
// the leave-game question), mouse buttons and the wheel. Key actions happen
// when a key is let go.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "aabb.h"
#include "aabb_scan.h"
#include "camera.h"
#include "config.h"
#include "gfx.h"
#include "grenade.h"
#include "hud.h"
#include "hud_game.h"
#include "input.h"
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

// Typed lines stop at this many characters; the line's storage is larger.
constexpr size_t HUD_CHAT_TYPED_MAX = 128;

// Candidates for word completion, tried in this order after player names, ids and team names. The
// order settles ties: "/a" scores 4 for both "/airstrike" and "/admin", and the earlier one is
// offered.
const std::array<const char*, 12> hud_game_commands = {
    "/help", "/medkit", "/squad", "/votekick", "/login", "/airstrike",
    "/streak", "/ratio", "/intel", "/time", "/admin", "/ping",
};

// ---- chat line ----

static char* hud_chat_line(void) {
    return main_chat.lines[0][0];
}

static size_t hud_chat_length(void) {
    // The count stops one short of the storage, so the result is always an index at which a
    // terminating zero can be written.
    return strnlen(main_chat.lines[0][0], sizeof(main_chat.lines[0][0]) - 1);
}

// State 1 opens a line for everyone and state 2 one for the team. hud_chat_send reads the state
// back to choose the packet's chat type. The text replaces whatever the line held before.
static void hud_chat_open(int state, const char* text) {
    input_set_text_entry(state);
    snprintf(hud_chat_line(), sizeof(main_chat.lines[0][0]), "%s", text);
}

// Points of a candidate against the word: 2 per equal character, 1 per
// character equal but for letter case or matched by '*'; 0 at the first other.
static int hud_complete_score(const char* candidate, const char* word) {
    int score = 0;
    // The loop ends with the shorter string, so a prefix is enough: "/sq" scores 6 against
    // "/squad". An empty word scores 0 and therefore matches nothing.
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

// Returns the best scoring candidate, or null when nothing scores above 0. The result points into
// player names, team names, the command table or the static id texts, so it is not the caller's to
// free and may change later.
const char* hud_game_complete(const char* word) {
    // Static because a pointer into it can be returned. Eight bytes hold the longest text, "#255",
    // with its terminator.
    static char ids[256][8];
    const char* best = nullptr;
    int best_score = 0;
    auto consider = [&](const char* candidate) {
        int score = hud_complete_score(candidate, word);
        // The strict comparison keeps the first of equal candidates. With players 1 and 10
        // connected, "#1" scores 4 against both ids and player 1 is kept.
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
    // Without a space the whole line is the word, which is how a command at the start of the line
    // gets completed.
    char* word = space ? space + 1 : line;
    const char* candidate = hud_game_complete(word);
    if (!candidate)
        return;
    size_t candidate_length = strlen(candidate);
    // The length still includes the letters about to be replaced, so the test is on the old line
    // plus the whole candidate: "hi /sq" with "/squad" counts 6 + 6 = 12.
    if (candidate_length + length >= HUD_CHAT_TYPED_MAX)
        return;
    char copy[NETWORK_NAME_CAPACITY + NETWORK_TEAM_NAME_BYTES + 16];
    snprintf(copy, sizeof(copy), "%s", candidate);
    // Only the storage from the word's start onward is available, since the text before it stays
    // in place.
    size_t room = sizeof(main_chat.lines[0][0]) - (size_t)(word - line);
    snprintf(word, room, "%s", copy);
}

// The clipboard is appended as far as the line's storage goes.
static void hud_chat_paste(void) {
    const char* clip = window_clipboard_text();
    if (!clip)
        return;
    size_t length = hud_chat_length();
    // One byte is held back for the terminator written below. On a full line the room is 0 and
    // nothing is appended.
    size_t room = sizeof(main_chat.lines[0][0]) - 1 - length;
    size_t n = strnlen(clip, room);
    memcpy(hud_chat_line() + length, clip, n);
    hud_chat_line()[length + n] = 0;
}

static void hud_chat_send(void) {
    if (hud_chat_length() == 0)
        return;
    PacketChat chat = {};
    chat.player_id = local_player_id;
    // The chat type comes from the text entry state, so the line must be sent before that state is
    // reset to 0.
    chat.chat_type = input_text_entry() == 2 ? CHAT_TEAM : CHAT_ALL;
    snprintf(chat.text, sizeof(chat.text), "%s", hud_chat_line());
    network_send_packet(chat);
}

static void hud_game_key_typing(int key, int action, int mods) {
    // Completion is handled first and only on release. The keys below respond to whatever action
    // is not a press.
    if (action == HUD_KEY_RELEASE && key == INPUT_BIND_SCORE) {
        hud_chat_complete();
        return;
    }
    if (action == HUD_KEY_PRESS)
        return;
    if (key == INPUT_BIND_PASTE && mods) {
        hud_chat_paste();
    } else if (key == INPUT_BIND_ENTER) {
        // An empty line sends nothing, but Enter still closes the entry.
        hud_chat_send();
        input_set_text_entry(0);
    } else if (key == INPUT_BIND_QUIT) {
        input_set_text_entry(0);
    } else if (key == INPUT_BIND_BACKSPACE) {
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

// Both times get the same moment, so the switch and the display of the item start together. The
// item_show flag is also read by the right button and the wheel.
static void hud_item_shown(player* p, float now) {
    p->item_switch_time = p->item_show_time = now;
    p->item_show = 1;
}

// Searches the 8 by 8 palette with the top byte ignored. If a colour occurs twice, the lowest hue
// wins, then the lowest shade. On failure the outputs are left unwritten, so callers must test the
// result first.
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
    // A block colour need not come from the palette, as one picked from the world or the fog may
    // lie between its entries. Stepping then restarts from a fixed entry.
    if (!hud_game_palette_find(color, &s, &h))
        return palette_color(3, 0);
    // Adding 7 modulo 8 steps back by one without going negative: 3 becomes 2 and 0 wraps to 7.
    if (key == INPUT_BIND_SHADE_LEFT)
        s = (s + 7) % 8;
    else if (key == INPUT_BIND_SHADE_RIGHT)
        s = (s + 1) % 8;
    else if (key == INPUT_BIND_HUE_DOWN)
        h = (h + 1) % 8;
    else if (key == INPUT_BIND_HUE_UP)
        h = (h + 7) % 8;
    return palette_color(s, h);
}

// The lowest byte goes to index 0. hud_block_color packs in the same order, so a palette colour
// survives the round trip and can be found again for the next step.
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
            p->block_color[i] = (uint8_t)(gfx_fog_color[i] * 255);
    } else {
        uint32_t c = map_get(hit->x, hit->y, hit->z);
        // The factor runs from 1 at damage level 0 down to 0.25 at level 100, so a colour never
        // goes fully black through damage alone. At level 50 it is 0.625, which turns a channel of
        // 200 into 125.
        float k = (100 - map_damage_level(hit->x, hit->y, hit->z)) / 100.0f * 0.75f + 0.25f;
        for (int i = 0; i < 3; i++)
            p->block_color[i] = (uint8_t)(((c >> (8 * i)) & 255) * k);
    }
    network_send_block_color();
}

static void hud_select_item(player* p, int item, float now) {
    // Choosing the item already in hand must not go further, or previous_item would become the
    // same item and the last-tool key would have nothing to return to.
    if (p->held_item == item)
        return;
    weapon_stock.previous_item = p->held_item;
    p->held_item = (uint8_t)item;
    hud_local_sound(&sound_fx.switch_item);
    hud_item_shown(p, now);
}

static void hud_volume(int change) {
    // The setting stays within 0 to 10 and is passed on as a fraction, so 7 becomes 0.7. A change
    // of 0 keeps the level but still applies and prints it.
    settings.volume = std::clamp(settings.volume + change, 0, 10);
    sound_volume(settings.volume / 10.0f);
    char text[32];
    snprintf(text, sizeof(text), "Volume: %i", settings.volume);
    main_chat_push(0, 255, text);
}

// ---- menus and the leave-game question ----

static void hud_exit_toggle(void) {
    // The pointer is captured exactly while the question is not shown, so the flag and the capture
    // have to change together.
    hud_play.exit_prompt = !hud_play.exit_prompt;
    hud_game_capture_pointer(!hud_play.exit_prompt);
}

// Sends the complete player description used to enter the game. After joining, hud_menu_choice
// sends the smaller team or weapon change packets instead.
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

// Menu 1 picks a team and menu 2 a weapon; 0 means none is open. Before joining, a playing team is
// remembered in chosen_team and the weapon menu follows, so a single join packet carries both.
// Spectators skip the weapon step.
static void hud_menu_choice(int choice) {
    if (hud_play.select_menu == 1) {
        uint8_t team = choice == 0 ? TEAM_1 : choice == 1 ? TEAM_2 : TEAM_SPECTATOR;
        if (network_connection.joined) {
            network_send_packet(PacketChangeTeam{local_player_id, team});
            hud_play.select_menu = 0;
        } else if (team != TEAM_SPECTATOR) {
            hud_play.chosen_team = team;
            hud_play.select_menu = 2;
        } else {
            hud_play.chosen_team = TEAM_SPECTATOR;
            hud_send_join(TEAM_SPECTATOR, 0);
            hud_play.select_menu = 0;
        }
    } else {
        if (network_connection.joined)
            network_send_packet(PacketChangeWeapon{local_player_id, (uint8_t)choice});
        else
            hud_send_join(hud_play.chosen_team, (uint8_t)choice);
        hud_play.select_menu = 0;
    }
}

static void hud_menu_key(int key) {
    // Three consecutive item keys give choices 0 to 2. In the team menu these are the first team,
    // the second team and spectating.
    if (key >= INPUT_BIND_ITEM_1 && key <= INPUT_BIND_ITEM_1 + 2) {
        hud_menu_choice(key - INPUT_BIND_ITEM_1);
        return;
    }
    int opener = hud_play.select_menu == 1 ? INPUT_BIND_TEAM_MENU : INPUT_BIND_WEAPON_MENU;
    if (key != opener && key != INPUT_BIND_QUIT)
        return;
    // Before joining the player cannot leave the choice without choosing.
    if (network_connection.connected && !network_connection.joined) {
        // The quit key still raises the leave-game question here, so the player can get out of the
        // server without picking a team.
        if (key == INPUT_BIND_QUIT)
            hud_exit_toggle();
        return;
    }
    hud_play.select_menu = 0;
}

// ---- keyboard ----

static void hud_key_offline(player* p, int key) {
    if (key >= INPUT_BIND_CAMERA_0 && key <= INPUT_BIND_CAMERA_3) {
        camera.mode = (uint8_t)(key - INPUT_BIND_CAMERA_0);
    } else if (key == INPUT_BIND_SNEAK) {
        LOG_DEBUG("%f,%f,%f,%f,%f", camera.x, camera.y, camera.z, camera.rot_y, camera.rot_x);
        p->pos = vec3{256, 63, 256};
    } else if (key == INPUT_BIND_VOLUME_UP || key == INPUT_BIND_VOLUME_DOWN) {
        hud_volume(0);
    }
}

static void hud_key_connected(player* p, int key, float now) {
    if (key == INPUT_BIND_LAST_TOOL) {
        // Held and previous item are exchanged, so using the key twice brings back the first item.
        int held = p->held_item;
        p->held_item = (uint8_t)weapon_stock.previous_item;
        weapon_stock.previous_item = held;
        hud_item_shown(p, now);
    } else if (key == INPUT_BIND_VOLUME_UP) {
        hud_volume(1);
    } else if (key == INPUT_BIND_VOLUME_DOWN) {
        hud_volume(-1);
    }
}

// Everything a released key does while no line is being typed.
static void hud_key_released(int key) {
    player* p = &players[local_player_id];
    float now = window_clock();
    bool first_person = camera.mode == CAM_FIRST_PERSON;
    if (!network_connection.connected)
        hud_key_offline(p, key);
    else
        hud_key_connected(p, key, now);
    if (key == INPUT_BIND_CHAT)
        hud_chat_open(1, "");
    else if (key == INPUT_BIND_COMMAND)
        hud_chat_open(1, "/");
    // The yes key has two roles: it confirms leaving while the question is shown and otherwise
    // opens a team chat line. The question must therefore be tested first.
    if (hud_play.exit_prompt && key == INPUT_BIND_NO) {
        hud_play.exit_prompt = 0;
        hud_game_capture_pointer(true);
    } else if (hud_play.exit_prompt && key == INPUT_BIND_YES) {
        hud_change(&hud_serverlist);
        // The screen has been changed, so the rest of this key's in-game handling is skipped.
        return;
    } else if (key == INPUT_BIND_YES) {
        hud_chat_open(2, "");
    }
    // The range test relies on the four colour keys having consecutive binding values, with hue up
    // first and shade right last.
    if (key >= INPUT_BIND_HUE_UP && key <= INPUT_BIND_SHADE_RIGHT && first_person && p->held_item == TOOL_BLOCK) {
        hud_set_block_color(p, hud_game_palette_step(hud_block_color(p), key));
        network_send_block_color();
    }
    if (key == INPUT_BIND_RELOAD && first_person && p->held_item == TOOL_GUN)
        weapon_reload();
    // An open menu takes the key for itself. Without the else, a number key would choose from the
    // menu and also switch items, and a key that had just closed a menu could open it again.
    if (hud_play.select_menu) {
        hud_menu_key(key);
    } else {
        // The item is the key's offset from the first item key, so the order of these bindings
        // must match the TOOL_ values.
        if (key >= INPUT_BIND_ITEM_1 && key <= INPUT_BIND_ITEM_4 && first_person)
            hud_select_item(p, key - INPUT_BIND_ITEM_1, now);
        if (key == INPUT_BIND_TEAM_MENU)
            hud_play.select_menu = 1;
        else if (key == INPUT_BIND_WEAPON_MENU)
            hud_play.select_menu = 2;
        if (key == INPUT_BIND_QUIT)
            hud_exit_toggle();
    }
    if (key == INPUT_BIND_PICK_COLOR && p->held_item == TOOL_BLOCK)
        hud_pick_color(p, now);
}

void hud_game_key(int key, int action, int mods, int code) {
    // While a line is being typed, keys go to the editor alone, so letters in a message cannot
    // reload, switch items or open menus.
    if (input_text_entry()) {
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

// Walks the ids in a ring, starting beside the given one. Adding 255 under the mask is a step
// back, so 0 leads to 255. The 255 tries cover each other id once, and with no visible player the
// starting id is returned unchanged.
int hud_game_follow_step(int from, int direction) {
    int id = from & 255;
    for (int tries = 0; tries < 255; tries++) {
        id = (id + (direction < 0 ? 255 : 1)) & 255;
        if (hud_follow_visible(id))
            return id;
    }
    return from;
}

// Distance is measured from the camera, not from the followed player, and left squared because it
// is only compared. The current id is skipped, so a repeated call moves on to someone else if
// another living, visible player exists.
int hud_game_follow_nearest(int from) {
    int best = from;
    float best_d = 0;
    for (int i = 0; i < 256; i++) {
        const player& p = players[i];
        if (i == (from & 255) || !p.alive || !hud_follow_visible(i))
            continue;
        float dx = p.pos.x - camera.x, dy = p.pos.y - camera.y, dz = p.pos.z - camera.z;
        float d = dx * dx + dy * dy + dz * dz;
        // While best still equals the starting id no candidate has been found, so the first is
        // taken whatever its distance.
        if (best == from || d < best_d) {
            best = i;
            best_d = d;
        }
    }
    return best;
}

// Ends the line begun by a right press. The block tool must still be in hand and an end cell must
// be found, otherwise nothing is sent or spent.
static void hud_line_finish(player* p, float now) {
    int end[3];
    if (!hud_play.line_build || p->held_item != TOOL_BLOCK || !weapon_placement_cell(end))
        return;
    // Both ends are converted from render to network cells first, so the length is counted in the
    // same coordinates that the packet carries.
    network_cell a = network_cell_from_render({hud_play.line_start[0], hud_play.line_start[1], hud_play.line_start[2]});
    network_cell b = network_cell_from_render({end[0], end[1], end[2]});
    int n = map_protocol_line(a.x, a.y, a.z, b.x, b.y, b.z, nullptr);
    // The line is sent whole or not at all: with 10 blocks, a line of 4 leaves 6 and a line of 12
    // sends nothing. This test also keeps the subtraction from going below zero.
    if (n <= weapon_stock.blocks) {
        PacketBlockLine line = {};
        line.player_id = local_player_id;
        line.start_x = a.x;
        line.start_y = a.y;
        line.start_z = a.z;
        line.end_x = b.x;
        line.end_y = b.y;
        line.end_z = b.z;
        network_send_packet(line);
        weapon_stock.blocks = (uint8_t)(weapon_stock.blocks - n);
    }
    // Set even when the blocks did not suffice, so the half-second wait before the next line
    // applies either way.
    p->item_disabled_time = now;
}

static void hud_button_left_event(player* p, bool press, float now) {
    input_button_set(INPUT_MOUSE_LEFT, press);
    bool first_person = camera.mode == CAM_FIRST_PERSON;
    // A grenade takes both halves of the click: pressing pulls the pin and letting go throws. Each
    // half checks the stock and the half-second wait again.
    if (first_person && p->held_item == TOOL_GRENADE && weapon_stock.grenades > 0 && now - p->item_disabled_time >= 0.5f) {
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
    if (camera.mode == CAM_DEATH) {
        // In the death camera the left button goes to the previous visible player and the right
        // button to the next.
        camera.follow_id = hud_game_follow_step(camera.follow_id, -1);
        camera.follow_distance = 0;
    }
}

static void hud_button_right_event(player* p, bool press, float now) {
    if (press && p->held_item == TOOL_GUN) {
        // While the item is still being shown after a switch, a press clears the secondary bit;
        // otherwise each press toggles it.
        if (p->item_show)
            p->input_buttons &= (uint8_t)~PLAYER_BUTTON_SECONDARY;
        else
            p->input_buttons ^= PLAYER_BUTTON_SECONDARY;
    }
    if (press) {
        // Any earlier line is dropped on a new press. The flag is set again only if a start cell
        // was found, so hud_line_finish never uses a stale start.
        hud_play.line_build = 0;
        if (p->held_item == TOOL_BLOCK && now - p->item_disabled_time >= 0.5f && weapon_placement_cell(hud_play.line_start))
            hud_play.line_build = 1;
    } else {
        hud_line_finish(p, now);
        hud_play.line_build = 0;
    }
    input_button_set(INPUT_MOUSE_RIGHT, press);
    if (press) {
        p->secondary_press_time = now;
        if (camera.mode == CAM_DEATH) {
            camera.follow_id = hud_game_follow_step(camera.follow_id, 1);
            camera.follow_distance = 0;
        }
    }
}

void hud_game_button(int button, int action, int mods) {
    player* p = &players[local_player_id];
    float now = window_clock();
    bool press = action == INPUT_PRESS;
    if (button == INPUT_MOUSE_LEFT) {
        hud_button_left_event(p, press, now);
    } else if (button == INPUT_MOUSE_RIGHT) {
        hud_button_right_event(p, press, now);
    } else if (button == INPUT_MOUSE_MIDDLE) {
        input_button_set(INPUT_MOUSE_MIDDLE, press);
        if (press && camera.mode == CAM_DEATH)
            camera.follow_id = hud_game_follow_nearest(camera.follow_id);
    }
}

void hud_game_pointer(double x, double y) {
    camera_mouse_move(x, y, !hud_play.exit_prompt);
}

// ---- wheel ----

int hud_game_wheel_item(int held, double yoffset, bool has_blocks, bool has_gun, bool has_grenades) {
    // Scrolling up walks backwards through spade, block, gun and grenade, and scrolling down walks
    // forwards.
    if (yoffset > 0) {
        switch (held) {
        case TOOL_SPADE: return has_grenades ? TOOL_GRENADE : TOOL_GUN;
        case TOOL_BLOCK: return TOOL_SPADE;
        case TOOL_GUN: return has_blocks ? TOOL_BLOCK : TOOL_SPADE;
        default: return has_gun ? TOOL_GUN : TOOL_BLOCK;
        }
    }
    // Going down, items without stock are passed over: with no blocks and no ammunition but two
    // grenades, the spade leads straight to the grenade. The spade needs no stock, so it is the
    // final fallback.
    switch (held) {
    case TOOL_SPADE:
        return has_blocks ? TOOL_BLOCK : has_gun ? TOOL_GUN : has_grenades ? TOOL_GRENADE : TOOL_SPADE;
    case TOOL_BLOCK: return has_gun ? TOOL_GUN : has_grenades ? TOOL_GRENADE : TOOL_SPADE;
    case TOOL_GUN: return has_grenades ? TOOL_GRENADE : TOOL_SPADE;
    default: return TOOL_SPADE;
    }
}

void hud_game_wheel(double yoffset) {
    if (camera.mode != CAM_FIRST_PERSON || yoffset == 0)
        return;
    player* p = &players[local_player_id];
    // Only the first step of a quick scroll records the previous item, because item_show is set
    // from then on. Scrolling from the gun past the grenade to the spade thus lets the last-tool
    // key return to the gun.
    if (!p->item_show)
        weapon_stock.previous_item = p->held_item;
    p->held_item = (uint8_t)hud_game_wheel_item(p->held_item, yoffset, weapon_stock.blocks > 0,
                                                weapon_stock.magazine + weapon_stock.reserve > 0, weapon_stock.grenades > 0);
    hud_local_sound(&sound_fx.switch_item);
    hud_item_shown(p, window_clock());
}
