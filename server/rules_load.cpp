// The server's limits on load and abuse (see rules.h): names, what one
// address may do, the download budget, idle slots, LAN sources and tick
// durations. Like the rest of the rules, nothing here reads a clock.
#include <algorithm>
#include <numeric>

#include "network_packets.h"
#include "rules.h"

// --- Names ------------------------------------------------------------------------

constexpr unsigned char RULES_NBSP = 0xA0, RULES_SOFT_HYPHEN = 0xAD;

size_t rules_name_normalise(const char* in, char* out, size_t cap) {
    if (!cap)
        return 0;
    size_t n = 0;
    bool space = false;  // a space is due before the next visible character
    for (size_t i = 0; in[i]; i++) {
        unsigned char c = (unsigned char)in[i];
        if (c == ' ' || c == RULES_NBSP) {
            space = n > 0;
            continue;
        }
        if (c < 32 || c == 127 || (c >= 0x80 && c <= 0x9F) || c == RULES_SOFT_HYPHEN)
            continue;
        if (n + (space ? 2 : 1) >= cap)
            break;
        if (space)
            out[n++] = ' ';
        space = false;
        out[n++] = (char)c;
    }
    out[n] = 0;
    return n;
}

// Upper-case letters of the 8-bit set to lower case (0xD7 is the multiplication sign).
static unsigned char rules_fold(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return (unsigned char)(c + 32);
    return c;
}

// The next character that counts for a comparison, or 0 at the end.
static unsigned char rules_name_next(const char** s) {
    for (;;) {
        unsigned char c = (unsigned char)**s;
        if (!c)
            return 0;
        (*s)++;
        if (c == ' ' || c == RULES_NBSP || c == RULES_SOFT_HYPHEN || c < 32 || c == 127 ||
            (c >= 0x80 && c <= 0x9F))
            continue;
        return rules_fold(c);
    }
}

bool rules_name_same(const char* a, const char* b) {
    for (;;) {
        unsigned char x = rules_name_next(&a), y = rules_name_next(&b);
        if (x != y)
            return false;
        if (!x)
            return true;
    }
}

bool rules_name_reserved(const char* name) {
    return rules_name_same(name, "Server");
}

// --- Budgets per address -------------------------------------------------------------

bool rules_join_allow(rules_address* a, double now, int per_minute) {
    if (per_minute < 1)
        return false;
    double interval = 60.0 / per_minute;
    return rules_pace_take(&a->joins, now, interval, (per_minute - 1) * interval);
}

double rules_join_wait(const rules_address* a, double now, int per_minute) {
    if (per_minute < 1)
        return 60;
    double interval = 60.0 / per_minute;
    double wait = a->joins.due - (per_minute - 1) * interval - now;
    return wait > 0 ? wait : 0;
}

bool rules_packet_relayed(uint8_t id) {
    return id == PACKET_INPUT_DATA || id == PACKET_WEAPON_INPUT || id == PACKET_HELD_ITEM ||
           id == PACKET_BLOCK_COLOR;
}

bool rules_address_allow(rules_address* a, uint8_t id, double now) {
    if (id == PACKET_CHAT)
        return rules_pace_take(&a->chat, now, RULES_ADDRESS_CHAT_INTERVAL, RULES_ADDRESS_CHAT_TOLERANCE);
    if (rules_packet_relayed(id))
        return rules_pace_take(&a->relays, now, RULES_ADDRESS_RELAY_INTERVAL, RULES_ADDRESS_RELAY_TOLERANCE);
    return true;
}

// --- Map downloads ------------------------------------------------------------------

double rules_download_tokens(rules_address* a, double now, double map_bytes, int slots, int per_minute) {
    double capacity = map_bytes * (slots > 1 ? slots : 1);
    if (!a->download_started) {
        a->download_started = true;
        a->download_tokens = capacity;
    } else if (now > a->download_time) {
        a->download_tokens += (now - a->download_time) * map_bytes * per_minute / 60.0;
    }
    a->download_time = now > a->download_time ? now : a->download_time;
    a->download_tokens = std::min(a->download_tokens, capacity);
    return a->download_tokens > 0 ? a->download_tokens : 0;
}

