// The server's limits; see rules.h. Every function takes the time as
// an argument, so nothing here reads a clock.
#include "rules.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "map.h"
#include "network_packets.h"
#include "weapon_table.h"

// --- Pace ----------------------------------------------------------------------

bool rules_pace_ready(const rules_pace* p, double now, double tolerance) {
    return now >= p->due - tolerance;
}

bool rules_pace_take(rules_pace* p, double now, double interval, double tolerance) {
    if (!rules_pace_ready(p, now, tolerance))
        return false;
    p->due = (now > p->due ? now : p->due) + interval;
    return true;
}

// --- Packet rates ------------------------------------------------------------------
// What a real client sends: position at most once a second, orientation 20
// times a second plus one per pellet, keys, buttons and held item on change,
// a hit or block edit per pellet or swing. The limits leave room for bursts
// after a lag.

rules_rate rules_packet_rate(uint8_t id) {
    switch (id) {
        case PACKET_POSITION_DATA: return {0.25, 2.0};
        case PACKET_ORIENTATION_DATA: return {1.0 / 40, 1.0};
        case PACKET_INPUT_DATA:
        case PACKET_WEAPON_INPUT:
        case PACKET_HELD_ITEM: return {1.0 / 20, 0.75};
        case PACKET_HIT: return {1.0 / 20, 0.75};
        case PACKET_GRENADE: return {0.5, 1.0};
        case PACKET_BLOCK_COLOR: return {0.1, 1.0};
        case PACKET_BLOCK_EDIT: return {1.0 / 20, 0.75};
        case PACKET_BLOCK_LINE: return {0.5, 1.0};
        case PACKET_CHAT: return {1.0, 4.0};
        case PACKET_WEAPON_RELOAD: return {0.5, 1.0};
        case PACKET_PLAYER_INFO:
        case PACKET_CHANGE_TEAM:
        case PACKET_CHANGE_WEAPON: return {1.0, 2.0};
        case PACKET_MAP_CACHED:
        case PACKET_ECHO_REPLY:
        case PACKET_VERSION_INFO: return {1.0, 2.0};
        default: return {1.0, 2.0};  // warned about; a few a second are enough
    }
}

bool rules_flood_allow(rules_flood* f, uint8_t id, double now) {
    // All kinds together: about what the busiest honest second holds. A
    // refused packet spends neither budget, so a flood of one kind does not
    // starve the others.
    constexpr double all_interval = 1.0 / 150, all_tolerance = 1.0;
    rules_rate r = rules_packet_rate(id);
    rules_pace* kind = &f->kinds[id < 39 ? id : 39];
    if (!rules_pace_ready(kind, now, r.tolerance) || !rules_pace_ready(&f->all, now, all_tolerance))
        return false;
    rules_pace_take(kind, now, r.interval, r.tolerance);
    rules_pace_take(&f->all, now, all_interval, all_tolerance);
    return true;
}

// --- Bodies --------------------------------------------------------------------------

// A map cell as the physics reads it (map_protocol_solid): solid outside the
// map sideways and below it, empty above the top, the water layer reading as
// the one above it. Through the column's solid mask, without a lock.
static bool rules_cell_solid(int x, int y, int z) {
    if (x < 0 || y < 0 || x >= 512 || y >= 512)
        return true;
    if (z < 0)
        return false;
    if (z >= 64)
        return true;
    if (z == 63)
        z = 62;
    return (map_column_solid(x, y) >> (63 - z)) & 1;
}

static int rules_floor_cell(float v) {
    return v > -1e6f && v < 1e6f ? (int)floorf(v) : -1000000;
}

static bool rules_point_solid(float x, float y, float z) {
    return rules_cell_solid(rules_floor_cell(x), rules_floor_cell(y), rules_floor_cell(z));
}

float rules_body_feet(rules_body b) {
    return b.pos.z + (b.crouched ? PLAYER_FEET_CROUCHED : PLAYER_FEET_STANDING);
}

vec3 rules_body_eye(rules_body b) {
    return {b.pos.x, b.pos.y, b.pos.z - (b.crouched ? PLAYER_EYE_CROUCHED : PLAYER_EYE_STANDING)};
}

// The physics tests the box's corners and its edges in steps of 0.9; these
// points sit 0.05 inside them, at most a block apart, so every cell the box
// reaches into holds one of them.
bool rules_body_in_solid(rules_body b) {
    constexpr float inset = 0.05f;
    float half = PLAYER_BOX_HALF - inset;
    float top = b.pos.z - PLAYER_BOX_TOP + inset, bottom = rules_body_feet(b) - inset;
    int layers = (int)ceilf(bottom - top) + 1;
    for (int i = 0; i < layers; i++) {
        float z = top + (bottom - top) * (float)i / (float)(layers - 1);
        for (float dx : {-half, half})
            for (float dy : {-half, half})
                if (rules_point_solid(b.pos.x + dx, b.pos.y + dy, z))
                    return true;
    }
    return false;
}

