// The rules of a match, played by test clients against the real server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "map.h"
#include "test_client.h"

namespace {

// A server and joined players; the map is decoded here so positions can be
// put on the ground.
struct match {
    test_server server;
    test_client clients[3];
    // The player id the server gave to the client with the same index; -1 until that client has
    // joined.
    int ids[3] = {-1, -1, -1};

    // Takes one to three players, joined one after another, and gives up at the first step that
    // fails. The destructor cleans up after a failed start as well.
    bool start(std::vector<std::string> args, int players) {
        args.insert(args.begin(), {"--respawn", "1", "--per-address", "8"});  // the caller's own values win
        if (!test_server_start(&server, args))
            return false;
        // Ann is alone on her team and Bob and Cid share the other, so three players are needed
        // for a test with team mates.
        static const uint8_t teams[3] = {TEAM_1, TEAM_2, TEAM_2};
        static const char* const names[3] = {"Ann", "Bob", "Cid"};
        for (int i = 0; i < players; i++) {
            if (!test_client_connect(&clients[i], server.port, 3))
                return false;
            ids[i] = test_client_join(&clients[i], teams[i], WEAPON_RIFLE, names[i]);
            if (ids[i] < 0)
                return false;
        }
        // The terrain comes from the first client's own download, so stand_z measures the map this
        // server really sent. map_voxels is shared by all tests, which is why each start loads it
        // again.
        std::vector<uint8_t> vxl = test_client_map(&clients[0]);
        map_init();
        return map_load_vxl(vxl.data(), vxl.size(), map_voxels) == 1;
    }

    // Head height of a player standing on the column (protocol frame).
    static float stand_z(int x, int y) {
        // Protocol z grows downwards while the map's height grows upwards, hence 63 - z. The scan
        // runs from the top, so the first solid block is the surface: one at z = 40 gives a head
        // height of 37.7.
        for (int z = 0; z < 63; z++)
            if (!map_is_air(x, 63 - z, y))
                return (float)z - 2.3f;
        // A column with nothing solid in layers 0 to 62 gets a height close to that of a surface
        // at 62, which would be 59.7.
        return 60.0f;
    }

    // The operator moves a player (a client's report may not jump there):
    // done once the player is told its new position.
    void move(int i, float x, float y, float z) {
        // Taken before the command goes out, so a position packet from an earlier move cannot
        // satisfy the wait.
        size_t from = clients[i].received.size();
        char line[128];
        snprintf(line, sizeof(line), "move %d %.2f %.2f %.2f", ids[i], x, y, z);
        test_server_command(&server, line);
        PacketPositionData told;
        EXPECT_TRUE(test_client_expect(&clients[i], &told, 2000, from));
    }
    void place(int i, float x, float y) {
        // The cast picks the column under the player: 250.5 stands on column 250.
        move(i, x, y, stand_z((int)x, (int)y));
    }

    // Services every client for a while so sends go out and answers come in.
    void pump(int ms) {
        // All three are passed even when fewer were started.
        test_client* all[3] = {&clients[0], &clients[1], &clients[2]};
        test_clients_wait(all, [] { return false; }, ms);
    }

    ~match() {
        // The clients leave before the server stops. This also runs when an ASSERT ends a test
        // early.
        for (test_client& c : clients)
            test_client_close(&c);
        test_server_stop(&server);
    }
};

// Player updates name only the living players, with their ids, when that is
// fewer bytes than a slot for everyone up to the last one.
TEST(ServerPlay, UpdatesLeaveOutTheDeadWhenThatIsShorter) {
    match m;
    // The 5 here overrides the 1 from start. The checks take at most about 300 + 20 x 100 ms, so
    // Cid is still dead for all of them.
    ASSERT_TRUE(m.start({"--respawn", "5"}, 3));
    // A team change while alive is a death: Cid waits to respawn.
    test_client_send(&m.clients[2], PacketChangeTeam{(uint8_t)m.ids[2], TEAM_1});
    m.pump(300);
    // Starts after the pump, so updates sent before the server handled the death are not looked
    // at.
    size_t from = m.clients[0].received.size();
    auto updates = std::make_unique<PacketPlayerUpdates>();
    bool found = false;
    for (int tries = 0; tries < 20 && !found; tries++) {
        m.pump(100);
        for (size_t i = from; i < m.clients[0].received.size() && !found; i++) {
            const test_packet& p = m.clients[0].received[i];
            found = p.id == PACKET_PLAYER_UPDATES && network_decode(p.payload, updates.get());
        }
    }
    ASSERT_TRUE(found);
    // The sizes fit 24 bytes for a plain slot and 25 with an id: 2 x 25 = 50 against 3 x 24 = 72.
    ASSERT_TRUE(updates->with_ids) << "two living of three slots: 50 bytes, not 72";
    ASSERT_EQ(updates->count, 2);
    EXPECT_EQ(updates->entries[0].player_id, m.ids[0]);
    EXPECT_EQ(updates->entries[1].player_id, m.ids[1]);
}

}  // namespace

