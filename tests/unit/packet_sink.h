#pragma once
// An ENet host on 127.0.0.1 and a free port, serviced on its own thread,
// that keeps every packet the client sends: tests connect the real network
// module to it and read back what went out, in order.
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "network.h"
#include "network_packets.h"
#include "test_time.h"

// An ENet host with the range coder on 127.0.0.1 and a port of the system's
// choice (reported in *port), for test servers; null when none can be made.
inline ENetHost* packet_sink_host(size_t peers, uint16_t* port) {
    ENetAddress address;
    enet_address_set_host(&address, "127.0.0.1");
    address.port = 0;
    ENetHost* host = enet_host_create(&address, peers, 1, 0, 0);
    if (!host)
        return nullptr;
    enet_host_compress_with_range_coder(host);
    ENetAddress bound;
    enet_socket_get_address(host->socket, &bound);
    *port = bound.port;
    return host;
}

struct packet_sink {
    ENetHost* host = nullptr;
    uint16_t port = 0;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::vector<std::vector<uint8_t>> packets;

    bool start(void) {
        host = packet_sink_host(2, &port);
        if (!host)
            return false;
        thread = std::thread([this] {
            while (!stop) {
                ENetEvent e;
                {
                    std::lock_guard<std::mutex> guard(lock);
                    while (enet_host_service(host, &e, 0) > 0)
                        if (e.type == ENET_EVENT_TYPE_RECEIVE) {
                            packets.emplace_back(e.packet->data, e.packet->data + e.packet->dataLength);
                            enet_packet_destroy(e.packet);
                        }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        return true;
    }
    ~packet_sink() {
        stop = true;
        if (thread.joinable())
            thread.join();
        if (host)
            enet_host_destroy(host);
    }
    // Everything the client sent before a marker chat line sent now; the
    // marker's own text tells it from chat the test itself sent.
    std::vector<std::vector<uint8_t>> drain(void) {
        static int serial = 0;
        PacketChat marker = {};
        snprintf(marker.text, sizeof(marker.text), "marker %d", ++serial);
        network_send_packet(marker);
        auto deadline = std::chrono::steady_clock::now() + test_time(std::chrono::seconds(5));
        while (std::chrono::steady_clock::now() < deadline) {
            network_update();
            {
                std::lock_guard<std::mutex> guard(lock);
                for (size_t i = 0; i < packets.size(); i++) {
                    PacketChat chat;
                    const auto& p = packets[i];
                    if (p[0] == PACKET_CHAT && network_decode(std::span<const uint8_t>(p).subspan(1), &chat) &&
                        !strcmp(chat.text, marker.text)) {
                        std::vector<std::vector<uint8_t>> before(packets.begin(), packets.begin() + i);
                        packets.clear();
                        return before;
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ADD_FAILURE() << "the marker never arrived";
        return {};
    }
};
