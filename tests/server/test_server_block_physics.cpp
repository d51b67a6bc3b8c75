// The server's block edits with their floating-structure removal, on the
// scene and edits the client's tests use: both must leave the same map.
#include <gtest/gtest.h>

#include <cmath>

#include "../core/block_physics_scene.h"
#include "server_test_support.h"

namespace {

struct ServerBlockPhysics : ServerFixture {};

TEST_F(ServerBlockPhysics, ServerRemovesWhatTheClientRemoves) {
    bp::region_keeper keep;
    bp::build();
    for (const PacketBlockEdit& e : bp::edits())
        world_block_edit(e, PacketColor{1, 2, 3});
    bp::expect_result();
}

}  // namespace

namespace {

// A grenade let go at the thrower's head falls, comes to rest on the ground
// and goes off there once its fuse has run: the blast takes the ground
// block under it, not before the fuse and not where it was thrown.
TEST_F(ServerBlockPhysics, GrenadeExplodesWhereItsFlightEndsWhenItsFuseRuns) {
    join(0, TEAM_1, WEAPON_RIFLE);
    server_player& p = server_players[0];
    send(0, PacketHeldItem{0, TOOL_GRENADE});
    // The pin pulled and the grenade cooked for a second and a half.
    send(0, PacketWeaponInput{0, INPUT_BUTTON_PRIMARY});
    play(1.5);
    int gx = (int)floorf(p.pos.x), gy = (int)floorf(p.pos.y);
    int ground = world_ground_z(gx, gy);
    ASSERT_LT(ground, 62) << "spawned above the two bottom layers";
    PacketGrenade g{};
    g.player_id = 0;
    g.fuse = 1.5f;
    g.x = p.pos.x;
    g.y = p.pos.y;
    g.z = p.pos.z;
    send(0, g);
    play(1.4);
    EXPECT_TRUE(world_solid(gx, gy, ground)) << "not before the fuse";
    play(0.2);
    EXPECT_FALSE(world_solid(gx, gy, ground)) << "the ground under it is blown away";
    EXPECT_TRUE(world_solid(gx, gy, ground + 1)) << "the blast is 3 blocks high, centred just above the ground";
}

}  // namespace