// Acceptance is judged by what the second client receives, since a refused edit is not relayed.
// The third client connects only after the build, to see what a newcomer is sent.
TEST(ServerPlay, BlockEditsAreValidatedEchoedAndReplayedToLateJoiners) {
    match m;
    ASSERT_TRUE(m.start({}, 2));
    test_client& a = m.clients[0];
    m.place(0, 250.5f, 250.5f);
    test_client_send(&a, PacketHeldItem{(uint8_t)m.ids[0], TOOL_BLOCK});
    test_client_send(&a, PacketBlockColor{(uint8_t)m.ids[0], {10, 20, 30}});
    // Gives the server time to take in the tool and the colour before the builds arrive.
    m.pump(200);
    // Adding back the 2.3 that stand_z took off yields the surface layer of column (251, 250). As
    // z grows downwards, ground - 1 is the free cell on top of it.
    int ground = (int)(match::stand_z(251, 250) + 2.3f);
    size_t b_from = m.clients[1].received.size();
    struct edit {
        int32_t x, y, z;
        bool accepted;
    };
    const edit edits[] = {
        {251, 250, ground - 1, true},   // beside the player, above the ground
        {251, 250, 62, false},          // the two bottom layers stay
        {251, 280, ground - 1, false},  // out of reach
        {-1, 250, 30, false},           // off the map
    };
    for (const edit& e : edits)
        test_client_send(&a, PacketBlockEdit{(uint8_t)m.ids[0], BLOCK_BUILD, e.x, e.y, e.z});
    m.pump(400);
    std::vector<PacketBlockEdit> seen;
    for (size_t i = b_from; i < m.clients[1].received.size(); i++) {
        PacketBlockEdit e;
        if (m.clients[1].received[i].id == PACKET_BLOCK_EDIT && network_decode(m.clients[1].received[i].payload, &e))
            seen.push_back(e);
    }
    // One relayed edit out of four sent: the other three must leave no trace at this client.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].player_id, m.ids[0]);
    EXPECT_EQ(seen[0].x, 251);
    EXPECT_EQ(seen[0].z, ground - 1);
    EXPECT_NE(test_server_log(&m.server).find("build refused"), std::string::npos);

    // A late joiner gets the build after its state: the colour, then the edit.
    test_client& c = m.clients[2];
    // Connected by hand because start was asked for two players. It never joins a team, so the
    // replay has to come with the state alone.
    ASSERT_TRUE(test_client_connect(&c, m.server.port, 3));
    ASSERT_TRUE(test_client_wait(&c, [&] { return c.state_received; }, 10000));
    PacketBlockColor color;
    PacketBlockEdit replay;
    // Both searches begin at the state packet, so a colour or an edit sent before it would not
    // count.
    size_t state_at = (size_t)test_client_find(&c, PACKET_STATE_DATA);
    ASSERT_TRUE(test_client_expect(&c, &color, 1000, state_at));
    ASSERT_TRUE(test_client_expect(&c, &replay, 1000, state_at));
    EXPECT_EQ(color.color.r, 10);
    EXPECT_EQ(color.color.b, 30);
    EXPECT_EQ(replay.x, 251);
    EXPECT_EQ(replay.action, BLOCK_BUILD);
    // Positions in the received list stand for arrival order. The edit packet carries no colour,
    // so the colour has to come first.
    EXPECT_LT(test_client_find(&c, PACKET_BLOCK_COLOR, state_at), test_client_find(&c, PACKET_BLOCK_EDIT, state_at));
}

