// Connecting never holds a frame: network_connect returns at once, the
// frames that follow wait for the server's answer (2.5 s per version, then
// "No response") and run the first second, in which a refusal still moves
// from protocol 3 to 4 or ends the attempt back in the browser; a player who
// leaves while waiting gives the attempt up; a disconnect is finished by the
// frames after it, while the next connection goes ahead.
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "hud.h"
#include "hud_serverlist.h"
#include "ping.h"
#include "network_test_support.h"
#include "packet_sink.h"

namespace {

// A server on loopback that refuses the listed protocol versions at once
// ("Wrong protocol"), as a server that speaks only the other one does, and
// accepts the others. While paused it reads nothing. Its peers never time
// out during a test, so any disconnect it sees is one the client sent.
struct refusing_server {
    ENetHost* host = nullptr;
    uint16_t port = 0;
    std::set<uint32_t> refused;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<bool> paused{false};
    std::atomic<int> disconnects{0};
    std::mutex lock;
    std::vector<uint32_t> versions;  // of every connection, in order

    bool start(std::set<uint32_t> refuse) {
        refused = std::move(refuse);
        host = packet_sink_host(4, &port);
        if (!host)
            return false;
        thread = std::thread([this] {
            ENetEvent e;
            while (!stop) {
                if (paused) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                while (enet_host_service(host, &e, 1) > 0) {
                    if (e.type == ENET_EVENT_TYPE_CONNECT) {
                        {
                            std::lock_guard<std::mutex> guard(lock);
                            versions.push_back(e.data);
                        }
                        enet_peer_timeout(e.peer, 0, 600000, 600000);
                        if (refused.count(e.data))
                            enet_peer_disconnect(e.peer, NETWORK_REASON_WRONG_PROTOCOL);
                    } else if (e.type == ENET_EVENT_TYPE_RECEIVE) {
                        enet_packet_destroy(e.packet);
                    } else if (e.type == ENET_EVENT_TYPE_DISCONNECT) {
                        disconnects++;
                    }
                }
            }
        });
        return true;
    }
    std::vector<uint32_t> seen(void) {
        std::lock_guard<std::mutex> guard(lock);
        return versions;
    }
    ~refusing_server() {
        stop = true;
        if (thread.joinable())
            thread.join();
        if (host)
            enet_host_destroy(host);
    }
};

// A loopback port where an ENet host is bound and never serviced: the
// client's connect requests wait in its socket unanswered.
struct silent_server {
    ENetHost* host = nullptr;
    uint16_t port = 0;
    bool start(void) {
        host = packet_sink_host(1, &port);
        return host != nullptr;
    }
    ~silent_server() {
        if (host)
            enet_host_destroy(host);
    }
};

std::string url_of(uint16_t port) {
    char url[64];
    snprintf(url, sizeof(url), "zorv://127.0.0.1:%u", port);
    return url;
}

// Back from the browser a failed or abandoned attempt went to.
void leave_browser(void) {
    network_disconnect();
    network_connection.connected = 0;
    ping_deinit();  // the browser started its pinger
    hud_serverlist_reset();
    hud_reset();
    window_clock_set(100);
}

TEST(NetworkConnect, TheWaitAndTheFirstSecondRunInTheFramesAndARefusalFallsBack) {
    struct Case {
        std::set<uint32_t> refused;
        int outcome;
        std::vector<uint32_t> versions;
    } cases[] = {
        {{}, NETWORK_CONNECT_ESTABLISHED, {3}},
        {{3}, NETWORK_CONNECT_ESTABLISHED, {3, 4}},
        {{3, 4}, NETWORK_CONNECT_FAILED, {3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.refused.size() << " versions refused");
        nt_cast();
        window_clock_set(100);
        hud_active = &hud_game;
        refusing_server server;
        ASSERT_TRUE(server.start(c.refused));
        ASSERT_EQ(network_connect(url_of(server.port).c_str()), 1);
        // Back at once, before the server has answered: the frames wait.
        EXPECT_EQ(network_connect_outcome(), NETWORK_CONNECT_WAITING);
        EXPECT_EQ(network_connection.connected, 0);
        EXPECT_TRUE(network_joining()) << "the download screen shows meanwhile";
        int waiting_frames = 0, window_frames = 0;
        std::string log;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            int outcome = network_connect_outcome();
            if ((outcome != NETWORK_CONNECT_WAITING && outcome != NETWORK_CONNECT_WINDOW_OPEN) ||
                std::chrono::steady_clock::now() > deadline)
                break;
            (outcome == NETWORK_CONNECT_WAITING ? waiting_frames : window_frames)++;
            log += nt_stderr_of([] { network_update(); });
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(network_connect_outcome(), c.outcome);
        EXPECT_EQ(server.seen(), c.versions);
        // Each version's connect goes out from a frame and comes back in a later one.
        EXPECT_GE(waiting_frames, (int)c.versions.size());
        if (c.outcome == NETWORK_CONNECT_ESTABLISHED) {
            EXPECT_GT(window_frames, 10) << "frames ran within the window";
            EXPECT_EQ(network_connection.connected, 1);
            EXPECT_EQ(hud_active, &hud_game);
        } else {
            EXPECT_EQ(network_connection.connected, 0);
            EXPECT_EQ(hud_active, &hud_serverlist) << "back in the browser";
            EXPECT_STREQ(main_notice.text, "Wrong protocol");
        }
        if (!c.refused.empty()) {
            EXPECT_NE(log.find("server disconnected! reason: Wrong protocol"), std::string::npos) << log;
        }
        EXPECT_EQ(log.find("No response"), std::string::npos) << log;
        leave_browser();
    }
}

// The clock is held at each step, so the 2.5 s of each version are exact
// however slow the machine; every step runs a few frames.
TEST(NetworkConnect, NoAnswerWaitsInTheFramesForEachVersionThenNoResponse) {
    struct Step {
        double clock;
        int outcome;
        int no_responses;  // "No response" lines so far
    } steps[] = {
        {100.0, NETWORK_CONNECT_WAITING, 0},
        {101.0, NETWORK_CONNECT_WAITING, 0},
        {102.49, NETWORK_CONNECT_WAITING, 0},
        {102.5, NETWORK_CONNECT_WAITING, 1},  // version 3 had no answer: version 4 waits from here
        {104.99, NETWORK_CONNECT_WAITING, 1},
        {105.0, NETWORK_CONNECT_FAILED, 2},
        {110.0, NETWORK_CONNECT_FAILED, 2},
    };
    nt_cast();
    hud_active = &hud_game;
    silent_server server;
    ASSERT_TRUE(server.start());
    window_clock_hold(100.0);
    ASSERT_EQ(network_connect(url_of(server.port).c_str()), 1);
    std::string log;
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "at " << s.clock << " s");
        window_clock_hold(s.clock);
        for (int frame = 0; frame < 3; frame++)
            log += nt_stderr_of([] { network_update(); });
        EXPECT_EQ(network_connect_outcome(), s.outcome);
        size_t lines = 0;
        for (size_t at = log.find("No response from"); at != std::string::npos; at = log.find("No response from", at + 1))
            lines++;
        EXPECT_EQ(lines, (size_t)s.no_responses) << log;
        EXPECT_EQ(network_connection.connected, 0);
        EXPECT_EQ(hud_active, s.outcome == NETWORK_CONNECT_FAILED ? &hud_serverlist : &hud_game);
    }
    char expected[96];
    for (int version : {3, 4}) {
        snprintf(expected, sizeof(expected), "No response from 127.0.0.1 at port %u (protocol %d)", server.port, version);
        EXPECT_NE(log.find(expected), std::string::npos) << log;
    }
    EXPECT_STREQ(main_notice.text, "No response");
    EXPECT_FLOAT_EQ(main_notice.duration, 3);
    EXPECT_FALSE(network_joining());
    leave_browser();
}

