/*
 * Places the view each frame and, in first person, also turns input into the local player's keys,
 * buttons and orientation. Pointer moves only change the two angles in the shared camera state;
 * camera_update then picks one controller by mode, which sets position and velocity and applies
 * the view to matrix_view. First person takes its position from the player, the spectator moves
 * itself against the terrain, and the death camera backs away from a followed player until
 * something is in the way.
 */
#include "camera.h"

#include <algorithm>
#include <cmath>

#include "aabb.h"
#include "config.h"
#include "input.h"
#include "map.h"
#include "matrix.h"
#include "model.h"
#include "player.h"
#include "weapon.h"
#include "window_clock.h"

camera_state camera;

// Has unit length for any angles, so a multiple of it is a distance in blocks. Pitch pi/2 with yaw
// 0 looks along +z, with yaw pi/2 along +x.
vec3 camera_direction(void) {
    return {sinf(camera.rot_y) * sinf(camera.rot_x), cosf(camera.rot_x),
            cosf(camera.rot_y) * sinf(camera.rot_x)};
}

static int camera_held(int binding) {
    return input_binding_held(binding);
}

static int camera_gun_sight(const player* p) {
    return p->held_item == TOOL_GUN && (p->input_buttons & PLAYER_BUTTON_SECONDARY);
}

// The gun sight narrows the view, except while the sprint key is set: a setting of 70 becomes
// about 47.
float camera_fov_current(void) {
    const player* p = &players[local_player_id];
    if (camera.mode == CAM_FIRST_PERSON && camera_gun_sight(p) && !(p->input_keys & PLAYER_KEY_SPRINT))
        return 2.0f * camera.fov * atanf(0.5f * tanf(camera.fov * 3.1415f / 360.0f));
    return camera.fov;
}

void camera_apply_settings(void) {
    camera.fov = (float)std::clamp(settings.fov, CONFIG_FOV_MIN, CONFIG_FOV_MAX);
}

// Pitch stops just short of straight up and down, where the direction would be parallel to the up
// vector of camera_look_at_target and the view would have no sideways axis. Yaw is shifted by one
// turn at most, so this has to run after each change of the angles.
void camera_clamp_angles(void) {
    if (camera.rot_x < 0.005f)
        camera.rot_x = 0.005f;
    if (camera.rot_x > 3.14f)
        camera.rot_x = 3.14f;
    if (camera.rot_y > 6.283f)
        camera.rot_y -= 6.283f;
    if (camera.rot_y < 0.0f)
        camera.rot_y += 6.283f;
}

// Program: last pointer position seen, for mouse-look deltas.
static double camera_pointer_x = 0, camera_pointer_y = 0;

void camera_mouse_move(double x, double y, bool look) {
    if (!look) {
        // Following the pointer while it is free keeps the first look afterwards from turning by
        // the whole distance it moved meanwhile.
        camera_pointer_x = x;
        camera_pointer_y = y;
        return;
    }
    int dx = (int)(x - camera_pointer_x);
    int dy = (int)(y - camera_pointer_y);
    camera_pointer_x = x;
    camera_pointer_y = y;
    float s = settings.mouse_sensitivity;
    float f = 1.0f;
    if (camera.mode == CAM_FIRST_PERSON && camera_gun_sight(&players[local_player_id]))
        f = 0.5f;
    // With sensitivity 5, a move of 100 pixels turns the view 0.2 radians, or 0.1 through the gun
    // sight. A positive dy raises the pitch, which tilts the view down.
    camera.rot_y -= f * s * dx / 5.0f * 0.002f;
    if (settings.invert_mouse)
        dy = -dy;
    camera.rot_x += f * s * dy / 5.0f * 0.002f;
    camera_clamp_angles();
}

static void camera_look_at_target(float tx, float ty, float tz) {
    matrix_use(matrix_view);
    matrix_look_at(camera.x, camera.y, camera.z, tx, ty, tz, 0.0, 1.0, 0.0);
}

