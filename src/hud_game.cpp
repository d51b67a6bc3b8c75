// The in-game screen: its init and its 3D pass (models drawn in front of the
// world: the item bar, the team and weapon choices, the carried objective).
#include <GL/glew.h>

#include <cfloat>

#include "camera.h"
#include "config.h"
#include "hud.h"
#include "hud_game.h"
#include "input.h"
#include "matrix.h"
#include "model.h"
#include "network.h"
#include "player.h"
#include "weapon.h"
#include "window.h"
#include "window_clock.h"

void hud_game_capture_pointer(bool captured) {
    window_cursor_mode(captured ? 0 : 1);
    double x, y;
    input_pointer(&x, &y);
    camera_mouse_move(x, y, false);
}

void hud_game_init(void) {
    input_set_text_entry(0);
    hud_play.exit_prompt = 0;
    // A menu the last match left up would take the first Escape while
    // joining the next server; the match state opens the team choice.
    hud_play.select_menu = 0;
    hud_game_capture_pointer(true);
}

// Each drawing starts from identity and ends with the upload and the model call.
static void hud_game_model_begin(void) {
    // matrix_identity works on the selected matrix, so the model matrix has to be chosen first.
    matrix_use(matrix_model);
    matrix_identity();
}

static void hud_game_model_end(kv6_model* model, int team) {
    matrix_apply();
    kv6_render(model, team);
}

// Turns the model about its centre: the pivot offset in model units, with
// the halves of the sizes as integer halves.
static void hud_game_item(kv6_model* model, float dx, bool held, int team, float now) {
    hud_game_model_begin();
    // The held item is drawn half a unit lower because it is also enlarged by half below.
    matrix_translate(-2.25f, held ? -2.0f : -1.5f, -6.0f);
    matrix_translate(dx, 0, 0);
    matrix_rotate(now * 57.4f, 0, 1, 0);
    // The model's z axis is its vertical one, so zpiv and zsiz feed the y translation. With xsiz 7
    // the integer half is 3, and an xpiv of 3.5 shifts the model by 0.5 * 0.05 = 0.025.
    matrix_translate((model->xpiv - model->xsiz / 2) * 0.05f, (model->zpiv - model->zsiz / 2) * 0.05f,
                     (model->ypiv - model->ysiz / 2) * 0.05f);
    if (held)
        matrix_scale3(1.5f, 1.5f, 1.5f);
    hud_game_model_end(model, team);
}

static void hud_game_item_bar(player* p, float now) {
    p->input_buttons &= (uint8_t)~PLAYER_BUTTON_SECONDARY;
    int team = p->team;
    hud_game_item(&model_spade, 0, p->held_item == TOOL_SPADE, team, now);
    if (weapon_stock.blocks > 0) {
        model_block.red = p->block_color[0] / 255.0f;
        model_block.green = p->block_color[1] / 255.0f;
        model_block.blue = p->block_color[2] / 255.0f;
        hud_game_item(&model_block, 1.5f, p->held_item == TOOL_BLOCK, team, now);
    }
    if (weapon_stock.magazine + weapon_stock.reserve > 0)
        hud_game_item(kv6_weapon_model(p->weapon, KV6_WEAPON_GUN), 3, p->held_item == TOOL_GUN, team, now);
    if (weapon_stock.grenades > 0)
        hud_game_item(&model_grenade, 4.5f, p->held_item == TOOL_GRENADE, team, now);
}

// The two figures of the team choice: a stand-alone record, no slot.
static void hud_game_team_figures(void) {
    player figure = {};
    figure.orientation = figure.orientation_smooth = vec3{1, 0, 0};
    figure.spade_use_time = FLT_MAX;
    figure.alive = 1;
    const float x[2] = {-1.4f, 1.4f}, angle[2] = {-67.5f, -112.5f};
    for (int team = 0; team < 2; team++) {
        figure.team = (uint8_t)team;
        hud_game_model_begin();
        matrix_translate(x[team], -2, -3);
        matrix_rotate(angle[team], 0, 1, 0);
        // 256 is one past the last slot (0..255), so the figure shares its id with no connected
        // player.
        player_render(&figure, 256, nullptr, true);
    }
}

