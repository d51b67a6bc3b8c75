// Combat and damage: the damage table, spawns and stocks, gun and spade
// hits checked against what the shooter could do, grenades flown with the
// client's own flight, deaths and restocks. The rules are documented in
// docs/hosting.md.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "bots.h"
#include "clock.h"
#include "combat.h"
#include "grenade_physics.h"
#include "log.h"
#include "match.h"
#include "movement.h"
#include "net.h"
#include "objective.h"
#include "server.h"
#include "weapon_table.h"
#include "world.h"

// Damage per hit by weapon (the shared weapon table has the rest): torso,
// head, arms, legs; the shotgun's per pellet.
static const int combat_damage_table[3][4] = {
    {49, 100, 33, 33},  // rifle
    {29, 75, 18, 18},   // SMG
    {27, 37, 16, 16},   // shotgun
};
constexpr int COMBAT_SPADE_DAMAGE = 70;
// The spade reaches 4 blocks across from the eye; a body's drawn parts
// stand up to 1.55 beyond its axis, and swings are aimed with the last
// look sent, which may trail a fast turn by a twentieth of a second.
constexpr float COMBAT_SPADE_REACH = WEAPON_SPADE_RANGE + 1.55f;
constexpr float COMBAT_SPADE_TURN = 0.35f;  // radians: 400 degrees a second for 0.05 s
constexpr float COMBAT_GRENADE_RADIUS = 8.0f;
constexpr int COMBAT_MAX_GRENADES = 256;

struct combat_projectile {
    bool active;
    uint8_t owner;
    double created;
    float fuse;
    vec3 pos, velocity;
};
// Match state: cleared by combat_reset.
static combat_projectile combat_grenades[COMBAT_MAX_GRENADES];

// --- Spawning, stock and the gun ------------------------------------------------------

// A full stock, as at every spawn; a restock also tells the player.
static void combat_stock(server_player* p) {
    p->health = 100;
    p->blocks = 50;
    p->grenades = 3;
    rules_gun_stock(&p->gun, p->weapon);
    p->last_restock_time = clock_now();
}

void combat_restock(int id) {
    combat_stock(&server_players[id]);
    net_send(id, PacketRestock{});
}

vec3 combat_spawn_point(uint8_t team) {
    if (team > 1)
        return {256, 256, 0};
    float x = (team == 0 ? 32.0f : 352.0f) + (float)(rand() % 128);
    float y = 128.0f + (float)(rand() % 256);
    vec3 g = world_ground_point(x + 0.5f, y + 0.5f);
    return {g.x, g.y, g.z - 1.4f};  // head height: feet just above the ground
}

void combat_spawn(int id) {
    server_player* p = &server_players[id];
    p->alive = true;
    p->spawned_at = clock_now();
    p->respawn_at = 0;
    combat_stock(p);
    p->held_item = TOOL_GUN;
    // Every client greys a player's block colour at a spawn; so does the
    // server, or its blocks would differ from everyone's until a new pick.
    p->color = COMBAT_SPAWN_COLOR;
    p->pos = combat_spawn_point(p->team);
    rules_move_reset(&p->move, p->pos, clock_now());
    rules_trail_reset(&p->trail);
    p->velocity = {0, 0, 0};
    p->orientation = {p->team == 0 ? 1.0f : -1.0f, 0, 0};
    p->keys = p->buttons = 0;
    p->airborne = true;
    p->pin_pulled = false;
    PacketPlayerSpawn s{};
    s.player_id = (uint8_t)id;
    s.weapon = p->weapon;
    s.team = p->team;
    s.x = p->pos.x, s.y = p->pos.y, s.z = p->pos.z;
    memcpy(s.name, p->name, sizeof(s.name));
    net_broadcast(s);
    LOG_INFO("%s spawns on team %s at %.1f %.1f %.1f", p->name, match_team_name(p->team), p->pos.x, p->pos.y,
             p->pos.z);
}

// A reload takes the weapon's time and moves rounds only from the reserve.
// The others hear it and see the magazine it will hold; the reloader gets
// the server's counts when its own differ, so both finish alike.
bool combat_reload(int id, int claimed_magazine, int claimed_reserve) {
    server_player* p = &server_players[id];
    // The server counts only the rounds that hits proved, so a client that
    // says it has fewer (its misses) is right.
    if (claimed_magazine >= 0 && claimed_magazine <= p->gun.magazine && claimed_reserve <= p->gun.reserve) {
        p->gun.magazine = claimed_magazine;
        p->gun.reserve = claimed_reserve;
    }
    bool started = p->alive && rules_gun_reload(&p->gun, p->weapon, clock_now());
    if (started) {
        int n = rules_gun_reload_amount(&p->gun, p->weapon);
        if (weapon_reload_by_shell(p->weapon))
            n = n > 0 ? 1 : 0;
        net_broadcast(PacketWeaponReload{(uint8_t)id, (uint8_t)(p->gun.magazine + n),
                                         (uint8_t)(p->gun.reserve - n)}, id);
    }
    if (claimed_magazine >= 0 && (claimed_magazine != p->gun.magazine || claimed_reserve != p->gun.reserve))
        net_send(id, PacketWeaponReload{(uint8_t)id, (uint8_t)p->gun.magazine, (uint8_t)p->gun.reserve});
    return started;
}