static void camera_look_along(vec3 dir) {
    camera_look_at_target(camera.x + dir.x, camera.y + dir.y, camera.z + dir.z);
}

// Leaves an item that has run out for the next usable one.
static void camera_leave_empty_item(player* p) {
    // The checks run in sequence, not as alternatives, so one call can pass several empty items:
    // with no grenades and no ammunition but some blocks, a held grenade ends as the block, and
    // previous_item is the gun. The spade is the end of the chain.
    bool switched = false;
    if (p->held_item == TOOL_GRENADE && weapon_stock.grenades == 0) {
        p->held_item = TOOL_GUN;
        weapon_stock.previous_item = TOOL_GRENADE;
        switched = true;
    }
    if (p->held_item == TOOL_GUN && weapon_stock.magazine + weapon_stock.reserve == 0) {
        p->held_item = TOOL_BLOCK;
        weapon_stock.previous_item = TOOL_GUN;
        switched = true;
    }
    if (p->held_item == TOOL_BLOCK && weapon_stock.blocks == 0) {
        p->held_item = TOOL_SPADE;
        weapon_stock.previous_item = TOOL_BLOCK;
        switched = true;
    }
    if (switched) {
        float now = window_clock();
        p->item_switch_time = p->item_show_time = now;
        p->item_show = 1;
    }
}

static uint8_t camera_key_bit(int binding, uint8_t bit) {
    return camera_held(binding) ? bit : 0;
}

static void camera_read_keys(player* p) {
    uint8_t keys = camera_key_bit(INPUT_BIND_FORWARD, PLAYER_KEY_FORWARD) |
                   camera_key_bit(INPUT_BIND_BACK, PLAYER_KEY_BACK) |
                   camera_key_bit(INPUT_BIND_LEFT, PLAYER_KEY_LEFT) |
                   camera_key_bit(INPUT_BIND_RIGHT, PLAYER_KEY_RIGHT);
    // Crouch is the one key carried over from the last frame: after its release the player stays
    // crouched until player_uncrouch succeeds, which is tried again on each read.
    uint8_t crouch = p->input_keys & PLAYER_KEY_CROUCH;
    if (crouch && !camera_held(INPUT_BIND_CROUCH) && player_uncrouch(p))
        crouch = 0;
    if (camera_held(INPUT_BIND_CROUCH))
        crouch = PLAYER_KEY_CROUCH;
    keys |= crouch;
    keys |= camera_key_bit(INPUT_BIND_SPRINT, PLAYER_KEY_SPRINT);
    keys |= camera_key_bit(INPUT_BIND_JUMP, PLAYER_KEY_JUMP);
    keys |= camera_key_bit(INPUT_BIND_SNEAK, PLAYER_KEY_SNEAK);
    p->input_keys = keys;
    if (camera_held(INPUT_BIND_JUMP) && !p->airborne)
        p->jump = 1;
}

static void camera_read_buttons(player* p) {
    uint8_t buttons = input_button_held(INPUT_MOUSE_LEFT) ? PLAYER_BUTTON_PRIMARY : 0;
    // With the gun, the secondary bit keeps its earlier value instead of following the right
    // button; for other items it is set only while that button is down.
    if (p->held_item == TOOL_GUN)
        buttons |= p->input_buttons & PLAYER_BUTTON_SECONDARY;
    else if (input_button_held(INPUT_MOUSE_RIGHT))
        buttons |= PLAYER_BUTTON_SECONDARY;
    p->input_buttons = buttons;
}