TEST(ServerPlay, ChatIsRelayedToAllOrToTheTeam) {
    match m;
    ASSERT_TRUE(m.start({}, 3));  // Ann on the first team, Bob and Cid on the second
    size_t from[3];
    for (int i = 0; i < 3; i++)
        from[i] = m.clients[i].received.size();
    PacketChat all{(uint8_t)m.ids[1], CHAT_ALL, "hello everyone"};
    PacketChat team{(uint8_t)m.ids[1], CHAT_TEAM, "flank left"};
    test_client_send(&m.clients[1], all);
    test_client_send(&m.clients[1], team);
    m.pump(400);
    // Collects a client's chat lines since its own starting index, in arrival order, and marks the
    // team ones. The sender is checked on every line along the way.
    auto texts = [&](int i) {
        std::vector<std::string> out;
        for (size_t k = from[i]; k < m.clients[i].received.size(); k++) {
            PacketChat c;
            if (m.clients[i].received[k].id == PACKET_CHAT && network_decode(m.clients[i].received[k].payload, &c)) {
                EXPECT_EQ(c.player_id, m.ids[1]);
                out.push_back(std::string(c.text) + (c.chat_type == CHAT_TEAM ? " [team]" : ""));
            }
        }
        return out;
    };
    EXPECT_EQ(texts(0), std::vector<std::string>({"hello everyone"}));
    // The sender gets his own lines back, the same as his team mate does.
    EXPECT_EQ(texts(1), std::vector<std::string>({"hello everyone", "flank left [team]"}));
    EXPECT_EQ(texts(2), std::vector<std::string>({"hello everyone", "flank left [team]"}));
}

TEST(ServerPlay, HitsKillAndTheVictimRespawns) {
    match m;
    ASSERT_TRUE(m.start({}, 2));
    test_client& shooter = m.clients[0];
    test_client& victim = m.clients[1];
    // Twelve blocks apart, the ground between below the line from eye to
    // eye, so nothing is in the way of the shots.
    float x0 = 0, y0 = 0;
    for (int y = 200; y < 320 && y0 == 0; y++)
        for (int x = 200; x < 300 && y0 == 0; x++) {
            float a = match::stand_z(x, y), b = match::stand_z(x + 12, y);
            bool open = true;
            for (int k = 0; k <= 12; k++)
                for (int dy = -1; dy <= 1; dy++)
                    open = open && match::stand_z(x + k, y + dy) + 2.3f > a + (b - a) * k / 12.0f + 0.5f;
            if (open)
                x0 = x + 0.5f, y0 = y + 0.5f;
        }
    ASSERT_NE(y0, 0) << "no open ground on the map";
    m.place(0, x0, y0);
    m.place(1, x0 + 12, y0);
    m.pump(300);
    vec3 from = {x0, y0, match::stand_z((int)x0, (int)y0)};
    vec3 to = {x0 + 12, y0, match::stand_z((int)x0 + 12, (int)y0)};
    vec3 d = vec3_sub(to, from);
    d = vec3_scale(d, 1.0f / vec3_length(d));
    test_client_send(&shooter, PacketOrientationData{d.x, d.y, d.z});
    // A hit on a team mate, or with the wrong hit type, does nothing.
    test_client_send(&shooter, PacketHit{(uint8_t)m.ids[0], HIT_TORSO});
    test_client_send(&shooter, PacketHit{(uint8_t)m.ids[1], 9});
    size_t from_index = victim.received.size();
    // Primary fire held: the server fires a rifle round every 0.5 s, and
    // each hit claims one of them.
    test_client_send(&shooter, PacketWeaponInput{(uint8_t)m.ids[0], INPUT_BUTTON_PRIMARY});
    for (int shot = 0; shot < 3; shot++) {
        test_client_send(&shooter, PacketHit{(uint8_t)m.ids[1], HIT_TORSO});
        m.pump(550);
    }
    std::vector<int> health;
    for (size_t i = from_index; i < victim.received.size(); i++) {
        PacketHealth h;
        if (victim.received[i].id == PACKET_HEALTH && network_decode(victim.received[i].payload, &h)) {
            health.push_back(h.health);
            EXPECT_EQ(h.damage_type, 1);
        }
    }
    EXPECT_EQ(health, std::vector<int>({51, 2}));
    PacketKill kill;
    ASSERT_TRUE(test_client_expect(&victim, &kill, 1000, from_index));
    EXPECT_EQ(kill.victim_id, m.ids[1]);
    EXPECT_EQ(kill.killer_id, m.ids[0]);
    EXPECT_EQ(kill.kill_type, KILL_WEAPON);
    EXPECT_EQ(kill.respawn_time, 1);
    // A dead player cannot be hit again.
    test_client_send(&shooter, PacketHit{(uint8_t)m.ids[1], HIT_HEAD});
    PacketPlayerSpawn spawn{};
    size_t kill_at = (size_t)test_client_find(&victim, PACKET_KILL, from_index);
    bool respawned = test_client_wait(&victim, [&] {
        for (size_t i = kill_at; i < victim.received.size(); i++)
            if (victim.received[i].id == PACKET_PLAYER_SPAWN && network_decode(victim.received[i].payload, &spawn) &&
                spawn.player_id == m.ids[1])
                return true;
        return false;
    }, 3000);
    ASSERT_TRUE(respawned);
    EXPECT_EQ(spawn.team, TEAM_2);
    EXPECT_EQ(test_client_find(&victim, PACKET_KILL, kill_at + 1), -1);
}