// Escape and Y while waiting: the browser opens and the attempt is given
// up, so its time running out later says nothing.
TEST(NetworkConnect, LeavingWhileWaitingGivesTheAttemptUp) {
    nt_cast();
    hud_active = &hud_game;
    main_notice_clear();
    silent_server server;
    ASSERT_TRUE(server.start());
    window_clock_hold(100.0);
    unsigned int serial = network_connect_serial();
    ASSERT_EQ(network_connect(url_of(server.port).c_str()), 1);
    EXPECT_EQ(network_connect_serial(), serial + 1);
    network_update();
    std::string log = nt_stderr_of([] { hud_change(&hud_serverlist); });
    EXPECT_NE(log.find("Stopped connecting to 127.0.0.1"), std::string::npos) << log;
    EXPECT_EQ(network_connect_outcome(), NETWORK_CONNECT_CANCELLED);
    EXPECT_FALSE(network_joining());
    window_clock_hold(110.0);
    log = nt_stderr_of([] { network_update(); });
    EXPECT_EQ(log.find("No response"), std::string::npos) << log;
    EXPECT_EQ(network_connect_outcome(), NETWORK_CONNECT_CANCELLED);
    EXPECT_EQ(main_notice.duration, 0) << "no notice";
    leave_browser();
}

// A server that does not read (frozen, or far away) does not hold the
// disconnect: the next connection comes up meanwhile, and the first server
// still gets the polite disconnect once it reads again.
TEST(NetworkConnect, ADisconnectIsFinishedByTheFramesWhileTheNextConnectionGoesAhead) {
    nt_cast();
    window_clock_set(100);
    hud_active = &hud_game;
    refusing_server first, second;
    ASSERT_TRUE(first.start({}));
    ASSERT_TRUE(second.start({}));
    ASSERT_EQ(nt_connect(url_of(first.port).c_str()), 1);
    first.paused = true;
    network_disconnect();
    EXPECT_EQ(network_connection.connected, 0);
    EXPECT_EQ(network_connect_outcome(), NETWORK_CONNECT_CANCELLED) << "left within the connect window";
    ASSERT_EQ(nt_connect(url_of(second.port).c_str()), 1);
    EXPECT_EQ(second.seen(), std::vector<uint32_t>{3});
    first.paused = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (first.disconnects == 0 && std::chrono::steady_clock::now() < deadline) {
        network_update();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(first.disconnects, 1);
    EXPECT_EQ(second.disconnects, 0);
    EXPECT_EQ(network_connection.connected, 1) << "the second connection is untouched";
    network_disconnect();
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (second.disconnects == 0 && std::chrono::steady_clock::now() < deadline) {
        network_update();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(second.disconnects, 1);
    hud_reset();
}

}  // namespace
