// The HTTP client, the server list and the pinger over loopback: a real
// HTTP server (python3 -m http.server on 127.0.0.1, port 0) serving the
// list, our master and game server (the fallback master, the validator
// round trip), our game server answering pings and LAN discovery, and small
// UDP servers of the test's own that answer late, wrongly or never. These
// also run under ThreadSanitizer (make tsan): the ping thread against the list.
#include <arpa/inet.h>
#include <enet/enet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "http.h"
#include "hud.h"
#include "hud_serverlist.h"
#include "input.h"
#include "log.h"
#include "ping.h"
#include "spine_fixtures.h"
#include "test_stream.h"
#include "test_time.h"
#include "window_clock.h"

// Exercises the HTTP client, server list and pinger against live peers: child processes for the
// web and game servers, and threads with UDP sockets for peers that misbehave. The ping callbacks
// carry no context argument, so their results travel through the global `reported` into the
// fixture's `reports`, under its lock. The fixtures set that pointer before ping_init and clear it
// after ping_deinit. Tests then poll for an expected state within a time limit, since nothing here
// completes at a known moment.
extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;

// A child process with its standard output and error in one pipe.
struct child {
    // -1 means "none" for both the process and the pipe, which lets stop() run in any state.
    pid_t pid = -1;
    int out = -1;
    std::string text;

    bool start(const std::vector<std::string>& args, const std::string& cwd) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        std::string previous = std::filesystem::current_path();
        std::filesystem::current_path(cwd);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back((char*)a.c_str());
        argv.push_back(nullptr);
        int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        std::filesystem::current_path(previous);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out = fds[0];
        if (err != 0)
            pid = -1;
        return err == 0;
    }
    // Reads output until it holds `needle` (from `from` on) or the process
    // ends; true if found.
    bool wait_for(const std::string& needle, int timeout_ms, size_t from = 0) {
        auto deadline = clock_type::now() + std::chrono::milliseconds(test_time_ms(timeout_ms));
        while (text.find(needle, from) == std::string::npos) {
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count();
            if (left <= 0)
                return false;
            pollfd p = {out, POLLIN, 0};
            if (poll(&p, 1, left) <= 0)
                continue;
            char buf[4096];
            ssize_t n = read(out, buf, sizeof(buf));
            if (n <= 0)
                return false;
            text.append(buf, (size_t)n);
        }
        return true;
    }
    void stop() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0)
            close(out);
        pid = -1;
        out = -1;
    }
    ~child() { stop(); }
};

// An unset variable becomes an empty string, which server_built takes as "not built".
std::string run_dir(void) {
    const char* dir = getenv("QT_RUN_DIR");
    return dir ? dir : "";
}

bool server_built(void) {
    return !run_dir().empty() && access((run_dir() + "/quarrytide-server").c_str(), X_OK) == 0;
}

// Our game server on the first port of `ports` it can listen on.
bool start_game_server(child* c, const std::string& bind, std::vector<int> ports, const std::string& name,
                       int* port) {
    for (int p : ports) {
        // One child per port: if it does not come to listen, its destructor kills it before the
        // next port is tried.
        child attempt;
        std::vector<std::string> args = {run_dir() + "/quarrytide-server", "--bind", bind, "--port",
                                         std::to_string(p), "--name", name};
        // A program that cannot be spawned will fail the same way on every port, so the search
        // ends here.
        if (!attempt.start(args, run_dir()))
            return false;
        if (attempt.wait_for("listening on", 10000)) {
            // Swapping hands over ownership. A plain copy would leave two objects with the same
            // pid, and the destructor of `attempt` would kill the server just found. The output
            // read so far stays behind in attempt.text.
            std::swap(c->pid, attempt.pid);
            std::swap(c->out, attempt.out);
            *port = p;
            return true;
        }
    }
    return false;
}

// A UDP server of the test on 127.0.0.1 and a port of its own choosing,
// answering each datagram through `answer` (empty: no answer).
struct fake_server {
    int fd = -1;
    uint16_t port = 0;
    // Atomic because the test's thread sets or reads these two while run() uses them on its own
    // thread.
    std::atomic<bool> stop{false};
    std::atomic<int> hellos{0};
    // Called on the server's thread with the number of the HELLO, counted from 1.
    std::function<std::string(int hello)> answer;
    std::thread thread;

