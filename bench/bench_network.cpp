// network_update with the updates of 64 players per frame: once through the
// dispatch path with a real encoded packet, once over a real loopback ENet
// connection from a sender thread (what a frame costs with the socket, the
// range coder and ENet's bookkeeping included).
#include <benchmark/benchmark.h>
#include <enet/enet.h>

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
