#pragma once
// The server's limits as plain records and free functions of the time in
// seconds (or nanoseconds for the tick), so that tests drive them with a
// virtual clock and no network: paces and packet rate limits, bodies and
// their movement, hits, grenades, the gun's rounds and reloads, blocks,
// text cleaning, per-source datagram limits and the fixed-rate tick. The
// body, movement and hit rules read the map store (map.h) as the server
// holds it.
#include <cstddef>
#include <cstdint>

#include "player_physics.h"
#include "vec3.h"

// --- Pace: at most one event per interval, with a tolerance ------------------
// An event is allowed when it comes no earlier than `tolerance` seconds before
// its due time; each allowed event moves the due time one interval on from
// max(now, due). A tolerance of k intervals allows a burst of k + 1 events.
struct rules_pace {
    double due;
};
bool rules_pace_take(rules_pace* p, double now, double interval, double tolerance);
// Would an event be allowed now (without taking it)?
bool rules_pace_ready(const rules_pace* p, double now, double tolerance);

// --- Packets a player may send, per kind ---------------------------------------
struct rules_rate {
    double interval;   // seconds per packet on average
    double tolerance;  // seconds of burst
};
// The limit for a client's packet id; ids a client does not send get a tight one.
rules_rate rules_packet_rate(uint8_t packet_id);
struct rules_flood {
    rules_pace kinds[40];  // ids 39 and above share the last
    rules_pace all;
};
bool rules_flood_allow(rules_flood* f, uint8_t packet_id, double now);

// --- Bodies --------------------------------------------------------------------
// A player's body as the wire carries it (protocol frame, z down): the
// position is the head; a crouch moves the feet up. The box is the
// physics' (player_physics.h).
struct rules_body {
    vec3 pos;
    bool crouched;
};
float rules_body_feet(rules_body b);  // z of the box's bottom
vec3 rules_body_eye(rules_body b);    // where its hit scan starts
// Solid cells inside the box (a little within the edges, where the
// physics' own corner tests may touch the next cell).
bool rules_body_in_solid(rules_body b);
// Standing: a floor under the box within what a landing step leaves.
bool rules_body_supported(rules_body b);
// Does the map cell overlap the box (less a margin for the server's copy
// of the position being a step off)?
bool rules_body_overlaps_cell(rules_body b, int x, int y, int z);
// A floor (a solid cell under an empty one, or the water's bottom) with
// its top between z_high and z_low (z_high <= z_low), in a column within
// `radius` of (x, y)?
bool rules_floor_near(float x, float y, float radius, float z_high, float z_low);

// --- Movement -------------------------------------------------------------------
// Reported positions are checked against what the physics allows since the
// last accepted one. The physics' numbers (player_physics.h; a velocity v
// moves 32 v blocks a second, z grows downward):
//  - across, sprinting is the fastest, 1.3 / 4 * 32 = 10.4 blocks/s (in the
//    air a body only slows down);
//  - up, walking (8 blocks/s) is the fastest climb: a one-block step-up
//    needs a block of travel, and a sprint cannot climb;
//  - a fall tends to 32 blocks/s; from rest it covers 32 (t - 1 + e^-t);
//  - a jump starts at v = -0.36 and v' = (v + dt) / (1 + dt): with small
//    steps, which rise highest, z(t) = 32 (t - 1.36 (1 - e^-t)), an apex of
//    1.68 blocks after 0.31 s, back at the take-off height after 0.65 s and
//    5.5 blocks across at the sprint by then.
// A client reports at most once a second, so a report carries up to a
// second of travel; the credit holds one more second of it for a latency
// burst. Beyond that, movement faster than RULES_MOVE_MARGIN times the
// physics is sent back, and so is a report off the ground that no jump from
// a floor nearby explains or that stays up longer than gravity allows.
constexpr float RULES_MOVE_MARGIN = 1.15f;
constexpr float RULES_MOVE_REPORT_SECONDS = 1.0f;  // the travel one report may carry
constexpr float RULES_MOVE_BURST_SECONDS = 1.0f;   // the latency burst the credit also covers
constexpr float RULES_MOVE_SLACK = 0.5f;           // blocks always allowed: rounding, the box's edges
constexpr float RULES_MOVE_ACROSS_SPEED = RULES_MOVE_MARGIN * PLAYER_SPRINT_SPEED;
constexpr float RULES_MOVE_UP_SPEED = RULES_MOVE_MARGIN * PLAYER_WALK_SPEED;
constexpr float RULES_MOVE_DOWN_SPEED = RULES_MOVE_MARGIN * PLAYER_FALL_SPEED;
constexpr float RULES_JUMP_RISE = 1.7f;   // the apex, 1.68
constexpr float RULES_JUMP_REACH = 6.3f;  // 5.52 across above the take-off, the box's diagonal 0.64
// The feet may stay up to one step of fall (0.53 blocks at 60 frames a
// second) above the floor after a landing, until the next steps settle them.
constexpr float RULES_SUPPORT_GAP = 0.6f;
// A fall longer than this hurts, RULES_FALL_DAMAGE per block beyond it (a
// fall from rest lands hard, at a velocity above 0.58, after about 9 blocks).
constexpr float RULES_FALL_SAFE = 10.0f;
constexpr int RULES_FALL_DAMAGE = 10;