    explicit fake_server(std::function<std::string(int)> a) : answer(std::move(a)) {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still 0 in the zeroed address, so the system picks a free one; getsockname
        // then reads back which.
        bind(fd, (sockaddr*)&addr, sizeof(addr));
        socklen_t size = sizeof(addr);
        getsockname(fd, (sockaddr*)&addr, &size);
        port = ntohs(addr.sin_port);
        // Started last, once the socket and `answer` are ready for run() to use.
        thread = std::thread([this] { run(); });
    }
    void run() {
        while (!stop) {
            pollfd p = {fd, POLLIN, 0};
            // The 20 ms limit bounds how long the destructor waits for the loop to see `stop`.
            if (poll(&p, 1, 20) <= 0)
                continue;
            char buf[512];
            sockaddr_in from = {};
            socklen_t size = sizeof(from);
            ssize_t n = recvfrom(fd, buf, sizeof(buf), 0, (sockaddr*)&from, &size);
            // Only a datagram of exactly the five bytes HELLO is counted, so `hellos` is the
            // number of pings sent to this server.
            if (n != 5 || memcmp(buf, "HELLO", 5) != 0)
                continue;
            std::string reply = answer(++hellos);
            if (!reply.empty())
                sendto(fd, reply.data(), reply.size(), 0, (sockaddr*)&from, size);
        }
    }
    // The order matters: the thread must have ended before its descriptor is closed, or it could
    // poll a closed or reused one.
    ~fake_server() {
        stop = true;
        thread.join();
        close(fd);
    }
};

// What the pinger reported through its callbacks.
struct reports {
    // Guards the three fields below, which the callbacks fill while the test reads them.
    std::mutex lock;
    std::vector<std::pair<std::string, float>> pings;
    std::vector<serverlist_entry> lan;
    int done = 0;
};
// The callbacks use this unchecked, so it must be set for as long as the pinger can call them.
reports* reported = nullptr;

// A non-null entry is a LAN server that answered, and is copied; a null one means a listed server
// answered, named by `identifier`.
void on_result(serverlist_entry* entry, float seconds, const char* identifier) {
    std::lock_guard lock(reported->lock);
    if (entry)
        reported->lan.push_back(*entry);
    else
        reported->pings.emplace_back(identifier, seconds);
}

// Counting, rather than setting a flag, lets a test demand exactly one completion.
void on_done(void) {
    std::lock_guard lock(reported->lock);
    reported->done++;
}

