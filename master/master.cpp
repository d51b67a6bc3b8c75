// The master list's request handling: announcements, the check that asks
// each server about itself, the list and the limits, with no sockets (see
// master.h).
#include "master.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "log.h"

namespace {

struct master_entry {
    master_announcement a;
    master_report report;  // the server's own answer, once it has given one
    std::string identifier;
    double announced_at;
    double verified_at;  // last answer to one of our probes
    double probe_at;     // last "HELLOLAN" sent
    bool listed;         // as the built list shows it
};

// A token bucket: `tokens` as of `updated`.
struct master_bucket {
    double tokens;
    double updated;
};

// One address's announcement bucket and how many entries it holds.
struct master_source {
    master_bucket bucket;
    int entries;
};

constexpr double MASTER_NEVER = -1e300;
// An answer counts only this long after the probe it answers.
constexpr double MASTER_PROBE_WINDOW = 10;
// At most one probe a second to any one server, however often it announces.
constexpr double MASTER_PROBE_SPACING = 1;
// A changed list is rebuilt at most this often.
constexpr double MASTER_REBUILD_SPACING = 1;
constexpr int MASTER_LOG_PER_SECOND = 5;

}  // namespace

// Module state, reset by master_init. master_lock guards all but the fetch
// budgets, which have their own lock so that fetches never wait for an
// announcement or a rebuild to check their budget.
static std::mutex master_lock;
static master_options master_opts;
static std::map<uint64_t, master_entry> master_entries;  // key: ip << 16 | port
static std::unordered_map<uint32_t, master_source> master_sources;
static std::unordered_map<uint32_t, int> master_networks;  // entries per /24 (ip >> 8)
// The list's content changes bump the generation; the documents are rebuilt
// from it when they are asked for.
static uint64_t master_generation;
static uint64_t master_built_generation;
static double master_built_at = MASTER_NEVER;
static uint64_t master_builds;
static std::shared_ptr<const master_document> master_list_doc, master_page_doc;
// Refusal log limiter: lines in the current second, and those left out.
static double master_log_second = MASTER_NEVER;
static int master_log_lines;
static int master_log_dropped;

static std::mutex master_fetch_lock;
static std::unordered_map<uint32_t, master_bucket> master_fetch_buckets;

