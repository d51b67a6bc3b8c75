// 32 test clients and 8 bots for a few seconds. Prints the update rate, the
// ping answers and the server's processor use; asserts only that the match
// works (every client joins, updates and pings keep coming).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "map.h"
#include "test_client.h"

namespace {

// Connects the n clients (each from its `source`), waits for every map and
// state, joins client i on team i % 2 with weapon weapon(i) as name_prefix
// + i, and waits for every spawn. False after a failed expectation.
bool join_all(test_client* clients, int n, uint16_t port, int (*weapon)(int), const char* name_prefix,
              int timeout_ms) {
    std::vector<test_client*> all;
    for (int i = 0; i < n; i++) {
        all.push_back(&clients[i]);
        if (!test_client_connect(&clients[i], port, 3)) {
            ADD_FAILURE() << "client " << i << " did not connect";
            return false;
        }
    }
    auto every = [&](bool test_client::*flag) {
        for (test_client* c : all)
            if (!(c->*flag))
                return false;
        return true;
    };
    if (!test_clients_wait(all, [&] { return every(&test_client::state_received); }, timeout_ms)) {
        ADD_FAILURE() << "not every client got the map";
        return false;
    }
    for (int i = 0; i < n; i++) {
        PacketPlayerInfo info{};
        info.player_id = clients[i].state.player_id;
        info.team = (uint8_t)(i % 2);
        info.weapon = (uint8_t)weapon(i);
        snprintf(info.name, sizeof(info.name), "%s%d", name_prefix, i);
        test_client_send(&clients[i], info);
    }
    if (!test_clients_wait(all, [&] { return every(&test_client::spawned); }, 15000)) {
        ADD_FAILURE() << "not every client spawned";
        return false;
    }
    return true;
}

}  // namespace

