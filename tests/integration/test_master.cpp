// quarrytide-master against real game servers and hand-made announcers, all
// on the loopback range: listing what a server says about itself, expiry,
// the source address, two masters, the caps, validators, bad requests over
// real HTTP, and the list served while many connections are idle or slow.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_client.h"
#include "test_time.h"

namespace {

std::string run_dir() {
    if (const char* dir = getenv("QT_RUN_DIR"))
        return dir;
    return "../run";
}

// The master program on a port of its own choosing, read from its log.
struct master_process {
    pid_t pid = -1;
    uint16_t port = 0;
    int log_fd = -1;
    std::thread reader;
    std::mutex lock;
    std::string log;

    bool start(std::vector<std::string> args) {
        int err[2];
        if (pipe(err) != 0)
            return false;
        args.insert(args.begin(), {run_dir() + "/quarrytide-master", "--port", "0"});
        pid = fork();
        if (pid == 0) {
            dup2(err[1], 2);
            close(err[0]);
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(err[1]);
        log_fd = err[0];
        reader = std::thread([this] {
            char buf[4096];
            ssize_t n;
            while ((n = read(log_fd, buf, sizeof(buf))) > 0) {
                std::lock_guard<std::mutex> g(lock);
                log.append(buf, (size_t)n);
            }
        });
        const std::string needle = "listening on 127.0.0.1:";
        for (int waited = 0; waited < test_time_ms(5000); waited += 10) {
            {
                std::lock_guard<std::mutex> g(lock);
                size_t at = log.find(needle);
                if (at != std::string::npos && log.find('\n', at) != std::string::npos) {
                    port = (uint16_t)atoi(log.c_str() + at + needle.size());
                    return port != 0;
                }
            }
            usleep(10000);
        }
        fprintf(stderr, "the master did not start:\n%s\n", text().c_str());
        return false;
    }
    std::string text() {
        std::lock_guard<std::mutex> g(lock);
        return log;
    }
    // True once the log holds `needle`; the log arrives through a pipe, so
    // a line written just before a list change may still be on its way.
    bool wait_text(const std::string& needle, int ms = 5000) {
        for (int waited = 0; waited <= test_time_ms(ms); waited += 10) {
            if (text().find(needle) != std::string::npos)
                return true;
            usleep(10000);
        }
        return false;
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
    int stop() {
        if (pid <= 0)
            return -1;
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        if (reader.joinable())
            reader.join();
        close(log_fd);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ~master_process() { stop(); }
};

// A blocking TCP connection to 127.0.0.1:port from `source` (any loopback
// address: the master counts connections per address); -1 on failure.
int connect_from(const char* source, uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (source) {
        inet_pton(AF_INET, source, &a.sin_addr);
        if (bind(fd, (sockaddr*)&a, sizeof(a)) != 0) {
            close(fd);
            return -1;
        }
    }
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(fd, (sockaddr*)&a, sizeof(a)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

struct http_result {
    int status = 0;  // 0: no complete answer
    std::string head, body;
    // A header's value (the name as sent by the master), "" if absent.
    std::string header(const std::string& name) const {
        size_t at = head.find("\r\n" + name + ": ");
        if (at == std::string::npos)
            return "";
        at += name.size() + 4;
        return head.substr(at, head.find("\r\n", at) - at);
    }
};

// Sends `request` whole and reads the answer to the connection's end.
http_result http_exchange(uint16_t port, const std::string& request, const char* source = nullptr) {
    http_result r;
    int fd = connect_from(source, port);
    if (fd < 0)
        return r;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != (ssize_t)request.size()) {
        close(fd);
        return r;
    }
    std::string res;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, test_time_ms(5000)) <= 0)
            break;
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0)
            break;
        res.append(buf, (size_t)n);
    }
    close(fd);
    size_t head = res.find("\r\n\r\n");
    size_t sp = res.find(' ');
    if (head == std::string::npos || sp == std::string::npos)
        return r;
    r.status = atoi(res.c_str() + sp + 1);
    r.head = res.substr(0, head + 2);
    r.body = res.substr(head + 4);
    return r;
}

// The request exactly as the game client sends it (HTTP/1.0, read to the
// connection's end); the body, or "" with *status 0 when anything fails.
std::string client_get(uint16_t port, const std::string& path, int* status, const std::string& extra = "") {
    http_result r = http_exchange(
        port, "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra + "\r\n");
    *status = r.status;
    return r.body;
}

nlohmann::json fetch_list(uint16_t port) {
    int status = 0;
    std::string body = client_get(port, "/serverlist.json", &status);
    EXPECT_EQ(status, 200);
    nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    return j.is_array() ? j : nlohmann::json::array();
}

// The masters of these tests run without a request limit (--rate 0): the
// polling below asks faster than a client would.
// The list entry with this identifier, polled until `ok` holds for it (or
// for its absence, as a null value) or the timeout passes.
nlohmann::json wait_entry(uint16_t port, const std::string& identifier,
                          const std::function<bool(const nlohmann::json&)>& ok, int timeout_ms = 10000) {
    nlohmann::json found;
    for (int waited = 0;; waited += 100) {
        found = nullptr;
        for (const nlohmann::json& e : fetch_list(port))
            if (e.value("identifier", "") == identifier)
                found = e;
        if (ok(found) || waited >= test_time_ms(timeout_ms))
            return found;
        usleep(100000);
    }
}

bool listed(const nlohmann::json& e) {
    return !e.is_null();
}

std::string server_id(uint16_t port) {
    return "zorv://127.0.0.1:" + std::to_string(port);
}

// A UDP socket on a loopback address standing in for a game server's port.
struct fake_server {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    uint16_t port = 0;
    explicit fake_server(const char* address = "127.0.0.1") {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        bind(fd, (sockaddr*)&a, sizeof(a));
        socklen_t len = sizeof(a);
        getsockname(fd, (sockaddr*)&a, &len);
        port = ntohs(a.sin_port);
    }
    ~fake_server() { close(fd); }
    // The next datagram within the timeout, with its sender; "" if none.
    std::string receive(sockaddr_in* from, int timeout_ms) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, test_time_ms(timeout_ms)) <= 0)
            return "";
        char buf[64];
        socklen_t len = sizeof(*from);
        ssize_t n = recvfrom(fd, buf, sizeof(buf), 0, (sockaddr*)from, &len);
        return n > 0 ? std::string(buf, (size_t)n) : "";
    }
    void answer(const sockaddr_in& to, const std::string& text) {
        sendto(fd, text.data(), text.size(), 0, (const sockaddr*)&to, sizeof(to));
    }
    // Waits for the master's "HELLOLAN" and answers as our game server does.
    bool answer_check(const std::string& description, int timeout_ms = 3000) {
        sockaddr_in from{};
        if (receive(&from, timeout_ms) != "HELLOLAN")
            return false;
        answer(from, description);
        return true;
    }
};

