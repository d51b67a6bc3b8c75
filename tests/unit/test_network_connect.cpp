// The connect window: network_connect returns as soon as the connection is
// up, the frames that follow run the first second, and a refusal within it
// still moves from protocol 3 to 4, or ends the attempt back in the browser.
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
// ("Wrong protocol"), as a server that speaks only the other one does.
struct refusing_server {
    ENetHost* host = nullptr;
    uint16_t port = 0;
    std::set<uint32_t> refused;
    std::thread thread;
    std::atomic<bool> stop{false};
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
                while (enet_host_service(host, &e, 1) > 0) {
                    if (e.type == ENET_EVENT_TYPE_CONNECT) {
                        {
                            std::lock_guard<std::mutex> guard(lock);
                            versions.push_back(e.data);
                        }
                        if (refused.count(e.data))
                            enet_peer_disconnect(e.peer, NETWORK_REASON_WRONG_PROTOCOL);
                    } else if (e.type == ENET_EVENT_TYPE_RECEIVE) {
                        enet_packet_destroy(e.packet);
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

TEST(NetworkConnect, TheFirstSecondRunsInTheFramesAndARefusalFallsBack) {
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
        char url[64];
        snprintf(url, sizeof(url), "zorv://127.0.0.1:%u", server.port);
        ASSERT_EQ(network_connect(url), 1);
        // Back at once: the window is still open and the frames run it.
        EXPECT_EQ(network_connect_outcome(), NETWORK_CONNECT_WINDOW_OPEN);
        int frames = 0;
        std::string log;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (network_connect_outcome() == NETWORK_CONNECT_WINDOW_OPEN &&
               std::chrono::steady_clock::now() < deadline) {
            log += nt_stderr_of([] {
                if (network_connection.connected)
                    network_update();
            });
            frames++;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(network_connect_outcome(), c.outcome);
        EXPECT_EQ(server.seen(), c.versions);
        if (c.outcome == NETWORK_CONNECT_ESTABLISHED) {
            EXPECT_GT(frames, 10) << "frames ran within the window";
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
        network_disconnect();
        network_connection.connected = 0;
        // The browser the failed attempt went back to started its pinger.
        ping_deinit();
        hud_serverlist_reset();
        hud_reset();
    }
}

}  // namespace
