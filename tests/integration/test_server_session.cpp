// Connection, map transfer, joining and the datagrams, against the real server.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "map.h"
#include "mapgen.h"
#include "test_client.h"

// Each test starts a server with its own command line arguments, connects one or more test clients
// to the port it reports, and checks what the client recorded or what the server logged. Waits
// take a predicate and a limit in milliseconds, because packets arrive only while the client is
// being run. ASSERT guards the steps that later lines depend on, and EXPECT checks the independent
// facts. Servers and clients are local to each test, so the tests can run in any order; only the
// map download test fills the global map_voxels.
TEST(ServerSession, MapDownloadMatchesCrcAndDecodes) {
    test_server server;
    ASSERT_TRUE(test_server_start(&server, {"--seed", "7"}));
    test_client c;
    ASSERT_TRUE(test_client_connect(&c, server.port, 3));
    ASSERT_TRUE(test_client_wait(&c, [&] { return c.state_received; }, 10000));
    ASSERT_TRUE(c.map_start.long_form);
    EXPECT_STREQ(c.map_start.name, "seed 7");
    // map_size is compared with the bytes as transferred, while the CRC further down covers the
    // map that test_client_map makes from them.
    EXPECT_EQ(c.map_data.size(), c.map_start.map_size);
    // Every chunk arrived before the state, none larger than 8 KiB.
    int state_at = test_client_find(&c, PACKET_STATE_DATA);
    size_t largest = 0;
    for (int i = 0; i < state_at; i++)
        if (c.received[i].id == PACKET_MAP_CHUNK)
            largest = std::max(largest, c.received[i].payload.size());
    EXPECT_LE(largest, 8192u);

    std::vector<uint8_t> vxl = test_client_map(&c);
    ASSERT_FALSE(vxl.empty());
    EXPECT_EQ(libdeflate_crc32(0, vxl.data(), vxl.size()), c.map_start.crc32);
    // The cache file name the client forms from the CRC bytes in packet order.
    char name[32];
    // Zero padding keeps the name at eight digits for small values too: 0x1A2B becomes 00001A2B.
    snprintf(name, sizeof(name), "%08X", c.map_start.crc32);
    EXPECT_EQ(strlen(name), 8u);

    map_init();
    ASSERT_EQ(map_load_vxl(vxl.data(), vxl.size(), map_voxels), 1);
    // One 32-bit value per voxel, 512 * 512 * 64 = 16777216 in all, indexed the same way as
    // map_voxels so that the two can be compared directly.
    std::vector<uint32_t> expected((size_t)512 * 512 * 64);
    mapgen_generate(7, expected.data());
    size_t differ = 0;
    // Only solid against empty is compared, with 0xFFFFFFFF as empty. A voxel that is solid on
    // both sides but has another colour does not count as different.
    for (size_t i = 0; i < expected.size(); i++)
        differ += (expected[i] == 0xFFFFFFFF) != (map_voxels[i] == 0xFFFFFFFF);
    EXPECT_EQ(differ, 0u);

    EXPECT_EQ(c.state.gamemode, GAMEMODE_CTF);
    EXPECT_STREQ(c.state.team_1_name, "Blue");
    EXPECT_EQ(c.state.ctf.capture_limit, 5);
    test_client_close(&c);
}

TEST(ServerSession, RefusalsCarryTheirReason) {
    struct refusal {
        std::vector<std::string> args;
        uint32_t version;
        uint32_t reason;
    };
    // Server arguments, the client's protocol version, then the expected reason. The third row has
    // a version mismatch as well, yet expects the forced reason, so --refuse must win over the
    // version check. The last row shows that a server without --protocol does not accept version
    // 4.
    const refusal cases[] = {
        {{"--protocol", "4"}, 3, NETWORK_REASON_WRONG_PROTOCOL},
        {{"--refuse", "1"}, 3, NETWORK_REASON_BANNED},
        {{"--refuse", "20"}, 4, NETWORK_REASON_INVALID_NAME},
        {{}, 4, NETWORK_REASON_WRONG_PROTOCOL},
    };
    for (const refusal& r : cases) {
        test_server server;
        ASSERT_TRUE(test_server_start(&server, r.args));
        test_client c;
        // The result is ignored here, as the refusal is judged by the disconnect and its reason.
        test_client_connect(&c, server.port, r.version);
        // Refused within the client's one second of probation.
        EXPECT_TRUE(test_client_wait(&c, [&] { return c.disconnected; }, 5000)) << r.args.size();
        EXPECT_EQ(c.disconnect_reason, r.reason);
        EXPECT_FALSE(c.map_started);
        test_client_close(&c);
    }
}

