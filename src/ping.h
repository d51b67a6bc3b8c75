#pragma once
// Server pings and LAN discovery: a queue of servers, one background thread
// that sends "HELLO" and times the "HI" answers with up to three retries,
// and a "HELLOLAN" broadcast that local servers answer with a JSON
// description. Results go to the server list through two callbacks, always
// called with the queue's mutex released.
#include <cstddef>
#include <cstdint>
#include <span>

#include "serverlist.h"

// One server of the server list (the master list's entries and LAN answers).
struct serverlist_entry {
    int32_t players_current;  // negative shows as "-"
    int32_t players_max;
    char name[32];
    char map[21];
    char game_mode[11];  // at most 7 characters are used
    int32_t ping;        // ms, -1 until measured
    char identifier[32];  // "zorv://..." address
    char country[4];      // "LAN" for servers found on the local network
};
static_assert(sizeof(serverlist_entry) == 112);

// The longest texts taken from outside into an entry: SERVERLIST_*_MAX (serverlist.h).

// Retry timing of a silent server: "HELLO" again after this many seconds,
// at most this many times, then it is dropped.
constexpr float PING_RETRY_SECONDS = 2.0f;
constexpr int PING_RETRIES = 3;
constexpr int PING_LAN_PORT_FIRST = 32880;
constexpr int PING_LAN_PORT_LAST = 32889;

// Result: (entry, seconds, null) for a LAN server; (null, seconds,
// identifier) for an answer from a queued server.
using ping_result_callback = void (*)(serverlist_entry* entry, float seconds, const char* identifier);
using ping_done_callback = void (*)(void);

// Queue, the ping and LAN sockets (non-blocking; LAN with broadcast).
void ping_init(void);
// Queues a server and sends its first "HELLO" at once.
void ping_add(const char* host, unsigned int port, const char* identifier);
// Stores the callbacks and starts the thread, after ending one that still
// runs (it served the same queue). `broadcast` is the LAN discovery address;
// empty or null sends no "HELLOLAN".
void ping_start(ping_done_callback done, ping_result_callback result, const char* broadcast);
// Empties the queue; a running thread ends after its current pass.
void ping_clear(void);
// Ends the thread and closes both sockets (program exit).
void ping_deinit(void);
// True while the ping thread runs (tests).
bool ping_running(void);
// Entries queued right now (tests).
int ping_queued(void);

// "zorv://%i:%i" of an IPv4 address (first octet in the lowest byte) as a
// signed number, and the port.
void ping_lan_identifier(uint32_t address, uint16_t port, char* out, size_t size);
// A LAN answer: a JSON object with "name", "game_mode", "map",
// "players_current" and "players_max". Fills `out` (country "LAN", the
// identifier from the sender, the given ping in ms); false, with `out`
// untouched, for anything that is not a JSON object.
bool ping_lan_entry(std::span<const uint8_t> datagram, uint32_t address, uint16_t port, int ping_ms,
                    serverlist_entry* out);
// True for an answer that counts as a ping: exactly "HI", or "HI" and a 0 byte.
bool ping_is_answer(std::span<const uint8_t> datagram);