bool rules_body_supported(rules_body b) {
    float feet = rules_body_feet(b);
    for (float gap : {0.01f, RULES_SUPPORT_GAP})
        for (float dx : {-PLAYER_BOX_HALF, PLAYER_BOX_HALF})
            for (float dy : {-PLAYER_BOX_HALF, PLAYER_BOX_HALF})
                if (rules_point_solid(b.pos.x + dx, b.pos.y + dy, feet + gap))
                    return true;
    return false;
}

bool rules_body_overlaps_cell(rules_body b, int x, int y, int z) {
    // The server's copy of a body trails the client's a little: a cell must
    // reach this far into the box to count.
    constexpr float margin = 0.2f;
    float half = PLAYER_BOX_HALF - margin;
    float top = b.pos.z - PLAYER_BOX_TOP + margin, bottom = rules_body_feet(b) - margin;
    return b.pos.x - half < x + 1 && b.pos.x + half > x && b.pos.y - half < y + 1 && b.pos.y + half > y &&
           top < z + 1 && bottom > z;
}

// The floors of a column as bits of its solid mask (bit 63 - z for cell z):
// a solid cell whose upper neighbour is empty. One on the water layer is
// stood on at 64, the layer's bottom, as the physics reads the layer empty.
bool rules_floor_near(float x, float y, float radius, float z_high, float z_low) {
    if (!std::isfinite(x) || !std::isfinite(y) || !(z_high <= z_low) || !(radius >= 0) || radius > 64)
        return false;
    int high = z_high < -1 ? -1 : (int)ceilf(z_high);
    int low = z_low > 64 ? 64 : (int)floorf(z_low);
    if (high > low)
        return false;
    bool water = high <= 64 && low >= 64;
    // Floors on cells high..low, but never the water layer's own (63).
    int from = low > 62 ? 62 : low, to = high < 0 ? 0 : high;
    uint64_t range = 0;
    if (from >= to)
        for (int z = to; z <= from; z++)
            range |= 1ull << (63 - z);
    int x0 = rules_floor_cell(x - radius), x1 = rules_floor_cell(x + radius);
    int y0 = rules_floor_cell(y - radius), y1 = rules_floor_cell(y + radius);
    for (int cx = x0 < 0 ? 0 : x0; cx <= x1 && cx < 512; cx++)
        for (int cy = y0 < 0 ? 0 : y0; cy <= y1 && cy < 512; cy++) {
            // The nearest point of the column's square.
            float nx = x < cx ? cx - x : (x > cx + 1 ? x - cx - 1 : 0);
            float ny = y < cy ? cy - y : (y > cy + 1 ? y - cy - 1 : 0);
            if (nx * nx + ny * ny > radius * radius)
                continue;
            uint64_t mask = map_column_solid(cx, cy);
            uint64_t floors = mask & ~(mask >> 1);
            if ((floors & range) || (water && (floors & 1)))
                return true;
        }
    return false;
}

// --- Movement ------------------------------------------------------------------------

float rules_jump_rise(float t) {
    if (!(t > 0))
        return 0;
    if (t > 60)
        t = 60;
    return PLAYER_VELOCITY_SCALE * ((1.0f + PLAYER_JUMP_VELOCITY) * (1.0f - expf(-t)) - t);
}

float rules_fall_reach(float t) {
    if (!(t > 0))
        return 0;
    if (t > 60)
        t = 60;
    // Coarse steps fall faster than the limit of small ones (4.7 % after a
    // second at 10 steps a second): the margin covers it.
    return RULES_MOVE_MARGIN * PLAYER_VELOCITY_SCALE * (t - 1.0f + expf(-t));
}

const char* rules_move_verdict_name(rules_move_verdict v) {
    switch (v) {
        case RULES_MOVE_OK: return "accepted";
        case RULES_MOVE_NOT_A_NUMBER: return "not a position";
        case RULES_MOVE_IN_SOLID: return "inside solid blocks";
        case RULES_MOVE_TOO_FAR: return "further than the physics allows";
        case RULES_MOVE_TOO_FAST_UP: return "higher than the physics allows";
        case RULES_MOVE_TOO_FAST_DOWN: return "lower than the physics allows";
        case RULES_MOVE_UNSUPPORTED: return "in the air with no floor within a jump";
        case RULES_MOVE_HOVERING: return "in the air longer than gravity allows";
    }
    return "?";
}

// Credit of one kind of travel: earned at `speed` up to one report's travel
// and a latency burst's, plus `extra` (a jump).
static float rules_credit_cap(float speed, float extra) {
    return speed * (RULES_MOVE_REPORT_SECONDS + RULES_MOVE_BURST_SECONDS) + extra + RULES_MOVE_SLACK;
}