static bool combat_trigger_held(const server_player* p) {
    return p->alive && p->held_item == TOOL_GUN && (p->buttons & INPUT_BUTTON_PRIMARY);
}

// A shot for a hit, only while primary fire is held with the gun.
static bool combat_gun_fire(server_player* p, double now) {
    return combat_trigger_held(p) && rules_gun_fire(&p->gun, p->weapon, now);
}

void combat_gun_tick(server_player* p, double now) {
    rules_gun_update(&p->gun, p->weapon, now);
    if (combat_trigger_held(p))
        rules_gun_hold(&p->gun, p->weapon, now);
}

void combat_trigger_pressed(server_player* p, double now) {
    if (p->held_item == TOOL_GRENADE) {
        p->pin_pulled = true;
        p->pin_time = now;
    }
    if (p->held_item != TOOL_GUN)
        return;
    rules_gun_trigger(&p->gun, p->weapon);
    if (combat_trigger_held(p))
        rules_gun_hold(&p->gun, p->weapon, now);
}

float combat_shot_delay(uint8_t weapon) {
    return weapon_delay(weapon);
}

// --- Dying ----------------------------------------------------------------------------

int combat_respawn_delay(uint8_t team) {
    return team > 1 ? COMBAT_SPECTATOR_RESPAWN : server_opts.respawn_seconds;
}

void combat_kill(int victim, int killer, uint8_t kill_type, int respawn_seconds) {
    server_player* v = &server_players[victim];
    if (v->stage != STAGE_JOINED || !v->alive)
        return;
    objective_intel_drop(victim);
    v->alive = false;
    v->health = 0;
    v->keys = v->buttons = 0;
    int delay = respawn_seconds >= 0 ? respawn_seconds : combat_respawn_delay(v->team);
    v->respawn_at = clock_now() + (float)delay;
    if (killer != victim && killer >= 0 && killer < 256)
        server_players[killer].kills++;
    net_broadcast(PacketKill{(uint8_t)victim, (uint8_t)killer, kill_type, (uint8_t)delay});
    LOG_INFO("%s killed by %s (kill type %u)", v->name, server_players[killer].name, kill_type);
    bots_on_kill(victim, killer, kill_type);
}

static void combat_damage(int victim, int attacker, int amount, uint8_t kill_type, vec3 from) {
    server_player* v = &server_players[victim];
    v->health -= amount;
    if (v->health <= 0) {
        combat_kill(victim, attacker, kill_type);
        return;
    }
    net_send(victim, PacketHealth{(uint8_t)v->health, 1, from.x, from.y, from.z});
}

// --- Hits -----------------------------------------------------------------------------

// The claim's geometry: the aim from the shooter's eye passes the part
// where the updates showed the victim, in range, with nothing solid between.
static rules_hit_verdict combat_hit_geometry(const server_player* s, int victim, int part, float range,
                                             float spread_limit) {
    const server_player* v = &server_players[victim];
    double now = clock_now();
    rules_shot shot = {server_eye(s), s->orientation, range, spread_limit};
    return rules_hit_check(shot, &v->trail, movement_shown_body(v, now), part, now);
}

rules_hit_verdict combat_hit_possible(int shooter, int victim, int part) {
    const server_player* s = &server_players[shooter];
    if (part == HIT_SPADE)
        return combat_hit_geometry(s, victim, part, COMBAT_SPADE_REACH, COMBAT_SPADE_TURN);
    return combat_hit_geometry(s, victim, part, weapon_range(s->weapon), weapon_spread_limit(s->weapon));
}

static void combat_spade_hit(int shooter, int victim) {
    server_player* s = &server_players[shooter];
    if (s->held_item != TOOL_SPADE) {
        net_warn(shooter, "spade hit refused: holding item %u", s->held_item);
        return;
    }
    rules_hit_verdict v = combat_hit_possible(shooter, victim, HIT_SPADE);
    if (v != RULES_HIT_OK) {
        net_warn(shooter, "spade hit on player %d refused: %s", victim, rules_hit_verdict_name(v));
        return;
    }
    if (!rules_pace_take(&s->spade, clock_now(), RULES_SPADE_INTERVAL, RULES_SPADE_TOLERANCE)) {
        net_warn(shooter, "spade hit refused: sooner than a swing");
        return;
    }
    combat_damage(victim, shooter, COMBAT_SPADE_DAMAGE, KILL_SPADE, s->pos);
}