// What our game server answers to "HELLOLAN".
std::string description(const std::string& name, int players, int slots) {
    return nlohmann::json{{"name", name}, {"game_mode", "ctf"}, {"map", "handmade"}, {"players_current", players},
                          {"players_max", slots}}
        .dump();
}

std::string announcement(uint16_t port, const std::string& extra = "") {
    return R"({"port":)" + std::to_string(port) +
           R"(,"name":"Hand made","map":"handmade","game_mode":"ctf","players_current":2,"players_max":12)" + extra +
           "}";
}

// POST /announce from a loopback address of the test's choosing.
int post_from(const char* source, uint16_t master_port, const std::string& body, std::string* answer = nullptr) {
    http_result r = http_exchange(master_port,
                                  "POST /announce HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                  "Connection: close\r\nContent-Length: " +
                                      std::to_string(body.size()) + "\r\n\r\n" + body,
                                  source);
    if (answer)
        *answer = r.body;
    return r.status;
}

int post(uint16_t master_port, const std::string& body, std::string* answer = nullptr) {
    httplib::Client c("127.0.0.1", master_port);
    c.set_connection_timeout(test_time_ms(2000) / 1000, 0);
    c.set_read_timeout(test_time_ms(5000) / 1000, 0);
    httplib::Result r = c.Post("/announce", body, "application/json");
    if (answer)
        *answer = r ? r->body : "";
    return r ? r->status : 0;
}

}  // namespace

