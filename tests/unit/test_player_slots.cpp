// The player table: reset values, who can be seen, the per-frame update of
// remote slots and the local player's view height.
#include <cmath>

#include "core/player_test_map.h"
#include "player.h"
#include "weapon.h"

namespace {

// Slot 7 is first filled with nonzero values, so a field that player_reset leaves alone shows up
// in the checks. The two resets differ in reach: player_reset keeps score and position, while
// player_init clears the score as well.
TEST(PlayerSlots, InitAndReset) {
    players[7].score = 12;
    players[7].connected = 1;
    players[7].alive = 1;
    players[7].held_item = TOOL_SPADE;
    players[7].velocity = {1, 2, 3};
    players[7].input_keys = 0xFF;
    players[7].input_buttons = 3;
    players[7].jump = players[7].airborne = players[7].wade = 1;
    players[7].pos = {5, 6, 7};

    player_reset(&players[7]);
    const player& p = players[7];
    EXPECT_EQ(p.score, 12) << "a reset keeps the score";
    EXPECT_EQ(p.connected, 0);
    EXPECT_EQ(p.alive, 0);
    EXPECT_EQ(p.held_item, TOOL_GUN);
    EXPECT_EQ(p.block_color[0], 111);
    EXPECT_EQ(p.block_color[1], 111);
    EXPECT_EQ(p.block_color[2], 111);
    // OR-ing the five fields gives 0 only if each one is 0, so a single leftover bit fails the
    // check.
    EXPECT_EQ(p.jump | p.airborne | p.wade | p.input_keys | p.input_buttons, 0);
    EXPECT_EQ(p.velocity.x, 0.0f);
    EXPECT_EQ(p.velocity.y, 0.0f);
    EXPECT_EQ(p.velocity.z, 0.0f);
    EXPECT_EQ(p.pos.y, 6.0f) << "the body stays where it was";

    player_init();
    // Slot 7 still holds the score of 12 when player_init runs, so this loop also proves that the
    // score is cleared there.
    for (const player& q : players) {
        EXPECT_EQ(q.score, 0);
        EXPECT_EQ(q.connected, 0);
        EXPECT_EQ(q.held_item, TOOL_GUN);
        EXPECT_EQ(q.block_color[2], 111);
    }
}

TEST(PlayerSlots, CanSee) {
    player_init();
    // Slot 3 is the viewer and slot 9 the one looked at; player_can_see takes only the target and
    // finds the viewer through local_player_id.
    local_player_id = 3;
    struct {
        uint8_t own_team;
        uint8_t team;
        char connected;
        int seen;
    } cases[] = {
        {TEAM_SPECTATOR, TEAM_1, 1, 1},         {TEAM_SPECTATOR, TEAM_2, 1, 1},
        {TEAM_SPECTATOR, TEAM_SPECTATOR, 1, 0}, {TEAM_SPECTATOR, TEAM_1, 0, 0},
        {TEAM_1, TEAM_1, 1, 1},                 {TEAM_1, TEAM_2, 1, 0},
        {TEAM_1, TEAM_SPECTATOR, 1, 0},         {TEAM_2, TEAM_2, 1, 1},
        {TEAM_2, TEAM_2, 0, 0},
    };
    // The table pins three rules: a spectator sees both playing teams but no other spectator, a
    // team member sees only the own team, and an unconnected slot is not seen even when the teams
    // would allow it.
    for (const auto& c : cases) {
        players[3].team = c.own_team;
        players[9].team = c.team;
        players[9].connected = c.connected;
        EXPECT_EQ(player_can_see(&players[9]), c.seen)
            << "own team " << (int)c.own_team << ", team " << (int)c.team;
    }
}

// Remote slots turn their drawn body toward the look vector; the local
// slot is filtered by the camera instead.
TEST(PlayerSlots, LookFilter) {
    map_init();
    player_init();
    local_player_id = 0;
    struct {
        float dt;
        float keep, take;
    } cases[] = {{1.0f / 60, 0.7f, 0.3f}, {1.0f / 30, 0.49f, 0.09f}};
    // The expected weights match 0.7 and 0.3 raised to dt * 60. One 60 Hz step gives 0.7 and 0.3;
    // a step of 1/30 squares both, giving 0.49 and 0.09.
    for (const auto& c : cases) {
        for (int id : {0, 1, 2}) {
            players[id] = pt_player<player>(100.5f + id * 4, 40, 100.5f);
            // The look vector and the drawn one are perpendicular, so x shows only what was kept
            // of the old direction and z only what was taken from the new one.
            players[id].orientation = {0, 0, 1};
            players[id].orientation_smooth = {1, 0, 0};
        }
        // This has to follow the loop, because the assignment there replaces the whole slot,
        // connected included.
        players[2].connected = 0;
        player_update(c.dt);
        EXPECT_NEAR(players[1].orientation_smooth.x, c.keep, 1e-5f) << "dt " << c.dt;
        EXPECT_NEAR(players[1].orientation_smooth.z, c.take, 1e-5f) << "dt " << c.dt;
        EXPECT_EQ(players[0].orientation_smooth.x, 1.0f) << "the local slot is not filtered here";
        EXPECT_EQ(players[2].orientation_smooth.x, 1.0f) << "a free slot is not filtered";
        EXPECT_LT(players[1].pos.y, 40.0f) << "a remote slot is stepped";
        EXPECT_EQ(players[0].pos.y, 40.0f) << "the local slot is stepped by the main loop";
        EXPECT_EQ(players[2].pos.y, 40.0f) << "a free slot is not stepped";
    }
}

TEST(PlayerSlots, SpadeReleasedWithBothButtonsUp) {
    map_init();
    player_init();
    local_player_id = 0;
    struct {
        uint8_t buttons;
        char type;
        char connected;
        char type_after;
        float time_after;
        char used_after;
    } cases[] = {
        {0, 1, 1, 0, 5.0f, 0},
        {0, 2, 1, 2, 0.0f, 0},
        {0, 1, 0, 0, 5.0f, 0},
        {PLAYER_BUTTON_PRIMARY, 1, 1, 1, 5.0f, 1},
        {PLAYER_BUTTON_SECONDARY, 2, 1, 2, 5.0f, 1},
    };
    // With both buttons up, use type 1 falls back to 0 and keeps its time, while type 2 stays and
    // has its time set to 0. The third row shows that an unconnected slot is released too; a held
    // button leaves all three fields alone.
    for (const auto& c : cases) {
        player& p = players[4];
        p = pt_player<player>(100.5f, 40, 100.5f);
        // The slot holds the gun, so the release may not depend on the spade being the held item.
        p.held_item = TOOL_GUN;
        p.connected = c.connected;
        p.input_buttons = c.buttons;
        p.spade_use_type = c.type;
        p.spade_use_time = 5.0f;
        p.spade_used = 1;
        player_update(1.0f / 60);
        EXPECT_EQ(p.spade_use_type, c.type_after);
        EXPECT_EQ(p.spade_use_time, c.time_after);
        EXPECT_EQ(p.spade_used, c.used_after);
    }
}

TEST(PlayerSlots, LocalViewHeight) {
    map_init();
    player_init();
    pt_floor(10);
    local_player_id = 2;
    players[2] = pt_standing<player>(256.5f, 256.5f, 10, PLAYER_KEY_CROUCH);
    // The last argument is the slot index. It equals local_player_id here, so the move copies the
    // eye height into the shared player_view_height.
    player_move(&players[2], 1.0f / 60, 2);
    EXPECT_EQ(player_view_height, players[2].eye.y);

    float before = player_view_height;
    // A return of 1 means the player did stand up; without that the height comparison below would
    // say nothing.
    ASSERT_EQ(player_uncrouch(&players[2]), 1);
    EXPECT_NEAR(player_view_height, before + 0.9f, 1e-5f);

    // Another player standing up leaves the local view alone.
    players[5] = pt_standing<player>(250.5f, 250.5f, 10, PLAYER_KEY_CROUCH);
    before = player_view_height;
    ASSERT_EQ(player_uncrouch(&players[5]), 1);
    EXPECT_EQ(player_view_height, before);
    // Moving a slot other than the local one must not write player_view_height either.
    player_move(&players[5], 1.0f / 60, 5);
    EXPECT_EQ(player_view_height, before);
}

TEST(PlayerSlots, RemoteAmmoFollowsOwnWeapon) {
    player_init();
    local_player_id = 0;
    // The local slot carries another weapon than slot 6, so a restock that looked at the local
    // player would use the wrong weapon index.
    players[0].weapon = 0;
    players[6].weapon = 1;
    player_restock_ammo(&players[6]);
    EXPECT_EQ(players[6].ammo, weapon_magazine_size_of(1));
    // The literal pins the size itself; the line above would still pass if the weapon table
    // changed.
    EXPECT_EQ(players[6].ammo, 30);
}

}  // namespace