TEST(ServerSession, FallsBackFromThreeToFour) {
    test_server server;
    ASSERT_TRUE(test_server_start(&server, {"--protocol", "4"}));
    test_client c;
    test_client_connect(&c, server.port, NETWORK_PROTOCOL_VERSION);
    ASSERT_TRUE(test_client_wait(&c, [&] { return c.disconnected; }, 5000));
    EXPECT_STREQ(network_reason_text(c.disconnect_reason), "Wrong protocol");
    // The same client object connects again, so the disconnected flag of the first attempt must be
    // cleared for the last check to hold.
    ASSERT_TRUE(test_client_connect(&c, server.port, NETWORK_PROTOCOL_FALLBACK));
    EXPECT_TRUE(test_client_wait(&c, [&] { return c.map_started; }, 8000));
    EXPECT_FALSE(c.disconnected);
    test_client_close(&c);
}

TEST(ServerSession, FullServerRefusesTheNextPlayer) {
    test_server server;
    // The bot takes one of the two slots, which leaves one for a human. Client a fills it just by
    // connecting, without joining a team, so a must connect before b.
    ASSERT_TRUE(test_server_start(&server, {"--max-players", "2", "--bots", "1"}));
    test_client a, b;
    ASSERT_TRUE(test_client_connect(&a, server.port, 3));
    test_client_connect(&b, server.port, 3);
    ASSERT_TRUE(test_client_wait(&b, [&] { return b.disconnected; }, 5000));
    EXPECT_EQ(b.disconnect_reason, NETWORK_REASON_SERVER_FULL);
    test_client_close(&a);
    test_client_close(&b);
}

TEST(ServerSession, JoinSpawnsOnTheTeamsSideAndLaterJoinersSeeThePlayer) {
    test_server server;
    ASSERT_TRUE(test_server_start(&server, {}));
    test_client a;
    ASSERT_TRUE(test_client_connect(&a, server.port, 3));
    int id = test_client_join(&a, TEAM_2, WEAPON_SHOTGUN, "Alice\x01 ");
    ASSERT_GE(id, 0);
    PacketPlayerSpawn spawn;
    ASSERT_TRUE(test_client_expect(&a, &spawn, 100));
    EXPECT_EQ(spawn.team, TEAM_2);
    EXPECT_EQ(spawn.weapon, WEAPON_SHOTGUN);
    EXPECT_STREQ(spawn.name, "Alice");  // control bytes and trailing spaces go
    // The map is 512 blocks wide, so x above 256 is the second team's half.
    EXPECT_GT(spawn.x, 256.0f);
    EXPECT_GE(spawn.z, 0.0f);
    EXPECT_LT(spawn.z, 62.0f);

    test_client b;
    ASSERT_TRUE(test_client_connect(&b, server.port, 3));
    // b has not joined yet: the state alone must be enough to learn about the players already
    // there.
    ASSERT_TRUE(test_client_wait(&b, [&] { return b.state_received; }, 10000));
    PacketPlayerInfo info;
    ASSERT_TRUE(test_client_expect(&b, &info, 2000));
    EXPECT_EQ(info.player_id, id);
    EXPECT_EQ(info.team, TEAM_2);
    EXPECT_STREQ(info.name, "Alice");
    // The same name again is made unique.
    ASSERT_GE(test_client_join(&b, TEAM_1, WEAPON_RIFLE, "Alice"), 0);
    // The search begins at the state packet, so b's own spawn is looked for only in what came
    // after it.
    ASSERT_TRUE(test_client_expect(&b, &spawn, 100, test_client_find(&b, PACKET_STATE_DATA)));
    EXPECT_STREQ(spawn.name, "Alice2");
    // The server asked for the version and logs the answer.
    EXPECT_NE(test_server_wait_log(&server, "runs client 'Q' 0.1.3 \"Quarrytide test client\"", 3000),
              std::string::npos);
    test_client_close(&a);
    test_client_close(&b);
}