TEST(ServerPlay, IntelCaptureScoresAndWinningStartsANewMatch) {
    match m;
    // With a limit of one, the first capture already wins the match.
    ASSERT_TRUE(m.start({"--capture-limit", "1"}, 1));
    test_client& a = m.clients[0];
    // A copy, because a.state is overwritten when the new match sends its state, and the old intel
    // position is still needed for comparison.
    const PacketCtfState ctf = a.state.ctf;
    size_t from = a.received.size();
    // To the enemy intel, then home to the own base.
    m.move(0, ctf.team_2_intel.x, ctf.team_2_intel.y, ctf.team_2_intel.z - 1.3f);
    PacketIntelPickup pickup;
    ASSERT_TRUE(test_client_expect(&a, &pickup, 2000, from));
    EXPECT_EQ(pickup.player_id, m.ids[0]);
    // Subtracting from z raises the player above the base's own height, as was done for the intel.
    m.move(0, ctf.team_1_base[0], ctf.team_1_base[1], ctf.team_1_base[2] - 1.3f);
    PacketIntelCapture capture;
    ASSERT_TRUE(test_client_expect(&a, &capture, 2000, from));
    EXPECT_EQ(capture.player_id, m.ids[0]);
    EXPECT_EQ(capture.winning, 1);
    PacketObjectPosition back;
    // Searched from the capture onwards, so an object position sent earlier cannot pass for the
    // intel's return.
    ASSERT_TRUE(test_client_expect(&a, &back, 1000, (size_t)test_client_find(&a, PACKET_INTEL_CAPTURE, from)));
    EXPECT_EQ(back.object_id, 1);
    EXPECT_FLOAT_EQ(back.x, ctf.team_2_intel.x);
    // The match is won: a new one starts with a new map start and fresh scores.
    size_t won_at = a.received.size();
    // The wait looks for a second state packet, after the win; only then does a.state describe the
    // new match.
    ASSERT_TRUE(test_client_wait(&a, [&] { return test_client_find(&a, PACKET_STATE_DATA, won_at) >= 0; }, 12000));
    EXPECT_EQ(a.state.ctf.team_1_score, 0);
}

