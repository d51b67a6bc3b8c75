// The server's per-packet and per-tick cost: a joined player's packets
// through the receive path (rate limits aside: those sit in the ENet layer),
// one 60 Hz tick with 32 bots playing, on the generated map, and what a
// fresh snapshot costs the tick.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "bots.h"
#include "clock.h"
#include "log.h"
#include "match.h"
#include "receive.h"
#include "server.h"
#include "world.h"

namespace {

void bench_server_setup(int bots) {
    static bool loaded = false;
    log_threshold(LOG_LEVEL_ERROR);
    clock_set_virtual(30LL * 86400 * 1000000000LL);
    if (!loaded) {
        server_opts = server_options{};
        server_opts.max_players = 64;
        server_opts.per_address = 4;
        server_opts.join_seconds = 120;
        server_opts.respawn_seconds = 5;
        server_opts.capture_limit = 5;
        server_opts.capture_seconds = 20;
        loaded = world_load("", 1);
    }
    for (server_player& p : server_players)
        p = server_player{};
    match_init();
    match_start();
    bots_add(bots);
}

template <class T> std::vector<uint8_t> bench_encode(const T& p) {
    std::vector<uint8_t> buf(NETWORK_PACKET_MAX);
    buf.resize(network_encode(p, buf));
    return buf;
}

}  // namespace

static void BM_ServerReceiveTypicalPackets(benchmark::State& state) {
    bench_server_setup(1);
    int id = 1;
    server_players[id].stage = STAGE_CHOOSING;
    PacketPlayerInfo info{};
    info.player_id = (uint8_t)id;
    info.team = server_players[0].team == TEAM_1 ? TEAM_2 : TEAM_1;  // the bot is the enemy
    snprintf(info.name, sizeof(info.name), "Bench");
    std::vector<uint8_t> join = bench_encode(info);
    receive_packet(id, join[0], std::span<const uint8_t>(join).subspan(1));
    vec3 at = server_players[id].pos;
    // What a playing client sends most: orientation, position, keys, buttons, a hit.
    std::vector<std::vector<uint8_t>> packets = {
        bench_encode(PacketOrientationData{1, 0, 0}),
        bench_encode(PacketPositionData{at.x, at.y, at.z}),
        bench_encode(PacketInputData{(uint8_t)id, INPUT_KEY_UP}),
        bench_encode(PacketWeaponInput{(uint8_t)id, INPUT_BUTTON_PRIMARY}),
        bench_encode(PacketHit{0, HIT_TORSO}),
    };
    size_t i = 0;
    for (auto _ : state) {
        const std::vector<uint8_t>& p = packets[i++ % packets.size()];
        clock_advance(1000000);  // 1 ms apart
        receive_packet(id, p[0], std::span<const uint8_t>(p).subspan(1));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ServerReceiveTypicalPackets);

static void BM_ServerTick32Bots(benchmark::State& state) {
    bench_server_setup(32);
    for (auto _ : state) {
        clock_advance(1000000000LL / 60);
        match_tick(1.0f / 60);
        bots_tick(1.0f / 60);
    }
}
BENCHMARK(BM_ServerTick32Bots)->Unit(benchmark::kMicrosecond);

// A fresh snapshot for joiners while the map changes: Arg 0 makes all of it
// within one tick (the stall a tick used to take, and the copy); Arg 1 the
// way the server does, the tick copying two layers at a time and a worker
// encoding the copy. Counters: the longest tick, and
// the ticks until the snapshot was in.
static void BM_ServerSnapshotOnTheTick(benchmark::State& state) {
    bench_server_setup(0);
    world_snapshot_finish();
    double longest_ms = 0;
    int64_t ticks = 0;
    for (auto _ : state) {
        // 1001 edits: a joiner now finds the snapshot stale.
        for (int i = 0; i < 501; i++) {
            world_block_edit(PacketBlockEdit{0, BLOCK_BUILD, 300 + i % 20, 300, 20}, PacketColor{1, 2, 3});
            world_block_edit(PacketBlockEdit{0, BLOCK_DESTROY, 300 + i % 20, 300, 20}, PacketColor{1, 2, 3});
        }
        int before = world_snapshot_latest();
        world_snapshot_take();
        while (world_snapshot_latest() == before) {
            auto t0 = std::chrono::steady_clock::now();
            if (state.range(0) == 0)
                world_snapshot_finish();
            else
                world_tick();
            longest_ms = std::max(
                longest_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            ticks++;
            if (state.range(0) != 0)
                std::this_thread::sleep_for(std::chrono::microseconds(16667));  // the rest of the tick
        }
    }
    state.counters["longest_tick_ms"] = longest_ms;
    state.counters["ticks"] = (double)ticks / (double)state.iterations();
}
BENCHMARK(BM_ServerSnapshotOnTheTick)->Arg(0)->Arg(1)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