static void combat_gun_hit(int shooter, int victim, uint8_t hit_type) {
    server_player* s = &server_players[shooter];
    double now = clock_now();
    if (s->held_item != TOOL_GUN) {
        net_warn(shooter, "gun hit refused: holding item %u", s->held_item);
        return;
    }
    rules_hit_verdict v = combat_hit_possible(shooter, victim, hit_type);
    if (v != RULES_HIT_OK) {
        net_warn(shooter, "gun hit on player %d (part %u, %.1f blocks) refused: %s", victim, hit_type,
                 server_distance(s->pos, server_players[victim].pos), rules_hit_verdict_name(v));
        return;
    }
    // Each hit claims a pellet of a recent shot, or fires a new one (a
    // round, at most one per time between shots).
    if (!rules_gun_take_pellet(&s->gun, now) && !(combat_gun_fire(s, now) && rules_gun_take_pellet(&s->gun, now))) {
        net_warn(shooter, "gun hit refused: no shot to claim (magazine %d%s)", s->gun.magazine,
                 s->gun.reloading ? ", reloading" : "");
        return;
    }
    int kill_type = hit_type == HIT_HEAD ? KILL_HEADSHOT : KILL_WEAPON;
    combat_damage(victim, shooter, combat_damage_table[s->weapon][hit_type], kill_type, s->pos);
}

void combat_fire(int shooter, int victim, uint8_t hit_type) {
    server_player* s = &server_players[shooter];
    if (!server_playing(shooter)) {
        net_warn(shooter, "hit while not playing");
        return;
    }
    if (victim < 0 || victim > 255 || !server_playing(victim) || victim == shooter) {
        net_warn(shooter, "hit on player %d, who is not in play", victim);
        return;
    }
    server_player* v = &server_players[victim];
    if (v->team == s->team)
        return;  // no friendly fire
    if (hit_type > HIT_SPADE) {
        net_warn(shooter, "hit with unknown hit type %u", hit_type);
        return;
    }
    if (hit_type == HIT_SPADE)
        combat_spade_hit(shooter, victim);
    else
        combat_gun_hit(shooter, victim, hit_type);
}

// --- Grenades -------------------------------------------------------------------------

void combat_grenade(int thrower, const PacketGrenade& g) {
    server_player* p = &server_players[thrower];
    vec3 pos = {g.x, g.y, g.z}, vel = {g.vx, g.vy, g.vz};
    if (!server_playing(thrower) || p->held_item != TOOL_GRENADE || p->grenades <= 0) {
        net_warn(thrower, "grenade refused: holding item %u, %d left", p->held_item, p->grenades);
        return;
    }
    double now = clock_now();
    rules_grenade_verdict v = rules_grenade_check(p->pos, pos, vel, g.fuse, p->pin_pulled ? p->pin_time : -1, now);
    if (v != RULES_GRENADE_OK) {
        net_warn(thrower, "grenade at %.1f, %.1f, %.1f (%.1f blocks away, speed %.2f, fuse %.2f) refused: %s", pos.x,
                 pos.y, pos.z, server_distance(pos, p->pos), vec3_length(vel), g.fuse,
                 rules_grenade_verdict_name(v));
        return;
    }
    p->grenades--;
    // The next grenade needs its own pin, unless fire is still held (a
    // grenade kept past its fuse goes off in the hand and the next cooks on).
    p->pin_pulled = (p->buttons & INPUT_BUTTON_PRIMARY) != 0;
    p->pin_time = now;
    float fuse = g.fuse < 0 ? 0 : (g.fuse > 3 ? 3 : g.fuse);
    for (combat_projectile& n : combat_grenades) {
        if (!n.active) {
            n = {true, (uint8_t)thrower, now, fuse, pos, vel};
            break;
        }
    }
    PacketGrenade relay = g;
    relay.player_id = (uint8_t)thrower;
    relay.fuse = fuse;
    net_broadcast(relay, thrower);
}

static void combat_explode(combat_projectile* g) {
    g->active = false;
    for (int id = 0; id < 256; id++) {
        if (!server_playing(id))
            continue;
        server_player* p = &server_players[id];
        if (p->team == server_players[g->owner].team && id != g->owner)
            continue;
        vec3 chest = {p->pos.x, p->pos.y, p->pos.z + 1.0f};
        float d = server_distance(chest, g->pos);
        if (d >= COMBAT_GRENADE_RADIUS || !world_line_of_sight(g->pos, p->pos))
            continue;
        int damage = d < 1.5f ? 100
                              : (int)(100.0f * (COMBAT_GRENADE_RADIUS - d) / (COMBAT_GRENADE_RADIUS - 1.5f));
        if (damage > 0)
            combat_damage(id, g->owner, damage, KILL_GRENADE, g->pos);
    }
    PacketBlockEdit e{g->owner, BLOCK_EXPLODE, (int32_t)floorf(g->pos.x), (int32_t)floorf(g->pos.y),
                      (int32_t)floorf(g->pos.z)};
    if (e.x >= 0 && e.y >= 0 && e.x < 512 && e.y < 512 && e.z >= 0 && e.z < 64)
        world_block_edit(e, server_players[g->owner].color);
}

void combat_grenades_tick(double now, float dt) {
    for (combat_projectile& g : combat_grenades) {
        if (!g.active)
            continue;
        // The client's flight: the explosion lands where and when its grenade's does.
        if (grenade_fly(&g.pos, &g.velocity, now - g.created, g.fuse, dt, nullptr))
            combat_explode(&g);
    }
}

void combat_reset(void) {
    for (combat_projectile& g : combat_grenades)
        g.active = false;
}