// Height the best jump has gained after t seconds in the air (negative once
// it falls below the take-off).
float rules_jump_rise(float t);
// Blocks a body falls from rest in t seconds, with the margin for coarse steps.
float rules_fall_reach(float t);

struct rules_move {
    vec3 last;  // the last accepted (or server-set) position
    double time;
    float credit_across, credit_up, credit_down;
    bool airborne;    // the last accepted report was off the ground
    vec3 air_from;    // the air phase's reference, a report off the ground ...
    double air_time;  // ... and when it came
    vec3 fall_top;    // the highest report (least z) since the body last stood
    bool fall_seen;   // a report since then was well above every floor
};
enum rules_move_verdict : uint8_t {
    RULES_MOVE_OK = 0,
    RULES_MOVE_NOT_A_NUMBER,
    RULES_MOVE_IN_SOLID,     // noclip
    RULES_MOVE_TOO_FAR,      // across, beyond the credit or one report's travel
    RULES_MOVE_TOO_FAST_UP,
    RULES_MOVE_TOO_FAST_DOWN,
    RULES_MOVE_UNSUPPORTED,  // in the air with no floor within a jump
    RULES_MOVE_HOVERING,     // in the air longer than gravity allows
};
const char* rules_move_verdict_name(rules_move_verdict v);
struct rules_move_result {
    rules_move_verdict verdict;
    float fall;  // a landing: the validated fall (blocks of head height lost), else 0
};
// The server placed the body (spawn, correction): full credit from here.
void rules_move_reset(rules_move* m, vec3 pos, double now);
// Checks a reported body; a refused report changes nothing.
rules_move_result rules_move_check(rules_move* m, rules_body b, double now);
// Damage of a validated fall.
int rules_fall_damage(float fall);

// --- Hits -----------------------------------------------------------------------
// A claimed hit counts when the shooter's aim passes the claimed body part
// of the victim, within the weapon's range, and the segment from the eye to
// that part crosses no solid cell of the server's map. The shooter saw the
// victim where the server's updates (10 a second) put it, one round trip
// ago, so the part is taken over the victim's trail: each stretch between
// two updates sweeps the part's box. The boxes hold the drawn part in any
// pose (the player models' placement, any look, legs swinging at the
// sprint). Between updates the client steps the body on with its relayed
// inputs, as the server does; the slack covers where the two part (the
// server's copy of a body stays within 0.22 blocks of its client's) and a
// shot's segment grazing a cell's corner.
constexpr double RULES_HIT_REWIND = 0.5;  // a round trip of 0.4 s and the 0.1 s between updates
constexpr float RULES_HIT_SLACK = 0.3f;
constexpr int RULES_TRAIL_LENGTH = 8;
struct rules_trail {
    rules_body bodies[RULES_TRAIL_LENGTH];
    double times[RULES_TRAIL_LENGTH];
    int count, next;
};
void rules_trail_reset(rules_trail* t);
void rules_trail_add(rules_trail* t, rules_body b, double now);
struct rules_box {
    vec3 lo, hi;
};
// Where a body part (HIT_TORSO, HIT_HEAD, HIT_ARMS, HIT_LEGS; HIT_SPADE: the
// whole body) can be drawn for a body.
rules_box rules_part_box(rules_body b, int part);
vec3 rules_box_center(rules_box box);
enum rules_hit_verdict : uint8_t {
    RULES_HIT_OK = 0,
    RULES_HIT_RANGE,  // too far for the weapon
    RULES_HIT_AIM,    // the aim passes nowhere near the part
    RULES_HIT_WALL,   // solid cells between the eye and the part
};
const char* rules_hit_verdict_name(rules_hit_verdict v);
struct rules_shot {
    vec3 eye, aim;       // aim: a unit vector
    float range;         // horizontal, from the eye to the victim
    float spread_limit;  // radians a pellet may leave the aim by
};
// `now_body` is the victim where the server has it now; the trail holds
// where it was shown before.
rules_hit_verdict rules_hit_check(const rules_shot& shot, const rules_trail* trail, rules_body now_body, int part,
                                  double now);
