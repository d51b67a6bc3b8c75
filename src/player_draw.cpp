// Player drawing: the body parts placed with the model matrix, drawn with
// the KV6 renderer and, at the same placement, tested against a ray. With
// draw false the same placement runs without any GL call (hit scan).
#include <GL/glew.h>

#include <cmath>

#include "camera.h"
#include "config.h"
#include "font.h"
#include "gfx.h"
#include "main.h"
#include "map.h"
#include "matrix.h"
#include "model.h"
#include "network.h"
#include "player.h"
#include "sim_clock.h"
#include "weapon.h"
#include "window_clock.h"

// Shared by the two spade paths: player_arms sets both angles for each living player it handles,
// so a swing left by one player does not carry over to the next.
float arm_angle_x = 0;
float arm_angle_y = 0;

// Bits, so one ray can report several parts at once: head and arms give 6. player_render returns
// their OR, 0 for a miss.
enum { PART_TORSO = 1, PART_HEAD = 2, PART_ARMS = 4, PART_LEGS = 8 };

// One draw of player_render: what the parts need besides the matrices.
struct player_pass {
    player* p;
    const float* ray;
    bool draw;
};

static bool player_local_first_person(int id) {
    return id == local_player_id && camera.mode == CAM_FIRST_PERSON;
}

static bool player_crouching(const player* p) {
    return (p->input_keys & PLAYER_KEY_CROUCH) != 0;
}

static bool player_sprinting(const player* p) {
    return (p->input_keys & PLAYER_KEY_SPRINT) != 0;
}

static float player_fraction(float v) {
    return v - floorf(v);
}

// Triangle wave over one period: -1 at 0, 1 at 0.5, back to -1 at 1.
static float player_triangle(float q) {
    return q < 0.5f ? 4.0f * q - 1.0f : 3.0f - 4.0f * q;
}

static_assert(sizeof(aabb) == 6 * sizeof(float), "the screen box is handed on as six floats");

// Draws (when drawing) the model at the current matrix, widens the screen
// box and reports whether the ray crosses the part's box.
static bool player_part(player_pass& pass, kv6_model* m, int team) {
    // A hit test skips only these GL steps. The box and ray work below uses the same matrix, so
    // what is drawn and what can be hit stay in agreement.
    if (pass.draw) {
        matrix_apply();
        kv6_render(m, team);
    }
    kv6_screen_bounds(m, &pass.p->screen_box.min_x);
    return pass.ray && kv6_intersect(m, pass.ray);
}

static void player_face(float x, float y, float z) {
    matrix_face_direction(x, y, z);
    matrix_rotate(90.0f, 0.0f, 1.0f, 0.0f);
}

// Turns the time since spade_use_time into the two global arm angles. Both stay 0 unless a type 1
// use is at most 0.2 s old or a type 2 use at most 1 s old. Other players, and the local one
// outside first person, get a simple repeating swing; the first-person view gets the phased
// animation.
void player_spade_angles(const player* p) {
    arm_angle_x = 0;
    arm_angle_y = 0;
    float t = window_clock() - p->spade_use_time;
    if (!((p->spade_use_type == 1 && t <= 0.2f) || (p->spade_use_type == 2 && t <= 1.0f)))
        return;
    bool own_view = p == &players[local_player_id] && camera.mode == CAM_FIRST_PERSON;
    if (!own_view) {
        float rate = 0;
        if (p->input_buttons & PLAYER_BUTTON_PRIMARY)
            rate = 2.5f;
        else if (p->input_buttons & PLAYER_BUTTON_SECONDARY)
            rate = 0.5f;
        // The wave is remapped from -1..1 to 0..60 degrees. With the primary button at t = 0.1,
        // 0.1 * 2.5 = 0.25, the triangle gives 0 and the arm stands at 30 degrees. With neither
        // button held the rate is 0 and the arm stays at rest.
        if (rate > 0)
            arm_angle_x = (player_triangle(player_fraction(t * rate)) + 1.0f) * 0.5f * 60.0f;
        return;
    }
    if (p->spade_use_type == 1) {
        // Starts raised at 90 degrees and comes down during the 0.2 s: t = 0.1 gives 45.
        arm_angle_x = (1.0f - player_fraction(5.0f * t)) * 90.0f;
    } else if (t <= 0.4f) {
        // The wind-up of a type 2 use: at t = 0.2 the arm is at 30 degrees and turned sideways by
        // -11.25, on the way to the 60 and -22.5 held in the next phase.
        arm_angle_x = 60.0f - (1.0f - player_fraction(2.5f * t)) * 60.0f;
        arm_angle_y = -t / 0.4f * 22.5f;
    } else if (t <= 0.7f) {
        arm_angle_x = 60.0f;
        arm_angle_y = -22.5f;
    } else {
        float u = (t - 0.7f) / 0.3f;
        arm_angle_x = (1.0f - player_fraction(u)) * 60.0f;
        arm_angle_y = (t - 0.7f) / 0.4f * 22.5f - 22.5f;
    }
}

