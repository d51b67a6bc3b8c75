// Announcements to master servers (--master URL, repeatable). Each master
// has its own worker thread that posts this server's description to the
// master's /announce: at start, every announce interval, and soon after the
// description changes (players, map, mode); a master that fails is retried
// with a growing delay. The game loop only hands over a new description
// under a mutex, so it never waits for the network.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "announce.h"
#include "info.h"
#include "log.h"
#include "server.h"
#include "world.h"

namespace {

struct announce_master {
    std::string url;   // as given on the command line
    std::string host;  // from the URL
    int port;
    std::string path;  // the URL's path + "/announce"
    std::thread worker;
    httplib::Client* active = nullptr;  // the request in flight, under announce_lock
};

using announce_clock = std::chrono::steady_clock;

constexpr int ANNOUNCE_MAX_MASTERS = 8;
// After a change: a short pause so that a burst of joins makes one
// announcement, and never two announcements within the minimum gap.
constexpr auto ANNOUNCE_SETTLE = std::chrono::seconds(2);
constexpr auto ANNOUNCE_MIN_GAP = std::chrono::seconds(5);
constexpr int ANNOUNCE_RETRY_FIRST = 5;   // seconds after the first failure, doubling
constexpr int ANNOUNCE_RETRY_MAX = 300;

}  // namespace

// Program state: masters from the command line, then the workers' shared state.
static std::vector<announce_master> announce_masters;
static std::mutex announce_lock;
static std::condition_variable announce_wake;
static bool announce_stopping;            // under announce_lock
static std::string announce_body;         // the latest description, under announce_lock
static uint64_t announce_generation;      // bumped with every new description
// Main thread only: what the last description said.
static int announce_seen_players = -1;
static int announce_seen_max = -1;
static uint8_t announce_seen_mode;
static std::string announce_seen_map;

bool announce_add_master(const char* url) {
    if (!url || strncmp(url, "http://", 7) != 0 || announce_masters.size() >= ANNOUNCE_MAX_MASTERS)
        return false;
    std::string rest(url + 7);
    size_t host_end = rest.find_first_of(":/");
    std::string host = rest.substr(0, host_end);
    int port = 80;
    std::string path;
    if (host_end != std::string::npos && rest[host_end] == ':') {
        size_t port_end = rest.find('/', host_end);
        std::string digits = rest.substr(host_end + 1, port_end == std::string::npos ? std::string::npos
                                                                                   : port_end - host_end - 1);
        long n = 0;
        if (!server_number(digits.c_str(), 1, 65535, &n))
            return false;
        port = (int)n;
        path = port_end == std::string::npos ? "" : rest.substr(port_end);
    } else if (host_end != std::string::npos) {
        path = rest.substr(host_end);
    }
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    if (host.empty() || host.size() > 255)
        return false;
    for (char c : host + path)
        if ((unsigned char)c <= 32 || (unsigned char)c >= 127)
            return false;
    announce_master& m = announce_masters.emplace_back();
    m.url = url;
    m.host = host;
    m.port = port;
    m.path = path + "/announce";
    return true;
}

// The master's answer text for a log line: short and printable.
static std::string announce_printable(const std::string& s) {
    std::string out = s.substr(0, 80);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    for (char& c : out)
        if ((unsigned char)c < 32 || (unsigned char)c >= 127)
            c = '?';
    return out;
}

// One POST; true when the master took it (200 listed, 202 being checked).
static bool announce_post(announce_master& m, const std::string& body, std::string* why) {
    httplib::Client client(m.host, m.port);
    client.set_connection_timeout(2, 0);
    client.set_read_timeout(3, 0);
    client.set_write_timeout(3, 0);
    client.set_keep_alive(false);
    client.set_tcp_nodelay(true);
    {
        std::lock_guard<std::mutex> g(announce_lock);
        if (announce_stopping)
            return false;
        m.active = &client;
    }
    httplib::Result res = client.Post(m.path.c_str(), body, "application/json");
    {
        std::lock_guard<std::mutex> g(announce_lock);
        m.active = nullptr;
    }
    if (!res) {
        *why = httplib::to_string(res.error());
        return false;
    }
    if (res->status / 100 != 2) {
        *why = "answered " + std::to_string(res->status) + " " + announce_printable(res->body);
        return false;
    }
    return true;
}

static void announce_worker(announce_master* m) {
    const auto interval = std::chrono::seconds(server_opts.announce_interval);
    announce_clock::time_point next = announce_clock::now(), last_sent = next - ANNOUNCE_MIN_GAP;
    uint64_t seen = 0;
    int failures = 0;
    bool ok_before = false;
    std::unique_lock<std::mutex> lock(announce_lock);
    while (!announce_stopping) {
        auto now = announce_clock::now();
        if (announce_generation != seen) {
            // A new description: soon, unless the master is being given a rest.
            if (seen != 0 && failures == 0)
                next = std::min(next, std::max(now + ANNOUNCE_SETTLE, last_sent + ANNOUNCE_MIN_GAP));
            seen = announce_generation;
        }
        if (seen == 0 || now < next) {
            if (seen == 0)
                announce_wake.wait(lock);
            else
                announce_wake.wait_until(lock, next);
            continue;
        }
        std::string body = announce_body;
        lock.unlock();
        std::string why;
        bool ok = announce_post(*m, body, &why);
        lock.lock();
        if (announce_stopping)
            break;
        last_sent = announce_clock::now();
        if (ok) {
            if (!ok_before || failures > 0)
                LOG_INFO("announced to master %s", m->url.c_str());
            else
                LOG_DEBUG("announced to master %s", m->url.c_str());
            ok_before = true;
            failures = 0;
            next = last_sent + interval;
        } else {
            int delay = std::min(ANNOUNCE_RETRY_MAX, ANNOUNCE_RETRY_FIRST << std::min(failures, 10));
            failures++;
            LOG_WARN("announcement to master %s failed (%s); next try in %d s", m->url.c_str(), why.c_str(), delay);
            next = last_sent + std::chrono::seconds(delay);
        }
    }
}

void announce_start(void) {
    {
        std::lock_guard<std::mutex> g(announce_lock);
        announce_stopping = false;
    }
    for (announce_master& m : announce_masters) {
        LOG_INFO("announcing to master %s every %d s", m.url.c_str(), server_opts.announce_interval);
        m.worker = std::thread(announce_worker, &m);
    }
}

void announce_update(void) {
    if (announce_masters.empty())
        return;
    int players = server_player_count();
    if (players == announce_seen_players && server_opts.max_players == announce_seen_max &&
        server_opts.mode == announce_seen_mode && announce_seen_map == world_name())
        return;
    announce_seen_players = players;
    announce_seen_max = server_opts.max_players;
    announce_seen_mode = server_opts.mode;
    announce_seen_map = world_name();
    // The LAN answer already describes the server in the list's terms; the
    // master adds the address the announcement comes from.
    nlohmann::json j = nlohmann::json::parse(info_lan_json(), nullptr, false);
    if (!j.is_object())
        return;
    j["port"] = server_opts.port;
    std::lock_guard<std::mutex> g(announce_lock);
    announce_body = j.dump();
    announce_generation++;
    announce_wake.notify_all();
}

void announce_stop(void) {
    {
        std::lock_guard<std::mutex> g(announce_lock);
        announce_stopping = true;
        // A request in flight to a master that does not answer ends now, not at its timeout.
        for (announce_master& m : announce_masters)
            if (m.active)
                m.active->stop();
        announce_wake.notify_all();
    }
    for (announce_master& m : announce_masters)
        if (m.worker.joinable())
            m.worker.join();
}