// No solid cell on the segment (the cells it passes through, both ends included).
bool rules_segment_clear(vec3 from, vec3 to);

// --- Grenades ----------------------------------------------------------------
// The client throws from its head with the look (a unit vector) plus its
// body's velocity, and a fuse of 3 s less the time the pin was out. The
// server's copy of the head follows the same inputs with the same physics
// (measured within 0.22 blocks of a sprinting, turning, hopping client's,
// median 0.05); the reach adds a tenth of a second of sprinting for an
// input that came late. A body moves at most at the sprint across and the
// fall's terminal velocity down. The pin is seen when primary fire is
// pressed with the grenade, and a frame may pass between the press and its
// packet.
constexpr float RULES_GRENADE_REACH = 0.1f * PLAYER_SPRINT_SPEED + 0.5f;
constexpr float RULES_GRENADE_SPEED = 1.0f + 1.0516f;  // 1 + |(0.325, 1)|, physics units
constexpr float RULES_GRENADE_FUSE = 3.0f;
constexpr float RULES_GRENADE_FUSE_SLACK = 0.1f;
enum rules_grenade_verdict : uint8_t {
    RULES_GRENADE_OK = 0,
    RULES_GRENADE_NOT_A_NUMBER,
    RULES_GRENADE_OUT_OF_REACH,
    RULES_GRENADE_TOO_FAST,
    RULES_GRENADE_FUSE_TOO_SHORT,
};
const char* rules_grenade_verdict_name(rules_grenade_verdict v);
// pin_time < 0: no pin pulled that the server saw.
rules_grenade_verdict rules_grenade_check(vec3 head, vec3 pos, vec3 velocity, float fuse, double pin_time,
                                          double now);

// --- The gun -------------------------------------------------------------------
// The server cannot see a miss, so it counts the rounds of the shots a
// client proves. While primary fire is held with the gun, the trigger makes
// ready the shots the weapon could fire in that time (on the press and at
// the weapon's rate after it). A claim fires a ready shot when it needs
// one: the shot spends a round and gives its pellets for hits on players
// and its block damage for blocks shot away. A hit claims a pellet, from a
// shot made ready within a pellet's lifetime and at most one per time
// between shots; a block the damage that breaks it, from shots made ready
// while the client still remembers its damage (so a block shot at now and
// again seconds later breaks, as it does for the client). So the magazine
// is never emptier than the client's, blocks and players alike empty it,
// and a reload follows a magazine's worth.
constexpr double RULES_SHOT_TOLERANCE = 0.05;    // seconds a shot may come early
constexpr double RULES_PELLET_LIFETIME = 1.0;    // a shot's hits arrive within this
constexpr double RULES_DAMAGE_LIFETIME = 10.0;   // block damage is forgotten after this
constexpr int RULES_BLOCK_BREAK = 100;           // damage that breaks a block
constexpr int RULES_GUN_READY = 32;              // more than any magazine holds
struct rules_gun {
    int magazine, reserve;
    bool reloading;
    double reload_start;
    rules_pace trigger;              // the held trigger's shots, at the weapon's rate
    double ready[RULES_GUN_READY];   // when each of them came, oldest first, not yet fired
    int ready_count;
    rules_pace shots;                // shots fired for hits
    double last_shot;
    int pellets;                     // hits the last shots may still claim
    double last_damage;
    int block_damage;                // the fired shots' block damage not yet spent
};
void rules_gun_stock(rules_gun* g, int weapon);
// Primary fire held with the gun (on the press and every tick after): the
// shots the weapon could have fired by now become ready.
void rules_gun_hold(rules_gun* g, int weapon, double now);
// Fires a ready shot for hits (a round loaded, no reload running, at most
// one per time between shots).
bool rules_gun_fire(rules_gun* g, int weapon, double now);
// A hit on a player claims a pellet of a recent shot.
bool rules_gun_take_pellet(rules_gun* g, double now);
// A block shot away claims the damage that breaks it, firing ready shots
// for what the last ones did not leave.
bool rules_gun_take_block(rules_gun* g, int weapon, double now);
// Starts a reload; false when the magazine is full, the reserve empty or one runs.
bool rules_gun_reload(rules_gun* g, int weapon, double now);
// Rounds a finished reload would move now.
int rules_gun_reload_amount(const rules_gun* g, int weapon);
// Moves the rounds of a reload that has taken its time; true when it ended.
bool rules_gun_update(rules_gun* g, int weapon, double now);
// Fire pressed during a reload by the shell stops it (the shells in stay).
void rules_gun_trigger(rules_gun* g, int weapon);