TEST(MasterService, ServerAnnouncesAndIsListedWithItsFields) {
    master_process master;
    ASSERT_TRUE(master.start({"--client-version", "v0.2.0", "--rate", "0"}));
    test_server server;
    ASSERT_TRUE(test_server_start(&server, {"--master", master.url(), "--name", "Master test", "--mode", "tc",
                                            "--seed", "7", "--max-players", "20", "--bots", "3"}));
    nlohmann::json e = wait_entry(master.port, server_id(server.port), listed);
    ASSERT_TRUE(listed(e)) << master.text();
    EXPECT_EQ(e["name"], "Master test");
    EXPECT_EQ(e["map"], "seed 7");
    EXPECT_EQ(e["game_mode"], "tc");
    EXPECT_EQ(e["country"], "");
    EXPECT_EQ(e["players_current"], 3);
    EXPECT_EQ(e["players_max"], 20);
    EXPECT_EQ(e.size(), 7u);

    // The player count changes: the list follows soon, not at the next 30 s round.
    test_server_command(&server, "bots 5");
    e = wait_entry(master.port, server_id(server.port),
                   [](const nlohmann::json& x) { return listed(x) && x["players_current"] == 8; });
    EXPECT_EQ(e.value("players_current", -1), 8);

    int status = 0;
    EXPECT_EQ(client_get(master.port, "/quarrytide/version/", &status), "v0.2.0");
    EXPECT_EQ(status, 200);
    EXPECT_NE(test_server_log(&server).find("announced to master " + master.url()), std::string::npos);
    EXPECT_EQ(master.stop(), 0);
}

TEST(MasterService, ServerThatNeverAnswersIsNeverListed) {
    master_process master;
    ASSERT_TRUE(master.start({"--rate", "0"}));
    fake_server silent;
    EXPECT_EQ(post(master.port, announcement(silent.port)), 202);
    sockaddr_in master_udp{};
    EXPECT_EQ(silent.receive(&master_udp, 3000), "HELLOLAN");  // asked, exactly eight bytes

    // A real server announced after it gets listed; the silent one still is not.
    test_server server;
    ASSERT_TRUE(test_server_start(&server, {"--master", master.url()}));
    ASSERT_TRUE(listed(wait_entry(master.port, server_id(server.port), listed)));
    EXPECT_FALSE(listed(wait_entry(master.port, server_id(silent.port), listed, 0)));
    // Announcing again only repeats the check.
    usleep(1100000);  // past the one-probe-a-second spacing
    std::string answer;
    EXPECT_EQ(post(master.port, announcement(silent.port), &answer), 202);
    EXPECT_EQ(answer, "checking\n");
    EXPECT_EQ(silent.receive(&master_udp, 3000), "HELLOLAN");
    // A ping's answer says nothing about the server: not listed.
    silent.answer(master_udp, "HI");
    EXPECT_FALSE(listed(wait_entry(master.port, server_id(silent.port), listed, 1500)));

    // The same port answering as a game server does is listed, as it describes itself.
    usleep(1100000);  // past the one-probe-a-second spacing
    EXPECT_EQ(post(master.port, announcement(silent.port)), 202);
    ASSERT_TRUE(silent.answer_check(description("Self described", 1, 10)));
    nlohmann::json e = wait_entry(master.port, server_id(silent.port), listed);
    ASSERT_TRUE(listed(e));
    EXPECT_EQ(e["name"], "Self described");
    EXPECT_EQ(e["players_current"], 1);
    EXPECT_EQ(e["players_max"], 10);
}

// A script on the server's host posts a forged description for it: the list
// shows what the game server itself answers.
TEST(MasterService, ForgedCountsGiveWayToWhatTheServerReports) {
    master_process master;
    ASSERT_TRUE(master.start({"--rate", "0"}));
    test_server server;
    ASSERT_TRUE(test_server_start(&server, {"--name", "Honest", "--max-players", "20", "--bots", "2"}));
    nlohmann::json forged = {{"port", server.port}, {"name", "Biggest server"}, {"map", "best"},
                             {"game_mode", "ctf"}, {"players_current", 255}, {"players_max", 255},
                             {"country", "DE"}};
    EXPECT_EQ(post(master.port, forged.dump()), 202);
    nlohmann::json e = wait_entry(master.port, server_id(server.port), listed);
    ASSERT_TRUE(listed(e)) << master.text();
    EXPECT_EQ(e["name"], "Honest");
    EXPECT_EQ(e["players_current"], 2);
    EXPECT_EQ(e["players_max"], 20);
    EXPECT_EQ(e["country"], "DE");
}

