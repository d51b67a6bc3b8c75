// Meshing the whole generated map on one thread, with each mesher.
#include <benchmark/benchmark.h>

#include "chunk.h"
#include "map.h"
#include "mapgen.h"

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

BENCHMARK(BM_ChunkMeshGreedyWholeMap)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ChunkMeshNaiveWholeMap)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
