// The in-game screen's 2D pass: everything drawn over the world, in window
// pixels with the origin bottom-left, laid out in a virtual 800 x 600 space.
#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "camera.h"
#include "config.h"
#include "demo.h"
#include "font.h"
#include "hud.h"
#include "hud_game.h"
#include "input.h"
#include "main.h"
#include "map.h"
#include "network.h"
#include "player.h"
#include "sound.h"
#include "texture.h"
#include "tracer.h"
#include "weapon.h"
#include "window.h"
#include "window_clock.h"


// One frame's layout: window size, the two factors and the time.
struct hud_frame {
    // Window size in pixels, then the factors from the 800 x 600 layout to pixels. Nearly every
    // length, horizontal ones included, is multiplied by sy so that shapes keep their proportions
    // on wide windows; sx places just the left edge of the network graph.
    float w, h, sx, sy, now;
};

// Chat colours keep red in the low byte: 0x000000FF is pure red and 0x00FF0000 pure blue.
static void hud_color_int(int c) {
    glColor3ub((GLubyte)(c & 255), (GLubyte)((c >> 8) & 255), (GLubyte)((c >> 16) & 255));
}

// The team's colour scaled by k; other teams leave the current colour.
static bool hud_team_color(int team, float k = 1.0f) {
    // The false return lets a caller choose its own colour for a neutral territory or a spectator.
    // Callers that ignore it draw in whatever colour was set last.
    if (team != TEAM_1 && team != TEAM_2)
        return false;
    const PacketColor& c = team == TEAM_1 ? game_state.team_1_color : game_state.team_2_color;
    glColor3ub((GLubyte)(c.r * k), (GLubyte)(c.g * k), (GLubyte)(c.b * k));
    return true;
}

// The width is measured with the font in use, so font_use has to come before this call, not
// between measuring and drawing.
static void hud_text_right(float right, float top, float size, const char* text) {
    font_draw(right - font_width(size, text), top, size, text);
}

static void hud_network_graph(const hud_frame& f) {
    float sx = f.sx, sy = f.sy;
    if (network_joining())
        glColor3f(1, 1, 1);
    else
        glColor3f(0, 0, 0);
    // The inner quad only marks the depth buffer, so the outer one leaves a one-pixel frame.
    glEnable(GL_DEPTH_TEST);
    // Colour writes are off but depth writes stay on, so this quad is invisible and still leaves
    // its depth behind. The larger quad, at the same depth, then fails GL_NOTEQUAL over the inner
    // area and colours just the rim.
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    texture_draw_plain(8 * sx, 380 * sy, 160 * sy, 160 * sy);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthFunc(GL_NOTEQUAL);
    texture_draw_plain(7 * sx, 381 * sy, 162 * sy, 162 * sy);
    // The depth function is lasting GL state, so it is put back before the test is switched off;
    // otherwise later depth-tested drawing would run with GL_NOTEQUAL.
    glDepthFunc(GL_LEQUAL);
    glDisable(GL_DEPTH_TEST);
    font_use(FONT_TERMINAL);
    for (int i = 0; i < NETWORK_HISTORY; i++) {
        // The history is read backwards: its last entry becomes the leftmost bar and entry 0 the
        // rightmost.
        const network_stats& e = network_connection.history[NETWORK_HISTORY - 1 - i];
        // The three values are stacked by adding each to the one before, with every sum capped at
        // the graph's height of 160. Received 4500, sent 1800 and ping 100 give a = 50, b = 50 +
        // 20 = 70 and c = 70 + 4 = 74.
        float a = std::min(e.received / 90.0f, 160.0f);
        float b = std::min(e.sent / 90.0f + a, 160.0f);
        float c = std::min(e.ping / 25.0f + b, 160.0f);
        float x = 8 * sx + 4 * i * sy;
        glColor3f(1, 0, 0);
        // All three bars stand on the line at 220 and are drawn tallest first. The shorter ones
        // cover the lower part, so with tops of 74, 70 and 50 red shows for 4 units, blue for 20
        // and green for 50. Another order would hide the small bars.
        texture_draw_plain(x, (220 + c) * sy, 4 * sy, c * sy);
        glColor3f(0, 0, 1);
        texture_draw_plain(x, (220 + b) * sy, 4 * sy, b * sy);
        glColor3f(0, 1, 0);
        texture_draw_plain(x, (220 + a) * sy, 4 * sy, a * sy);
        // The labels are drawn on the first pass alone, once per frame, and take their numbers
        // from entry 1 rather than entry 0. Their colours act as the graph's legend.
        if (i == 0) {
            const network_stats& last = network_connection.history[1];
            char text[64];
            glColor3f(1, 0, 0);
            snprintf(text, sizeof(text), "ping: %i", last.ping);
            font_draw(8 * sx, 202 * sy, 8 * sy, text);
            glColor3f(0, 0, 1);
            snprintf(text, sizeof(text), "out: %i b/s", last.sent);
            font_draw(8 * sx + 80 * sy, 212 * sy, 8 * sy, text);
            glColor3f(0, 1, 0);
            snprintf(text, sizeof(text), "in: %i b/s", last.received);
            font_draw(8 * sx, 212 * sy, 8 * sy, text);
        }
    }
    // Helpers that switch to the terminal font switch back before they return, because the other
    // drawing code relies on the fixedsys font chosen at the start of the frame.
    font_use(FONT_FIXEDSYS);
    glColor3f(1, 1, 1);
}

