// One player_move step: a player walking over hills, one falling through
// the air, and a dead body dropping onto the ground.
#include <benchmark/benchmark.h>

#include <cmath>

#include "map.h"
#include "player.h"

namespace {

// Rolling hills of layers 8 to 40 over the whole map, written straight into
// the store (the chunk marking of map_set is not what is measured here).
void bench_player_terrain(void) {
    static bool ready = false;
    if (ready)
        return;
    map_init();
    for (int z = 0; z < map_dim_z; z++)
        for (int x = 0; x < map_dim_x; x++) {
            int top = 24 + (int)(10.0f * sinf(x * 0.05f) + 6.0f * cosf(z * 0.07f));
            for (int y = 0; y <= top; y++)
                map_voxels[x + map_dim_x * (z + map_dim_z * y)] = 0x00406080;
        }
    ready = true;
}

player bench_player_at(float x, float y, float z) {
    player p = {};
    p.connected = 1;
    p.alive = 1;
    p.pos = {x, y, z};
    p.eye = p.pos;
    p.orientation = {1, 0, 0};
    p.airborne = 1;
    return p;
}

void BM_PlayerMoveWalking(benchmark::State& state) {
    bench_player_terrain();
    player_init();
    local_player_id = 0;
    player p = bench_player_at(256.5f, 50.0f, 256.5f);
    p.input_keys = PLAYER_KEY_FORWARD;
    float turn = 0;
    for (auto _ : state) {
        // Walks a wide circle so it keeps meeting slopes without leaving the map.
        turn += 0.002f;
        p.orientation = {cosf(turn), 0, sinf(turn)};
        player_move(&p, 1.0f / 60, 1);
        benchmark::DoNotOptimize(p.pos);
    }
}
BENCHMARK(BM_PlayerMoveWalking);

void BM_PlayerMoveFalling(benchmark::State& state) {
    bench_player_terrain();
    player_init();
    player p = bench_player_at(200.5f, 63.0f, 300.5f);
    for (auto _ : state) {
        if (!p.airborne)
            p = bench_player_at(200.5f, 63.0f, 300.5f);
        player_move(&p, 1.0f / 60, 1);
        benchmark::DoNotOptimize(p.pos);
    }
}
BENCHMARK(BM_PlayerMoveFalling);

void BM_PlayerMoveDeadBody(benchmark::State& state) {
    bench_player_terrain();
    player_init();
    player p = bench_player_at(300.5f, 63.0f, 200.5f);
    p.alive = 0;
    int steps = 0;
    for (auto _ : state) {
        if (++steps == 240) {
            p = bench_player_at(300.5f, 63.0f, 200.5f);
            p.alive = 0;
            steps = 0;
        }
        player_move(&p, 1.0f / 60, 1);
        benchmark::DoNotOptimize(p.pos);
    }
}
BENCHMARK(BM_PlayerMoveDeadBody);

}  // namespace