void master_init(const master_options& options) {
    {
        std::lock_guard<std::mutex> g(master_lock);
        master_opts = options;
        master_entries.clear();
        master_sources.clear();
        master_networks.clear();
        master_generation = 0;
        master_built_generation = 0;
        master_built_at = MASTER_NEVER;
        master_builds = 0;
        master_list_doc.reset();
        master_page_doc.reset();
        master_log_second = MASTER_NEVER;
        master_log_lines = 0;
        master_log_dropped = 0;
    }
    std::lock_guard<std::mutex> g(master_fetch_lock);
    master_fetch_buckets.clear();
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

// The object of a body or an answer; false with the reason in *error.
static bool master_parse_object(std::string_view text, nlohmann::json* out, std::string* error) {
    *out = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (out->is_discarded()) {
        *error = "not JSON";
        return false;
    }
    if (!out->is_object()) {
        *error = "not a JSON object";
        return false;
    }
    return true;
}

// The fields an announcement and a server's answer share, checked alike.
static bool master_parse_description(const nlohmann::json& j, master_report* out, std::string* error) {
    long players = 0, slots = 0;
    if (!master_int_field(j, "players_max", 1, 255, &slots, error) ||
        !master_int_field(j, "players_current", 0, slots, &players, error) ||
        !master_text_field(j, "name", SERVERLIST_NAME_MAX, &out->name, error) ||
        !master_text_field(j, "map", SERVERLIST_MAP_MAX, &out->map, error) ||
        !master_text_field(j, "game_mode", SERVERLIST_MODE_MAX, &out->game_mode, error))
        return false;
    if (out->name.empty()) {
        *error = "name is empty";
        return false;
    }
    out->players_current = (int)players;
    out->players_max = (int)slots;
    return true;
}

bool master_parse_announcement(std::string_view body, master_announcement* out, std::string* error) {
    if (body.size() > MASTER_BODY_MAX) {
        *error = "body over 4096 bytes";
        return false;
    }
    nlohmann::json j;
    if (!master_parse_object(body, &j, error))
        return false;
    long port = 0;
    master_report d;
    if (!master_int_field(j, "port", 1, 65535, &port, error) || !master_parse_description(j, &d, error))
        return false;
    master_announcement a{};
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
    a.name = std::move(d.name);
    a.map = std::move(d.map);
    a.game_mode = std::move(d.game_mode);
    a.players_current = d.players_current;
    a.players_max = d.players_max;
    *out = std::move(a);
    return true;
}

bool master_parse_report(std::string_view datagram, master_report* out, std::string* error) {
    if (datagram.size() >= MASTER_ANSWER_MAX) {
        *error = "answer of 512 bytes or more";
        return false;
    }
    nlohmann::json j;
    master_report r;
    if (!master_parse_object(datagram, &j, error) || !master_parse_description(j, &r, error))
        return false;
    *out = std::move(r);
    return true;
}

// --- Budgets -----------------------------------------------------------------------------

// Tokens refilled up to the burst.
static void master_refill(master_bucket* b, double rate, double burst, double now) {
    if (rate > 0 && now > b->updated)
        b->tokens = std::min(burst, b->tokens + (now - b->updated) * rate);
    b->updated = now;
}

static bool master_bucket_full(const master_bucket& b, double rate, double burst, double now) {
    return rate <= 0 || b.tokens + (now - b.updated) * rate >= burst;
}

// 0 and a token taken, or 429 when none is left.
static int master_take(master_bucket* b, double rate, double burst, double now) {
    master_refill(b, rate, burst, now);
    if (b->tokens < 1)
        return 429;
    b->tokens -= 1;
    return 0;
}

static bool master_source_idle(const master_source& s, double now) {
    return s.entries == 0 && master_bucket_full(s.bucket, master_opts.rate, master_opts.burst, now);
}

// Call with master_lock held.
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
    return &(master_sources[ip] = master_source{{master_opts.burst, now}, 0});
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
    return master_take(&s->bucket, master_opts.rate, master_opts.burst, now);
}

int master_admit_fetch(uint32_t ip, double now) {
    // The options change only in master_init, which the HTTP layer never
    // runs beside a request.
    const double rate = master_opts.list_rate, burst = master_opts.list_burst;
    if (rate <= 0)
        return 0;
    std::lock_guard<std::mutex> g(master_fetch_lock);
    auto it = master_fetch_buckets.find(ip);
    if (it == master_fetch_buckets.end()) {
        if ((int)master_fetch_buckets.size() >= master_opts.max_sources)
            std::erase_if(master_fetch_buckets,
                          [&](const auto& kv) { return master_bucket_full(kv.second, rate, burst, now); });
        if ((int)master_fetch_buckets.size() >= master_opts.max_sources)
            return 503;
        it = master_fetch_buckets.emplace(ip, master_bucket{burst, now}).first;
    }
    return master_take(&it->second, rate, burst, now);
}

// --- Entries ----------------------------------------------------------------------------

static bool master_listed(const master_entry& e, double now) {
    return now - e.announced_at <= master_opts.expiry_seconds && now - e.verified_at <= master_opts.expiry_seconds;
}