static float rules_credit(float credit, float speed, float extra, float dt) {
    float c = credit + speed * dt, cap = rules_credit_cap(speed, extra);
    return c < cap ? c : cap;
}

// No single report carries more than one report's travel.
static float rules_report_limit(float credit, float speed, float extra) {
    float one = speed * RULES_MOVE_REPORT_SECONDS + extra + RULES_MOVE_SLACK;
    return credit < one ? credit : one;
}

void rules_move_reset(rules_move* m, vec3 pos, double now) {
    *m = rules_move{};
    m->last = pos;
    m->time = now;
    m->credit_across = rules_credit_cap(RULES_MOVE_ACROSS_SPEED, 0);
    m->credit_up = rules_credit_cap(RULES_MOVE_UP_SPEED, RULES_JUMP_RISE);
    m->credit_down = rules_credit_cap(RULES_MOVE_DOWN_SPEED, 0);
    // A body the server put in the air falls from there.
    m->airborne = !rules_body_supported({pos, false});
    m->air_from = m->fall_top = pos;
    m->air_time = now;
}

// How far across a body can be from the floor it left when it is `below`
// blocks under that floor's level: the slowest way down is a jump
// (rules_jump_rise), the furthest across in that time a sprint carried into
// the air, where v' = (v + 0.1 dt) / (1 + dt): 32 (0.1 t + 0.225 (1 - e^-t)),
// with the margin for coarse steps (which slow down less) and the box's diagonal.
static float rules_air_reach(float below) {
    float lo = 0, hi = 12;
    for (int i = 0; i < 40; i++) {
        float t = 0.5f * (lo + hi);
        (rules_jump_rise(t) > -below ? lo : hi) = t;
    }
    float across = PLAYER_VELOCITY_SCALE * (PLAYER_AIR_ACCELERATION * hi +
                                            (PLAYER_SPRINT_FACTOR / PLAYER_GROUND_FRICTION - PLAYER_AIR_ACCELERATION) *
                                                (1.0f - expf(-hi)));
    return RULES_MOVE_MARGIN * across + PLAYER_BOX_HALF * 1.4143f;
}

// A body off the ground for the first time since it stood: some floor must
// explain it, up to a jump under its feet within a jump's reach, or above
// them within the reach of a fall to here.
static bool rules_move_left_a_floor(rules_body b) {
    static const float depths[] = {0, 2, 4, 8, 16, 32, 64};
    static float reaches[7];
    static bool ready = false;
    if (!ready) {
        for (int i = 0; i < 7; i++)
            reaches[i] = rules_air_reach(depths[i]);
        ready = true;
    }
    float feet = rules_body_feet(b);
    if (rules_floor_near(b.pos.x, b.pos.y, RULES_JUMP_REACH, feet, feet + RULES_JUMP_RISE + RULES_MOVE_SLACK))
        return true;
    for (int i = 1; i < 7; i++)
        if (rules_floor_near(b.pos.x, b.pos.y, reaches[i], feet - depths[i], feet - depths[i - 1]))
            return true;
    return false;
}

// Off the ground: a floor explains how the body got there; after that it
// follows gravity from the air phase's first report, unless a floor it
// could have landed on and jumped from lies near (reports come a second
// apart, so landings between them go unseen).
static rules_move_verdict rules_move_air(const rules_move* m, rules_body b, float dt, double now, bool* restart) {
    *restart = !m->airborne;
    if (!m->airborne)
        return rules_move_left_a_floor(b) ? RULES_MOVE_OK : RULES_MOVE_UNSUPPORTED;
    float highest = m->air_from.z - rules_jump_rise((float)(now - m->air_time)) - RULES_MOVE_SLACK;
    if (b.pos.z >= highest)
        return RULES_MOVE_OK;
    float feet = rules_body_feet(b);
    float last_feet = m->last.z + (feet - b.pos.z);
    float from = last_feet - RULES_JUMP_RISE, reach = feet - rules_fall_reach(dt);
    float z_high = (from > reach ? from : reach) - RULES_MOVE_SLACK;
    if (!rules_floor_near(b.pos.x, b.pos.y, RULES_JUMP_REACH, z_high, feet + RULES_JUMP_RISE + RULES_MOVE_SLACK))
        return RULES_MOVE_HOVERING;
    *restart = true;
    return RULES_MOVE_OK;
}

// The level of the highest floor under the box's corners at or below the
// feet, or a large number when there is none within `depth`.
static float rules_floor_under(rules_body b, float depth) {
    float feet = rules_body_feet(b), best = 1e9f;
    for (float dx : {-PLAYER_BOX_HALF, PLAYER_BOX_HALF})
        for (float dy : {-PLAYER_BOX_HALF, PLAYER_BOX_HALF}) {
            float x = b.pos.x + dx, y = b.pos.y + dy;
            for (int level = (int)ceilf(feet); level <= (int)floorf(feet + depth) && level < best; level++)
                if (rules_floor_near(x, y, 0, (float)level, (float)level))
                    best = (float)level;
        }
    return best;
}

