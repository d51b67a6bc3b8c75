// 32 test clients and 8 bots for a few seconds. Prints the update rate, the
// ping answers and the server's processor use; asserts only that the match
// works (every client joins, updates and pings keep coming).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "test_client.h"

TEST(ServerLoad, ThirtyTwoClientsAndEightBots) {
    using clock = std::chrono::steady_clock;
    auto started = clock::now();
    test_server server;
    // All 32 come from one address.
    ASSERT_TRUE(test_server_start(&server, {"--bots", "8", "--max-players", "48", "--per-address", "32"}));
    constexpr int N = 32;
    static test_client clients[N];
    test_client* all[N];
    for (int i = 0; i < N; i++) {
        all[i] = &clients[i];
        clients[i].send_map_cached = i > 0;  // one download is enough to measure
        ASSERT_TRUE(test_client_connect(&clients[i], server.port, 3)) << i;
    }
    ASSERT_TRUE(test_clients_wait(all, [&] {
        for (test_client& c : clients)
            if (!c.state_received)
                return false;
        return true;
    }, 20000));
    for (int i = 0; i < N; i++) {
        PacketPlayerInfo info{};
        info.player_id = clients[i].state.player_id;
        info.team = (uint8_t)(i % 2);
        info.weapon = (uint8_t)(i % 3);
        snprintf(info.name, sizeof(info.name), "Load%d", i);
        test_client_send(&clients[i], info);
    }
    ASSERT_TRUE(test_clients_wait(all, [&] {
        for (test_client& c : clients)
            if (!c.spawned)
                return false;
        return true;
    }, 10000));

    // Three seconds of play: everyone walks and turns; pings go out twice a second.
    size_t updates_from = clients[0].received.size();
    auto window_start = clock::now();
    int pings = 0, answered = 0;
    double rtt_total = 0;
    for (int step = 0; step < 6; step++) {
        for (int i = 0; i < N; i++) {
            uint8_t id = clients[i].state.player_id;
            test_client_send(&clients[i], PacketInputData{id, (uint8_t)(step % 2 ? INPUT_KEY_UP : INPUT_KEY_LEFT)});
            test_client_send(&clients[i], PacketOrientationData{(float)(step % 2), (float)((step + 1) % 2), 0});
        }
        auto t0 = clock::now();
        // Answered at all is the check (the time is printed): a busy machine
        // may hold the answer back for a while.
        std::string hi = test_datagram(server.port, "HELLO", 2000);
        pings++;
        if (hi == "HI") {
            answered++;
            rtt_total += std::chrono::duration<double, std::milli>(clock::now() - t0).count();
        }
        test_clients_wait(all, [] { return false; }, 500);
    }
    double window = std::chrono::duration<double>(clock::now() - window_start).count();
    int updates = 0;
    for (size_t i = updates_from; i < clients[0].received.size(); i++)
        updates += clients[0].received[i].id == PACKET_PLAYER_UPDATES;

    for (test_client& c : clients)
        test_client_close(&c);
    test_server_stop(&server);
    double wall = std::chrono::duration<double>(clock::now() - started).count();
    double cpu = (double)server.usage.ru_utime.tv_sec + server.usage.ru_utime.tv_usec * 1e-6 +
                 (double)server.usage.ru_stime.tv_sec + server.usage.ru_stime.tv_usec * 1e-6;
    printf("load: %d clients + 8 bots: %.1f player updates/s at one client (%d in %.1f s)\n", N,
           updates / window, updates, window);
    printf("load: pings answered %d of %d, mean %.2f ms\n", answered, pings, answered ? rtt_total / answered : 0);
    printf("load: server processor time %.2f s over %.1f s wall = %.0f%% of one core\n", cpu, wall,
           100.0 * cpu / wall);
    EXPECT_GT(updates, 0);
    EXPECT_EQ(answered, pings);
}
