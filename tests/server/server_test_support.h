#pragma once
// A server without a network for tests: the generated map loaded once, the
// player table wiped per test, the virtual clock a month into the run, and
// packets handed to the receive path as a client's would arrive.
#include <gtest/gtest.h>

#include <vector>

#include "clock.h"
#include "log.h"
#include "match.h"
#include "receive.h"
#include "server.h"
#include "world.h"

struct ServerFixture : ::testing::Test {
    static constexpr int64_t MONTH_NS = 30LL * 86400 * 1000000000LL;

    static void SetUpTestSuite() {
        clock_set_virtual(MONTH_NS);
        server_opts = server_options{};
        server_opts.max_players = 32;
        server_opts.per_address = 4;
        server_opts.join_seconds = 120;
        server_opts.respawn_seconds = 5;
        server_opts.capture_limit = 5;
        server_opts.capture_seconds = 20;
        server_opts.log_level = LOG_LEVEL_WARN;
        log_threshold(LOG_LEVEL_ERROR);
        static bool loaded = false;
        if (!loaded)
            loaded = world_load("", 1);
    }

    void SetUp() override {
        clock_set_virtual(MONTH_NS);
        for (server_player& p : server_players)
            p = server_player{};
        match_init();
        match_start();
    }

    static void advance(double seconds) {
        clock_advance((int64_t)(seconds * 1e9));
    }

    // Ticks the game at 60 Hz for that long.
    static void play(double seconds) {
        for (int i = 0; i < (int)(seconds * 60 + 0.5); i++) {
            advance(1.0 / 60);
            match_tick(1.0f / 60);
        }
    }

    template <class T> static void send(int id, const T& packet) {
        std::vector<uint8_t> buf(NETWORK_PACKET_MAX + NETWORK_ECHO_CAPACITY);
        size_t n = network_encode(packet, buf);
        ASSERT_GT(n, 0u);
        receive_packet(id, buf[0], std::span<const uint8_t>(buf.data() + 1, n - 1));
    }

    // A human (no peer: what the server sends goes nowhere) that has the map and joins.
    static void join(int id, uint8_t team, uint8_t weapon, const char* name = "Tester") {
        server_players[id].stage = STAGE_CHOOSING;
        PacketPlayerInfo info{};
        info.player_id = (uint8_t)id;
        info.team = team;
        info.weapon = weapon;
        info.held_item = TOOL_GUN;
        snprintf(info.name, sizeof(info.name), "%s", name);
        send(id, info);
        ASSERT_TRUE(server_players[id].alive);
    }
};
