// The match: mode, fog and teams; the tick that runs joining, spawning,
// movement, guns, grenades and objectives in a fixed order and sends the
// periodic player updates; a win, the pause and the next match.
#include <cstdio>
#include <cstring>
#include <vector>

#include "clock.h"
#include "combat.h"
#include "join.h"
#include "log.h"
#include "match.h"
#include "moderation.h"
#include "movement.h"
#include "net.h"
#include "objective.h"
#include "rotation.h"
#include "server.h"
#include "sim_clock.h"
#include "world.h"

constexpr float MATCH_UPDATE_INTERVAL = 0.1f;  // player updates at 10 Hz
constexpr float MATCH_RESTART_DELAY = 6.0f;

// Match state: reset by match_start (the fog lasts until the operator changes it).
static uint8_t match_mode_now;
static PacketColor match_fog_color = {128, 232, 255};
static double match_restart_at;
static double match_next_update;

static const char* const match_team_names[2] = {"Blue", "Green"};
static const PacketColor match_team_colors[2] = {{44, 117, 179}, {137, 179, 44}};

const char* match_team_name(uint8_t team) {
    return team < 2 ? match_team_names[team] : "Spectator";
}

uint8_t match_mode(void) {
    return match_mode_now;
}

void match_set_mode(uint8_t mode) {
    server_opts.mode = mode;
}

void match_set_fog(PacketColor c) {
    match_fog_color = c;
    net_broadcast(PacketFogColor{0, c});
}

void match_finish(const char* winner) {
    LOG_INFO("%s team wins; a new match starts in %.0f seconds", winner, MATCH_RESTART_DELAY);
    match_restart_at = clock_now() + MATCH_RESTART_DELAY;
}

bool match_over(void) {
    return match_restart_at != 0;
}

PacketStateData match_state_for(int id) {
    PacketStateData s{};
    s.player_id = (uint8_t)id;
    s.fog_color = match_fog_color;
    s.team_1_color = match_team_colors[0];
    s.team_2_color = match_team_colors[1];
    snprintf(s.team_1_name, sizeof(s.team_1_name), "%s", match_team_names[0]);
    snprintf(s.team_2_name, sizeof(s.team_2_name), "%s", match_team_names[1]);
    s.gamemode = match_mode_now;
    s.ctf = objective_ctf();
    s.tc = objective_tc();
    return s;
}

// Every joined slot up to the last one, in the 24-byte form (an empty or
// dead slot as zeros, which clients skip), or only the living players with
// their ids in the 25-byte form when that is fewer bytes: the clients read
// both the same way.
static void match_send_updates(void) {
    static PacketPlayerUpdates u;
    int last = -1, alive = 0;
    for (int id = 0; id < 256; id++)
        if (server_players[id].stage == STAGE_JOINED) {
            last = id;
            alive += server_players[id].alive ? 1 : 0;
        }
    if (last < 0)
        return;
    // A count that is a multiple of 24 gets one repeated entry (see the encoder).
    int with_ids_entries = alive + (alive % 24 == 0 ? 1 : 0);
    u.with_ids = alive > 0 && 25 * with_ids_entries < 24 * (last + 1);
    u.count = 0;
    for (int id = 0; id <= last; id++) {
        const server_player& p = server_players[id];
        bool live = p.stage == STAGE_JOINED && p.alive;
        if (u.with_ids && !live)
            continue;
        PacketPlayerUpdatesEntry& e = u.entries[u.count++];
        e = PacketPlayerUpdatesEntry{(uint8_t)id, 0, 0, 0, 0, 0, 0};
        if (live)
            e = {(uint8_t)id, p.pos.x, p.pos.y, p.pos.z, p.orientation.x, p.orientation.y, p.orientation.z};
    }
    std::vector<uint8_t> buf(1 + 25 * 257);
    size_t n = network_encode(u, buf);
    net_broadcast_raw({buf.data(), n}, -1, STAGE_CHOOSING);
}

