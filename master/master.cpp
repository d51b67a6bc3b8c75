// The master list's request handling: announcements, the HELLO check, the
// list and the limits, with no sockets (see master.h).
#include "master.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <unordered_map>

#include "log.h"

namespace {

struct master_entry {
    master_announcement a;
    std::string identifier;
    double announced_at;
    double verified_at;  // last "HI" answering one of our probes
    double probe_at;     // last "HELLO" sent
};

// One address's request bucket and how many entries it holds.
struct master_source {
    double tokens;
    double updated;
    int entries;
};

constexpr double MASTER_NEVER = -1e300;
// A "HI" counts only this long after the "HELLO" it answers.
constexpr double MASTER_PROBE_WINDOW = 10;
// At most one "HELLO" a second to any one server, however often it announces.
constexpr double MASTER_PROBE_SPACING = 1;
constexpr int MASTER_LOG_PER_SECOND = 5;

}  // namespace

// Module state, reset by master_init.
static std::mutex master_lock;
static master_options master_opts;
static std::map<uint64_t, master_entry> master_entries;  // key: ip << 16 | port
static std::unordered_map<uint32_t, master_source> master_sources;
static std::shared_ptr<const std::string> master_list_text;
static double master_list_built = MASTER_NEVER;
// Refusal log limiter: lines in the current second, and those left out.
static double master_log_second = MASTER_NEVER;
static int master_log_lines;
static int master_log_dropped;

void master_init(const master_options& options) {
    std::lock_guard<std::mutex> g(master_lock);
    master_opts = options;
    master_entries.clear();
    master_sources.clear();
    master_list_text.reset();
    master_list_built = MASTER_NEVER;
    master_log_second = MASTER_NEVER;
    master_log_lines = 0;
    master_log_dropped = 0;
}

const master_options& master_config(void) {
    return master_opts;
}

bool master_parse_ipv4(std::string_view text, uint32_t* out) {
    if (text.starts_with("::ffff:"))
        text.remove_prefix(7);
    uint32_t ip = 0;
    int parts = 0;
    size_t i = 0;
    while (parts < 4) {
        size_t start = i;
        uint32_t v = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3)
            v = v * 10 + (uint32_t)(text[i++] - '0');
        if (i == start || v > 255)
            return false;
        ip = ip << 8 | v;
        parts++;
        if (parts < 4) {
            if (i >= text.size() || text[i] != '.')
                return false;
            i++;
        }
    }
    if (i != text.size())
        return false;
    *out = ip;
    return true;
}

// Cuts valid UTF-8 to at most `max` bytes without splitting a character.
static std::string master_cut(const std::string& s, size_t max) {
    if (s.size() <= max)
        return s;
    size_t n = max;
    while (n > 0 && ((unsigned char)s[n] & 0xC0) == 0x80)
        n--;
    return s.substr(0, n);
}

static bool master_has_control(const std::string& s) {
    for (unsigned char c : s)
        if (c < 32 || c == 127)
            return true;
    return false;
}

static bool master_text_field(const nlohmann::json& j, const char* key, size_t max, std::string* out,
                              std::string* error) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) {
        *error = std::string(key) + (it == j.end() ? " is missing" : " is not a text");
        return false;
    }
    const std::string& s = it->get_ref<const std::string&>();
    // Checked whole, before the cut: a control byte anywhere means a broken sender.
    if (master_has_control(s)) {
        *error = std::string(key) + " holds control characters";
        return false;
    }
    *out = master_cut(s, max);
    return true;
}

static bool master_int_field(const nlohmann::json& j, const char* key, long min, long max, long* out,
                             std::string* error) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) {
        *error = std::string(key) + (it == j.end() ? " is missing" : " is not a whole number");
        return false;
    }
    // Unsigned values above the signed range are out of range whatever the bounds.
    if (it->is_number_unsigned() && it->get<uint64_t>() > (uint64_t)max) {
        *error = std::string(key) + " is out of range";
        return false;
    }
    int64_t v = it->get<int64_t>();
    if (v < min || v > max) {
        *error = std::string(key) + " is out of range";
        return false;
    }
    *out = (long)v;
    return true;
}