// Returns zero for everyone but the local player in first person, and also during the first 0.5 s
// after item_disabled_time, when player_arms is still swinging the item into place.
vec3 player_item_offset(const player* p) {
    vec3 offset = {0, 0, 0};
    float now = window_clock();
    if (p != &players[local_player_id] || camera.mode != CAM_FIRST_PERSON || now - p->item_disabled_time < 0.5f)
        return offset;
    if (p->held_item == TOOL_GUN) {
        float d = weapon_delay(p->weapon);
        float since = now - weapon_stock.last_shot;
        // The kick is strongest right after the shot and fades linearly over the weapon's delay:
        // with d = 0.5 and since = 0.125 the offset is -0.75 of weapon_kick. An empty magazine
        // gives no kick.
        if (since < d && weapon_stock.magazine > 0)
            offset.z = weapon_kick(p->weapon) * (-(d - since) / d);
    } else if (p->held_item == TOOL_SPADE && p->spade_use_type == 2) {
        // Between 0.4 and 0.7 s the spade moves out to 0.8, then returns to 0 by 1 s; t = 0.55
        // gives 0.4. This matches the phase where player_spade_angles holds the arm still.
        float t = now - p->spade_use_time;
        if (t > 0.4f && t <= 0.7f)
            offset.z = (t - 0.4f) / 0.3f * 0.8f;
        else if (t > 0.7f && t <= 1.0f)
            offset.z = (0.3f - (t - 0.7f)) / 0.3f * 0.8f;
    } else if (p->held_item == TOOL_GRENADE && (p->input_buttons & PLAYER_BUTTON_PRIMARY)) {
        // Grows for as long as the button is held, with no limit here: after 1 s the grenade has
        // moved 1.3 up and 1.3 sideways.
        float c = (now - p->primary_press_time) * 1.3f;
        offset.y = c;
        offset.x = -c;
    }
    return offset;
}

// The name over the head, facing the camera, in the team colour faded
// toward the fog with distance.
static void player_name_tag(const player* p, float eye_y) {
    // Fog is switched off for the text, so its fading is computed by hand in the colour below; the
    // state found here is restored at the end.
    bool fog = gfx_fog_active;
    if (fog)
        gfx_fog_end();
    matrix_push();
    matrix_translate(p->pos.x, eye_y + player_eye_offset(p) + 1.25f, p->pos.z);
    // The camera angles are in radians and matrix_rotate takes degrees.
    matrix_rotate(camera.rot_y / 3.1415f * 180.0f + 180.0f, 0.0f, 1.0f, 0.0f);
    matrix_rotate(-camera.rot_x / 3.1415f * 180.0f + 90.0f, 1.0f, 0.0f, 0.0f);
    matrix_scale(0.010869565f);
    matrix_apply();
    const PacketColor& team = p->team == 0 ? game_state.team_1_color : game_state.team_2_color;
    float dx = p->pos.x - camera.x, dz = p->pos.z - camera.z;
    // The fog share of the colour: 0 at the camera, 0.5 at half the render distance. It is not
    // clamped, so it passes 1 beyond that distance.
    float f = sqrtf(dx * dx + dz * dz) / settings.render_distance;
    glColor4f(team.r / 255.0f * (1 - f) + gfx_fog_color[0] * f, team.g / 255.0f * (1 - f) + gfx_fog_color[1] * f,
              team.b / 255.0f * (1 - f) + gfx_fog_color[2] * f, 1.0f);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.5f);
    // Without the depth test the name shows through walls and bodies. The states changed here, and
    // the white colour, are put back before the function returns.
    glDisable(GL_DEPTH_TEST);
    font_use(FONT_FIXEDSYS);
    font_draw(0, 0, 64, p->name);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_ALPHA_TEST);
    glColor4f(1, 1, 1, 1);
    matrix_pop();
    if (fog) {
        // The pop restores only the matrix stack; GL still holds the tag's matrix until this call,
        // which therefore comes before fog is switched on again.
        matrix_apply();
        gfx_fog_begin();
    }
}