static void hud_download_screen(const hud_frame& f) {
    float w = f.w, h = f.h, sy = f.sy;
    glColor3f(1, 1, 1);
    // The splash keeps a 4:3 shape at 70% of the window height, whatever the window's width.
    float splash_w = h * 4.0f / 3.0f * 0.7f, splash_h = h * 0.7f;
    texture_draw(&texture_splash, (w - splash_w) / 2, 560 * sy, splash_w, splash_h);
    // A size of 0 gives an empty bar instead of a division by zero, and the cap keeps the bar
    // inside its 440 units if more arrives than was announced.
    float p = network_map.size ? std::min((float)network_map.received / (float)network_map.size, 1.0f) : 0.0f;
    float left = (w - 440 * sy) / 2, top = h / 4;
    glColor3ub(68, 68, 68);
    // The bar is two quads side by side: the grey rest on the right, then the yellow part on the
    // left. With p = 0.25 yellow takes 110 units and grey the remaining 330, starting at 110.
    texture_draw(&texture_white, left + p * 440 * sy, top, (1 - p) * 440 * sy, 20 * sy);
    glColor3ub(255, 255, 50);
    texture_draw(&texture_white, left, top, p * 440 * sy, 20 * sy);
    char text[300];
    snprintf(text, sizeof(text), "Loading Map %iKB/%iKB", (int)(network_map.received / 1024),
             (int)(network_map.size / 1024));
    glColor3ub(69, 69, 69);
    font_draw_centered(w / 2, 130 * sy, 27 * sy, text);
    glColor3ub(255, 255, 50);
    font_use(FONT_TERMINAL);
    snprintf(text, sizeof(text), "Joining %s", network_server_address[0] ? network_server_address : "a server");
    font_draw(0, 8 * sy, 8 * sy, text);
    font_use(FONT_FIXEDSYS);
    glColor3f(1, 1, 1);
}

static void hud_menu_texts(const hud_frame& f) {
    float w = f.w, top = 61 * f.sy, size = 18 * f.sy;
    char text[64];
    glColor3f(1, 0, 0);
    // The spectate line sits between the two team lines, so the keys read 1, 3, 2 from left to
    // right; the team lines keep to the sides where hud_game_team_figures puts the two figures.
    // With no menu up, no text is drawn.
    if (hud_play.select_menu == 1) {
        snprintf(text, sizeof(text), "Press 1 to join %s", game_state.team_1_name);
        font_draw_centered(w / 4, top, size, text);
        snprintf(text, sizeof(text), "Press 2 to join %s", game_state.team_2_name);
        font_draw_centered(3 * w / 4, top, size, text);
        font_draw_centered(w / 2, top, size, "Press 3 to spectate");
    } else if (hud_play.select_menu == 2) {
        font_draw_centered(w / 4, top, size, "Press 1 to select");
        font_draw_centered(w / 2, top, size, "Press 2 to select");
        font_draw_centered(3 * w / 4, top, size, "Press 3 to select");
    }
    glColor3f(1, 1, 1);
}

static void hud_score_lines(const hud_frame& f) {
    char text[32];
    for (int team = 0; team < 2; team++) {
        if (game_state.gamemode == GAMEMODE_CTF) {
            int score = team == 0 ? game_state.ctf.team_1_score : game_state.ctf.team_2_score;
            snprintf(text, sizeof(text), "%i-%i", score, game_state.ctf.capture_limit);
        } else if (game_state.gamemode == GAMEMODE_TC) {
            // A team's score in this mode is the number of territories it holds now. Two held out
            // of five reads "2-5"; a territory of neither team counts for neither side.
            int owned = 0;
            for (int i = 0; i < game_state.tc.territory_count; i++)
                owned += game_state.tc.territories[i].team == team;
            snprintf(text, sizeof(text), "%i-%i", owned, game_state.tc.territory_count);
        } else {
            return;  // no score line is defined for another mode
        }
        hud_team_color(team);
        font_draw_centered(team == 0 ? f.w / 4 : 3 * f.w / 4, 487 * f.sy, 53 * f.sy, text);
    }
}