// Where the updates just showed each living player: a hit is judged
// against what the shooter saw.
static void match_record_trails(double now) {
    for (int id = 0; id < 256; id++) {
        server_player* p = &server_players[id];
        if (p->stage == STAGE_JOINED && p->alive)
            rules_trail_add(&p->trail, movement_shown_body(p, now), now);
    }
}

// One slot's share of the tick: its timeout, then for a joined
// player the respawn, the physics step, the gun and the echo probe.
static void match_tick_player(int id, float dt, double now) {
    server_player* p = &server_players[id];
    join_timeout(id, now);
    if (p->stage != STAGE_JOINED)
        return;
    if (!p->alive && p->respawn_at > 0 && now >= p->respawn_at)
        combat_spawn(id);
    if (server_playing(id)) {
        movement_step(id, dt);
        combat_gun_tick(p, now);
    }
    join_probe(id, now);
}

void match_tick(float dt) {
    double now = clock_now();
    if (match_restart_at > 0 && now >= match_restart_at) {
        rotation_next();
        return;
    }
    world_tick();
    join_downloads_tick(now, dt);
    join_idle_kicks(now);
    moderation_tick(now);
    for (int id = 0; id < 256; id++)
        match_tick_player(id, dt, now);
    combat_grenades_tick(now, dt);
    objective_tick(dt);
    if (now >= match_next_update) {
        // Stepped from the last due time, so the 60 Hz tick does not stretch the period.
        match_next_update += MATCH_UPDATE_INTERVAL;
        if (match_next_update < now)
            match_next_update = now + MATCH_UPDATE_INTERVAL;
        match_send_updates();
        match_record_trails(now);
    }
}

void match_status(std::string* out) {
    char line[256];
    snprintf(line, sizeof(line), "map \"%s\", mode %s, %d players", world_name(),
             match_mode_now == GAMEMODE_CTF ? "ctf" : "tc", server_player_count());
    *out = line;
    if (match_mode_now == GAMEMODE_CTF) {
        const PacketCtfState& ctf = objective_ctf();
        snprintf(line, sizeof(line), ", score %u:%u of %u", ctf.team_1_score, ctf.team_2_score, ctf.capture_limit);
        *out += line;
    }
    static const char* const stages[] = {"free", "loading", "choosing", "playing"};
    for (int id = 0; id < 256; id++) {
        const server_player& p = server_players[id];
        if (p.stage == STAGE_FREE)
            continue;
        snprintf(line, sizeof(line), "\n  %3d %-16s %-9s %-9s %s kills %u hp %d ammo %d/%d%s at %.1f %.1f %.1f", id,
                 p.name, stages[p.stage], match_team_name(p.team), p.bot ? "bot" : "human", p.kills, p.health,
                 p.gun.magazine, p.gun.reserve, p.gun.reloading ? " reloading" : "", p.pos.x, p.pos.y, p.pos.z);
        *out += line;
    }
}

void match_init(void) {
    // The physics reads the core's clock: on the server that is the 64-bit one.
    sim_clock_use(clock_now);
    match_mode_now = server_opts.mode;
    objective_setup();
}

void match_start(void) {
    match_restart_at = 0;
    match_mode_now = server_opts.mode;
    combat_reset();
    objective_setup();
    for (int id = 0; id < 256; id++) {
        server_player* p = &server_players[id];
        if (p->stage == STAGE_FREE)
            continue;
        if (p->bot) {
            p->alive = false;
            p->respawn_at = clock_now() + 1.0f;
            p->kills = 0;
        } else {
            PacketColor color = p->color;
            char name[NETWORK_NAME_CAPACITY];
            memcpy(name, p->name, sizeof(name));
            join_connect(id);
            p->color = color;
            memcpy(p->name, name, sizeof(name));
        }
    }
    LOG_INFO("new match: %s on \"%s\"", match_mode_now == GAMEMODE_CTF ? "CTF" : "TC", world_name());
}
