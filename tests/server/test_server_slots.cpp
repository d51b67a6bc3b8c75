// Slots and joining without a network, on the virtual clock: idle players
// on a nearly full server, names that read like others, the edits a joiner
// replays over several ticks, and snapshots made off the tick that hold
// exactly the map they were copied from.
#include <libdeflate.h>

#include <cstring>
#include <vector>

#include "bots.h"
#include "join.h"
#include "map.h"
#include "mapgen.h"
#include "server_test_support.h"

namespace {

struct ServerSlots : ServerFixture {
    void SetUp() override {
        ServerFixture::SetUp();
        server_opts.max_players = 32;
    }
    void TearDown() override {
        server_opts.max_players = 32;
    }

    // A build and a removal at each of `pairs` cells: three log entries each.
    static void churn_blocks(int pairs, int y = 300) {
        for (int i = 0; i < pairs; i++) {
            int x = 300 + i % 40;
            world_block_edit(PacketBlockEdit{0, BLOCK_BUILD, x, y, 20}, PacketColor{9, 9, 9});
            world_block_edit(PacketBlockEdit{0, BLOCK_DESTROY, x, y, 20}, PacketColor{9, 9, 9});
        }
    }

    static std::vector<uint8_t> inflate(std::span<const uint8_t> compressed) {
        std::vector<uint8_t> out(8u << 20);
        size_t n = 0;
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        libdeflate_result r =
            libdeflate_zlib_decompress(d, compressed.data(), compressed.size(), out.data(), out.size(), &n);
        libdeflate_free_decompressor(d);
        out.resize(r == LIBDEFLATE_SUCCESS ? n : 0);
        return out;
    }
};

}  // namespace

TEST_F(ServerSlots, IdlePlayersAreKickedOnlyWhenTheServerIsNearlyFull) {
    server_opts.max_players = 8;
    join(0, TEAM_1, WEAPON_RIFLE, "Busy");
    join(1, TEAM_SPECTATOR, WEAPON_RIFLE, "Watcher");
    join(2, TEAM_2, WEAPON_SMG, "Away");
    bots_add(3);  // 6 of 8 taken: two free is not nearly full
    // Five minutes and more: the busy player turns every 10 s, the others send nothing.
    for (int round = 0; round < 31; round++) {
        advance(10);
        send(0, PacketOrientationData{(float)(round % 2), (float)((round + 1) % 2), 0});
        play(1.0 / 60);
    }
    for (int id = 0; id < 6; id++)
        EXPECT_FALSE(server_players[id].idle_kicked) << "not nearly full: player " << id;
    bots_add(1);  // 7 of 8
    play(1.0 / 60);
    play(1.0 / 60);
    EXPECT_FALSE(server_players[0].idle_kicked) << "the busy player stays";
    EXPECT_TRUE(server_players[1].idle_kicked) << "a spectator idle for 5 minutes, first of the two";
    EXPECT_FALSE(server_players[2].idle_kicked) << "one leaving makes room: 6 of 8 stay";
    bots_add(1);  // full again, counting the one leaving
    play(1.0 / 60);
    EXPECT_TRUE(server_players[2].idle_kicked) << "a player idle for 5 minutes";
    EXPECT_FALSE(server_players[0].idle_kicked);
    for (int id = 3; id < 8; id++)
        EXPECT_FALSE(server_players[id].idle_kicked) << "bots are never idle: " << id;
    // Someone who just joined has the full time again.
    server_players[1] = server_player{};
    join(1, TEAM_2, WEAPON_SMG, "Back");
    play(1.0 / 60);
    EXPECT_FALSE(server_players[1].idle_kicked);
}

