// Decoding a whole generated map against the floor of filling the store.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "map.h"
#include "mapgen.h"

static const std::vector<uint8_t>& bench_map_vxl(void) {
    // Built on the first call and kept, so later runs and repetitions decode the same bytes
    // without generating the map again.
    static const std::vector<uint8_t> vxl = [] {
        std::vector<uint32_t> store((size_t)512 * 64 * 512);
        mapgen_generate(1, store.data());
        return mapgen_encode_vxl(store.data());
    }();
    return vxl;
}

// The argument is the number of decoding threads (0: the automatic choice).
static void BM_MapLoadVxl(benchmark::State& state) {
    map_init();
    map_set_decode_threads((int)state.range(0));
    const std::vector<uint8_t>& vxl = bench_map_vxl();
    for (auto _ : state) {
        int ok = map_load_vxl(vxl.data(), vxl.size(), map_voxels);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    // Counts the encoded input, not the 64 MiB store it fills.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)vxl.size());
    // The thread count outlives this run, so the automatic choice is put back for whatever runs
    // next.
    map_set_decode_threads(0);
}
// Wall time, because the main thread's processor time would miss work done on other decoding
// threads.
BENCHMARK(BM_MapLoadVxl)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)
    ->ReportAggregatesOnly(true);

static void BM_MapStoreMemset(benchmark::State& state) {
    map_init();
    for (auto _ : state) {
        // 16,777,216 voxels of 4 bytes: 64 MiB per iteration.
        memset(map_voxels, 0xFF, (size_t)512 * 64 * 512 * sizeof(uint32_t));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MapStoreMemset)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
