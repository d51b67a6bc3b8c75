#pragma once
// The master list service: game servers announce themselves with a small
// JSON body, the master asks each one about itself with the "HELLOLAN"
// datagram that LAN discovery uses, lists what the server answers (its
// name, map, mode and player counts, not what the announcement claimed),
// and serves the list as one JSON array and as a web page.
//
// master.cpp is the request handling without sockets (unit tests and the
// benchmark call it directly); master_http.cpp puts it behind libmicrohttpd
// and a UDP socket. All functions are safe from any thread: one mutex guards
// the entries, another the fetch budgets.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "serverlist.h"
#include "version.h"

// The texts a client keeps of an entry are SERVERLIST_*_MAX (serverlist.h).
constexpr size_t MASTER_BODY_MAX = 4096;
constexpr size_t MASTER_ANSWER_MAX = SERVERLIST_ANSWER_MAX;
// Seconds a client or a proxy may keep the list before asking again.
constexpr int MASTER_LIST_MAX_AGE = 5;

struct master_options {
    std::string bind = "127.0.0.1";
    uint16_t port = 32886;  // 0: any free port
    std::string client_version = VERSION_TEXT;
    double expiry_seconds = 90;  // three missed 30 s announcements
    int per_address = 8;         // servers listed from one address
    int per_network = 16;        // servers listed from one /24
    int max_servers = 10000;     // the whole list
    double rate = 5;             // announcements a second per address (0: no limit)
    double burst = 20;           // announcements an address may make at once
    // Everything else (the list, the page, the version): generous, so that a
    // café or a carrier-grade NAT of players refreshing is served.
    double list_rate = 250;      // fetches a second per address (0: no limit)
    double list_burst = 500;
    int max_sources = 65536;     // addresses tracked by each of the two budgets
    // The HTTP layer: open connections in all and from one address, and the
    // seconds a request's head and body must arrive in (and an idle
    // connection is kept).
    int max_connections = 8192;
    int connections_per_address = 32;
    double request_timeout = 10;
    int threads = 4;
};

// One announcement as read from a body: texts already cut to the client's lengths.
struct master_announcement {
    uint16_t port;
    std::string name, map, game_mode, country;
    int players_current, players_max;
};

// What a server says about itself in its answer to "HELLOLAN".
struct master_report {
    std::string name, map, game_mode;
    int players_current, players_max;
};

// What the HTTP layer sends back, and the datagram it should send.
struct master_reply {
    int status;
    std::string body;
    bool probe = false;  // send "HELLOLAN" to probe_ip:probe_port
    uint32_t probe_ip = 0;   // host order
    uint16_t probe_port = 0;
};

// A built document and its validator (a quoted hash of the text).
struct master_document {
    std::string text;
    std::string etag;
};

// Resets the module state with these options.
void master_init(const master_options& options);
const master_options& master_config(void);

// The body of POST /announce; false with the reason in *error.
bool master_parse_announcement(std::string_view body, master_announcement* out, std::string* error);
// A server's answer to "HELLOLAN"; false with the reason in *error.
bool master_parse_report(std::string_view datagram, master_report* out, std::string* error);
// A dotted IPv4 address (or an IPv4-mapped IPv6 one) in host order.
bool master_parse_ipv4(std::string_view text, uint32_t* out);
// The request-rate checks, one budget for announcements and one for
// everything else: 0 when admitted, else the status to answer (429 over the
// rate, 503 when too many addresses are being tracked).
int master_admit(std::string_view remote, double now);
int master_admit_fetch(uint32_t ip, double now);
// POST /announce from `remote` (the connection's address, never a field of the body).
master_reply master_announce(std::string_view remote, std::string_view body, double now);
// A datagram that reached the master's UDP socket from ip:port (host order):
// a server's answer to our probe lists it with what it reports.
void master_datagram(uint32_t ip, uint16_t port, std::string_view data, double now);
// GET /serverlist.json and GET /: the JSON array and the web page of the
// checked, unexpired servers. Both are rebuilt when the list has changed,
// at most once a second; callers share the built documents.
std::shared_ptr<const master_document> master_list(double now);
std::shared_ptr<const master_document> master_page(double now);
// True when an If-None-Match header value names this validator (or is "*").
bool master_etag_matches(std::string_view if_none_match, std::string_view etag);
// Drops entries whose announcements have stopped and idle rate-limit records.
void master_expire(double now);

// For tests and the benchmark: entries held (listed or not), listed, and
// the list's builds so far.
size_t master_entry_count(void);
size_t master_listed_count(double now);
uint64_t master_build_count(void);

// Logs a refused request, at most a few lines a second (then a count);
// status 0 logs "<remote>: <reason>" for what is not a request.
void master_log_refusal(std::string_view remote, int status, std::string_view reason, double now);

// --- master_page.cpp: the web page -------------------------------------------------
struct master_page_row {
    const master_report* report;
    const std::string* identifier;
    const std::string* country;
};
// The whole page for these rows (in the order given), every text escaped.
std::string master_page_html(const master_page_row* rows, size_t count);
// Text for HTML content and attribute values: & < > " ' as entities.
void master_html_text(std::string* out, std::string_view text);
// The page's sorting script, served at /list.js.
std::string_view master_page_script(void);

// --- master_http.cpp: the service on real sockets ---------------------------------
// Binds the HTTP port and the UDP socket; false (after a log line) on failure.
// The port it got is master_http_port().
bool master_http_start(void);
uint16_t master_http_port(void);
// Serves until master_http_stop() (from any thread or a signal's flag watcher).
void master_http_run(void);
void master_http_stop(void);
// Connections open right now (tests and the benchmark).
size_t master_http_connections(void);
// Seconds on the service's steady clock.
double master_now(void);