// Falls: the head's drop from the highest report since the body last stood
// to where it stands again (a report on the ground, or one just above a
// floor it is about to land on or is hopping from). Walking down steps also
// drops between two reports, but never by more than a block beyond the way
// across; a drop with a report well above every floor under the body was a
// fall.
static float rules_move_land(rules_move* m, vec3 pos, float standing_z) {
    float drop = standing_z - m->fall_top.z;
    float across = hypotf(pos.x - m->fall_top.x, pos.y - m->fall_top.y);
    bool fell = m->fall_seen || drop > across + 1.0f;
    m->fall_top = pos;
    m->fall_seen = false;
    return fell && drop > 0 ? drop : 0;
}

rules_move_result rules_move_check(rules_move* m, rules_body b, double now) {
    rules_move_result r = {RULES_MOVE_OK, 0};
    vec3 pos = b.pos;
    if (!std::isfinite(pos.x) || !std::isfinite(pos.y) || !std::isfinite(pos.z)) {
        r.verdict = RULES_MOVE_NOT_A_NUMBER;
        return r;
    }
    if (rules_body_in_solid(b)) {
        r.verdict = RULES_MOVE_IN_SOLID;
        return r;
    }
    float dt = now > m->time ? (float)(now - m->time) : 0.0f;
    float across = hypotf(pos.x - m->last.x, pos.y - m->last.y);
    float dz = pos.z - m->last.z;  // protocol z grows downward
    float rise = dz < 0 ? -dz : 0, fall = dz > 0 ? dz : 0;
    float c_across = rules_credit(m->credit_across, RULES_MOVE_ACROSS_SPEED, 0, dt);
    float c_up = rules_credit(m->credit_up, RULES_MOVE_UP_SPEED, RULES_JUMP_RISE, dt);
    float c_down = rules_credit(m->credit_down, RULES_MOVE_DOWN_SPEED, 0, dt);
    if (across > rules_report_limit(c_across, RULES_MOVE_ACROSS_SPEED, 0))
        r.verdict = RULES_MOVE_TOO_FAR;
    else if (rise > rules_report_limit(c_up, RULES_MOVE_UP_SPEED, RULES_JUMP_RISE))
        r.verdict = RULES_MOVE_TOO_FAST_UP;
    else if (fall > rules_report_limit(c_down, RULES_MOVE_DOWN_SPEED, 0))
        r.verdict = RULES_MOVE_TOO_FAST_DOWN;
    bool supported = rules_body_supported(b), restart = false;
    if (r.verdict == RULES_MOVE_OK && !supported)
        r.verdict = rules_move_air(m, b, dt, now, &restart);
    if (r.verdict != RULES_MOVE_OK)
        return r;
    m->credit_across = c_across - across;
    m->credit_up = c_up - rise;
    m->credit_down = c_down - fall;
    m->last = pos;
    m->time = now;
    m->airborne = !supported;
    if (restart) {
        m->air_from = pos;
        m->air_time = now;
    }
    if (pos.z < m->fall_top.z)
        m->fall_top = pos;
    // Within two blocks of a floor the body stands, lands or hops; higher
    // up, with no floor under it, it falls.
    constexpr float near_floor = 2.0f;
    float feet = rules_body_feet(b);
    float floor = supported ? feet : rules_floor_under(b, near_floor);
    if (floor - feet <= near_floor)
        r.fall = rules_move_land(m, pos, pos.z + (floor - feet));
    else
        m->fall_seen = true;
    return r;
}

int rules_fall_damage(float fall) {
    if (!(fall > RULES_FALL_SAFE))
        return 0;
    float damage = (fall - RULES_FALL_SAFE) * RULES_FALL_DAMAGE;
    return damage < 1000 ? (int)damage : 1000;
}

// --- Hits ----------------------------------------------------------------------------

static float rules_distance(vec3 a, vec3 b) {
    return vec3_length(vec3_sub(a, b));
}

void rules_trail_reset(rules_trail* t) {
    t->count = t->next = 0;
}

void rules_trail_add(rules_trail* t, rules_body b, double now) {
    t->bodies[t->next] = b;
    t->times[t->next] = now;
    t->next = (t->next + 1) % RULES_TRAIL_LENGTH;
    if (t->count < RULES_TRAIL_LENGTH)
        t->count++;
}