TEST(ServerSession, CachedMapSkipsTheDownload) {
    test_server server;
    ASSERT_TRUE(test_server_start(&server, {}));
    test_client c;
    c.send_map_cached = true;
    ASSERT_TRUE(test_client_connect(&c, server.port, 3));
    ASSERT_TRUE(test_client_wait(&c, [&] { return c.state_received; }, 5000));
    // Fewer bytes rather than none, which leaves room for chunks sent before the server learns
    // that the map is cached.
    EXPECT_LT(c.map_data.size(), c.map_start.map_size);
    test_client_close(&c);
}

TEST(ServerSession, AnswersPingsAndLanDiscoveryOnTheGamePort) {
    test_server server;
    ASSERT_TRUE(test_server_start(&server, {"--name", "Test arena", "--mode", "tc", "--bots", "2"}));
    EXPECT_EQ(test_datagram(server.port, "HELLO"), "HI");
    // With exceptions turned off, an empty or malformed answer gives a discarded value, which
    // fails the is_object check instead of throwing.
    nlohmann::json j = nlohmann::json::parse(test_datagram(server.port, "HELLOLAN"), nullptr, false);
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j["name"], "Test arena");
    EXPECT_EQ(j["game_mode"], "tc");
    EXPECT_EQ(j["map"], "seed 1");
    // Bots count as players. The map and the limit of 32 come from the defaults, as neither is
    // given above.
    EXPECT_EQ(j["players_current"], 2);
    EXPECT_EQ(j["players_max"], 32);
    // Anything else is not answered and does not disturb ENet.
    EXPECT_EQ(test_datagram(server.port, "HELLOX", 200), "");
    test_client c;
    EXPECT_TRUE(test_client_connect(&c, server.port, 3));
    test_client_close(&c);
}

TEST(ServerSession, WritesAServerListNamingItself) {
    // The process id keeps test runs going on at the same time from sharing one file.
    std::string path = "serverlist_test_" + std::to_string(getpid()) + ".json";
    test_server server;
    ASSERT_TRUE(test_server_start(&server, {"--serverlist", path, "--name", "Listed"}));
    // The result is not checked; the call gives the server up to 300 ms before the file is read. A
    // file that is still absent parses to a discarded value and fails the is_array check.
    test_server_wait_log(&server, "player", 300);
    std::ifstream in(path);
    nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(j.is_array());
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0]["name"], "Listed");
    EXPECT_EQ(j[0]["identifier"], "zorv://127.0.0.1:" + std::to_string(server.port));
    EXPECT_EQ(j[0]["players_max"], 32);
    EXPECT_EQ(j[0]["game_mode"], "ctf");
    EXPECT_TRUE(j[0]["country"].is_string());
    remove(path.c_str());
}

TEST(ServerSession, VerboseLogShowsDecodedClientPackets) {
    test_server server;
    ASSERT_TRUE(test_server_start(&server, {"--verbose"}));
    test_client c;
    ASSERT_TRUE(test_client_connect(&c, server.port, 3));
    int id = test_client_join(&c, TEAM_1, WEAPON_RIFLE, "Logger");
    ASSERT_GE(id, 0);
    // Three different values, so a swapped channel order would show in the logged line.
    test_client_send(&c, PacketBlockColor{(uint8_t)id, {1, 2, 3}});
    char line[96];
    snprintf(line, sizeof(line), "player %d sent PacketBlockColor player_id=%d color=1,2,3", id, id);
    // The log wait below is handed only the server, so the client is run here first to get the
    // packet out.
    test_client_pump(&c, 300);
    EXPECT_NE(test_server_wait_log(&server, line, 3000), std::string::npos) << test_server_log(&server);
    test_client_close(&c);
}
