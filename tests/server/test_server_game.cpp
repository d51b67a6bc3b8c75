// The server's receive path and rules together, without a network: a joined
// player's packets go through receive_packet on a virtual clock. Cheats are
// refused; honest play (the server's own physics, the client's rates) passes.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "combat.h"
#include "console.h"
#include "map.h"
#include "movement.h"
#include "objective.h"
#include "server_test_support.h"
#include "sim_clock.h"

namespace {

struct ServerGame : ServerFixture {
    // Both players standing on the ground a few blocks apart, facing each other.
    void face_off(float gap) {
        vec3 a = {200.5f, 256.5f, (float)world_ground_z(200, 256) - 2.3f};
        vec3 b = {200.5f + gap, 256.5f, (float)world_ground_z((int)(200.5f + gap), 256) - 2.3f};
        ASSERT_TRUE(movement_place(0, a));
        ASSERT_TRUE(movement_place(1, b));
        vec3 d = vec3_sub(b, a);
        d = vec3_scale(d, 1.0f / vec3_length(d));
        send(0, PacketOrientationData{d.x, d.y, d.z});
    }
    int health(int id) {
        return server_players[id].alive ? server_players[id].health : 0;
    }
    // A test track along y 250..262: a plateau (top at protocol z 40)
    // from x 100 to 180, a cliff, then flat ground (z 50) to x 320.
    static void build_track() {
        for (int x = 100; x < 320; x++)
            for (int y = 250; y < 263; y++)
                for (int z = 0; z < 62; z++)
                    map_set(x, 63 - z, y, z >= (x < 180 ? 40 : 50) ? 0x00406080u : 0xFFFFFFFFu);
    }
    // The report is the new valid position.
    bool accepted(int id, vec3 at) {
        send(id, PacketPositionData{at.x, at.y, at.z});
        const vec3& last = server_players[id].move.last;
        return last.x == at.x && last.y == at.y && last.z == at.z;
    }
};

}  // namespace

TEST_F(ServerGame, HonestMovementByTheServersOwnPhysicsIsAccepted) {
    build_track();
    join(0, TEAM_1, WEAPON_RIFLE);
    server_player& p = server_players[0];
    struct row {
        const char* what;
        vec3 start;  // z from the ground when NAN
        uint8_t keys;
        double seconds, report_every;
        float travel;  // at least this far, so the row tests something
        int health;    // after the row: falls hurt
    } rows[] = {
        {"sprinting on flat ground", {190.5f, 256.5f, 47.7f}, INPUT_KEY_UP | INPUT_KEY_SPRINT, 12, 1.0, 110, 100},
        {"walking, reported often", {190.5f, 252.5f, 47.7f}, INPUT_KEY_UP, 6, 0.1, 40, 100},
        {"sprinting off the 10-block cliff", {120.5f, 256.5f, 37.7f}, INPUT_KEY_UP | INPUT_KEY_SPRINT, 9, 1.0, 80,
         100},
        // Each landing from a jump halves the speed: hopping is slow.
        {"jumping while sprinting, the jump held", {190.5f, 260.5f, 47.7f},
         INPUT_KEY_UP | INPUT_KEY_SPRINT | INPUT_KEY_JUMP, 8, 1.0, 12, 100},
        {"falling from above the map to the ground, 60 blocks", {300.5f, 256.5f, -12}, 0, 4, 0.5, 55, 0},
    };
    for (const row& r : rows) {
        vec3 at = r.start;
        if (std::isnan(at.z))
            at.z = (float)world_ground_z((int)at.x, (int)at.y) - 2.3f;
        if (!p.alive)
            combat_spawn(0);
        ASSERT_TRUE(movement_place(0, at));
        send(0, PacketOrientationData{1, 0, 0});
        send(0, PacketInputData{0, r.keys});
        int refused = 0;
        for (double t = 0; t < r.seconds; t += r.report_every) {
            play(r.report_every);
            if (!p.alive)
                break;
            refused += !accepted(0, p.pos);
        }
        EXPECT_EQ(refused, 0) << r.what;
        EXPECT_GT(vec3_length(vec3_sub(p.pos, at)), r.travel) << r.what;
        EXPECT_EQ(health(0), r.health) << r.what;
        send(0, PacketInputData{0, 0});
    }
}

// The server's copy of a body follows the client's: a held jump key jumps
// again at every landing.
TEST_F(ServerGame, AHeldJumpKeyJumpsAgainOnEveryLanding) {
    build_track();
    join(0, TEAM_1, WEAPON_RIFLE);
    server_player& p = server_players[0];
    ASSERT_TRUE(movement_place(0, {190.5f, 256.5f, 47.7f}));
    play(0.5);
    send(0, PacketInputData{0, INPUT_KEY_JUMP});
    int take_offs = 0;
    bool was_airborne = p.airborne;
    for (int tick = 0; tick < 3 * 60; tick++) {
        play(1.0 / 60);
        take_offs += p.airborne && !was_airborne;
        was_airborne = p.airborne;
    }
    EXPECT_GE(take_offs, 4) << "a jump lasts 0.65 s";
}

