#include "ping.h"

#include <enet/enet.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "log.h"
#include "ping_json.h"
#include "window_clock.h"

struct ping_entry {
    ENetAddress address;
    float time_sent;
    char identifier[32];
    int retries;
};

// What one pass found, handed to the callbacks once the queue is unlocked.
struct ping_result {
    bool lan;
    serverlist_entry entry;
    float seconds;
    char identifier[32];
};

// Program: the sockets (ping_init to ping_deinit). The queue is
// guarded by ping_lock; the thread and its callbacks are main-thread state
// (set before the thread starts, read by it afterwards).
static std::mutex ping_lock;
static std::vector<ping_entry> ping_queue;
static ENetSocket ping_socket = ENET_SOCKET_NULL;
static ENetSocket ping_lan_socket = ENET_SOCKET_NULL;
static std::thread ping_thread;
static std::atomic<bool> ping_stop{false};
static std::atomic<bool> ping_active{false};
static ping_done_callback ping_on_done = nullptr;
static ping_result_callback ping_on_result = nullptr;
static char ping_broadcast_address[64];

static ENetSocket ping_open_socket(bool broadcast) {
    ENetSocket s = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    if (s == ENET_SOCKET_NULL) {
        LOG_ERROR("Could not create a ping socket");
        return s;
    }
    enet_socket_set_option(s, ENET_SOCKOPT_NONBLOCK, 1);
    if (broadcast)
        enet_socket_set_option(s, ENET_SOCKOPT_BROADCAST, 1);
    return s;
}

void ping_init(void) {
    // A thread object still joinable at exit would end the program with an
    // abort: whoever exits without main_exit still gets the thread joined.
    static bool exit_registered = false;
    if (!exit_registered)
        atexit(ping_deinit);
    exit_registered = true;
    std::lock_guard lock(ping_lock);
    ping_queue.clear();
    if (ping_socket == ENET_SOCKET_NULL)
        ping_socket = ping_open_socket(false);
    if (ping_lan_socket == ENET_SOCKET_NULL)
        ping_lan_socket = ping_open_socket(true);
}

static void ping_send(ENetSocket s, const ENetAddress* to, const char* text) {
    if (s == ENET_SOCKET_NULL)
        return;
    ENetBuffer buffer;
    buffer.data = (void*)text;
    buffer.dataLength = strlen(text);
    enet_socket_send(s, to, &buffer, 1);
}

void ping_add(const char* host, unsigned int port, const char* identifier) {
    ping_entry e = {};
    // A name that does not resolve is pinged wherever resolution left it
    // and dropped after the retries.
    if (enet_address_set_host_ip(&e.address, host) != 0)
        enet_address_set_host(&e.address, host);
    e.address.port = (enet_uint16)port;
    snprintf(e.identifier, sizeof(e.identifier), "%s", identifier ? identifier : "");
    std::lock_guard lock(ping_lock);
    e.time_sent = window_clock();
    ping_queue.push_back(e);
    ping_send(ping_socket, &e.address, "HELLO");
}

void ping_clear(void) {
    std::lock_guard lock(ping_lock);
    ping_queue.clear();
}

bool ping_running(void) {
    return ping_active.load();
}

int ping_queued(void) {
    std::lock_guard lock(ping_lock);
    return (int)ping_queue.size();
}

void ping_lan_identifier(uint32_t address, uint16_t port, char* out, size_t size) {
    snprintf(out, size, "zorv://%i:%i", (int32_t)address, (int)port);
}

bool ping_is_answer(std::span<const uint8_t> d) {
    if (d.size() == 2 || (d.size() == 3 && d[2] == 0))
        return d[0] == 'H' && d[1] == 'I';
    return false;
}

