/*
 * Runs a fixed pool of grenades from throw to explosion, and turns the local player's pin and
 * release into a grenade. grenade_simulate converts a slot to the protocol frame, lets grenade_fly
 * move it, then converts back for sound and drawing; an explosion frees the slot. A local throw is
 * encoded as a packet, sent, and passed to the handler for received grenades, so both kinds enter
 * by one path. The pin must come before the throw, because the press time it stores sets the
 * remaining fuse.
 */
#include "grenade.h"

#include <cmath>
#include <cstring>

#include "grenade_physics.h"
#include "map.h"
#include "matrix.h"
#include "model.h"
#include "network.h"
#include "particle.h"
#include "player.h"
#include "sound.h"
#include "weapon.h"
#include "window_clock.h"

grenade grenades[GRENADE_MAX];

grenade* grenade_add(void) {
    for (grenade& g : grenades) {
        if (g.active)
            continue;
        // Just the flag and the time are set; fuse, position and velocity still hold what the
        // slot's last user left.
        g.active = 1;
        g.created = window_clock();
        return &g;
    }
    return &grenades[GRENADE_MAX - 1];
}

void grenade_reset(void) {
    memset(grenades, 0, sizeof(grenades));
}

int grenade_active_count(void) {
    int n = 0;
    for (const grenade& g : grenades)
        n += g.active != 0;
    return n;
}

static void grenade_explode(grenade& g) {
    // Heights below 1 are the bottom layer of the map, treated as water: another sound, and dust
    // in the colour of the map cell there.
    bool water = g.pos.y < 1;
    sound_play_moving(nullptr, SOUND_IN_WORLD, water ? &sound_fx.waterexplode : &sound_fx.explode, g.pos.x, g.pos.y,
                      g.pos.z, g.velocity.x, g.velocity.y, g.velocity.z);
    // Grey, with 80 in each of the three colour bytes: 0x505050.
    int color = 80 | 80 << 8 | 80 << 16;
    if (water)
        color = (int)(map_get(map_cell(g.pos.x), 0, map_cell(g.pos.z)) & 0xFFFFFF);
    particle_create(color, g.pos.x, g.pos.y + 1.5f, g.pos.z, 20.0f, 1.5f, 64, 0.1f, 0.5f);
    g.active = 0;
}

static void grenade_draw(const grenade& g, float now, bool draw) {
    if (!draw)
        return;
    matrix_use(matrix_model);
    matrix_push();
    matrix_translate(g.pos.x, g.pos.y + (2.0f * model_grenade.zsiz + model_grenade.zpiv) * model_grenade.scale,
                     g.pos.z);
    const vec3& v = g.velocity;
    // The axis (-v.z, 0, v.x) is horizontal and at right angles to the flight, so the grenade
    // tumbles along its path. The spin is dropped once a component is down to 0.05, which also
    // keeps the axis from being zero.
    if (fabsf(v.x) > 0.05f && fabsf(v.y) > 0.05f && fabsf(v.z) > 0.05f)
        matrix_rotate(-(now * 720.0f), -v.z, 0, v.x);
    matrix_apply();
    kv6_render(&model_grenade, 2);
    matrix_pop();
}

void grenade_simulate(float dt, bool draw) {
    float now = window_clock();
    for (grenade& g : grenades) {
        if (!g.active)
            continue;
        // The flight runs in the protocol frame, as the server's does.
        vec3 pos = network_position_from_render(g.pos);
        vec3 vel = network_direction_from_render(g.velocity);
        int step = GRENADE_STEP_FLEW;
        // On explosion grenade_fly leaves its arguments alone, so the blast happens at the
        // position of the previous step.
        if (grenade_fly(&pos, &vel, now - g.created, g.fuse, dt, &step)) {
            grenade_explode(g);
            continue;
        }
        g.pos = network_position_to_render(pos);
        g.velocity = network_direction_to_render(vel);
        if (step == GRENADE_STEP_BOUNCED)
            sound_play_moving(nullptr, SOUND_IN_WORLD, &sound_fx.grenadebounce, g.pos.x, g.pos.y, g.pos.z,
                              g.velocity.x, g.velocity.y, g.velocity.z);
        grenade_draw(g, now, draw);
    }
}

void grenade_update(float dt) {
    grenade_simulate(dt, true);
}

// --- The local player's grenade in hand ---------------------------------------------

static bool grenade_ready(const player* p) {
    // The half second counts from item_disabled_time, which grenade_throw sets, and so spaces out
    // throws.
    return p->held_item == TOOL_GRENADE && weapon_stock.grenades > 0 && window_clock() - p->item_disabled_time >= 0.5f;
}

void grenade_pin(void) {
    player* p = &players[local_player_id];
    if (!grenade_ready(p))
        return;
    sound_source* c = sound_play(nullptr, SOUND_AT_LISTENER, &sound_fx.pin, 0, 0, 0);
    c->player = local_player_id;
    p->primary_press_time = window_clock();
}

// Sends the grenade and feeds the same record to the receive handler, so it
// flies at once.
void grenade_send_local(float fuse, vec3 velocity) {
    const player* p = &players[local_player_id];
    PacketGrenade g = {};
    g.player_id = local_player_id;
    g.fuse = fuse;
    vec3 pos = network_position_from_render(p->pos);
    vec3 vel = network_direction_from_render(velocity);
    g.x = pos.x;
    g.y = pos.y;
    g.z = pos.z;
    g.vx = vel.x;
    g.vy = vel.y;
    g.vz = vel.z;
    uint8_t buf[NETWORK_PACKET_MAX];
    size_t n = network_encode(g, buf);
    // The first byte is the packet id, which network_send takes separately and the handler does
    // not expect. A length of 0 skips both, so nothing flies here that was not sent.
    if (n) {
        network_send(buf[0], buf + 1, n - 1);
        read_PacketGrenade(std::span<const uint8_t>(buf + 1, n - 1));
    }
}

void grenade_throw(void) {
    player* p = &players[local_player_id];
    if (!grenade_ready(p))
        return;
    float now = window_clock();
    if (weapon_stock.grenades > 0)
        weapon_stock.grenades--;
    // The fuse burns from the pin, 3 seconds in all: released after 1.2 seconds, it has 1.8 left.
    // Held for 3 seconds or more, it gets fuse 0 and no velocity instead of the player's aim.
    float r = 3.0f - (now - p->primary_press_time);
    if (r > 0)
        grenade_send_local(r, vec3_add(p->orientation, p->velocity));
    else
        grenade_send_local(0, {0, 0, 0});
    p->item_disabled_time = now;
}
