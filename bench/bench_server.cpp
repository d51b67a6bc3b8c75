// The server's processor use with 8 bots and 64 clients on loopback: the
// real server process, test clients that join, walk and turn, and the
// server's own processor time (from /proc) over the measured window.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "integration/test_client.h"

namespace {

// User and system time of a process, in seconds.
double bench_process_seconds(pid_t pid) {
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/stat", (int)pid);
    FILE* f = fopen(path, "r");
    if (!f)
        return 0;
    unsigned long utime = 0, stime = 0;
    // Fields 14 and 15; the command name (field 2) has no spaces here.
    int n = fscanf(f, "%*d %*s %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
    fclose(f);
    return n == 2 ? (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK) : 0;
}

void BM_ServerEightBotsSixtyFourClients(benchmark::State& state) {
    constexpr int N = 64;
    for (auto _ : state) {
        test_server server;
        if (!test_server_start(&server, {"--bots", "8", "--max-players", "80", "--per-address", "64", "--joins-per-minute", "600"})) {
            state.SkipWithError("server did not start");
            return;
        }
        auto clients = std::make_unique<test_client[]>(N);
        test_client* all[N];
        for (int i = 0; i < N; i++) {
            all[i] = &clients[i];
            clients[i].send_map_cached = i > 0;  // one download is enough
            if (!test_client_connect(&clients[i], server.port, 3)) {
                state.SkipWithError("a client did not connect");
                return;
            }
        }
        test_clients_wait(all, [&] {
            for (int i = 0; i < N; i++)
                if (!clients[i].state_received)
                    return false;
            return true;
        }, 30000);
        for (int i = 0; i < N; i++) {
            PacketPlayerInfo info{};
            info.player_id = clients[i].state.player_id;
            info.team = (uint8_t)(i % 2);
            info.weapon = (uint8_t)(i % 3);
            snprintf(info.name, sizeof(info.name), "Bench%d", i);
            test_client_send(&clients[i], info);
        }
        test_clients_wait(all, [&] {
            for (int i = 0; i < N; i++)
                if (!clients[i].spawned)
                    return false;
            return true;
        }, 15000);
        // Four seconds of play: everyone walks and turns.
        double cpu0 = bench_process_seconds(server.pid);
        auto t0 = std::chrono::steady_clock::now();
        for (int step = 0; step < 16; step++) {
            for (int i = 0; i < N; i++) {
                uint8_t id = clients[i].state.player_id;
                test_client_send(&clients[i],
                                 PacketInputData{id, (uint8_t)(step % 2 ? INPUT_KEY_UP : INPUT_KEY_LEFT)});
                test_client_send(&clients[i], PacketOrientationData{(float)(step % 2), (float)((step + 1) % 2), 0});
            }
            test_clients_wait(all, [] { return false; }, 250);
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        double cpu = bench_process_seconds(server.pid) - cpu0;
        state.SetIterationTime(seconds);
        state.counters["server_cpu_percent"] = 100.0 * cpu / seconds;
        for (int i = 0; i < N; i++)
            test_client_close(&clients[i]);
        test_server_stop(&server);
    }
}

BENCHMARK(BM_ServerEightBotsSixtyFourClients)->Iterations(1)->Repetitions(3)->UseManualTime()
    ->Unit(benchmark::kSecond)->ReportAggregatesOnly(true);

}  // namespace
