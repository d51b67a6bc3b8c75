// CTF and TC: where the intels and territories stand, who carries what,
// captures and the restocks that go with the base and own territories.
// A capture that wins ends the match (match_finish).
#include <cmath>
#include <cstring>

#include "bots.h"
#include "clock.h"
#include "combat.h"
#include "log.h"
#include "match.h"
#include "net.h"
#include "objective.h"
#include "server.h"
#include "world.h"

// Runs both game modes directly on the records that clients are sent. objective_setup must fill
// them before the first objective_tick, which then walks the players in CTF or the territories in
// TC and broadcasts what changed. Both paths judge presence with objective_touches and share one
// restock timer per player. A winning capture is broadcast and told to the bots before
// match_finish is called, and match_over holds back further captures.
constexpr float OBJECTIVE_RESTOCK_INTERVAL = 15.0f;

// Match state: reset by objective_setup.
static PacketCtfState objective_ctf_state;
static PacketTcState objective_tc_state;
static vec3 objective_intel_home[2];
// Share of the capture done, with 1 as taken; it belongs to the team in objective_tc_capturing,
// not to the owner.
static float objective_tc_progress[NETWORK_TERRITORY_MAX];
static uint8_t objective_tc_capturing[NETWORK_TERRITORY_MAX];
// The rate last broadcast, or 0 after a capture; a different rate triggers a new packet.
static int8_t objective_tc_rate[NETWORK_TERRITORY_MAX];
static double objective_tc_sent[NETWORK_TERRITORY_MAX];

// The reference is to the live state, so it shows later pickups and drops without being fetched
// again.
const PacketCtfState& objective_ctf(void) {
    return objective_ctf_state;
}
const PacketTcState& objective_tc(void) {
    return objective_tc_state;
}

// Fills the state of both modes, whichever is played. Clearing the record also zeroes the scores
// and the carried bits in intel_flags, so both intels start out free.
void objective_setup(void) {
    memset(&objective_ctf_state, 0, sizeof(objective_ctf_state));
    memset(&objective_tc_state, 0, sizeof(objective_tc_state));
    objective_ctf_state.capture_limit = (uint8_t)server_opts.capture_limit;
    objective_intel_home[0] = world_ground_point(64, 256);
    objective_intel_home[1] = world_ground_point(448, 256);
    // The bases lie 48 units from the intels towards the middle: x 112 against 64 for team 1, 400
    // against 448 for team 2.
    vec3 bases[2] = {world_ground_point(112, 256), world_ground_point(400, 256)};
    PacketIntel* intel[2] = {&objective_ctf_state.team_1_intel, &objective_ctf_state.team_2_intel};
    float* base[2] = {objective_ctf_state.team_1_base, objective_ctf_state.team_2_base};
    for (int t = 0; t < 2; t++) {
        intel[t]->x = objective_intel_home[t].x, intel[t]->y = objective_intel_home[t].y;
        intel[t]->z = objective_intel_home[t].z;
        base[t][0] = bases[t].x, base[t][1] = bases[t].y, base[t][2] = bases[t].z;
    }
    objective_tc_state.territory_count = 7;
    for (int i = 0; i < 7; i++) {
        // The row runs from x 64 to 448 in steps of 64 and zigzags about y 256: even numbers at y
        // 208, odd ones at 304.
        vec3 p = world_ground_point(64.0f + i * 64.0f, 256.0f + (i % 2 ? 48.0f : -48.0f));
        PacketTerritory& t = objective_tc_state.territories[i];
        t.x = p.x, t.y = p.y, t.z = p.z;
        // Territories 0 to 2 go to team 1, 4 to 6 to team 2, and number 3 in the middle starts
        // neutral.
        t.team = i < 3 ? (uint8_t)TEAM_1 : (i > 3 ? (uint8_t)TEAM_2 : TEAM_NEUTRAL);
        objective_tc_progress[i] = 0;
        objective_tc_capturing[i] = TEAM_NEUTRAL;
        objective_tc_rate[i] = 0;
        objective_tc_sent[i] = 0;
    }
}

// --- CTF ------------------------------------------------------------------------------

static PacketIntel* objective_intel(int team) {
    return team == 0 ? &objective_ctf_state.team_1_intel : &objective_ctf_state.team_2_intel;
}

static vec3 objective_base(int team) {
    const float* b = team == 0 ? objective_ctf_state.team_1_base : objective_ctf_state.team_2_base;
    return {b[0], b[1], b[2]};
}

// Is the player's body (head at pos, feet 2.25 lower) at a point on the ground?
static bool objective_touches(const server_player* p, vec3 at, float radius) {
    // z grows downwards, hence the plus for the feet. With at.z 60 the feet may be anywhere from
    // 58 to 64, so a step or a small slope still counts.
    float dx = p->pos.x - at.x, dy = p->pos.y - at.y;
    float feet = p->pos.z + 2.25f;
    return dx * dx + dy * dy <= radius * radius && fabsf(feet - (at.z + 1)) <= 3.0f;
}