// --- Spade and building -----------------------------------------------------
constexpr double RULES_SPADE_INTERVAL = 0.2, RULES_SPADE_TOLERANCE = 0.05;
constexpr double RULES_DIG_INTERVAL = 1.0, RULES_DIG_TOLERANCE = 0.2;
constexpr double RULES_BUILD_INTERVAL = 0.5, RULES_BUILD_TOLERANCE = 0.2;

// --- Text ------------------------------------------------------------------------
// Copies `in` without control bytes (C0, DEL, C1), at most cap - 1 bytes,
// terminated; returns the length.
size_t rules_clean_text(const char* in, char* out, size_t cap);

// --- Names ------------------------------------------------------------------------
// Names are shown in the fonts' 8-bit set, where a no-break space (0xA0)
// looks like a space and a soft hyphen (0xAD) like nothing.
// Copies `in` with no-break spaces as spaces, without control bytes and
// soft hyphens, with runs of spaces as one and none at either end; at most
// cap - 1 bytes, terminated; returns the length.
size_t rules_name_normalise(const char* in, char* out, size_t cap);
// Two names read as the same one: equal but for letter case and spaces.
bool rules_name_same(const char* a, const char* b);
// A name only the server may use ("Server", read as above).
bool rules_name_reserved(const char* name);

// --- Budgets per address -------------------------------------------------------------
// Several slots on one address share what one address may do: connect
// (joins a minute), chat, have its inputs relayed, and download maps. A
// fixed table like the datagram sources below: a new address takes the slot
// of the four it hashes to that was used longest ago.
constexpr int RULES_ADDRESS_SLOTS = 1024;
constexpr int RULES_JOINS_PER_MINUTE = 6;  // default of --joins-per-minute
// Chat lines and relayed packets (keys, buttons, held item, block colour)
// of all the slots of one address: about two players' worth.
constexpr double RULES_ADDRESS_CHAT_INTERVAL = 0.5, RULES_ADDRESS_CHAT_TOLERANCE = 3.0;
constexpr double RULES_ADDRESS_RELAY_INTERVAL = 1.0 / 40, RULES_ADDRESS_RELAY_TOLERANCE = 1.0;
struct rules_address {
    bool used;
    uint32_t address;
    double last;
    rules_pace joins, chat, relays;
    bool download_started;   // false: the bucket is full
    double download_tokens;  // bytes it may download now
    double download_time;    // when the tokens were last counted
    double download_noted;   // when the server last said its bucket was spent (0: never)
};
struct rules_addresses {
    rules_address slots[RULES_ADDRESS_SLOTS];
};
// The address's record, found or made fresh (every budget full).
rules_address* rules_address_find(rules_addresses* t, uint32_t address, double now);
// A connection from the address: `per_minute` in a minute, all of them at once.
bool rules_join_allow(rules_address* a, double now, int per_minute);
// Seconds until the address may connect again (0 when it may now).
double rules_join_wait(const rules_address* a, double now, int per_minute);
// The packets the server passes on to every other player for the sender.
bool rules_packet_relayed(uint8_t packet_id);
// A chat line or relayed packet within the address's share; other kinds always pass.
bool rules_address_allow(rules_address* a, uint8_t packet_id, double now);