// The parts as the client places them (player_draw.cpp), in the protocol
// frame below the anchor: the anchor is drawn 0.85 above the eye point
// (0.8 crouched) in the render frame, whose points sit a cell lower, so it
// is 0.15 (0.2) below the position. From it (the player models: 0.1 block a
// voxel):
//  - the head, a 6-voxel cube sitting on the anchor and turned by the whole
//    look: every corner within 0.735 of it, never more than half the cube
//    below it;
//  - the torso, 8 x 4 x 9 hanging from the anchor, turned by the heading
//    (0.45 from the axis); crouched 8 x 10 x 8 leaning forward (0.9);
//  - the legs, 12 voxels from the torso's bottom to the ground (the crouched
//    ones 7 from 0.54), swinging up to 58 degrees at the sprint: 1.5 from the
//    axis (1.6 crouched), the hip's back corner up to 0.2 above it;
//  - the arms, 10 x 15 x 6 about a pivot 0.2 below the anchor (0.1
//    crouched), turned by the whole look and tilted when sprinting: every
//    corner within 1.55 of the pivot.
struct rules_part_shape {
    float top, bottom, radius;  // below the anchor; from the body's axis
};
static rules_part_shape rules_part_shape_of(bool crouched, int part) {
    switch (part) {
        case HIT_HEAD: return {-0.74f, 0.37f, 0.74f};
        case HIT_TORSO: return crouched ? rules_part_shape{0, 0.8f, 0.9f} : rules_part_shape{0, 0.9f, 0.45f};
        case HIT_ARMS: return crouched ? rules_part_shape{0.1f - 1.55f, 0.1f + 1.55f, 1.55f}
                                       : rules_part_shape{0.2f - 1.55f, 0.2f + 1.55f, 1.55f};
        case HIT_LEGS: return crouched ? rules_part_shape{0.34f, 1.15f, 1.6f} : rules_part_shape{0.7f, 2.1f, 1.5f};
        default:  // the whole body
            return crouched ? rules_part_shape{-1.45f, 1.15f, 1.6f} : rules_part_shape{-1.35f, 2.1f, 1.55f};
    }
}

rules_box rules_part_box(rules_body b, int part) {
    rules_part_shape s = rules_part_shape_of(b.crouched, part);
    float anchor = b.pos.z + (b.crouched ? 0.2f : 0.15f);
    return {{b.pos.x - s.radius, b.pos.y - s.radius, anchor + s.top},
            {b.pos.x + s.radius, b.pos.y + s.radius, anchor + s.bottom}};
}

vec3 rules_box_center(rules_box box) {
    return vec3_scale(vec3_add(box.lo, box.hi), 0.5f);
}

static rules_box rules_box_union(rules_box a, rules_box b) {
    return {{fminf(a.lo.x, b.lo.x), fminf(a.lo.y, b.lo.y), fminf(a.lo.z, b.lo.z)},
            {fmaxf(a.hi.x, b.hi.x), fmaxf(a.hi.y, b.hi.y), fmaxf(a.hi.z, b.hi.z)}};
}

static rules_box rules_box_grow(rules_box a, float by) {
    return {{a.lo.x - by, a.lo.y - by, a.lo.z - by}, {a.hi.x + by, a.hi.y + by, a.hi.z + by}};
}

static vec3 rules_box_clamp(rules_box a, vec3 p) {
    return {fminf(fmaxf(p.x, a.lo.x), a.hi.x), fminf(fmaxf(p.y, a.lo.y), a.hi.y), fminf(fmaxf(p.z, a.lo.z), a.hi.z)};
}

// Where the ray from `o` along `d` enters and leaves the box; false if it misses.
static bool rules_ray_box(vec3 o, vec3 d, rules_box box, float* enter, float* leave) {
    float t0 = 0, t1 = 1e9f;
    const float os[3] = {o.x, o.y, o.z}, ds[3] = {d.x, d.y, d.z};
    const float lo[3] = {box.lo.x, box.lo.y, box.lo.z}, hi[3] = {box.hi.x, box.hi.y, box.hi.z};
    for (int i = 0; i < 3; i++) {
        if (fabsf(ds[i]) < 1e-9f) {
            if (os[i] < lo[i] || os[i] > hi[i])
                return false;
            continue;
        }
        float a = (lo[i] - os[i]) / ds[i], b = (hi[i] - os[i]) / ds[i];
        if (a > b)
            std::swap(a, b);
        t0 = fmaxf(t0, a);
        t1 = fminf(t1, b);
        if (t0 > t1)
            return false;
    }
    *enter = t0;
    *leave = t1;
    return true;
}

