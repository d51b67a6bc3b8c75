#pragma once
// Packets as the server sends them, fed through the client's dispatch, and
// a small cast of players and teams for the handler tests.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "main.h"
#include "network.h"
#include "player.h"
#include "session.h"
#include "window_clock.h"

// The whole ENet packet of a record: id byte, then the payload.
template <class T> std::vector<uint8_t> nt_packet(const T& p) {
    std::vector<uint8_t> buf(NETWORK_PACKET_MAX + NETWORK_ECHO_CAPACITY);
    size_t n = network_encode(p, buf);
    EXPECT_GT(n, 0u);
    buf.resize(n);
    return buf;
}

template <class T> void nt_receive(const T& p) {
    network_dispatch(nt_packet(p));
}

inline void nt_receive_raw(uint8_t id, std::vector<uint8_t> payload) {
    payload.insert(payload.begin(), id);
    network_dispatch(payload);
}

// network_connect, then frames until the server has answered; 1 once the
// connection is up (its connect window open).
inline int nt_connect(const char* address) {
    if (!network_connect(address))
        return 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (network_connect_outcome() == NETWORK_CONNECT_WAITING && std::chrono::steady_clock::now() < deadline) {
        network_update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return network_connection.connected;
}

// Standard error of f, as the log writes it.
template <class F> std::string nt_stderr_of(F f) {
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

// Slot 0 is us on the first team; 1 Alice (first team, shotgun); 2 Bob
// (second team, SMG); 3 Spec (spectator); 4 Odd (second team, weapon 7).
inline void nt_player(int id, const char* name, uint8_t team, uint8_t weapon) {
    player& p = players[id];
    // A whole fresh slot: player_reset leaves the fields an earlier test may have set.
    p = player{};
    player_reset(&p);
    snprintf(p.name, sizeof(p.name), "%s", name);
    p.connected = 1;
    p.alive = 1;
    p.team = team;
    p.weapon = weapon;
}

constexpr int NT_BLUE = 0x10 + 0x20 * 256 + 0xE0 * 65536;
constexpr int NT_GREEN = 0x20 + 0xC0 * 256 + 0x30 * 65536;

inline void nt_cast(void) {
    network_init();
    session_begin_connection();
    session_begin_map();
    game_state = network_game_state{};
    window_clock_set(100);
    session_begin_match(0);
    nt_player(0, "Me", TEAM_1, WEAPON_RIFLE);
    nt_player(1, "Alice", TEAM_1, WEAPON_SHOTGUN);
    nt_player(2, "Bob", TEAM_2, WEAPON_SMG);
    nt_player(3, "Spec", TEAM_SPECTATOR, WEAPON_RIFLE);
    nt_player(4, "Odd", TEAM_2, 7);
    snprintf(game_state.team_1_name, sizeof(game_state.team_1_name), "Blue");
    snprintf(game_state.team_2_name, sizeof(game_state.team_2_name), "Green");
    game_state.team_1_color = {0x10, 0x20, 0xE0};
    game_state.team_2_color = {0x20, 0xC0, 0x30};
    game_state.gamemode = GAMEMODE_CTF;
    for (auto& channel : main_chat.lines)
        for (auto& line : channel)
            line[0] = 0;
}

// The newest line of a chat channel (0 chat, 1 kill feed) and its colour.
inline std::string nt_line(int channel) {
    return main_chat.lines[channel][1];
}
inline int nt_color(int channel) {
    return main_chat.color[channel][1];
}
