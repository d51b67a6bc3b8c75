// Boxes, the voxel ray march and the hit scan on the real map store.
#include <gtest/gtest.h>

#include <cmath>

#include "aabb.h"
#include "aabb_scan.h"
#include "camera.h"
#include "map.h"
#include "player.h"

// Hit scans against players, with the real player drawing, are in
// test_model_player_parts.cpp.

namespace {

struct RayTest : ::testing::Test {
    void SetUp() override {
        map_init();
        player_init();
    }
    static void solid(int x, int y, int z) { map_set(x, y, z, 0x00808080); }
};

TEST_F(RayTest, BoxSizeAndCentre) {
    aabb box = {0, 0, 0, 0, 0, 0};
    aabb_set_size(&box, 1, 2, 3);
    aabb_set_center(&box, 10, 10, 10);
    EXPECT_FLOAT_EQ(box.min_x, 9.5f);
    EXPECT_FLOAT_EQ(box.max_y, 11);
    EXPECT_FLOAT_EQ(box.min_z, 8.5f);
    EXPECT_FLOAT_EQ(box.max_z, 11.5f);
}

TEST_F(RayTest, BoxAgainstRay) {
    const aabb box = {1, 1, 1, 2, 2, 2};
    struct Case {
        float ray[6];
        bool hit;
    };
    const Case cases[] = {
        {{0, 1.5f, 1.5f, 1, 0, 0}, true},     // along x, zero y and z direction
        {{0, 1.5f, 1.5f, -1, 0, 0}, false},   // pointing away
        {{0, 3, 1.5f, 1, 0, 0}, false},       // passes above
        {{1.5f, 1.5f, 1.5f, 0, 1, 0}, true},  // starts inside
        {{0, 0, 0, 1, 1, 1}, true},           // diagonal through the corners
        {{0, 0, 0, 1, 0.1f, 0}, false},       // reaches y = 1 only past x = 2
    };
    for (const Case& c : cases)
        EXPECT_EQ(aabb_intersect_ray(&box, c.ray), c.hit)
            << c.ray[0] << "," << c.ray[1] << "," << c.ray[2] << " dir " << c.ray[3] << "," << c.ray[4] << "," << c.ray[5];
}

TEST_F(RayTest, BoxAgainstTerrainTouchingCountsAndMinYSkipsLayers) {
    solid(10, 5, 10);
    solid(20, 0, 20);
    struct Case {
        aabb box;
        int min_y;
        bool hit;
    };
    const Case cases[] = {
        {{9, 5, 10, 10, 6, 11}, 0, true},           // face to face at x = 10
        {{8.9f, 5, 10, 9.99f, 6, 11}, 0, false},    // a hair short
        {{10.2f, 5.2f, 10.2f, 10.8f, 5.8f, 10.8f}, 0, true},  // inside
        {{20, 0.2f, 20, 20.5f, 0.5f, 20.5f}, 0, true},
        {{20, 0.2f, 20, 20.5f, 0.5f, 20.5f}, 1, false},  // the water layer is skipped
        {{-3, 5, -3, -1, 6, -1}, 0, false},         // outside the map
        // Far-off and NaN bounds (a body a packet put anywhere) clamp to the map.
        {{9, 5, 10, 1e30f, 6, 11}, 0, true},        // reaches across the block
        {{-1e30f, 5, 10, 10, 6, 11}, 0, true},
        {{1e30f, 5, 10, 2e30f, 6, 11}, 0, false},   // far east
        {{-2e30f, 5, 10, -1e30f, 6, 11}, 0, false}, // far west
        {{NAN, NAN, NAN, NAN, NAN, NAN}, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(aabb_intersect_terrain(&c.box, c.min_y), c.hit) << c.box.min_x << "," << c.box.min_y;
}

TEST_F(RayTest, MarchFromInsideASolidCell) {
    solid(10, 10, 10);
    solid(14, 10, 10);
    ray_hit* hit = ray_march(1, 10.5f, 10.5f, 10.5f, 1, 0, 0);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->x, 10);
    EXPECT_EQ(hit->prev_x, 10) << "the cell is its own previous cell";
    hit = ray_march(0, 10.5f, 10.5f, 10.5f, 1, 0, 0);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->x, 13) << "placement skips the starting cell and stops in front of the next solid one";
    EXPECT_EQ(hit->y, 10);
    EXPECT_EQ(hit->z, 10);
}

TEST_F(RayTest, AxisAlignedRaysWalkOneAxis) {
    struct Case {
        float dx, dy, dz;
        int bx, by, bz;  // the block in the way
        int px, py, pz;  // the cell in front of it
    };
    const Case cases[] = {
        {1, 0, 0, 40, 30, 30, 39, 30, 30},   {-1, 0, 0, 20, 30, 30, 21, 30, 30},
        {0, 0, 1, 30, 30, 40, 30, 30, 39},   {0, 0, -1, 30, 30, 20, 30, 30, 21},
        {0, -1, 0, 30, 5, 30, 30, 6, 30},    {0, 1, 0, 30, 50, 30, 30, 49, 30},
    };
    for (const Case& c : cases) {
        map_init();
        solid(c.bx, c.by, c.bz);
        // Blocks one step off the axis would catch a ray that strays.
        solid(c.bx + (c.dx == 0), c.by, c.bz + (c.dz == 0 && c.dx != 0));
        ray_hit* hit = ray_march(1, 30.5f, 30.5f, 30.5f, c.dx, c.dy, c.dz);
        ASSERT_NE(hit, nullptr) << c.dx << "," << c.dy << "," << c.dz;
        EXPECT_EQ(hit->x, c.bx);
        EXPECT_EQ(hit->y, c.by);
        EXPECT_EQ(hit->z, c.bz);
        EXPECT_EQ(hit->prev_x, c.px);
        EXPECT_EQ(hit->prev_y, c.py);
        EXPECT_EQ(hit->prev_z, c.pz);
        hit = ray_march(0, 30.5f, 30.5f, 30.5f, c.dx, c.dy, c.dz);
        ASSERT_NE(hit, nullptr);
        EXPECT_EQ(hit->x, c.px);
        EXPECT_EQ(hit->y, c.py);
        EXPECT_EQ(hit->z, c.pz);
    }
}

TEST_F(RayTest, TiesGoToTheLaterAxis) {
    // Exactly diagonal in x and y from a cell centre: y steps before x.
    solid(11, 10, 10);
    solid(10, 11, 10);
    ray_hit* hit = ray_march(1, 10.5f, 10.5f, 10.5f, 0.70710677f, 0.70710677f, 0);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->x, 10);
    EXPECT_EQ(hit->y, 11);
}