// The look direction reaches the player's orientation through a filter, so
// shots trail a fast turn slightly (70 % of the old direction per 1/60 s).
static void camera_filter_orientation(player* p, vec3 dir, float dt) {
    // The weights add up to 1 at dt = 1/60 (0.7 + 0.3) but not at other frame times (0.49 + 0.09
    // at 1/30), so the running sum stays in orientation_smooth and orientation gets a copy scaled
    // to length 1. A sum of length zero leaves the last orientation in place.
    float k1 = powf(0.7f, dt * 60.0f);
    float k2 = powf(0.3f, dt * 60.0f);
    p->orientation_smooth = vec3_add(vec3_scale(p->orientation_smooth, k1), vec3_scale(dir, k2));
    float len = vec3_length(p->orientation_smooth);
    if (len > 0.0f)
        p->orientation = vec3_scale(p->orientation_smooth, 1.0f / len);
}

static void camera_first_person(float dt) {
    player* p = &players[local_player_id];
    p->alive = 1;
    p->connected = 1;
    // Comes before the buttons are read, because their meaning depends on the item held.
    camera_leave_empty_item(p);
    if (input_text_entry() == 0)
        camera_read_keys(p);
    camera.x = p->eye.x;
    camera.y = p->eye.y + player_eye_offset(p);
    camera.z = p->eye.z;
    float now = window_clock();
    // Sprinting keeps renewing the switch time, so for 0.4 s after the key is released the item
    // display can be started again.
    if (camera_held(INPUT_BIND_SPRINT)) {
        p->item_switch_time = now;
    } else if (now - p->item_switch_time < 0.4f && !p->item_show) {
        p->item_show_time = now;
        p->item_show = 1;
    }
    camera_read_buttons(p);
    // Skipping the key read alone would leave the last keys and buttons set, and the player would
    // keep walking or firing while text is typed.
    if (input_text_entry() != 0) {
        p->input_keys = 0;
        p->input_buttons = 0;
    }
    vec3 dir = camera_direction();
    camera_filter_orientation(p, dir, dt);
    camera.velocity[0] = p->velocity.x;
    camera.velocity[1] = p->velocity.y;
    camera.velocity[2] = p->velocity.z;
    // The view uses the unfiltered direction, so it follows the mouse at once while the player's
    // orientation lags.
    camera_look_along(dir);
}

static bool camera_box_touches(float x, float y, float z, float w, float h, int min_y) {
    aabb box = {0, 0, 0, 0, 0, 0};
    aabb_set_size(&box, w, h, w);
    aabb_set_center(&box, x, y, z);
    return aabb_intersect_terrain(&box, min_y);
}

// Of two opposite keys, forward, left and jump win. Sideways motion is a quarter turn from the yaw
// and stays level whatever the pitch. The sum is not normalised; the caller does that.
static vec3 camera_wanted_direction(void) {
    vec3 w = {0, 0, 0};
    vec3 dir = camera_direction();
    if (camera_held(INPUT_BIND_FORWARD))
        w = vec3_add(w, dir);
    else if (camera_held(INPUT_BIND_BACK))
        w = vec3_sub(w, dir);
    if (camera_held(INPUT_BIND_LEFT))
        w = vec3_add(w, {sinf(camera.rot_y + 1.57f), 0, cosf(camera.rot_y + 1.57f)});
    else if (camera_held(INPUT_BIND_RIGHT))
        w = vec3_add(w, {sinf(camera.rot_y - 1.57f), 0, cosf(camera.rot_y - 1.57f)});
    if (camera_held(INPUT_BIND_JUMP))
        w.y += 1;
    else if (camera_held(INPUT_BIND_CROUCH))
        w.y -= 1;
    return w;
}

// Movement below one block per frame glides to a stop once keys are released.
static float camera_glide(float m, float dt) {
    // The cast truncates toward zero, so this covers steps between -1 and 1. At dt = 1/60 the
    // factor is about 0.905, and it applies while keys are held too: a step of 0.533 becomes about
    // 0.483.
    return (int)m == 0 ? m * powf(0.0025f, dt) : m;
}

