#include "camera.h"

#include <algorithm>
#include <cmath>

#include "aabb.h"
#include "config.h"
#include "hud.h"
#include "map.h"
#include "matrix.h"
#include "model.h"
#include "player.h"
#include "weapon.h"
#include "window.h"
#include "window_clock.h"

float camera_x = 256, camera_y = 60, camera_z = 256;
float camera_rot_x = 1.79f;
float camera_rot_y = 2.04f;
float camera_fov = 70;
uint8_t camera_mode = CAM_SPECTATOR;
float camera_speed = 32;
float camera_size = 0.8f;
float camera_height = 0.8f;
float camera_movement_x = 0, camera_movement_y = 0, camera_movement_z = 0;
float camera_velocity[3] = {0, 0, 0};
int camera_follow_id = 0;
float camera_follow_distance = 0;
int camera_target_player = 0;
int camera_target_part = -1;
float camera_target_distance = 1024;
float camera_frustum[6][4];

// Key-binding ids of the movement actions.
enum {
    CAMERA_BIND_FORWARD = 1,
    CAMERA_BIND_BACK = 2,
    CAMERA_BIND_LEFT = 3,
    CAMERA_BIND_RIGHT = 4,
    CAMERA_BIND_SNEAK = 5,
    CAMERA_BIND_CROUCH = 6,
    CAMERA_BIND_SPRINT = 7,
    CAMERA_BIND_JUMP = 8,
};

vec3 camera_direction(void) {
    return {sinf(camera_rot_y) * sinf(camera_rot_x), cosf(camera_rot_x),
            cosf(camera_rot_y) * sinf(camera_rot_x)};
}

static int camera_held(int binding) {
    return window_binding_held(binding);
}

static int camera_gun_sight(const player* p) {
    return p->held_item == TOOL_GUN && (p->input_buttons & PLAYER_BUTTON_SECONDARY);
}

float camera_fov_current(void) {
    const player* p = &players[local_player_id];
    if (camera_mode == CAM_FIRST_PERSON && camera_gun_sight(p) && !(p->input_keys & PLAYER_KEY_SPRINT))
        return 2.0f * camera_fov * atanf(0.5f * tanf(camera_fov * 3.1415f / 360.0f));
    return camera_fov;
}

void camera_apply_settings(void) {
    camera_fov = (float)std::clamp(settings.fov, CONFIG_FOV_MIN, CONFIG_FOV_MAX);
}

void camera_clamp_angles(void) {
    if (camera_rot_x < 0.005f)
        camera_rot_x = 0.005f;
    if (camera_rot_x > 3.14f)
        camera_rot_x = 3.14f;
    if (camera_rot_y > 6.283f)
        camera_rot_y -= 6.283f;
    if (camera_rot_y < 0.0f)
        camera_rot_y += 6.283f;
}

// Last pointer position seen, for mouse-look deltas.
static double camera_pointer_x = 0, camera_pointer_y = 0;

