// What a respawn and a team switch look like to the other players, with
// test clients against the real server: the block colour greyed at a spawn
// as every client greys it, each later pick relayed; the spectator's second.
#include <gtest/gtest.h>

#include <span>
#include <string>

#include "test_client.h"

namespace {

// The next packet of type T about `player` (its first byte) that `c` got at
// or after `from`, while every client in `all` is serviced (sends go out).
template <class T>
bool next_about(std::span<test_client*> all, test_client* c, int player, size_t* from, T* out,
                int timeout_ms = 4000) {
    return test_clients_wait(all, [&] {
        for (; *from < c->received.size(); (*from)++)
            if (c->received[*from].id == T::id && network_decode(c->received[*from].payload, out) &&
                c->received[*from].payload[0] == player) {
                (*from)++;
                return true;
            }
        return false;
    }, timeout_ms);
}

bool same(PacketColor a, PacketColor b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

TEST(ServerRespawn, TheColourIsGreyedAtASpawnAndEveryPickRelayed) {
    test_server server;
    ASSERT_TRUE(test_server_start(&server, {"--respawn", "1", "--per-address", "8"}));
    test_client builder, watcher, late;
    ASSERT_TRUE(test_client_connect(&builder, server.port, 3));
    ASSERT_TRUE(test_client_connect(&watcher, server.port, 3));
    int id = test_client_join(&builder, TEAM_1, WEAPON_RIFLE, "Builder");
    ASSERT_GE(id, 0);
    ASSERT_GE(test_client_join(&watcher, TEAM_1, WEAPON_RIFLE, "Watcher"), 0);
    const PacketColor red = {223, 31, 31}, blue = {31, 31, 223};
    test_client* all[] = {&builder, &watcher, &late};
    size_t at = watcher.received.size();
    PacketBlockColor seen{};

    // A pick is relayed; the same pick again is news to nobody; a new one is.
    test_client_send(&builder, PacketBlockColor{(uint8_t)id, red});
    ASSERT_TRUE(next_about(all, &watcher, id, &at, &seen));
    EXPECT_TRUE(same(seen.color, red));
    test_client_send(&builder, PacketBlockColor{(uint8_t)id, red});
    test_client_send(&builder, PacketBlockColor{(uint8_t)id, blue});
    ASSERT_TRUE(next_about(all, &watcher, id, &at, &seen));
    EXPECT_TRUE(same(seen.color, blue)) << "the repeated pick was relayed";

    // Killed and respawned: every client now has it grey (its spawn packet says so).
    test_server_command(&server, "kill " + std::to_string(id));
    PacketPlayerSpawn spawn;
    ASSERT_TRUE(next_about(all, &watcher, id, &at, &spawn));

    // A late joiner is told the same grey, not the colour before the death.
    ASSERT_TRUE(test_client_connect(&late, server.port, 3));
    ASSERT_TRUE(test_clients_wait(all, [&] { return late.state_received; }, 10000));
    size_t late_at = (size_t)test_client_find(&late, PACKET_STATE_DATA);
    PacketPlayerInfo info;
    ASSERT_TRUE(next_about(all, &late, id, &late_at, &info));
    EXPECT_TRUE(same(info.color, PacketColor{111, 111, 111}))
        << (int)info.color.r << " " << (int)info.color.g << " " << (int)info.color.b;

    // The pick from before the death is a change again, and everyone hears of it.
    late_at = late.received.size();
    test_client_send(&builder, PacketBlockColor{(uint8_t)id, blue});
    ASSERT_TRUE(next_about(all, &watcher, id, &at, &seen)) << "the pick after the respawn was not relayed";
    EXPECT_TRUE(same(seen.color, blue));
    ASSERT_TRUE(next_about(all, &late, id, &late_at, &seen));
    EXPECT_TRUE(same(seen.color, blue));
    test_client_close(&late);
    test_client_close(&watcher);
    test_client_close(&builder);
}

// With a long respawn delay: into and out of watching take a second (the
// kill says so, and the spawn follows); from team to team the whole delay.
TEST(ServerRespawn, SpectatingTakesASecond) {
    test_server server;
    ASSERT_TRUE(test_server_start(&server, {"--respawn", "30"}));
    test_client c;
    ASSERT_TRUE(test_client_connect(&c, server.port, 3));
    int id = test_client_join(&c, TEAM_1, WEAPON_RIFLE, "Switcher");
    ASSERT_GE(id, 0);
    struct row {
        uint8_t to;
        int respawn;
    };
    const row rows[] = {{TEAM_SPECTATOR, 1}, {TEAM_2, 1}, {TEAM_1, 30}};
    test_client* all[] = {&c};
    size_t at = c.received.size();
    for (const row& r : rows) {
        SCOPED_TRACE("to team " + std::to_string(r.to));
        test_client_send(&c, PacketChangeTeam{(uint8_t)id, r.to});
        PacketKill kill;
        ASSERT_TRUE(next_about(all, &c, id, &at, &kill));
        EXPECT_EQ(kill.kill_type, KILL_TEAM_CHANGE);
        EXPECT_EQ(kill.respawn_time, r.respawn);
        if (r.respawn > 1)
            continue;
        PacketPlayerSpawn spawn;
        ASSERT_TRUE(next_about(all, &c, id, &at, &spawn, 5000)) << "no spawn within 5 s";
        EXPECT_EQ(spawn.team, r.to);
    }
    test_client_close(&c);
}

}  // namespace