TEST(MasterService, EntryExpiresWhenItsServerStops) {
    // An expiry well above the announcement interval, so that a busy machine
    // may delay announcements and their checks by seconds and the entry
    // still stays; stretched with the other time-outs.
    const int expiry = std::max(5, test_time_ms(5000) / 1000);
    master_process master;
    ASSERT_TRUE(master.start({"--expiry", std::to_string(expiry), "--rate", "0"}));
    test_server server;
    ASSERT_TRUE(test_server_start(&server, {"--master", master.url(), "--announce-interval", "1", "--log-level",
                                            "debug"}));
    std::string id = server_id(server.port);
    ASSERT_TRUE(listed(wait_entry(master.port, id, listed)));
    // Announcing every second keeps it listed past the expiry time: once
    // expiry + 2 more announcements have gone out, each a second or more
    // after the one before, the listing seen above is older than the
    // expiry, and the list the master serves (built at most a second ago)
    // would have dropped it without them.
    size_t from = test_server_log(&server).size();
    for (int i = 0; i < expiry + 2; i++) {
        from = test_server_wait_log(&server, "announced to master " + master.url(), 10000, from);
        ASSERT_NE(from, std::string::npos) << i << ":\n" << test_server_log(&server);
    }
    EXPECT_TRUE(listed(wait_entry(master.port, id, listed, 0))) << master.text();
    test_server_stop(&server);
    EXPECT_FALSE(listed(wait_entry(master.port, id, [](const nlohmann::json& x) { return !listed(x); },
                                   (expiry + 5) * 1000)));
    EXPECT_TRUE(master.wait_text(id + " stopped announcing")) << master.text();
}

