// The match: joining and spawning, the authoritative rules (hits, deaths,
// respawns, fall damage, grenades, building and digging, restocks), the
// CTF and TC objectives, relays of what players do, the periodic player
// updates, and the echo and version probes. The rules are documented in
// docs/hosting.md.
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "log.h"
#include "map.h"
#include "grenade_physics.h"
#include "player_physics.h"
#include "server.h"
#include "weapon_table.h"

// Drives the match from two sides: game_receive takes a client's packet through a dispatch table
// to a handler that checks it against the sender's slot, and game_tick moves time on for players,
// grenades and objectives. Both change server_players and the static match state without locks, so
// they must share a thread. A human slot goes from game_connect through the download and
// game_loaded to game_join and game_spawn; bots enter at game_join. game_kill sets the respawn
// time that game_tick acts on. The objectives read ground heights, so the map must be loaded
// before game_init or game_start_match.
server_player server_players[256];

// --- Tables ---------------------------------------------------------------------------

// Damage per hit by weapon (the shared weapon table has the rest): torso,
// head, arms, legs; the shotgun's per pellet.
static const int game_damage_table[3][4] = {
    {49, 100, 33, 33},  // rifle
    {29, 75, 18, 18},   // SMG
    {27, 37, 16, 16},   // shotgun
};
constexpr int GAME_SPADE_DAMAGE = 70;
constexpr float GAME_GUN_RANGE = 140.0f;  // the client's hit scan reaches 128
constexpr float GAME_REACH = 8.0f;        // building and the spade: 5 blocks plus slack
constexpr float GAME_LINE_REACH = 14.0f;  // a line's start was picked a moment ago
constexpr float GAME_AIM_SLACK = 3.0f;    // how far the aim ray may pass the victim's body
constexpr float GAME_FALL_SAFE = 10.0f;   // blocks of drop between two reports without harm
constexpr int GAME_FALL_DAMAGE = 10;      // per block beyond that
// Damage is full within 1.5 blocks of the chest and falls in a straight line to nothing at this
// distance.
constexpr float GAME_GRENADE_RADIUS = 8.0f;
// Counted from last_restock_time, which a spawn sets too, so a player fresh from spawning waits
// this long before a base or territory restocks them.
constexpr float GAME_RESTOCK_INTERVAL = 15.0f;
constexpr float GAME_UPDATE_INTERVAL = 0.1f;  // player updates at 10 Hz
constexpr float GAME_ECHO_INTERVAL = 5.0f;
constexpr float GAME_RESTART_DELAY = 6.0f;
constexpr size_t GAME_MAP_CHUNK = 8192;
// Tested before a chunk is queued, not after, so the backlog can pass the window by about one
// chunk.
constexpr size_t GAME_DOWNLOAD_WINDOW = 64 * 1024;  // queued bytes per downloading peer
constexpr int GAME_MAX_GRENADES = 256;

// One entry of a fixed pool; an entry with active false is free for game_grenade to reuse. The
// owner is a slot id, and its team and block color are looked up when the grenade explodes, not
// when it is thrown.
struct game_projectile {
    bool active;
    uint8_t owner;
    double created;
    float fuse;
    vec3 pos, velocity;
};

// Match state: reset by game_start_match.
static uint8_t game_mode;
// Unlike its neighbours this survives a new match: only game_set_fog changes it, and
// game_state_for hands the current value to whoever finishes the download.
static PacketColor game_fog_color = {128, 232, 255};
// Bit t of intel_flags says that team t's intel is being carried. While it is set, carrier is
// valid and x, y, z still hold the place of the pickup; while it is clear, x, y, z are where the
// intel lies and carrier means nothing.
static PacketCtfState game_ctf_state;
static PacketTcState game_tc_state;
static vec3 game_intel_home[2];
// The share taken, from 0 to 1, by the team in game_tc_capturing. It belongs to that one team:
// when the other starts a capture, the count begins again at 0.
static float game_tc_progress[NETWORK_TERRITORY_MAX];
static uint8_t game_tc_capturing[NETWORK_TERRITORY_MAX];
// The rate last broadcast, not merely the last computed: game_tc_territory compares against it to
// decide whether the clients need to hear again.
static int8_t game_tc_rate[NETWORK_TERRITORY_MAX];
static double game_tc_sent[NETWORK_TERRITORY_MAX];
static game_projectile game_grenades[GAME_MAX_GRENADES];
// Zero while the match is being played. Once a team has won it holds the time of the next match,
// and both modes test it for zero before they count another capture.
static double game_restart_at;
static double game_next_update;

static const char* const game_team_names[2] = {"Blue", "Green"};
static const PacketColor game_team_colors[2] = {{44, 117, 179}, {137, 179, 44}};

const char* game_team_name(uint8_t team) {
    return team < 2 ? game_team_names[team] : "Spectator";
}
PacketColor game_team_color(uint8_t team) {
    return team < 2 ? game_team_colors[team] : PacketColor{0, 0, 0};
}
PacketColor game_fog(void) {
    return game_fog_color;
}
const PacketCtfState& game_ctf(void) {
    return game_ctf_state;
}
const PacketTcState& game_tc(void) {
    return game_tc_state;
}

