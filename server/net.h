#pragma once
// The ENet side of the server: the host, sends to players, the receive
// dispatch with flood control, and the plain datagrams on the game port.
#include <cstddef>
#include <cstdint>
#include <span>

#include "network_packets.h"
#include "server.h"

bool net_init(void);
void net_deinit(void);
// Services the host for up to timeout_ms and handles every event.
void net_service(int timeout_ms);
void net_flush(void);
void net_send_raw(int id, std::span<const uint8_t> bytes);
// To every player at or past `min_stage`, except `except` (-1 for none).
void net_broadcast_raw(std::span<const uint8_t> bytes, int except, server_stage min_stage);
void net_disconnect(int id, uint32_t reason);
// Bytes queued for a player and not yet acknowledged.
size_t net_backlog(int id);
// A player's IPv4 address in host byte order; 0 for a bot.
uint32_t net_address(int id);
// Logs a warning for player `id`, at most a few per second per player.
void net_warn(int id, const char* format, ...) __attribute__((format(printf, 2, 3)));

template <class T> void net_send(int id, const T& p) {
    uint8_t buf[NETWORK_PACKET_MAX];
    size_t n = network_encode(p, buf);
    if (n)
        net_send_raw(id, {buf, n});
}
template <class T> void net_broadcast(const T& p, int except = -1, server_stage stage = STAGE_CHOOSING) {
    uint8_t buf[NETWORK_PACKET_MAX];
    size_t n = network_encode(p, buf);
    if (n)
        net_broadcast_raw({buf, n}, except, stage);
}