TEST(MasterService, HostComesFromTheConnectionNotTheBody) {
    master_process master;
    ASSERT_TRUE(master.start({"--rate", "0"}));
    fake_server fake;
    // Fields naming another host are ignored; the probe goes to the sender.
    std::string body = announcement(fake.port, R"(,"host":"10.9.8.7","identifier":"zorv://10.9.8.7:1234")");
    EXPECT_EQ(post(master.port, body), 202);
    sockaddr_in from{};
    ASSERT_EQ(fake.receive(&from, 3000), "HELLOLAN");
    EXPECT_EQ(ntohl(from.sin_addr.s_addr), 0x7F000001u);
    fake.answer(from, description("Hand made", 2, 12));
    nlohmann::json e = wait_entry(master.port, server_id(fake.port), listed);
    ASSERT_TRUE(listed(e));
    for (const nlohmann::json& x : fetch_list(master.port))
        EXPECT_EQ(x["identifier"].get<std::string>().find("10.9.8.7"), std::string::npos);
}

TEST(MasterService, TwoMastersBothListAServerAnnouncingToBoth) {
    master_process first, second;
    ASSERT_TRUE(first.start({"--rate", "0"}));
    ASSERT_TRUE(second.start({"--rate", "0"}));
    test_server server;
    ASSERT_TRUE(test_server_start(&server, {"--master", first.url(), "--master", second.url() + "/"}));
    EXPECT_TRUE(listed(wait_entry(first.port, server_id(server.port), listed)));
    EXPECT_TRUE(listed(wait_entry(second.port, server_id(server.port), listed)));
}

TEST(MasterService, BadRequestsGetTheir4xxAndTheMasterGoesOn) {
    master_process master;
    ASSERT_TRUE(master.start({"--rate", "0", "--per-address", "3"}));
    fake_server fake;
    struct bad {
        const char* what;
        std::string body;
        int status;
    };
    const bad cases[] = {
        {"oversize", std::string(5000, ' ') + announcement(fake.port), 413},
        {"truncated", announcement(fake.port).substr(0, 30), 400},
        {"malformed", "{port: 1}", 400},
        {"wrong type", announcement(fake.port, R"(,"players_max":"many")"), 400},
        {"huge number", announcement(fake.port, R"(,"players_current":1e999)"), 400},
        {"control bytes", R"({"port":1,"name":"a\u0000b","map":"m","game_mode":"c","players_current":0,"players_max":1})", 400},
    };
    for (const bad& b : cases)
        EXPECT_EQ(post(master.port, b.body), b.status) << b.what;
    sockaddr_in from{};
    EXPECT_EQ(fake.receive(&from, 200), "") << "a refused announcement sent a probe";

    // Many servers from one address: the first three are taken.
    std::vector<std::unique_ptr<fake_server>> many;
    int taken = 0, refused = 0;
    for (int i = 0; i < 6; i++) {
        many.push_back(std::make_unique<fake_server>());
        std::string answer;
        int status = post(master.port, announcement(many.back()->port), &answer);
        taken += status == 202;
        refused += status == 429 && answer == "too many servers from this address\n";
    }
    EXPECT_EQ(taken, 3);
    EXPECT_EQ(refused, 3);
    // Other paths and methods.
    httplib::Client c("127.0.0.1", master.port);
    EXPECT_EQ(c.Get("/announce")->status, 404);
    EXPECT_EQ(c.Post("/serverlist.json", "x", "text/plain")->status, 404);

    // Still serving, and only what was checked is listed.
    EXPECT_EQ(fetch_list(master.port).size(), 0u);
    std::string log = master.text();
    EXPECT_NE(log.find("413 body over 4096 bytes"), std::string::npos) << log;
}

TEST(MasterService, RequestsAreRateLimitedPerAddress) {
    master_process master;
    ASSERT_TRUE(master.start({"--list-rate", "1", "--list-burst", "4"}));
    int ok = 0, limited = 0;
    auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 8; i++) {
        int status = 0;
        client_get(master.port, "/serverlist.json", &status);
        ok += status == 200;
        limited += status == 429;
    }
    // The burst, plus the tokens refilled (one a second) while the loop ran:
    // usually none, on a busy machine perhaps a few.
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GE(ok, 4);
    EXPECT_LE(ok, 4 + 1 + (int)took) << took << " s";
    EXPECT_EQ(ok + limited, 8);
    // Announcements have a budget of their own.
    fake_server fake;
    EXPECT_EQ(post(master.port, announcement(fake.port)), 202);
    usleep(1100000);
    int status = 0;
    client_get(master.port, "/serverlist.json", &status);
    EXPECT_EQ(status, 200);
}

// Players behind one address (a café, a carrier-grade NAT) fetch far more
// often than servers announce: with the default budgets 200 fetches in a
// row are served, and the address's announcements are limited as before.
TEST(MasterService, TwoHundredFetchesFromOneAddressAreServed) {
    master_process master;
    ASSERT_TRUE(master.start({}));
    int served = 0;
    for (int i = 0; i < 200; i++) {
        int status = 0;
        client_get(master.port, i % 2 ? "/serverlist.json" : "/quarrytide/version/", &status);
        served += status == 200;
    }
    EXPECT_EQ(served, 200);
    std::vector<std::unique_ptr<fake_server>> fakes;
    int limited = 0;
    for (int i = 0; i < 30; i++) {
        fakes.push_back(std::make_unique<fake_server>());
        limited += post(master.port, announcement(fakes.back()->port)) == 429;
    }
    EXPECT_GT(limited, 0);  // the announcement budget (20 at once) ran out
    int status = 0;
    client_get(master.port, "/serverlist.json", &status);
    EXPECT_EQ(status, 200);
}

