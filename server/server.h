#pragma once
// The dedicated game server's shared records: the options, the player
// slots and the running flag. One thread: the main loop services ENet,
// runs the game tick and reads the console. Every file in server/ is one
// module whose functions carry the file's name as prefix (world.cpp:
// world_*); the modules' own headers say what each offers.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "network_packets.h"
#include "rules.h"
#include "vec3.h"

struct _ENetPeer;

// Options from the command line; fixed for the server's life except mode and map.
struct server_options {
    char bind[64];
    uint16_t port;
    int max_players;
    int per_address;   // player slots one IP address may hold
    int join_seconds;  // a connection that has not joined by then is dropped
    uint32_t protocol;       // the one version accepted (3, or 4 with --protocol 4)
    uint32_t refuse_reason;  // non-zero: every connection is refused with this code
    char map_path[256];      // empty: generated from seed
    uint32_t seed;
    uint8_t mode;
    int bots;
    int bot_chat_seconds;  // least seconds between one bot's chat lines; 0: the usual 10 s
    bool bots_still;       // bots stand, do not shoot, build or dig (test aid)
    int respawn_seconds;
    int capture_limit;
    float capture_seconds;  // one player's time to take a territory
    char serverlist_path[256];
    char name[32];
    int log_level;
    uint8_t corrupt_map;  // test aid: WORLD_CORRUPT_* applied to the maps loaded from now on
    int announce_interval;  // seconds between announcements to each master
    int idle_kick_seconds;  // a joined human without input this long is kicked when nearly full
    int joins_per_minute;   // connections one IP address may open in a minute
    int tick_stats_seconds; // tick durations logged this often (0: never)
};
// Program lifetime: set by the command line, changed by the console.
extern server_options server_opts;
// Program lifetime: false once the server should shut down.
extern bool server_running;

enum server_stage : uint8_t {
    STAGE_FREE = 0,
    STAGE_LOADING,   // map start sent, chunks going out
    STAGE_CHOOSING,  // state sent, waiting for PacketPlayerInfo
    STAGE_JOINED,
};

constexpr int SERVER_MAX_SLOTS = 255;  // id 255 is the system's
constexpr uint8_t TEAM_NEUTRAL = 2;
constexpr float SERVER_REACH = 8.0f;        // building and the spade: 5 blocks plus slack

// One player slot, wiped when the slot is taken (join_connect, bots_add).
struct server_player {
    server_stage stage;
    _ENetPeer* peer;  // null for bots
    bool bot;
    char name[NETWORK_NAME_CAPACITY];
    uint8_t team, weapon, held_item;
    PacketColor color;
    uint32_t kills;

    // Life: reset at every spawn.
    bool alive;
    double spawned_at;  // bots hold their fire at a player for a while after this
    double respawn_at;  // 0 while not waiting
    int health;
    int blocks, grenades;
    rules_gun gun;  // rounds, reload, the shots fired and what they may still hit
    // Swings, digs and builds: paced as the client paces them.
    rules_pace spade, dig, build;
    double last_restock_time;

    // Movement, protocol frame (the server steps every player with the
    // client's own physics and corrects humans with their reports).
    vec3 pos, velocity, orientation;
    uint8_t keys, buttons;
    bool airborne, wade, jump;
    double last_climb_time;
    rules_move move;    // the last accepted position and the travel allowed from it
    rules_trail trail;  // where the updates have shown the body lately, for hits
    bool pin_pulled;    // the grenade's pin, as primary fire pressed with it ...
    double pin_time;    // ... when it was

    // Map download and snapshot replay.
    size_t map_sent;
    int snapshot;        // which snapshot this player downloads
    uint64_t edit_seq;   // the first edit not in that snapshot (or not yet replayed)
    bool replaying;      // the map is down, the edits since are going out
    bool info_pending;   // a join that came during the replay, taken after it
    PacketPlayerInfo pending_info;

    // Echo probes and version answer.
    double next_echo_time;
    double echo_sent_time;
    uint32_t echo_token;
    bool version_answered;

    // Packets per kind; what was dropped since the last warning about it.
    rules_flood flood;
    int flood_dropped;
    double flood_next_warning;
    double stage_since;  // when the connection reached its current stage
    double last_input;   // the last packet of play (keys, turns, chat, ...) since joining
    bool idle_kicked;

    // The download's share of the budget: ticks it was held back, and when it began.
    int download_held;
    double download_began;
};
// Program lifetime, one record per slot (each wiped when its slot is taken).
extern server_player server_players[256];

// A whole decimal number in [min, max], for the command line and the console.
bool server_number(const char* text, long min, long max, long* out);
// Slots taken (any stage), bots included.
int server_player_count(void);
// Joined, alive and on a team: the player the rules act on.
bool server_playing(int id);

inline bool server_finite(vec3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
inline float server_distance(vec3 a, vec3 b) {
    return vec3_length(vec3_sub(a, b));
}
// The body the rules see: the position and the crouch key.
inline rules_body server_body(const server_player* p) {
    return {p->pos, (p->keys & INPUT_KEY_CROUCH) != 0};
}
// Where a player sees and reaches from: just under the top of the head.
inline vec3 server_eye(const server_player* p) {
    return rules_body_eye(server_body(p));
}
