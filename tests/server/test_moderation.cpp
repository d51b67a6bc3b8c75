// Moderation on the server's virtual clock: the password tries an address
// gets per minute, admin rights that end with the connection, and the
// votekick's majority and time limit.
#include <cstring>

#include "chat.h"
#include "join.h"
#include "moderation.h"
#include "server_test_support.h"
#include "votekick.h"

namespace {

struct Moderation : ServerFixture {
    void SetUp() override {
        ServerFixture::SetUp();
        moderation_init("Open-Sesame", "");
    }
    void TearDown() override { moderation_reset(); }

    static void say(int id, const char* text) {
        PacketChat c{};
        c.player_id = (uint8_t)id;
        c.chat_type = CHAT_ALL;
        snprintf(c.text, sizeof(c.text), "%s", text);
        send(id, c);
    }
};

TEST_F(Moderation, OnlyTheExactPasswordLogsIn) {
    join(0, 0, WEAPON_RIFLE, "Ann");
    for (const char* wrong : {"/login open-sesame", "/login Open-Sesam", "/login Open-Sesame!", "/login"}) {
        SCOPED_TRACE(wrong);
        say(0, wrong);
        EXPECT_FALSE(moderation_is_admin(0));
        advance(61);  // each in a fresh minute: the limit is not what refuses these
    }
    say(0, "/LOGIN Open-Sesame");
    EXPECT_TRUE(moderation_is_admin(0)) << "the command's name in any case";
    // Rights end with the connection: the next player in the slot has none.
    join_leave(0);
    EXPECT_FALSE(moderation_is_admin(0));
    join(0, 0, WEAPON_RIFLE, "Bob");
    EXPECT_FALSE(moderation_is_admin(0));
}

TEST_F(Moderation, AFewWrongTriesAMinuteThenNoneUntilTheMinutePasses) {
    join(0, 0, WEAPON_RIFLE, "Ann");
    for (int i = 0; i < 3; i++)
        say(0, "/login guess");
    say(0, "/login Open-Sesame");
    EXPECT_FALSE(moderation_is_admin(0)) << "the right password, refused with the rest";
    advance(59);
    say(0, "/login Open-Sesame");
    EXPECT_FALSE(moderation_is_admin(0));
    advance(2);
    say(0, "/login Open-Sesame");
    EXPECT_TRUE(moderation_is_admin(0));
}

TEST_F(Moderation, WithoutAPasswordNobodyLogsIn) {
    moderation_init("", "");
    join(0, 0, WEAPON_RIFLE, "Ann");
    say(0, "/login ");
    say(0, "/login");
    EXPECT_FALSE(moderation_is_admin(0));
}

TEST_F(Moderation, AdminCommandsNeedTheLogin) {
    join(0, 0, WEAPON_RIFLE, "Ann");
    join(1, 1, WEAPON_RIFLE, "Bob");
    say(0, "/kick 1 bye");
    say(0, "/ban 1 10 bye");
    EXPECT_EQ(server_players[1].stage, STAGE_JOINED);
    EXPECT_TRUE(bans_list().empty());
}

TEST_F(Moderation, TheVotersAndTheMajority) {
    struct {
        int voters;
        int needed;
    } cases[] = {{1, 1}, {2, 2}, {3, 2}, {4, 3}, {5, 3}, {16, 9}};
    for (const auto& c : cases)
        EXPECT_EQ(votekick_needed(c.voters), c.needed) << c.voters;

    // Blue's Ann is the target: Green's humans decide, not Blue's, not bots.
    join(0, 0, WEAPON_RIFLE, "Ann");
    join(1, 0, WEAPON_RIFLE, "Bea");
    join(2, 1, WEAPON_RIFLE, "Cid");
    join(3, 1, WEAPON_RIFLE, "Dan");
    join(4, 1, WEAPON_RIFLE, "Eve");
    join(5, 1, WEAPON_RIFLE, "Bot");
    server_players[5].bot = true;
    say(1, "/votekick 0 griefing");
    ASSERT_TRUE(votekick_active());
    EXPECT_EQ(votekick_voters(), 3);
    say(1, "/yes");  // not Bea's to decide
    say(0, "/yes");
    say(2, "/yes");
    EXPECT_TRUE(votekick_active()) << "one yes of the two needed";
    say(3, "/no");
    say(4, "/no");
    EXPECT_FALSE(votekick_active()) << "two of three said no: it cannot pass";
    EXPECT_TRUE(bans_list().empty());

    say(2, "/votekick 0 griefing");
    ASSERT_TRUE(votekick_active()) << "Cid decides, so Cid's call is a yes";
    say(3, "/y");
    EXPECT_FALSE(votekick_active()) << "two of three said yes: it passes";
}

TEST_F(Moderation, AVoteRunsOutOfTimeOrEndsWithItsPlayer) {
    join(0, 0, WEAPON_RIFLE, "Ann");
    join(1, 1, WEAPON_RIFLE, "Cid");
    join(2, 1, WEAPON_RIFLE, "Dan");
    join(3, 1, WEAPON_RIFLE, "Eve");
    say(1, "/votekick 0 camping");
    ASSERT_TRUE(votekick_active());
    play(VOTEKICK_SECONDS - 1);
    EXPECT_TRUE(votekick_active());
    play(2);
    EXPECT_FALSE(votekick_active());
    EXPECT_EQ(server_players[0].stage, STAGE_JOINED) << "nobody was kicked";

    say(1, "/votekick 0 camping");
    say(1, "/votekick 2 second");  // one vote at a time
    ASSERT_TRUE(votekick_active());
    join_leave(0);
    EXPECT_FALSE(votekick_active()) << "its player left";

    // No vote starts against oneself, a bot, or with nobody to decide it.
    join(0, 0, WEAPON_RIFLE, "Ann");
    say(0, "/votekick 0 me");
    EXPECT_FALSE(votekick_active());
    server_players[3].bot = true;
    say(1, "/votekick 3 a bot");
    EXPECT_FALSE(votekick_active());
    join_leave(1);
    join_leave(2);
    join_leave(3);
    join(4, 0, WEAPON_RIFLE, "Bea");
    say(4, "/votekick 0 griefing");
    EXPECT_FALSE(votekick_active()) << "Green is empty";
}

}  // namespace