static void hud_scoreboard(const hud_frame& f) {
    float w = f.w, sy = f.sy;
    char text[64];
    if (network_connection.connected && network_connection.joined) {
        font_use(FONT_TERMINAL);
        glColor3f(1, 0, 0);
        snprintf(text, sizeof(text), "PING: %ims", network_ping());
        font_draw_centered(w / 2, 0.92f * f.h, 8 * sy, text);
        font_use(FONT_FIXEDSYS);
    }
    hud_score_lines(f);
    hud_score_row rows[256];
    int count = hud_game_score_rows(rows);
    // Team columns at a quarter and three quarters; spectators, without a score, in the middle.
    int row[3] = {0, 0, 0};
    // The rows come sorted by score over all teams. Dealing them out in that order keeps each
    // column sorted too, with its own row counter.
    for (int i = 0; i < count; i++) {
        const player& p = players[rows[i].id];
        int column = p.team == TEAM_1 ? 0 : p.team == TEAM_2 ? 1 : 2;
        float x = column == 0 ? w / 4 : column == 1 ? 3 * w / 4 : w / 2;
        // The counter advances only for the column that takes the row: its first line has its top
        // at 427, the second at 409, the third at 391.
        float top = (427 - 18 * row[column]++) * sy;
        // The local player is tested first, so that row stays yellow even while the player is
        // dead.
        if (rows[i].id == local_player_id)
            glColor3f(1, 1, 0);
        else if (!p.alive)
            glColor3f(0.6f, 0.6f, 0.6f);
        else
            glColor3f(1, 1, 1);
        // The name ends at the column's centre line and the id and score start to the right of it,
        // so names of different lengths still line up.
        hud_text_right(x, top, 18 * sy, p.name);
        snprintf(text, sizeof(text), "#%i", rows[i].id);
        font_draw(x + 8.82f * sy, top, 18 * sy, text);
        if (column < 2) {
            snprintf(text, sizeof(text), "%i", p.score);
            font_draw(x + 44.1f * sy, top, 18 * sy, text);
        }
    }
    glColor3f(1, 1, 1);
}

static void hud_death_camera(const hud_frame& f) {
    float w = f.w, sy = f.sy;
    // The mask keeps the index within the 256 player slots.
    int followed = camera.follow_id & 255;
    if (followed != local_player_id) {
        font_use(FONT_TERMINAL);
        hud_team_color(players[followed].team);
        font_draw_centered(w / 2, f.h / 4, 8 * sy, players[followed].name);
        font_use(FONT_FIXEDSYS);
    }
    glColor3f(1, 1, 0);
    font_draw_centered(w / 2, f.h, 18 * sy, "Click to switch players");
    // Seconds since death. The countdown is shown while this is below the respawn time, which
    // keeps n at 1 or more: with a respawn time of 5, 2.4 seconds give 5 - 2 = 3 and 4.9 seconds
    // give 1.
    float since = f.now - player_local.death_time;
    if (since < player_local.respawn_time) {
        glColor3f(1, 0, 0);
        int n = player_local.respawn_time - (int)since;
        char text[32];
        snprintf(text, sizeof(text), "INSERT COIN:%i", n);
        font_draw_centered(w / 2, 53 * sy, 53 * sy, text);
        // This runs every frame, so the beep is tied to the number changing: beep2 at 3 and at 2,
        // beep1 at 1. The sound comes from the drawing code, so it is silent while the HUD is
        // hidden.
        if (n != player_local.respawn_last && n <= 3)
            sound_play(nullptr, SOUND_AT_LISTENER, n == 1 ? &sound_fx.beep1 : &sound_fx.beep2, 0, 0, 0);
        player_local.respawn_last = n;
    }
    glColor3f(1, 1, 1);
}

static void hud_controls_table(const hud_frame& f) {
    float w = f.w, sy = f.sy;
    glColor3f(1, 1, 1);
    texture_draw(&texture_splash, (w - 240 * sy) / 2, 599 * sy, 240 * sy, 180 * sy);
    glColor3f(1, 1, 0);
    font_draw_centered(w / 2, 420 * sy, 27 * sy, "CONTROLS");
    // Rows of 18 from 393 down, closer when there are too many to end above
    // the menus' line (its top at 61).
    int n = (int)hud_controls_rows.size();
    // The 19 rows give 311 / 18 = 17.28 units instead of 18. The last row then has its top at 82
    // and ends near 64.7, just above the menu line at 61. The text size follows the pitch, so rows
    // do not overlap.
    float pitch = std::min(18.0f, (393.0f - 64.0f - 18.0f) / (float)(n - 1)), size = pitch * sy;
    float space = font_width(size, " ");
    for (int i = 0; i < n; i++) {
        float top = (393 - pitch * (float)i) * sy;
        char keys[96];
        hud_controls_row_keys(hud_controls_rows[i], keys, sizeof(keys));
        hud_text_right(w / 2, top, size, hud_controls_rows[i].action);
        font_draw(w / 2 + space, top, size, keys);
    }
    glColor3f(1, 1, 1);
}

static void hud_gun_sight(const hud_frame& f, const player* p) {
    texture* sight = p->weapon == WEAPON_RIFLE ? &texture_semi : p->weapon == WEAPON_SHOTGUN ? &texture_shotgun : &texture_smg;
    // Fraction of the weapon's shot delay that has passed. The sight jumps to 1.25 times its size
    // at the shot and shrinks evenly back to 1: halfway through the delay k is 1.125.
    float t = (f.now - weapon_stock.last_shot) / weapon_delay(p->weapon);
    float k = t < 1 ? 1 + 0.25f * (1 - t) : 1;
    float width = 4.0f / 3.0f * f.h * k, height = f.h * k;
    // The top edge moves with k so that the sight stays centred while it grows. At k = 1.25 it
    // reaches from -0.125 to 1.125 of the window height.
    texture_draw(sight, (f.w - width) / 2, f.h * (0.5f + 0.5f * k), width, height);
}

