#pragma once
// What players send: each packet decoded by the wire format's table and
// handed to the module that acts on it, once the sender may send it.
#include <cstdint>
#include <span>

void receive_packet(int id, uint8_t packet_id, std::span<const uint8_t> payload);
