// Block physics: which blocks come loose, how a falling structure falls,
// bounces and shatters, and that the client's cutting-out and the server's
// removal leave the same map after the same edits.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "map.h"
#include "map_falling.h"
#include "map_physics.h"
#include "../core/block_physics_scene.h"
#include "network_test_support.h"
#include "particle.h"
#include "window_clock.h"

namespace {

constexpr uint32_t STONE = 0x00808080;
constexpr uint32_t AIR = 0xFFFFFFFFu;

struct MapPhysics : testing::Test {
    void SetUp() override {
        map_init();
        map_falling_reset();
        particle_init();
        window_clock_set(100);
        // Water layer and a ground layer over a 64 x 64 square.
        for (int x = 64; x < 128; x++)
            for (int z = 64; z < 128; z++) {
                map_set(x, 0, z, 0x00FF8040);
                map_set(x, 1, z, STONE);
            }
    }
    void TearDown() override { map_falling_reset(); }

    static void column(int x, int z, int y0, int y1) {
        for (int y = y0; y <= y1; y++)
            map_set(x, y, z, STONE);
    }
    // Runs the falling structures for up to `frames` frames of 1/60 s.
    static void fall(int frames) {
        for (int i = 0; i < frames && map_falling_count() > 0; i++)
            map_falling_update(1.0f / 60, false);
    }
};

TEST_F(MapPhysics, SingleBlockFallsBouncesAndShattersIntoTwoParticles) {
    column(100, 100, 2, 39);
    map_set(100, 40, 100, 0x00112233);
    map_set(100, 39, 100, AIR);
    map_update_physics(100, 39, 100);
    ASSERT_EQ(map_falling_count(), 1);
    const map_falling_structure& s = map_falling[0];
    EXPECT_EQ(s.voxel_count, 1);
    EXPECT_EQ(s.colors[0], 0x00112233u);
    EXPECT_FLOAT_EQ(s.p2[1], 40.5f);
    EXPECT_TRUE(map_is_air(100, 40, 100)) << "cut out of the store";
    EXPECT_TRUE(map_is_air(100, 39, 100));
    EXPECT_FALSE(map_is_air(100, 38, 100)) << "the rest of the pillar stands";

    int bounces = 0;
    for (int i = 0; i < 2000 && map_falling_count() > 0; i++) {
        float vy = s.velocity[1];
        map_falling_update(1.0f / 60, false);
        if (s.used && vy < 0 && s.velocity[1] > 0)
            bounces++;
    }
    EXPECT_EQ(map_falling_count(), 0) << "settled and shattered";
    EXPECT_GE(bounces, 1);
    EXPECT_EQ(particle_active_count(), 2);
    for (const particle& p : particles)
        if (p.active) {
            EXPECT_EQ(p.color, 0x112233);
            EXPECT_NEAR(p.y, 39.0f, 1.5f) << "debris where it landed, on the pillar";
        }
}

TEST_F(MapPhysics, PillarOnTheGroundStaysAndTheSearchStopsAtTheBottom) {
    column(90, 90, 2, 50);
    map_set(91, 30, 90, STONE);
    map_set(91, 30, 90, AIR);
    map_update_physics(91, 30, 90);
    EXPECT_EQ(map_falling_count(), 0);
    std::vector<map_physics_node> nodes;
    EXPECT_FALSE(map_physics_search(90, 50, 90, &nodes));
    EXPECT_LE(nodes.size(), 60u) << "the downward walk ends at the ground";
    EXPECT_FALSE(map_is_air(90, 50, 90));
}

TEST_F(MapPhysics, BlockBetweenTwoFloatingPartsMakesTwoStructures) {
    column(102, 100, 2, 39);
    for (int x = 100; x <= 104; x++)
        map_set(x, 40, 100, STONE);
    map_set(102, 40, 100, AIR);
    map_update_physics(102, 40, 100);
    ASSERT_EQ(map_falling_count(), 2);
    EXPECT_EQ(map_falling[0].voxel_count, 2);
    EXPECT_EQ(map_falling[1].voxel_count, 2);
    EXPECT_FLOAT_EQ(map_falling[0].p2[0], 104.0f) << "+x is searched first";
    EXPECT_FLOAT_EQ(map_falling[1].p2[0], 101.0f);
}

TEST_F(MapPhysics, WithAllSlotsBusyTheStructureStaysInTheMap) {
    for (int i = 0; i < MAP_FALLING_MAX + 1; i++) {
        int x = 66 + (i % 20) * 3, z = 70 + (i / 20) * 3;
        map_set(x, 30, z, STONE);
        map_update_physics_sub(x, 30, z);
    }
    EXPECT_EQ(map_falling_count(), MAP_FALLING_MAX);
    int x = 66 + (MAP_FALLING_MAX % 20) * 3, z = 70 + (MAP_FALLING_MAX / 20) * 3;
    EXPECT_FALSE(map_is_air(x, 30, z)) << "the 33rd structure was left in place";
}

TEST_F(MapPhysics, StructureBelowTheMapKeepsFalling) {
    map_set(300, 20, 300, STONE);  // no ground anywhere under it
    map_update_physics_sub(300, 20, 300);
    ASSERT_EQ(map_falling_count(), 1);
    fall(600);
    ASSERT_EQ(map_falling_count(), 1);
    EXPECT_LT(map_falling[0].pos[1], -50.0f);
}

// The water layer holds the world up: a removal just above it must not take
// the whole connected bottom layer for one floating structure.
TEST_F(MapPhysics, BottomLayerIsAlwaysGrounded) {
    std::vector<map_physics_node> nodes;
    EXPECT_FALSE(map_physics_search(80, 0, 80, &nodes));
    map_set(80, 1, 80, AIR);
    map_update_physics(80, 1, 80);
    EXPECT_EQ(map_falling_count(), 0);
    EXPECT_FALSE(map_is_air(80, 0, 80));
    EXPECT_FALSE(map_is_air(81, 1, 80));
}

TEST_F(MapPhysics, LargeSlabOnOnePillarFallsAsOneStructure) {
    column(96, 96, 2, 20);
    for (int x = 76; x < 116; x++)
        for (int z = 76; z < 116; z++)
            for (int y = 21; y <= 23; y++)
                map_set(x, y, z, STONE);
    map_set(96, 20, 96, AIR);
    map_update_physics(96, 20, 96);
    ASSERT_EQ(map_falling_count(), 1);
    EXPECT_EQ(map_falling[0].voxel_count, 40 * 40 * 3);
    EXPECT_TRUE(map_is_air(76, 22, 76));
}

// The search's order: down first, then the earliest node below, level, above.
TEST_F(MapPhysics, SearchListsNodesInWalkOrder) {
    // An L: (110, 30..32) and (111, 32) floating.
    column(110, 110, 30, 32);
    map_set(111, 32, 110, STONE);
    std::vector<map_physics_node> nodes;
    ASSERT_TRUE(map_physics_search(111, 32, 110, &nodes));
    ASSERT_EQ(nodes.size(), 4u);
    const int expected[4][3] = {{111, 32, 110}, {110, 32, 110}, {110, 31, 110}, {110, 30, 110}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(nodes[i].x, expected[i][0]);
        EXPECT_EQ(nodes[i].y, expected[i][1]);
        EXPECT_EQ(nodes[i].z, expected[i][2]);
    }
}

// The scene the server's tests use too: the same edits leave the same map.
TEST(MapPhysicsAgreement, ClientRemovesWhatTheServerRemoves) {
    nt_cast();
    map_init();
    map_falling_reset();
    particle_init();
    bp::build();
    for (const PacketBlockEdit& e : bp::edits())
        nt_receive(e);
    EXPECT_EQ(map_falling_count(), 4) << "bridge, canopy and the two arms";
    bp::expect_result();
    map_falling_reset();
}

}  // namespace

namespace {
// Two blocks stacked on flat ground, the lower one destroyed by the server:
// the upper one falls one block, bounces on the ground and shatters.
TEST(MapPhysicsStack, UpperBlockOfAStackFallsAndShatters) {
    nt_cast();
    map_init();
    map_falling_reset();
    particle_init();
    for (int x = 90; x < 110; x++)
        for (int z = 90; z < 110; z++)
            for (int y = 0; y <= 10; y++)
                map_set(x, y, z, 0x00306030);
    map_set(100, 11, 100, 0x006F6F6F);
    map_set(100, 12, 100, 0x006F6F6F);
    nt_receive(PacketBlockEdit{9, 1, 100, 100, 63 - 11});
    ASSERT_EQ(map_falling_count(), 1);
    EXPECT_TRUE(map_is_air(100, 12, 100));
    for (int i = 0; i < 600 && map_falling_count(); i++) {
        window_clock_set(window_clock() + 1.0 / 60);
        map_falling_update(1.0f / 60, false);
    }
    EXPECT_EQ(map_falling_count(), 0);
    EXPECT_EQ(particle_active_count(), 2 + 8) << "its debris and the destroyed block's";
}
}  // namespace