static void hud_item_count(const hud_frame& f, const player* p) {
    float sy = f.sy;
    char text[32];
    texture* icon;
    float o = 0;
    glColor3f(1, 1, 0);
    if (p->held_item == TOOL_GUN) {
        snprintf(text, sizeof(text), "%i-%i", weapon_stock.magazine, weapon_stock.reserve);
        if (weapon_stock.magazine == 0)
            glColor3f(1, 0, 0);
        icon = p->weapon == WEAPON_RIFLE ? &texture_semiammo : p->weapon == WEAPON_SHOTGUN ? &texture_shotgunammo : &texture_smgammo;
    } else if (p->held_item == TOOL_GRENADE) {
        snprintf(text, sizeof(text), "%i", weapon_stock.grenades);
        icon = &texture_grenade;
    } else {
        // Whatever is neither gun nor grenade lands here, so the spade shows the block count as
        // well.
        snprintf(text, sizeof(text), "%i", weapon_stock.blocks);
        icon = &texture_block;
        // With the block in hand the palette fills the 64-unit corner at the bottom right, so icon
        // and count move left by that much, cut to whole pixels: at sy = 1.3 by 83.
        if (p->held_item == TOOL_BLOCK)
            o = (float)(int)(64 * sy);
    }
    float x = f.w - 44 * sy - o;
    texture_draw(icon, x, 44 * sy, 32 * sy, 32 * sy);
    hud_text_right(x, 53 * sy, 53 * sy, text);
}

static void hud_palette(const hud_frame& f, const player* p) {
    float w = f.w, sy = f.sy;
    // Packs the three bytes as 0x00BBGGRR, the form hud_game_palette_find expects.
    uint32_t color = p->block_color[0] | (p->block_color[1] << 8) | (p->block_color[2] << 16);
    int shade, hue;
    if (hud_game_palette_find(color, &shade, &hue)) {
        // The marker changes between white and black four times a second, so it stands out against
        // both light and dark cells.
        GLubyte c = ((int)(f.now * 4) & 1) ? 255 : 0;
        glColor3ub(c, c, c);
        // The marker is one unit left of and above its cell: for shade 0 and hue 0 it starts at w
        // - 65 and 65, while the palette starts at w - 64 and 64. It has to come before the
        // palette, which is drawn over it.
        texture_draw_plain(w + (8 * shade - 65) * sy, (65 - 8 * hue) * sy, 8 * sy, 8 * sy);
    }
    glColor3f(1, 1, 1);
    texture_draw(&texture_color_palette, w - 64 * sy, 64 * sy, 64 * sy, 64 * sy);
}

static void hud_first_person(const hud_frame& f) {
    const player* p = &players[local_player_id];
    float w = f.w, h = f.h, sy = f.sy;
    glColor3f(1, 1, 1);
    // hud_game_item_bar clears this button bit whenever it draws, so the item bar and the gun
    // sight do not go together.
    if (p->held_item == TOOL_GUN && (p->input_buttons & PLAYER_BUTTON_SECONDARY))
        hud_gun_sight(f, p);
    else
        texture_draw(&texture_target, (w - 16) / 2, (h + 16) / 2, 16, 16);
    if (f.now - player_local.damage_time < 0.5f) {
        // The second atan2f is the direction from the source to the camera; adding half a turn
        // makes it point at the source. Looking along +x at a source straight ahead gives 0 -
        // 3.1415 + 3.1415, about 0, so the angle is relative to the view.
        float angle = atan2f(p->orientation.z, p->orientation.x) -
                      atan2f(camera.z - player_local.damage_source[2], camera.x - player_local.damage_source[0]) + 3.1415f;
        texture_draw_rotated(&texture_indicator, w / 2, h / 2, 200, 200, angle);
    }
    char text[16];
    // A health of exactly 30 is already red.
    if (weapon_stock.health > 30)
        glColor3f(1, 1, 1);
    else
        glColor3f(1, 0, 0);
    snprintf(text, sizeof(text), "%i", weapon_stock.health);
    hud_text_right(w / 2, 53 * sy, 53 * sy, text);
    texture_draw(&texture_health, w / 2, 44 * sy, 32 * sy, 32 * sy);
    hud_item_count(f, p);
    if (p->held_item == TOOL_BLOCK)
        hud_palette(f, p);
    glColor3f(1, 1, 1);
}

static void hud_camera_elements(const hud_frame& f) {
    // Camera modes not listed here add nothing of their own.
    if (camera.mode == CAM_DEATH)
        hud_death_camera(f);
    else if (camera.mode == CAM_FIRST_PERSON)
        hud_first_person(f);
    else if (camera.mode == CAM_SELECTION)
        hud_controls_table(f);
}