static void hud_game_weapon_choice(float now) {
    const int weapons[3] = {WEAPON_RIFLE, WEAPON_SMG, WEAPON_SHOTGUN};
    for (int i = 0; i < 3; i++) {
        kv6_model* m = kv6_weapon_model(weapons[i], KV6_WEAPON_GUN);
        hud_game_model_begin();
        matrix_translate(-1.5f + 1.5f * i, -1.25f, -3.25f);
        matrix_rotate(now * 90.0f, 0, 1, 0);
        matrix_translate((m->xpiv - m->xsiz * 0.5f) * m->scale, (m->zpiv - m->zsiz * 0.5f) * m->scale,
                         (m->ypiv - m->ysiz * 0.5f) * m->scale);
        hud_game_model_end(m, 255);
    }
}

// The objective the local player carries (CTF) or stands at (TC), or none.
static kv6_model* hud_game_carried(int* team) {
    const player* p = &players[local_player_id];
    if (game_state.gamemode == GAMEMODE_CTF) {
        const PacketCtfState& ctf = game_state.ctf;
        if (p->team == TEAM_1 && (ctf.intel_flags & 2) && ctf.team_2_intel.carrier == local_player_id) {
            *team = 1;
            return &model_intel;
        }
        if (p->team == TEAM_2 && (ctf.intel_flags & 1) && ctf.team_1_intel.carrier == local_player_id) {
            *team = 0;
            return &model_intel;
        }
    } else if (game_state.gamemode == GAMEMODE_TC) {
        for (int i = 0; i < game_state.tc.territory_count; i++) {
            const PacketTerritory& t = game_state.tc.territories[i];
            vec3 at = network_position_to_render({t.x, t.y, t.z});
            float dx = at.x - p->pos.x, dy = at.y - p->pos.y, dz = at.z - p->pos.z;
            if (dx * dx + dy * dy + dz * dz <= 400) {
                *team = t.team;
                return &model_cp;
            }
        }
    }
    return nullptr;
}

static void hud_game_carried_objective(float now) {
    int team = 0;
    kv6_model* m = hud_game_carried(&team);
    if (!m)
        return;
    int w = settings.window_width, h = settings.window_height;
    // Shifting the whole viewport moves a model placed at the view's centre to a tenth of the
    // width and seven tenths of the height: in an 800 x 600 window that is (80, 420).
    glViewport((int)(-0.4f * w), (int)(0.2f * h), w, h);
    hud_game_model_begin();
    matrix_translate(0, -(m->zsiz * 0.5f + m->zpiv) * m->scale, -10);
    matrix_rotate(now * 90.0f, 0, 1, 0);
    hud_game_model_end(m, team);
    // Without this, everything drawn afterwards would be shifted as well.
    glViewport(0, 0, w, h);
}

void hud_game_draw3d(void) {
    glDepthRange(0, 0.05);
    matrix_use(matrix_projection);
    matrix_identity();
    float aspect = (float)settings.window_width / (float)(settings.window_height > 0 ? settings.window_height : 1);
    matrix_perspective(camera.fov, aspect, 0.1f, settings.render_distance + 192.0f);
    matrix_apply_projection();
    matrix_use(matrix_view);
    matrix_identity();
    matrix_use(matrix_model);
    if (!network_joining()) {
        float now = window_clock();
        player* p = &players[local_player_id];
        kv6_set_light(-1, -1, -1);
        if (camera.mode == CAM_FIRST_PERSON && p->item_show)
            hud_game_item_bar(p, now);
        if (hud_play.select_menu == 1)
            hud_game_team_figures();
        else if (hud_play.select_menu == 2)
            hud_game_weapon_choice(now);
        hud_game_carried_objective(now);
    }
    glDepthRange(0, 1);
}
