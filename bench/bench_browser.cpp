// The server browser's work on the main thread when a big master list
// arrives: parsing the JSON into entries, and one re-sort as each ping
// answer comes in; with, as the floor, a plain copy of the same bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hud_serverlist.h"

static std::string bench_browser_list(int count) {
    std::string json = "[";
    char entry[512];
    for (int i = 0; i < count; i++) {
        snprintf(entry, sizeof(entry),
                 "%s{\"name\":\"Server number %d\",\"players_current\":%d,\"players_max\":32,"
                 "\"map\":\"map %d\",\"game_mode\":\"ctf\",\"identifier\":\"zorv://127.0.%d.%d:32887\","
                 "\"country\":\"DE\"}",
                 i ? "," : "", i, (i * 7) % 33, i % 50, i / 256 % 256, i % 256);
        json += entry;
    }
    return json + "]";
}

static void BM_BrowserParseList(benchmark::State& state) {
    std::string json = bench_browser_list((int)state.range(0));
    std::vector<serverlist_entry> entries;
    for (auto _ : state) {
        hud_serverlist_parse(std::span<const uint8_t>((const uint8_t*)json.data(), json.size()), &entries);
        benchmark::DoNotOptimize(entries.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)json.size());
}
BENCHMARK(BM_BrowserParseList)->Arg(5000)->Unit(benchmark::kMillisecond);

static void BM_BrowserCopyListBytes(benchmark::State& state) {
    std::string json = bench_browser_list((int)state.range(0));
    std::string copy;
    for (auto _ : state) {
        copy.assign(json);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)json.size());
}
BENCHMARK(BM_BrowserCopyListBytes)->Arg(5000)->Unit(benchmark::kMillisecond);

// One ping answer through the pinger's callback: the entry gets its ping
// and moves to its place in the sorted list.
static void BM_BrowserPingResult(benchmark::State& state) {
    std::string json = bench_browser_list((int)state.range(0));
    std::vector<serverlist_entry> entries;
    hud_serverlist_parse(std::span<const uint8_t>((const uint8_t*)json.data(), json.size()), &entries);
    std::sort(entries.begin(), entries.end(), hud_serverlist_before);
    std::vector<std::string> identifiers;
    for (const serverlist_entry& e : entries)
        identifiers.emplace_back(e.identifier);
    hud_serverlist_set_entries(entries);
    size_t i = 0;
    for (auto _ : state) {
        size_t k = i++ % identifiers.size();
        hud_serverlist_ping_result(nullptr, 0.001f * (float)(k % 300), identifiers[k].c_str());
    }
    hud_serverlist_reset();
}
BENCHMARK(BM_BrowserPingResult)->Arg(5000)->Unit(benchmark::kMicrosecond);

// The same answer with a whole sort, as a plain implementation would do it.
static void BM_BrowserPingResultFullSort(benchmark::State& state) {
    std::string json = bench_browser_list((int)state.range(0));
    std::vector<serverlist_entry> entries;
    hud_serverlist_parse(std::span<const uint8_t>((const uint8_t*)json.data(), json.size()), &entries);
    std::sort(entries.begin(), entries.end(), hud_serverlist_before);
    size_t i = 0;
    for (auto _ : state) {
        size_t k = i++ % entries.size();
        entries[k].ping = (int)(k % 300);
        std::sort(entries.begin(), entries.end(), hud_serverlist_before);
        benchmark::DoNotOptimize(entries.data());
    }
}
BENCHMARK(BM_BrowserPingResultFullSort)->Arg(5000)->Unit(benchmark::kMicrosecond);