// Forward (a1) and side (a2) swing amplitudes from the horizontal velocity
// along the look direction. The side part is taken as the velocity's
// component across the look direction, so a player looking straight along
// z (or straight up) gets finite amplitudes.
static void player_leg_amplitudes(const player* p, float* a1, float* a2) {
    float lx = p->orientation.x, lz = p->orientation.z;
    float len = sqrtf(lx * lx + lz * lz);
    *a1 = *a2 = 0;
    if (len == 0.0f)
        return;
    // Normalised over x and z only, so looking steeply up or down does not shrink the swing.
    // Looking along +x with velocity x 0.1 and z 0.2 gives forward 0.1 and side 0.2, hence
    // amplitudes 0.4 and 0.8.
    lx /= len;
    lz /= len;
    float forward = lz * p->velocity.z + lx * p->velocity.x;
    float side = lx * p->velocity.z - lz * p->velocity.x;
    *a1 = 4.0f * forward;
    *a2 = 4.0f * side;
}

// Called only on a drawing pass. The ray result is dropped, so a carried intel never counts as a
// body part, though it does widen the screen box.
static void player_intel(player_pass& pass, vec3 e, float h, vec3 o, int intel_team) {
    const kv6_model& torso = player_crouching(pass.p) ? model_playertorsoc : model_playertorso;
    float ts = torso.scale;
    float k = player_crouching(pass.p) ? 0.125f : 0.25f;
    matrix_push();
    matrix_translate(e.x, e.y + h, e.z);
    // The look direction is already turned a quarter here, which is why player_face and its extra
    // rotation are not used.
    matrix_face_direction(-o.z, 0, o.x);
    matrix_translate((torso.xsiz - model_intel.xsiz) * 0.5f * ts,
                     -((torso.zpiv - torso.zsiz * 0.5f) + model_intel.zsiz * k) * ts,
                     (torso.ypiv + model_intel.ypiv) * ts);
    if (model_intel.scale != 0.0f)
        matrix_scale(ts / model_intel.scale);
    if (player_crouching(pass.p))
        matrix_rotate(-45.0f, 1.0f, 0.0f, 0.0f);
    player_part(pass, &model_intel, intel_team);
    matrix_pop();
}

static int player_legs(player_pass& pass, vec3 e, float h, vec3 o) {
    const player* p = pass.p;
    bool crouch = player_crouching(p);
    const kv6_model& torso = crouch ? model_playertorsoc : model_playertorso;
    kv6_model* leg = crouch ? &model_playerlegc : &model_playerleg;
    float f = crouch ? 0.6f : 1.0f;
    float c = crouch ? -torso.zsiz * 0.1f * 0.75f : 0.0f;
    float a1, a2;
    player_leg_amplitudes(p, &a1, &a2);
    // t runs from 0 to 1 in half a second, faster when sprinting, and w from -1 to 1. Phase 0
    // mirrors it and ends at -1, just where the other phase begins, so a phase flip together with
    // a timer restart causes no jump.
    float t = sim_clock_since(p->walk_anim_time) / (player_sprinting(p) ? 0.3846154f : 0.5f);
    float w = 2.0f * t - 1.0f;
    if (p->walk_anim_phase == 0)
        w = -w;
    int parts = 0;
    for (int side = 0; side < 2; side++) {
        // The sign puts the legs on opposite sides and swings them in opposite directions: w = 1
        // and a1 = 0.4 turn one by 18 degrees and the other by -18.
        float sign = side == 0 ? 1.0f : -1.0f;
        matrix_push();
        matrix_translate(e.x, e.y + h, e.z);
        player_face(o.x, 0, o.z);
        matrix_translate(sign * (torso.xsiz - leg->xsiz) * 0.1f * 0.5f, f * (-torso.zsiz * 0.1f), c);
        matrix_rotate(w * 45.0f * sign * a1, 1.0f, 0.0f, 0.0f);
        matrix_rotate(w * 45.0f * sign * a2, 0.0f, 0.0f, 1.0f);
        if (player_part(pass, leg, p->team))
            parts |= PART_LEGS;
        matrix_pop();
    }
    return parts;
}