static bool game_finite(vec3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

static float game_distance(vec3 a, vec3 b) {
    return vec3_length(vec3_sub(a, b));
}

// The position is already the head's, so the eye needs no offset; the body hangs below it, toward
// larger z.
static vec3 game_eye(const server_player* p) {
    return p->pos;
}

// Spectators are spawned and marked alive as well, so the team test is what keeps them out of
// hits, blasts, building and objectives. It also guarantees a team of 0 or 1, which callers use as
// an array index.
static bool game_playing(int id) {
    const server_player& p = server_players[id];
    return p.stage == STAGE_JOINED && p.alive && p.team < 2;
}

int game_player_count(void) {
    int n = 0;
    // Connections still loading the map count too, as do bots, so this is the number of slots
    // taken rather than of people in play.
    for (const server_player& p : server_players)
        n += p.stage != STAGE_FREE;
    return n;
}

// --- Objectives -------------------------------------------------------------------------

static vec3 game_on_ground(float x, float y) {
    // Only the cell used for the lookup is clamped, the returned x and y stay as given: 511.7
    // looks up column 511 and -0.5 looks up column 0. As z grows downward, ground at 40 gives 39,
    // the cell resting on it.
    int gx = x < 0 ? 0 : (x > 511 ? 511 : (int)x);
    int gy = y < 0 ? 0 : (y > 511 ? 511 : (int)y);
    return {x, y, (float)(world_ground_z(gx, gy) - 1)};
}

static void game_setup_objectives(void) {
    memset(&game_ctf_state, 0, sizeof(game_ctf_state));
    memset(&game_tc_state, 0, sizeof(game_tc_state));
    game_ctf_state.capture_limit = (uint8_t)server_opts.capture_limit;
    game_intel_home[0] = game_on_ground(64, 256);
    game_intel_home[1] = game_on_ground(448, 256);
    vec3 bases[2] = {game_on_ground(112, 256), game_on_ground(400, 256)};
    PacketIntel* intel[2] = {&game_ctf_state.team_1_intel, &game_ctf_state.team_2_intel};
    float* base[2] = {game_ctf_state.team_1_base, game_ctf_state.team_2_base};
    // The pointer arrays let one loop fill the two teams' separately named fields. The home
    // positions are kept apart from the state because the intel's x, y, z change with every drop.
    for (int t = 0; t < 2; t++) {
        intel[t]->x = game_intel_home[t].x, intel[t]->y = game_intel_home[t].y;
        intel[t]->z = game_intel_home[t].z;
        base[t][0] = bases[t].x, base[t][1] = bases[t].y, base[t][2] = bases[t].z;
    }
    game_tc_state.territory_count = 7;
    // Seven points from x 64 to x 448 in steps of 64, with y alternating between 208 and 304. The
    // first three start as Blue's, the last three as Green's, and number 3 at x 256 starts
    // neutral. NETWORK_TERRITORY_MAX must not be less than 7.
    for (int i = 0; i < 7; i++) {
        vec3 p = game_on_ground(64.0f + i * 64.0f, 256.0f + (i % 2 ? 48.0f : -48.0f));
        PacketTerritory& t = game_tc_state.territories[i];
        t.x = p.x, t.y = p.y, t.z = p.z;
        t.team = i < 3 ? (uint8_t)TEAM_1 : (i > 3 ? (uint8_t)TEAM_2 : TEAM_NEUTRAL);
        game_tc_progress[i] = 0;
        game_tc_capturing[i] = TEAM_NEUTRAL;
        game_tc_rate[i] = 0;
        game_tc_sent[i] = 0;
    }
}

static PacketIntel* game_intel(int team) {
    return team == 0 ? &game_ctf_state.team_1_intel : &game_ctf_state.team_2_intel;
}

static vec3 game_base(int team) {
    const float* b = team == 0 ? game_ctf_state.team_1_base : game_ctf_state.team_2_base;
    return {b[0], b[1], b[2]};
}

// Is the player's body (head at pos, feet 2.25 lower) at a point on the ground?
static bool game_touches(const server_player* p, vec3 at, float radius) {
    // The point lies one above the ground, so at.z + 1 is the surface the feet are compared with.
    // For ground at 40, at.z is 39 and a head anywhere from 34.75 to 40.75 is accepted, which lets
    // a player jump or crouch there without losing touch. Horizontally it is a plain circle.
    float dx = p->pos.x - at.x, dy = p->pos.y - at.y;
    float feet = p->pos.z + 2.25f;
    return dx * dx + dy * dy <= radius * radius && fabsf(feet - (at.z + 1)) <= 3.0f;
}

// The flag has to be tested first: a cleared carrier is 0, and 0 is also a real player's slot.
// Callers can then compare the result with an id, since -1 matches nobody.
static int game_intel_carrier(int team) {
    return (game_ctf_state.intel_flags & (1 << team)) ? game_intel(team)->carrier : -1;
}

// Serves both ways home, a teammate's touch and a capture. The flag is cleared with the position,
// so from this moment the enemy can pick the intel up again.
static void game_intel_home_reset(int team) {
    game_ctf_state.intel_flags &= (uint8_t) ~(1 << team);
    PacketIntel* in = game_intel(team);
    in->carrier = 0;
    in->x = game_intel_home[team].x, in->y = game_intel_home[team].y, in->z = game_intel_home[team].z;
    server_broadcast(PacketObjectPosition{(uint8_t)team, 0, in->x, in->y, in->z});
}

// A carrier who dies or leaves drops the intel where it stands.
static void game_intel_drop(int id) {
    if (game_mode != GAMEMODE_CTF)
        return;
    for (int t = 0; t < 2; t++) {
        if (game_intel_carrier(t) != id)
            continue;
        server_player* p = &server_players[id];
        // Put on the ground of the carrier's column rather than at their height, since
        // game_touches reaches only 3 blocks up or down and intel left hanging in the air could
        // not be taken. The carrier's position must therefore still be the one they died at.
        vec3 at = game_on_ground(p->pos.x, p->pos.y);
        game_ctf_state.intel_flags &= (uint8_t) ~(1 << t);
        PacketIntel* in = game_intel(t);
        in->carrier = 0;
        in->x = at.x, in->y = at.y, in->z = at.z;
        server_broadcast(PacketIntelDrop{(uint8_t)id, at.x, at.y, at.z});
        LOG_INFO("%s dropped the %s intel", p->name, game_team_name((uint8_t)t));
    }
}

// A full stock, as at every spawn; a restock also tells the player.
static void game_stock(server_player* p) {
    // The weapon must be set before this call, because the rounds depend on it. Setting
    // last_restock_time here is what makes spawns and restocks share one waiting time.
    p->health = 100;
    p->blocks = 50;
    p->grenades = 3;
    rules_gun_stock(&p->gun, p->weapon);
    p->last_restock_time = server_now();
}

void game_restock(int id) {
    game_stock(&server_players[id]);
    server_send(id, PacketRestock{});
}

// A reload takes the weapon's time and moves rounds only from the reserve.
// The others hear it and see the magazine it will hold; the reloader gets
// the server's counts when its own differ, so both finish alike.
bool game_reload(int id, int claimed_magazine, int claimed_reserve) {
    // Bots pass -1 for both claims, which skips the claim and the correction. With 10 rounds
    // counted here, a claim of 6 is taken over, provided the claimed reserve is not above the
    // server's; a claim of 12 is not, and the answer below carries the server's counts.
    server_player* p = &server_players[id];
    // The server counts only the rounds that hits proved, so a client that
    // says it has fewer (its misses) is right.
    if (claimed_magazine >= 0 && claimed_magazine <= p->gun.magazine && claimed_reserve <= p->gun.reserve) {
        p->gun.magazine = claimed_magazine;
        p->gun.reserve = claimed_reserve;
    }
    bool started = p->alive && rules_gun_reload(&p->gun, p->weapon, server_now());
    if (started) {
        // The gun's counts are not touched here; the packet announces the sum they will reach. A
        // weapon loaded shell by shell announces a single round, or none when there is nothing to
        // load.
        int n = rules_gun_reload_amount(&p->gun, p->weapon);
        if (weapon_reload_by_shell(p->weapon))
            n = n > 0 ? 1 : 0;
        server_broadcast(PacketWeaponReload{(uint8_t)id, (uint8_t)(p->gun.magazine + n),
                                            (uint8_t)(p->gun.reserve - n)}, id);
    }
    // Compared after the claim was taken over and the reload tried, so a client whose numbers were
    // accepted and still hold gets no answer.
    if (claimed_magazine >= 0 && (claimed_magazine != p->gun.magazine || claimed_reserve != p->gun.reserve))
        server_send(id, PacketWeaponReload{(uint8_t)id, (uint8_t)p->gun.magazine, (uint8_t)p->gun.reserve});
    return started;
}

static bool game_trigger_held(const server_player* p) {
    return p->alive && p->held_item == TOOL_GUN && (p->buttons & INPUT_BUTTON_PRIMARY);
}

// A shot for a hit, only while primary fire is held with the gun.
static bool game_gun_fire(server_player* p, double now) {
    // The trigger is tested first so that a claim made without the gun held and fired never
    // reaches rules_gun_fire, where it could use up a round.
    return game_trigger_held(p) && rules_gun_fire(&p->gun, p->weapon, now);
}

static void game_gun_tick(server_player* p, double now) {
    rules_gun_update(&p->gun, p->weapon, now);
    if (game_trigger_held(p))
        rules_gun_hold(&p->gun, p->weapon, now);
}

float game_shot_delay(uint8_t weapon) {
    return weapon_delay(weapon);
}

// Nothing is reset here; players go on moving and fighting until game_tick sees the time has come
// and calls game_start_match. Captures stop counting at once, so the winner stands and the wait is
// not started over.
static void game_finish(const char* winner) {
    LOG_INFO("%s team wins; a new match starts in %.0f seconds", winner, GAME_RESTART_DELAY);
    game_restart_at = server_now() + GAME_RESTART_DELAY;
}

static void game_ctf_tick(void) {
    // Slots are taken in id order, so when two enemies reach the intel in the same tick the lower
    // id gets it; the second then finds a carrier.
    for (int id = 0; id < 256; id++) {
        if (!game_playing(id))
            continue;
        server_player* p = &server_players[id];
        // One minus the team works as the other side only because game_playing let through just
        // teams 0 and 1.
        int own = p->team, enemy = 1 - own;
        PacketIntel* theirs = game_intel(enemy);
        if (game_intel_carrier(enemy) < 0 && game_touches(p, {theirs->x, theirs->y, theirs->z}, 2.5f)) {
            game_ctf_state.intel_flags |= (uint8_t)(1 << enemy);
            theirs->carrier = (uint8_t)id;
            server_broadcast(PacketIntelPickup{(uint8_t)id});
            LOG_INFO("%s picked up the %s intel", p->name, game_team_name((uint8_t)enemy));
        }
        // A dropped intel goes home when its own side touches it. The distance test matters:
        // without it, a defender standing at the home point would cause a reset and a broadcast in
        // every tick.
        PacketIntel* mine = game_intel(own);
        vec3 home = game_intel_home[own];
        if (game_intel_carrier(own) < 0 && game_touches(p, {mine->x, mine->y, mine->z}, 2.5f) &&
            game_distance({mine->x, mine->y, mine->z}, home) > 1.0f)
            game_intel_home_reset(own);
        bool at_base = game_touches(p, game_base(own), 3.5f);
        // Needs only the enemy's intel in hand; where the team's own intel is makes no difference.
        // A carrier who arrives after the match is decided keeps the intel and scores nothing.
        if (at_base && game_intel_carrier(enemy) == id && game_restart_at == 0) {
            uint8_t& score = own == 0 ? game_ctf_state.team_1_score : game_ctf_state.team_2_score;
            score++;
            // Compared with >= after the point is added, so with a limit of 3 the third capture
            // wins, and a limit of 0 ends the match at the first.
            bool winning = score >= game_ctf_state.capture_limit;
            p->kills += 10;
            server_broadcast(PacketIntelCapture{(uint8_t)id, (uint8_t)winning});
            LOG_INFO("%s captured the %s intel (%u:%u)", p->name, game_team_name((uint8_t)enemy),
                     game_ctf_state.team_1_score, game_ctf_state.team_2_score);
            // Sent after the capture packet, which still names the carrier. The restock that
            // follows ignores the waiting time but restarts it, and the branch below cannot add a
            // second one in the same tick.
            game_intel_home_reset(enemy);
            game_restock(id);
            if (winning)
                game_finish(game_team_name((uint8_t)own));
        } else if (at_base && server_now() - p->last_restock_time >= GAME_RESTOCK_INTERVAL) {
            game_restock(id);
        }
    }
}

static bool game_tc_owns_all(uint8_t team) {
    for (int i = 0; i < game_tc_state.territory_count; i++)
        if (game_tc_state.territories[i].team != team)
            return false;
    return true;
}

// Counts who stands in the territory, turns that into a rate, moves the progress by it, tells the
// clients when needed, and hands the territory over at 1. Runs once per territory and tick, and
// also restocks the owners standing in it.
static void game_tc_territory(int i, float dt) {
    PacketTerritory& t = game_tc_state.territories[i];
    int count[2] = {0, 0};
    vec3 at = {t.x, t.y, t.z};
    for (int id = 0; id < 256; id++) {
        server_player* p = &server_players[id];
        if (!game_playing(id) || !game_touches(p, at, 8.0f))
            continue;
        count[p->team]++;
        if (p->team == t.team && server_now() - p->last_restock_time >= GAME_RESTOCK_INTERVAL)
            game_restock(id);
    }
    // Stays neutral when nobody is there or when both teams are. A contested territory is
    // therefore treated like an abandoned one: progress already made slips back until one side is
    // alone.
    uint8_t team = TEAM_NEUTRAL;
    if (count[0] && !count[1])
        team = TEAM_1;
    else if (count[1] && !count[0])
        team = TEAM_2;
    int8_t rate = 0;
    if (team != TEAM_NEUTRAL && team != t.team) {
        // An attacker never inherits the other team's progress; the bar changes hands empty.
        if (game_tc_capturing[i] != team) {
            game_tc_capturing[i] = team;
            game_tc_progress[i] = 0;
        }
        // The client moves its bar by 0.05 x rate per second: 20 s for one player.
        float r = (count[team] < 3 ? count[team] : 3) * 20.0f / server_opts.capture_seconds;
        // Rates are whole numbers from 1 to 127. With capture_seconds at 20 one player gives 1, or
        // 0.05 a second, and needs 20 s; three give 3 and need under 7 s, and a fourth adds
        // nothing. At 10 one player gives 2 and needs 10 s. Fractions are cut off, and anything
        // below 1 is raised to 1.
        rate = (int8_t)(r > 127 ? 127 : (r < 1 ? 1 : r));
    } else if (game_tc_progress[i] > 0) {
        rate = -1;  // left alone, a half-taken territory slips back
    }
    game_tc_progress[i] += 0.05f * rate * dt;
    // Stopping at exactly 0 ends the slipping: in the next tick the rate is 0 instead of -1, and
    // that change is broadcast once.
    if (game_tc_progress[i] < 0)
        game_tc_progress[i] = 0;
    double now = server_now();
    // Sent when the rate changes, and again after 2 s while the bar moves, so that clients who
    // extrapolate from the rate do not drift. A resting territory costs no packets.
    if (rate != game_tc_rate[i] || (rate != 0 && now - game_tc_sent[i] > 2.0f)) {
        game_tc_rate[i] = rate;
        game_tc_sent[i] = now;
        server_broadcast(PacketCaptureProgress{(uint8_t)i, game_tc_capturing[i], rate,
                                               game_tc_progress[i] > 1 ? 1 : game_tc_progress[i]});
    }
    // Once the match is won this stays closed while players may still push the progress past 1,
    // which is why the value sent above is capped.
    if (game_tc_progress[i] >= 1.0f && game_restart_at == 0) {
        t.team = game_tc_capturing[i];
        game_tc_progress[i] = 0;
        // Recorded as if a rate of 0 had been sent, so a territory that comes to rest after its
        // capture needs no progress packet behind the capture packet.
        game_tc_rate[i] = 0;
        // Must follow the change of owner above, or the last territory would still count as the
        // other side's.
        bool winning = game_tc_owns_all(t.team);
        server_broadcast(PacketTerritoryCapture{(uint8_t)i, (uint8_t)winning, t.team});
        LOG_INFO("%s team captured territory %d", game_team_name(t.team), i);
        if (winning)
            game_finish(game_team_name(t.team));
    }
}

// --- Spawning and dying ---------------------------------------------------------------

vec3 game_spawn_point(uint8_t team) {
    if (team > 1)
        return {256, 256, 0};
    // Blue appears with x from 32 to 159 and Green from 352 to 479, both with y from 128 to 383;
    // the half added below puts the body in the middle of its column.
    float x = (team == 0 ? 32.0f : 352.0f) + (float)(rand() % 128);
    float y = 128.0f + (float)(rand() % 256);
    // With ground at 40 this gives z 39, and the head goes to 37.6. The feet, 2.25 lower, are then
    // at 39.85, just clear of the surface.
    vec3 g = game_on_ground(x + 0.5f, y + 0.5f);
    return {g.x, g.y, g.z - 1.4f};  // head height: feet just above the ground
}

// Used for the first life and for later ones, spectators included. Team, weapon and name must be
// in the slot already: they choose the place and the rounds, and the broadcast carries them to the
// clients.
static void game_spawn(int id) {
    server_player* p = &server_players[id];
    p->alive = true;
    p->respawn_at = 0;
    game_stock(p);
    p->held_item = TOOL_GUN;
    p->pos = game_spawn_point(p->team);
    // Has to come after the new position is set. Otherwise the first report would be measured from
    // where the last life ended and refused as too fast.
    rules_move_reset(&p->move, p->pos, server_now());
    p->velocity = {0, 0, 0};
    p->orientation = {p->team == 0 ? 1.0f : -1.0f, 0, 0};
    p->keys = p->buttons = 0;
    // The body starts a little above the ground, so the physics must let it settle before it may
    // jump.
    p->airborne = true;
    // Forgets the last report, so that the way from the place of death to the spawn point is not
    // taken for a fall.
    p->report_valid = false;
    PacketPlayerSpawn s{};
    s.player_id = (uint8_t)id;
    s.weapon = p->weapon;
    s.team = p->team;
    s.x = p->pos.x, s.y = p->pos.y, s.z = p->pos.z;
    memcpy(s.name, p->name, sizeof(s.name));
    server_broadcast(s);
}

void game_kill(int victim, int killer, uint8_t kill_type) {
    server_player* v = &server_players[victim];
    // A second call in the same tick, such as from another grenade, ends here, so a death is
    // counted and announced once.
    if (v->stage != STAGE_JOINED || !v->alive)
        return;
    // Done while the slot still holds the position and the old team; game_on_change_team relies on
    // this by killing first and changing the team afterwards.
    game_intel_drop(victim);
    v->alive = false;
    v->health = 0;
    v->keys = v->buttons = 0;
    // Spectators have no fight to be kept out of, so they come back after one second whatever the
    // option says.
    int delay = v->team > 1 ? 1 : server_opts.respawn_seconds;
    v->respawn_at = server_now() + (float)delay;
    // Suicides, falls and changes of team or weapon name the victim as the killer, and so earn no
    // kill.
    if (killer != victim && killer >= 0 && killer < 256)
        server_players[killer].kills++;
    server_broadcast(PacketKill{(uint8_t)victim, (uint8_t)killer, kill_type, (uint8_t)delay});
    LOG_INFO("%s killed by %s (kill type %u)", v->name, server_players[killer].name, kill_type);
}

static void game_damage(int victim, int attacker, int amount, uint8_t kill_type, vec3 from) {
    server_player* v = &server_players[victim];
    // Health may go below zero here, so death is decided before it is sent as a byte. A player at
    // 30 hit for 49 ends at -19 and goes to game_kill, and no health packet is sent for the fatal
    // hit.
    v->health -= amount;
    if (v->health <= 0) {
        game_kill(victim, attacker, kill_type);
        return;
    }
    server_send(victim, PacketHealth{(uint8_t)v->health, 1, from.x, from.y, from.z});
}

// --- Joining ------------------------------------------------------------------------------

static void game_player_reset(int id) {
    server_player* p = &server_players[id];
    // The peer is the one thing that must outlive the wipe, since it is the connection itself.
    // Whatever else has to survive, such as name and color at a new match, the caller must save
    // and put back.
    _ENetPeer* peer = p->peer;
    *p = server_player{};
    p->peer = peer;
    p->color = {111, 111, 111};
    p->team = TEAM_SPECTATOR;
}

static void game_send_map_start(int id) {
    server_player* p = &server_players[id];
    p->stage = STAGE_LOADING;
    p->stage_since = server_now();
    // The snapshot and the edit number belong together: the edits from that number on are the ones
    // the snapshot lacks. Nothing may change the world between these two lines, or an edit would
    // be lost or replayed twice.
    p->snapshot = world_snapshot_take();
    p->edit_seq = world_edit_seq();
    p->map_sent = 0;
    PacketMapStart m{};
    m.map_size = world_snapshot_size(p->snapshot);
    m.long_form = true;
    m.crc32 = world_snapshot_crc(p->snapshot);
    snprintf(m.name, sizeof(m.name), "%s", world_name());
    server_send(id, m);
}

void game_connect(int id) {
    // The reset comes first because it wipes the whole slot, the stage and snapshot set by the
    // next call among them.
    game_player_reset(id);
    game_send_map_start(id);
    server_players[id].next_echo_time = server_now() + 1.0f;
}

static PacketStateData game_state_for(int id) {
    PacketStateData s{};
    s.player_id = (uint8_t)id;
    s.fog_color = game_fog_color;
    s.team_1_color = game_team_colors[0];
    s.team_2_color = game_team_colors[1];
    snprintf(s.team_1_name, sizeof(s.team_1_name), "%s", game_team_names[0]);
    snprintf(s.team_2_name, sizeof(s.team_2_name), "%s", game_team_names[1]);
    // The running match's mode, not server_opts.mode, which the console may already have changed
    // for the next one.
    s.gamemode = game_mode;
    s.ctf = game_ctf_state;
    s.tc = game_tc_state;
    return s;
}

static PacketPlayerInfo game_info_of(int id) {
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
static void game_loaded(int id) {
    server_player* p = &server_players[id];
    server_send(id, game_state_for(id));
    p->stage = STAGE_CHOOSING;
    // Blocks changed while the map was on its way are not in the snapshot, so they are replayed
    // from the number noted at the start of the download.
    world_replay_edits(id, p->edit_seq);
    for (int other = 0; other < 256; other++)
        if (other != id && server_players[other].stage == STAGE_JOINED)
            server_send(id, game_info_of(other));
    server_send(id, PacketVersionRequest{});
    world_release_snapshots();
    LOG_INFO("player %d has the map", id);
}

static void game_download_tick(int id) {
    // Sends at most 8 chunks, 64 KiB, per tick and stops earlier when the peer's queue is over the
    // window; map_sent remembers where the next tick goes on.
    server_player* p = &server_players[id];
    std::span<const uint8_t> map = world_snapshot_bytes(p->snapshot);
    for (int i = 0; i < 8 && p->map_sent < map.size(); i++) {
        if (server_peer_backlog(id) > GAME_DOWNLOAD_WINDOW)
            return;
        // The last chunk takes what is left: 20000 bytes go out as 8192, 8192 and 3616. The buffer
        // has one byte more than the data, for the packet id.
        size_t n = map.size() - p->map_sent < GAME_MAP_CHUNK ? map.size() - p->map_sent : GAME_MAP_CHUNK;
        std::vector<uint8_t> buf(n + 1);
        size_t len = network_encode(PacketMapChunk{map.subspan(p->map_sent, n)}, buf);
        server_send_raw(id, {buf.data(), len});
        p->map_sent += n;
    }
    // Also reached without sending anything, when game_on_map_cached has marked the whole map as
    // sent.
    if (p->map_sent >= map.size())
        game_loaded(id);
}

// Names are shown to everyone: printable, not empty, not taken.
static void game_clean_name(int id, const char* wanted) {
    char name[NETWORK_NAME_CAPACITY] = {};
    char clean[NETWORK_NAME_CAPACITY];
    rules_clean_text(wanted, clean, sizeof(clean));
    // Skips leading spaces while copying, keeps at most 15 characters, then cuts trailing spaces.
    // A name with nothing left becomes Player and the slot number.
    size_t n = 0;
    for (size_t i = 0; clean[i] && n < 15; i++)
        if (!(n == 0 && clean[i] == ' '))
            name[n++] = clean[i];
    while (n > 0 && name[n - 1] == ' ')
        name[--n] = 0;
    if (n == 0)
        snprintf(name, sizeof(name), "Player%d", id);
    char candidate[NETWORK_NAME_CAPACITY];
    snprintf(candidate, sizeof(candidate), "%s", name);
    // A taken name gets a number: with a Bob in play the next is Bob2, then Bob3. After a change
    // the search starts over the slots again, since the new name may be taken as well. Only joined
    // players count, and upper and lower case differ.
    for (int suffix = 2;; suffix++) {
        bool taken = false;
        for (int other = 0; other < 256; other++)
            if (other != id && server_players[other].stage == STAGE_JOINED &&
                strcmp(server_players[other].name, candidate) == 0)
                taken = true;
        if (!taken)
            break;
        snprintf(candidate, sizeof(candidate), "%.15s%d", name, suffix % 1000);
    }
    memcpy(server_players[id].name, candidate, sizeof(candidate));
}

// Name, team, weapon and color must be in the slot before this call, because the spawn uses them
// and announces the player. bots_add comes straight here, without download or choice.
void game_join(int id) {
    server_player* p = &server_players[id];
    p->stage = STAGE_JOINED;
    p->stage_since = server_now();
    p->kills = 0;
    LOG_INFO("player %d joins as \"%s\", team %s, weapon %u", id, p->name, game_team_name(p->team),
             p->weapon);
    game_spawn(id);
}

static void game_on_player_info(int id, const PacketPlayerInfo& info) {
    server_player* p = &server_players[id];
    // Valid once per connection, between the map and the first spawn; later changes have packets
    // of their own. A second one would otherwise respawn the player and clear their kills.
    if (p->stage != STAGE_CHOOSING) {
        server_warn(id, "PacketPlayerInfo while %s; ignored",
                    p->stage == STAGE_JOINED ? "already playing" : "loading the map");
        return;
    }
    if (info.team != TEAM_1 && info.team != TEAM_2 && info.team != TEAM_SPECTATOR) {
        server_warn(id, "join with invalid team %u", info.team);
        return;
    }
    if (info.weapon > WEAPON_SHOTGUN) {
        server_warn(id, "join with invalid weapon %u", info.weapon);
        return;
    }
    // Written only after all checks have passed, so a refused join leaves the slot as it was and
    // the client can try again.
    p->team = info.team;
    p->weapon = info.weapon;
    p->color = info.color;
    game_clean_name(id, info.name);
    game_join(id);
}

void game_leave(int id) {
    server_player* p = &server_players[id];
    // The others have been told only of players who joined, so a connection that ends earlier goes
    // without a packet. The intel is dropped first, while the slot still says where its carrier
    // stands.
    if (p->stage == STAGE_JOINED) {
        game_intel_drop(id);
        server_broadcast(PacketPlayerLeft{(uint8_t)id}, id);
    }
    p->stage = STAGE_FREE;
    p->alive = false;
    world_release_snapshots();
}

// --- Actions ------------------------------------------------------------------------------

// Shortest distance from the aim ray to the victim's body (head to feet).
static float game_aim_miss(vec3 eye, vec3 dir, const server_player* v) {
    float best = 1e9f;
    // Tries seven points down the body, from 0.45 above the head position to 2.25 below it, and
    // keeps the closest. Looking along x at a body 10 blocks ahead and 2 to the side gives t = 10
    // and a miss of 2, inside the slack of 3. The direction must have length 1 for this.
    for (float h = -0.45f; h <= 2.3f; h += 0.45f) {
        vec3 point = {v->pos.x, v->pos.y, v->pos.z + h};
        vec3 to = vec3_sub(point, eye);
        float t = vec3_dot(to, dir);
        // Points more than a block behind the eye do not count; nearer ones are measured from the
        // eye itself, so a victim at touching distance is not lost. A body wholly behind leaves
        // the huge start value, which no slack allows.
        if (t < -1.0f)
            continue;
        vec3 closest = vec3_add(eye, vec3_scale(dir, t > 0 ? t : 0));
        float d = game_distance(closest, point);
        if (d < best)
            best = d;
    }
    return best;
}

// Judges a claimed hit, whether from a client's packet or a bot's own decision. The claim names
// victim and body part; damage and the right to have fired come from the server's records.
void game_fire(int shooter, int victim, uint8_t hit_type) {
    server_player* s = &server_players[shooter];
    if (!game_playing(shooter)) {
        server_warn(shooter, "hit while not playing");
        return;
    }
    // The range is checked before game_playing so that the id cannot index outside the slots.
    if (victim < 0 || victim > 255 || !game_playing(victim) || victim == shooter) {
        server_warn(shooter, "hit on player %d, who is not in play", victim);
        return;
    }
    server_player* v = &server_players[victim];
    if (v->team == s->team)
        return;  // no friendly fire
    if (hit_type > HIT_SPADE) {
        server_warn(shooter, "hit with unknown hit type %u", hit_type);
        return;
    }
    float distance = game_distance(s->pos, v->pos);
    if (hit_type == HIT_SPADE) {
        // The pace is taken last, so a swing refused for the wrong tool or the distance does not
        // use up the time until the next one.
        if (s->held_item != TOOL_SPADE || distance > GAME_REACH ||
            !rules_pace_take(&s->spade, server_now(), RULES_SPADE_INTERVAL, RULES_SPADE_TOLERANCE)) {
            server_warn(shooter, "spade hit refused (item %u, %.1f blocks, or too soon)", s->held_item, distance);
            return;
        }
        game_damage(victim, shooter, GAME_SPADE_DAMAGE, KILL_SPADE, s->pos);
        return;
    }
    double now = server_now();
    if (s->held_item != TOOL_GUN || distance > GAME_GUN_RANGE ||
        game_aim_miss(game_eye(s), s->orientation, v) > GAME_AIM_SLACK) {
        server_warn(shooter, "gun hit refused (item %u, %.1f blocks, aim off by %.1f)", s->held_item,
                    distance, game_aim_miss(game_eye(s), s->orientation, v));
        return;
    }
    // Each hit claims a pellet of a recent shot, or takes a new shot (a
    // round, at most one per time between shots).
    if (!rules_gun_take_pellet(&s->gun, now) && !(game_gun_fire(s, now) && rules_gun_take_pellet(&s->gun, now))) {
        server_warn(shooter, "gun hit without a shot (magazine %d%s)", s->gun.magazine,
                    s->gun.reloading ? ", reloading" : "");
        return;
    }
    int kill_type = hit_type == HIT_HEAD ? KILL_HEADSHOT : KILL_WEAPON;
    // The spade has returned by now, so the hit type is a column of the table, whose order must
    // match the HIT_ values. Two rifle hits to the torso leave 2 of 100 health; one to the head
    // takes it all.
    game_damage(victim, shooter, game_damage_table[s->weapon][hit_type], kill_type, s->pos);
}

void game_grenade(int thrower, const PacketGrenade& g) {
    server_player* p = &server_players[thrower];
    vec3 pos = {g.x, g.y, g.z}, vel = {g.vx, g.vy, g.vz};
    if (!game_playing(thrower) || p->held_item != TOOL_GRENADE || p->grenades <= 0) {
        server_warn(thrower, "grenade refused (item %u, %d left)", p->held_item, p->grenades);
        return;
    }
    // The client chooses where the grenade starts, so the position may differ from the server's by
    // up to 12 blocks to allow for movement and delay. The finite checks are needed because a NaN
    // would pass both comparisons.
    if (!game_finite(pos) || !game_finite(vel) || !std::isfinite(g.fuse) ||
        game_distance(pos, p->pos) > 12.0f || vec3_length(vel) > 4.0f) {
        server_warn(thrower, "grenade with an impossible position, velocity or fuse");
        return;
    }
    p->grenades--;
    // Kept between 0 and 3 seconds: 5 becomes 3 and -1 becomes 0.
    float fuse = g.fuse < 0 ? 0 : (g.fuse > 3 ? 3 : g.fuse);
    for (game_projectile& n : game_grenades) {
        if (!n.active) {
            n = {true, (uint8_t)thrower, server_now(), fuse, pos, vel};
            break;
        }
    }
    // The others get the sender's true slot and the limited fuse, the same one the server's own
    // grenade uses, so both explode at the same moment.
    PacketGrenade relay = g;
    relay.player_id = (uint8_t)thrower;
    relay.fuse = fuse;
    server_broadcast(relay, thrower);
}

static void game_explode(game_projectile* g) {
    g->active = false;
    for (int id = 0; id < 256; id++) {
        if (!game_playing(id))
            continue;
        server_player* p = &server_players[id];
        // Teammates are spared, the thrower is not. Teams are compared as they are at the
        // explosion.
        if (p->team == server_players[g->owner].team && id != g->owner)
            continue;
        // Distance is measured to the chest, a block below the head, but the line of sight goes to
        // the head, so cover must hide the head to help.
        vec3 chest = {p->pos.x, p->pos.y, p->pos.z + 1.0f};
        float d = game_distance(chest, g->pos);
        if (d >= GAME_GRENADE_RADIUS || !world_line_of_sight(g->pos, p->pos))
            continue;
        // At 4.75 blocks this is 100 x 3.25 / 6.5 = 50. Close to the edge it is cut to 0, and then
        // no damage is dealt at all.
        int damage = d < 1.5f ? 100 : (int)(100.0f * (GAME_GRENADE_RADIUS - d) / (GAME_GRENADE_RADIUS - 1.5f));
        if (damage > 0)
            game_damage(id, g->owner, damage, KILL_GRENADE, g->pos);
    }
    // Rounded down before the cast, because a cast alone would turn -0.5 into cell 0 and blast the
    // edge of the map. The crater comes after the damage, so walls still standing at the explosion
    // give cover.
    PacketBlockEdit e{g->owner, BLOCK_EXPLODE, (int32_t)floorf(g->pos.x), (int32_t)floorf(g->pos.y),
                      (int32_t)floorf(g->pos.z)};
    if (e.x >= 0 && e.y >= 0 && e.x < 512 && e.y < 512 && e.z >= 0 && e.z < 64)
        world_block_edit(e, server_players[g->owner].color);
}

static bool game_cell_ok(int x, int y, int z) {
    // Stops two layers short of the 64 that explosions may reach, so players cannot change z 62
    // and 63.
    return x >= 0 && y >= 0 && x < 512 && y < 512 && z >= 0 && z < 62;
}

bool game_block_edit(int id, PacketBlockEdit e) {
    server_player* p = &server_players[id];
    // The id in the packet is the sender's claim; it is replaced before the edit can be relayed
    // under another player's name.
    e.player_id = (uint8_t)id;
    if (!game_playing(id)) {
        server_warn(id, "block action while not playing");
        return false;
    }
    if (!game_cell_ok(e.x, e.y, e.z)) {
        server_warn(id, "block action %u at %d, %d, %d is outside the editable map", e.action, e.x, e.y, e.z);
        return false;
    }
    float distance = game_distance(game_eye(p), {e.x + 0.5f, e.y + 0.5f, e.z + 0.5f});
    double now = server_now();
    switch (e.action) {
        case BLOCK_BUILD:
            if (p->held_item != TOOL_BLOCK || p->blocks <= 0 || distance > GAME_REACH) {
                server_warn(id, "build refused (item %u, %d blocks, %.1f away)", p->held_item, p->blocks, distance);
                return false;
            }
            if (world_solid(e.x, e.y, e.z))
                return false;  // someone was quicker
            // Asked only after tool, stock, reach and an empty cell are settled, so a failed
            // attempt costs neither a block nor the time to the next build.
            if (!rules_pace_take(&p->build, now, RULES_BUILD_INTERVAL, RULES_BUILD_TOLERANCE)) {
                server_warn(id, "build refused: faster than one block per %.1f s", RULES_BUILD_INTERVAL);
                return false;
            }
            p->blocks--;
            break;
        case BLOCK_DESTROY: {
            bool spade = p->held_item == TOOL_SPADE;
            if ((!spade && p->held_item != TOOL_GUN) || distance > (spade ? GAME_REACH : GAME_GUN_RANGE)) {
                server_warn(id, "block destroy refused (item %u, %.1f away)", p->held_item, distance);
                return false;
            }
            // Tested before a swing or shot is spent: hitting a cell someone else has just cleared
            // costs nothing and gives no warning.
            if (!world_solid(e.x, e.y, e.z))
                return false;
            // Only a swing or the rounds really fired break blocks.
            bool earned = spade ? rules_pace_take(&p->spade, now, RULES_SPADE_INTERVAL, RULES_SPADE_TOLERANCE)
                                : rules_gun_take_block(&p->gun, now);
            if (!earned) {
                server_warn(id, "block destroy refused: no %s", spade ? "swing due yet" : "shots to break it");
                return false;
            }
            // Breaking with the spade gives a block back, up to the stock of 50 a spawn gives;
            // shooting one away gives none.
            if (spade && p->blocks < 50)
                p->blocks++;
            break;
        }
        case BLOCK_DIG:
            if (p->held_item != TOOL_SPADE || distance > GAME_REACH ||
                !rules_pace_take(&p->dig, now, RULES_DIG_INTERVAL, RULES_DIG_TOLERANCE)) {
                server_warn(id, "dig refused (item %u, %.1f away, or too soon)", p->held_item, distance);
                return false;
            }
            break;
        // Catches BLOCK_EXPLODE too, which the server makes itself in game_explode and passes to
        // the world without coming through here.
        default:
            server_warn(id, "block action %u is not a player's to send", e.action);
            return false;
    }
    world_block_edit(e, p->color);
    return true;
}

bool game_block_line(int id, PacketBlockLine l) {
    server_player* p = &server_players[id];
    l.player_id = (uint8_t)id;
    if (!game_playing(id) || p->held_item != TOOL_BLOCK) {
        server_warn(id, "block line refused: not playing or not holding a block");
        return false;
    }
    if (!game_cell_ok(l.start_x, l.start_y, l.start_z) || !game_cell_ok(l.end_x, l.end_y, l.end_z)) {
        server_warn(id, "block line leaves the editable map");
        return false;
    }
    vec3 eye = game_eye(p);
    if (game_distance(eye, {(float)l.start_x, (float)l.start_y, (float)l.start_z}) > GAME_LINE_REACH ||
        game_distance(eye, {(float)l.end_x, (float)l.end_y, (float)l.end_z}) > GAME_LINE_REACH) {
        server_warn(id, "block line out of reach");
        return false;
    }
    // With no output array this only counts the cells. The whole line is paid for or refused,
    // never built in part.
    int count = map_block_line(l.start_x, l.start_y, l.start_z, l.end_x, l.end_y, l.end_z, nullptr);
    if (count > p->blocks) {
        server_warn(id, "block line of %d blocks with %d in hand", count, p->blocks);
        return false;
    }
    p->blocks -= count;
    world_block_line(l, p->color);
    return true;
}

void game_chat(int id, uint8_t type, const char* text) {
    server_player* p = &server_players[id];
    if (type != CHAT_ALL && type != CHAT_TEAM) {
        server_warn(id, "chat type %u is not a player's to send", type);
        return;
    }
    PacketChat c{};
    c.player_id = (uint8_t)id;
    c.chat_type = type;
    // The limit is the smaller of the packet's field and 201 bytes. Text with nothing left after
    // cleaning is dropped without a word.
    size_t n = rules_clean_text(text, c.text, sizeof(c.text) < 201 ? sizeof(c.text) : 201);
    if (n == 0)
        return;
    LOG_INFO("%s chat %s: %s", type == CHAT_TEAM ? "team" : "global", p->name, c.text);
    // Encoded once and sent as the same bytes to each receiver, the sender included.
    uint8_t buf[NETWORK_PACKET_MAX];
    size_t len = network_encode(c, buf);
    for (int other = 0; other < 256; other++) {
        const server_player& o = server_players[other];
        // Those still choosing hear chat as well. They stand as spectators until their choice
        // arrives, so team chat reaching them is the spectators'.
        if (o.stage >= STAGE_CHOOSING && (type == CHAT_ALL || o.team == p->team))
            server_send_raw(other, {buf, len});
    }
}

void game_chat_system(const char* text) {
    PacketChat c{};
    c.player_id = 0;
    c.chat_type = CHAT_SYSTEM;
    snprintf(c.text, sizeof(c.text), "%s", text);
    server_broadcast(c);
    LOG_INFO("system message: %s", text);
}

void game_kick(int id, const char* reason) {
    server_player* p = &server_players[id];
    if (id < 0 || id > 255 || p->stage == STAGE_FREE) {
        LOG_WARN("kick: no player %d", id);
        return;
    }
    LOG_INFO("kicking player %d (%s)%s%s", id, p->name, reason && reason[0] ? ": " : "",
             reason ? reason : "");
    // A bot has no peer to disconnect, so its slot is freed at once. A human's slot stays taken
    // here until the disconnect completes.
    if (p->bot) {
        game_leave(id);
        return;
    }
    if (reason && reason[0]) {
        PacketChat c{};
        c.player_id = 255;
        c.chat_type = CHAT_SYSTEM;
        snprintf(c.text, sizeof(c.text), "%s", reason);
        server_send(id, c);
    }
    server_disconnect(id, NETWORK_REASON_KICKED);
}

bool game_place(int id, vec3 pos) {
    server_player* p = &server_players[id];
    if (id < 0 || id > 255 || !game_playing(id) || !game_finite(pos))
        return false;
    p->pos = pos;
    p->velocity = {0, 0, 0};
    // The old report and the allowed travel both start afresh; otherwise the jump to the new place
    // could count as a fall or be undone as too fast.
    p->report_valid = false;
    rules_move_reset(&p->move, pos, server_now());
    server_send(id, PacketPositionData{pos.x, pos.y, pos.z});
    return true;
}

void game_set_fog(PacketColor c) {
    game_fog_color = c;
    server_broadcast(PacketFogColor{0, c});
}

void game_set_mode(uint8_t mode) {
    // Changes the option alone. The running match keeps game_mode until game_start_match copies
    // the option.
    server_opts.mode = mode;
}

// --- Movement -----------------------------------------------------------------------------

// The core physics steps a body in the render frame; the server keeps the
// protocol frame, so a step converts in and out.
static player_body game_body(const server_player* p) {
    player_body b = {};
    b.alive = 1;
    b.pos = network_position_to_render(p->pos);
    b.velocity = network_direction_to_render(p->velocity);
    b.orientation = network_direction_to_render(p->orientation);
    b.held_item = p->held_item;
    b.input_keys = p->keys;
    b.input_buttons = p->buttons;
    b.jump = p->jump;
    b.airborne = p->airborne;
    b.wade = p->wade;
    b.last_climb_time = p->last_climb_time;
    return b;
}

static void game_body_apply(server_player* p, const player_body& b) {
    // Only what the physics changes is copied back. Orientation, keys, buttons and held item were
    // input to the step and stay as the player last sent them.
    p->pos = network_position_from_render(b.pos);
    p->velocity = network_direction_from_render(b.velocity);
    p->jump = b.jump;
    p->airborne = b.airborne;
    p->wade = b.wade;
    p->last_climb_time = b.last_climb_time;
}

// The step's sounds are for clients to play; the server has no use for them.
static void game_move(int id, float dt) {
    player_body b = game_body(&server_players[id]);
    player_physics_step(&b, dt, id, false);
    game_body_apply(&server_players[id], b);
}

// The client clears its crouch bit only once it has stood up, so the body
// rises with it unless it could grow downward instead.
static void game_stand_up(server_player* p) {
    // Needs the slot's keys to still show the crouch, so game_set_keys calls this before it stores
    // the new ones. The 0.9 is added to y because the body is in the render frame, where up is
    // positive.
    player_body b = game_body(p);
    if (player_physics_uncrouch(&b) == PLAYER_UNCROUCH_BLOCKED)
        b.pos.y += 0.9f;
    game_body_apply(p, b);
}

// Stores one of the bytes a player's packets relay (keys, buttons, held
// item) and tells everyone else when it changed.
template <class T> static void game_relay(int id, uint8_t* field, uint8_t value) {
    // Repeats are dropped here, so bots may set the same keys on each think without producing
    // traffic. The player concerned is left out of the broadcast.
    if (*field == value)
        return;
    *field = value;
    server_broadcast(T{(uint8_t)id, value}, id);
}

void game_set_keys(int id, uint8_t keys) {
    server_player* p = &server_players[id];
    // Both states are read before the relay at the end overwrites the stored keys; the body moves
    // only on the change, not while the key is held.
    bool was = p->keys & INPUT_KEY_CROUCH, now = keys & INPUT_KEY_CROUCH;
    // The client moves the body by 0.9 when crouching and standing up.
    if (now && !was && !p->airborne)
        p->pos.z += 0.9f;
    else if (!now && was)
        game_stand_up(p);
    // Remembered in a flag for the next physics step, and ignored in the air, so holding the key
    // cannot start a second jump before landing.
    if ((keys & INPUT_KEY_JUMP) && !p->airborne)
        p->jump = true;
    game_relay<PacketInputData>(id, &p->keys, keys);
}

void game_set_buttons(int id, uint8_t buttons) {
    server_player* p = &server_players[id];
    // Must be worked out before the relay stores the new buttons, after which a fresh press would
    // look like one already held.
    bool pressed = (buttons & INPUT_BUTTON_PRIMARY) && !(p->buttons & INPUT_BUTTON_PRIMARY);
    game_relay<PacketWeaponInput>(id, &p->buttons, buttons);
    if (pressed && p->held_item == TOOL_GUN) {
        // The client fires at once on a press, and a press stops a shotgun reload.
        rules_gun_trigger(&p->gun, p->weapon);
        // Lets the shot count from the press itself instead of from the next tick.
        if (game_trigger_held(p))
            rules_gun_hold(&p->gun, p->weapon, server_now());
    }
}

void game_set_held_item(int id, uint8_t item) {
    game_relay<PacketHeldItem>(id, &server_players[id].held_item, item);
}

// --- Receive ------------------------------------------------------------------------------

static void game_on_position(int id, const PacketPositionData& d) {
    server_player* p = &server_players[id];
    vec3 pos = {d.x, d.y, d.z};
    if (!game_finite(pos) || pos.x < 0 || pos.y < 0 || pos.x >= 512 || pos.y >= 512 || pos.z < -16 ||
        pos.z > 64) {
        server_warn(id, "position %.1f, %.1f, %.1f is off the map", d.x, d.y, d.z);
        return;
    }
    // Silent, because reports sent just before a death still arrive after it.
    if (!game_playing(id))
        return;
    double now = server_now();
    if (!rules_move_check(&p->move, pos, now)) {
        // Faster than the physics allows: back to the last valid position.
        vec3 back = p->move.last;
        server_warn(id, "position %.1f, %.1f, %.1f is %.1f blocks from the last valid one; sent back", pos.x,
                    pos.y, pos.z, game_distance(pos, back));
        p->pos = back;
        p->velocity = {0, 0, 0};
        server_send(id, PacketPositionData{back.x, back.y, back.z});
        return;
    }
    // Falls are judged from two accepted reports less than 3 s apart; after a spawn or a placement
    // the first report has nothing to compare with.
    if (p->report_valid && now - p->report_time < 3.0f) {
        float drop = pos.z - p->report_pos.z;
        float across = hypotf(pos.x - p->report_pos.x, pos.y - p->report_pos.y);
        // Probes 2.6 below the head, a little under the feet at 2.25, so harm is done on landing
        // and not in the air.
        bool grounded = player_physics_solid(pos.x, pos.y, pos.z + 2.6f);
        // A drop of 14 blocks with 3 across passes, as 14 is over 10 and over 6, and costs (14 -
        // 10) x 10 = 40 health. The second test leaves out slopes, where a player covers much
        // ground on the way down.
        if (drop > GAME_FALL_SAFE && drop > 2 * across && grounded) {
            int damage = (int)((drop - GAME_FALL_SAFE) * GAME_FALL_DAMAGE);
            LOG_INFO("%s fell %.1f blocks: %d damage", p->name, drop, damage);
            p->health -= damage;
            if (p->health <= 0)
                game_kill(id, id, KILL_FALL);
            else
                server_send(id, PacketHealth{(uint8_t)p->health, 0, pos.x, pos.y, pos.z});
        }
    }
    p->pos = pos;
    p->report_pos = pos;
    p->report_time = now;
    p->report_valid = true;
}

static void game_on_orientation(int id, const PacketOrientationData& d) {
    vec3 o = {d.x, d.y, d.z};
    float len = vec3_length(o);
    if (!game_finite(o) || len < 1e-3f) {
        server_warn(id, "orientation %.2f, %.2f, %.2f is not a direction", d.x, d.y, d.z);
        return;
    }
    // Stored with length 1, which game_aim_miss depends on to turn a dot product into a distance.
    server_players[id].orientation = vec3_scale(o, 1.0f / len);
}

static void game_on_input(int id, const PacketInputData& d) {
    // The dead are ignored because game_kill has cleared their keys; a late packet would otherwise
    // set them again.
    if (server_players[id].alive)
        game_set_keys(id, d.keys);
}

static void game_on_weapon_input(int id, const PacketWeaponInput& d) {
    if (server_players[id].alive)
        game_set_buttons(id, d.buttons & 3);
}

static void game_on_hit(int id, const PacketHit& d) {
    game_fire(id, d.player_id, d.hit_type);
}

static void game_on_held_item(int id, const PacketHeldItem& d) {
    if (d.held_item > TOOL_GRENADE) {
        server_warn(id, "held item %u does not exist", d.held_item);
        return;
    }
    game_set_held_item(id, d.held_item);
}

static void game_on_block_color(int id, const PacketBlockColor& d) {
    PacketColor& c = server_players[id].color;
    if (c.r == d.color.r && c.g == d.color.g && c.b == d.color.b)
        return;  // relayed only when it changes, as keys and held items are
    c = d.color;
    server_broadcast(PacketBlockColor{(uint8_t)id, d.color}, id);
}

static void game_on_reload(int id, const PacketWeaponReload& d) {
    game_reload(id, d.magazine, d.reserve);
}

static void game_on_change_team(int id, const PacketChangeTeam& d) {
    server_player* p = &server_players[id];
    if (d.team != TEAM_1 && d.team != TEAM_2 && d.team != TEAM_SPECTATOR) {
        server_warn(id, "change to invalid team %u", d.team);
        return;
    }
    if (d.team == p->team)
        return;
    // Killed while still on the old team, so the intel is dropped and the wait chosen for the side
    // being left. A player already waiting to respawn keeps that wait.
    if (p->alive)
        game_kill(id, id, KILL_TEAM_CHANGE);
    p->team = d.team;
    if (p->respawn_at == 0)
        p->respawn_at = server_now() + 1.0f;
}

static void game_on_change_weapon(int id, const PacketChangeWeapon& d) {
    server_player* p = &server_players[id];
    if (d.weapon > WEAPON_SHOTGUN) {
        server_warn(id, "change to invalid weapon %u", d.weapon);
        return;
    }
    if (d.weapon == p->weapon)
        return;
    // A player in action pays for the change with their life, and the new weapon's rounds come
    // with the next spawn. Those who are dead or watching just have it noted.
    if (p->alive && p->team < 2)
        game_kill(id, id, KILL_WEAPON_CHANGE);
    p->weapon = d.weapon;
}

static void game_on_chat(int id, const PacketChat& d) {
    // game_receive lets chat through before the join, so it is this test that drops it, without a
    // warning.
    if (server_players[id].stage == STAGE_JOINED)
        game_chat(id, d.chat_type, d.text);
}

static void game_on_map_cached(int id, const PacketMapCached& d) {
    server_player* p = &server_players[id];
    if (d.cached == 1 && p->stage == STAGE_LOADING) {
        LOG_INFO("player %d has the map in its cache", id);
        // Marks the rest as sent, and the next game_download_tick goes straight on to game_loaded.
        // Ignored outside loading, where it would have nothing to skip.
        p->map_sent = world_snapshot_size(p->snapshot);
    }
}

static void game_on_echo_reply(int id, const PacketEchoReply& d) {
    server_player* p = &server_players[id];
    uint32_t token = 0;
    // A reply shorter than 4 bytes leaves the token at 0 and is refused by the length test below.
    memcpy(&token, d.data, d.length >= 4 ? 4 : 0);
    if (d.length == 4 && token == p->echo_token && p->echo_sent_time > 0) {
        LOG_DEBUG("player %d answered the echo in %.1f ms", id, (server_now() - p->echo_sent_time) * 1000);
        // Zero means no request is open, so a repeat of the same reply is reported as not
        // matching.
        p->echo_sent_time = 0;
    } else {
        server_warn(id, "echo reply of %u bytes does not match the request", d.length);
    }
}

static void game_on_version_info(int id, const PacketVersionInfo& d) {
    LOG_INFO("player %d runs client '%c' %u.%u.%u \"%s\"", id,
             d.client_kind >= 32 && d.client_kind < 127 ? d.client_kind : '?', d.major, d.minor, d.revision,
             d.text);
    server_players[id].version_answered = true;
}

// Decodes the payload as a T and hands it on; a short one is dropped with a warning.
template <class T, class F> static void game_handle(int id, std::span<const uint8_t> payload, F handler) {
    T d;
    if (network_decode(payload, &d))
        handler(id, d);
    else
        server_warn(id, "%s too short (%zu bytes); dropped", network_packet_name(T::id, NETWORK_TO_SERVER),
                    payload.size());
}

// The packets a player may send before joining the match; every other one
// only makes sense from a player in it.
template <class T> constexpr bool game_before_join = false;
template <> constexpr bool game_before_join<PacketPlayerInfo> = true;
template <> constexpr bool game_before_join<PacketChat> = true;
template <> constexpr bool game_before_join<PacketMapCached> = true;
template <> constexpr bool game_before_join<PacketEchoReply> = true;
template <> constexpr bool game_before_join<PacketVersionInfo> = true;

struct game_receiver {
    void (*receive)(int id, std::span<const uint8_t> payload);
    bool before_join;
};
using game_receivers = std::array<game_receiver, 256>;

template <class T, auto Handler> constexpr void game_set_receiver(game_receivers& slots) {
    // Rows of the packet table with a null handler leave their slot empty. The handler is a
    // template argument, so the lambda captures nothing and can be stored as a plain function
    // pointer.
    if constexpr (!std::is_null_pointer_v<decltype(Handler)>)
        slots[T::id] = game_receiver{[](int id, std::span<const uint8_t> payload) {
                                         game_handle<T>(id, payload, Handler);
                                     },
                                     game_before_join<T>};
}

// The server's column of the packet table, for the rows that reach the server.
static constexpr game_receivers game_receivers_make(void) {
    // Filled at compile time from the packet table; entries start out empty, and game_receive
    // reads an empty one as a packet no client may send.
    game_receivers slots{};
#define GAME_SERVER_SLOT(ID, T, ROUTE, CLIENT, SERVER)               \
    if (network_route_has(NETWORK_ROUTE_##ROUTE, NETWORK_TO_SERVER)) \
        game_set_receiver<T, SERVER>(slots);
    NETWORK_PACKETS(GAME_SERVER_SLOT)
#undef GAME_SERVER_SLOT
    return slots;
}
static constexpr game_receivers game_receivers_by_id = game_receivers_make();

void game_receive(int id, uint8_t packet_id, std::span<const uint8_t> payload) {
    // No range check is needed: the id is one byte and the table has 256 entries.
    const game_receiver& r = game_receivers_by_id[packet_id];
    const char* name = network_packet_name(packet_id, NETWORK_TO_SERVER);
    if (!r.receive) {
        if (name)
            server_warn(id, "%s is not a client's packet (%zu bytes); ignored", name, payload.size());
        else
            server_warn(id, "unknown packet id %u (%zu bytes); ignored", packet_id, payload.size());
    } else if (!r.before_join && server_players[id].stage != STAGE_JOINED) {
        server_warn(id, "%s before joining; ignored", name);
    } else {
        r.receive(id, payload);
    }
}

// --- Tick ---------------------------------------------------------------------------------

// Every joined slot up to the last one, in the 24-byte form (an empty or
// dead slot as zeros, which clients skip), or only the living players with
// their ids in the 25-byte form when that is fewer bytes: the clients read
// both the same way.
static void game_send_updates(void) {
    static PacketPlayerUpdates u;
    int last = -1, alive = 0;
    for (int id = 0; id < 256; id++)
        if (server_players[id].stage == STAGE_JOINED) {
            last = id;
            alive += server_players[id].alive ? 1 : 0;
        }
    // Nobody has joined, so there is nothing to tell those still choosing.
    if (last < 0)
        return;
    // A count that is a multiple of 24 gets one repeated entry (see the encoder).
    int with_ids_entries = alive + (alive % 24 == 0 ? 1 : 0);
    // With 3 alive and the last slot 9, 25 x 3 = 75 bytes beat 24 x 10 = 240, so ids are sent.
    // With all ten alive it is 250 against 240, and the plain form wins.
    u.with_ids = alive > 0 && 25 * with_ids_entries < 24 * (last + 1);
    u.count = 0;
    for (int id = 0; id <= last; id++) {
        const server_player& p = server_players[id];
        bool live = p.stage == STAGE_JOINED && p.alive;
        // Only the form with ids may leave slots out; in the plain one an entry's place is its id,
        // so gaps must be filled.
        if (u.with_ids && !live)
            continue;
        PacketPlayerUpdatesEntry& e = u.entries[u.count++];
        e = PacketPlayerUpdatesEntry{(uint8_t)id, 0, 0, 0, 0, 0, 0};
        if (live)
            e = {(uint8_t)id, p.pos.x, p.pos.y, p.pos.z, p.orientation.x, p.orientation.y, p.orientation.z};
    }
    // Room for the packet id and 257 entries of the larger form: 256 slots and the one that may be
    // repeated.
    std::vector<uint8_t> buf(1 + 25 * 257);
    size_t n = network_encode(u, buf);
    server_broadcast_raw({buf.data(), n}, -1, STAGE_CHOOSING);
}

static void game_probe(int id, double now) {
    server_player* p = &server_players[id];
    if (p->bot || p->stage < STAGE_CHOOSING || now < p->next_echo_time)
        return;
    // A new request replaces the token, so an answer that takes longer than this interval no
    // longer matches.
    p->next_echo_time = now + GAME_ECHO_INTERVAL;
    p->echo_token = (uint32_t)rand();
    p->echo_sent_time = now;
    PacketEchoRequest e{};
    e.length = 4;
    memcpy(e.data, &p->echo_token, 4);
    server_send(id, e);
}

// A connection that has not joined in time gives its slot back.
static void game_join_timeout(int id, double now) {
    server_player* p = &server_players[id];
    // stage_since is set when the download starts and not again when the choice begins, so one
    // limit covers both together.
    if (p->bot || (p->stage != STAGE_LOADING && p->stage != STAGE_CHOOSING) ||
        now - p->stage_since < server_opts.join_seconds)
        return;
    LOG_INFO("player %d did not join within %d s; disconnecting", id, server_opts.join_seconds);
    game_kick(id, "Join timed out");  // the client shows 16 characters
    p->stage_since = now;  // one notice, while the disconnect completes
}

void game_tick(float dt) {
    double now = server_now();
    // The restart replaces the rest of the tick, so nothing of the old match runs on slots that
    // were just reset.
    if (game_restart_at > 0 && now >= game_restart_at) {
        game_start_match();
        return;
    }
    for (int id = 0; id < 256; id++) {
        server_player* p = &server_players[id];
        game_join_timeout(id, now);
        if (p->stage == STAGE_LOADING)
            game_download_tick(id);
        if (p->stage != STAGE_JOINED)
            continue;
        // Comes before the move below, so a player who respawns is stepped in the same tick.
        // Spectators respawn here too but are not moved by the physics.
        if (!p->alive && p->respawn_at > 0 && now >= p->respawn_at)
            game_spawn(id);
        if (game_playing(id)) {
            game_move(id, dt);
            game_gun_tick(p, now);
        }
        game_probe(id, now);
    }
    for (game_projectile& g : game_grenades) {
        if (!g.active)
            continue;
        // The client's flight: the explosion lands where and when its grenade's does.
        if (grenade_fly(&g.pos, &g.velocity, now - g.created, g.fuse, dt, nullptr))
            game_explode(&g);
    }
    if (game_mode == GAMEMODE_CTF)
        game_ctf_tick();
    else
        for (int i = 0; i < game_tc_state.territory_count; i++)
            game_tc_territory(i, dt);
    if (now >= game_next_update) {
        // Stepped from the last due time, so the 60 Hz tick does not stretch the period.
        game_next_update += GAME_UPDATE_INTERVAL;
        // Due at 10.0 and run at 10.016, the next update is still due at 10.1. After a stall until
        // 11.0 it is set to 11.1 instead, so the missed ones are not sent in a burst.
        if (game_next_update < now)
            game_next_update = now + GAME_UPDATE_INTERVAL;
        game_send_updates();
    }
}

void game_status(std::string* out) {
    char line[256];
    snprintf(line, sizeof(line), "map \"%s\", mode %s, %d players", world_name(),
             game_mode == GAMEMODE_CTF ? "ctf" : "tc", game_player_count());
    *out = line;
    if (game_mode == GAMEMODE_CTF) {
        snprintf(line, sizeof(line), ", score %u:%u of %u", game_ctf_state.team_1_score,
                 game_ctf_state.team_2_score, game_ctf_state.capture_limit);
        *out += line;
    }
    // Indexed by the slot's stage, so the order must follow server_stage.
    static const char* const stages[] = {"free", "loading", "choosing", "playing"};
    for (int id = 0; id < 256; id++) {
        const server_player& p = server_players[id];
        if (p.stage == STAGE_FREE)
            continue;
        snprintf(line, sizeof(line), "\n  %3d %-16s %-9s %-9s %s kills %u hp %d ammo %d/%d%s at %.1f %.1f %.1f", id,
                 p.name, stages[p.stage], game_team_name(p.team), p.bot ? "bot" : "human", p.kills, p.health,
                 p.gun.magazine, p.gun.reserve, p.gun.reloading ? " reloading" : "", p.pos.x, p.pos.y, p.pos.z);
        *out += line;
    }
}

void game_init(void) {
    game_mode = server_opts.mode;
    game_setup_objectives();
}

// A fresh match on the current map: everyone downloads it again and chooses anew.
void game_start_match(void) {
    game_restart_at = 0;
    game_mode = server_opts.mode;
    // Grenades still in the air would otherwise explode in the new match, on its fresh terrain and
    // players.
    for (game_projectile& g : game_grenades)
        g.active = false;
    game_setup_objectives();
    for (int id = 0; id < 256; id++) {
        server_player* p = &server_players[id];
        if (p->stage == STAGE_FREE)
            continue;
        if (p->bot) {
            // Set directly instead of through game_kill, so no kill is announced; game_tick spawns
            // the bot on the new map a second later.
            p->alive = false;
            p->respawn_at = server_now() + 1.0f;
            p->kills = 0;
        } else {
            // game_connect wipes the slot, so name and color are put back afterwards. Team, weapon
            // and kills are not: the player chooses again after the download.
            PacketColor color = p->color;
            char name[NETWORK_NAME_CAPACITY];
            memcpy(name, p->name, sizeof(name));
            game_connect(id);
            p->color = color;
            memcpy(p->name, name, sizeof(name));
        }
    }
    LOG_INFO("new match: %s on \"%s\"", game_mode == GAMEMODE_CTF ? "CTF" : "TC", world_name());
}
