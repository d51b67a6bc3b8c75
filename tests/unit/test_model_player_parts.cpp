// Body parts of the player drawing in test-only mode, with the generated
// models: which rays cross which part, and the hit scan that asks for them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "aabb.h"
#include "aabb_scan.h"
#include "camera.h"
#include "map.h"
#include "matrix.h"
#include "model.h"
#include "model_fixtures.h"
#include "player.h"
#include "window_clock.h"

namespace {

constexpr float X = 100.5f, Y = 30.0f, Z = 100.5f;

struct PlayerParts : ::testing::Test {
    void SetUp() override {
        if (!model_assets_present())
            GTEST_SKIP() << "no generated asset set in QT_RUN_DIR";
        std::filesystem::path previous = std::filesystem::current_path();
        std::filesystem::current_path(model_run_dir());
        kv6_init();
        std::filesystem::current_path(previous);
        map_init();
        player_init();
        window_clock_hold(10.0);  // phases below are exact, however slow the machine
        camera.mode = CAM_SPECTATOR;
        local_player_id = 200;
        for (float* m : {matrix_model, matrix_view, matrix_projection}) {
            matrix_use(m);
            matrix_identity();
        }
        matrix_use(matrix_model);
    }
    void TearDown() override { window_clock_set(10.0); }
    // A living player at (X, Y, Z) facing +x, standing still.
    static player* place(int id, float x = X, float z = Z, bool crouch = false) {
        player* p = &players[id];
        p->connected = 1;
        p->alive = 1;
        p->team = 0;
        p->pos = p->eye = {x, Y, z};
        p->orientation = p->orientation_smooth = {1, 0, 0};
        p->input_keys = crouch ? PLAYER_KEY_CROUCH : 0;
        p->held_item = TOOL_GUN;
        return p;
    }
    static int parts(player* p, int id, float ox, float oy, float oz, float dx, float dy, float dz) {
        const float ray[6] = {ox, oy, oz, dx, dy, dz};
        return player_render(p, id, ray, false);
    }
};

// The body anchor sits 0.85 above the eye (0.8 crouched); the head rises
// above it, the torso hangs below it with the legs under the torso, and the
// arms reach a block ahead.
TEST_F(PlayerParts, RaysThroughEachPartStandingAndCrouched) {
    struct Case {
        const char* what;
        bool crouch;
        float ox, oy, oz, dx, dy, dz;
        int parts;
    };
    const float a = Y + 0.85f, c = Y + 0.8f;
    const Case cases[] = {
        {"head from the side", false, X, a + 0.3f, Z - 5, 0, 0, 1, 2},
        {"head from the front", false, X + 5, a + 0.3f, Z, -1, 0, 0, 2},
        {"chest from the side, below the arms", false, X, a - 0.75f, Z - 5, 0, 0, 1, 1},
        {"knees from the side", false, X, a - 1.6f, Z - 5, 0, 0, 1, 8},
        {"one knee from behind", false, X - 5, a - 1.6f, Z + 0.25f, 1, 0, 0, 8},
        {"between the legs from behind", false, X - 5, a - 1.6f, Z, 1, 0, 0, 0},
        {"arms from above, ahead of the body", false, X + 1.0f, a + 3, Z, 0, -1, 0, 4},
        {"above the head", false, X, a + 0.8f, Z - 5, 0, 0, 1, 0},
        {"beside the player", false, X, a - 0.6f, Z + 2, 1, 0, 0, 0},
        {"crouched head", true, X, c + 0.3f, Z - 5, 0, 0, 1, 2},
        {"crouched shins from the side, under the hips", true, X, c - 1.0f, Z - 5, 0, 0, 1, 8},
        {"crouched: nothing ahead of the knees", true, X + 0.2f, c - 1.0f, Z - 5, 0, 0, 1, 0},
        {"crouched arms from above", true, X + 1.0f, c + 3, Z, 0, -1, 0, 4},
        {"crouched: standing head height is empty", true, X, a + 0.55f, Z - 5, 0, 0, 1, 0},
    };
    for (const Case& k : cases) {
        player* p = place(1, X, Z, k.crouch);
        EXPECT_EQ(parts(p, 1, k.ox, k.oy, k.oz, k.dx, k.dy, k.dz), k.parts) << k.what;
    }
    // Straight down through one side of the body crosses all but the arms' box ahead.
    player* p = place(1);
    int down = parts(p, 1, X, Y + 5, Z + 0.25f, 0, -1, 0);
    EXPECT_EQ(down & (1 | 2 | 8), 1 | 2 | 8);
}

TEST_F(PlayerParts, DeadBodiesAndTheLocalFirstPersonPlayerAreNeverHit) {
    player* p = place(1);
    p->alive = 0;
    for (float y = Y - 1; y < Y + 2; y += 0.1f)
        EXPECT_EQ(parts(p, 1, X, y, Z - 5, 0, 0, 1), 0) << y;
    EXPECT_EQ(parts(p, 1, X, Y + 5, Z, 0, -1, 0), 0);

    local_player_id = 1;
    p = place(1);
    camera.mode = CAM_FIRST_PERSON;
    for (float y = Y - 1.5f; y < Y + 2.5f; y += 0.1f)
        EXPECT_EQ(parts(p, 1, X, y, Z - 5, 0, 0, 1), 0) << y;
    EXPECT_EQ(parts(p, 1, X + 1.0f, Y + 5, Z, 0, -1, 0), 0) << "not even the arms";
    camera.mode = CAM_SPECTATOR;
    EXPECT_NE(parts(p, 1, X, Y + 5, Z, 0, -1, 0), 0) << "seen from outside, the local player has a body";
}

TEST_F(PlayerParts, TestOnlyModeFillsTheScreenBoxAndLeavesTheMatricesAlone) {
    matrix_use(matrix_view);
    matrix_translate(3, 4, 5);  // a caller's own state
    float saved[16];
    memcpy(saved, matrix_view, sizeof(saved));
    player* p = place(1);
    p->screen_box = {};
    parts(p, 1, X, Y + 1.15f, Z - 5, 0, 0, 1);
    EXPECT_EQ(matrix_current, matrix_view);
    EXPECT_EQ(matrix_stack_top, 0);
    EXPECT_EQ(memcmp(saved, matrix_view, sizeof(saved)), 0);
    EXPECT_LT(p->screen_box.min_x, p->screen_box.max_x);
    EXPECT_LT(p->screen_box.min_y, p->screen_box.max_y);
}

TEST_F(PlayerParts, HitScanTakesThePartsWithTheirPrecedence) {
    hit_result r;
    place(1, X, Z);
    // Through the head and down the front of the torso: head wins.
    ray_hit_scan(&r, -1, X - 10, Y + 1.15f, Z, 1, 0, 0, 128, 255);
    ASSERT_EQ(r.type, 2);
    EXPECT_EQ(r.player_id, 1);
    EXPECT_EQ(r.parts & 2, 2);
    EXPECT_EQ(ray_hit_type(r.parts), 1);

    ray_hit_scan(&r, -1, X, Y + 5, Z + 0.25f, 0, -1, 0, 128, 255);
    ASSERT_EQ(r.type, 2);
    EXPECT_EQ(ray_hit_type(r.parts), 1) << "head over torso over legs";
    ray_hit_scan(&r, -1, X, Y + 5, Z + 0.25f, 0, -1, 0, 128, 1 | 8);
    ASSERT_EQ(r.type, 2) << "the mask still lets torso and legs count";
    ray_hit_scan(&r, -1, X - 10, Y + 1.15f, Z, 1, 0, 0, 128, 1 | 4 | 8);
    EXPECT_EQ(r.type, 0) << "only the head was crossed and the mask leaves it out";

    ray_hit_scan(&r, -1, X - 10, Y - 0.75f, Z + 0.25f, 1, 0, 0, 128, 255);
    ASSERT_EQ(r.type, 2);
    EXPECT_EQ(ray_hit_type(r.parts), 3) << "legs";

    players[1].alive = 0;
    ray_hit_scan(&r, -1, X - 10, Y + 1.15f, Z, 1, 0, 0, 128, 255);
    EXPECT_EQ(r.type, 0) << "the dead are skipped";
}

TEST_F(PlayerParts, HitScanConeExclusionAndTheNearerPlayer) {
    // Players beside the ray, turned toward it so their arms reach across
    // it: one 44 degrees off the ray (tested, hit on the arms), one 46 (never tested).
    hit_result r;
    const float arm_y = Y + 0.85f - 0.2f;
    auto beside = [&](int id, float degrees, float z_side) {
        float lateral = 1.0f, t = tanf(degrees * 3.14159265f / 180.0f);
        float along = sqrtf(lateral * lateral + 0.65f * 0.65f) / t;
        player* p = place(id, 200 + along, 200 + z_side * lateral);
        p->pos.y = p->eye.y = arm_y - 0.65f;
        p->orientation = p->orientation_smooth = {0, 0, -z_side};
    };
    beside(1, 44, 1);
    ray_hit_scan(&r, -1, 200, arm_y, 200, 1, 0, 0, 128, 255);
    ASSERT_EQ(r.type, 2);
    EXPECT_EQ(r.player_id, 1);
    EXPECT_EQ(r.parts, 4);
    players[1].connected = 0;
    beside(2, 46, -1);
    ray_hit_scan(&r, -1, 200, arm_y, 200, 1, 0, 0, 128, 255);
    EXPECT_EQ(r.type, 0) << "outside the 45-degree cone";

    // Two players on the ray: the nearer one takes the place; an excluded
    // one is passed over; a block in front hides them both.
    players[2].connected = 0;
    place(5, X + 20, Z);
    place(6, X + 10, Z);
    ray_hit_scan(&r, -1, X, Y + 1.15f, Z, 1, 0, 0, 128, 255);
    ASSERT_EQ(r.type, 2);
    EXPECT_EQ(r.player_id, 6);
    EXPECT_NEAR(r.distance, 100 + 1.15f * 1.15f, 1e-3) << "full squared distance to the body position";
    ray_hit_scan(&r, 6, X, Y + 1.15f, Z, 1, 0, 0, 128, 255);
    EXPECT_EQ(r.player_id, 5);
    map_set((int)X + 5, (int)(Y + 1.15f), (int)Z, 0x00808080);
    ray_hit_scan(&r, -1, X, Y + 1.15f, Z, 1, 0, 0, 128, 255);
    EXPECT_EQ(r.type, 1);
}

TEST_F(PlayerParts, SpadeAnglesAndItemOffset) {
    player* p = place(1);
    p->held_item = TOOL_SPADE;
    p->spade_use_type = 1;
    p->spade_use_time = 10.0f - 0.1f;
    p->input_buttons = PLAYER_BUTTON_PRIMARY;
    player_spade_angles(p);
    // Others: a triangle wave at 2.5 swings per second, q = 0.25: halfway up.
    EXPECT_NEAR(arm_angle_x, 30.0f, 0.05f);
    EXPECT_EQ(arm_angle_y, 0.0f);
    p->spade_use_time = 10.0f - 0.3f;
    player_spade_angles(p);
    EXPECT_EQ(arm_angle_x, 0.0f) << "a swing lasts 0.2 s";

    local_player_id = 1;
    camera.mode = CAM_FIRST_PERSON;
    struct Case {
        int type;
        float t, ax, ay;
    };
    const Case cases[] = {
        {1, 0.1f, 45.0f, 0.0f},  // (1 - frac(0.5)) x 90
        {2, 0.2f, 30.0f, -11.25f},
        {2, 0.5f, 60.0f, -22.5f},
        {2, 0.85f, 30.0f, -22.5f + 0.15f / 0.4f * 22.5f},
        {2, 1.2f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        p->spade_use_type = (char)c.type;
        p->spade_use_time = 10.0f - c.t;
        player_spade_angles(p);
        EXPECT_NEAR(arm_angle_x, c.ax, 0.1f) << c.type << " " << c.t;
        EXPECT_NEAR(arm_angle_y, c.ay, 0.05f) << c.type << " " << c.t;
    }

    // Dig push, grenade cook, nothing while the item is still coming up.
    p->item_disabled_time = 0;
    p->spade_use_type = 2;
    p->spade_use_time = 10.0f - 0.55f;
    EXPECT_NEAR(player_item_offset(p).z, 0.4f, 1e-3);
    p->held_item = TOOL_GRENADE;
    p->input_buttons = PLAYER_BUTTON_PRIMARY;
    p->primary_press_time = 9.0f;
    vec3 o = player_item_offset(p);
    EXPECT_NEAR(o.x, -1.3f, 1e-3);
    EXPECT_NEAR(o.y, 1.3f, 1e-3);
    p->item_disabled_time = 9.8f;
    o = player_item_offset(p);
    EXPECT_EQ(o.x + o.y + o.z, 0.0f);
    camera.mode = CAM_SPECTATOR;
    p->item_disabled_time = 0;
    o = player_item_offset(p);
    EXPECT_EQ(o.x + o.y + o.z, 0.0f) << "only in the player's own view";
}

TEST_F(PlayerParts, LegsSwingWithVelocityAndStayFiniteFacingAlongZ) {
    // Walking forward, the legs swing out of the straight-down line: a ray
    // just in front of the resting leg position at shin height changes.
    player* p = place(1);
    p->orientation = p->orientation_smooth = {0, 0, 1};  // exactly along z
    p->velocity = {0.1f, 0, 0.3f};
    p->walk_anim_time = 10.0f;  // t = 0: w = +-1, the widest swing
    p->walk_anim_phase = 1;
    p->screen_box = {};
    parts(p, 1, X, Y - 0.75f, Z - 5, 0, 0, 1);
    EXPECT_TRUE(std::isfinite(p->screen_box.min_x) && std::isfinite(p->screen_box.max_y));
    EXPECT_LT(p->screen_box.min_x, p->screen_box.max_x);
    // Standing still keeps the legs straight: a ray straight down just in
    // front of the body misses them, while swung legs reach into it.
    p->velocity = {0, 0, 0};
    int still = parts(p, 1, X + 0.25f, Y - 0.4f, Z + 0.45f, 0, -1, 0);
    p->velocity = {0, 0, 0.4f};
    int swung = parts(p, 1, X + 0.25f, Y - 0.4f, Z + 0.45f, 0, -1, 0);
    EXPECT_EQ(still & 8, 0);
    EXPECT_EQ(swung & 8, 8);
}

}  // namespace