bool rules_segment_clear(vec3 from, vec3 to) {
    if (!std::isfinite(from.x) || !std::isfinite(from.y) || !std::isfinite(from.z) || !std::isfinite(to.x) ||
        !std::isfinite(to.y) || !std::isfinite(to.z))
        return false;
    // The cells in the order the segment passes them (a voxel walk).
    int cell[3] = {rules_floor_cell(from.x), rules_floor_cell(from.y), rules_floor_cell(from.z)};
    const int end[3] = {rules_floor_cell(to.x), rules_floor_cell(to.y), rules_floor_cell(to.z)};
    const float f[3] = {from.x, from.y, from.z}, d[3] = {to.x - from.x, to.y - from.y, to.z - from.z};
    int step[3];
    float next[3], delta[3];
    for (int i = 0; i < 3; i++) {
        step[i] = d[i] > 0 ? 1 : (d[i] < 0 ? -1 : 0);
        delta[i] = step[i] ? fabsf(1.0f / d[i]) : 1e30f;
        float boundary = step[i] > 0 ? (float)(cell[i] + 1) : (float)cell[i];
        next[i] = step[i] ? (boundary - f[i]) / d[i] : 1e30f;
    }
    int steps = abs(end[0] - cell[0]) + abs(end[1] - cell[1]) + abs(end[2] - cell[2]);
    for (int n = 0; n <= steps && n < 2048; n++) {
        if (rules_cell_solid(cell[0], cell[1], cell[2]))
            return false;
        int axis = next[0] < next[1] ? (next[0] < next[2] ? 0 : 2) : (next[1] < next[2] ? 1 : 2);
        if (next[axis] > 1.0f)
            break;
        cell[axis] += step[axis];
        next[axis] += delta[axis];
    }
    return !rules_cell_solid(end[0], end[1], end[2]);
}

const char* rules_hit_verdict_name(rules_hit_verdict v) {
    switch (v) {
        case RULES_HIT_OK: return "accepted";
        case RULES_HIT_RANGE: return "out of the weapon's range";
        case RULES_HIT_AIM: return "not where the aim points";
        case RULES_HIT_WALL: return "behind solid blocks";
    }
    return "?";
}

// One stretch of the trail, from body a to body b.
static rules_hit_verdict rules_hit_stretch(const rules_shot& s, rules_body a, rules_body b, int part) {
    rules_box pa = rules_part_box(a, part), pb = rules_part_box(b, part);
    rules_box swept = rules_box_grow(rules_box_union(pa, pb), RULES_HIT_SLACK);
    vec3 e = s.eye;
    float nx = fmaxf(fmaxf(swept.lo.x - e.x, e.x - swept.hi.x), 0);
    float ny = fmaxf(fmaxf(swept.lo.y - e.y, e.y - swept.hi.y), 0);
    if (nx * nx + ny * ny > s.range * s.range)
        return RULES_HIT_RANGE;
    // A pellet leaves the aim by at most the spread's angle.
    rules_box aimed = rules_box_grow(swept, s.spread_limit * rules_distance(e, rules_box_center(swept)));
    float enter, leave;
    if (!rules_ray_box(e, s.aim, aimed, &enter, &leave))
        return RULES_HIT_AIM;
    // The pellet's way: where the aim crosses the part, else any point of
    // the part the spread may have reached instead.
    // Each walked from the part toward the eye: a wall that hides a body is
    // usually nearer to it, and found the sooner.
    rules_box inner = rules_box_grow(swept, -(RULES_HIT_SLACK + 0.05f));
    vec3 crossing = rules_box_clamp(inner, vec3_add(e, vec3_scale(s.aim, 0.5f * (enter + leave))));
    if (rules_segment_clear(crossing, e) || rules_segment_clear(rules_box_center(pa), e) ||
        rules_segment_clear(rules_box_center(pb), e))
        return RULES_HIT_OK;
    for (int k = 0; k < 8; k++) {
        vec3 corner = {k & 1 ? pb.hi.x - 0.1f : pb.lo.x + 0.1f, k & 2 ? pb.hi.y - 0.1f : pb.lo.y + 0.1f,
                       k & 4 ? pb.hi.z - 0.1f : pb.lo.z + 0.1f};
        if (rules_segment_clear(corner, e))
            return RULES_HIT_OK;
    }
    return RULES_HIT_WALL;
}

rules_hit_verdict rules_hit_check(const rules_shot& s, const rules_trail* trail, rules_body now_body, int part,
                                  double now) {
    // The trail oldest first, from the last body shown before the rewind window.
    rules_body bodies[RULES_TRAIL_LENGTH + 1];
    int n = 0;
    for (int k = trail ? trail->count - 1 : -1; k >= 0; k--) {
        int i = ((trail->next - 1 - k) % RULES_TRAIL_LENGTH + RULES_TRAIL_LENGTH) % RULES_TRAIL_LENGTH;
        if (trail->times[i] < now - RULES_HIT_REWIND)
            n = 0;  // only the latest of those before the window stays
        bodies[n++] = trail->bodies[i];
    }
    bodies[n++] = now_body;
    // The newest stretch first: an honest hit is most likely there.
    rules_hit_verdict best = RULES_HIT_RANGE;
    for (int i = n - 1; i >= 0; i--) {
        rules_hit_verdict v = rules_hit_stretch(s, bodies[i > 0 ? i - 1 : 0], bodies[i], part);
        if (v == RULES_HIT_OK)
            return v;
        if (v > best)
            best = v;
    }
    return best;
}

// --- Grenades ------------------------------------------------------------------------