// While a menu shows its line at the bottom, the chat moves up above it.
static void hud_chat(const hud_frame& f) {
    // At a height of 600 the newest line has its top at 90 and the sixth at 40, which would run
    // into a menu line at 61. Raised by 40, the sixth is at 80 and clears it.
    float sy = f.sy, base = 0.15f * f.h + (hud_play.select_menu ? 40 * sy : 0);
    glColor3f(1, 1, 1);
    font_use(FONT_TERMINAL);
    if (input_text_entry() == 1)
        font_draw(11 * sy, base + 20 * sy, 8 * sy, "Global:");
    else if (input_text_entry() == 2)
        font_draw(11 * sy, base + 20 * sy, 8 * sy, "Team:");
    if (input_text_entry()) {
        // One character more than a chat line, for the underscore that serves as the cursor.
        char line[sizeof(main_chat.lines[0][0]) + 1];
        snprintf(line, sizeof(line), "%s_", main_chat.lines[0][0]);
        font_draw(11 * sy, base + 10 * sy, 8 * sy, line);
    }
    // Entry 0 of the first list is the text being typed, so messages start at 1. The first list
    // runs down from the base line, the second down from the top of the window.
    for (int k = 1; k <= 6; k++) {
        // Messages disappear after 10 seconds, but opening the text entry brings back all six of
        // this list whatever their age. The second list has no such exception.
        if (f.now - main_chat.time[0][k] < 10 || input_text_entry()) {
            hud_color_int(main_chat.color[0][k]);
            font_draw(11 * sy, base - (k - 1) * 10 * sy, 8 * sy, main_chat.lines[0][k]);
        }
        if (f.now - main_chat.time[1][k] < 10) {
            hud_color_int(main_chat.color[1][k]);
            font_draw(11 * sy, f.h - 22 * sy - (k - 1) * 10 * sy, 8 * sy, main_chat.lines[1][k]);
        }
    }
    font_use(FONT_FIXEDSYS);
    glColor3f(1, 1, 1);
}

static void hud_capture_progress(const hud_frame& f) {
    const network_progressbar& bar = game_state.progressbar;
    // The range check also protects the index into the territory array below.
    if (game_state.gamemode != GAMEMODE_TC || bar.territory >= game_state.tc.territory_count)
        return;
    const PacketTerritory& t = game_state.tc.territories[bar.territory];
    if (t.team == bar.team)
        return;
    // Between updates the bar is carried forward from the last known value, by 0.05 a second for
    // each unit of rate. Progress 0.4 at rate 2 becomes 0.7 after 3 seconds. The lower bound keeps
    // a shrinking bar from going below empty.
    float p = std::max(bar.progress + (f.now - bar.update_time) * 0.05f * bar.rate, 0.0f);
    const player* local = &players[local_player_id];
    vec3 at = network_position_to_render({t.x, t.y, t.z});
    float dx = at.x - local->pos.x, dy = at.y - local->pos.y, dz = at.z - local->pos.z;
    // A full bar is hidden rather than capped, so the widths below stay within 440 units. 400 is
    // the square of 20 units, the same reach hud_game_carried uses for the objective model.
    if (p >= 1 || dx * dx + dy * dy + dz * dz > 400)
        return;
    float sy = f.sy, left = (f.w - 440 * sy) / 2, top = f.h / 4;
    if (!hud_team_color(t.team))
        glColor3f(0, 0, 0);
    // The right part keeps the owner's colour and the left part takes the capturing team's, black
    // standing for no team. At 0.7 the owner has 132 of the 440 units left.
    texture_draw(&texture_white, left + p * 440 * sy, top, (1 - p) * 440 * sy, 20 * sy);
    if (!hud_team_color(bar.team))
        glColor3f(0, 0, 0);
    texture_draw(&texture_white, left, top, p * 440 * sy, 20 * sy);
    glColor3f(1, 1, 1);
}

// Where world points (x, z) land on the map or in the minimap window, and
// which of them are drawn there.
struct hud_map_view {
    float left, top, sy;  // screen point of world (a, b)
    float a, b;           // world corner of the window (0, 0 for the full map)
    bool minimap;
    // One world unit covers sy pixels. On the minimap a is camera.x - 64, so the camera's own x
    // lands 64 units from the left edge, in the middle.
    float sx_of(float x) const { return left + (x - a) * sy; }
    // Window y grows upwards while z grows down the map, hence the subtraction.
    float sy_of(float z) const { return top - (z - b) * sy; }
    // The full map accepts every point. The minimap leaves out points exactly on its border as
    // well as those beyond it.
    bool inside(float x, float z) const { return !minimap || (0 < x - a && x - a < 128 && 0 < z - b && z - b < 128); }
    // Objectives are pulled to the minimap's edge so they still show their direction when far
    // away; tracers and players are tested with inside and dropped instead.
    void clamp(float* x, float* z) const {
        if (minimap) {
            *x = std::clamp(*x, a, a + 128);
            *z = std::clamp(*z, b, b + 128);
        }
    }
};

static void hud_map_marker(const hud_map_view& v, texture* t, float x, float z, float angle) {
    v.clamp(&x, &z);
    texture_draw_rotated(t, v.sx_of(x), v.sy_of(z), 12 * v.sy, 12 * v.sy, angle);
}