// Brings the entry's shown state up to date; a change is a new list.
static void master_update_listed(master_entry* e, double now) {
    bool listed = master_listed(*e, now);
    if (listed != e->listed) {
        e->listed = listed;
        master_generation++;
    }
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
        int& network = master_networks[ip >> 8];
        if (network >= master_opts.per_network) {
            if (network == 0)
                master_networks.erase(ip >> 8);
            return {429, "too many servers from this network\n"};
        }
        if ((int)master_entries.size() >= master_opts.max_servers) {
            if (network == 0)
                master_networks.erase(ip >> 8);
            return {503, "the list is full\n"};
        }
        char identifier[40];
        snprintf(identifier, sizeof(identifier), "zorv://%u.%u.%u.%u:%u", ip >> 24, ip >> 16 & 255, ip >> 8 & 255,
                 ip & 255, a.port);
        it = master_entries.emplace(key, master_entry{{}, {}, identifier, now, MASTER_NEVER, MASTER_NEVER, false})
                 .first;
        s->entries++;
        network++;
        LOG_INFO("%s announced, checking it", identifier);
    }
    master_entry& e = it->second;
    if (e.listed && e.a.country != a.country)
        master_generation++;
    e.a = std::move(a);
    e.announced_at = now;
    master_update_listed(&e, now);
    master_reply r{e.listed ? 200 : 202, e.listed ? "listed\n" : "checking\n"};
    // Every announcement asks the server again: the list follows what it
    // says, and one that stops answering drops out even while something
    // keeps announcing for it.
    if (now - e.probe_at >= MASTER_PROBE_SPACING) {
        e.probe_at = now;
        r.probe = true;
        r.probe_ip = ip;
        r.probe_port = e.a.port;
    }
    return r;
}

static bool master_same_report(const master_report& a, const master_report& b) {
    return a.name == b.name && a.map == b.map && a.game_mode == b.game_mode &&
           a.players_current == b.players_current && a.players_max == b.players_max;
}

void master_datagram(uint32_t ip, uint16_t port, std::string_view data, double now) {
    std::string bad;
    master_report report;
    std::string error;
    {
        std::lock_guard<std::mutex> g(master_lock);
        auto it = master_entries.find((uint64_t)ip << 16 | port);
        if (it == master_entries.end())
            return;
        master_entry& e = it->second;
        // Only the first answer to a probe we sent lately counts; anything
        // else costs a lookup, not a parse.
        if (e.probe_at <= e.verified_at || now - e.probe_at > MASTER_PROBE_WINDOW)
            return;
        if (!master_parse_report(data, &report, &error)) {
            bad = e.identifier;
        } else {
            if (e.listed && !master_same_report(e.report, report))
                master_generation++;
            e.report = std::move(report);
            e.verified_at = now;
            bool was_listed = e.listed;
            master_update_listed(&e, now);
            if (e.listed && !was_listed)
                LOG_INFO("%s answered, listed as \"%s\"", e.identifier.c_str(), e.report.name.c_str());
        }
    }
    if (!bad.empty())
        master_log_refusal("ignored the answer of " + bad, 0, error, now);
}

static void master_expire_locked(double now) {
    for (auto it = master_entries.begin(); it != master_entries.end();) {
        master_entry& e = it->second;
        // Never checked and its probe's time is up: a fake or a server that
        // cannot be reached does not hold a place in the list until expiry.
        bool unanswered = e.verified_at == MASTER_NEVER && now - e.probe_at > MASTER_PROBE_WINDOW;
        if (!unanswered && now - e.announced_at <= master_opts.expiry_seconds) {
            master_update_listed(&e, now);
            ++it;
            continue;
        }
        if (unanswered)
            LOG_INFO("%s never answered, dropped", e.identifier.c_str());
        else
            LOG_INFO("%s stopped announcing, dropped", e.identifier.c_str());
        if (e.listed)
            master_generation++;
        uint32_t ip = (uint32_t)(it->first >> 16);
        auto s = master_sources.find(ip);
        if (s != master_sources.end())
            s->second.entries--;
        auto n = master_networks.find(ip >> 8);
        if (n != master_networks.end() && --n->second <= 0)
            master_networks.erase(n);
        it = master_entries.erase(it);
    }
    master_prune_sources(now);
}