bool master_parse_announcement(std::string_view body, master_announcement* out, std::string* error) {
    if (body.size() > MASTER_BODY_MAX) {
        *error = "body over 4096 bytes";
        return false;
    }
    nlohmann::json j = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (j.is_discarded()) {
        *error = "not JSON";
        return false;
    }
    if (!j.is_object()) {
        *error = "not a JSON object";
        return false;
    }
    master_announcement a{};
    long port = 0, players = 0, slots = 0;
    if (!master_int_field(j, "port", 1, 65535, &port, error) ||
        !master_int_field(j, "players_max", 1, 255, &slots, error) ||
        !master_int_field(j, "players_current", 0, slots, &players, error) ||
        !master_text_field(j, "name", SERVERLIST_NAME_MAX, &a.name, error) ||
        !master_text_field(j, "map", SERVERLIST_MAP_MAX, &a.map, error) ||
        !master_text_field(j, "game_mode", SERVERLIST_MODE_MAX, &a.game_mode, error))
        return false;
    if (a.name.empty()) {
        *error = "name is empty";
        return false;
    }
    // The country is optional: two capital letters, as the flag atlas knows them.
    // "LAN" is the client's mark for its own discoveries and never comes from here.
    if (j.contains("country")) {
        const nlohmann::json& c = j["country"];
        const std::string* s = c.is_string() ? &c.get_ref<const std::string&>() : nullptr;
        bool ok = s && (s->empty() || (s->size() == 2 && isupper((unsigned char)(*s)[0]) &&
                                       isupper((unsigned char)(*s)[1])));
        if (!ok) {
            *error = "country is not a two-letter code";
            return false;
        }
        a.country = *s;
    }
    a.port = (uint16_t)port;
    a.players_current = (int)players;
    a.players_max = (int)slots;
    *out = std::move(a);
    return true;
}

// Tokens refilled up to the burst; call with the lock held.
static void master_refill(master_source* s, double now) {
    if (master_opts.rate > 0 && now > s->updated)
        s->tokens = std::min(master_opts.burst, s->tokens + (now - s->updated) * master_opts.rate);
    s->updated = now;
}

static bool master_source_idle(const master_source& s, double now) {
    if (s.entries > 0)
        return false;
    if (master_opts.rate <= 0)
        return true;
    return s.tokens + (now - s.updated) * master_opts.rate >= master_opts.burst;
}

static void master_prune_sources(double now) {
    for (auto it = master_sources.begin(); it != master_sources.end();)
        it = master_source_idle(it->second, now) ? master_sources.erase(it) : std::next(it);
}

// The address's record, made when there is room; null when the table is full.
static master_source* master_source_get(uint32_t ip, double now) {
    auto it = master_sources.find(ip);
    if (it != master_sources.end())
        return &it->second;
    if ((int)master_sources.size() >= master_opts.max_sources)
        master_prune_sources(now);
    if ((int)master_sources.size() >= master_opts.max_sources)
        return nullptr;
    return &(master_sources[ip] = master_source{master_opts.burst, now, 0});
}

int master_admit(std::string_view remote, double now) {
    std::lock_guard<std::mutex> g(master_lock);
    if (master_opts.rate <= 0)
        return 0;
    // Other address forms (IPv6) share one bucket: the list is IPv4 only.
    uint32_t ip = 0;
    master_parse_ipv4(remote, &ip);
    master_source* s = master_source_get(ip, now);
    if (!s)
        return 503;
    master_refill(s, now);
    if (s->tokens < 1)
        return 429;
    s->tokens -= 1;
    return 0;
}

static bool master_listed(const master_entry& e, double now) {
    return now - e.announced_at <= master_opts.expiry_seconds && now - e.verified_at <= master_opts.expiry_seconds;
}

master_reply master_announce(std::string_view remote, std::string_view body, double now) {
    uint32_t ip = 0;
    if (!master_parse_ipv4(remote, &ip))
        return {400, "announcements come over IPv4 only\n"};
    master_announcement a;
    std::string error;
    if (!master_parse_announcement(body, &a, &error))
        return {400, "bad announcement: " + error + "\n"};

    std::lock_guard<std::mutex> g(master_lock);
    uint64_t key = (uint64_t)ip << 16 | a.port;
    auto it = master_entries.find(key);
    if (it == master_entries.end()) {
        master_source* s = master_source_get(ip, now);
        if (!s)
            return {503, "too many addresses at once\n"};
        if (s->entries >= master_opts.per_address)
            return {429, "too many servers from this address\n"};
        if ((int)master_entries.size() >= master_opts.max_servers)
            return {503, "the list is full\n"};
        char identifier[40];
        snprintf(identifier, sizeof(identifier), "zorv://%u.%u.%u.%u:%u", ip >> 24, ip >> 16 & 255, ip >> 8 & 255,
                 ip & 255, a.port);
        it = master_entries.emplace(key, master_entry{{}, identifier, now, MASTER_NEVER, MASTER_NEVER}).first;
        s->entries++;
        LOG_INFO("%s announced, checking it", identifier);
    }
    master_entry& e = it->second;
    e.a = std::move(a);
    e.announced_at = now;
    master_reply r{master_listed(e, now) ? 200 : 202, master_listed(e, now) ? "listed\n" : "checking\n"};
    // Every announcement renews the check, so a server that stops answering
    // "HELLO" drops out even while something keeps announcing for it.
    if (now - e.probe_at >= MASTER_PROBE_SPACING) {
        e.probe_at = now;
        r.probe = true;
        r.probe_ip = ip;
        r.probe_port = e.a.port;
    }
    return r;
}