// Tests one axis at a time, each from where the accepted earlier steps lead, so a blocked axis
// loses only its own step and the camera slides along walls. Height has a floor at 0 but no upper
// limit.
static void camera_spectator_collide(void) {
    float mx = camera.movement_x, my = camera.movement_y, mz = camera.movement_z;
    float x = camera.x + mx;
    if (x < 0 || x > map_dim_x || camera_box_touches(x, camera.y, camera.z, camera.size, camera.height, 0))
        camera.movement_x = mx = 0;
    float y = camera.y + my;
    if (y < 0 || camera_box_touches(camera.x + mx, y, camera.z, camera.size, camera.height, 0))
        camera.movement_y = my = 0;
    float z = camera.z + mz;
    if (z < 0 || z > map_dim_z ||
        camera_box_touches(camera.x + mx, camera.y + my, z, camera.size, camera.height, 0))
        camera.movement_z = 0;
}

static void camera_spectator(float dt) {
    vec3 w = camera_wanted_direction();
    float len = vec3_length(w);
    // Dividing by the length keeps diagonal flight at the same speed. Without keys the old step
    // stays and is only damped below.
    if (len > 0) {
        camera.movement_x = w.x / len * camera.speed * dt;
        camera.movement_y = w.y / len * camera.speed * dt;
        camera.movement_z = w.z / len * camera.speed * dt;
    }
    camera.movement_x = camera_glide(camera.movement_x, dt);
    camera.movement_y = camera_glide(camera.movement_y, dt);
    camera.movement_z = camera_glide(camera.movement_z, dt);
    camera_spectator_collide();
    camera.x += camera.movement_x;
    camera.y += camera.movement_y;
    camera.z += camera.movement_z;
    camera.velocity[0] = camera.movement_x;
    camera.velocity[1] = camera.movement_y;
    camera.velocity[2] = camera.movement_z;
    camera_look_along(camera_direction());
}

static bool camera_may_follow(const player* p) {
    return camera.follow_any ? p->connected != 0 : player_can_see(p) != 0;
}

// Keeps the current player while it may be followed, else takes the next id that may. The 512
// tries are two rounds of the 256 ids, so the loop ends even when nobody qualifies, back at the
// starting id.
static void camera_follow_visible(void) {
    for (int tries = 0; tries < 512; tries++) {
        if (camera_may_follow(&players[camera.follow_id & 255]))
            break;
        camera.follow_id = (camera.follow_id + 1) % 256;
    }
    camera.follow_id &= 255;
}

// A dead body as the box it is drawn in (centred 0.25 above its position),
// wide enough for any way it lies: the death camera treats it as an obstacle, so
// it never looks at the body from inside. Empty for a living player.
struct camera_body {
    bool present;
    vec3 centre;
    float half_width, half_height;
};

static camera_body camera_dead_body(const player* p) {
    if (p->alive)
        return camera_body{};
    const kv6_model& m = model_playerdead;
    // The larger horizontal size serves both x and z; zsiz is the model's height.
    return {true, {p->pos.x, p->pos.y + 0.25f, p->pos.z}, std::max(m.xsiz, m.ysiz) * m.scale * 0.5f,
            m.zsiz * m.scale * 0.5f};
}

// Whether the probe's box (0.4 wide) at (x, y, z) touches the map or the body.
static bool camera_probe_touches(const camera_body& body, float x, float y, float z) {
    if (camera_box_touches(x, y, z, 0.4f, 0.4f, 0))
        return true;
    // 0.2 is half the probe's width: two boxes overlap when their centres are closer than the sum
    // of their half sizes on all three axes.
    return body.present && fabsf(x - body.centre.x) < 0.2f + body.half_width &&
           fabsf(z - body.centre.z) < 0.2f + body.half_width && fabsf(y - body.centre.y) < 0.2f + body.half_height;
}

