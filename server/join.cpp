// Joining: the map start and download (from a snapshot, then the edits
// made since), the match state, the player's choice, names made unique,
// the echo probe and the timeouts; leaving and kicks.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bans.h"
#include "bots.h"
#include "clock.h"
#include "combat.h"
#include "join.h"
#include "log.h"
#include "match.h"
#include "moderation.h"
#include "net.h"
#include "objective.h"
#include "server.h"
#include "world.h"

constexpr float JOIN_ECHO_INTERVAL = 5.0f;
constexpr size_t JOIN_MAP_CHUNK = 8192;
constexpr size_t JOIN_DOWNLOAD_WINDOW = 64 * 1024;  // queued bytes per downloading peer
constexpr size_t JOIN_REPLAY_PER_TICK = 500;        // edits replayed to a joiner a tick

static void join_player_reset(int id) {
    server_player* p = &server_players[id];
    _ENetPeer* peer = p->peer;
    *p = server_player{};
    p->peer = peer;
    p->color = {111, 111, 111};
    p->team = TEAM_SPECTATOR;
}

static void join_send_map_start(int id) {
    server_player* p = &server_players[id];
    p->stage = STAGE_LOADING;
    p->stage_since = clock_now();
    p->snapshot = world_snapshot_take();
    p->edit_seq = world_edit_seq();
    p->map_sent = 0;
    p->download_held = 0;
    p->download_began = p->stage_since;
    PacketMapStart m{};
    m.map_size = world_snapshot_size(p->snapshot);
    m.long_form = true;
    m.crc32 = world_snapshot_crc(p->snapshot);
    snprintf(m.name, sizeof(m.name), "%s", world_name());
    net_send(id, m);
}

void join_connect(int id) {
    join_player_reset(id);
    join_send_map_start(id);
    server_players[id].next_echo_time = clock_now() + 1.0f;
}

static PacketPlayerInfo join_info_of(int id) {
    const server_player* p = &server_players[id];
    PacketPlayerInfo info{};
    info.player_id = (uint8_t)id;
    info.team = p->team;
    info.weapon = p->weapon;
    info.held_item = p->held_item;
    info.kills = p->kills;
    info.color = p->color;
    memcpy(info.name, p->name, sizeof(info.name));
    return info;
}

// The map is down: the match state, then the edits made since the
// snapshot, a bounded number a tick (still loading, so the live edits go
// into the log behind them), then who is playing.
static void join_map_down(int id) {
    server_player* p = &server_players[id];
    net_send(id, match_state_for(id));
    p->replaying = true;
}

static void join_loaded(int id) {
    server_player* p = &server_players[id];
    p->stage = STAGE_CHOOSING;
    p->replaying = false;
    for (int other = 0; other < 256; other++)
        if (other != id && server_players[other].stage == STAGE_JOINED)
            net_send(id, join_info_of(other));
    net_send(id, PacketVersionRequest{});
    world_release_snapshots();
    if (p->download_held)
        LOG_INFO("player %d has the map (%.1f s, held back %d ticks by the download budget)", id,
                 clock_now() - p->download_began, p->download_held);
    else
        LOG_INFO("player %d has the map (%.1f s)", id, clock_now() - p->download_began);
    if (p->info_pending) {
        p->info_pending = false;
        join_player_info(id, p->pending_info);
    }
}

static void join_replay_tick(int id) {
    server_player* p = &server_players[id];
    p->edit_seq = world_replay_edits(id, p->edit_seq, JOIN_REPLAY_PER_TICK);
    if (world_replay_done(p->edit_seq))
        join_loaded(id);
}

// What a download could send this tick: up to 8 chunks while its peer's
// queue is within the window.
static size_t join_download_demand(int id) {
    const server_player* p = &server_players[id];
    size_t size = world_snapshot_bytes(p->snapshot).size();
    size_t backlog = net_backlog(id);
    if (p->map_sent >= size || backlog > JOIN_DOWNLOAD_WINDOW)
        return 0;
    size_t n = std::min(size - p->map_sent, 8 * JOIN_MAP_CHUNK);
    return std::min(n, JOIN_DOWNLOAD_WINDOW - backlog + JOIN_MAP_CHUNK);
}