TEST(MasterService, SeventeenthServerOfANetworkIsRefused) {
    master_process master;
    ASSERT_TRUE(master.start({"--rate", "0"}));
    // Eight from each of two addresses of 127.0.0.0/24 (the most one
    // address may list), then one from a third.
    const char* const sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
    std::vector<std::unique_ptr<fake_server>> fakes;
    std::vector<int> statuses;
    std::string last_answer;
    for (int i = 0; i < 17; i++) {
        const char* source = sources[i / 8];
        fakes.push_back(std::make_unique<fake_server>(source));
        statuses.push_back(post_from(source, master.port, announcement(fakes.back()->port), &last_answer));
    }
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(statuses[i], 202) << i;
    EXPECT_EQ(statuses[16], 429);
    EXPECT_EQ(last_answer, "too many servers from this network\n");
    // The sixteen are checked and listed; the refused one was never asked.
    for (int i = 0; i < 16; i++)
        EXPECT_TRUE(fakes[i]->answer_check(description("Net " + std::to_string(i), 0, 8))) << i;
    sockaddr_in from{};
    EXPECT_EQ(fakes[16]->receive(&from, 200), "");
    for (int i = 0; i < 16; i++)
        EXPECT_TRUE(listed(wait_entry(master.port, "zorv://" + std::string(sources[i / 8]) + ":" +
                                                        std::to_string(fakes[i]->port),
                                      listed)))
            << i;
    // Another /24 of the loopback range is not held back by this one.
    fake_server other("127.0.1.2");
    EXPECT_EQ(post_from("127.0.1.2", master.port, announcement(other.port)), 202);
}

TEST(MasterService, ConditionalFetchGets304) {
    master_process master;
    ASSERT_TRUE(master.start({"--rate", "0"}));
    http_result first = http_exchange(master.port, "GET /serverlist.json HTTP/1.0\r\n\r\n");
    ASSERT_EQ(first.status, 200);
    std::string etag = first.header("ETag");
    ASSERT_EQ(etag.size(), 18u) << first.head;
    EXPECT_EQ(first.header("Cache-Control"), "max-age=5");
    EXPECT_EQ(first.header("Content-Type"), "application/json");

    http_result same =
        http_exchange(master.port, "GET /serverlist.json HTTP/1.0\r\nIf-None-Match: " + etag + "\r\n\r\n");
    EXPECT_EQ(same.status, 304);
    EXPECT_EQ(same.body, "");
    EXPECT_EQ(same.header("ETag"), etag);
    EXPECT_EQ(same.header("Cache-Control"), "max-age=5");
    EXPECT_EQ(http_exchange(master.port, "GET /serverlist.json HTTP/1.0\r\nIf-None-Match: \"other\"\r\n\r\n").status,
              200);

    // The list changes: the old validator gets the new list.
    fake_server fake;
    EXPECT_EQ(post(master.port, announcement(fake.port)), 202);
    ASSERT_TRUE(fake.answer_check(description("Changed", 1, 8)));
    ASSERT_TRUE(listed(wait_entry(master.port, server_id(fake.port), listed)));
    http_result changed =
        http_exchange(master.port, "GET /serverlist.json HTTP/1.0\r\nIf-None-Match: " + etag + "\r\n\r\n");
    EXPECT_EQ(changed.status, 200);
    EXPECT_NE(changed.header("ETag"), etag);
    EXPECT_NE(changed.body.find("Changed"), std::string::npos);

    // The page has its validator too.
    http_result page = http_exchange(master.port, "GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page.body.find("Changed"), std::string::npos);
    EXPECT_EQ(http_exchange(master.port, "GET / HTTP/1.0\r\nIf-None-Match: " + page.header("ETag") + "\r\n\r\n")
                  .status,
              304);
    EXPECT_EQ(http_exchange(master.port, "GET /list.js HTTP/1.0\r\n\r\n").status, 200);
}

TEST(MasterService, MasterThatNeverAnswersNeverStallsTheServer) {
    // A TCP port that takes connections (the kernel's backlog) and never answers.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, (sockaddr*)&a, sizeof(a)), 0);
    ASSERT_EQ(listen(fd, 8), 0);
    socklen_t len = sizeof(a);
    getsockname(fd, (sockaddr*)&a, &len);
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));

    test_server server;
    ASSERT_TRUE(test_server_start(&server, {"--master", url}));
    // While the announcement waits for its answer, the game loop answers every ping.
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(test_datagram(server.port, "HELLO", 1000), "HI") << i;
        usleep(300000);
    }
    EXPECT_NE(test_server_wait_log(&server, "announcement to master " + url + " failed", 10000), std::string::npos);
    EXPECT_NE(test_server_log(&server).find("next try in 5 s"), std::string::npos);
    // Players still get in, and the server quits cleanly while it waits to retry.
    test_client c;
    ASSERT_TRUE(test_client_connect(&c, server.port, 3));
    test_client_close(&c);
    EXPECT_EQ(test_server_stop(&server), 0);
    close(fd);
}

