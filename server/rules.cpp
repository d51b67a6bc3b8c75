// The server's limits; see rules.h. Every function takes the time as
// an argument, so nothing here reads a clock.
#include "rules.h"

#include <cmath>
#include <cstring>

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

// --- Movement ------------------------------------------------------------------------

static float rules_cap(float value, float cap) {
    return value < cap ? value : cap;
}

void rules_move_reset(rules_move* m, vec3 pos, double now) {
    m->last = pos;
    m->time = now;
    m->credit_horizontal = RULES_MOVE_HORIZONTAL_SPEED * RULES_MOVE_LAG + RULES_MOVE_SLACK;
    m->credit_up = RULES_MOVE_UP_SPEED * RULES_MOVE_LAG + RULES_MOVE_SLACK;
    m->credit_down = RULES_MOVE_DOWN_SPEED * RULES_MOVE_LAG + RULES_MOVE_SLACK;
}

bool rules_move_check(rules_move* m, vec3 pos, double now) {
    if (!std::isfinite(pos.x) || !std::isfinite(pos.y) || !std::isfinite(pos.z))
        return false;
    float dt = now > m->time ? (float)(now - m->time) : 0.0f;
    float h = rules_cap(m->credit_horizontal + RULES_MOVE_HORIZONTAL_SPEED * dt,
                        RULES_MOVE_HORIZONTAL_SPEED * RULES_MOVE_LAG + RULES_MOVE_SLACK);
    float up = rules_cap(m->credit_up + RULES_MOVE_UP_SPEED * dt, RULES_MOVE_UP_SPEED * RULES_MOVE_LAG + RULES_MOVE_SLACK);
    float down = rules_cap(m->credit_down + RULES_MOVE_DOWN_SPEED * dt,
                           RULES_MOVE_DOWN_SPEED * RULES_MOVE_LAG + RULES_MOVE_SLACK);
    float across = hypotf(pos.x - m->last.x, pos.y - m->last.y);
    float dz = pos.z - m->last.z;  // protocol z grows downward
    float rise = dz < 0 ? -dz : 0, fall = dz > 0 ? dz : 0;
    if (across > h || rise > up || fall > down)
        return false;
    m->credit_horizontal = h - across;
    m->credit_up = up - rise;
    m->credit_down = down - fall;
    m->last = pos;
    m->time = now;
    return true;
}

// --- Gun -----------------------------------------------------------------------------

void rules_gun_stock(rules_gun* g, int weapon) {
    *g = rules_gun{};
    g->magazine = weapon_magazine_size_of(weapon);
    g->reserve = weapon_reserve_size_of(weapon);
    g->last_shot = g->last_trigger = -1e9;
}

// Credit of shots long past is gone: their hits and block damage are stale.
static void rules_gun_expire(rules_gun* g, double now) {
    if (now - g->last_shot > RULES_PELLET_LIFETIME)
        g->pellets = 0;
    if (now - g->last_trigger > RULES_DAMAGE_LIFETIME)
        g->block_damage = 0;
}

bool rules_gun_fire(rules_gun* g, int weapon, double now) {
    if (g->reloading || g->magazine <= 0)
        return false;
    if (!rules_pace_take(&g->shots, now, weapon_delay(weapon), RULES_SHOT_TOLERANCE))
        return false;
    rules_gun_expire(g, now);
    g->magazine--;
    g->last_shot = now;
    // The hits of this shot, and of the one before if they are still coming.
    int pellets = weapon_pellets(weapon);
    g->pellets = g->pellets + pellets < 2 * pellets ? g->pellets + pellets : 2 * pellets;
    return true;
}

bool rules_gun_take_pellet(rules_gun* g, double now) {
    rules_gun_expire(g, now);
    if (g->pellets <= 0)
        return false;
    g->pellets--;
    return true;
}

void rules_gun_hold(rules_gun* g, int weapon, double now) {
    if (g->reloading || g->magazine <= 0)
        return;
    // As long as the client remembers damage, up to what breaks a few blocks.
    int cap = 4 * RULES_BLOCK_BREAK;
    while (rules_pace_take(&g->trigger, now, weapon_delay(weapon), RULES_SHOT_TOLERANCE)) {
        rules_gun_expire(g, now);
        int damage = g->block_damage + weapon_pellets(weapon) * weapon_block_damage(weapon);
        g->block_damage = damage < cap ? damage : cap;
        g->last_trigger = now;
    }
}

bool rules_gun_take_block(rules_gun* g, double now) {
    rules_gun_expire(g, now);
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

bool rules_source_allow(rules_sources* s, uint32_t address, double now, double interval, double tolerance,
                        double all_interval, double all_tolerance) {
    // Four slots per address hash; a stranger evicts the stalest of them.
    uint32_t h = (address * 2654435761u) >> 22;  // 10 bits
    rules_source* found = nullptr;
    rules_source* stalest = nullptr;
    for (uint32_t k = 0; k < 4; k++) {
        rules_source* e = &s->slots[(h + k) % RULES_SOURCE_SLOTS];
        if (e->used && e->address == address) {
            found = e;
            break;
        }
        if (!stalest || !e->used || (stalest->used && e->last < stalest->last))
            stalest = e;
    }
    if (!found) {
        found = stalest;
        *found = rules_source{true, address, now, {0}};
    }
    found->last = now;
    if (!rules_pace_ready(&found->pace, now, tolerance))
        return false;
    if (all_interval > 0 && !rules_pace_take(&s->all, now, all_interval, all_tolerance))
        return false;
    return rules_pace_take(&found->pace, now, interval, tolerance);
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
