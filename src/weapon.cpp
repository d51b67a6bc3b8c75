/*
 * Runs the local player's gun, reloads, spade and block building, and imitates the visible side of
 * other players' actions. Each frame weapon_update either advances a reload or fires through
 * weapon_shoot, which scans every pellet, reports hits to the server and then kicks the camera.
 * The spade code serves all players, but only the local one sends packets or adds block damage.
 * The counters in weapon_stock belong to the local player, while other players' shots count down
 * their own ammo field. Actions share the item delay, measured from item_disabled_time.
 */
#include "weapon.h"

#include <algorithm>
#include <cmath>

#include "aabb.h"
#include "aabb_scan.h"
#include "camera.h"
#include "main.h"
#include "map.h"
#include "network.h"
#include "particle.h"
#include "player.h"
#include "rand.h"
#include "sound.h"
#include "tracer.h"
#include "window_clock.h"

// Magazine and reserve stay 0 until weapon_restock fills them from the weapon table.
weapon_stock_state weapon_stock = {100, 50, 3, 0, 0, false, 0, 0, TOOL_GUN};

constexpr float WEAPON_ITEM_DELAY = 0.5f;  // after a switch or an action
constexpr int WEAPON_BLOOD = 255;

static player* weapon_local(void) {
    return &players[local_player_id];
}

static int weapon_local_weapon(void) {
    return weapon_local()->weapon;
}

int weapon_magazine_size(void) {
    return weapon_magazine_size_of(weapon_local_weapon());
}

void weapon_restock(void) {
    int weapon = weapon_local_weapon();
    weapon_stock.magazine = (uint8_t)weapon_magazine_size_of(weapon);
    weapon_stock.reserve = (uint8_t)weapon_reserve_size_of(weapon);
    // Drops a reload in progress, so it cannot finish later on top of the full magazine.
    weapon_stock.reloading = false;
}

void weapon_stock_reset(void) {
    weapon_stock.health = 100;
    weapon_stock.blocks = 50;
    weapon_stock.grenades = 3;
    weapon_restock();
}

int weapon_is_reloading(void) {
    return weapon_stock.reloading;
}

int weapon_reload_amount(void) {
    int size = weapon_magazine_size();
    // An SMG with 12 loaded and 10 in reserve has room for 18, so 10 move. The room is negative
    // when the magazine holds more than the current weapon's size, such as 30 rounds against a
    // rifle's 10; that counts as 0.
    int n = std::min(size, std::min((int)weapon_stock.reserve, size - (int)weapon_stock.magazine));
    return n < 0 ? 0 : n;
}

static void weapon_local_sound(const sound* s) {
    sound_play(nullptr, SOUND_AT_LISTENER, s, 0, 0, 0);
}

void weapon_reload(void) {
    if (weapon_stock.reserve == 0 || weapon_stock.reloading || weapon_reload_amount() < 1)
        return;
    // Only the start is recorded here; the rounds move in weapon_reload_step once the reload time
    // has passed. The packet therefore carries the counts from before the reload.
    weapon_stock.reload_start = window_clock();
    weapon_stock.reloading = true;
    weapon_local_sound(sound_find(weapon_reload_sound(weapon_local_weapon())));
    network_send_packet(PacketWeaponReload{local_player_id, weapon_stock.magazine, weapon_stock.reserve});
}

void weapon_reload_cancel(void) {
    // A whole-magazine reload cannot be stopped. Shells already loaded stay in the magazine, since
    // weapon_reload_step counts them one by one.
    if (!weapon_stock.reloading || !weapon_reload_by_shell(weapon_local_weapon()))
        return;
    weapon_stock.reloading = false;
    player* p = weapon_local();
    p->item_show = 0;
    // Backdates the item delay so that weapon_item_ready does not hold up the next shot.
    p->item_disabled_time = 0;
    p->item_switch_time = 0;
}

static bool weapon_item_ready(const player* p, float now) {
    return now - p->item_disabled_time >= WEAPON_ITEM_DELAY;
}

void weapon_empty_click(void) {
    if (weapon_stock.magazine != 0 || !weapon_item_ready(weapon_local(), window_clock()))
        return;
    weapon_local_sound(&sound_fx.empty);
    main_notice_show("RELOAD", 0.4f);
}