TEST_F(ServerSlots, NamesThatReadLikeAnotherOrTheServerAreRefused) {
    join(0, TEAM_1, WEAPON_RIFLE, "Victim");
    bots_add(1);  // "Bot1"
    struct row {
        const char* asked;
        const char* plays_as;
    } rows[] = {
        {"Vic\xa0tim", "Vic tim2"},  {"victim", "victim2"},     {"Vic\xadtim", "Victim2"},
        {" Victim ", "Victim2"},     {"Server", "Player2"},     {"S\xa0" "erver\xad", "Player2"},
        {"bot1", "bot12"},           {"Ann\x01\xa0\xa0Lee", "Ann Lee"}, {"\xa0\xad", "Player2"},
        {"Victor", "Victor"},
    };
    for (const row& r : rows) {
        server_players[2] = server_player{};
        join(2, TEAM_2, WEAPON_RIFLE, r.asked);
        EXPECT_STREQ(server_players[2].name, r.plays_as) << r.asked;
    }
}

TEST_F(ServerSlots, AJoinerReplaysTheEditsOverSeveralTicksAndItsJoinWaitsForThem) {
    join(0, TEAM_1, WEAPON_RIFLE);
    churn_blocks(600);  // 1800 edits since the snapshot
    join_connect(1);    // no peer: its download is not held to a budget
    server_player* p = &server_players[1];
    ASSERT_EQ(p->stage, STAGE_LOADING);
    for (int i = 0; i < 60 && !p->replaying; i++)
        play(1.0 / 60);
    ASSERT_TRUE(p->replaying) << "the map is down";
    // The client answers the state at once; the join is taken after the edits.
    PacketPlayerInfo info{};
    info.player_id = 1;
    info.team = TEAM_2;
    info.weapon = WEAPON_SHOTGUN;
    snprintf(info.name, sizeof(info.name), "Late");
    send(1, info);
    EXPECT_EQ(p->stage, STAGE_LOADING);
    int ticks = 0;
    while (p->stage == STAGE_LOADING && ticks < 60) {
        churn_blocks(5);  // edits go on meanwhile
        play(1.0 / 60);
        ticks++;
    }
    EXPECT_GE(ticks, 3) << "1800 edits at 500 a tick";
    EXPECT_LT(ticks, 10);
    EXPECT_EQ(p->stage, STAGE_JOINED);
    EXPECT_STREQ(p->name, "Late");
    EXPECT_EQ(p->team, TEAM_2);
    EXPECT_TRUE(world_replay_done(p->edit_seq));
}

TEST_F(ServerSlots, ASnapshotMadeOffTheTickHoldsTheEditsMadeWhileItWasCopied) {
    join(0, TEAM_1, WEAPON_RIFLE);
    churn_blocks(400);  // stale enough that a joiner begins a fresh snapshot
    int before = world_snapshot_latest();
    EXPECT_EQ(world_snapshot_take(), before) << "the joiner gets the snapshot there is";
    // While the map is copied, two layers a tick: holes near the bottom
    // (copied first, so they must be copied again) and blocks in the sky
    // (copied last).
    for (int t = 0; t < 20; t++) {
        ASSERT_TRUE(world_solid(200 + t, 200, 58));
        ASSERT_FALSE(world_solid(200 + t, 220, 3));
        world_block_edit(PacketBlockEdit{0, BLOCK_DESTROY, 200 + t, 200, 58}, PacketColor{});
        world_block_edit(PacketBlockEdit{0, BLOCK_BUILD, 200 + t, 220, 3}, PacketColor{10, 200, (uint8_t)t});
        play(1.0 / 60);
        EXPECT_EQ(world_snapshot_latest(), before) << "not done within a tick: " << t;
    }
    world_snapshot_finish();
    int after = world_snapshot_latest();
    ASSERT_NE(after, before);
    std::vector<uint8_t> raw = inflate(world_snapshot_bytes(after));
    std::vector<uint8_t> now = mapgen_encode_vxl(map_voxels);
    EXPECT_EQ(raw.size(), now.size());
    EXPECT_TRUE(raw == now) << "the snapshot is the map as it is";
    EXPECT_EQ(world_snapshot_crc(after), (uint32_t)libdeflate_crc32(0, now.data(), now.size()));
    EXPECT_EQ(world_log_size(), 0u) << "nobody loads the old one: its edits are dropped";
}