TEST_F(RayTest, RaysLeavingTheMap) {
    struct Case {
        float ox, oy, oz, dx, dy, dz;
    };
    const Case cases[] = {
        {2.5f, 30, 30, -1, 0, 0},   {509.5f, 30, 30, 1, 0, 0}, {30, 30, 2.5f, 0, 0, -1},
        {30, 30, 509.5f, 0, 0, 1},  {30, 3.5f, 30, 0, -1, 0},  {30, 30, 30, 0, 1, 0},
        {30, 30, 30, 0.6f, 0.8f, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ray_march(1, c.ox, c.oy, c.oz, c.dx, c.dy, c.dz), nullptr) << c.ox << "," << c.oy << "," << c.oz;
        EXPECT_EQ(ray_march(0, c.ox, c.oy, c.oz, c.dx, c.dy, c.dz), nullptr);
    }
    // Cells above the map are empty, not outside: a ray from above reaches the terrain.
    solid(100, 10, 100);
    ray_hit* hit = ray_march(1, 100.5f, 90.5f, 100.5f, 0, -1, 0);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->y, 10);
    EXPECT_EQ(ray_march(1, 30, 30, 30, NAN, 0, 0), nullptr);
}

TEST_F(RayTest, HitScanIgnoresTheTwoBottomLayersAndRange) {
    hit_result r;
    solid(40, 1, 40);
    ray_hit_scan(&r, -1, 40.5f, 20.5f, 40.5f, 0, -1, 0, 128, 255);
    EXPECT_EQ(r.type, 0);
    EXPECT_FLOAT_EQ(r.distance, 3.4028235e38f);
    solid(40, 2, 40);
    ray_hit_scan(&r, -1, 40.5f, 20.5f, 40.5f, 0, -1, 0, 128, 255);
    EXPECT_EQ(r.type, 1);
    EXPECT_FLOAT_EQ(r.y, 2);
    EXPECT_EQ(r.prev_y, 3);
    EXPECT_NEAR(r.distance, 0.5f * 0.5f * 2 + 18.5f * 18.5f, 1e-3);

    solid(60, 20, 40);
    ray_hit_scan(&r, -1, 40.5f, 20.5f, 40.5f, 1, 0, 0, 10, 255);
    EXPECT_EQ(r.type, 0) << "the block lies beyond the range";
}

TEST(RayHitType, Precedence) {
    const std::pair<int, int> cases[] = {{0, -1}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {8, 3}, {12, 3}, {5, 0}, {15, 1}};
    for (auto [parts, type] : cases)
        EXPECT_EQ(ray_hit_type((uint8_t)parts), type) << parts;
}

}  // namespace