static int player_body(player_pass& pass, int id, vec3 e, float h, vec3 o) {
    player* p = pass.p;
    int parts = 0;
    // A unit look vector leaves the head unchanged. A longer one enlarges it, for the ray test
    // too, and shifts it by (len - 1) * scale * zpiv: length 2, scale 0.1 and zpiv 5 give 0.5.
    float len = vec3_length(p->orientation);
    matrix_push();
    float s = model_playerhead.scale;
    matrix_translate(e.x, e.y + h, e.z);
    matrix_translate(0, (len * s - s) * model_playerhead.zpiv, 0);
    matrix_scale(len);
    player_face(o.x, o.y, o.z);
    if (player_part(pass, &model_playerhead, p->team))
        parts |= PART_HEAD;
    matrix_pop();

    matrix_push();
    matrix_translate(e.x, e.y + h, e.z - 0.01f);
    // The torso follows only the horizontal look direction, while the head above also pitches.
    player_face(o.x, 0, o.z);
    if (player_part(pass, player_crouching(p) ? &model_playertorsoc : &model_playertorso, p->team))
        parts |= PART_TORSO;
    matrix_pop();

    // The carrier is compared only while that team's flag bit is set. The model gets the intel's
    // team, not the carrier's.
    if (pass.draw && game_state.gamemode == GAMEMODE_CTF) {
        const PacketIntel* intel[2] = {&game_state.ctf.team_1_intel, &game_state.ctf.team_2_intel};
        for (int team = 0; team < 2; team++)
            if ((game_state.ctf.intel_flags & (1 << team)) && intel[team]->carrier == id)
                player_intel(pass, e, h, o, team);
    }
    return parts | player_legs(pass, e, h, o);
}