// --- Map downloads ------------------------------------------------------------------
// All downloads together get RULES_DOWNLOAD_RATE, shared out evenly among
// the addresses that download (what one does not use goes to the others).
// Each address also has a bucket of as many maps as it has slots, filled at
// as many maps a minute as it may join, so that an address that keeps
// reconnecting gets its joins' worth and no more, while a newcomer's
// download runs at the speed of its connection.
constexpr double RULES_DOWNLOAD_RATE = 8.0 * 1024 * 1024;  // bytes a second, all downloads
// What the address may download now: its bucket of `slots` maps of
// `map_bytes`, filled at `per_minute` maps a minute.
double rules_download_tokens(rules_address* a, double now, double map_bytes, int slots, int per_minute);
void rules_download_spend(rules_address* a, double bytes);
// Shares `total` among demands: each gets its demand or an even share of
// what the smaller ones left, whichever is less. out[i] for demand[i].
void rules_share(const double* demand, double* out, int n, double total);

// --- Slots ---------------------------------------------------------------------------
constexpr int RULES_IDLE_KICK_SECONDS = 300;  // default of --idle-kick
// Full or nearly so: at most an eighth of the slots (at least one) free.
bool rules_nearly_full(int taken, int max_players);
// Packets of play: everything a client sends but the answers to the
// server's echo, version and map questions, which come without a player.
bool rules_packet_is_play(uint8_t packet_id);
// A player without input for `idle_seconds` gives the slot up when the server is nearly full.
bool rules_idle_kick(double last_input, double now, double idle_seconds, int taken, int max_players);

// --- LAN discovery -------------------------------------------------------------------
// Addresses in host byte order.
struct rules_subnet {
    uint32_t address, mask;
};
// Private (10/8, 172.16/12, 192.168/16), link-local (169.254/16), loopback
// (127/8), or in one of the server's own subnets.
bool rules_lan_source(uint32_t address, const rules_subnet* own, int own_count);

// --- Outgoing compression -------------------------------------------------------------
// Bytes that are already compressed (a map download's zlib stream) gain
// nothing from the network's range coder and cost it milliseconds a tick:
// true when a sample of at least 256 bytes holds so many distinct values
// that it can only be compressed or random data.
bool rules_looks_compressed(const uint8_t* data, size_t size);

// --- Tick durations --------------------------------------------------------------------
// A histogram of 10 microsecond steps up to 20 ms (longer ones in the last),
// so that percentiles over any period cost no memory growth.
constexpr int RULES_TICK_BUCKETS = 2001;
constexpr int64_t RULES_TICK_BUCKET_NS = 10000;
struct rules_tick_stats {
    uint32_t buckets[RULES_TICK_BUCKETS];
    int64_t count;
    int64_t max_ns;
    int64_t total_ns;
};
void rules_tick_record(rules_tick_stats* s, int64_t ns);
// The duration that fraction q (0..1) of the ticks did not exceed, to the
// step above it (the exact maximum when that is less); 0 without ticks.
int64_t rules_tick_percentile(const rules_tick_stats* s, double q);

// --- Datagrams per source address ----------------------------------------------
// A fixed table of recent sources, so a flood from many addresses costs no
// memory; a new source takes the slot that was used longest ago.
constexpr int RULES_SOURCE_SLOTS = 1024;
struct rules_source {
    bool used;
    uint32_t address;
    double last;
    rules_pace pace;
};
struct rules_sources {
    rules_source slots[RULES_SOURCE_SLOTS];
    rules_pace all;  // every source together
};
// interval/tolerance per source; all_interval/all_tolerance for the sum (0: none).
bool rules_source_allow(rules_sources* s, uint32_t address, double now, double interval, double tolerance,
                        double all_interval, double all_tolerance);

// --- Connections ------------------------------------------------------------------
constexpr double RULES_HALF_OPEN_SECONDS = 3.0;  // a connect must complete within this
constexpr int RULES_PEERS_PER_ADDRESS = 8;       // ENet peers (any state) per IP address
constexpr int RULES_SLOTS_PER_ADDRESS = 4;       // player slots per IP address
constexpr double RULES_JOIN_SECONDS = 120.0;     // a connection must join within this (default)

// --- The fixed-rate tick -----------------------------------------------------------
// Tick n is due at start + n / rate seconds, computed in whole nanoseconds,
// so the rate holds however long the server runs.
struct rules_ticker {
    int64_t start_ns;
    int64_t done;  // ticks run so far
    int rate;      // per second
};
void rules_ticker_start(rules_ticker* t, int64_t now_ns, int rate);
int64_t rules_ticker_due_ns(const rules_ticker* t);  // when the next tick is due
// Ticks to run now (0 or 1); far behind, the missed ticks are skipped.
bool rules_ticker_take(rules_ticker* t, int64_t now_ns);