void weapon_apply_spread(const player* p, float dir[3]) {
    float spread = weapon_spread(p->weapon);
    // Aiming and crouching each halve the spread, together leaving a quarter; a shotgun gains
    // nothing from crouching. With 15-bit draws a rifle's component moves by at most about 0.012,
    // or 0.003 when crouched and aiming.
    float f1 = (p->input_buttons & PLAYER_BUTTON_SECONDARY) ? 0.5f : 1.0f;
    float f2 = ((p->input_keys & PLAYER_KEY_CROUCH) && p->weapon != WEAPON_SHOTGUN) ? 0.5f : 1.0f;
    for (int i = 0; i < 3; i++) {
        int a = rand_next();
        int b = rand_next();
        dir[i] += (float)(a - b) / 16383.0f * spread * f1 * f2;
    }
}

// --- Effects shared by every shooter ------------------------------------------------

static float weapon_blood_height(int type) {
    static const float heights[4] = {0, 1, 0.25f, -1};  // HIT_TORSO, HIT_HEAD, HIT_ARMS, HIT_LEGS
    return (type >= 0 && type < 4) ? heights[type] : 0;
}

static void weapon_block_chips(const hit_result& hit) {
    // The low 24 bits are the block's colour. The chips start at the centre of the prev_ cell, not
    // of the block that was hit.
    uint32_t color = map_get((int)hit.x, (int)hit.y, (int)hit.z);
    particle_create((int)(color & 0xFFFFFF), hit.prev_x + 0.5f, hit.prev_y + 0.5f, hit.prev_z + 0.5f, 2.5f, 1.0f,
                    4, 0.1f, 0.25f);
}

static void weapon_blood(int victim, int type) {
    const player& v = players[victim];
    particle_create(WEAPON_BLOOD, v.eye.x, v.eye.y + weapon_blood_height(type), v.eye.z, 3.5f, 1.0f, 8, 0.1f,
                    0.4f);
}

// A world sound at a player that follows it.
static void weapon_sound_at(const sound* s, int id) {
    const player& p = players[id];
    sound_source* c = sound_play(nullptr, SOUND_IN_WORLD, s, p.pos.x, p.pos.y, p.pos.z);
    c->player = id;
}

static void weapon_gun_hit_player(const hit_result& hit, int type) {
    weapon_sound_at(type == HIT_HEAD ? &sound_fx.whack : &sound_fx.hitplayer, hit.player_id);
    weapon_blood(hit.player_id, type);
}

static void weapon_send_block(int action, int x, int y, int z) {
    // Edits travel in network coordinates, so the render cell is converted here for every caller.
    network_cell c = network_cell_from_render({x, y, z});
    network_send_packet(PacketBlockEdit{local_player_id, (uint8_t)action, c.x, c.y, c.z});
}

// --- The local player's gun ---------------------------------------------------------

static void weapon_local_pellet(player* p) {
    float d[3] = {p->orientation.x, p->orientation.y, p->orientation.z};
    weapon_apply_spread(p, d);
    float ox = p->eye.x, oy = p->eye.y + player_eye_offset(p), oz = p->eye.z;
    hit_result hit;
    ray_hit_scan(&hit, local_player_id, ox, oy, oz, d[0], d[1], d[2], weapon_range(p->weapon), 255);
    // Button changes go out ahead of this pellet's orientation and hit packets. Storing them in
    // last_sent means that only the first pellet of a shotgun blast sends them.
    uint8_t buttons = p->input_buttons & (PLAYER_BUTTON_PRIMARY | PLAYER_BUTTON_SECONDARY);
    if (buttons != network_connection.last_sent.buttons) {
        network_connection.last_sent.buttons = buttons;
        network_send_packet(PacketWeaponInput{local_player_id, buttons});
    }
    // The look sent is the plain orientation without the spread; the scan and the tracer use the
    // spread direction d.
    vec3 look = network_direction_from_render(p->orientation);
    network_send_packet(PacketOrientationData{look.x, look.y, look.z});
    if (hit.type == HIT_RESULT_BLOCK) {
        int x = (int)hit.x, y = (int)hit.y, z = (int)hit.z;
        // Damage adds up per block and 100 breaks it: two rifle hits of 50, three SMG hits of 34
        // or five shotgun pellets of 20, as long as the earlier damage still counts. The block is
        // not removed here; a destroy request is sent.
        if (map_damage_add(x, y, z, weapon_block_damage(p->weapon)) >= 100)
            weapon_send_block(BLOCK_DESTROY, x, y, z);
        else
            weapon_block_chips(hit);
    } else if (hit.type == HIT_RESULT_PLAYER) {
        int type = ray_hit_type(hit.parts);
        weapon_gun_hit_player(hit, type);
        network_send_packet(PacketHit{hit.player_id, (uint8_t)type});
    }
    // A factor of 8 at 32 steps a second is 256 blocks a second, so a trail's 0.5 s life covers
    // the weapons' range of 128 blocks, leaving aside the player's own velocity.
    tracer_add(p->weapon, ox, oy, oz, d[0] * 8 + p->velocity.x, d[1] * 8 + p->velocity.y, d[2] * 8 + p->velocity.z);
}