static void hud_map_objectives(const hud_map_view& v) {
    float size = 12 * v.sy;
    if (game_state.gamemode == GAMEMODE_CTF) {
        const PacketCtfState& ctf = game_state.ctf;
        const PacketIntel* intel[2] = {&ctf.team_1_intel, &ctf.team_2_intel};
        const float* base[2] = {ctf.team_1_base, ctf.team_2_base};
        for (int team = 0; team < 2; team++) {
            // A set bit means the intel is being carried (bit 0 for team 1's, bit 1 for team 2's),
            // and it then gets no marker. The packet's y is a ground coordinate and takes the
            // place of z on the map.
            if (!(ctf.intel_flags & (1 << team))) {
                hud_team_color(team);
                hud_map_marker(v, &texture_intel, intel[team]->x, intel[team]->y, 0);
            }
            float x = base[team][0], z = base[team][1];
            v.clamp(&x, &z);
            // The base is a slightly darkened square in the team's colour with the white medical
            // symbol on top, so the square has to be drawn first.
            hud_team_color(team, 0.94f);
            texture_draw_plain_rotated(v.sx_of(x), v.sy_of(z), size, size, 0);
            glColor3f(1, 1, 1);
            texture_draw_rotated(&texture_medical, v.sx_of(x), v.sy_of(z), size, size, 0);
        }
    } else if (game_state.gamemode == GAMEMODE_TC) {
        for (int i = 0; i < game_state.tc.territory_count; i++) {
            const PacketTerritory& t = game_state.tc.territories[i];
            if (!hud_team_color(t.team, 0.94f))
                glColor3f(0, 0, 0);
            hud_map_marker(v, &texture_command, t.x, t.y, 0);
        }
    }
}

static void hud_map_tracers(const hud_map_view& v) {
    // The tracer array may be absent, in which case there is nothing to mark.
    if (!tracers)
        return;
    for (int i = 0; i < TRACER_MAX; i++) {
        const tracer& t = tracers[i];
        if (!t.active || !v.inside(t.pos[0], t.pos[2]))
            continue;
        texture_draw_rotated(&texture_tracer, v.sx_of(t.pos[0]), v.sy_of(t.pos[2]), 15 * v.sy, 15 * v.sy,
                             -atan2f(t.velocity[2], t.velocity[0]) - 1.57075f);
    }
}

static void hud_map_players(const hud_map_view& v) {
    const player* local = &players[local_player_id];
    for (int i = 0; i < 256; i++) {
        const player& p = players[i];
        if (i == local_player_id) {
            // Offline (a map file) there is nobody to mark; a demo marks its recorder.
            if (!v.minimap || !p.connected || !p.alive || !(network_connection.connected || demo_playing()))
                continue;
            if (!v.inside(camera.x, camera.z))
                continue;
            // The own marker uses the camera's position and heading, not the player record's.
            glColor3f(0, 1, 1);
            texture_draw_rotated(&texture_player, v.sx_of(camera.x), v.sy_of(camera.z), 12 * v.sy, 12 * v.sy,
                                 camera.rot_y + 3.1415f);
            continue;
        }
        // Spectators are left off the full map but may appear on the minimap.
        if (!p.connected || !p.alive || (!v.minimap && p.team == TEAM_SPECTATOR))
            continue;
        // Enemies are shown only in the spectator camera mode. The test is on the camera, not on
        // the local player's team.
        if (camera.mode != CAM_SPECTATOR && p.team != local->team)
            continue;
        if (!v.inside(p.pos.x, p.pos.z))
            continue;
        // A spectator's marker keeps the colour of the marker before it.
        hud_team_color(p.team);
        texture_draw_rotated(&texture_player, v.sx_of(p.pos.x), v.sy_of(p.pos.z), 12 * v.sy, 12 * v.sy,
                             -atan2f(p.orientation.z, p.orientation.x) - 1.57075f);
    }
    // The loop skips the local slot on the full map, so the marker is added here, after the others
    // and on top of them. It needs no living or connected player, just a camera.
    if (!v.minimap) {
        glColor3f(0, 1, 1);
        texture_draw_rotated(&texture_player, v.sx_of(camera.x), v.sy_of(camera.z), 12 * v.sy, 12 * v.sy,
                             camera.rot_y + 3.1415f);
    }
    glColor3f(1, 1, 1);
}

static void hud_full_map(const hud_frame& f) {
    float sy = f.sy;
    // Centres the map in the window. For a 512 x 512 map the top is at 1111 / 2 + 1 = 556.5 and
    // the bottom at 44.5 in layout units.
    float x0 = (f.w - (map_dim_x + 1) * sy) / 2, y0 = ((599 + map_dim_z) / 2.0f + 1) * sy;
    glColor3f(1, 1, 1);
    texture_draw(&texture_minimap, x0, y0, 512 * sy, 512 * sy);
    font_use(FONT_TERMINAL);
    // Eight sectors of 64 units a side, letters along x and digits along z. Each label sits at the
    // middle of its sector: 32, 96, 160 and so on.
    for (int i = 0; i < 8; i++) {
        char letter[2] = {(char)('A' + i), 0}, digit[2] = {(char)('1' + i), 0};
        font_draw_centered(x0 + (32 + 64 * i) * sy, y0 + 8 * sy, 8 * sy, letter);
        font_draw_centered(x0 - 8 * sy, y0 - (28 + 64 * i) * sy, 8 * sy, digit);
    }
    font_use(FONT_FIXEDSYS);
    hud_map_view v = {x0, y0, sy, 0, 0, false};
    hud_map_tracers(v);
    hud_map_objectives(v);
    hud_map_players(v);
}