TEST(ServerLoad, ThirtyTwoClientsAndEightBots) {
    using clock = std::chrono::steady_clock;
    auto started = clock::now();
    test_server server;
    // All 32 come from one address.
    ASSERT_TRUE(test_server_start(&server, {"--bots", "8", "--max-players", "48", "--per-address", "32",
                                              "--joins-per-minute", "100"}));
    constexpr int N = 32;
    static test_client clients[N];
    test_client* all[N];
    for (int i = 0; i < N; i++) {
        all[i] = &clients[i];
        clients[i].send_map_cached = i > 0;  // one download is enough to measure
    }
    ASSERT_TRUE(join_all(clients, N, server.port, [](int i) { return i % 3; }, "Load", 20000));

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

namespace {

// Protocol z of the top solid cell of column (x, y) in the decoded map.
int ground_z(int x, int y) {
    for (int z = 0; z < 63; z++)
        if (!map_is_air(x, 63 - z, y))
            return z;
    return 63;
}

// One "tick stats:" line's figures, in milliseconds.
struct tick_line {
    double p50, p99, max, late_p99, late_max;
    long ticks;
};

std::vector<tick_line> tick_lines(const std::string& log, size_t from) {
    std::vector<tick_line> out;
    for (size_t at = log.find("tick stats: ", from); at != std::string::npos; at = log.find("tick stats: ", at + 1)) {
        tick_line t{};
        double seconds = 0;
        if (sscanf(log.c_str() + at, "tick stats: %ld ticks in %lf s: p50 %lf ms, p99 %lf ms, max %lf ms; begun late p99 %lf ms, max %lf ms",
                   &t.ticks, &seconds, &t.p50, &t.p99, &t.max, &t.late_p99, &t.late_max) == 7)
            out.push_back(t);
    }
    return out;
}

}  // namespace

// 32 players on 8 addresses build and dig (each as fast as the rules let a
// player: a block, the spade to take it back, now and then a dig), and a
// newcomer downloads the map and joins every 3 s. The server's own log gives
// the tick durations; the test prints them and checks that the edits and
// the joins happened and fresh snapshots were made meanwhile.
TEST(ServerLoad, TickDurationsWhileThirtyTwoPlayersBuildAndDigWithJoins) {
    using clock = std::chrono::steady_clock;
    test_server server;
    ASSERT_TRUE(test_server_start(&server, {"--max-players", "40", "--tick-stats", "10", "--joins-per-minute", "30"}));
    constexpr int N = 32;
    static test_client clients[N];
    static char ips[8][16];
    test_client* all[N];
    for (int i = 0; i < N; i++) {
        snprintf(ips[i / 4], sizeof(ips[0]), "127.0.0.%d", 40 + i / 4);
        clients[i].source = ips[i / 4];
        clients[i].send_map_cached = i > 0;
        all[i] = &clients[i];
    }
    ASSERT_TRUE(join_all(clients, N, server.port, [](int) { return (int)WEAPON_RIFLE; }, "Builder", 30000));
    std::vector<uint8_t> vxl = test_client_map(&clients[0]);
    map_init();
    ASSERT_EQ(map_load_vxl(vxl.data(), vxl.size(), map_voxels), 1);
    // Where each one stands: its own spawn.
    struct spot {
        int x, y;
    } spots[N];
    for (int i = 0; i < N; i++) {
        for (size_t k = clients[i].received.size(); k-- > 0;) {
            PacketPlayerSpawn s;
            if (clients[i].received[k].id == PACKET_PLAYER_SPAWN && network_decode(clients[i].received[k].payload, &s) &&
                s.player_id == clients[i].state.player_id) {
                spots[i] = {(int)s.x, (int)s.y};
                break;
            }
        }
    }

    size_t mark = test_server_log(&server).size();
    auto started = clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(clock::now() - started).count(); };
    int edits_sent = 0, joins = 0;
    double next_join = 0;
    auto joiner = std::make_unique<test_client>();  // a fresh one for every join
    bool joiner_info_sent = false;
    // Rounds of 1.2 s: build, take it back with the spade, dig every other round.
    for (int round = 0; elapsed() < 31; round++) {
        for (int step = 0; step < 4; step++) {
            for (int i = 0; i < N; i++) {
                uint8_t id = clients[i].state.player_id;
                int bx = spots[i].x + 2, by = spots[i].y;
                int bz = ground_z(bx, by) - 1;
                if (step == 0) {
                    test_client_send(&clients[i], PacketHeldItem{id, TOOL_BLOCK});
                    test_client_send(&clients[i], PacketBlockEdit{id, BLOCK_BUILD, bx, by, bz});
                } else if (step == 1) {
                    test_client_send(&clients[i], PacketHeldItem{id, TOOL_SPADE});
                    test_client_send(&clients[i], PacketBlockEdit{id, BLOCK_DESTROY, bx, by, bz});
                } else if (step == 2 && round % 2 == 0) {
                    int dx = spots[i].x - 2, dy = spots[i].y + round / 2 % 3 - 1;
                    test_client_send(&clients[i], PacketBlockEdit{id, BLOCK_DIG, dx, dy, ground_z(dx, dy)});
                } else {
                    continue;
                }
                edits_sent++;
            }
            // A newcomer every 3 s from its own address: downloads the whole map, joins, leaves.
            if (!joiner->host && elapsed() >= next_join) {
                joiner->source = "127.0.0.60";
                joiner_info_sent = false;
                test_client_connect(joiner.get(), server.port, 3);
                next_join = elapsed() + 3;
            }
            std::vector<test_client*> active(all, all + N);
            if (joiner->host)
                active.push_back(joiner.get());
            test_clients_wait(active, [] { return false; }, 300);  // the players' own pace
            if (joiner->state_received && !joiner_info_sent) {
                PacketPlayerInfo info{};
                info.player_id = joiner->state.player_id;
                info.team = TEAM_1;
                snprintf(info.name, sizeof(info.name), "Newcomer");
                test_client_send(joiner.get(), info);
                joiner_info_sent = true;
            }
            if (joiner->spawned || joiner->disconnected) {
                joins += joiner->spawned;
                test_client_close(joiner.get());
                joiner = std::make_unique<test_client>();
            }
        }
    }
    // The report that covers the last seconds comes at the next 10 s mark.
    ASSERT_NE(test_server_wait_log(&server, "tick stats: ", 15000, test_server_log(&server).size()), std::string::npos);
    std::string log = test_server_log(&server);
    std::vector<tick_line> lines = tick_lines(log, mark);
    ASSERT_GE(lines.size(), 3u);
    int snapshots = 0, builds_refused = 0;
    for (size_t at = log.find("map snapshot: ", mark); at != std::string::npos; at = log.find("map snapshot: ", at + 1))
        snapshots++;
    for (size_t at = log.find("refused", mark); at != std::string::npos; at = log.find("refused", at + 1)) {
        if (builds_refused++ < 5)
            printf("ticks: %s\n", log.substr(log.rfind('\n', at) + 1, log.find('\n', at) - log.rfind('\n', at) - 1).c_str());
    }
    for (const tick_line& t : lines)
        printf("ticks: %ld ticks: p50 %.2f ms, p99 %.2f ms, max %.2f ms; begun late p99 %.2f ms, max %.2f ms\n", t.ticks,
               t.p50, t.p99, t.max, t.late_p99, t.late_max);
    printf("ticks: %d edits sent by %d players, %d joins, %d fresh snapshots, %d refusals in %.0f s\n", edits_sent, N,
           joins, snapshots, builds_refused, elapsed());
    EXPECT_GE(joins, 8);
    EXPECT_GE(snapshots, 1) << "snapshots were made while the players built";
    for (test_client& c : clients) {
        EXPECT_FALSE(c.disconnected);
        test_client_close(&c);
    }
    test_client_close(joiner.get());
}