// Reports a second apart, held up by the network and delivered together:
// a second's burst passes, the report beyond it is sent back.
TEST_F(ServerGame, ALagBurstOfASecondOfReportsIsAccepted) {
    build_track();
    join(0, TEAM_1, WEAPON_RIFLE);
    server_player& p = server_players[0];
    ASSERT_TRUE(movement_place(0, {190.5f, 256.5f, 47.7f}));
    send(0, PacketOrientationData{1, 0, 0});
    send(0, PacketInputData{0, INPUT_KEY_UP | INPUT_KEY_SPRINT});
    for (int i = 0; i < 2; i++) {
        play(1.0);
        ASSERT_TRUE(accepted(0, p.pos));
    }
    std::vector<vec3> held;
    for (int i = 0; i < 3; i++) {
        play(1.0);
        held.push_back(p.pos);
    }
    EXPECT_TRUE(accepted(0, held[0]));
    EXPECT_TRUE(accepted(0, held[1]));
    EXPECT_FALSE(accepted(0, held[2]));
    EXPECT_FLOAT_EQ(p.pos.x, held[1].x) << "sent back to the last valid report";
    EXPECT_GT(held[1].x - 190.5f, 25);
}

TEST_F(ServerGame, TeleportsAreSentBackAndCaptureNothing) {
    join(0, TEAM_1, WEAPON_RIFLE);
    server_player& p = server_players[0];
    play(0.5);
    vec3 valid = p.move.last;
    const PacketCtfState& ctf = objective_ctf();
    // The enemy intel, then the own base: the two-packet capture.
    EXPECT_FALSE(accepted(0, {ctf.team_2_intel.x, ctf.team_2_intel.y, ctf.team_2_intel.z - 1.3f}));
    EXPECT_FLOAT_EQ(p.pos.x, valid.x);
    play(0.1);
    EXPECT_EQ(objective_ctf().intel_flags, 0);
    EXPECT_FALSE(accepted(0, {ctf.team_1_base[0], ctf.team_1_base[1], ctf.team_1_base[2] - 1.3f}));
    play(0.1);
    EXPECT_EQ(objective_ctf().team_1_score, 0);
}

TEST_F(ServerGame, TheSpadeHitsOnceEveryFifthOfASecond) {
    join(0, TEAM_1, WEAPON_RIFLE);
    join(1, TEAM_2, WEAPON_RIFLE);
    face_off(2);
    send(0, PacketHeldItem{0, TOOL_SPADE});
    send(0, PacketHit{1, HIT_SPADE});
    send(0, PacketHit{1, HIT_SPADE});  // the same millisecond: refused
    EXPECT_EQ(health(1), 30);
    advance(0.2);
    send(0, PacketHit{1, HIT_SPADE});
    EXPECT_EQ(health(1), 0);
}

TEST_F(ServerGame, GunHitsClaimShotsTheServerFired) {
    join(0, TEAM_1, WEAPON_RIFLE);
    join(1, TEAM_2, WEAPON_RIFLE);
    face_off(10);
    send(0, PacketHit{1, HIT_TORSO});  // no fire pressed: no shot
    EXPECT_EQ(health(1), 100);
    send(0, PacketWeaponInput{0, INPUT_BUTTON_PRIMARY});
    send(0, PacketHit{1, HIT_TORSO});
    send(0, PacketHit{1, HIT_TORSO});  // one shot, one hit
    EXPECT_EQ(health(1), 51);
    EXPECT_EQ(server_players[0].gun.magazine, 9);
    play(0.5);  // primary held: the next round goes
    send(0, PacketHit{1, HIT_TORSO});
    EXPECT_EQ(health(1), 2);
    EXPECT_EQ(server_players[0].gun.magazine, 8);
}