// Sends up to `allowed` bytes of the download, a window at a time; returns
// what it sent. The state follows once the map is down.
static size_t join_download_send(int id, size_t allowed) {
    server_player* p = &server_players[id];
    std::span<const uint8_t> map = world_snapshot_bytes(p->snapshot);
    size_t sent = 0;
    std::vector<uint8_t> buf(JOIN_MAP_CHUNK + 1);
    for (int i = 0; i < 8 && p->map_sent < map.size() && sent < allowed; i++) {
        if (net_backlog(id) > JOIN_DOWNLOAD_WINDOW)
            break;
        size_t n = std::min({map.size() - p->map_sent, JOIN_MAP_CHUNK, allowed - sent});
        size_t len = network_encode(PacketMapChunk{map.subspan(p->map_sent, n)}, buf);
        net_send_raw(id, {buf.data(), len});
        p->map_sent += n;
        sent += n;
    }
    if (p->map_sent >= map.size())
        join_map_down(id);
    return sent;
}

// Tells the operator (once a minute per address) that an address's
// downloads are held to its joins' rate.
static void join_note_spent(rules_address* a, int id, double now) {
    if (a->download_tokens >= (double)JOIN_MAP_CHUNK || (a->download_noted > 0 && now - a->download_noted < 60))
        return;
    a->download_noted = now;
    LOG_INFO("downloads to %s are held to %d maps a minute: its %d at once are spent",
             bans_address_text(net_address(id), 32).c_str(), server_opts.joins_per_minute, server_opts.per_address);
}

void join_downloads_tick(double now, float dt) {
    // The downloading players, grouped by address: each address's demand is
    // what its downloads could send, held to the address's bucket.
    struct group {
        rules_address* address;
        int players[256];
        int count;
    };
    static group groups[256];
    double demand[256], allowed[256];
    size_t player_demand[256];
    int n = 0;
    double map_bytes = (double)world_snapshot_size(world_snapshot_latest());
    for (int id = 0; id < 256; id++) {
        server_player* p = &server_players[id];
        if (p->stage != STAGE_LOADING || p->bot)
            continue;
        if (p->replaying) {
            join_replay_tick(id);
            continue;
        }
        rules_address* a = net_address_of(id);
        if (!a) {  // no peer (tests): nothing to hold it to
            join_download_send(id, SIZE_MAX);
            continue;
        }
        int g = 0;
        while (g < n && groups[g].address != a)
            g++;
        if (g == n) {
            groups[n].address = a;
            groups[n].count = 0;
            demand[n] = 0;
            n++;
        }
        groups[g].players[groups[g].count++] = id;
        player_demand[id] = join_download_demand(id);
        demand[g] += (double)player_demand[id];
    }
    for (int g = 0; g < n; g++) {
        double tokens = rules_download_tokens(groups[g].address, now, map_bytes, server_opts.per_address,
                                              server_opts.joins_per_minute);
        demand[g] = std::min(demand[g], tokens);
    }
    rules_share(demand, allowed, n, RULES_DOWNLOAD_RATE * dt);
    for (int g = 0; g < n; g++) {
        double left = allowed[g];
        for (int k = 0; k < groups[g].count; k++) {
            int id = groups[g].players[k];
            size_t want = player_demand[id];
            size_t give = left > 0 ? std::min(want, (size_t)left) : 0;
            if (give < want)
                server_players[id].download_held++;
            size_t sent = join_download_send(id, give);
            left -= (double)sent;
            rules_download_spend(groups[g].address, (double)sent);
        }
        join_note_spent(groups[g].address, groups[g].players[0], now);
    }
}

// A name as the others read it, and whether one of them already reads so.
static bool join_name_taken(int id, const char* name) {
    for (int other = 0; other < 256; other++)
        if (other != id && server_players[other].stage == STAGE_JOINED &&
            rules_name_same(server_players[other].name, name))
            return true;
    return false;
}

// Names are shown to everyone: printable, not empty, not the server's, and
// not one that reads like another player's (a digit is added until none does).
static void join_clean_name(int id, const char* wanted) {
    char name[16];
    rules_name_normalise(wanted, name, sizeof(name));
    const char* why = nullptr;
    if (rules_name_reserved(name))
        why = "the server's";
    if (!name[0] || why)
        snprintf(name, sizeof(name), "Player%d", id);
    char candidate[NETWORK_NAME_CAPACITY];
    snprintf(candidate, sizeof(candidate), "%s", name);
    for (int suffix = 2; join_name_taken(id, candidate); suffix++) {
        snprintf(candidate, sizeof(candidate), "%.15s%d", name, suffix % 1000);
        why = why ? why : "taken";
    }
    memcpy(server_players[id].name, candidate, sizeof(candidate));
    if (!why)
        return;
    char asked[NETWORK_NAME_CAPACITY];
    rules_clean_text(wanted, asked, sizeof(asked));
    LOG_INFO("player %d asked for the name \"%s\" (%s) and plays as \"%s\"", id, asked, why, candidate);
    PacketChat c{};
    c.player_id = 255;
    c.chat_type = CHAT_SYSTEM;
    snprintf(c.text, sizeof(c.text), "That name is %s; you play as %s", why, candidate);
    net_send(id, c);
}