TEST(ServerPlay, StandingOnATerritoryCapturesIt) {
    match m;
    ASSERT_TRUE(m.start({"--mode", "tc", "--capture-time", "1"}, 1));
    test_client& a = m.clients[0];
    ASSERT_EQ(a.state.gamemode, GAMEMODE_TC);
    ASSERT_EQ(a.state.tc.territory_count, 7);
    // The first team holds the first three; the middle one is nobody's.
    int target = -1;
    // Takes the first territory that the player's team does not hold. With the first three held,
    // that is index 3.
    for (int i = 0; i < a.state.tc.territory_count; i++)
        if (a.state.tc.territories[i].team != TEAM_1 && target < 0)
            target = i;
    ASSERT_GE(target, 0);
    // Refers into the client's live state, so it is only good while no new state arrives.
    const PacketTerritory& t = a.state.tc.territories[target];
    size_t from = a.received.size();
    m.move(0, t.x, t.y, t.z - 1.3f);
    PacketCaptureProgress progress;
    ASSERT_TRUE(test_client_expect(&a, &progress, 2000, from));
    EXPECT_EQ(progress.territory, target);
    EXPECT_EQ(progress.team, TEAM_1);
    EXPECT_EQ(progress.rate, 20);
    PacketTerritoryCapture capture;
    ASSERT_TRUE(test_client_expect(&a, &capture, 4000, from));
    EXPECT_EQ(capture.territory, target);
    EXPECT_EQ(capture.team, TEAM_1);
    // The team now holds four of the seven, which does not end the match.
    EXPECT_EQ(capture.winning, 0);
}

TEST(ServerPlay, KickSendsTheReasonFirst) {
    match m;
    ASSERT_TRUE(m.start({}, 1));
    test_client& a = m.clients[0];
    size_t from = a.received.size();
    // Everything after the id is the reason, spaces included.
    test_server_command(&m.server, "kick " + std::to_string(m.ids[0]) + " digging too much");
    ASSERT_TRUE(test_client_wait(&a, [&] { return a.disconnected; }, 3000));
    EXPECT_EQ(a.disconnect_reason, NETWORK_REASON_KICKED);
    PacketChat reason;
    // ENet delivers nothing after the disconnect event, so a chat found in the list must have
    // arrived before the client was cut off.
    int at = test_client_find(&a, PACKET_CHAT, from);
    ASSERT_GE(at, 0);
    ASSERT_TRUE(network_decode(a.received[at].payload, &reason));
    // The line comes from the server, so it carries 255 and not the id of a player.
    EXPECT_EQ(reason.player_id, 255);
    EXPECT_EQ(reason.chat_type, CHAT_SYSTEM);
    EXPECT_STREQ(reason.text, "digging too much");
}

TEST(ServerPlay, ConsoleCommandsReachThePlayers) {
    match m;
    ASSERT_TRUE(m.start({}, 1));
    test_client& a = m.clients[0];
    size_t from = a.received.size();
    std::string id = std::to_string(m.ids[0]);
    test_server_command(&m.server, "fog 10 20 30");
    test_server_command(&m.server, "say welcome");
    // Sent ahead of the kill, so that it reaches a living player.
    test_server_command(&m.server, "restock " + id);
    test_server_command(&m.server, "kill " + id);
    // 300 does not fit a colour byte, so this one must be refused and the players told nothing.
    test_server_command(&m.server, "fog 300 0 0");
    PacketFogColor fog;
    PacketChat say;
    PacketRestock restock;
    PacketKill kill;
    // Each of these searches starts at the same index, so the order of the four answers is not
    // checked.
    ASSERT_TRUE(test_client_expect(&a, &fog, 2000, from));
    EXPECT_EQ(fog.color.r, 10);
    EXPECT_EQ(fog.color.b, 30);
    ASSERT_TRUE(test_client_expect(&a, &say, 2000, from));
    EXPECT_EQ(say.chat_type, CHAT_SYSTEM);
    EXPECT_STREQ(say.text, "welcome");
    EXPECT_TRUE(test_client_expect(&a, &restock, 2000, from));
    ASSERT_TRUE(test_client_expect(&a, &kill, 2000, from));
    EXPECT_EQ(kill.victim_id, m.ids[0]);
    m.pump(300);
    // Starts one past the first fog packet; the pump before it left time for a second one to show
    // up.
    EXPECT_EQ(test_client_find(&a, PACKET_FOG_COLOR, (size_t)test_client_find(&a, PACKET_FOG_COLOR, from) + 1), -1);
    EXPECT_NE(test_server_log(&m.server).find("fog wants three numbers"), std::string::npos);
}