TEST_F(ServerGame, BlocksBreakOnlyFromShotsAndSwings) {
    join(0, TEAM_1, WEAPON_RIFLE);
    join(1, TEAM_2, WEAPON_RIFLE);
    face_off(3);
    server_player& p = server_players[0];
    int x = 203, y = 256;
    auto destroy_column = [&](int count) {
        int broken = 0;
        for (int i = 0; i < count; i++) {
            int z = world_ground_z(x, y);
            if (z >= 61)
                break;
            send(0, PacketBlockEdit{0, BLOCK_DESTROY, x, y, z});
            broken += !world_solid(x, y, z);
        }
        return broken;
    };
    // 1200 gun destroys without a shot fired.
    EXPECT_EQ(destroy_column(1200), 0);
    // Primary held for two rifle shots: one block's worth.
    send(0, PacketWeaponInput{0, INPUT_BUTTON_PRIMARY});
    play(0.6);
    send(0, PacketWeaponInput{0, 0});
    EXPECT_EQ(destroy_column(50), 1);
    // The spade: one block per swing, however many edits arrive, and one
    // block back for each.
    send(0, PacketHeldItem{0, TOOL_SPADE});
    p.blocks = 40;
    EXPECT_EQ(destroy_column(50), 1);
    advance(0.2);
    EXPECT_EQ(destroy_column(50), 1);
    EXPECT_EQ(p.blocks, 42);
    // Digs once a second.
    int z = world_ground_z(x, y);
    send(0, PacketBlockEdit{0, BLOCK_DIG, x, y, z});
    send(0, PacketBlockEdit{0, BLOCK_DIG, x, y, z + 2});
    EXPECT_FALSE(world_solid(x, y, z));
    EXPECT_TRUE(world_solid(x, y, z + 2) || z + 2 >= 62);
}

// Holding the SMG's trigger on blocks: the server fires the rounds that
// break them, so a magazine breaks ten and then a reload must follow.
TEST_F(ServerGame, GunBlockDamageEmptiesTheMagazine) {
    build_track();
    join(0, TEAM_1, WEAPON_SMG);
    join(1, TEAM_2, WEAPON_RIFLE);
    face_off(3);
    server_player& p = server_players[0];
    int broken = 0;
    auto shoot_blocks = [&](double seconds) {
        int before = broken;
        for (int tick = 0; tick < (int)(seconds * 60); tick++) {
            play(1.0 / 60);
            for (int x = 196; x < 200; x++) {
                int z = world_ground_z(x, 250);
                if (z < 61 && (send(0, PacketBlockEdit{0, BLOCK_DESTROY, x, 250, z}), !world_solid(x, 250, z)))
                    broken++;
            }
        }
        return broken - before;
    };
    send(0, PacketWeaponInput{0, INPUT_BUTTON_PRIMARY});
    EXPECT_EQ(shoot_blocks(4), 10);
    EXPECT_EQ(p.gun.magazine, 0);
    EXPECT_EQ(shoot_blocks(2), 0) << "an empty magazine breaks nothing";
    send(0, PacketWeaponReload{0, 0, 120});
    EXPECT_EQ(shoot_blocks(2.4), 0) << "not while reloading";
    EXPECT_EQ(shoot_blocks(4), 10);
    EXPECT_EQ(p.gun.reserve, 90);
}

// Blocks go next to a player, never into one (the trap of building around
// an enemy's body), nor into the builder.
TEST_F(ServerGame, NobodyBuildsInsideAPlayer) {
    build_track();
    join(0, TEAM_1, WEAPON_RIFLE);
    join(1, TEAM_2, WEAPON_RIFLE);
    face_off(3);  // 0 at x 200.5, 1 at x 203.5, both on the ground at y 256.5
    send(0, PacketHeldItem{0, TOOL_BLOCK});
    int ground = world_ground_z(203, 256);
    struct row {
        const char* what;
        int x, y, z;
        bool built;
    } rows[] = {
        {"at the enemy's feet", 203, 256, ground - 1, false},
        {"at the enemy's head", 203, 256, ground - 3, false},
        {"in the builder's own body", 200, 256, world_ground_z(200, 256) - 2, false},
        {"next to the enemy", 202, 256, world_ground_z(202, 256) - 1, true},
        {"over the enemy's head", 203, 256, ground - 4, true},
    };
    for (const row& r : rows) {
        advance(0.6);
        ASSERT_FALSE(world_solid(r.x, r.y, r.z)) << r.what;
        send(0, PacketBlockEdit{0, BLOCK_BUILD, r.x, r.y, r.z});
        EXPECT_EQ(world_solid(r.x, r.y, r.z), r.built) << r.what;
    }
    // A line of blocks through the enemy is refused whole.
    advance(0.6);
    send(0, PacketBlockLine{0, 203, 254, ground - 2, 203, 258, ground - 2});
    for (int y = 254; y <= 258; y++)
        EXPECT_FALSE(world_solid(203, y, ground - 2)) << y;
    send(0, PacketBlockLine{0, 202, 254, ground - 1, 202, 258, ground - 1});
    for (int y = 254; y <= 258; y++)
        EXPECT_TRUE(world_solid(202, y, ground - 1)) << "a line beside the enemy, " << y;
}