void rules_download_spend(rules_address* a, double bytes) {
    a->download_tokens -= bytes;
}

void rules_share(const double* demand, double* out, int n, double total) {
    // Smallest demands first: each takes what it needs up to an even share
    // of what is left, and what it leaves goes to the larger ones.
    int order[256];
    n = std::clamp(n, 0, 256);
    std::iota(order, order + n, 0);
    std::sort(order, order + n, [&](int a, int b) { return demand[a] < demand[b]; });
    double left = total > 0 ? total : 0;
    for (int k = 0; k < n; k++) {
        int i = order[k];
        double share = left / (n - k);
        double d = demand[i] > 0 ? demand[i] : 0;
        out[i] = d < share ? d : share;
        left -= out[i];
    }
}

// --- Slots ---------------------------------------------------------------------------

bool rules_nearly_full(int taken, int max_players) {
    int margin = max_players / 8 > 1 ? max_players / 8 : 1;
    return max_players - taken <= margin;
}

bool rules_packet_is_play(uint8_t id) {
    return id != PACKET_ECHO_REPLY && id != PACKET_VERSION_INFO && id != PACKET_MAP_CACHED;
}

bool rules_idle_kick(double last_input, double now, double idle_seconds, int taken, int max_players) {
    return now - last_input >= idle_seconds && rules_nearly_full(taken, max_players);
}

// --- LAN discovery -------------------------------------------------------------------

bool rules_lan_source(uint32_t address, const rules_subnet* own, int own_count) {
    static constexpr rules_subnet local[] = {
        {0x0A000000u, 0xFF000000u},  // 10/8
        {0xAC100000u, 0xFFF00000u},  // 172.16/12
        {0xC0A80000u, 0xFFFF0000u},  // 192.168/16
        {0xA9FE0000u, 0xFFFF0000u},  // 169.254/16
        {0x7F000000u, 0xFF000000u},  // 127/8
    };
    for (const rules_subnet& s : local)
        if ((address & s.mask) == s.address)
            return true;
    for (int i = 0; i < own_count; i++)
        if (own[i].mask && (address & own[i].mask) == (own[i].address & own[i].mask))
            return true;
    return false;
}

// --- Outgoing compression -------------------------------------------------------------

bool rules_looks_compressed(const uint8_t* data, size_t size) {
    // 256 random bytes hold about 162 distinct values (sd 4.5); text, map
    // edits and player updates repeat their few values far more.
    constexpr size_t SAMPLE = 256;
    if (size < SAMPLE)
        return false;
    bool seen[256] = {};
    int distinct = 0;
    for (size_t i = 0; i < SAMPLE; i++)
        if (!seen[data[i]]) {
            seen[data[i]] = true;
            distinct++;
        }
    return distinct >= 128;
}

// --- Tick durations --------------------------------------------------------------------

void rules_tick_record(rules_tick_stats* s, int64_t ns) {
    if (ns < 0)
        ns = 0;
    int64_t b = ns / RULES_TICK_BUCKET_NS;
    s->buckets[b < RULES_TICK_BUCKETS - 1 ? b : RULES_TICK_BUCKETS - 1]++;
    s->count++;
    s->total_ns += ns;
    if (ns > s->max_ns)
        s->max_ns = ns;
}

int64_t rules_tick_percentile(const rules_tick_stats* s, double q) {
    if (s->count == 0)
        return 0;
    // The rank of the tick at fraction q, counted from 1.
    int64_t rank = (int64_t)(q * (double)s->count + 0.999999);
    rank = std::clamp<int64_t>(rank, 1, s->count);
    int64_t seen = 0;
    for (int b = 0; b < RULES_TICK_BUCKETS; b++) {
        seen += s->buckets[b];
        if (seen >= rank && b < RULES_TICK_BUCKETS - 1)
            return std::min<int64_t>((int64_t)(b + 1) * RULES_TICK_BUCKET_NS, s->max_ns);
    }
    return s->max_ns;
}
