#include "player.h"

#include <cmath>

#include "aabb_scan.h"
#include "camera.h"
#include "config.h"
#include "frustum.h"
#include "player_physics.h"
#include "sound.h"
#include "weapon.h"

player players[256];
uint8_t local_player_id = 0;
player_local_events player_local;
float player_view_height = 0;

void player_reset(player* p) {
    p->connected = 0;
    p->alive = 0;
    p->held_item = TOOL_GUN;
    p->block_color[0] = 111;
    p->block_color[1] = 111;
    p->block_color[2] = 111;
    p->jump = 0;
    p->velocity = {0, 0, 0};
    p->airborne = 0;
    p->wade = 0;
    p->input_keys = 0;
    p->input_buttons = 0;
}

void player_init(void) {
    for (player& p : players) {
        p.score = 0;
        player_reset(&p);
    }
}

void player_match_reset(void) {
    player* local = &players[local_player_id];
    local->block_color[0] = local->block_color[1] = local->block_color[2] = 111;
}

void player_restock_ammo(player* p) {
    p->ammo = weapon_magazine_size_of(p->weapon);
}

// Whether the local player is seen from its own eyes.
static bool player_is_local_first_person(int id) {
    return id == local_player_id && camera.mode == CAM_FIRST_PERSON;
}

// Where a step's sounds reach the sound module: a local sound at the
// listener, or a world sound at e->pos, its channel following e->follow_id.
static void player_sound_emit(const player_sound_event* e, bool local) {
    sound_source* c = sound_play(nullptr, local ? SOUND_AT_LISTENER : SOUND_IN_WORLD,
                                 sound_find(player_sound_file(e)), e->pos.x, e->pos.y, e->pos.z);
    c->player = e->follow_id;
}

void player_move(player* p, float dt, int id) {
    player_step_result r = player_physics_step(p, dt, id, player_is_local_first_person(id));
    if (r.living && id == local_player_id)
        player_view_height = p->eye.y;
    for (int i = 0; i < r.sound_count; i++)
        player_sound_emit(&r.sounds[i], r.local);
}

int player_uncrouch(player* p) {
    int result = player_physics_uncrouch(p);
    if (result == PLAYER_UNCROUCH_RAISED && p == &players[local_player_id])
        player_view_height += 0.9f;
    return result != PLAYER_UNCROUCH_BLOCKED;
}

int player_can_see(const player* p) {
    if (!p->connected)
        return 0;
    uint8_t own = players[local_player_id].team;
    if (own == TEAM_SPECTATOR)
        return p->team != TEAM_SPECTATOR;
    return p->team == own;
}

// The drawn body turns toward the look vector over a few frames; the two
// weights sum to 1 only at 60 frames per second.
static void player_filter_look(player* p, float dt) {
    float k1 = powf(0.7f, dt * 60.0f);
    float k2 = powf(0.3f, dt * 60.0f);
    p->orientation_smooth.x = p->orientation_smooth.x * k1 + p->orientation.x * k2;
    p->orientation_smooth.y = p->orientation_smooth.y * k1 + p->orientation.y * k2;
    p->orientation_smooth.z = p->orientation_smooth.z * k1 + p->orientation.z * k2;
}

// Both fire buttons up: the next press starts a fresh swing or dig.
static void player_release_spade(player* p) {
    p->spade_used = 0;
    if (p->spade_use_type == 1)
        p->spade_use_type = 0;
    else if (p->spade_use_type == 2)
        p->spade_use_time = 0;
}

// Remote players in view and within the render distance are drawn, and
// the crosshair ray is tested against their bodies.
static void player_draw_remote(player* p, int id, const float ray[6]) {
    if (!frustum_test_box(p->pos.x, p->pos.y, p->pos.z, 1.0f, 2.0f))
        return;
    float dx = p->pos.x - camera.x;
    float dz = p->pos.z - camera.z;
    float reach = settings.render_distance + 2.0f;
    if (dx * dx + dz * dz > reach * reach)
        return;
    int parts = player_render(p, id, ray, true);
    if (!parts)
        return;
    float dy = p->pos.y - camera.y;
    float distance = dx * dx + dy * dy + dz * dz;
    if (distance < camera.target_distance) {
        camera.target_distance = distance;
        camera.target_player = id;
        camera.target_part = ray_hit_type((uint8_t)parts);
    }
}

void player_update(float dt) {
    camera.target_part = -1;
    camera.target_distance = 1024;
    vec3 dir = camera_direction();
    const float ray[6] = {camera.x, camera.y, camera.z, dir.x, dir.y, dir.z};
    for (int i = 0; i < 256; i++) {
        player* p = &players[i];
        bool remote = i != local_player_id;
        if (p->connected && remote)
            player_filter_look(p, dt);
        if (!(p->input_buttons & (PLAYER_BUTTON_PRIMARY | PLAYER_BUTTON_SECONDARY)))
            player_release_spade(p);
        if (!p->connected)
            continue;
        weapon_spade_update(p, i);
        if (remote) {
            player_move(p, dt, i);
            player_draw_remote(p, i, ray);
        }
        if (remote)
            weapon_remote_shot(p, i);
    }
}