// The held item at the hand, then where casings leave it.
static void player_held_item(player_pass& pass, bool own_view) {
    player* p = pass.p;
    float now = window_clock();
    matrix_translate(-0.34f, 0, 1);
    // The first-person spade turns about its own pivot, by moving there, rotating and moving back.
    // In other views player_arms has already applied the swing to the whole arm.
    if (own_view && p->held_item == TOOL_SPADE && now - p->item_disabled_time >= 0.5f) {
        player_spade_angles(p);
        float pivot = (model_spade.zpiv - model_spade.zsiz) * 0.05f;
        matrix_translate(0, pivot, 0);
        matrix_rotate(arm_angle_x, 1.0f, 0.0f, 0.0f);
        matrix_rotate(arm_angle_y, 0.0f, 1.0f, 0.0f);
        matrix_translate(0, -pivot, 0);
    }
    switch (p->held_item) {
        case TOOL_BLOCK:
            // The block model is shared by all players, so its colour has to be set before each
            // draw.
            model_block.red = p->block_color[0] / 255.0f;
            model_block.green = p->block_color[1] / 255.0f;
            model_block.blue = p->block_color[2] / 255.0f;
            player_part(pass, &model_block, p->team);
            break;
        case TOOL_SPADE:
            player_part(pass, &model_spade, p->team);
            break;
        case TOOL_GUN:
            // In first person the gun is hidden while the secondary button is held; the casing
            // values below are still updated.
            if (!(own_view && (p->input_buttons & PLAYER_BUTTON_SECONDARY)))
                player_part(pass, kv6_weapon_model(p->weapon, KV6_WEAPON_GUN), p->team);
            break;
        case TOOL_GRENADE:
            player_part(pass, &model_grenade, p->team);
            break;
    }
    // Two points one unit apart on the hand's x axis. Their transformed difference cancels the
    // translation and leaves the direction; w = 1 makes them points. As this runs only when
    // drawing, a hit test leaves the casing fields alone.
    float a[4] = {0.1f, 0, -0.3f, 1}, b[4] = {1.1f, 0, -0.3f, 1};
    matrix_transform_point(a);
    matrix_transform_point(b);
    p->casing_pos = {a[0], a[1], a[2]};
    p->casing_dir = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

static int player_arms(player_pass& pass, int id, vec3 e, float h, vec3 o) {
    player* p = pass.p;
    bool own_view = player_local_first_person(id);
    bool local = id == local_player_id;
    float now = window_clock();
    matrix_push();
    matrix_translate(e.x, e.y + h, e.z);
    if (!own_view)
        matrix_translate(0, (player_crouching(p) ? 1.0f : 0.0f) * 0.1f - 0.2f, 0);
    player_face(o.x, o.y, o.z);
    if (local) {
        if (own_view)
            matrix_translate(0, -0.2f, -0.2f);
        // Sways once a second in proportion to horizontal speed: at speed 0.25 the item moves 0.1
        // either way, and standing still it does not sway.
        float bob = player_triangle(player_fraction(now));
        float speed = sqrtf(p->velocity.x * p->velocity.x + p->velocity.z * p->velocity.z);
        vec3 offset = player_item_offset(p);
        matrix_translate(offset.x, offset.y, offset.z + bob * 0.1f * 4.0f * speed);
    }
    if (player_sprinting(p) && !player_crouching(p))
        matrix_rotate(45.0f, 1.0f, 0.0f, 0.0f);
    // Brings the item up from 45 degrees to level over half a second; after 0.25 s it is at 22.5.
    if (local && now - p->item_disabled_time < 0.5f)
        matrix_rotate(45.0f - (now - p->item_disabled_time) * 90.0f, 1.0f, 0.0f, 0.0f);
    if (p->held_item == TOOL_SPADE && !own_view) {
        player_spade_angles(p);
    } else {
        arm_angle_x = 0;
        arm_angle_y = 0;
    }
    matrix_rotate(arm_angle_x, 1.0f, 0.0f, 0.0f);
    matrix_rotate(arm_angle_y, 0.0f, 1.0f, 0.0f);
    int parts = 0;
    // In first person the arms are neither drawn nor tested, so this function then returns 0.
    if (!own_view && player_part(pass, &model_playerarms, p->team))
        parts |= PART_ARMS;
    if (pass.draw)
        player_held_item(pass, own_view);
    matrix_pop();
    return parts;
}

static int player_place(player_pass& pass, int id);

int player_render(player* p, int id, const float* ray, bool draw) {
    // An inverted box, minimum above maximum in x and y, so the first part that widens it sets
    // real bounds.
    p->screen_box = {2147483648.0f, 2147483648.0f, 0, -2147483648.0f, -2147483648.0f, 0};
    player_pass pass = {p, ray, draw};
    // The caller's matrix selection is saved and restored, and the push and pop keep its model
    // matrix intact.
    float* previous = matrix_current;
    matrix_use(matrix_model);
    matrix_push();
    // The part boxes of a hit test are world boxes, whatever the caller's model matrix holds.
    if (!draw)
        matrix_identity();
    int parts = player_place(pass, id);
    matrix_pop();
    matrix_use(previous);
    return parts;
}

static int player_place(player_pass& pass, int id) {
    player* p = pass.p;
    bool draw = pass.draw;
    vec3 e = p->eye;
    // The local player's height comes from player_eye_offset; the others use fixed values by
    // stance.
    float h = id == local_player_id ? player_eye_offset(p) : (player_crouching(p) ? 0.8f : 0.85f);
    vec3 o = p->orientation_smooth;
    float olen = vec3_length(o);
    // The smoothed vector is rarely of unit length, as its filter weights need not sum to 1. A
    // zero vector is left alone to avoid dividing by zero.
    if (olen > 0)
        o = vec3_scale(o, 1.0f / olen);
    if (draw)
        kv6_set_light(map_cell(p->pos.x), map_cell(p->pos.y), map_cell(p->pos.z));
    if (draw && camera.mode == CAM_SPECTATOR && p->team != TEAM_SPECTATOR)
        player_name_tag(p, e.y);
    if (!p->alive) {
        matrix_push();
        matrix_translate(p->pos.x, p->pos.y + 0.25f, p->pos.z);
        player_face(o.x, 0, o.z);
        player_part(pass, &model_playerdead, p->team);
        matrix_pop();
        return 0;  // dead bodies cannot be hit
    }
    int parts = 0;
    // Seen from its own eyes the local player has no head, torso or legs here, so a ray cannot hit
    // it in that view.
    if (!player_local_first_person(id))
        parts |= player_body(pass, id, e, h, o);
    return parts | player_arms(pass, id, e, h, o);
}
