#pragma once
// The dedicated game server's shared state and the functions its modules
// call on each other. One thread: the main loop services ENet, runs the
// game tick and reads the console.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "network_packets.h"
#include "server_rules.h"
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
    int bot_chat_seconds;  // mean seconds between a bot's chat lines; 0: the usual 40-120 s
    bool bots_still;       // bots stand, do not shoot, build or dig (test aid)
    int respawn_seconds;
    int capture_limit;
    float capture_seconds;  // one player's time to take a territory
    char serverlist_path[256];
    char name[32];
    int log_level;
    uint8_t corrupt_map;  // test aid: SERVER_CORRUPT_* applied to the maps loaded from now on
    int announce_interval;  // seconds between announcements to each master
};
enum : uint8_t { SERVER_CORRUPT_NONE = 0, SERVER_CORRUPT_ZLIB, SERVER_CORRUPT_VXL };
// "off", "zlib" or "vxl"; false for any other name.
bool server_corrupt_mode(const char* name, uint8_t* out);
extern server_options server_opts;

enum server_stage : uint8_t {
    STAGE_FREE = 0,
    STAGE_LOADING,   // map start sent, chunks going out
    STAGE_CHOOSING,  // state sent, waiting for PacketPlayerInfo
    STAGE_JOINED,
};

constexpr int SERVER_MAX_SLOTS = 255;  // id 255 is the system's
constexpr uint8_t TEAM_NEUTRAL = 2;

// One player slot, wiped when the slot is taken (server_player_reset).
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
    float last_climb_time;
    rules_move move;  // the last accepted position and the travel allowed from it
    vec3 report_pos;  // the last reported position, for fall damage
    double report_time;
    bool report_valid;

    // Map download and snapshot replay.
    size_t map_sent;
    int snapshot;        // which snapshot this player downloads
    uint64_t edit_seq;   // the first edit not in that snapshot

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
};
extern server_player server_players[256];

// --- server_clock.cpp: the one clock of the server ---------------------------------
int64_t server_clock_ns(void);  // monotonic, since the first reading
double server_now(void);        // the same in seconds
// Tests and the fuzzer: from now on the clock reads `ns` and moves only when advanced.
void server_clock_set_virtual(int64_t ns);
void server_clock_advance(int64_t ns);

// --- server_net.cpp: ENet host, sends, receive dispatch, datagrams ---------------
bool server_net_init(void);
void server_net_deinit(void);
// Services the host for up to timeout_ms and handles every event.
void server_net_service(int timeout_ms);
void server_net_flush(void);
void server_send_raw(int id, std::span<const uint8_t> bytes);
// To every player at or past `min_stage`, except `except` (-1 for none).
void server_broadcast_raw(std::span<const uint8_t> bytes, int except, server_stage min_stage);
void server_disconnect(int id, uint32_t reason);
size_t server_peer_backlog(int id);
// Logs a warning for player `id`, at most a few per second per player.
void server_warn(int id, const char* format, ...) __attribute__((format(printf, 2, 3)));

template <class T> void server_send(int id, const T& p) {
    uint8_t buf[NETWORK_PACKET_MAX];
    size_t n = network_encode(p, buf);
    if (n)
        server_send_raw(id, {buf, n});
}
template <class T> void server_broadcast(const T& p, int except = -1, server_stage stage = STAGE_CHOOSING) {
    uint8_t buf[NETWORK_PACKET_MAX];
    size_t n = network_encode(p, buf);
    if (n)
        server_broadcast_raw({buf, n}, except, stage);
}

// --- server_world.cpp: the map, its snapshots and edits ----------------------------
bool world_load(const char* path_or_empty, uint32_t seed);
const char* world_name(void);
// The compressed snapshot a joining player downloads (made fresh when the
// current one is too old); its index goes into the player record.
int world_snapshot_take(void);
std::span<const uint8_t> world_snapshot_bytes(int snapshot);
uint32_t world_snapshot_crc(int snapshot);
uint32_t world_snapshot_size(int snapshot);
uint64_t world_edit_seq(void);
// Sends the edits made after a snapshot to a player that has loaded it.
void world_replay_edits(int id, uint64_t from_seq);
void world_release_snapshots(void);
size_t world_log_size(void);  // edits kept for players still loading
// Protocol-frame map queries.
bool world_solid(int x, int y, int z);
int world_ground_z(int x, int y);  // protocol z of the top solid voxel
bool world_line_of_sight(vec3 from, vec3 to);
// Applies an edit to the map, records it for late joiners and broadcasts it.
void world_block_edit(const PacketBlockEdit& e, PacketColor color);
void world_block_line(const PacketBlockLine& l, PacketColor color);

// --- server_game.cpp: rules ---------------------------------------------------------
void game_init(void);
void game_start_match(void);  // new map start to everyone
void game_tick(float dt);
void game_connect(int id);
void game_leave(int id);
void game_receive(int id, uint8_t packet_id, std::span<const uint8_t> payload);
void game_kill(int victim, int killer, uint8_t kill_type);
void game_restock(int id);
// Starts a reload (its time, from the reserve only); the claimed counts are
// the client's (-1 for a bot), corrected when they differ from the server's.
bool game_reload(int id, int claimed_magazine, int claimed_reserve);
// The operator moves a player: the new position is the valid one.
bool game_place(int id, vec3 pos);
float game_shot_delay(uint8_t weapon);
// A player's movement keys, fire buttons and held item: stored, and relayed
// to everyone else when they change.
void game_set_keys(int id, uint8_t keys);
void game_set_buttons(int id, uint8_t buttons);
void game_set_held_item(int id, uint8_t item);
void game_set_fog(PacketColor c);
void game_set_mode(uint8_t mode);
void game_chat_system(const char* text);
void game_kick(int id, const char* reason);
void game_status(std::string* out);
int game_player_count(void);
// A bot's or a player's join: team, weapon, name already set in the record.
void game_join(int id);
void game_fire(int shooter, int victim, uint8_t hit_type);
void game_grenade(int thrower, const PacketGrenade& g);
bool game_block_edit(int id, PacketBlockEdit e);
bool game_block_line(int id, PacketBlockLine l);
void game_chat(int id, uint8_t type, const char* text);
vec3 game_spawn_point(uint8_t team);
PacketColor game_team_color(uint8_t team);
PacketColor game_fog(void);
const char* game_team_name(uint8_t team);
const PacketCtfState& game_ctf(void);
const PacketTcState& game_tc(void);

// --- server_bots.cpp ----------------------------------------------------------------
void bots_add(int count);
void bots_tick(float dt);

// --- server_state.cpp: options and the running flag ---------------------------------
// A whole decimal number in [min, max], for the command line and the console.
bool server_number(const char* text, long min, long max, long* out);

// --- server_console.cpp -------------------------------------------------------------
void console_init(void);
// Reads what standard input has; returns false after "quit".
bool console_poll(void);
void console_command(const char* line);

// --- server_info.cpp: LAN answer and server list file -------------------------------
std::string info_lan_json(void);
bool info_write_serverlist(const char* path);

// --- server_announce.cpp: announcements to master servers -----------------------------
// A --master URL ("http://HOST[:PORT][/PATH]"); false for a bad one or too many.
bool announce_add_master(const char* url);
void announce_start(void);
// Once per tick: hands a changed description (players, map, mode) to the workers.
void announce_update(void);
void announce_stop(void);

extern bool server_running;
