// The server's per-packet and per-tick cost: a joined player's packets
// through the receive path (rate limits aside: those sit in the ENet layer),
// one 60 Hz tick with 32 bots playing, on the generated map; what a fresh
// snapshot costs the tick; and the rules on claims that read the map: a
// hit's line of sight, a report in the air.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "bots.h"
#include "clock.h"
#include "log.h"
#include "map.h"
#include "match.h"
#include "receive.h"
#include "rules.h"
#include "server.h"
#include "weapon_table.h"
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

namespace {

// Flat ground (top at protocol z 50) over x 100..260, y 40..80, with a wall
// 3 thick and 30 high across x 238..241: the map the hit and move checks read.
void bench_claims_scene(void) {
    bench_server_setup(0);
    for (int x = 100; x < 260; x++)
        for (int y = 40; y < 80; y++)
            for (int z = 0; z < 64; z++) {
                bool solid = z >= 50 || (x >= 238 && x < 241 && z >= 20);
                map_set(x, 63 - z, y, solid ? 0x00406080u : 0xFFFFFFFFu);
            }
}

// A victim standing still, shown by ten updates; the shooter 120 blocks
// away along x aims at its head.
void bench_hit(benchmark::State& state, float shooter_x, float victim_x, rules_hit_verdict expected) {
    bench_claims_scene();
    double now = clock_now();
    rules_body shooter = {{shooter_x, 60.5f, 47.7f}, false}, victim = {{victim_x, 60.5f, 47.7f}, false};
    rules_trail trail{};
    for (int i = 0; i < RULES_TRAIL_LENGTH; i++)
        rules_trail_add(&trail, {{victim_x, 60.5f + 0.3f * i, 47.7f}, false}, now - 0.7 + 0.1 * i);
    vec3 eye = rules_body_eye(shooter);
    vec3 d = vec3_sub(rules_box_center(rules_part_box(victim, HIT_HEAD)), eye);
    rules_shot shot = {eye, vec3_scale(d, 1.0f / vec3_length(d)), weapon_range(WEAPON_SMG),
                       weapon_spread_limit(WEAPON_SMG)};
    if (rules_hit_check(shot, &trail, victim, HIT_HEAD, now) != expected)
        state.SkipWithError("the scene does not give the expected verdict");
    for (auto _ : state)
        benchmark::DoNotOptimize(rules_hit_check(shot, &trail, victim, HIT_HEAD, now));
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

// A hit claim at 120 blocks: an honest one (the first stretch passes), and
// an aimbot's through the wall, 10 blocks from the victim or from the
// shooter (every stretch and point tried: the worst case).
static void BM_RulesHitCheckHonest(benchmark::State& state) {
    bench_hit(state, 100.5f, 220.5f, RULES_HIT_OK);
}
BENCHMARK(BM_RulesHitCheckHonest);
static void BM_RulesHitCheckWallNearTheVictim(benchmark::State& state) {
    bench_hit(state, 130.5f, 250.5f, RULES_HIT_WALL);
}
BENCHMARK(BM_RulesHitCheckWallNearTheVictim);
static void BM_RulesHitCheckWallNearTheShooter(benchmark::State& state) {
    bench_hit(state, 250.5f, 130.5f, RULES_HIT_WALL);
}
BENCHMARK(BM_RulesHitCheckWallNearTheShooter);

// A position report off the ground (the floors around it searched), sprinting along.
static void BM_RulesMoveCheckInTheAir(benchmark::State& state) {
    bench_claims_scene();
    rules_move m;
    double now = clock_now();
    rules_move_reset(&m, {110.5f, 60.5f, 47.7f}, now);
    float x = 110.5f;
    for (auto _ : state) {
        now += 1.0;
        x = x > 230 ? 110.5f : x + 10;
        if (x == 110.5f)
            rules_move_reset(&m, {x, 60.5f, 47.7f}, now);
        benchmark::DoNotOptimize(rules_move_check(&m, {{x, 60.5f, 46.2f}, false}, now));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RulesMoveCheckInTheAir);
