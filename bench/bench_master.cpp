// The master list with 5,000 checked servers: serving the list over real
// loopback HTTP (kept-alive, and one connection per request as the game
// client does, beside none or a thousand idle connections), rebuilding it,
// its memory, and announcements handled.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include <algorithm>
#include <string>
#include <thread>

#include "log.h"
#include "master.h"

namespace {

constexpr int BENCH_SERVERS = 5000;

std::string bench_body(int port, int players) {
    return "{\"port\":" + std::to_string(port) + ",\"name\":\"Benchmark server " + std::to_string(port) +
           "\",\"map\":\"seed 1\",\"game_mode\":\"ctf\",\"players_current\":" + std::to_string(players) +
           ",\"players_max\":32}";
}

std::string bench_remote(int i) {
    uint32_t ip = 0x0A000000u + (uint32_t)(i / 8);
    return std::to_string(ip >> 24) + "." + std::to_string(ip >> 16 & 255) + "." + std::to_string(ip >> 8 & 255) +
           "." + std::to_string(ip & 255);
}

// A fresh master holding `count` checked servers, 8 per address; returns
// the heap bytes they and the built list take.
size_t bench_fill(int count, double now) {
    log_threshold(LOG_LEVEL_WARN);
    master_options o;
    o.port = 0;
    o.rate = 0;
    o.list_rate = 0;
    o.per_network = 1000000;
    o.max_servers = 100000;
    o.expiry_seconds = 1e9;
    master_init(o);
    size_t before = mallinfo2().uordblks;
    for (int i = 0; i < count; i++) {
        std::string body = bench_body(30000 + i % 8, i % 33);
        master_reply r = master_announce(bench_remote(i), body, now);
        master_datagram(r.probe_ip, r.probe_port, body, now);  // the server answers what it announced
    }
    master_list(now + 1);
    return mallinfo2().uordblks - before;
}

// The real service on a free loopback port, for the HTTP benchmarks.
struct bench_service {
    std::thread thread;
    bool start() {
        if (!master_http_start())
            return false;
        thread = std::thread(master_http_run);
        return true;
    }
    ~bench_service() {
        master_http_stop();
        if (thread.joinable())
            thread.join();
    }
};

void BM_MasterListHttpKeepAlive(benchmark::State& state) {
    bench_fill(BENCH_SERVERS, master_now());
    bench_service service;
    if (!service.start()) {
        state.SkipWithError("cannot start the master");
        return;
    }
    httplib::Client c("127.0.0.1", master_http_port());
    c.set_keep_alive(true);
    size_t bytes = 0;
    for (auto _ : state) {
        httplib::Result r = c.Get("/serverlist.json");
        if (!r || r->status != 200) {
            state.SkipWithError("request failed");
            break;
        }
        bytes = r->body.size();
    }
    state.counters["requests/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    state.counters["list_bytes"] = (double)bytes;
}

// `count` connections that send nothing, 25 from each of 127.0.1.1, .2, ...
// (the master caps connections per address).
bool bench_open_idle(uint16_t port, int count, std::vector<int>* fds) {
    rlimit r{};
    getrlimit(RLIMIT_NOFILE, &r);
    if (r.rlim_cur < (rlim_t)count + 512) {
        r.rlim_cur = (rlim_t)count + 512;
        r.rlim_max = std::max(r.rlim_max, r.rlim_cur);
        if (setrlimit(RLIMIT_NOFILE, &r) != 0)
            return false;
    }
    for (int i = 0; i < count; i++) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(0x7F000100u + 1 + (uint32_t)(i / 25));
        bool ok = bind(fd, (sockaddr*)&a, sizeof(a)) == 0;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        ok = ok && connect(fd, (sockaddr*)&a, sizeof(a)) == 0;
        fds->push_back(fd);
        if (!ok)
            return false;
    }
    return true;
}

// One HTTP/1.0 connection per request, read to its end, as the game client
// fetches; the argument is the idle connections held open meanwhile.
void BM_MasterListHttp10(benchmark::State& state) {
    bench_fill(BENCH_SERVERS, master_now());
    bench_service service;
    if (!service.start()) {
        state.SkipWithError("cannot start the master");
        return;
    }
    uint16_t port = master_http_port();
    std::vector<int> idle;
    struct closer {
        std::vector<int>& fds;
        ~closer() {
            for (int fd : fds)
                close(fd);
        }
    } close_idle{idle};
    if (!bench_open_idle(port, (int)state.range(0), &idle)) {
        state.SkipWithError("cannot open the idle connections");
        return;
    }
    std::string req = "GET /serverlist.json HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    std::string buf(1 << 16, '\0');
    size_t total = 0;
    for (auto _ : state) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (connect(fd, (sockaddr*)&a, sizeof(a)) != 0 || send(fd, req.data(), req.size(), 0) < 0) {
            close(fd);
            state.SkipWithError("request failed");
            break;
        }
        total = 0;
        ssize_t n;
        while ((n = recv(fd, buf.data(), buf.size(), 0)) > 0)
            total += (size_t)n;
        close(fd);
    }
    state.counters["requests/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    state.counters["response_bytes"] = (double)total;
    state.counters["open_connections"] = (double)master_http_connections();
}

// The rebuild of the whole list and page after a change (one server's
// players, at most once a second), and the memory the 5,000 entries and
// both documents take.
void BM_MasterListRebuild(benchmark::State& state) {
    double now = 1000;
    size_t heap = bench_fill(BENCH_SERVERS, now);
    now += 1;  // when the fill built the list
    const std::string remote = bench_remote(0);
    int players = 0;
    uint64_t builds = master_build_count();
    for (auto _ : state) {
        now += 1;
        std::string body = bench_body(30000, ++players % 33);
        master_reply r = master_announce(remote, body, now);
        master_datagram(r.probe_ip, r.probe_port, body, now);
        benchmark::DoNotOptimize(master_list(now));
    }
    if (master_build_count() - builds != (uint64_t)state.iterations())
        state.SkipWithError("the list was not rebuilt every time");
    state.counters["heap_bytes"] = (double)heap;
    state.counters["bytes_per_server"] = (double)heap / BENCH_SERVERS;
}

// What a second of requests costs when nothing has changed: the check
// that finds the built documents current.
void BM_MasterListUnchanged(benchmark::State& state) {
    double now = 1000;
    bench_fill(BENCH_SERVERS, now);
    for (auto _ : state) {
        now += 1;
        benchmark::DoNotOptimize(master_list(now));
    }
}

// Announcements renewing the 5,000 listed servers, as the handler sees them.
void BM_MasterAnnounce(benchmark::State& state) {
    double now = 1000;
    bench_fill(BENCH_SERVERS, now);
    std::string bodies[8], remotes[BENCH_SERVERS / 8];
    for (int p = 0; p < 8; p++)
        bodies[p] = bench_body(30000 + p, 7);
    for (int a = 0; a < BENCH_SERVERS / 8; a++)
        remotes[a] = bench_remote(a * 8);
    int i = 0;
    for (auto _ : state) {
        master_reply r = master_announce(remotes[(i / 8) % (BENCH_SERVERS / 8)], bodies[i % 8], now);
        benchmark::DoNotOptimize(r.status);
        i++;
        now += 1e-4;
    }
    state.counters["announcements/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

// The same over real loopback HTTP (one kept-alive connection).
void BM_MasterAnnounceHttp(benchmark::State& state) {
    bench_fill(BENCH_SERVERS, master_now());
    bench_service service;
    if (!service.start()) {
        state.SkipWithError("cannot start the master");
        return;
    }
    httplib::Client c("127.0.0.1", master_http_port());
    c.set_keep_alive(true);
    c.set_tcp_nodelay(true);
    // The first address's eight ports: already listed, so each post renews one.
    int i = 0;
    for (auto _ : state) {
        httplib::Result r = c.Post("/announce", bench_body(30000 + i % 8, 7), "application/json");
        if (!r || r->status / 100 != 2) {
            state.SkipWithError("announcement failed");
            break;
        }
        i++;
    }
    state.counters["announcements/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_MasterListHttpKeepAlive)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_MasterListHttp10)->ArgName("idle")->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_MasterListRebuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MasterListUnchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MasterAnnounce)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MasterAnnounceHttp)->Unit(benchmark::kMicrosecond)->UseRealTime();
