// The server's per-packet and per-tick cost: a joined player's packets
// through the receive path (rate limits aside: those sit in the ENet layer),
// and one 60 Hz tick with 32 bots playing, on the generated map.
#include <benchmark/benchmark.h>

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