void master_expire(double now) {
    std::lock_guard<std::mutex> g(master_lock);
    master_expire_locked(now);
}

// --- Documents --------------------------------------------------------------------------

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

// A strong validator: the text's 64-bit FNV-1a hash, quoted. The same list
// gets the same one from any master and across restarts.
static std::string master_etag(const std::string& text) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text)
        h = (h ^ c) * 1099511628211ull;
    char out[24];
    snprintf(out, sizeof(out), "\"%016llx\"", (unsigned long long)h);
    return out;
}

static std::shared_ptr<const master_document> master_document_of(std::string text) {
    auto d = std::make_shared<master_document>();
    d->etag = master_etag(text);
    d->text = std::move(text);
    return d;
}

// Both documents from the listed entries; call with master_lock held.
static void master_build_locked(double now) {
    // Written directly: nlohmann builds a tree first and takes ten times as long.
    std::string text = "[";
    char numbers[64];
    std::vector<master_page_row> rows;
    for (const auto& [key, e] : master_entries) {
        if (!e.listed)
            continue;
        rows.push_back({&e.report, &e.identifier, &e.a.country});
        if (text.size() > 1)
            text += ',';
        text += "{\"name\":";
        master_json_text(&text, e.report.name);
        text += ",\"map\":";
        master_json_text(&text, e.report.map);
        text += ",\"game_mode\":";
        master_json_text(&text, e.report.game_mode);
        text += ",\"identifier\":";
        master_json_text(&text, e.identifier);
        text += ",\"country\":";
        master_json_text(&text, e.a.country);
        snprintf(numbers, sizeof(numbers), ",\"players_current\":%d,\"players_max\":%d}", e.report.players_current,
                 e.report.players_max);
        text += numbers;
    }
    text += ']';
    // The page shows the busiest servers first, as the game's browser does.
    std::stable_sort(rows.begin(), rows.end(), [](const master_page_row& a, const master_page_row& b) {
        if (a.report->players_current != b.report->players_current)
            return a.report->players_current > b.report->players_current;
        return a.report->name < b.report->name;
    });
    master_list_doc = master_document_of(std::move(text));
    master_page_doc = master_document_of(master_page_html(rows.data(), rows.size()));
    master_built_generation = master_generation;
    master_built_at = now;
    master_builds++;
}

// The documents, rebuilt first when the list has changed since they were
// built (and the last build is a second old); call with master_lock held.
static void master_documents_locked(double now) {
    if (master_list_doc && now - master_built_at < MASTER_REBUILD_SPACING)
        return;
    master_expire_locked(now);
    if (!master_list_doc || master_generation != master_built_generation)
        master_build_locked(now);
}

std::shared_ptr<const master_document> master_list(double now) {
    std::lock_guard<std::mutex> g(master_lock);
    master_documents_locked(now);
    return master_list_doc;
}

std::shared_ptr<const master_document> master_page(double now) {
    std::lock_guard<std::mutex> g(master_lock);
    master_documents_locked(now);
    return master_page_doc;
}

bool master_etag_matches(std::string_view header, std::string_view etag) {
    // A list of validators separated by commas; a weak one ("W/...") matches
    // by its text, as conditional GETs compare.
    while (!header.empty()) {
        size_t comma = header.find(',');
        std::string_view item = header.substr(0, comma);
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
            item.remove_suffix(1);
        if (item == "*")
            return true;
        if (item.starts_with("W/"))
            item.remove_prefix(2);
        if (!item.empty() && item == etag)
            return true;
    }
    return false;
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

uint64_t master_build_count(void) {
    std::lock_guard<std::mutex> g(master_lock);
    return master_builds;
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
    if (status == 0)  // not a request: `remote` says what was refused
        LOG_WARN("%.*s: %s", (int)remote.size(), remote.data(), shown.c_str());
    else
        LOG_WARN("refused a request from %.*s: %d %s", (int)remote.size(), remote.data(), status, shown.c_str());
}
