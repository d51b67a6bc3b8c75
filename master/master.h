#pragma once
// The master list service: game servers announce themselves with a small
// JSON body, the master checks each one with a "HELLO" datagram answered by
// "HI", and clients fetch the checked servers as one JSON array.
//
// master.cpp is the request handling without sockets (unit tests and the
// benchmark call it directly); master_http.cpp puts it behind cpp-httplib and
// a UDP socket. All functions are safe from any thread: one mutex guards the
// module state.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "serverlist.h"

// The texts a client keeps of an entry are SERVERLIST_*_MAX (serverlist.h).
constexpr size_t MASTER_BODY_MAX = 4096;

struct master_options {
    std::string bind = "127.0.0.1";
    uint16_t port = 32886;  // 0: any free port
    std::string client_version = "v0.1.3";
    double expiry_seconds = 90;  // three missed 30 s announcements
    int per_address = 8;         // servers listed from one address
    int max_servers = 10000;     // the whole list
    double rate = 5;             // requests a second per address (0: no limit)
    double burst = 20;           // requests an address may make at once
    int max_sources = 65536;     // addresses tracked for the rate limit
};

// One announcement as read from a body: texts already cut to the client's lengths.
struct master_announcement {
    uint16_t port;
    std::string name, map, game_mode, country;
    int players_current, players_max;
};

// What the HTTP layer sends back, and the datagram it should send.
struct master_reply {
    int status;
    std::string body;
    bool probe = false;  // send "HELLO" to probe_ip:probe_port
    uint32_t probe_ip = 0;   // host order
    uint16_t probe_port = 0;
};

// Resets the module state with these options.
void master_init(const master_options& options);
const master_options& master_config(void);

// The body of POST /announce; false with the reason in *error.
bool master_parse_announcement(std::string_view body, master_announcement* out, std::string* error);
// A dotted IPv4 address (or an IPv4-mapped IPv6 one) in host order.
bool master_parse_ipv4(std::string_view text, uint32_t* out);
// The request-rate check for any request from `remote`: 0 when admitted,
// else the status to answer (429 over the rate, 503 when too many addresses
// are being tracked).
int master_admit(std::string_view remote, double now);
// POST /announce from `remote` (the connection's address, never a field of the body).
master_reply master_announce(std::string_view remote, std::string_view body, double now);
// A datagram that reached the master's UDP socket from ip:port (host order):
// "HI" (or "HI" and a 0 byte) from a server being checked marks it verified.
void master_datagram(uint32_t ip, uint16_t port, std::string_view data, double now);
// GET /serverlist.json: the JSON array of checked, unexpired servers. Rebuilt
// at most once a second; callers share the built text.
std::shared_ptr<const std::string> master_list(double now);
// Drops entries whose announcements have stopped and idle rate-limit records.
void master_expire(double now);

// For tests and the benchmark: entries held (listed or not), and listed.
size_t master_entry_count(void);
size_t master_listed_count(double now);

// Logs a refused request, at most a few lines a second (then a count).
void master_log_refusal(std::string_view remote, int status, std::string_view reason, double now);

// --- master_http.cpp: the service on real sockets ---------------------------------
// Binds the HTTP port and the UDP socket; false (after a log line) on failure.
// The port it got is master_http_port().
bool master_http_start(void);
uint16_t master_http_port(void);
// Serves until master_http_stop() (from any thread or a signal's flag watcher).
void master_http_run(void);
void master_http_stop(void);
// Seconds on the service's steady clock.
double master_now(void);