TEST(MasterService, ServerRefusesBadMasterAddresses) {
    const char* const bad[] = {"https://127.0.0.1:32886", "127.0.0.1:32886", "http://", "http://:80",
                               "http://127.0.0.1:0", "http://127.0.0.1:65536", "http://127.0.0.1:80x",
                               "http://127.0.0.1:32886/a b"};
    std::string server = run_dir() + "/quarrytide-server";
    for (const char* url : bad) {
        pid_t pid = fork();
        if (pid == 0) {
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 2);
            execl(server.c_str(), server.c_str(), "--bind", "127.0.0.1", "--port", "0", "--master", url, nullptr);
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << url;
    }
}

namespace {

// Descriptors for more than a thousand connections in this process (root
// may raise the hard limit too).
bool raise_descriptor_limit(rlim_t wanted) {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) != 0)
        return false;
    if (r.rlim_cur >= wanted)
        return true;
    r.rlim_cur = wanted;
    r.rlim_max = std::max(r.rlim_max, wanted);
    return setrlimit(RLIMIT_NOFILE, &r) == 0;
}

struct connections {
    std::vector<int> fds;
    ~connections() {
        for (int fd : fds)
            close(fd);
    }
    // `count` connections from 127.0.<net>.1, .2, ... with `per_address` each.
    bool open(uint16_t port, int net, int count, int per_address) {
        for (int i = 0; i < count; i++) {
            std::string source = "127.0." + std::to_string(net) + "." + std::to_string(1 + i / per_address);
            int fd = connect_from(source.c_str(), port);
            if (fd < 0)
                return false;
            fds.push_back(fd);
        }
        return true;
    }
};

// True once the peer has closed the connection (or reset it).
bool closed_by_peer(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, test_time_ms(timeout_ms)) <= 0)
        return false;
    char c;
    ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, (size_t)(p * (double)(v.size() - 1) + 0.5))];
}

}  // namespace

// A thousand connections that send nothing and four hundred that send a
// header a byte at a time, all held open by the master while players fetch
// the list. The fetch latencies are printed (the figures in the report);
// nothing here is timed against a limit.
TEST(MasterLoad, SlowAndIdleConnectionsDoNotDelayTheList) {
    ASSERT_TRUE(raise_descriptor_limit(4096));
    master_process master;
    ASSERT_TRUE(master.start({"--rate", "0", "--list-rate", "0", "--request-timeout", "300"}));
    fake_server fake;
    ASSERT_EQ(post(master.port, announcement(fake.port)), 202);
    ASSERT_TRUE(fake.answer_check(description("Under load", 3, 16)));
    ASSERT_TRUE(listed(wait_entry(master.port, server_id(fake.port), listed)));

    connections idle, slow;
    ASSERT_TRUE(idle.open(master.port, 1, 1000, 25));  // 40 addresses
    ASSERT_TRUE(slow.open(master.port, 2, 400, 20));   // 20 addresses
    for (int fd : slow.fds)
        ASSERT_GT(send(fd, "GET /serverlist.json HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ", 56, MSG_NOSIGNAL), 0);
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
    std::thread dribbler([&] {
        std::unique_lock<std::mutex> g(lock);
        while (!stop) {
            for (int fd : slow.fds)
                send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            wake.wait_for(g, std::chrono::milliseconds(250));  // the attacker's pace
        }
    });

    // Fetched as the game client fetches; the connections above came first,
    // so the master has taken them all before it answers the first fetch.
    std::vector<double> ms;
    int good = 0;
    for (int i = 0; i < 1000; i++) {
        auto t0 = std::chrono::steady_clock::now();
        int status = 0;
        std::string body = client_get(master.port, "/serverlist.json", &status);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        good += status == 200 && body.find("Under load") != std::string::npos;
    }
    {
        std::lock_guard<std::mutex> g(lock);
        stop = true;
    }
    wake.notify_all();
    dribbler.join();
    EXPECT_EQ(good, 1000);
    // Every idle and slow connection is still open: the fetches were served
    // beside them, not after they were dropped.
    int closed = 0;
    for (const connections* c : {&idle, &slow})
        for (int fd : c->fds)
            closed += closed_by_peer(fd, 0);
    EXPECT_EQ(closed, 0);
    printf("list fetch latency with 1000 idle and 400 slow connections open: p50 %.2f ms, p99 %.2f ms, max %.2f ms "
           "(%zu fetches)\n",
           percentile(ms, 0.5), percentile(ms, 0.99), percentile(ms, 1.0), ms.size());
    RecordProperty("p50_ms", std::to_string(percentile(ms, 0.5)));
    RecordProperty("p99_ms", std::to_string(percentile(ms, 0.99)));
}

