// Meshing the whole generated map on one thread, with each mesher, and
// through the real worker pool as the client schedules it; the argument
// "occlusion" is the ambient occlusion setting (0 off, 1 on).
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "chunk.h"
#include "log.h"
#include "map.h"
#include "mapgen.h"
#include "window.h"

namespace {

void bench_map(void) {
    static bool ready = false;
    if (ready)
        return;
    map_init();
    mapgen_generate(1, map_voxels);
    map_solid_rebuild();
    ready = true;
}

void bench_mesh_all(benchmark::State& state, void (*mesher)(chunk_worker*)) {
    bench_map();
    chunk_worker w{};
    w.occlusion = (int)state.range(0);
    long quads = 0;
    for (auto _ : state) {
        quads = 0;
        for (int i = 0; i < 1024; i++) {
            w.chunk_x = (i % 32) * 16;
            w.chunk_z = (i / 32) * 16;
            mesher(&w);
            quads += w.vertex_count / 4;
        }
        benchmark::DoNotOptimize(quads);
    }
    state.counters["quads"] = (double)quads;
    chunk_worker_free(&w);
}

void BM_ChunkMeshGreedyWholeMap(benchmark::State& state) {
    bench_mesh_all(state, chunk_generate_greedy);
}
void BM_ChunkMeshNaiveWholeMap(benchmark::State& state) {
    bench_mesh_all(state, chunk_generate_naive);
}

BENCHMARK(BM_ChunkMeshGreedyWholeMap)->ArgName("occlusion")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)
    ->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ChunkMeshNaiveWholeMap)->ArgName("occlusion")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)
    ->Repetitions(5)->ReportAggregatesOnly(true);

// From "map installed" (chunk_remesh_all) to all 1024 chunks meshed and
// taken back by the main thread, with the client's worker count and its
// per-frame hand-out and collection (without GL). The first argument is the
// frame period in microseconds: 0 runs frames back to back, 16667 is 60 Hz.
void BM_ChunkPoolWholeMap(benchmark::State& state) {
    bench_map();
    int workers = chunk_worker_count(window_core_count());
    chunk_init_workers(workers);
    log_threshold(LOG_LEVEL_WARN);  // no "World meshed" line per iteration
    const auto period = std::chrono::microseconds(state.range(0));
    // The greedy mesher, as the shipped config.ini has it.
    const chunk_view view{256, 256, 128, 1, (int)state.range(1)};
    for (auto _ : state) {
        chunk_remesh_all();
        auto frame = std::chrono::steady_clock::now();
        do {
            chunk_collect_results_no_gl(view);
            frame += period;
            std::this_thread::sleep_until(frame);
        } while (chunk_pending() > 0);
    }
    state.counters["workers"] = workers;
    chunk_shutdown();
    log_threshold(LOG_LEVEL_INFO);
}

BENCHMARK(BM_ChunkPoolWholeMap)->ArgNames({"period", "occlusion"})->ArgsProduct({{0, 16667}, {0, 1}})
    ->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