float weapon_recoil_yaw(const player* p, float now) {
    // At 0.1 s m is 100, giving 100 - 255.5 = -155.5, and the first half of the period flips it to
    // +155.5; for a rifle that is a yaw of 0.01555. At 0.612 s the low nine bits are 100 again but
    // the sign stays, giving -0.01555.
    int m = (int)(now * 1000.0f);
    float h = ((float)(m & 511) - 255.5f) * weapon_recoil_horizontal(p->weapon);
    if ((m & 1023) < 512)
        h = -h;
    return h;
}

static void weapon_recoil(player* p, float now) {
    float h = weapon_recoil_yaw(p, now);
    float v = weapon_recoil_vertical(p->weapon);
    uint8_t moving = PLAYER_KEY_FORWARD | PLAYER_KEY_BACK | PLAYER_KEY_LEFT | PLAYER_KEY_RIGHT;
    // Moving without aiming doubles the kick and being airborne doubles it again, up to four
    // times. Crouching halves it only on the ground.
    if ((p->input_keys & moving) && !(p->input_buttons & PLAYER_BUTTON_SECONDARY)) {
        h *= 2;
        v *= 2;
    }
    if (p->airborne) {
        h *= 2;
        v *= 2;
    } else if (p->input_keys & PLAYER_KEY_CROUCH) {
        h *= 0.5f;
        v *= 0.5f;
    }
    float y = p->orientation.y;
    // Fades the sideways kick as the look nears straight up or down: full at y = 0, about 0.97 of
    // it at 0.5 and none at 1. The fmaxf keeps a y slightly beyond 1 from rounding from giving the
    // square root a negative number.
    h *= sqrtf(fmaxf(0.0f, 1.0f - y * y * y * y));
    camera.rot_y += h;
    camera.rot_x -= v;
    // Must follow both angle changes, since the kick can push the camera past its limits.
    camera_clamp_angles();
}

void weapon_shoot(void) {
    player* p = weapon_local();
    int pellets = weapon_pellets(p->weapon);
    // Each pellet is scanned and reported by itself, but recoil, sound and casing come once per
    // shot. The magazine is left to the caller, weapon_update.
    for (int i = 0; i < pellets; i++)
        weapon_local_pellet(p);
    weapon_recoil(p, window_clock());
    weapon_local_sound(sound_find(weapon_shoot_sound(p->weapon)));
    particle_create_casing(p);
}