bool ping_lan_entry(std::span<const uint8_t> datagram, uint32_t address, uint16_t port, int ping_ms,
                    serverlist_entry* out) {
    auto json = nlohmann::json::parse(datagram.begin(), datagram.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return false;
    ping_json_fill(json, out);
    ping_lan_identifier(address, port, out->identifier, sizeof(out->identifier));
    strcpy(out->country, "LAN");
    out->ping = ping_ms;
    return true;
}

// The address with its first octet in the lowest byte, whatever the byte
// order of the machine (ENet keeps it in network order).
static uint32_t ping_address_number(const ENetAddress& a) {
    uint8_t bytes[4];
    memcpy(bytes, &a.host, 4);
    return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 | (uint32_t)bytes[3] << 24;
}

// One datagram into a zeroed buffer of the longest answer; its length, or -1 for none or
// an error (a datagram too long for the buffer counts as an error).
static int ping_receive(ENetSocket s, uint8_t (&data)[SERVERLIST_ANSWER_MAX], ENetAddress* from) {
    memset(data, 0, sizeof(data));
    ENetBuffer buffer;
    buffer.data = data;
    buffer.dataLength = sizeof(data);
    int n = enet_socket_receive(s, from, &buffer, 1);
    return n > 0 ? n : -1;
}

static void ping_read_answers(std::vector<ping_result>& results) {
    uint8_t data[SERVERLIST_ANSWER_MAX];
    ENetAddress from;
    // Bounded, so a socket that keeps reporting errors cannot hold the pass.
    for (int i = 0; i < 1024; i++) {
        int n = ping_receive(ping_socket, data, &from);
        if (n < 0)
            return;
        for (size_t k = ping_queue.size(); k-- > 0;) {
            const ping_entry& e = ping_queue[k];
            if (e.address.host != from.host || e.address.port != from.port)
                continue;
            if (ping_is_answer(std::span<const uint8_t>(data, (size_t)n))) {
                ping_result r = {};
                r.seconds = window_clock() - e.time_sent;
                memcpy(r.identifier, e.identifier, sizeof(r.identifier));
                results.push_back(r);
            }
            // Any answer ends the pinging of that server.
            ping_queue.erase(ping_queue.begin() + (long)k);
            break;
        }
    }
}

static void ping_retry(void) {
    float now = window_clock();
    bool resent = false;
    for (size_t k = ping_queue.size(); k-- > 0;) {
        ping_entry& e = ping_queue[k];
        if (now - e.time_sent <= PING_RETRY_SECONDS)
            continue;
        if (e.retries < PING_RETRIES) {
            ping_send(ping_socket, &e.address, "HELLO");
            e.time_sent = now;
            e.retries++;
            resent = true;
        } else {
            ping_queue.erase(ping_queue.begin() + (long)k);
        }
    }
    if (resent)
        LOG_WARN("Ping timeout on some server(s), retrying");
}

static void ping_read_lan(std::vector<ping_result>& results, float start) {
    uint8_t data[SERVERLIST_ANSWER_MAX];
    ENetAddress from;
    if (ping_lan_socket == ENET_SOCKET_NULL)
        return;
    int n = ping_receive(ping_lan_socket, data, &from);
    if (n < 0)
        return;
    float seconds = window_clock() - start;
    ping_result r = {};
    r.lan = true;
    r.seconds = seconds;
    int ms = (int)std::ceil(seconds * 1000.0f);
    if (ping_lan_entry(std::span<const uint8_t>(data, (size_t)n), ping_address_number(from), from.port, ms,
                       &r.entry))
        results.push_back(r);
}

static void ping_broadcast(const char* address) {
    if (!address[0])
        return;
    ENetAddress to;
    if (enet_address_set_host_ip(&to, address) != 0) {
        LOG_WARN("LAN broadcast address %s is not an IPv4 address", address);
        return;
    }
    for (int port = PING_LAN_PORT_FIRST; port <= PING_LAN_PORT_LAST; port++) {
        to.port = (enet_uint16)port;
        ping_send(ping_lan_socket, &to, "HELLOLAN");
    }
}

static void ping_deliver(const std::vector<ping_result>& results) {
    for (const ping_result& r : results) {
        serverlist_entry entry = r.entry;
        if (!ping_on_result)
            continue;
        if (r.lan)
            ping_on_result(&entry, r.seconds, nullptr);
        else
            ping_on_result(nullptr, r.seconds, r.identifier);
    }
}

// The thread: passes over answers, retries and one LAN datagram under the
// queue's mutex; the callbacks run after it is released, so the pinger
// never waits for the server list's mutex while holding its own.
static void ping_run(void) {
    ping_broadcast(ping_broadcast_address);
    float start = window_clock();
    std::vector<ping_result> results;
    for (;;) {
        bool done;
        results.clear();
        {
            std::lock_guard lock(ping_lock);
            ping_read_answers(results);
            ping_retry();
            ping_read_lan(results, start);
            done = ping_queue.empty() || ping_stop.load();
        }
        ping_deliver(results);
        if (done)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (ping_on_done)
        ping_on_done();
    LOG_INFO("Ping thread stopped");
    ping_active.store(false);
}

static void ping_join(void) {
    if (!ping_thread.joinable())
        return;
    ping_stop.store(true);
    ping_thread.join();
    ping_stop.store(false);
}

void ping_start(ping_done_callback done, ping_result_callback result, const char* broadcast) {
    ping_join();
    ping_on_done = done;
    ping_on_result = result;
    snprintf(ping_broadcast_address, sizeof(ping_broadcast_address), "%s", broadcast ? broadcast : "");
    ping_active.store(true);
    ping_thread = std::thread(ping_run);
}

void ping_deinit(void) {
    ping_join();
    std::lock_guard lock(ping_lock);
    ping_queue.clear();
    if (ping_socket != ENET_SOCKET_NULL)
        enet_socket_destroy(ping_socket);
    if (ping_lan_socket != ENET_SOCKET_NULL)
        enet_socket_destroy(ping_lan_socket);
    ping_socket = ENET_SOCKET_NULL;
    ping_lan_socket = ENET_SOCKET_NULL;
}
