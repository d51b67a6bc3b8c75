// Malformed, short, random and oversize packets, floods and dropped
// downloads: the server logs them (without flooding its log) and goes on.
#include <gtest/gtest.h>

#include <random>

#include "test_client.h"

namespace {

// The server still answers pings and lets a new player join.
void expect_server_answers(test_server* s) {
    EXPECT_EQ(test_datagram(s->port, "HELLO"), "HI");
    test_client c;
    ASSERT_TRUE(test_client_connect(&c, s->port, 3));
    EXPECT_GE(test_client_join(&c, TEAM_1, WEAPON_SMG, "Survivor"), 0);
    test_client_close(&c);
}

size_t count_lines(const std::string& log, const std::string& needle) {
    size_t n = 0;
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
        n++;
    return n;
}

}  // namespace

TEST(ServerHostile, GarbageOfEveryIdLeavesTheServerAnswering) {
    test_server server;
    ASSERT_TRUE(test_server_start(&server, {"--bots", "2"}));
    test_client h;
    ASSERT_TRUE(test_client_connect(&h, server.port, 3));
    std::mt19937 rng(1234);
    size_t sent = 0;
    // Twice: while still loading, and after joining.
    for (int round = 0; round < 2; round++) {
        if (round == 1) {
            test_client_pump(&h, 1100);  // out of the flood window, or the join is dropped too
            ASSERT_GE(test_client_join(&h, TEAM_2, WEAPON_RIFLE, "Mallory"), 0);
        }
        for (int id = 0; id < 256; id++) {
            for (size_t len : {0, 1, 2, 3, 10, 13, 24, 28, 300}) {
                std::vector<uint8_t> p(len + 1);
                p[0] = (uint8_t)id;
                for (size_t i = 1; i < p.size(); i++)
                    p[i] = (uint8_t)rng();
                test_client_send_raw(&h, p);
                sent++;
            }
            // Half the ids a second, under the flood limit, so every one reaches the handlers.
            test_client_pump(&h, id == 127 ? 1100 : 1);
        }
        // Hostile values in well-formed packets.
        uint8_t me = h.state.player_id;
        test_client_send(&h, PacketPlayerInfo{me, 7, 9, 0, 0, {0, 0, 0}, "x"});
        test_client_send(&h, PacketChangeTeam{me, 42});
        test_client_send(&h, PacketChangeWeapon{me, 200});
        test_client_send(&h, PacketHeldItem{me, 4});
        test_client_send(&h, PacketPositionData{1e30f, -5, NAN});
        test_client_send(&h, PacketOrientationData{0, 0, 0});
        test_client_send(&h, PacketBlockEdit{me, BLOCK_EXPLODE, 10, 10, 10});
        test_client_send(&h, PacketBlockEdit{me, BLOCK_BUILD, 2147483647, -2147483647, 5});
        test_client_send(&h, PacketBlockLine{me, 0, 0, 0, 511, 511, 61});
        test_client_send(&h, PacketGrenade{me, INFINITY, 10, 10, 10, 1e9f, 0, 0});
        test_client_send(&h, PacketHit{255, HIT_HEAD});
        PacketChat chat{me, CHAT_SYSTEM, {}};
        memset(chat.text, 'A', sizeof(chat.text) - 1);
        test_client_send(&h, chat);
        sent += 12;
        test_client_pump(&h, 200);
    }
    // Past the flood window, single bad packets get their own line again.
    test_client_pump(&h, 1100);
    test_client_send_raw(&h, std::vector<uint8_t>{200, 1, 2});
    test_client_send_raw(&h, std::vector<uint8_t>{PACKET_HIT, 3});
    test_client_pump(&h, 300);
    EXPECT_FALSE(h.disconnected);
    // Oversize: 60 KB of a chat packet without a terminator. ENet takes no
    // packet beyond the protocol's size, so this client's stream stops here.
    std::vector<uint8_t> big(60000, 'B');
    big[0] = PACKET_CHAT;
    test_client_send_raw(&h, big);
    sent++;
    test_client_pump(&h, 300);
    expect_server_answers(&server);
    std::string log = test_server_log(&server);
    EXPECT_NE(log.find("unknown packet id 200 (2 bytes)"), std::string::npos);
    EXPECT_NE(log.find("PacketHit too short (1 bytes); dropped"), std::string::npos);
    EXPECT_NE(log.find("more warnings suppressed"), std::string::npos);
    // Every bad packet is noticed, but the log does not grow with the flood.
    EXPECT_LT(count_lines(log, "\n"), sent / 4);
    test_client_close(&h);
}

TEST(ServerHostile, FloodsAndDroppedDownloadsAreSurvived) {
    test_server server;
    // The vanished clients hold their slots until ENet times them out.
    ASSERT_TRUE(test_server_start(&server, {"--per-address", "16"}));
    // Three clients vanish in the middle of their map download.
    for (int i = 0; i < 3; i++) {
        test_client gone;
        ASSERT_TRUE(test_client_connect(&gone, server.port, 3));
        test_client_wait(&gone, [&] { return gone.map_data.size() > 16384; }, 3000);
        EXPECT_FALSE(gone.state_received);
        test_client_reset(&gone);
        test_client_close(&gone);
    }
    // One client floods valid packets as fast as ENet takes them.
    test_client f;
    ASSERT_TRUE(test_client_connect(&f, server.port, 3));
    int id = test_client_join(&f, TEAM_1, WEAPON_RIFLE, "Flood");
    ASSERT_GE(id, 0);
    for (int i = 0; i < 6000; i++) {
        test_client_send(&f, PacketInputData{(uint8_t)id, (uint8_t)(i & 0x0F)});
        if (i % 500 == 0)
            test_client_pump(&f, 1);
    }
    test_client_pump(&f, 1000);
    EXPECT_NE(test_server_wait_log(&server, "dropping the rest", 3000), std::string::npos);
    expect_server_answers(&server);
    test_client_close(&f);
}