static void weapon_reload_step(player* p, float now) {
    float reload_time = weapon_reload_time(p->weapon);
    if (!weapon_reload_by_shell(p->weapon)) {
        if (now - weapon_stock.reload_start >= reload_time) {
            // The amount is worked out on completion from the counts at that time: a rifle with 4
            // loaded and 50 in reserve takes 6 and ends at 10 and 44.
            int n = weapon_reload_amount();
            weapon_stock.magazine = (uint8_t)(weapon_stock.magazine + n);
            weapon_stock.reserve = (uint8_t)(weapon_stock.reserve - n);
            weapon_stock.reloading = false;
        }
    } else if (now - weapon_stock.reload_start >= reload_time) {
        // Without this test an empty reserve, being a uint8_t, would wrap to 255.
        if (weapon_stock.reserve > 0) {
            weapon_stock.magazine++;
            weapon_stock.reserve--;
        }
        if (weapon_stock.magazine >= weapon_magazine_size() || weapon_stock.reserve == 0) {
            weapon_stock.reloading = false;
            weapon_local_sound(&sound_fx.cock);
        } else {
            // Restarts the timer for the next shell, so an empty shotgun takes six rounds of 0.5
            // s, about 3 s, to fill.
            weapon_stock.reload_start = now;
            weapon_local_sound(&sound_fx.shotgunreload);
        }
    }
    // Renewed on every frame of the reload while the gun is held, but not on the frame that
    // completes it, because reloading is already false by then.
    if (weapon_stock.reloading && p->held_item == TOOL_GUN) {
        p->item_switch_time = now;
        p->item_show_time = now;
        p->item_show = 1;
    }
}

void weapon_update(bool menu_open) {
    player* p = weapon_local();
    float now = window_clock();
    // A reload goes on even with a menu open, and no shot is fired in the frame that finishes it.
    if (weapon_stock.reloading) {
        weapon_reload_step(p, now);
        return;
    }
    if (menu_open || !weapon_item_ready(p, now) || !(p->input_buttons & PLAYER_BUTTON_PRIMARY) ||
        p->held_item != TOOL_GUN || weapon_stock.magazine == 0 || now - weapon_stock.last_shot < weapon_delay(p->weapon))
        return;
    weapon_shoot();
    if (weapon_stock.magazine > 0)
        weapon_stock.magazine--;
    // The delay counts from this frame's time, so a slow frame gives one shot and missed ones are
    // not made up.
    weapon_stock.last_shot = now;
}

// --- The spade, for every player -----------------------------------------------------

static void weapon_spade_swing(player* p, int id, float now) {
    bool local = id == local_player_id;
    hit_result hit;
    ray_hit_from_player(&hit, id, WEAPON_SPADE_RANGE);
    if (hit.type == HIT_RESULT_BLOCK) {
        sound_play(nullptr, SOUND_IN_WORLD, &sound_fx.hitground, hit.x + 0.5f, hit.y + 0.5f, hit.z + 0.5f);
        int x = (int)hit.x, y = (int)hit.y, z = (int)hit.z;
        // The check for local comes first, so another player's swing never adds damage to the map
        // here and only throws chips. Two swings of 50 break a block, which earns the local player
        // one block up to the limit of 50.
        if (local && map_damage_add(x, y, z, 50) >= 100) {
            weapon_send_block(BLOCK_DESTROY, x, y, z);
            if (weapon_stock.blocks < 50)
                weapon_stock.blocks++;
        } else {
            weapon_block_chips(hit);
        }
    } else if (hit.type == HIT_RESULT_PLAYER) {
        // The whack is heard at the player swinging, while the blood appears at the victim; a gun
        // hit puts both at the victim.
        weapon_sound_at(&sound_fx.whack, id);
        weapon_blood(hit.player_id, ray_hit_type(hit.parts));
        if (local)
            network_send_packet(PacketHit{hit.player_id, HIT_SPADE});
    } else {
        weapon_sound_at(&sound_fx.woosh, id);
    }
    p->spade_use_type = 1;
    p->spade_used = 1;
    p->spade_use_time = now;
}

static void weapon_spade_dig(player* p, int id, float now) {
    // With spade_used clear, this call only marks the start: no scan, sound or packet. Later calls
    // dig.
    if (p->spade_used) {
        hit_result hit;
        ray_hit_from_player(&hit, id, WEAPON_SPADE_RANGE);
        if (hit.type == HIT_RESULT_BLOCK) {
            sound_play(nullptr, SOUND_IN_WORLD, &sound_fx.hitground, hit.x + 0.5f, hit.y + 0.5f, hit.z + 0.5f);
            if (id == local_player_id)
                weapon_send_block(BLOCK_DIG, (int)hit.x, (int)hit.y, (int)hit.z);
        } else {
            weapon_sound_at(&sound_fx.woosh, id);
        }
    }
    // The first dig lands a second after the press, then one every second.
    p->spade_use_type = 2;
    p->spade_used = 1;
    p->spade_use_time = now;
}

