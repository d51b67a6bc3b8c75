// Joining: the map start and download (from a snapshot, then the edits
// made since), the match state, the player's choice, names made unique,
// the echo probe and the timeouts; leaving and kicks.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// Takes a connection from the map download into the match and out again, with the slot's stage in
// server_players deciding what happens next. join_connect resets the slot and starts
// STAGE_LOADING, join_download_tick sends the snapshot piece by piece, and join_loaded then opens
// STAGE_CHOOSING. A valid choice in join_player_info leads through join_enter to STAGE_JOINED, and
// join_leave frees the slot. The ticking methods share the record's times and must be called again
// and again for a download, a probe or a timeout to proceed.
constexpr float JOIN_ECHO_INTERVAL = 5.0f;
constexpr size_t JOIN_MAP_CHUNK = 8192;
// Equal to eight chunks of JOIN_MAP_CHUNK bytes.
constexpr size_t JOIN_DOWNLOAD_WINDOW = 64 * 1024;  // queued bytes per downloading peer

static void join_player_reset(int id) {
    server_player* p = &server_players[id];
    // The peer belongs to the connection and is set before join_connect, so it has to outlive the
    // wipe of the record.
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
    // Taken together with the snapshot: join_loaded replays the edits from this number on. Read
    // any later, it would skip edits that the snapshot lacks.
    p->edit_seq = world_edit_seq();
    p->map_sent = 0;
    PacketMapStart m{};
    // Size and checksum come from the snapshot, not from the live world, which may change while
    // the download runs.
    m.map_size = world_snapshot_size(p->snapshot);
    m.long_form = true;
    m.crc32 = world_snapshot_crc(p->snapshot);
    snprintf(m.name, sizeof(m.name), "%s", world_name());
    net_send(id, m);
}

void join_connect(int id) {
    join_player_reset(id);
    join_send_map_start(id);
    // The earliest time for the first echo; join_probe also waits until the map has been sent.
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

// The map is down: the match state, the edits since the snapshot, and who is playing.
static void join_loaded(int id) {
    server_player* p = &server_players[id];
    net_send(id, match_state_for(id));
    // stage_since is not renewed, so the limit in join_timeout covers the download and the choice
    // together.
    p->stage = STAGE_CHOOSING;
    world_replay_edits(id, p->edit_seq);
    // Players still loading or choosing are left out, since they have no checked name or team yet.
    for (int other = 0; other < 256; other++)
        if (other != id && server_players[other].stage == STAGE_JOINED)
            net_send(id, join_info_of(other));
    net_send(id, PacketVersionRequest{});
    world_release_snapshots();
    LOG_INFO("player %d has the map", id);
}

void join_download_tick(int id) {
    server_player* p = &server_players[id];
    std::span<const uint8_t> map = world_snapshot_bytes(p->snapshot);
    for (int i = 0; i < 8 && p->map_sent < map.size(); i++) {
        // Tested before each chunk, so the queue can pass the window by about one chunk. A slow
        // peer simply continues on a later call from map_sent.
        if (net_backlog(id) > JOIN_DOWNLOAD_WINDOW)
            return;
        // A map of 20000 bytes goes out as 8192, 8192 and 3616.
        size_t n = map.size() - p->map_sent < JOIN_MAP_CHUNK ? map.size() - p->map_sent : JOIN_MAP_CHUNK;
        std::vector<uint8_t> buf(n + 1);
        size_t len = network_encode(PacketMapChunk{map.subspan(p->map_sent, n)}, buf);
        net_send_raw(id, {buf.data(), len});
        p->map_sent += n;
    }
    // Reached when the last chunk has been queued, not when the client has it. Calls must stop
    // once the stage has moved on, or join_loaded would run again.
    if (p->map_sent >= map.size())
        join_loaded(id);
}

// Compares exactly, upper and lower case included, and only with joined players; the slot itself
// does not count.
static bool join_name_taken(int id, const char* name) {
    for (int other = 0; other < 256; other++)
        if (other != id && server_players[other].stage == STAGE_JOINED && strcmp(server_players[other].name, name) == 0)
            return true;
    return false;
}

// Names are shown to everyone: printable, not empty, not taken.
static void join_clean_name(int id, const char* wanted) {
    char name[NETWORK_NAME_CAPACITY] = {};
    char clean[NETWORK_NAME_CAPACITY];
    rules_clean_text(wanted, clean, sizeof(clean));
    size_t n = 0;
    // Drops leading spaces and keeps at most 15 characters; the zeroed array supplies the
    // terminator.
    for (size_t i = 0; clean[i] && n < 15; i++)
        if (!(n == 0 && clean[i] == ' '))
            name[n++] = clean[i];
    while (n > 0 && name[n - 1] == ' ')
        name[--n] = 0;
    if (n == 0)
        snprintf(name, sizeof(name), "Player%d", id);
    char candidate[NETWORK_NAME_CAPACITY];
    snprintf(candidate, sizeof(candidate), "%s", name);
    // If "Ann" is taken, "Ann2" is tried, then "Ann3", until a name is free.
    for (int suffix = 2; join_name_taken(id, candidate); suffix++)
        snprintf(candidate, sizeof(candidate), "%.15s%d", name, suffix % 1000);
    memcpy(server_players[id].name, candidate, sizeof(candidate));
}

void join_enter(int id) {
    server_player* p = &server_players[id];
    // From here on the name counts as taken, and newcomers are told of this player in join_loaded.
    p->stage = STAGE_JOINED;
    p->stage_since = clock_now();
    p->kills = 0;
    LOG_INFO("player %d joins as \"%s\", team %s, weapon %u", id, p->name, match_team_name(p->team), p->weapon);
    combat_spawn(id);
    bots_on_join(id);
}

void join_player_info(int id, const PacketPlayerInfo& info) {
    server_player* p = &server_players[id];
    // A choice counts once, after the map is down; a joined player cannot change team or weapon
    // this way.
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
    // Nothing is written to the record until the team and weapon have passed.
    p->team = info.team;
    p->weapon = info.weapon;
    p->color = info.color;
    join_clean_name(id, info.name);
    join_enter(id);
}

void join_leave(int id) {
    server_player* p = &server_players[id];
    // Only joined players were announced to the others, so only they are announced as gone. The
    // intel is dropped while the slot still counts as joined.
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
    // A bot has no connection to close, so it leaves at once. For a player the stage stays as it
    // is here and only the disconnect is requested.
    if (p->bot) {
        join_leave(id);
        return;
    }
    // The text is sent ahead of the disconnect; a null or empty reason sends none.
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
    // Players who are still choosing are probed too. The comparison relies on the order in which
    // the stages are declared.
    if (p->bot || p->stage < STAGE_CHOOSING || now < p->next_echo_time)
        return;
    // Counted from now rather than from the missed time, so a stall is not followed by a burst of
    // requests.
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
    // Bots and joined players have no limit. With 60 seconds allowed and a start at 100, the first
    // call at 160 or later disconnects.
    if (p->bot || (p->stage != STAGE_LOADING && p->stage != STAGE_CHOOSING) ||
        now - p->stage_since < server_opts.join_seconds)
        return;
    LOG_INFO("player %d did not join within %d s; disconnecting", id, server_opts.join_seconds);
    join_kick(id, "Join timed out");  // the client shows 16 characters
    p->stage_since = now;  // one notice, while the disconnect completes
}
