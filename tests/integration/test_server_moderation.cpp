// Moderating a real server from the game: logging in, kicks, bans that
// outlive a restart, unbans, the map rotation and votekicks, played by
// test clients from different loopback addresses.
#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cstring>
#include <memory>
#include <string>

#include "test_client.h"

namespace {

constexpr const char* PASSWORD = "Quarry-Admin-7";

// A server with an admin password, a ban list and a rotation of three
// maps (the middle one missing), from a config file.
struct moderated {
    test_dir dir;
    std::unique_ptr<test_server> server = std::make_unique<test_server>();
    std::string config;

    explicit moderated(const std::string& extra = "") {
        config = dir.write("server.ini", "[server]\n"
                                         "admin-password = " + std::string(PASSWORD) + "\n"
                                         "bans = " + dir.path + "/bans.txt\n"
                                         "respawn = 1\n"
                                         "per-address = 8\n" + extra +
                                         "[maps]\n"
                                         "hills = seed 3 ctf\n"
                                         "broken = " + dir.path + "/missing.vxl\n"
                                         "dunes = seed 5 tc\n");
    }
    bool start(const std::vector<std::string>& args = {}) {
        std::vector<std::string> all = {"--config", config};
        all.insert(all.end(), args.begin(), args.end());
        return test_server_start(server.get(), all);
    }
    bool restart() {
        server = std::make_unique<test_server>();
        return start({"--verbose"});
    }
    uint16_t port() const { return server->port; }
};

void say(test_client* c, const std::string& text) {
    PacketChat chat{};
    chat.player_id = c->state.player_id;
    chat.chat_type = CHAT_ALL;
    snprintf(chat.text, sizeof(chat.text), "%s", text.c_str());
    test_client_send(c, chat);
    test_client_pump(c, 1);  // out now, even while the test waits on another client
}

// Every chat text the client received from `from` on, one a line, with the
// sender's id first ("255: Banned: x").
std::string chats(const test_client* c, size_t from = 0) {
    std::string out;
    for (size_t i = from; i < c->received.size(); i++) {
        PacketChat chat;
        if (c->received[i].id == PACKET_CHAT && network_decode(c->received[i].payload, &chat))
            out += std::to_string(chat.player_id) + ": " + chat.text + "\n";
    }
    return out;
}

// Waits for a chat line holding `needle`, received at or after `from`.
bool wait_chat(test_client* c, const std::string& needle, size_t from, int timeout_ms = 4000) {
    return test_client_wait(c, [&] { return chats(c, from).find(needle) != std::string::npos; }, timeout_ms);
}

// A player from `source` in the match; -1 when it could not join.
int enter(test_client* c, const char* source, uint16_t port, uint8_t team, const char* name) {
    c->source = source;
    if (!test_client_connect(c, port, 3))
        return -1;
    return test_client_join(c, team, WEAPON_RIFLE, name);
}

// A connection the server refuses: the disconnect code and the reason it sent first.
bool refused(test_client* c, const char* source, uint16_t port, uint32_t code, const std::string& reason) {
    c->source = source;
    test_client_connect(c, port, 3);
    bool ended = test_client_wait(c, [c] { return c->disconnected; }, 4000);
    EXPECT_TRUE(ended) << source << " was let in";
    EXPECT_EQ(c->disconnect_reason, code);
    EXPECT_NE(chats(c).find("255: " + reason + "\n"), std::string::npos) << chats(c);
    return ended && c->disconnect_reason == code;
}

TEST(ServerModeration, LoginKickBanUnbanAndMap) {
    moderated m;
    ASSERT_TRUE(m.start({"--verbose"}));
    test_client admin, other;
    int admin_id = enter(&admin, "127.0.0.1", m.port(), TEAM_1, "Ann");
    int other_id = enter(&other, "127.0.0.2", m.port(), TEAM_2, "Bob");
    ASSERT_GE(admin_id, 0);
    ASSERT_GE(other_id, 0);
    const std::string bob = std::to_string(other_id);

    size_t from = admin.received.size();
    say(&admin, "/kick " + bob);
    ASSERT_TRUE(wait_chat(&admin, "/kick is for admins: /login first", from));
    say(&admin, "/login not-the-password");
    ASSERT_TRUE(wait_chat(&admin, "Wrong password", from));
    say(&admin, std::string("/login ") + PASSWORD);
    ASSERT_TRUE(wait_chat(&admin, "Logged in as admin", from));
    ASSERT_NE(test_server_wait_log(m.server.get(), "logged in as admin", 3000), std::string::npos);
    // Nothing of either try in the log (not even the packet trace) or at the other player.
    test_client_pump(&other, 300);
    std::string log = test_server_log(m.server.get());
    EXPECT_EQ(log.find("not-the-password"), std::string::npos);
    EXPECT_EQ(log.find(PASSWORD), std::string::npos);
    EXPECT_NE(log.find("PacketChat (a /login line, not shown)"), std::string::npos) << "the trace was on";
    EXPECT_NE(log.find("wrong admin password (1 of 3 this minute)"), std::string::npos);
    EXPECT_EQ(chats(&other).find("login"), std::string::npos) << chats(&other);
    EXPECT_EQ(chats(&admin, from).find(PASSWORD), std::string::npos) << "nothing echoed";

    // A kick with its reason.
    say(&admin, "/kick " + bob + " afk too long");
    ASSERT_TRUE(test_client_wait(&other, [&] { return other.disconnected; }, 4000)) << test_server_log(m.server.get());
    EXPECT_EQ(other.disconnect_reason, (uint32_t)NETWORK_REASON_KICKED);
    EXPECT_NE(chats(&other).find("255: afk too long\n"), std::string::npos) << chats(&other);

    // A ban: the player goes, comes back refused, also after a restart.
    test_client back;
    other_id = enter(&back, "127.0.0.2", m.port(), TEAM_2, "Bob");
    ASSERT_GE(other_id, 0);
    from = admin.received.size();
    say(&admin, "/ban " + std::to_string(other_id) + " 10 griefing");
    ASSERT_TRUE(wait_chat(&admin, "Bob was banned by Ann: griefing", from));
    ASSERT_TRUE(test_client_wait(&back, [&] { return back.disconnected; }, 4000));
    EXPECT_EQ(back.disconnect_reason, (uint32_t)NETWORK_REASON_BANNED);
    EXPECT_NE(chats(&back).find("255: Banned: griefing\n"), std::string::npos);
    test_client again;
    EXPECT_TRUE(refused(&again, "127.0.0.2", m.port(), NETWORK_REASON_BANNED, "Banned: griefing"));
    EXPECT_NE(test_server_wait_log(m.server.get(), "refusing 127.0.0.2:", 2000), std::string::npos);
    EXPECT_NE(m.dir.read("bans.txt").find("\n127.0.0.2 "), std::string::npos) << m.dir.read("bans.txt");
    EXPECT_NE(m.dir.read("bans.txt").find(" griefing\n"), std::string::npos);

    test_client_close(&admin);
    ASSERT_TRUE(m.restart());
    test_client after_restart;
    EXPECT_TRUE(refused(&after_restart, "127.0.0.2", m.port(), NETWORK_REASON_BANNED, "Banned: griefing"));

    // Unbanned, the player comes back.
    test_client admin2;
    ASSERT_GE(enter(&admin2, "127.0.0.1", m.port(), TEAM_1, "Ann"), 0);
    from = admin2.received.size();
    say(&admin2, std::string("/login ") + PASSWORD);
    ASSERT_TRUE(wait_chat(&admin2, "Logged in as admin", from));
    say(&admin2, "/unban 127.0.0.0/24");
    ASSERT_TRUE(wait_chat(&admin2, "No ban of 127.0.0.0/24", from));
    say(&admin2, "/unban 127.0.0.2");
    ASSERT_TRUE(wait_chat(&admin2, "Lifted the ban of 127.0.0.2", from));
    EXPECT_EQ(m.dir.read("bans.txt").find("127.0.0.2"), std::string::npos);
    test_client returned;
    ASSERT_GE(enter(&returned, "127.0.0.2", m.port(), TEAM_2, "Bob"), 0);

    // The map: a name of the rotation loads for everyone; others do not.
    say(&admin2, "/map nowhere");
    ASSERT_TRUE(wait_chat(&admin2, "no map nowhere in the rotation", from));
    size_t map_from = returned.received.size();
    say(&admin2, "/map dunes");
    PacketMapStart start;
    ASSERT_TRUE(test_client_expect(&returned, &start, 4000, map_from));
    EXPECT_STREQ(start.name, "seed 5");
    ASSERT_TRUE(test_client_wait(&returned, [&] { return returned.state_received; }, 8000));
    EXPECT_EQ(returned.state.gamemode, GAMEMODE_TC);
    // A new map is a new match: both choose again (the admin stays one).
    ASSERT_GE(test_client_join(&returned, TEAM_2, WEAPON_RIFLE, "Bob"), 0);
    ASSERT_GE(test_client_join(&admin2, TEAM_1, WEAPON_RIFLE, "Ann"), 0);

    say(&admin2, "/say server restarts at noon");
    EXPECT_TRUE(wait_chat(&returned, "0: server restarts at noon", map_from));
    say(&admin2, "/status");
    EXPECT_TRUE(wait_chat(&admin2, "Map dunes (seed 5), tc; 2 players, 0 bots; rotation: hills broken dunes", from));
    EXPECT_TRUE(wait_chat(&admin2, " Bob ", from));
    EXPECT_NE(chats(&admin2, from).find("127.0.0.2"), std::string::npos) << chats(&admin2, from);
}

TEST(ServerModeration, WrongPasswordsAreLimitedPerAddress) {
    moderated m;
    ASSERT_TRUE(m.start());
    test_client guesser, admin;
    ASSERT_GE(enter(&guesser, "127.0.0.3", m.port(), TEAM_1, "Guess"), 0);
    ASSERT_GE(enter(&admin, "127.0.0.4", m.port(), TEAM_2, "Ann"), 0);
    size_t from = guesser.received.size();
    for (int i = 0; i < 3; i++)
        say(&guesser, "/login guess" + std::to_string(i));
    ASSERT_TRUE(wait_chat(&guesser, "Wrong password", from));
    say(&guesser, std::string("/login ") + PASSWORD);
    ASSERT_TRUE(wait_chat(&guesser, "Too many wrong tries: wait a minute", from));
    EXPECT_EQ(chats(&guesser, from).find("Logged in"), std::string::npos);
    EXPECT_NE(test_server_log(m.server.get()).find("holds the admin password and others may read it"),
              std::string::npos)
        << "the test's config is not private";
    // Another address is not held back by those tries.
    from = admin.received.size();
    say(&admin, std::string("/login ") + PASSWORD);
    EXPECT_TRUE(wait_chat(&admin, "Logged in as admin", from));
}

TEST(ServerModeration, VotekickPassesAndFailsByTheRule) {
    moderated m;
    ASSERT_TRUE(m.start());
    // Blue: Tim and Tod, the targets; Green: three voters.
    test_client tim, tod, voters[3];
    int tim_id = enter(&tim, "127.0.0.2", m.port(), TEAM_1, "Tim");
    int tod_id = enter(&tod, "127.0.0.5", m.port(), TEAM_1, "Tod");
    ASSERT_GE(tim_id, 0);
    ASSERT_GE(tod_id, 0);
    const char* names[3] = {"Vic", "Val", "Vaughn"};
    for (int i = 0; i < 3; i++)
        ASSERT_GE(enter(&voters[i], "127.0.0.1", m.port(), TEAM_2, names[i]), 0);

    // Two no of three: the vote cannot pass and ends.
    size_t from = voters[0].received.size();
    say(&voters[0], "/votekick " + std::to_string(tod_id) + " camping");
    ASSERT_TRUE(wait_chat(&voters[0], "Vic calls a vote to kick Tod (camping): the other team", from));
    EXPECT_TRUE(wait_chat(&voters[0], "2 needed", from));
    say(&tim, "/yes");
    EXPECT_TRUE(wait_chat(&tim, "This vote is not yours to decide", 0));
    say(&voters[1], "/no");
    ASSERT_TRUE(wait_chat(&voters[1], "Counted: 1 yes, 1 no of 3", 0));
    say(&voters[2], "/no");
    ASSERT_TRUE(wait_chat(&voters[0], "The vote to kick Tod fails: not enough yes votes left", from))
        << test_server_log(m.server.get()) << chats(&voters[0], from);
    test_client_pump(&tod, 300);
    EXPECT_FALSE(tod.disconnected);

    // Two yes of three: the target is kicked and barred for half an hour.
    from = voters[0].received.size();
    say(&voters[0], "/votekick " + std::to_string(tim_id) + " griefing the base");
    ASSERT_TRUE(wait_chat(&voters[0], "Vic calls a vote to kick Tim", from));
    say(&voters[2], "/yes");
    ASSERT_TRUE(wait_chat(&voters[0], "The vote passes: Tim is kicked and barred for 30 minutes", from));
    ASSERT_TRUE(test_client_wait(&tim, [&] { return tim.disconnected; }, 4000));
    EXPECT_EQ(tim.disconnect_reason, (uint32_t)NETWORK_REASON_KICKED);
    EXPECT_NE(chats(&tim).find("255: Votekicked\n"), std::string::npos);
    std::string bans = m.dir.read("bans.txt");
    EXPECT_NE(bans.find("\n127.0.0.2 "), std::string::npos) << bans;
    EXPECT_NE(bans.find(" votekick: griefing the base\n"), std::string::npos) << bans;
    test_client again;
    EXPECT_TRUE(refused(&again, "127.0.0.2", m.port(), NETWORK_REASON_BANNED, "Banned: votekick"));
    // The voters' own address is not touched.
    test_client fourth;
    EXPECT_GE(enter(&fourth, "127.0.0.1", m.port(), TEAM_2, "Vera"), 0);
}

// A match ends on the first map; the next one that loads follows through
// the normal map transfer (the missing one between is skipped).
TEST(ServerRotation, AMatchEndsAndTheNextMapLoads) {
    moderated m("capture-limit = 1\n");
    ASSERT_TRUE(m.start());
    EXPECT_NE(test_server_log(m.server.get()).find("rotation: map 1 of 3, \"hills\""), std::string::npos);
    test_client a;
    ASSERT_GE(enter(&a, "127.0.0.1", m.port(), TEAM_1, "Ann"), 0);
    EXPECT_STREQ(a.map_start.name, "seed 3");
    EXPECT_EQ(a.state.gamemode, GAMEMODE_CTF);
    const PacketCtfState ctf = a.state.ctf;
    int id = a.state.player_id;
    auto move = [&](float x, float y, float z) {
        size_t at = a.received.size();
        char line[128];
        snprintf(line, sizeof(line), "move %d %.2f %.2f %.2f", id, x, y, z);
        test_server_command(m.server.get(), line);
        PacketPositionData told;
        EXPECT_TRUE(test_client_expect(&a, &told, 2000, at));
    };
    size_t from = a.received.size();
    move(ctf.team_2_intel.x, ctf.team_2_intel.y, ctf.team_2_intel.z - 1.3f);
    PacketIntelPickup pickup;
    ASSERT_TRUE(test_client_expect(&a, &pickup, 2000, from));
    move(ctf.team_1_base[0], ctf.team_1_base[1], ctf.team_1_base[2] - 1.3f);
    PacketIntelCapture capture;
    ASSERT_TRUE(test_client_expect(&a, &capture, 2000, from));
    ASSERT_EQ(capture.winning, 1);

    size_t won_at = a.received.size();
    PacketMapStart next;
    ASSERT_TRUE(test_client_expect(&a, &next, 12000, won_at));
    EXPECT_STREQ(next.name, "seed 5");
    ASSERT_TRUE(test_client_wait(&a, [&] { return test_client_find(&a, PACKET_STATE_DATA, won_at) >= 0; }, 12000));
    EXPECT_EQ(a.state.gamemode, GAMEMODE_TC);
    std::vector<uint8_t> vxl = test_client_map(&a);
    ASSERT_FALSE(vxl.empty());
    EXPECT_EQ(libdeflate_crc32(0, vxl.data(), vxl.size()), next.crc32) << "the second map's transfer, whole";
    std::string log = test_server_log(m.server.get());
    EXPECT_NE(log.find("ERROR server/rotation"), std::string::npos) << log;
    EXPECT_NE(log.find("rotation: map \"broken\" did not load; skipping it"), std::string::npos);
    EXPECT_NE(log.find("rotation: map 3 of 3, \"dunes\""), std::string::npos);
}

}  // namespace
