// Block physics and effects: the search after a removal in ordinary
// grounded terrain and in a large floating slab, and one particle update of
// a full pool resting on the ground.
#include <benchmark/benchmark.h>

#include <vector>

#include "map.h"
#include "map_physics.h"
#include "particle.h"
#include "window_clock.h"

namespace {

constexpr uint32_t STONE = 0x00808080;

// Ground up to layer 20 over the whole map, and a slab of 80 x 80 x 3
// (19,200 blocks) floating at layers 40 to 42, written straight into the
// store (the chunk marking of map_set is not what is measured here).
void bench_combat_world(void) {
    static bool ready = false;
    if (ready)
        return;
    map_init();
    for (int y = 0; y <= 20; y++)
        for (int z = 0; z < map_dim_z; z++)
            for (int x = 0; x < map_dim_x; x++)
                map_voxels[x + map_dim_x * (z + map_dim_z * y)] = STONE;
    for (int y = 40; y <= 42; y++)
        for (int z = 200; z < 280; z++)
            for (int x = 200; x < 280; x++)
                map_voxels[x + map_dim_x * (z + map_dim_z * y)] = STONE;
    ready = true;
}

void BM_MapPhysicsSearchGrounded(benchmark::State& state) {
    bench_combat_world();
    std::vector<map_physics_node> nodes;
    for (auto _ : state) {
        bool floats = map_physics_search(100, 20, 100, &nodes);
        benchmark::DoNotOptimize(floats);
    }
    state.counters["nodes"] = (double)nodes.size();
}
BENCHMARK(BM_MapPhysicsSearchGrounded);

void BM_MapPhysicsSearchFloatingSlab(benchmark::State& state) {
    bench_combat_world();
    std::vector<map_physics_node> nodes;
    for (auto _ : state) {
        bool floats = map_physics_search(240, 41, 240, &nodes);
        benchmark::DoNotOptimize(floats);
    }
    state.counters["nodes"] = (double)nodes.size();
}
BENCHMARK(BM_MapPhysicsSearchFloatingSlab)->Unit(benchmark::kMillisecond);

void BM_ParticleUpdateFullPool(benchmark::State& state) {
    bench_combat_world();
    particle_init();
    window_clock_set(100);
    particle_create(0x404040, 256, 21.3f, 256, 2.5f, 1, PARTICLE_MAX, 0.1f, 0.4f);
    for (particle& p : particles)
        p.fade_start = 100;
    for (auto _ : state) {
        window_clock_set(100);  // the clock stands still: nothing shrinks away while measured
        particle_update(1.0f / 60);
    }
    state.counters["particles"] = particle_active_count();
}
BENCHMARK(BM_ParticleUpdateFullPool)->Unit(benchmark::kMicrosecond);

}  // namespace
