// network_update with the updates of 64 players per frame: once through the
// dispatch path with a real encoded packet, once over a real loopback ENet
// connection from a sender thread (what a frame costs with the socket, the
// range coder and ENet's bookkeeping included); and a flood of updates from
// a hostile server, with and without the frame budget.
#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "log.h"
#include "network.h"
#include "player.h"

namespace {

constexpr int BENCH_PLAYERS = 64;

// Slots 1..64 alive on the map; slot 0 is the local player.
void bench_network_players(void) {
    player_init();
    local_player_id = 0;
    for (int i = 1; i <= BENCH_PLAYERS; i++) {
        players[i].connected = 1;
        players[i].alive = 1;
        players[i].pos = {100.0f + i, 30, 100};
    }
}

// The 25-byte form: one entry per player, positions moved by `step` so the
// 0.1-block threshold is passed every other frame.
std::vector<uint8_t> bench_network_updates(float step) {
    static PacketPlayerUpdates u;
    u.with_ids = true;
    u.count = BENCH_PLAYERS;
    for (int i = 0; i < BENCH_PLAYERS; i++)
        u.entries[i] = {(uint8_t)(i + 1), 101.0f + i + step, 100, 33, 0.6f, 0.8f, 0};
    std::vector<uint8_t> buf(1 + 25 * (BENCH_PLAYERS + 1));
    buf.resize(network_encode(u, buf));
    return buf;
}

void BM_NetworkDispatchPlayerUpdates(benchmark::State& state) {
    log_threshold(LOG_LEVEL_WARN);
    network_init();
    bench_network_players();
    std::vector<uint8_t> packets[2] = {bench_network_updates(0), bench_network_updates(0.5f)};
    size_t frame = 0;
    for (auto _ : state) {
        network_dispatch(packets[frame++ & 1]);
        benchmark::DoNotOptimize(players[1].pos);
    }
    state.SetItemsProcessed((int64_t)state.iterations() * BENCH_PLAYERS);
}
BENCHMARK(BM_NetworkDispatchPlayerUpdates);

// A server in a thread: accepts the client, then sends one update packet
// for every request of the benchmark loop.
struct bench_sender {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    std::atomic<int> requested{0};
    std::thread thread;
    std::vector<uint8_t> packets[2];

    void loop() {
        int sent = 0;
        ENetEvent e;
        for (;;) {
            while (enet_host_service(host, &e, 0) > 0) {
                if (e.type == ENET_EVENT_TYPE_CONNECT)
                    peer = e.peer;
                else if (e.type == ENET_EVENT_TYPE_RECEIVE)
                    enet_packet_destroy(e.packet);
            }
            if (peer && sent < requested) {
                const std::vector<uint8_t>& p = packets[sent++ & 1];
                enet_peer_send(peer, 0, enet_packet_create(p.data(), p.size(), ENET_PACKET_FLAG_RELIABLE));
                enet_host_flush(host);
            } else {
                std::this_thread::yield();
            }
        }
    }
};

// Set up once: the benchmark library runs the function several times.
bench_sender* bench_network_connected(void) {
    static bench_sender* sender = nullptr;
    static bool tried = false;
    if (tried)
        return sender;
    tried = true;
    log_threshold(LOG_LEVEL_WARN);
    network_init();
    auto* s = new bench_sender;
    ENetAddress address;
    enet_address_set_host_ip(&address, "127.0.0.1");
    address.port = 0;
    s->host = enet_host_create(&address, 2, 1, 0, 0);
    if (!s->host)
        return nullptr;
    enet_host_compress_with_range_coder(s->host);
    s->packets[0] = bench_network_updates(0);
    s->packets[1] = bench_network_updates(0.5f);
    s->thread = std::thread([s] { s->loop(); });
    s->thread.detach();  // serves until the program ends
    char url[64];
    snprintf(url, sizeof(url), "zorv://127.0.0.1:%u", s->host->address.port);
    if (!network_connect(url))
        return nullptr;
    bench_network_players();
    sender = s;
    return sender;
}

void BM_NetworkUpdateLoopback(benchmark::State& state) {
    bench_sender* sender = bench_network_connected();
    if (!sender) {
        state.SkipWithError("no loopback connection");
        return;
    }
    for (auto _ : state) {
        // Request n brings packet (n - 1) & 1; the frame is done once the
        // first player stands where that packet puts it.
        int n = ++sender->requested;
        float expected = 101.0f + (((n - 1) & 1) ? 0.5f : 0.0f);
        while (players[1].pos.x != expected)
            network_update();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * BENCH_PLAYERS);
}
BENCHMARK(BM_NetworkUpdateLoopback)->UseRealTime();

}  // namespace