void camera_mouse_move(double x, double y) {
    if (hud_exit_prompt) {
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
    if (camera_mode == CAM_FIRST_PERSON && camera_gun_sight(&players[local_player_id]))
        f = 0.5f;
    camera_rot_y -= f * s * dx / 5.0f * 0.002f;
    if (settings.invert_mouse)
        dy = -dy;
    camera_rot_x += f * s * dy / 5.0f * 0.002f;
    camera_clamp_angles();
}

static void camera_look_at_target(float tx, float ty, float tz) {
    matrix_use(matrix_view);
    matrix_look_at(camera_x, camera_y, camera_z, tx, ty, tz, 0.0, 1.0, 0.0);
}

static void camera_look_along(vec3 dir) {
    camera_look_at_target(camera_x + dir.x, camera_y + dir.y, camera_z + dir.z);
}

// Leaves an item that has run out for the next usable one.
static void camera_leave_empty_item(player* p) {
    bool switched = false;
    if (p->held_item == TOOL_GRENADE && local_grenades == 0) {
        p->held_item = TOOL_GUN;
        hud_previous_item = TOOL_GRENADE;
        switched = true;
    }
    if (p->held_item == TOOL_GUN && weapon_magazine + weapon_reserve == 0) {
        p->held_item = TOOL_BLOCK;
        hud_previous_item = TOOL_GUN;
        switched = true;
    }
    if (p->held_item == TOOL_BLOCK && local_blocks == 0) {
        p->held_item = TOOL_SPADE;
        hud_previous_item = TOOL_BLOCK;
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
    uint8_t keys = camera_key_bit(CAMERA_BIND_FORWARD, PLAYER_KEY_FORWARD) |
                   camera_key_bit(CAMERA_BIND_BACK, PLAYER_KEY_BACK) |
                   camera_key_bit(CAMERA_BIND_LEFT, PLAYER_KEY_LEFT) |
                   camera_key_bit(CAMERA_BIND_RIGHT, PLAYER_KEY_RIGHT);
    uint8_t crouch = p->input_keys & PLAYER_KEY_CROUCH;
    if (crouch && !camera_held(CAMERA_BIND_CROUCH) && player_uncrouch(p))
        crouch = 0;
    if (camera_held(CAMERA_BIND_CROUCH))
        crouch = PLAYER_KEY_CROUCH;
    keys |= crouch;
    keys |= camera_key_bit(CAMERA_BIND_SPRINT, PLAYER_KEY_SPRINT);
    keys |= camera_key_bit(CAMERA_BIND_JUMP, PLAYER_KEY_JUMP);
    keys |= camera_key_bit(CAMERA_BIND_SNEAK, PLAYER_KEY_SNEAK);
    p->input_keys = keys;
    if (camera_held(CAMERA_BIND_JUMP) && !p->airborne)
        p->jump = 1;
}

static void camera_read_buttons(player* p) {
    uint8_t buttons = hud_button_left ? PLAYER_BUTTON_PRIMARY : 0;
    if (p->held_item == TOOL_GUN)
        buttons |= p->input_buttons & PLAYER_BUTTON_SECONDARY;
    else if (hud_button_right)
        buttons |= PLAYER_BUTTON_SECONDARY;
    p->input_buttons = buttons;
}

// The look direction reaches the player's orientation through a filter, so
// shots trail a fast turn slightly (70 % of the old direction per 1/60 s).
static void camera_filter_orientation(player* p, vec3 dir, float dt) {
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
    camera_leave_empty_item(p);
    if (chat_input_state == 0)
        camera_read_keys(p);
    camera_x = p->eye.x;
    camera_y = p->eye.y + player_eye_offset(p);
    camera_z = p->eye.z;
    float now = window_clock();
    if (camera_held(CAMERA_BIND_SPRINT)) {
        p->item_switch_time = now;
    } else if (now - p->item_switch_time < 0.4f && !p->item_show) {
        p->item_show_time = now;
        p->item_show = 1;
    }
    camera_read_buttons(p);
    if (chat_input_state != 0) {
        p->input_keys = 0;
        p->input_buttons = 0;
    }
    vec3 dir = camera_direction();
    camera_filter_orientation(p, dir, dt);
    camera_velocity[0] = p->velocity.x;
    camera_velocity[1] = p->velocity.y;
    camera_velocity[2] = p->velocity.z;
    camera_look_along(dir);
}

static bool camera_box_touches(float x, float y, float z, float w, float h, int min_y) {
    aabb box = {0, 0, 0, 0, 0, 0};
    aabb_set_size(&box, w, h, w);
    aabb_set_center(&box, x, y, z);
    return aabb_intersect_terrain(&box, min_y);
}

static vec3 camera_wanted_direction(void) {
    vec3 w = {0, 0, 0};
    vec3 dir = camera_direction();
    if (camera_held(CAMERA_BIND_FORWARD))
        w = vec3_add(w, dir);
    else if (camera_held(CAMERA_BIND_BACK))
        w = vec3_sub(w, dir);
    if (camera_held(CAMERA_BIND_LEFT))
        w = vec3_add(w, {sinf(camera_rot_y + 1.57f), 0, cosf(camera_rot_y + 1.57f)});
    else if (camera_held(CAMERA_BIND_RIGHT))
        w = vec3_add(w, {sinf(camera_rot_y - 1.57f), 0, cosf(camera_rot_y - 1.57f)});
    if (camera_held(CAMERA_BIND_JUMP))
        w.y += 1;
    else if (camera_held(CAMERA_BIND_CROUCH))
        w.y -= 1;
    return w;
}

// Movement below one block per frame glides to a stop once keys are released.
static float camera_glide(float m, float dt) {
    return (int)m == 0 ? m * powf(0.0025f, dt) : m;
}

static void camera_spectator_collide(void) {
    float mx = camera_movement_x, my = camera_movement_y, mz = camera_movement_z;
    float x = camera_x + mx;
    if (x < 0 || x > map_dim_x || camera_box_touches(x, camera_y, camera_z, camera_size, camera_height, 0))
        camera_movement_x = mx = 0;
    float y = camera_y + my;
    if (y < 0 || camera_box_touches(camera_x + mx, y, camera_z, camera_size, camera_height, 0))
        camera_movement_y = my = 0;
    float z = camera_z + mz;
    if (z < 0 || z > map_dim_z ||
        camera_box_touches(camera_x + mx, camera_y + my, z, camera_size, camera_height, 0))
        camera_movement_z = 0;
}

static void camera_spectator(float dt) {
    vec3 w = camera_wanted_direction();
    float len = vec3_length(w);
    if (len > 0) {
        camera_movement_x = w.x / len * camera_speed * dt;
        camera_movement_y = w.y / len * camera_speed * dt;
        camera_movement_z = w.z / len * camera_speed * dt;
    }
    camera_movement_x = camera_glide(camera_movement_x, dt);
    camera_movement_y = camera_glide(camera_movement_y, dt);
    camera_movement_z = camera_glide(camera_movement_z, dt);
    camera_spectator_collide();
    camera_x += camera_movement_x;
    camera_y += camera_movement_y;
    camera_z += camera_movement_z;
    camera_velocity[0] = camera_movement_x;
    camera_velocity[1] = camera_movement_y;
    camera_velocity[2] = camera_movement_z;
    camera_look_along(camera_direction());
}

static void camera_follow_visible(void) {
    for (int tries = 0; tries < 512; tries++) {
        if (player_can_see(&players[camera_follow_id & 255]))
            break;
        camera_follow_id = (camera_follow_id + 1) % 256;
    }
    camera_follow_id &= 255;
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
    return {true, {p->pos.x, p->pos.y + 0.25f, p->pos.z}, std::max(m.xsiz, m.ysiz) * m.scale * 0.5f,
            m.zsiz * m.scale * 0.5f};
}

// Whether the probe's box (0.4 wide) at (x, y, z) touches the map or the body.
static bool camera_probe_touches(const camera_body& body, float x, float y, float z) {
    if (camera_box_touches(x, y, z, 0.4f, 0.4f, 0))
        return true;
    return body.present && fabsf(x - body.centre.x) < 0.2f + body.half_width &&
           fabsf(z - body.centre.z) < 0.2f + body.half_width && fabsf(y - body.centre.y) < 0.2f + body.half_height;
}

// Distance the death camera wants from its target: behind it up to the first
// obstacle, or in front of it when the target point itself is inside one.
static float camera_death_distance(vec3 t, vec3 dir, const camera_body& body) {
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
    camera_follow_visible();
    const player* p = &players[camera_follow_id];
    vec3 t = {p->pos.x, p->pos.y + player_body_lift(p), p->pos.z};
    vec3 dir = camera_direction();
    float d = camera_death_distance(t, dir, camera_dead_body(p));
    // A fresh start (a death, a switch to another player) sets the distance
    // to 0, which would pull back from inside the body: start clear of it.
    if (camera_follow_distance == 0 && d > 0)
        camera_follow_distance = fminf(d, CAMERA_DEATH_CLEAR);
    if (camera_follow_distance > d)
        camera_follow_distance = d;
    else
        camera_follow_distance = fminf(d, camera_follow_distance + 8.0f * dt);
    camera_x = t.x - camera_follow_distance * dir.x;
    camera_y = t.y - camera_follow_distance * dir.y;
    camera_z = t.z - camera_follow_distance * dir.z;
    camera_velocity[0] = p->velocity.x;
    camera_velocity[1] = p->velocity.y;
    camera_velocity[2] = p->velocity.z;
    // On the target itself a look at it has no direction: look along the view.
    if (fabsf(camera_follow_distance) < 1e-3f)
        camera_look_along(dir);
    else
        camera_look_at_target(t.x, t.y, t.z);
}

static void camera_overview(void) {
    camera_x = 256;
    camera_y = 79;
    camera_z = 256;
    camera_velocity[0] = camera_velocity[1] = camera_velocity[2] = 0;
    matrix_use(matrix_view);
    matrix_rotate(90.0f, 1.0f, 0.0f, 0.0f);
    matrix_translate(-camera_x, -camera_y, -camera_z);
}

void camera_update(float dt) {
    switch (camera_mode) {
        case CAM_SELECTION: camera_overview(); break;
        case CAM_FIRST_PERSON: camera_first_person(dt); break;
        case CAM_SPECTATOR: camera_spectator(dt); break;
        case CAM_DEATH: camera_death(dt); break;
        default: break;
    }
}

static void frustum_plane(int index, const float m[16], int row, float sign) {
    float* p = camera_frustum[index];
    p[0] = m[3] + sign * m[row];
    p[1] = m[7] + sign * m[4 + row];
    p[2] = m[11] + sign * m[8 + row];
    p[3] = m[15] + sign * m[12 + row];
    float len = sqrtf(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    if (len > 0)
        for (int i = 0; i < 4; i++)
            p[i] /= len;
}

void frustum_extract(void) {
    float m[16];
    matrix_push();
    matrix_load(matrix_model);
    matrix_multiply(matrix_view);
    matrix_multiply(matrix_projection);
    for (int i = 0; i < 16; i++)
        m[i] = matrix_current[i];
    matrix_pop();
    for (int row = 0; row < 3; row++) {
        frustum_plane(row * 2, m, row, -1.0f);
        frustum_plane(row * 2 + 1, m, row, 1.0f);
    }
}

int frustum_test_box(float x, float y, float z, float r, float h) {
    const float xs[2] = {x - r, x + r};
    const float ys[2] = {y - r, y + h};
    const float zs[2] = {z - r, z + r};
    bool inside = true;
    for (const float* p : camera_frustum) {
        int in_front = 0;
        for (int c = 0; c < 8; c++)
            if (p[0] * xs[c & 1] + p[1] * ys[(c >> 1) & 1] + p[2] * zs[c >> 2] + p[3] > 0)
                in_front++;
        if (in_front == 0)
            return 0;
        if (in_front < 8)
            inside = false;
    }
    return inside ? 2 : 1;
}

static float camera_chunk_distance(const int* origin) {
    float dx = origin[0] + 8 - camera_x;
    float dz = origin[1] + 8 - camera_z;
    return dx * dx + dz * dz;
}

int camera_chunk_compare(const void* a, const void* b) {
    return (int)(camera_chunk_distance((const int*)a) - camera_chunk_distance((const int*)b));
}