void master_datagram(uint32_t ip, uint16_t port, std::string_view data, double now) {
    if (data != std::string_view("HI", 2) && data != std::string_view("HI\0", 3))
        return;
    std::lock_guard<std::mutex> g(master_lock);
    auto it = master_entries.find((uint64_t)ip << 16 | port);
    if (it == master_entries.end())
        return;
    master_entry& e = it->second;
    // Only an answer to a probe we sent lately counts.
    if (e.probe_at <= e.verified_at || now - e.probe_at > MASTER_PROBE_WINDOW)
        return;
    if (now - e.verified_at > master_opts.expiry_seconds)
        LOG_INFO("%s answered, listed as \"%s\"", e.identifier.c_str(), e.a.name.c_str());
    e.verified_at = now;
}

// A JSON string of a text that is valid UTF-8 without control bytes (as
// every stored text is): only the quote and the backslash need escaping.
static void master_json_text(std::string* out, const std::string& s) {
    *out += '"';
    for (char c : s) {
        if (c == '"' || c == '\\')
            *out += '\\';
        *out += c;
    }
    *out += '"';
}

static void master_expire_locked(double now) {
    for (auto it = master_entries.begin(); it != master_entries.end();) {
        const master_entry& e = it->second;
        // Never checked and its probe's time is up: a fake or a server that
        // cannot be reached does not hold a place in the list until expiry.
        bool unanswered = e.verified_at == MASTER_NEVER && now - e.probe_at > MASTER_PROBE_WINDOW;
        if (!unanswered && now - e.announced_at <= master_opts.expiry_seconds) {
            ++it;
            continue;
        }
        if (unanswered)
            LOG_INFO("%s never answered, dropped", e.identifier.c_str());
        else
            LOG_INFO("%s stopped announcing, dropped", e.identifier.c_str());
        auto s = master_sources.find((uint32_t)(it->first >> 16));
        if (s != master_sources.end())
            s->second.entries--;
        it = master_entries.erase(it);
    }
    master_prune_sources(now);
}

void master_expire(double now) {
    std::lock_guard<std::mutex> g(master_lock);
    master_expire_locked(now);
}

std::shared_ptr<const std::string> master_list(double now) {
    std::lock_guard<std::mutex> g(master_lock);
    if (master_list_text && now - master_list_built < 1.0)
        return master_list_text;
    master_expire_locked(now);
    // Written directly: nlohmann builds a tree first and takes ten times as long.
    std::string text = "[";
    char numbers[64];
    for (const auto& [key, e] : master_entries) {
        if (!master_listed(e, now))
            continue;
        if (text.size() > 1)
            text += ',';
        text += "{\"name\":";
        master_json_text(&text, e.a.name);
        text += ",\"map\":";
        master_json_text(&text, e.a.map);
        text += ",\"game_mode\":";
        master_json_text(&text, e.a.game_mode);
        text += ",\"identifier\":";
        master_json_text(&text, e.identifier);
        text += ",\"country\":";
        master_json_text(&text, e.a.country);
        snprintf(numbers, sizeof(numbers), ",\"players_current\":%d,\"players_max\":%d}", e.a.players_current,
                 e.a.players_max);
        text += numbers;
    }
    text += ']';
    master_list_text = std::make_shared<const std::string>(std::move(text));
    master_list_built = now;
    return master_list_text;
}

size_t master_entry_count(void) {
    std::lock_guard<std::mutex> g(master_lock);
    return master_entries.size();
}

size_t master_listed_count(double now) {
    std::lock_guard<std::mutex> g(master_lock);
    size_t n = 0;
    for (const auto& [key, e] : master_entries)
        n += master_listed(e, now);
    return n;
}

void master_log_refusal(std::string_view remote, int status, std::string_view reason, double now) {
    int dropped = 0;
    {
        std::lock_guard<std::mutex> g(master_lock);
        if (now - master_log_second >= 1.0) {
            master_log_second = now;
            master_log_lines = 0;
            dropped = master_log_dropped;
            master_log_dropped = 0;
        }
        if (master_log_lines >= MASTER_LOG_PER_SECOND) {
            master_log_dropped++;
            return;
        }
        master_log_lines++;
    }
    if (dropped)
        LOG_WARN("%d more refused requests were not logged", dropped);
    // The reason may quote the request's path: nothing from outside reaches
    // the terminal as a control sequence.
    std::string shown(reason.substr(0, 120));
    while (!shown.empty() && shown.back() == '\n')
        shown.pop_back();
    for (char& c : shown)
        if ((unsigned char)c < 32 || (unsigned char)c >= 127)
            c = '?';
    LOG_WARN("refused a request from %.*s: %d %s", (int)remote.size(), remote.data(), status, shown.c_str());
}