bool wait_until(const std::function<bool()>& condition, int timeout_ms) {
    auto deadline = clock_type::now() + std::chrono::milliseconds(test_time_ms(timeout_ms));
    while (!condition()) {
        if (clock_type::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct BrowserLoopback : testing::Test {
    reports r;
    void SetUp() override {
        ASSERT_EQ(enet_initialize(), 0);
        reported = &r;
        ping_init();
    }
    // The pinger goes down first, while `reported` still points at a live object.
    void TearDown() override {
        ping_deinit();
        hud_serverlist_reset();
        reported = nullptr;
    }
    std::string identifier(uint16_t port) { return "zorv://127.0.0.1:" + std::to_string(port); }
    // Takes r.lock itself, so a test that already holds the lock must not call it.
    int done() {
        std::lock_guard lock(r.lock);
        return r.done;
    }
};

// Three ways to misbehave: answering only the third HELLO, answering wrongly, and staying silent.
// With HELLOs about 2 s apart and three retries, the silent server is given up after about 8 s,
// which the 15 s limit covers.
TEST_F(BrowserLoopback, SilentAndWrongServersAreDroppedLateAnswersTimedFromTheLastHello) {
    fake_server third([](int hello) { return hello == 3 ? std::string("HI") : std::string(); });
    fake_server wrong([](int) { return std::string("HI!!"); });
    fake_server silent([](int) { return std::string(); });
    float start = window_clock();
    for (fake_server* f : {&third, &wrong, &silent})
        ping_add("127.0.0.1", f->port, identifier(f->port).c_str());
    ping_start(on_done, on_result, "");
    ASSERT_TRUE(wait_until([&] { return done() == 1; }, 15000));
    float elapsed = window_clock() - start;
    // Either the thread has ended or its queue is empty; the done callback alone does not tell
    // which.
    EXPECT_FALSE(ping_running() && ping_queued() > 0);
    std::lock_guard lock(r.lock);
    ASSERT_EQ(r.pings.size(), 1u);
    EXPECT_EQ(r.pings[0].first, identifier(third.port));
    // Sent at about 0, 2 and 4 s; the time counts from the third.
    EXPECT_LT(r.pings[0].second, 1.0f);
    EXPECT_EQ(third.hellos.load(), 3);
    // A wrong answer drops the server at once: no retry follows and nothing is reported.
    EXPECT_EQ(wrong.hellos.load(), 1);
    // The silent one got the first "HELLO" and three more, then was dropped.
    EXPECT_EQ(silent.hellos.load(), 1 + PING_RETRIES);
    EXPECT_GT(elapsed, PING_RETRY_SECONDS * (PING_RETRIES + 1));
    EXPECT_TRUE(r.lan.empty());
}

TEST_F(BrowserLoopback, OurServerAnswersPingsAndLanDiscovery) {
    if (!server_built())
        GTEST_SKIP() << "quarrytide-server is not built";
    child pinged, lan;
    int pinged_port = 0, lan_port = 0;
    std::vector<int> some_ports;
    for (int i = 0; i < 40; i++)
        some_ports.push_back(20000 + (int)((getpid() * 7919 + i * 104729) % 30000));
    ASSERT_TRUE(start_game_server(&pinged, "127.0.0.1", some_ports, "pinged", &pinged_port));
    // LAN servers listen on the discovery ports, on every address (a
    // loopback broadcast reaches only those).
    std::vector<int> lan_ports;
    // The last port belongs to the range.
    for (int p = PING_LAN_PORT_FIRST; p <= PING_LAN_PORT_LAST; p++)
        lan_ports.push_back(p);
    // Failure is tolerated here because other programs may hold the discovery ports. The ping half
    // is still checked, and the skip comes after it.
    bool have_lan = start_game_server(&lan, "0.0.0.0", lan_ports, "lan-found", &lan_port);
    // A silent server keeps the thread running while the LAN answer comes.
    fake_server silent([](int) { return std::string(); });
    ping_add("127.0.0.1", (unsigned)pinged_port, identifier((uint16_t)pinged_port).c_str());
    ping_add("127.0.0.1", silent.port, identifier(silent.port).c_str());
    ping_start(on_done, on_result, "127.255.255.255");
    ASSERT_TRUE(wait_until(
        [&] {
            std::lock_guard lock(r.lock);
            return !r.pings.empty() && (!have_lan || !r.lan.empty());
        },
        5000));
    // Drops the silent server still queued; otherwise done would wait for its retries to run out,
    // longer than the 5 s allowed next.
    ping_clear();
    ASSERT_TRUE(wait_until([&] { return done() == 1; }, 5000));
    std::lock_guard lock(r.lock);
    ASSERT_EQ(r.pings.size(), 1u);
    EXPECT_EQ(r.pings[0].first, identifier((uint16_t)pinged_port));
    EXPECT_LT(r.pings[0].second, 1.0f);
    if (!have_lan)
        GTEST_SKIP() << "every LAN discovery port is taken";
    bool found = false;
    // Searched by name, since other servers on this machine may answer the broadcast as well.
    for (const serverlist_entry& e : r.lan) {
        if (strcmp(e.name, "lan-found") != 0)
            continue;
        found = true;
        // The address appears as one decimal number: the bytes 127, 0, 0, 1 read with the lowest
        // first give 127 + 1 x 16777216 = 16777343.
        EXPECT_EQ(std::string(e.identifier), "zorv://16777343:" + std::to_string(lan_port));
        EXPECT_STREQ(e.country, "LAN");
        EXPECT_STREQ(e.game_mode, "ctf");
        EXPECT_EQ(e.players_current, 0);
        EXPECT_EQ(e.players_max, 32);
        EXPECT_GE(e.ping, 0);
    }
    EXPECT_TRUE(found);
}

// The list served over HTTP by a real web server.
struct BrowserHttpServer : BrowserLoopback {
    // Declared before `web` and therefore destroyed after it, since the web server runs inside
    // this directory.
    spine_temp_dir dir;
    child web;
    int port = 0;
    void SetUp() override {
        BrowserLoopback::SetUp();
        // -u turns off Python's output buffering, without which the start message could sit unseen
        // in the child. The final 0 asks for any free port.
        ASSERT_TRUE(web.start({"/usr/bin/python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "0"},
                              dir.path.string()));
        ASSERT_TRUE(web.wait_for(" port ", 10000)) << web.text;
        // A read may end in the middle of the port number; once the line is complete, so are the
        // digits.
        ASSERT_TRUE(web.wait_for("\n", 1000));
        size_t at = web.text.find(" port ");
        // 6 is the length of " port "; atoi stops at the first character after the digits.
        port = atoi(web.text.c_str() + at + 6);
        ASSERT_GT(port, 0);
        config_defaults();
        settings.lan_broadcast_address[0] = 0;
    }
    std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }
    void TearDown() override {
        web.stop();
        BrowserLoopback::TearDown();
    }
    // Returns HTTP_PENDING if the time runs out, which then fails the caller's comparison. The
    // request remains the caller's to free.
    int finish(http_request* request) {
        int status = HTTP_PENDING;
        wait_until([&] { return (status = http_request_update(request)) != HTTP_PENDING; }, 10000);
        return status;
    }
};

TEST_F(BrowserHttpServer, FetchesBodiesAndFailsOnMissingPaths) {
    std::string big(200000, 'x');  // beyond the initial receive buffer
    spine_write_file(dir.path / "version.txt", "v0.1.3");
    spine_write_file(dir.path / "big.txt", big);
    spine_write_file(dir.path / "empty.txt", "");
    struct Case {
        std::string path;
        int status, code;
        std::string body;
    } cases[] = {{"/version.txt", HTTP_COMPLETED, 200, "v0.1.3"},
                 {"/big.txt", HTTP_COMPLETED, 200, big},
                 {"/empty.txt", HTTP_COMPLETED, 200, ""},
                 {"/missing.json", HTTP_FAILED, 404, ""}};
    for (const auto& c : cases) {
        http_request* request = http_request_start(url(c.path).c_str());
        ASSERT_NE(request, nullptr) << c.path;
        EXPECT_EQ(finish(request), c.status) << c.path;
        EXPECT_EQ(request->status_code, c.code) << c.path;
        // The body is compared only on success, by its stated size, so an empty file must complete
        // with size 0. The status code is checked for the failure too.
        if (c.status == HTTP_COMPLETED) {
            EXPECT_EQ(std::string(request->response_data, request->response_size), c.body) << c.path;
        }
        http_request_free(request);
    }
}

TEST_F(BrowserHttpServer, ListIsBuiltPingedAndRetriedAfterFailures) {
    fake_server answering([](int) { return std::string("HI"); });
    std::string list = "[{\"name\":\"one\",\"players_current\":3,\"players_max\":8,\"map\":\"m\",\"game_mode\":\"ctf\","
                       "\"identifier\":\"" + identifier(answering.port) + "\",\"country\":\"DE\"},"
                       "{\"name\":\"two\",\"players_current\":4,\"players_max\":8,\"identifier\":\"not an address\"}]";
    spine_write_file(dir.path / "serverlist.json", list);
    spine_write_file(dir.path / "version.txt", "v0.2.0\n");
    snprintf(settings.master_list_url, sizeof(settings.master_list_url), "%s", url("/serverlist.json").c_str());
    snprintf(settings.version_check_url, sizeof(settings.version_check_url), "%s", url("/version.txt").c_str());
    hud_serverlist_fetch();
    EXPECT_EQ(serverlist_requested, 1);
    EXPECT_EQ(input_text_entry(), 1);
    ASSERT_TRUE(wait_until(
        [&] {
            hud_serverlist_process();
            auto entries = hud_serverlist_entries();
            return entries.size() == 2 && entries[1].ping >= 0 && serverlist_update_available;
        },
        10000));
    auto entries = hud_serverlist_entries();
    EXPECT_STREQ(entries[0].name, "two");  // more players first
    EXPECT_STREQ(entries[1].name, "one");
    EXPECT_EQ(entries[0].ping, -1);        // no address: never pinged
    EXPECT_EQ(hud_serverlist_total(), 7);
    EXPECT_FALSE(hud_serverlist_request_running());
    EXPECT_FALSE(hud_serverlist_retry_pending());

    // A master answering with an error is asked again after a second, not every frame.
    snprintf(settings.master_list_url, sizeof(settings.master_list_url), "%s", url("/gone.json").c_str());
    hud_serverlist_fetch();
    ASSERT_TRUE(wait_until([&] { hud_serverlist_process(); return hud_serverlist_retry_pending(); }, 10000));
    // The next frames do not ask again at once...
    hud_serverlist_process();
    EXPECT_FALSE(hud_serverlist_request_running());
    // ...but once the delay has passed.
    ASSERT_TRUE(wait_until(
        [&] {
            hud_serverlist_process();
            return hud_serverlist_request_running();
        },
        5000));
    EXPECT_EQ(serverlist_requested, 1);
    EXPECT_TRUE(hud_serverlist_entries().empty());
}

TEST_F(BrowserHttpServer, NoServerMeansNoConnectionAndARetryLater) {
    web.stop();  // nothing listens on the port any more
    snprintf(settings.master_list_url, sizeof(settings.master_list_url), "%s", url("/serverlist.json").c_str());
    hud_serverlist_fetch();
    // Both conditions are needed: the failed request must be finished and the next one scheduled,
    // not yet begun.
    ASSERT_TRUE(wait_until(
        [&] {
            hud_serverlist_process();
            return hud_serverlist_retry_pending() && !hud_serverlist_request_running();
        },
        15000));
    // Refused at once or after the connect time-out: either way a retry is due.
    EXPECT_TRUE(hud_serverlist_entries().empty());
}

// Our master with our game server announced to it: the client's list comes
// from the master, through the fallback address when the first fails.
struct BrowserMaster : BrowserLoopback {
    child master, game;
    int master_port = 0, game_port = 0;
    FILE* log = nullptr;
    void SetUp() override {
        BrowserLoopback::SetUp();
        if (!server_built() || access((run_dir() + "/quarrytide-master").c_str(), X_OK) != 0)
            GTEST_SKIP() << "quarrytide-master or quarrytide-server is not built";
        master_port = start_logged(&master, {run_dir() + "/quarrytide-master", "--port", "0", "--expiry", "3"});
        ASSERT_GT(master_port, 0) << master.text;
        game_port = start_logged(&game, {run_dir() + "/quarrytide-server", "--bind", "127.0.0.1", "--port", "0",
                                         "--name", "Via the master", "--bots", "2", "--announce-interval", "1",
                                         "--master", "http://127.0.0.1:" + std::to_string(master_port)});
        ASSERT_GT(game_port, 0) << game.text;
        ASSERT_TRUE(master.wait_for("answered, listed as", 10000)) << master.text;
        config_defaults();
        settings.lan_broadcast_address[0] = 0;
        log = tmpfile();
        log_to_file(log);
    }
    void TearDown() override {
        if (log) {
            log_to_file(nullptr);
            fclose(log);
        }
        BrowserLoopback::TearDown();
    }
    // Starts a program with --port 0 and reads the port it logs.
    static int start_logged(child* c, const std::vector<std::string>& args) {
        if (!c->start(args, run_dir()) || !c->wait_for("listening on 127.0.0.1:", 10000))
            return 0;
        size_t at = c->text.find("listening on 127.0.0.1:");
        if (!c->wait_for("\n", 1000, at))  // the whole number
            return 0;
        return atoi(c->text.c_str() + at + strlen("listening on 127.0.0.1:"));
    }
    std::string master_url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(master_port) + path; }
    // Fetches the list as the browser does, until no request or retry is left.
    bool fetch_settled(void) {
        hud_serverlist_fetch();
        return wait_until(
            [&] {
                hud_serverlist_process();
                return !hud_serverlist_request_running() && !hud_serverlist_retry_pending();
            },
            20000);
    }
    std::string logged(void) { return test_read_stream(log); }
};

TEST_F(BrowserMaster, SecondMasterServesWhenTheFirstFails) {
    // A port that refuses connections, for as long as the test holds it.
    int held = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(held, (sockaddr*)&a, sizeof(a)), 0);
    socklen_t size = sizeof(a);
    getsockname(held, (sockaddr*)&a, &size);
    std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/serverlist.json";
    struct Case {
        const char* what;
        std::string first;
    } cases[] = {
        {"connection refused", refused},
        {"not found", master_url("/missing.json")},
        {"no such scheme", "https://127.0.0.1/serverlist.json"},
    };
    snprintf(settings.master_list_fallback_url, sizeof(settings.master_list_fallback_url), "%s",
             master_url("/serverlist.json").c_str());
    for (const Case& c : cases) {
        snprintf(settings.master_list_url, sizeof(settings.master_list_url), "%s", c.first.c_str());
        ASSERT_TRUE(fetch_settled()) << c.what;
        auto entries = hud_serverlist_entries();
        ASSERT_EQ(entries.size(), 1u) << c.what;
        EXPECT_STREQ(entries[0].name, "Via the master") << c.what;
        EXPECT_EQ(std::string(entries[0].identifier), identifier((uint16_t)game_port)) << c.what;
        EXPECT_EQ(entries[0].players_current, 2) << c.what;
        EXPECT_EQ(serverlist_requested, 1) << c.what;
    }
    // Only the fallback set: it alone serves.
    settings.master_list_url[0] = 0;
    ASSERT_TRUE(fetch_settled());
    EXPECT_EQ(hud_serverlist_entries().size(), 1u);

    // Both fail: the wait before trying again starts only then, from the first.
    snprintf(settings.master_list_url, sizeof(settings.master_list_url), "%s", refused.c_str());
    snprintf(settings.master_list_fallback_url, sizeof(settings.master_list_fallback_url), "%s",
             master_url("/missing.json").c_str());
    hud_serverlist_fetch();
    ASSERT_TRUE(wait_until([&] { hud_serverlist_process(); return hud_serverlist_retry_pending(); }, 10000));
    EXPECT_FALSE(hud_serverlist_request_running());
    EXPECT_TRUE(hud_serverlist_entries().empty());
    std::string text = logged();
    EXPECT_NE(text.find("Server list request to " + master_url("/missing.json") + " failed (status 404)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("retrying in 1 s"), std::string::npos) << text;
    close(held);
}

// A refresh sends the validator of the list it holds: an unchanged list
// comes back as 304 and the kept copy is shown; a changed one in full.
TEST_F(BrowserMaster, RefreshSendsIfNoneMatchAndReusesAnUnchangedList) {
    snprintf(settings.master_list_url, sizeof(settings.master_list_url), "%s", master_url("/serverlist.json").c_str());
    ASSERT_TRUE(fetch_settled());
    ASSERT_EQ(hud_serverlist_entries().size(), 1u);
    EXPECT_EQ(logged().find("unchanged"), std::string::npos);

    ASSERT_TRUE(fetch_settled());
    auto entries = hud_serverlist_entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_STREQ(entries[0].name, "Via the master");
    EXPECT_EQ(hud_serverlist_total(), 2);
    std::string text = logged();
    EXPECT_NE(text.find("Server list unchanged since the last fetch"), std::string::npos) << text;
    EXPECT_NE(text.rfind("Server list: 1 servers, 2 players"), text.find("Server list: 1 servers, 2 players"));

    // The server stops: once the master has dropped it, the refresh gets
    // the new list, not the kept one.
    game.stop();
    ASSERT_TRUE(master.wait_for("stopped announcing, dropped", 15000)) << master.text;
    ASSERT_TRUE(wait_until(
        [&] {
            fetch_settled();
            return hud_serverlist_entries().empty();
        },
        10000));
    text = logged();
    EXPECT_NE(text.find("Server list: 0 servers, 0 players"), std::string::npos) << text;
}

}  // namespace