void join_enter(int id) {
    server_player* p = &server_players[id];
    p->stage = STAGE_JOINED;
    p->stage_since = clock_now();
    p->last_input = p->stage_since;
    p->kills = 0;
    LOG_INFO("player %d joins as \"%s\", team %s, weapon %u", id, p->name, match_team_name(p->team), p->weapon);
    combat_spawn(id);
    bots_on_join(id);
}

void join_player_info(int id, const PacketPlayerInfo& info) {
    server_player* p = &server_players[id];
    if (p->stage == STAGE_LOADING && p->replaying) {
        // The client has the map; the edits since are still going out.
        p->pending_info = info;
        p->info_pending = true;
        return;
    }
    if (p->stage != STAGE_CHOOSING) {
        net_warn(id, "PacketPlayerInfo while %s; ignored", p->stage == STAGE_JOINED ? "already playing" : "loading the map");
        return;
    }
    if (info.team != TEAM_1 && info.team != TEAM_2 && info.team != TEAM_SPECTATOR) {
        net_warn(id, "join with invalid team %u", info.team);
        return;
    }
    if (info.weapon > WEAPON_SHOTGUN) {
        net_warn(id, "join with invalid weapon %u", info.weapon);
        return;
    }
    p->team = info.team;
    p->weapon = info.weapon;
    p->color = info.color;
    join_clean_name(id, info.name);
    join_enter(id);
}

void join_leave(int id) {
    server_player* p = &server_players[id];
    if (p->stage == STAGE_JOINED) {
        objective_intel_drop(id);
        net_broadcast(PacketPlayerLeft{(uint8_t)id}, id);
    }
    p->stage = STAGE_FREE;
    p->alive = false;
    moderation_leave(id);
    world_release_snapshots();
}

void join_kick(int id, const char* reason) {
    join_refuse(id, reason, NETWORK_REASON_KICKED);
}

void join_refuse(int id, const char* reason, uint32_t code) {
    server_player* p = &server_players[id];
    if (id < 0 || id > 255 || p->stage == STAGE_FREE) {
        LOG_WARN("kick: no player %d", id);
        return;
    }
    LOG_INFO("kicking player %d (%s)%s%s", id, p->name, reason && reason[0] ? ": " : "", reason ? reason : "");
    if (p->bot) {
        join_leave(id);
        return;
    }
    if (reason && reason[0]) {
        PacketChat c{};
        c.player_id = 255;
        c.chat_type = CHAT_SYSTEM;
        snprintf(c.text, sizeof(c.text), "%s", reason);
        net_send(id, c);
    }
    net_disconnect(id, code);
}

void join_probe(int id, double now) {
    server_player* p = &server_players[id];
    if (p->bot || p->stage < STAGE_CHOOSING || now < p->next_echo_time)
        return;
    p->next_echo_time = now + JOIN_ECHO_INTERVAL;
    p->echo_token = (uint32_t)rand();
    p->echo_sent_time = now;
    PacketEchoRequest e{};
    e.length = 4;
    memcpy(e.data, &p->echo_token, 4);
    net_send(id, e);
}

void join_timeout(int id, double now) {
    server_player* p = &server_players[id];
    if (p->bot || (p->stage != STAGE_LOADING && p->stage != STAGE_CHOOSING) ||
        now - p->stage_since < server_opts.join_seconds)
        return;
    LOG_INFO("player %d did not join within %d s; disconnecting", id, server_opts.join_seconds);
    join_kick(id, "Join timed out");  // the client shows 16 characters
    p->stage_since = now;  // one notice, while the disconnect completes
}

void join_idle_kicks(double now) {
    // The longest idle first, one a tick; those already leaving do not count.
    int taken = 0, idlest = -1;
    for (int id = 0; id < 256; id++) {
        const server_player* p = &server_players[id];
        if (p->stage == STAGE_FREE || p->idle_kicked)
            continue;
        taken++;
        if (p->stage == STAGE_JOINED && !p->bot && (idlest < 0 || p->last_input < server_players[idlest].last_input))
            idlest = id;
    }
    if (idlest < 0)
        return;
    server_player* p = &server_players[idlest];
    if (!rules_idle_kick(p->last_input, now, server_opts.idle_kick_seconds, taken, server_opts.max_players))
        return;
    LOG_INFO("player %d (%s) has sent nothing for %.0f s and the server is nearly full", idlest, p->name,
             now - p->last_input);
    join_kick(idlest, "Idle too long");
    p->idle_kicked = true;
}