// The flag bit decides, since carrier 0 is also a valid player id; -1 means that nobody holds this
// intel.
static int objective_intel_carrier(int team) {
    return (objective_ctf_state.intel_flags & (1 << team)) ? objective_intel(team)->carrier : -1;
}

static void objective_intel_home_reset(int team) {
    objective_ctf_state.intel_flags &= (uint8_t) ~(1 << team);
    PacketIntel* in = objective_intel(team);
    in->carrier = 0;
    in->x = objective_intel_home[team].x, in->y = objective_intel_home[team].y;
    in->z = objective_intel_home[team].z;
    net_broadcast(PacketObjectPosition{(uint8_t)team, 0, in->x, in->y, in->z});
}

// Does nothing for a player without an intel, so callers need not check. The player's position
// must still be valid, because the intel lands on the ground at that x and y.
void objective_intel_drop(int id) {
    if (match_mode() != GAMEMODE_CTF)
        return;
    for (int t = 0; t < 2; t++) {
        if (objective_intel_carrier(t) != id)
            continue;
        server_player* p = &server_players[id];
        vec3 at = world_ground_point(p->pos.x, p->pos.y);
        objective_ctf_state.intel_flags &= (uint8_t) ~(1 << t);
        PacketIntel* in = objective_intel(t);
        in->carrier = 0;
        in->x = at.x, in->y = at.y, in->z = at.z;
        net_broadcast(PacketIntelDrop{(uint8_t)id, at.x, at.y, at.z});
        LOG_INFO("%s dropped the %s intel", p->name, match_team_name((uint8_t)t));
    }
}

// One timer serves base and territories: with last_restock_time 100 the next restock is due from
// 115.
static bool objective_restock_due(const server_player* p) {
    return clock_now() - p->last_restock_time >= OBJECTIVE_RESTOCK_INTERVAL;
}

// The caller has checked that the player carries the enemy intel at the own base. The restock here
// ignores the interval, and match_finish comes last, once score, packets and bots are dealt with.
static void objective_capture(int id, int own, int enemy) {
    server_player* p = &server_players[id];
    uint8_t& score = own == 0 ? objective_ctf_state.team_1_score : objective_ctf_state.team_2_score;
    score++;
    // Taken after the increment: with a limit of 5 the fifth capture wins, and its packet already
    // says so.
    bool winning = score >= objective_ctf_state.capture_limit;
    p->kills += 10;
    net_broadcast(PacketIntelCapture{(uint8_t)id, (uint8_t)winning});
    LOG_INFO("%s captured the %s intel (%u:%u)", p->name, match_team_name((uint8_t)enemy),
             objective_ctf_state.team_1_score, objective_ctf_state.team_2_score);
    objective_intel_home_reset(enemy);
    combat_restock(id);
    bots_on_objective(BOTS_INTEL_CAPTURED, id, (uint8_t)own, winning);
    if (winning)
        match_finish(match_team_name((uint8_t)own));
}

static void objective_ctf_player(int id) {
    server_player* p = &server_players[id];
    // The subtraction and the shifts by team need a team of 0 or 1.
    int own = p->team, enemy = 1 - own;
    PacketIntel* theirs = objective_intel(enemy);
    // A free intel is picked up wherever it lies. As this comes before the base test, one lying
    // within reach of the own base can be picked up and captured in the same tick.
    if (objective_intel_carrier(enemy) < 0 && objective_touches(p, {theirs->x, theirs->y, theirs->z}, 2.5f)) {
        objective_ctf_state.intel_flags |= (uint8_t)(1 << enemy);
        theirs->carrier = (uint8_t)id;
        net_broadcast(PacketIntelPickup{(uint8_t)id});
        LOG_INFO("%s picked up the %s intel", p->name, match_team_name((uint8_t)enemy));
        bots_on_objective(BOTS_INTEL_TAKEN, id, (uint8_t)own, false);
    }
    // Touching the own intel sends it home. The distance test leaves one that is already there
    // alone; otherwise a player standing at it would cause a broadcast on each tick.
    PacketIntel* mine = objective_intel(own);
    vec3 home = objective_intel_home[own];
    if (objective_intel_carrier(own) < 0 && objective_touches(p, {mine->x, mine->y, mine->z}, 2.5f) &&
        server_distance({mine->x, mine->y, mine->z}, home) > 1.0f)
        objective_intel_home_reset(own);
    // The own intel need not be home for a capture. Once the match is over, a carrier at the base
    // falls through to the ordinary restock.
    bool at_base = objective_touches(p, objective_base(own), 3.5f);
    if (at_base && objective_intel_carrier(enemy) == id && !match_over())
        objective_capture(id, own, enemy);
    else if (at_base && objective_restock_due(p))
        combat_restock(id);
}