static void hud_minimap(const hud_frame& f) {
    float w = f.w, sy = f.sy;
    float a = camera.x - 64, b = camera.z - 64;
    // The same grid as the labels of the full map: camera x 130 gives 130 / 64 = 2, so C, and z 70
    // gives 2, so the sector reads "C2".
    char sector[3] = {(char)('A' + (int)(camera.x / 64)), (char)('1' + (int)(camera.z / 64)), 0};
    hud_team_color(players[local_player_id].team);
    font_draw_centered(w - 79 * sy, 456 * sy, 20 * sy, sector);
    glColor3f(0, 0, 0);
    // The black square is one unit larger on each side than the map drawn over it, which leaves a
    // thin border.
    texture_draw_plain(w - 144 * sy, 586 * sy, 130 * sy, 130 * sy);
    glColor3f(1, 1, 1);
    // The last four values are fractions of the 512-unit texture: 0.25 is the window's 128 units,
    // and a camera at x = 192 starts the part at 128 / 512 = 0.25.
    texture_draw_part(&texture_minimap, w - 143 * sy, 585 * sy, 128 * sy, 128 * sy, a / 512, b / 512, 0.25f, 0.25f);
    hud_map_view v = {w - 143 * sy, 585 * sy, sy, a, b, true};
    hud_map_tracers(v);
    hud_map_objectives(v);
    hud_map_players(v);
}

static void hud_target_name(const hud_frame& f) {
    // A part outside 0 to 3 means there is no body part to name; the check also guards the table
    // of names below.
    if (camera.target_part < 0 || camera.target_part > 3)
        return;
    const player* local = &players[local_player_id];
    const player& target = players[camera.target_player & 255];
    // Players on a team see the names of their own side alone, spectators those of both.
    if (local->team != TEAM_SPECTATOR && target.team != local->team)
        return;
    static const char* parts[4] = {"torso", "head", "arms", "legs"};
    char text[64];
    snprintf(text, sizeof(text), "%s's %s", target.name, parts[camera.target_part]);
    font_use(FONT_TERMINAL);
    if (!hud_team_color(target.team))
        glColor3f(1, 1, 1);
    font_draw_centered(f.w / 2, 0.2f * f.h, 8 * f.sy, text);
    font_use(FONT_FIXEDSYS);
    glColor3f(1, 1, 1);
}

// Uses whichever font is selected, so the caller has to choose it first. The current colour is
// white afterwards.
void hud_exit_question_draw(float w, float h, float s) {
    const char* question = "EXIT GAME? Y/N";
    glColor3f(1, 0, 0);
    font_draw((w - font_width(53 * s, question)) / 2, h / 2 + 53 * s, 53 * s, question);
    glColor3f(1, 1, 1);
}

// The time played goes under the question, clear of the minimap in the
// top right corner and of the crosshair in the middle.
static void hud_exit_question(const hud_frame& f) {
    hud_exit_question_draw(f.w, f.h, f.sy);
    // The window clock cut to whole seconds: 125 reads "2m5s", without padding zeros.
    int t = (int)f.now;
    char text[48];
    snprintf(text, sizeof(text), "Playing for %im%is", t / 60, t % 60);
    glColor3f(1, 0, 0);
    font_draw_centered(f.w / 2, f.h / 2 - 12 * f.sy, 27 * f.sy, text);
    glColor3f(1, 1, 1);
}

static void hud_notice(const hud_frame& f) {
    if (f.now - main_notice.time >= main_notice.duration)
        return;
    glColor3f(1, 0, 0);
    font_draw((f.w - font_width(53 * f.sy, main_notice.text)) / 2, f.h / 2, 53 * f.sy, main_notice.text);
    glColor3f(1, 1, 1);
}

static void hud_frame_rate(const hud_frame& f) {
    if (!settings.show_fps)
        return;
    char text[32];
    font_use(FONT_FIXEDSYS);
    glColor3f(1, 1, 1);
    snprintf(text, sizeof(text), "PING: %ims", network_ping());
    font_draw(11 * f.sy, 0.33f * f.h, 20 * f.sy, text);
    snprintf(text, sizeof(text), "FPS: %i", main_fps);
    font_draw(11 * f.sy, 0.33f * f.h - 20 * f.sy, 20 * f.sy, text);
}