TEST_F(ServerGame, ReloadsTakeTheirTimeAndOnlyTheReserve) {
    join(0, TEAM_1, WEAPON_RIFLE);
    join(1, TEAM_2, WEAPON_RIFLE);
    face_off(10);
    server_player& p = server_players[0];
    // Three hits, three rounds.
    send(0, PacketWeaponInput{0, INPUT_BUTTON_PRIMARY});
    for (int shot = 0; shot < 3; shot++) {
        send(0, PacketHit{1, HIT_TORSO});
        play(0.5);
    }
    send(0, PacketWeaponInput{0, 0});
    ASSERT_EQ(p.gun.magazine, 7);
    // The client missed twice more than the server could see: its count holds.
    send(0, PacketWeaponReload{0, 5, 50});
    send(0, PacketWeaponReload{0, 5, 50});  // again: one reload at a time
    EXPECT_EQ(p.gun.magazine, 5);
    EXPECT_TRUE(p.gun.reloading);
    play(2.0);
    EXPECT_EQ(p.gun.magazine, 5);
    play(0.6);
    EXPECT_EQ(p.gun.magazine, 10);
    EXPECT_EQ(p.gun.reserve, 45);
    // More than the server knows of is not believed; a full magazine does not reload.
    send(0, PacketWeaponReload{0, 10, 99});
    EXPECT_FALSE(p.gun.reloading);
    EXPECT_EQ(p.gun.reserve, 45);
}

TEST_F(ServerGame, NamesAndChatLoseControlBytes) {
    join(0, TEAM_1, WEAPON_RIFLE, "\x9b" "Ev\x1b" "il\x7f\x85");
    EXPECT_STREQ(server_players[0].name, "Evil");
    join(1, TEAM_2, WEAPON_RIFLE, "\x01\x02\x80");
    EXPECT_STREQ(server_players[1].name, "Player1");
}

TEST_F(ServerGame, TheEditLogStaysBoundedWhileNobodyJoins) {
    join(0, TEAM_1, WEAPON_RIFLE);
    // A build and destroy loop of the server's own edits (as grenades make),
    // 40 a tick; the log is folded into snapshots made off the tick, each
    // done within a second (its worker waited for once a second).
    size_t most = 0;
    for (int i = 0; i < 20000; i++) {
        int x = 100 + i % 50, y = 100;
        world_block_edit(PacketBlockEdit{0, BLOCK_BUILD, x, y, 20}, PacketColor{1, 2, 3});
        world_block_edit(PacketBlockEdit{0, BLOCK_DESTROY, x, y, 20}, PacketColor{1, 2, 3});
        if (i % 20 == 19)
            play(1.0 / 60);
        if (i % 1200 == 1199)
            world_snapshot_finish();
        most = std::max(most, world_log_size());
    }
    EXPECT_LE(most, 8000u) << "a snapshot's worth of edits and a second of them";
}

TEST_F(ServerGame, TheConsoleRunsAtMostTwoCommandsATick) {
    // Standard input that never runs dry: a pipe full of commands.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int saved = dup(STDIN_FILENO);
    dup2(fds[0], STDIN_FILENO);
    std::string lines;
    for (int i = 0; i < 20; i++)
        lines += "bots 1\n";
    ASSERT_EQ(write(fds[1], lines.data(), lines.size()), (ssize_t)lines.size());
    console_init();
    auto bots = [] {
        int n = 0;
        for (const server_player& p : server_players)
            n += p.bot && p.stage != STAGE_FREE;
        return n;
    };
    console_poll();
    EXPECT_EQ(bots(), 2);
    for (int tick = 0; tick < 4; tick++)
        console_poll();
    EXPECT_EQ(bots(), 10);
    for (int tick = 0; tick < 10; tick++)
        console_poll();
    EXPECT_EQ(bots(), 20);
    dup2(saved, STDIN_FILENO);
    close(saved);
    close(fds[0]);
    close(fds[1]);
}

// The players' physics runs on the server's 64-bit clock: a month into the
// run, a step-up records the tick's time to the nanosecond, where a float
// count of seconds would be a quarter of a second off.
TEST_F(ServerGame, ThePhysicsKeepsTheServersClockAfterAMonth) {
    build_track();
    for (int y = 250; y < 263; y++)
        map_set(200, 63 - 49, y, 0x00406080u);  // a one-block step on the flat ground
    join(0, TEAM_1, WEAPON_RIFLE);
    server_player& p = server_players[0];
    ASSERT_TRUE(movement_place(0, {196.5f, 256.5f, 47.7f}));
    send(0, PacketOrientationData{1, 0, 0});
    send(0, PacketInputData{0, INPUT_KEY_UP});
    for (int tick = 0; tick < 120 && p.last_climb_time == 0; tick++) {
        advance(1.0 / 60);
        match_tick(1.0f / 60);
    }
    ASSERT_NE(p.last_climb_time, 0) << "the player must climb the step";
    EXPECT_EQ(p.last_climb_time, clock_now());
    EXPECT_EQ(sim_clock_now(), clock_now());
    EXPECT_NE((double)(float)clock_now(), clock_now()) << "the reading must be one a float cannot hold";
}