TEST(MasterLoad, SlowRequestsAndIdleConnectionsAreCutAtTheTimeout) {
    master_process master;
    ASSERT_TRUE(master.start({"--request-timeout", "1"}));
    int idle = connect_from("127.0.3.1", master.port);
    int slow = connect_from("127.0.3.2", master.port);
    ASSERT_GE(idle, 0);
    ASSERT_GE(slow, 0);
    ASSERT_GT(send(slow, "GET /serverlist.json HTTP/1.1\r\nX-Slow: ", 39, MSG_NOSIGNAL), 0);
    // The slow one never falls silent, so only the whole-request time-out can end it.
    bool idle_closed = false, slow_closed = false;
    for (int i = 0; i < 150 && !(idle_closed && slow_closed); i++) {
        if (!slow_closed && send(slow, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN)
            slow_closed = true;
        slow_closed = slow_closed || closed_by_peer(slow, 50);
        idle_closed = idle_closed || closed_by_peer(idle, 50);
    }
    EXPECT_TRUE(slow_closed);
    EXPECT_TRUE(idle_closed);
    close(idle);
    close(slow);
    int status = 0;
    client_get(master.port, "/serverlist.json", &status);
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(master.wait_text("no whole request within 1 s")) << master.text();
}

TEST(MasterLoad, ConnectionsPerAddressAreCapped) {
    master_process master;
    ASSERT_TRUE(master.start({"--connections-per-address", "4"}));
    // Five from one address: one of them is closed. Which one is the
    // master's to choose (its threads accept in their own order), so the
    // test waits for any one to close and then holds the other four.
    connections held;
    ASSERT_TRUE(held.open(master.port, 4, 5, 5));  // 127.0.4.1
    int closed = -1;
    for (int waited = 0; closed < 0 && waited < test_time_ms(5000); waited += 50)
        for (size_t i = 0; i < held.fds.size() && closed < 0; i++)
            if (closed_by_peer(held.fds[i], 10))
                closed = (int)i;
    ASSERT_GE(closed, 0) << "none of five from one address was closed";
    close(held.fds[(size_t)closed]);
    held.fds.erase(held.fds.begin() + closed);
    for (int fd : held.fds)
        EXPECT_FALSE(closed_by_peer(fd, 0)) << "a second one closed";
    // Another address is served; the full one is once it lets one go.
    http_result other = http_exchange(master.port, "GET /serverlist.json HTTP/1.0\r\n\r\n", "127.0.4.2");
    EXPECT_EQ(other.status, 200);
    http_result full = http_exchange(master.port, "GET /serverlist.json HTTP/1.0\r\n\r\n", "127.0.4.1");
    EXPECT_EQ(full.status, 0);
    close(held.fds.back());
    held.fds.pop_back();
    bool served = false;
    for (int waited = 0; waited < test_time_ms(2000) && !served; waited += 20) {
        served = http_exchange(master.port, "GET /serverlist.json HTTP/1.0\r\n\r\n", "127.0.4.1").status == 200;
        if (!served)
            usleep(20000);  // until the master has seen the close
    }
    EXPECT_TRUE(served);
}
