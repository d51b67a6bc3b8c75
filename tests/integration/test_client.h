#pragma once
// Helpers for tests against the real server: start and stop the server
// executable ($QT_RUN_DIR/quarrytide-server) on a free loopback port, feed
// its console, search its log; and a small ENet test client that speaks the
// wire format. Everything stays on 127.0.0.1.
#include <sys/resource.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "network_packets.h"

struct _ENetHost;
struct _ENetPeer;

// --- The server process ---------------------------------------------------------------

struct test_server {
    pid_t pid = -1;
    uint16_t port = 0;
    int stdin_fd = -1;
    int log_fd = -1;
    std::thread reader;  // drains the server's standard error into `log`
    std::mutex lock;
    std::string log;
    std::atomic<bool> exited{false};
    int exit_status = 0;
    rusage usage{};  // filled by test_server_stop
    ~test_server();
};

// Starts the server with --bind 127.0.0.1 --port 0 plus `args`, and waits
// until it logs the port it listens on. False (with the log so far on
// stderr) on failure.
bool test_server_start(test_server* s, const std::vector<std::string>& args);
void test_server_command(test_server* s, const std::string& line);
// Waits until the log contains `needle` (searched from `from`); returns the
// offset just past it, or std::string::npos after the timeout.
size_t test_server_wait_log(test_server* s, const std::string& needle, int timeout_ms, size_t from = 0);
std::string test_server_log(test_server* s);
// "quit" on the console, then SIGKILL if it has not ended within 5 s.
// Every time-out of these helpers is stretched by QT_TEST_TIME_SCALE
// (tests/test_time.h).
// Returns the exit status (or -1 when it had to be killed).
int test_server_stop(test_server* s);
// Runs the server with exactly `args` until it exits (a start-up that
// fails, --check-config, --help); its standard output and error go to
// *output. Returns the exit code, or -1 if it did not end within 15 s.
int test_server_run(const std::vector<std::string>& args, std::string* output);
// The server program's path.
std::string test_server_program(void);

// A private folder for the files a test gives the server (configs, maps,
// ban lists), removed afterwards.
struct test_dir {
    std::string path;
    test_dir();
    ~test_dir();
    // Writes the file and returns its path.
    std::string write(const std::string& name, const std::string& text) const;
    std::string read(const std::string& name) const;
};

// --- The client -----------------------------------------------------------------------

struct test_packet {
    uint8_t id;
    std::vector<uint8_t> payload;
};

struct test_client {
    // The loopback address it connects from (127.0.0.1 unless set before
    // the first connect): tests that ban one player use another.
    const char* source = "127.0.0.1";
    _ENetHost* host = nullptr;
    _ENetPeer* peer = nullptr;
    bool connected = false;
    bool disconnected = false;   // the server ended the connection
    uint32_t disconnect_reason = 0;
    std::vector<test_packet> received;  // every packet, in order

    // Filled as packets arrive.
    bool map_started = false;
    PacketMapStart map_start{};
    std::vector<uint8_t> map_data;  // compressed bytes received
    bool state_received = false;
    PacketStateData state{};
    bool spawned = false;  // own PacketPlayerSpawn seen
    bool answer_echo = true;
    bool send_map_cached = false;  // answer the map start with "cached"

    test_client() = default;
    test_client(const test_client&) = delete;
    test_client& operator=(const test_client&) = delete;
    ~test_client();  // closes what is still open
};

// Connects with a protocol version; true once the connection is up (the
// server may still end it at once: see `disconnected`).
bool test_client_connect(test_client* c, uint16_t port, uint32_t version, int timeout_ms = 2000);
// Services the client for about `ms` milliseconds.
void test_client_pump(test_client* c, int ms);
// Services until `done` holds or the timeout passes; returns `done()`.
bool test_client_wait(test_client* c, const std::function<bool()>& done, int timeout_ms);
// Services several clients together until `done` holds.
bool test_clients_wait(std::span<test_client*> clients, const std::function<bool()>& done, int timeout_ms);
// Index of the first received packet with `id` at or after `from`, or -1.
int test_client_find(const test_client* c, uint8_t id, size_t from = 0);
// Waits for a packet with `id` received at or after `from`; decodes it into *out.
template <class T> bool test_client_expect(test_client* c, T* out, int timeout_ms, size_t from = 0) {
    int index = -1;
    test_client_wait(c, [&] { return (index = test_client_find(c, T::id, from)) >= 0; }, timeout_ms);
    return index >= 0 && network_decode(c->received[index].payload, out);
}
void test_client_send_raw(test_client* c, std::span<const uint8_t> bytes);
template <class T> void test_client_send(test_client* c, const T& p) {
    std::vector<uint8_t> buf(NETWORK_PACKET_MAX + NETWORK_ECHO_CAPACITY);
    size_t n = network_encode(p, buf);
    test_client_send_raw(c, {buf.data(), n});
}
// Waits for the map and the state, sends PacketPlayerInfo and waits for the
// own spawn. Returns the player id, or -1.
int test_client_join(test_client* c, uint8_t team, uint8_t weapon, const char* name, int timeout_ms = 8000);
// The received map inflated (empty if it does not inflate).
std::vector<uint8_t> test_client_map(const test_client* c);
void test_client_close(test_client* c);
// Drops the connection without telling the server.
void test_client_reset(test_client* c);

// One datagram to the server's port from a fresh socket; the answer, or "".
std::string test_datagram(uint16_t port, const std::string& message, int timeout_ms = 1000);
