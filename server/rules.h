#pragma once
// The server's limits as plain records and free functions of the time in
// seconds (or nanoseconds for the tick), so that tests drive them with a
// virtual clock and no network: paces and packet rate limits, movement
// checks, the gun's rounds and reloads, text cleaning, per-source datagram
// limits and the fixed-rate tick.
#include <cstddef>
#include <cstdint>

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

// --- Movement -------------------------------------------------------------------
// Reported positions (protocol frame: z down) are checked against what the
// physics allows since the last accepted one: horizontal, upward and downward
// travel each earn credit with time up to a cap (the latency tolerance) and
// spend it as the player moves. A refused report changes nothing.
constexpr float RULES_MOVE_HORIZONTAL_SPEED = 13.0f;  // sprinting is 10.4 blocks/s
constexpr float RULES_MOVE_UP_SPEED = 8.0f;           // climbing and jumping
constexpr float RULES_MOVE_DOWN_SPEED = 36.0f;        // falling tends to 32 blocks/s
constexpr float RULES_MOVE_LAG = 3.0f;                // seconds of reports that may arrive at once
constexpr float RULES_MOVE_SLACK = 2.0f;              // blocks always allowed
struct rules_move {
    vec3 last;  // the last accepted (or server-set) position
    double time;
    float credit_horizontal, credit_up, credit_down;
};
// The server placed the player (spawn, correction): full credit from here.
void rules_move_reset(rules_move* m, vec3 pos, double now);
bool rules_move_check(rules_move* m, vec3 pos, double now);

// --- The gun -------------------------------------------------------------------
// The server cannot see a miss, so it counts the rounds of the shots a
// client proves: a hit claims a pellet of a shot, and a new shot (a round,
// at most one per time between shots) is taken only when a hit needs one.
// Blocks are different: a block breaks only after several shots' damage,
// so while primary fire is held the trigger earns the block damage of the
// shots the weapon could fire in that time, and a block shot away spends
// the damage that breaks it. So a held gun never breaks blocks faster than
// it could, the magazine is never emptier than the client's, and a client
// that claims hits still has to reload after a magazine's worth.
constexpr double RULES_SHOT_TOLERANCE = 0.05;    // seconds a shot may come early
constexpr double RULES_PELLET_LIFETIME = 1.0;    // a shot's hits arrive within this
constexpr double RULES_DAMAGE_LIFETIME = 10.0;   // block damage is forgotten after this
constexpr int RULES_BLOCK_BREAK = 100;           // damage that breaks a block
struct rules_gun {
    int magazine, reserve;
    bool reloading;
    double reload_start;
    rules_pace shots;    // shots taken for hits
    double last_shot;
    int pellets;         // hits the last shots may still claim
    rules_pace trigger;  // shots the held trigger could have fired
    double last_trigger;
    int block_damage;    // their block damage not yet spent
};
void rules_gun_stock(rules_gun* g, int weapon);
// A shot for a hit, if a round is loaded, no reload runs and the pace allows it.
bool rules_gun_fire(rules_gun* g, int weapon, double now);
// A hit on a player claims a pellet of a recent shot.
bool rules_gun_take_pellet(rules_gun* g, double now);
// Primary fire held with the gun (on the press and every tick after): the
// block damage of the shots the weapon could have fired by now.
void rules_gun_hold(rules_gun* g, int weapon, double now);
// A block shot away claims the damage that breaks it.
bool rules_gun_take_block(rules_gun* g, double now);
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