void hud_game_draw2d(float sx, float sy) {
    hud_frame f = {(float)settings.window_width, (float)settings.window_height, sx, sy, window_clock()};
    const player* local = &players[local_player_id];
    // Set before the early returns below, so it stays current while joining or with the HUD
    // hidden. The own model is dropped for spectators, and in first person while a menu is up.
    hud_game.draws_local_player = local->team != TEAM_SPECTATOR && (!hud_play.select_menu || camera.mode != CAM_FIRST_PERSON);
    font_use(FONT_FIXEDSYS);
    glColor3f(1, 1, 1);
    // Comes before the joining and hidden-HUD checks, so the graph is available in both cases.
    if (input_binding_held(INPUT_BIND_NETWORK_STATS))
        hud_network_graph(f);
    if (network_joining()) {
        hud_download_screen(f);
        // Escape asks here too: the player may give up waiting.
        if (hud_play.exit_prompt)
            hud_exit_question_draw(f.w, f.h, f.sy);
        hud_frame_rate(f);
        return;
    }
    // Hiding the HUD also hides the leave question, notices and the frame rate, though an open
    // question stays open.
    if (input_binding_held(INPUT_BIND_HIDE_HUD))
        return;
    hud_menu_texts(f);
    if (input_binding_held(INPUT_BIND_SCORE) || camera.mode == CAM_SELECTION)
        hud_scoreboard(f);
    hud_camera_elements(f);
    hud_chat(f);
    hud_capture_progress(f);
    if (camera.mode != CAM_SELECTION) {
        if (input_binding_held(INPUT_BIND_MAP))
            hud_full_map(f);
        else
            hud_minimap(f);
    }
    hud_target_name(f);
    // Drawn after the maps, chat and menus so that none of them covers the question.
    if (hud_play.exit_prompt)
        hud_exit_question(f);
    hud_notice(f);
    hud_frame_rate(f);
    demo_draw_recording(f.w, f.h, f.sy);
}

// The row count is part of the type and is repeated in hud_game.h, so adding a row means changing
// both. Bindings not given are 0, which ends the list for hud_controls_row_keys.
const std::array<hud_controls_row, 19> hud_controls_rows = {{
    {"Movement", nullptr, {INPUT_BIND_FORWARD, INPUT_BIND_BACK, INPUT_BIND_LEFT, INPUT_BIND_RIGHT}},
    {"Fire", "Left Mouse", {}},
    {"Gunsight", "Right Mouse", {}},
    {"Weapons", "1-4/Wheel", {}},
    {"Reload", nullptr, {INPUT_BIND_RELOAD}},
    {"Jump", nullptr, {INPUT_BIND_JUMP}},
    {"Crouch", nullptr, {INPUT_BIND_CROUCH}},
    {"Sneak", nullptr, {INPUT_BIND_SNEAK}},
    {"Sprint", nullptr, {INPUT_BIND_SPRINT}},
    {"View Score", nullptr, {INPUT_BIND_SCORE}},
    {"Map", nullptr, {INPUT_BIND_MAP}},
    {"Change Team", nullptr, {INPUT_BIND_TEAM_MENU}},
    {"Change Weapon", nullptr, {INPUT_BIND_WEAPON_MENU}},
    {"Global Chat", nullptr, {INPUT_BIND_CHAT}},
    {"Team Chat", nullptr, {INPUT_BIND_YES}},
    {"Color Select", nullptr, {INPUT_BIND_HUE_UP, INPUT_BIND_HUE_DOWN, INPUT_BIND_SHADE_LEFT, INPUT_BIND_SHADE_RIGHT}},
    {"Grab Color", nullptr, {INPUT_BIND_PICK_COLOR}},
    {"Record Demo", nullptr, {INPUT_BIND_RECORD_DEMO}},
    {"Quit", nullptr, {INPUT_BIND_QUIT}},
}};

// size must be at least 1, since the terminator is written without a check and size - 1 is used
// below.
void hud_controls_row_keys(const hud_controls_row& row, char* out, size_t size) {
    if (row.fixed) {
        snprintf(out, size, "%s", row.fixed);
        return;
    }
    out[0] = 0;
    bool arrows = true;
    size_t used = 0;
    int count = 0;
    for (int id : row.bindings) {
        if (!id)
            break;
        count++;
        int key = config_key_to_binding(id, 1);
        // GLFW numbers right, left, down and up consecutively, so one range test covers the four
        // arrow keys. A single other key clears the flag for the whole row.
        arrows = arrows && key >= GLFW_KEY_RIGHT && key <= GLFW_KEY_UP;
        int n = snprintf(out + used, size - used, "%s%s", used ? " " : "", window_key_label(key));
        // snprintf returns the length it wanted, not what it wrote. With size 96, 90 used and 10
        // more wanted, used stops at 95, so size - used cannot reach 0 or wrap around.
        used = std::min(size - 1, used + (size_t)std::max(n, 0));
    }
    // The count matters because the flag starts out true: a row without bindings stays empty and a
    // single arrow key keeps its own name.
    if (arrows && count > 1)
        snprintf(out, size, "Arrow Keys");
}

int hud_game_score_rows(hud_score_row out[256]) {
    int n = 0;
    for (int i = 0; i < 256; i++)
        if (players[i].connected)
            out[n++] = hud_score_row{i, players[i].score};
    // Ties have no defined order, as std::sort does not keep equal elements in slot order.
    std::sort(out, out + n, [](const hud_score_row& a, const hud_score_row& b) { return a.score > b.score; });
    return n;
}