const char* rules_grenade_verdict_name(rules_grenade_verdict v) {
    switch (v) {
        case RULES_GRENADE_OK: return "accepted";
        case RULES_GRENADE_NOT_A_NUMBER: return "not a number";
        case RULES_GRENADE_OUT_OF_REACH: return "not at the thrower's head";
        case RULES_GRENADE_TOO_FAST: return "faster than a throw";
        case RULES_GRENADE_FUSE_TOO_SHORT: return "a fuse shorter than the pin was out for";
    }
    return "?";
}

rules_grenade_verdict rules_grenade_check(vec3 head, vec3 pos, vec3 velocity, float fuse, double pin_time,
                                          double now) {
    if (!std::isfinite(pos.x) || !std::isfinite(pos.y) || !std::isfinite(pos.z) || !std::isfinite(velocity.x) ||
        !std::isfinite(velocity.y) || !std::isfinite(velocity.z) || !std::isfinite(fuse))
        return RULES_GRENADE_NOT_A_NUMBER;
    if (vec3_length(vec3_sub(pos, head)) > RULES_GRENADE_REACH)
        return RULES_GRENADE_OUT_OF_REACH;
    if (vec3_length(velocity) > RULES_GRENADE_SPEED)
        return RULES_GRENADE_TOO_FAST;
    double cooked = pin_time >= 0 && now > pin_time ? now - pin_time : 0;
    if (fuse < RULES_GRENADE_FUSE - cooked - RULES_GRENADE_FUSE_SLACK)
        return RULES_GRENADE_FUSE_TOO_SHORT;
    return RULES_GRENADE_OK;
}

// --- Gun -----------------------------------------------------------------------------

void rules_gun_stock(rules_gun* g, int weapon) {
    *g = rules_gun{};
    g->magazine = weapon_magazine_size_of(weapon);
    g->reserve = weapon_reserve_size_of(weapon);
    g->last_shot = g->last_damage = -1e9;
}

static void rules_gun_drop_oldest(rules_gun* g) {
    for (int i = 1; i < g->ready_count; i++)
        g->ready[i - 1] = g->ready[i];
    g->ready_count--;
}

// What is long past is gone: ready shots and block damage the client has
// forgotten, hits that would have arrived.
static void rules_gun_expire(rules_gun* g, double now) {
    while (g->ready_count > 0 && now - g->ready[0] > RULES_DAMAGE_LIFETIME)
        rules_gun_drop_oldest(g);
    if (now - g->last_shot > RULES_PELLET_LIFETIME)
        g->pellets = 0;
    if (now - g->last_damage > RULES_DAMAGE_LIFETIME)
        g->block_damage = 0;
}

void rules_gun_hold(rules_gun* g, int weapon, double now) {
    if (g->reloading || g->magazine <= 0)
        return;
    // No more than a magazine: the client cannot have fired more unseen.
    int cap = weapon_magazine_size_of(weapon) < RULES_GUN_READY ? weapon_magazine_size_of(weapon) : RULES_GUN_READY;
    while (rules_pace_take(&g->trigger, now, weapon_delay(weapon), RULES_SHOT_TOLERANCE)) {
        rules_gun_expire(g, now);
        if (g->ready_count >= cap)
            rules_gun_drop_oldest(g);
        g->ready[g->ready_count++] = now;
    }
}

// Fires a ready shot (for a hit the newest, which must be recent; for a
// block the oldest): a round out of the magazine, its pellets and block damage in.
static bool rules_gun_shoot(rules_gun* g, int weapon, double now, bool for_hit) {
    rules_gun_expire(g, now);
    if (g->reloading || g->magazine <= 0 || g->ready_count <= 0)
        return false;
    if (for_hit) {
        if (now - g->ready[g->ready_count - 1] > RULES_PELLET_LIFETIME)
            return false;
        g->ready_count--;
    } else {
        rules_gun_drop_oldest(g);
    }
    g->magazine--;
    int pellets = weapon_pellets(weapon), damage = pellets * weapon_block_damage(weapon);
    // The hits of this shot, and of the one before if they are still coming.
    g->pellets = g->pellets + pellets < 2 * pellets ? g->pellets + pellets : 2 * pellets;
    g->last_shot = now;
    // What breaks one more block, at most: more would be blocks the shots never hit.
    int cap = RULES_BLOCK_BREAK + damage;
    g->block_damage = g->block_damage + damage < cap ? g->block_damage + damage : cap;
    g->last_damage = now;
    return true;
}

bool rules_gun_fire(rules_gun* g, int weapon, double now) {
    rules_gun_expire(g, now);
    if (g->reloading || g->magazine <= 0 || g->ready_count <= 0 ||
        now - g->ready[g->ready_count - 1] > RULES_PELLET_LIFETIME)
        return false;
    if (!rules_pace_take(&g->shots, now, weapon_delay(weapon), RULES_SHOT_TOLERANCE))
        return false;
    return rules_gun_shoot(g, weapon, now, true);
}