namespace {

// A hostile server's flood: 10,000 player-update packets of all 256 slots
// (unreliable, so ENet's window does not pace them), then one position for
// the local player, reliable, which the client has once the flood is handled. Arg: the frame budget in ms (0: none, the
// client as it was); counters: the longest network_update call and the
// calls (frames) the flood took.
struct bench_flooder {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    std::atomic<bool> go{false}, stop{false};
    std::thread thread;

    void loop() {
        bool sent = false;
        ENetEvent e;
        static PacketPlayerUpdates u;
        u.with_ids = false;
        u.count = 256;
        while (!stop) {
            // Serviced without pause, so that the next window is on its way
            // as soon as the client acknowledges the last.
            while (enet_host_service(host, &e, 0) > 0) {
                if (e.type == ENET_EVENT_TYPE_CONNECT)
                    peer = e.peer;
                else if (e.type == ENET_EVENT_TYPE_RECEIVE)
                    enet_packet_destroy(e.packet);
            }
            if (!peer || !go || sent)
                continue;
            std::vector<uint8_t> buf(1 + 25 * 257);
            for (int i = 0; i < 10000; i++) {
                for (int k = 0; k < 256; k++)
                    u.entries[k] = {(uint8_t)k, 100.0f + (float)(i % 7), 100, 30, 1, 0, 0};
                size_t n = network_encode(u, buf);
                // Unreliable: not held to ENet's window, so the flood arrives
                // as fast as the client can take it (some are lost).
                enet_peer_send(peer, 0, enet_packet_create(buf.data(), n, ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT));
                if (i % 64 == 0)
                    enet_host_flush(host);
            }
            uint8_t end[NETWORK_PACKET_MAX];
            size_t n = network_encode(PacketPositionData{400, 200, 10}, end);
            enet_peer_send(peer, 0, enet_packet_create(end, n, ENET_PACKET_FLAG_RELIABLE));
            enet_host_flush(host);
            sent = true;
        }
    }
};

void BM_NetworkUpdateFlood(benchmark::State& state) {
    log_threshold(LOG_LEVEL_WARN);
    network_init();
    double longest_ms = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        bench_flooder f;
        ENetAddress address;
        enet_address_set_host_ip(&address, "127.0.0.1");
        address.port = 0;
        f.host = enet_host_create(&address, 2, 1, 0, 0);
        if (!f.host) {
            state.SkipWithError("no loopback host");
            return;
        }
        enet_host_compress_with_range_coder(f.host);
        f.thread = std::thread([&f] { f.loop(); });
        char url[64];
        snprintf(url, sizeof(url), "zorv://127.0.0.1:%u", f.host->address.port);
        if (!network_connect(url)) {
            state.SkipWithError("no loopback connection");
            f.stop = true;
            f.thread.join();
            return;
        }
        bench_network_players();
        players[0].pos = {0, 0, 0};
        network_set_frame_budget(state.range(0) ? (double)state.range(0) : 1e12);
        f.go = true;
        while (players[0].pos.x != 400) {
            auto t0 = std::chrono::steady_clock::now();
            network_update();
            double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            longest_ms = std::max(longest_ms, ms);
            frames++;
            // The rest of a frame at 60 Hz, while the server goes on sending.
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
        network_set_frame_budget(NETWORK_FRAME_BUDGET_MS);
        network_disconnect();
        f.stop = true;
        f.thread.join();
        enet_host_destroy(f.host);
    }
    state.counters["longest_ms"] = longest_ms;
    state.counters["frames"] = (double)frames / (double)state.iterations();
}
BENCHMARK(BM_NetworkUpdateFlood)->Arg(0)->Arg((int64_t)NETWORK_FRAME_BUDGET_MS)->Iterations(1)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