// Distance the death camera wants from its target: behind it up to the first
// obstacle, or in front of it when the target point itself is inside one.
static float camera_death_distance(vec3 t, vec3 dir, const camera_body& body) {
    // a is the free distance behind the target, b the distance in front at which the probe comes
    // clear; -1 means not found within 4.95 blocks. Both back off 0.1 from the step found: a first
    // contact at 2.0 gives 1.9. A contact within 0.1 makes a zero and selects the front, returned
    // as a negative distance: clear at 1.0 gives -0.9.
    float a = -1, b = -1;
    for (int i = 0; i < 100 && (a < 0 || b < 0); i++) {
        float k = i * 0.05f;
        if (a < 0 && camera_probe_touches(body, t.x - k * dir.x, t.y - k * dir.y, t.z - k * dir.z))
            a = fmaxf(k - 0.1f, 0.0f);
        if (b < 0 && !camera_probe_touches(body, t.x + k * dir.x, t.y + k * dir.y, t.z + k * dir.z))
            b = fmaxf(k - 0.1f, 0.0f);
    }
    if (a < 0)
        return 5.0f;
    if (a > 0)
        return a;
    return b < 0 ? -5.0f : -b;
}

// How far a body reaches from the point the death camera looks at (a body
// lying along the view 1.35 to its side, 1 below), with the near plane: a
// camera closer than this can be inside the body.
static constexpr float CAMERA_DEATH_CLEAR = 2.0f;

static void camera_death(float dt) {
    // Must run first: it brings follow_id into 0..255 before it is used as an index.
    camera_follow_visible();
    const player* p = &players[camera.follow_id];
    vec3 t = {p->pos.x, p->pos.y + player_body_lift(p), p->pos.z};
    vec3 dir = camera_direction();
    float d = camera_death_distance(t, dir, camera_dead_body(p));
    // A fresh start (a death, a switch to another player) sets the distance
    // to 0, which would pull back from inside the body: start clear of it.
    if (camera.follow_distance == 0 && d > 0)
        camera.follow_distance = fminf(d, CAMERA_DEATH_CLEAR);
    // An obstacle pulls the camera in at once, so it does not stay behind a wall; moving out is
    // limited to 8 blocks per second, so going from 2 to 5 takes about 0.4 s.
    if (camera.follow_distance > d)
        camera.follow_distance = d;
    else
        camera.follow_distance = fminf(d, camera.follow_distance + 8.0f * dt);
    camera.x = t.x - camera.follow_distance * dir.x;
    camera.y = t.y - camera.follow_distance * dir.y;
    camera.z = t.z - camera.follow_distance * dir.z;
    camera.velocity[0] = p->velocity.x;
    camera.velocity[1] = p->velocity.y;
    camera.velocity[2] = p->velocity.z;
    // On the target itself a look at it has no direction: look along the view.
    if (fabsf(camera.follow_distance) < 1e-3f)
        camera_look_along(dir);
    else
        camera_look_at_target(t.x, t.y, t.z);
}

static void camera_overview(void) {
    camera.x = 256;
    camera.y = 79;
    camera.z = 256;
    camera.velocity[0] = camera.velocity[1] = camera.velocity[2] = 0;
    matrix_use(matrix_view);
    // Looks straight down by rotation, since a look-at with +y as up has no sideways axis in that
    // direction. The camera's angles play no part here.
    matrix_rotate(90.0f, 1.0f, 0.0f, 0.0f);
    matrix_translate(-camera.x, -camera.y, -camera.z);
}

void camera_reset(void) {
    camera.mode = CAM_SELECTION;
}

void camera_update(float dt) {
    // A driven view still gets the overview in selection mode; in the other modes only the view
    // matrix is set, from the position and angles as they stand.
    if (camera.driven && camera.mode != CAM_SELECTION) {
        camera_look_along(camera_direction());
        return;
    }
    switch (camera.mode) {
        case CAM_SELECTION: camera_overview(); break;
        case CAM_FIRST_PERSON: camera_first_person(dt); break;
        case CAM_SPECTATOR: camera_spectator(dt); break;
        case CAM_DEATH: camera_death(dt); break;
        default: break;
    }
}