void weapon_spade_update(player* p, int id) {
    if (!p->connected || !p->alive || p->held_item != TOOL_SPADE)
        return;
    float now = window_clock();
    if (!weapon_item_ready(p, now))
        return;
    // Primary wins when both buttons are held. Both modes time themselves from the same
    // spade_use_time, 0.2 s between swings and 1 s between digs, so a swing also puts off the next
    // dig.
    if (p->input_buttons & PLAYER_BUTTON_PRIMARY) {
        if (now - p->spade_use_time > 0.2f)
            weapon_spade_swing(p, id, now);
    } else if (p->input_buttons & PLAYER_BUTTON_SECONDARY) {
        if (now - p->spade_use_time > 1.0f)
            weapon_spade_dig(p, id, now);
    }
}

// --- Other players' shots ------------------------------------------------------------

void weapon_remote_shot(player* p, int id) {
    if (!p->connected || !p->alive || p->held_item != TOOL_GUN || !(p->input_buttons & PLAYER_BUTTON_PRIMARY))
        return;
    float now = window_clock();
    // The ammo count ends the imitation when the shooter's magazine should be empty, even if the
    // fire button stays set.
    if (now - p->last_shot_time <= weapon_delay(p->weapon) || p->ammo <= 0)
        return;
    p->ammo--;
    weapon_sound_at(sound_find(weapon_shoot_sound(p->weapon)), id);
    float d[3] = {p->orientation.x, p->orientation.y, p->orientation.z};
    // The spread is drawn afresh here, so this ray need not match the shooter's own. Its hits only
    // make effects: no damage is added, and a single ray stands for a shotgun's whole blast.
    weapon_apply_spread(p, d);
    float ox = p->eye.x, oy = p->eye.y + player_eye_offset(p), oz = p->eye.z;
    hit_result hit;
    ray_hit_scan(&hit, id, ox, oy, oz, d[0], d[1], d[2], weapon_range(p->weapon), 255);
    tracer_add(p->weapon, ox, oy, oz, d[0] * 8 + p->velocity.x, d[1] * 8 + p->velocity.y, d[2] * 8 + p->velocity.z);
    particle_create_casing(p);
    if (hit.type == HIT_RESULT_BLOCK)
        weapon_block_chips(hit);
    else if (hit.type == HIT_RESULT_PLAYER)
        weapon_gun_hit_player(hit, ray_hit_type(hit.parts));
    p->last_shot_time = now;
}

// --- Building ------------------------------------------------------------------------

bool weapon_placement_cell(int cell[3]) {
    ray_hit* hit = ray_march_from_camera(0);
    if (!hit || hit->y <= 1)
        return false;
    // The distance runs from the camera to the cell's own coordinates, not its centre, and is
    // compared squared: offsets of 3, 0 and 4 give exactly 25 and are refused.
    float dx = hit->x - camera.x, dy = hit->y - camera.y, dz = hit->z - camera.z;
    if (dx * dx + dy * dy + dz * dz >= 25.0f)
        return false;
    cell[0] = hit->x;
    cell[1] = hit->y;
    cell[2] = hit->z;
    return true;
}

bool weapon_build_block(player* p, float now, const int cell[3]) {
    if (!weapon_item_ready(p, now) || weapon_stock.blocks < 1)
        return false;
    // Never into the camera's own cell or the one below it.
    int cx = map_cell(camera.x), cy = map_cell(camera.y), cz = map_cell(camera.z);
    // With the camera in the cell at height 5, heights 5 and 4 of that column are refused, which
    // keeps the player from building into their own body.
    if (cell[0] == cx && cell[2] == cz && (cell[1] == cy || cell[1] == cy - 1))
        return false;
    // Starts the item delay, which spaces blocks held down by 0.5 s and holds back the gun and
    // spade as well. A refused cell returns earlier and costs neither time nor a block.
    p->item_disabled_time = now;
    if (weapon_stock.blocks > 0)
        weapon_stock.blocks--;
    // Only asks the server for the block; the map is not changed here, though the counter has
    // already gone down.
    weapon_send_block(BLOCK_BUILD, cell[0], cell[1], cell[2]);
    return true;
}