// --- TC -------------------------------------------------------------------------------

static bool objective_tc_owns_all(uint8_t team) {
    // Called after the new owner is written, so the territory just taken counts too.
    for (int i = 0; i < objective_tc_state.territory_count; i++)
        if (objective_tc_state.territories[i].team != team)
            return false;
    return true;
}

// The team alone on territory i (TEAM_NEUTRAL for none or both) and its
// head count; the owner's players there are restocked.
static uint8_t objective_tc_holder(int i, int* count) {
    const PacketTerritory& t = objective_tc_state.territories[i];
    int counts[2] = {0, 0};
    vec3 at = {t.x, t.y, t.z};
    for (int id = 0; id < 256; id++) {
        server_player* p = &server_players[id];
        if (!server_playing(id) || !objective_touches(p, at, 8.0f))
            continue;
        counts[p->team]++;
        // Owners are restocked even while enemies stand there; just the interval limits it.
        if (p->team == t.team && objective_restock_due(p))
            combat_restock(id);
    }
    uint8_t team = TEAM_NEUTRAL;
    // Presence of both teams cancels out whatever the numbers: three against one gives
    // TEAM_NEUTRAL and a count of 0.
    if (counts[0] && !counts[1])
        team = TEAM_1;
    else if (counts[1] && !counts[0])
        team = TEAM_2;
    *count = team == TEAM_NEUTRAL ? 0 : counts[team];
    return team;
}

static void objective_tc_territory(int i, float dt) {
    PacketTerritory& t = objective_tc_state.territories[i];
    int count = 0;
    uint8_t team = objective_tc_holder(i, &count);
    int8_t rate = 0;
    if (team != TEAM_NEUTRAL && team != t.team) {
        // Progress is not handed over: a second team starts at 0 even if the first had reached
        // 0.9.
        if (objective_tc_capturing[i] != team) {
            objective_tc_capturing[i] = team;
            objective_tc_progress[i] = 0;
        }
        // The client moves its bar by 0.05 x rate per second: 20 s for one player.
        float r = (count < 3 ? count : 3) * 20.0f / server_opts.capture_seconds;
        // With capture_seconds 20, one player gives rate 1 and three or more give 3, which is 0.15
        // per second or about 6.7 s. The packet carries a whole number, so the server moves by the
        // same truncated rate.
        rate = (int8_t)(r > 127 ? 127 : (r < 1 ? 1 : r));
    } else if (objective_tc_progress[i] > 0) {
        // This also applies while both teams or just the owner stand there; at 0.05 per second, a
        // progress of 0.5 is gone after 10 s.
        rate = -1;  // left alone, a half-taken territory slips back
    }
    objective_tc_progress[i] += 0.05f * rate * dt;
    if (objective_tc_progress[i] < 0)
        objective_tc_progress[i] = 0;
    double now = clock_now();
    // A change goes out at once, also the one to 0 that stops the bar. A moving bar is confirmed
    // about every 2 s, so that clients do not drift away from the server.
    if (rate != objective_tc_rate[i] || (rate != 0 && now - objective_tc_sent[i] > 2.0f)) {
        objective_tc_rate[i] = rate;
        objective_tc_sent[i] = now;
        net_broadcast(PacketCaptureProgress{(uint8_t)i, objective_tc_capturing[i], rate,
                                            objective_tc_progress[i] > 1 ? 1 : objective_tc_progress[i]});
    }
    if (objective_tc_progress[i] >= 1.0f && !match_over()) {
        t.team = objective_tc_capturing[i];
        objective_tc_progress[i] = 0;
        // Zeroed along with the progress, so that a quiet next tick sees no change and sends no
        // progress packet.
        objective_tc_rate[i] = 0;
        bool winning = objective_tc_owns_all(t.team);
        net_broadcast(PacketTerritoryCapture{(uint8_t)i, (uint8_t)winning, t.team});
        LOG_INFO("%s team captured territory %d", match_team_name(t.team), i);
        bots_on_objective(BOTS_TERRITORY_TAKEN, -1, t.team, winning);
        if (winning)
            match_finish(match_team_name(t.team));
    }
}

// Ids are walked in ascending order, so the lowest gets an intel that two players touch in the
// same tick. A mode other than CTF is played as TC.
void objective_tick(float dt) {
    if (match_mode() == GAMEMODE_CTF) {
        for (int id = 0; id < 256; id++)
            if (server_playing(id))
                objective_ctf_player(id);
    } else {
        for (int i = 0; i < objective_tc_state.territory_count; i++)
            objective_tc_territory(i, dt);
    }
}
