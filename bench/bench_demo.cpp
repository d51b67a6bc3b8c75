// Demo replay without drawing: a ten-minute bot match (8 bots and the
// recorder, tests/demo_synth.h) played from the file by the check run, as
// a multiple of real time (counter x_real_time); and a seek back over five
// minutes, from the keyframe playback keeps, against one from the start.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "demo.h"
#include "demo_synth.h"
#include "log.h"
#include "session.h"

namespace {

constexpr int BENCH_DEMO_SECONDS = 600;

// The match, written once to a file of the benchmark's own.
const std::string& bench_demo_file(void) {
    static std::string path = [] {
        std::string p = "/tmp/qt-bench-demo-" + std::to_string(getpid()) + ".qtdemo";
        demo_synth_options o;
        o.seconds = BENCH_DEMO_SECONDS;
        std::vector<uint8_t> bytes = demo_synth_file(o);
        FILE* f = fopen(p.c_str(), "wb");
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        atexit([] { unlink(bench_demo_file().c_str()); });
        return p;
    }();
    return path;
}

// The replays run in a folder of their own with a cache/ (a replay caches
// the map it downloads, as a session does).
struct bench_demo_folder {
    char previous[4096];
    std::string path;
    bench_demo_folder() {
        char pattern[] = "/tmp/qt-bench-demo-XXXXXX";
        path = mkdtemp(pattern) ? pattern : "/tmp";
        if (!getcwd(previous, sizeof(previous)))
            previous[0] = 0;
        if (chdir(path.c_str()) != 0)
            return;
        mkdir("cache", 0755);
    }
    ~bench_demo_folder() {
        if (previous[0] && chdir(previous) == 0)
            std::filesystem::remove_all(path);
    }
};

void BM_DemoReplayTenMinutes(benchmark::State& state) {
    log_threshold(LOG_LEVEL_WARN);
    const std::string& path = bench_demo_file();
    bench_demo_folder folder;
    double seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        int code = demo_check(path.c_str());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(code);
    }
    state.counters["x_real_time"] = BENCH_DEMO_SECONDS * (double)state.iterations() / seconds;
    FILE* f = fopen(path.c_str(), "rb");
    fseek(f, 0, SEEK_END);
    state.counters["KiB_per_minute"] = (double)ftell(f) / 1024.0 / (BENCH_DEMO_SECONDS / 60.0);
    fclose(f);
    log_threshold(LOG_LEVEL_INFO);
}
BENCHMARK(BM_DemoReplayTenMinutes)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)
    ->ReportAggregatesOnly(true);

// From 9:55 back to 5:05: with keyframes (arg 1, the nearest is at 5:00)
// or without (arg 0: from the start, as a first play that never reached there).
void BM_DemoSeekBack(benchmark::State& state) {
    log_threshold(LOG_LEVEL_WARN);
    bench_demo_folder folder;
    session_begin_headless();
    bool keyframes = state.range(0) != 0;
    std::string why;
    demo_play_open(bench_demo_file().c_str(), !keyframes, &why);
    demo_play_seek(BENCH_DEMO_SECONDS);
    for (auto _ : state) {
        state.PauseTiming();
        demo_play_seek(595);
        state.ResumeTiming();
        demo_play_seek(305);
    }
    state.counters["keyframes"] = demo_play_keyframes();
    demo_play_stop();
    log_threshold(LOG_LEVEL_INFO);
}
BENCHMARK(BM_DemoSeekBack)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// One keyframe of the match at 5:00: what a first play pays every half minute.
void BM_DemoKeyframeCapture(benchmark::State& state) {
    log_threshold(LOG_LEVEL_WARN);
    bench_demo_folder folder;
    session_begin_headless();
    std::string why;
    demo_play_open(bench_demo_file().c_str(), true, &why);
    demo_play_seek(300);
    size_t bytes = 0;
    for (auto _ : state) {
        std::vector<uint8_t> k = demo_keyframe_capture();
        bytes = k.size();
        benchmark::DoNotOptimize(k.data());
    }
    state.counters["KiB"] = (double)bytes / 1024.0;
    demo_play_stop();
    log_threshold(LOG_LEVEL_INFO);
}
BENCHMARK(BM_DemoKeyframeCapture)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