bool rules_gun_take_pellet(rules_gun* g, double now) {
    rules_gun_expire(g, now);
    if (g->pellets <= 0)
        return false;
    g->pellets--;
    return true;
}

bool rules_gun_take_block(rules_gun* g, int weapon, double now) {
    rules_gun_expire(g, now);
    while (g->block_damage < RULES_BLOCK_BREAK && rules_gun_shoot(g, weapon, now, false)) {
    }
    if (g->block_damage < RULES_BLOCK_BREAK)
        return false;
    g->block_damage -= RULES_BLOCK_BREAK;
    return true;
}

int rules_gun_reload_amount(const rules_gun* g, int weapon) {
    int size = weapon_magazine_size_of(weapon);
    int n = size - g->magazine;
    if (n > g->reserve)
        n = g->reserve;
    return n > 0 ? n : 0;
}

bool rules_gun_reload(rules_gun* g, int weapon, double now) {
    if (g->reloading || rules_gun_reload_amount(g, weapon) < 1)
        return false;
    g->reloading = true;
    g->reload_start = now;
    return true;
}

bool rules_gun_update(rules_gun* g, int weapon, double now) {
    if (!g->reloading)
        return false;
    double t = weapon_reload_time(weapon);
    if (!weapon_reload_by_shell(weapon)) {
        if (now - g->reload_start < t)
            return false;
        int n = rules_gun_reload_amount(g, weapon);
        g->magazine += n;
        g->reserve -= n;
        g->reloading = false;
        return true;
    }
    while (g->reloading && now - g->reload_start >= t) {
        if (rules_gun_reload_amount(g, weapon) > 0) {
            g->magazine++;
            g->reserve--;
        }
        g->reload_start += t;
        if (rules_gun_reload_amount(g, weapon) == 0)
            g->reloading = false;
    }
    return !g->reloading;
}

void rules_gun_trigger(rules_gun* g, int weapon) {
    if (g->reloading && weapon_reload_by_shell(weapon))
        g->reloading = false;
}

// --- Text ------------------------------------------------------------------------------

size_t rules_clean_text(const char* in, char* out, size_t cap) {
    size_t n = 0;
    for (size_t i = 0; in[i] && n + 1 < cap; i++) {
        unsigned char c = (unsigned char)in[i];
        if (c < 32 || c == 127 || (c >= 0x80 && c <= 0x9F))
            continue;
        out[n++] = (char)c;
    }
    if (cap)
        out[n] = 0;
    return n;
}

// --- Sources ----------------------------------------------------------------------------

// Four slots per address hash; a stranger takes the stalest of them.
template <class Slot> static Slot* rules_slot_find(Slot* slots, int count, uint32_t address, double now) {
    uint32_t h = (address * 2654435761u) >> 22;  // 10 bits
    Slot* stalest = nullptr;
    for (uint32_t k = 0; k < 4; k++) {
        Slot* e = &slots[(h + k) % (uint32_t)count];
        if (e->used && e->address == address) {
            e->last = now;
            return e;
        }
        if (!stalest || !e->used || (stalest->used && e->last < stalest->last))
            stalest = e;
    }
    *stalest = Slot{};
    stalest->used = true;
    stalest->address = address;
    stalest->last = now;
    return stalest;
}

bool rules_source_allow(rules_sources* s, uint32_t address, double now, double interval, double tolerance,
                        double all_interval, double all_tolerance) {
    rules_source* found = rules_slot_find(s->slots, RULES_SOURCE_SLOTS, address, now);
    if (!rules_pace_ready(&found->pace, now, tolerance))
        return false;
    if (all_interval > 0 && !rules_pace_take(&s->all, now, all_interval, all_tolerance))
        return false;
    return rules_pace_take(&found->pace, now, interval, tolerance);
}

rules_address* rules_address_find(rules_addresses* t, uint32_t address, double now) {
    return rules_slot_find(t->slots, RULES_ADDRESS_SLOTS, address, now);
}

// --- Ticker -----------------------------------------------------------------------------

void rules_ticker_start(rules_ticker* t, int64_t now_ns, int rate) {
    t->start_ns = now_ns;
    t->done = 0;
    t->rate = rate;
}

int64_t rules_ticker_due_ns(const rules_ticker* t) {
    // Whole seconds and the rest apart: exact, and no overflow for ages.
    int64_t seconds = t->done / t->rate, rest = t->done % t->rate;
    return t->start_ns + seconds * 1000000000LL + rest * 1000000000LL / t->rate;
}

bool rules_ticker_take(rules_ticker* t, int64_t now_ns) {
    if (now_ns < rules_ticker_due_ns(t))
        return false;
    // More than a second behind (a stall): start counting afresh from now.
    if (now_ns - rules_ticker_due_ns(t) > 1000000000LL) {
        t->start_ns = now_ns;
        t->done = 0;
    }
    t->done++;
    return true;
}
