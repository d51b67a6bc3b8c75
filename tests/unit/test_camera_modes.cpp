// Camera modes, the first-person controller, mouse look, the frustum and the
// chunk comparator, on the real map store and player slots.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "camera.h"
#include "chunk.h"
#include "config.h"
#include "frustum.h"
#include "hud.h"
#include "input.h"
#include "main.h"
#include "map.h"
#include "matrix.h"
#include "player.h"
#include "weapon.h"

namespace {

// Drives the camera by setting its global state, running camera_update for a fixed time and
// comparing with numbers worked out by hand. The fixture resets the map, players, keys and motion
// before each test; the mode, position and held item are left for the test to set. Angles are in
// radians, with a pitch of HALF_PI being level and a yaw of 0 facing +z. Matrix results are read
// from matrix_view, which the update helper resets before each frame.
constexpr float HALF_PI = 1.5707964f;

// Binding ids of the movement actions.
enum { FORWARD = 1, BACK = 2, LEFT = 3, RIGHT = 4, SNEAK = 5, CROUCH = 6, SPRINT = 7, JUMP = 8 };

struct CameraTest : ::testing::Test {
    void SetUp() override {
        map_init();
        input_reset();
        player_init();
        input_set_text_entry(0);
        hud_play.exit_prompt = 0;
        input_button_set(INPUT_MOUSE_LEFT, false);
        input_button_set(INPUT_MOUSE_RIGHT, false);
        matrix_stack_top = 0;
        camera.rot_x = HALF_PI;
        camera.rot_y = 0;
        camera.follow_distance = 0;
        camera.movement_x = camera.movement_y = camera.movement_z = 0;
    }
    static void solid(int x, int y, int z) { map_set(x, y, z, 0x00808080); }
    static void update(float dt) {
        matrix_use(matrix_view);
        matrix_identity();
        camera_update(dt);
    }
};

TEST_F(CameraTest, ClampAngles) {
    struct Case {
        float pitch, yaw, want_pitch, want_yaw;
    };
    const Case cases[] = {
        {0.0f, 1.0f, 0.005f, 1.0f},  {3.2f, 1.0f, 3.14f, 1.0f},     {1.0f, 6.3f, 1.0f, 0.017f},
        {1.0f, -0.1f, 1.0f, 6.183f}, {1.0f, 6.283f, 1.0f, 6.283f},  {1.0f, 0.0f, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        camera.rot_x = c.pitch;
        camera.rot_y = c.yaw;
        camera_clamp_angles();
        EXPECT_NEAR(camera.rot_x, c.want_pitch, 1e-5) << c.pitch;
        EXPECT_NEAR(camera.rot_y, c.want_yaw, 1e-4) << c.yaw;
    }
}

TEST_F(CameraTest, SpectatorStaysInsideTheMapButRisesWithoutLimit) {
    struct Case {
        float x, y, z, yaw;
        int key;
        float want_x, want_y, want_z;
    };
    // yaw 0 looks +z, pi/2 +x, pi -z, 3 pi/2 -x (pitch level).
    const Case cases[] = {
        {0.5f, 10, 10, 3 * HALF_PI, FORWARD, 0.5f, 10, 10},        // x < 0
        {511.5f, 10, 10, HALF_PI, FORWARD, 511.5f, 10, 10},       // x > 512
        {10, 10, 0.5f, 2 * HALF_PI, FORWARD, 10, 10, 0.5f},        // z < 0
        {10, 10, 511.5f, 0, FORWARD, 10, 10, 511.5f},              // z > 512
        {10, 1, 10, 0, CROUCH, 10, 1, 10},                          // y < 0
        {10, 100, 10, 0, JUMP, 10, 103.2f, 10},                     // no upper bound
        {10, 10, 10, HALF_PI, FORWARD, 13.2f, 10, 10},              // free flight: speed 32 x 0.1 s
    };
    for (const Case& c : cases) {
        camera.mode = CAM_SPECTATOR;
        camera.x = c.x;
        camera.y = c.y;
        camera.z = c.z;
        camera.rot_y = c.yaw;
        camera.movement_x = camera.movement_y = camera.movement_z = 0;
        input_reset();
        input_binding_set(c.key, 1);
        update(0.1f);
        EXPECT_NEAR(camera.x, c.want_x, 1e-3) << c.x << "," << c.y << "," << c.z;
        EXPECT_NEAR(camera.y, c.want_y, 1e-3) << c.x << "," << c.y << "," << c.z;
        EXPECT_NEAR(camera.z, c.want_z, 1e-3) << c.x << "," << c.y << "," << c.z;
    }
}

TEST_F(CameraTest, SpectatorIsStoppedByBlocksAndGlidesToAStop) {
    solid(12, 10, 10);
    camera.mode = CAM_SPECTATOR;
    camera.x = camera.y = camera.z = 10.5f;
    camera.rot_y = HALF_PI;
    input_binding_set(FORWARD, 1);
    update(0.05f);
    EXPECT_FLOAT_EQ(camera.x, 10.5f) << "the box would end inside the block";

    camera.x = 30.5f;
    update(0.02f);  // 0.64 blocks: below one block, so it glides on
    float moved = camera.x - 30.5f;
    EXPECT_GT(moved, 0.0f);
    input_binding_set(FORWARD, 0);
    float before = camera.x;
    update(0.02f);
    EXPECT_GT(camera.x, before);
    EXPECT_LT(camera.x - before, moved) << "released keys slow the camera down";
}

// The follow distance is measured backwards along the view: looking +x from a target at 100.5, 5
// puts the camera at 95.5, and -0.65 puts it ahead at 101.15.
struct DeathCase {
    const char* name;
    int wall_x;    // solid cells at this x around the target (-1: none)
    bool inside;   // the target's own cell is solid
    float want;    // follow distance reached
};

TEST_F(CameraTest, DeathCameraProbe) {
    const DeathCase cases[] = {
        {"open space", -1, false, 5.0f},
        // The box behind first touches the wall face x = 99 at k = 1.3.
        {"wall one block behind", 98, false, 1.2f},
        // The box ahead is first free at k = 0.75: the camera goes in front.
        {"target inside a block", -1, true, -0.65f},
    };
    for (const DeathCase& c : cases) {
        map_init();
        player_init();
        players[0].connected = 1;
        players[0].team = 0;
        players[3].connected = 1;
        players[3].alive = 1;
        players[3].team = 0;
        players[3].pos = {100.5f, 30.5f, 100.5f};
        players[3].velocity = {0.25f, 0, 0};
        local_player_id = 0;
        if (c.wall_x >= 0)
            for (int y = 25; y < 36; y++)
                for (int z = 95; z < 106; z++)
                    solid(c.wall_x, y, z);
        if (c.inside)
            solid(100, 30, 100);
        camera.mode = CAM_DEATH;
        camera.follow_id = 1;  // not connected: the camera moves on to slot 3
        camera.follow_distance = 0;
        camera.rot_y = HALF_PI;  // looking +x, level
        for (int i = 0; i < 20; i++)
            update(0.1f);
        EXPECT_EQ(camera.follow_id, 3) << c.name;
        EXPECT_NEAR(camera.follow_distance, c.want, 0.051f) << c.name;
        EXPECT_NEAR(camera.x, 100.5f - camera.follow_distance, 1e-3) << c.name;
        EXPECT_FLOAT_EQ(camera.velocity[0], 0.25f) << c.name;
    }
}

TEST_F(CameraTest, DeathCameraJumpsInButGrowsOutSlowly) {
    players[0].connected = 1;
    players[0].alive = 1;
    players[0].pos = {200, 40, 200};
    camera.mode = CAM_DEATH;
    camera.follow_id = 0;
    camera.follow_distance = 9;
    update(0.1f);
    EXPECT_FLOAT_EQ(camera.follow_distance, 5.0f);
    camera.follow_distance = 1;
    update(0.1f);
    EXPECT_NEAR(camera.follow_distance, 1.8f, 1e-5);
}

// A death or a switch of the followed player resets the distance to 0: the
// camera starts clear of the body (2 blocks, or nearer if the map allows
// no more) instead of pulling back from inside it.
TEST_F(CameraTest, DeathCameraStartsClearOfTheBody) {
    struct Case {
        const char* name;
        float x;      // the body's x
        int wall_x;   // a wall behind the target at this x, or -1
        float first;  // distance after the first frame of 1/60 s
    } const cases[] = {
        {"open space", 100.5f, -1, 2.0f + 8.0f / 60},
        {"wall one block behind", 100.5f, 98, 1.2f},
        // The probe's box touches the wall at the target and is free just
        // ahead of it: the camera sits on the target and looks along the view.
        {"target at a wall's face", 100.18f, 99, 0.0f},
    };
    for (const Case& c : cases) {
        map_init();
        player_init();
        players[0].connected = 1;
        players[0].alive = 0;  // the local body
        players[0].pos = {c.x, 29.5f, 100.5f};
        local_player_id = 0;
        if (c.wall_x >= 0)
            for (int y = 25; y < 36; y++)
                for (int z = 95; z < 106; z++)
                    solid(c.wall_x, y, z);
        camera.mode = CAM_DEATH;
        camera.follow_id = 0;
        camera.follow_distance = 0;
        camera.rot_y = HALF_PI;  // looking +x, level
        update(1.0f / 60);
        EXPECT_NEAR(camera.follow_distance, c.first, 1e-4) << c.name;
        EXPECT_NEAR(camera.x, c.x - camera.follow_distance, 1e-3) << c.name;
        // The view looks along +x: a point ahead lies straight in front.
        float ahead[4] = {camera.x + 3, camera.y, camera.z, 1};
        matrix_use(matrix_view);
        matrix_transform_point(ahead);
        EXPECT_NEAR(ahead[0], 0, 1e-3) << c.name;
        EXPECT_NEAR(ahead[1], 0, 1e-3) << c.name;
        EXPECT_NEAR(ahead[2], -3, 1e-3) << c.name;
    }
}

TEST_F(CameraTest, FirstPersonLeavesEmptyItems) {
    struct Case {
        int held, grenades, magazine, reserve, blocks;
        int want_held, want_previous;
    };
    const Case cases[] = {
        {TOOL_GUN, 3, 0, 0, 0, TOOL_SPADE, TOOL_BLOCK},       // straight to the spade
        {TOOL_GUN, 3, 0, 0, 5, TOOL_BLOCK, TOOL_GUN},
        {TOOL_GRENADE, 0, 5, 0, 5, TOOL_GUN, TOOL_GRENADE},
        {TOOL_GRENADE, 0, 0, 0, 5, TOOL_BLOCK, TOOL_GUN},     // and on through the gun rule
        {TOOL_BLOCK, 3, 5, 5, 0, TOOL_SPADE, TOOL_BLOCK},
        {TOOL_SPADE, 0, 0, 0, 0, TOOL_SPADE, 7},
        {TOOL_GUN, 3, 1, 0, 0, TOOL_GUN, 7},
    };
    for (const Case& c : cases) {
        player* p = &players[local_player_id];
        p->held_item = (uint8_t)c.held;
        p->item_show = 0;
        p->item_switch_time = -100;
        p->pos = p->eye = {50, 20, 50};
        weapon_stock.grenades = (uint8_t)c.grenades;
        weapon_stock.magazine = (uint8_t)c.magazine;
        weapon_stock.reserve = (uint8_t)c.reserve;
        weapon_stock.blocks = (uint8_t)c.blocks;
        weapon_stock.previous_item = 7;
        camera.mode = CAM_FIRST_PERSON;
        update(0.016f);
        EXPECT_EQ(p->held_item, c.want_held) << "held " << c.held;
        EXPECT_EQ(weapon_stock.previous_item, c.want_previous) << "held " << c.held;
        EXPECT_EQ(p->item_show, c.want_previous != 7) << "held " << c.held;
    }
}

TEST_F(CameraTest, FirstPersonKeysButtonsAndEye) {
    player* p = &players[local_player_id];
    p->held_item = TOOL_SPADE;
    p->pos = p->eye = {50, 20, 50};
    p->airborne = 0;
    camera.mode = CAM_FIRST_PERSON;
    for (int id : {FORWARD, SPRINT, JUMP})
        input_binding_set(id, 1);
    input_button_set(INPUT_MOUSE_LEFT, 1);
    input_button_set(INPUT_MOUSE_RIGHT, 1);
    update(0.016f);
    EXPECT_EQ(p->input_keys, PLAYER_KEY_FORWARD | PLAYER_KEY_SPRINT | PLAYER_KEY_JUMP);
    EXPECT_EQ(p->input_buttons, PLAYER_BUTTON_PRIMARY | PLAYER_BUTTON_SECONDARY);
    EXPECT_EQ(p->jump, 1);
    EXPECT_FLOAT_EQ(camera.y, 20 + player_eye_offset(p));
    EXPECT_EQ(p->alive, 1);

    // With the gun, bit 1 is the gun sight and the right button leaves it alone.
    p->held_item = TOOL_GUN;
    weapon_stock.magazine = 5;
    p->input_buttons = 0;
    update(0.016f);
    EXPECT_EQ(p->input_buttons, PLAYER_BUTTON_PRIMARY);

    input_set_text_entry(1);
    update(0.016f);
    EXPECT_EQ(p->input_keys, 0);
    EXPECT_EQ(p->input_buttons, 0);
}

TEST_F(CameraTest, LookFilterKeepsSeventyPercentPerSixtiethOfASecond) {
    player* p = &players[local_player_id];
    p->held_item = TOOL_SPADE;
    p->pos = p->eye = {50, 20, 50};
    p->orientation_smooth = {1, 0, 0};
    camera.mode = CAM_FIRST_PERSON;
    camera.rot_y = 0;  // looking +z
    update(1.0f / 60.0f);
    EXPECT_NEAR(p->orientation_smooth.x, 0.7f, 1e-4);
    EXPECT_NEAR(p->orientation_smooth.z, 0.3f, 1e-4);
    float len = sqrtf(0.7f * 0.7f + 0.3f * 0.3f);
    EXPECT_NEAR(p->orientation.x, 0.7f / len, 1e-4);
    EXPECT_NEAR(p->orientation.z, 0.3f / len, 1e-4);
}

TEST_F(CameraTest, GunSightNarrowsTheFieldOfViewUnlessSprinting) {
    player* p = &players[local_player_id];
    p->held_item = TOOL_GUN;
    p->input_buttons = PLAYER_BUTTON_SECONDARY;
    camera.fov = 70;
    camera.mode = CAM_FIRST_PERSON;
    EXPECT_NEAR(camera_fov_current(), 47.1f, 0.05f);
    p->input_keys = PLAYER_KEY_SPRINT;
    EXPECT_FLOAT_EQ(camera_fov_current(), 70);
    p->input_keys = 0;
    camera.mode = CAM_SPECTATOR;
    EXPECT_FLOAT_EQ(camera_fov_current(), 70);
}

TEST_F(CameraTest, MouseLook) {
    settings.mouse_sensitivity = 5;
    camera.mode = CAM_SPECTATOR;
    camera.rot_y = 3;
    camera.rot_x = 1.5f;
    hud_game_pointer(1000, 1000);  // first position: whatever the remembered one was
    camera.rot_y = 3;
    camera.rot_x = 1.5f;
    hud_game_pointer(1100.7, 1050);
    EXPECT_NEAR(camera.rot_y, 3 - 100 * 0.002f, 1e-5) << "dx truncated to 100";
    EXPECT_NEAR(camera.rot_x, 1.5f + 50 * 0.002f, 1e-5);

    hud_play.exit_prompt = 1;
    hud_game_pointer(2000, 2000);
    EXPECT_NEAR(camera.rot_y, 3 - 100 * 0.002f, 1e-5) << "a free pointer does not look";
    hud_play.exit_prompt = 0;
    hud_game_pointer(2100, 2000);
    EXPECT_NEAR(camera.rot_y, 3 - 200 * 0.002f, 1e-5) << "deltas start from the free pointer's place";

    camera.mode = CAM_FIRST_PERSON;
    players[local_player_id].held_item = TOOL_GUN;
    players[local_player_id].input_buttons = PLAYER_BUTTON_SECONDARY;
    hud_game_pointer(2200, 2000);
    EXPECT_NEAR(camera.rot_y, 3 - 250 * 0.002f, 1e-5) << "half speed through the gun sight";
}

TEST_F(CameraTest, OverviewLooksStraightDownWithNorthUp) {
    camera.mode = CAM_SELECTION;
    update(0);
    EXPECT_FLOAT_EQ(camera.x, 256);
    EXPECT_FLOAT_EQ(camera.y, 79);
    struct Case {
        float x, y, z, ex, ey, ez;
    };
    const Case cases[] = {{256, 0, 256, 0, 0, -79}, {300, 79, 256, 44, 0, 0}, {256, 79, 200, 0, 56, 0}};
    for (const Case& c : cases) {
        float p[4] = {c.x, c.y, c.z, 1};
        matrix_use(matrix_view);
        matrix_transform_point(p);
        EXPECT_NEAR(p[0], c.ex, 1e-3);
        EXPECT_NEAR(p[1], c.ey, 1e-3);
        EXPECT_NEAR(p[2], c.ez, 1e-3);
    }
}

// The result is 0 for outside, 1 for crossing a plane and 2 for wholly inside. With a 90 degree
// view and aspect 1 the side planes lie where |x| equals the depth, so at depth 10 a box around x
// = 10 is cut and one around x = 50 is out.
TEST_F(CameraTest, FrustumBoxTest) {
    matrix_use(matrix_projection);
    matrix_identity();
    matrix_perspective(90, 1, 0.1f, 100);
    matrix_use(matrix_view);
    matrix_identity();
    matrix_look_at(0, 0, 0, 0, 0, -1, 0, 1, 0);
    // The model matrix is left selected on purpose, to check below that the extraction neither
    // switches away from it nor alters it.
    matrix_use(matrix_model);
    matrix_identity();
    frustum_extract();
    struct Case {
        float x, y, z, r, h;
        int want;
    };
    const Case cases[] = {
        {0, 0, -10, 1, 1, 2},     // wholly inside
        {0, 0, 10, 1, 1, 0},      // behind
        {0, 0, -1000, 1, 1, 0},   // beyond the far plane
        {50, 0, -10, 1, 1, 0},    // off to the side
        {10, 0, -10, 1, 1, 1},    // across the side plane
        {0, 0, 0, 1, 1, 1},       // around the eye
        {0, -20, -10, 1, 100, 1}, // a tall box through the top and bottom planes
    };
    for (const Case& c : cases)
        EXPECT_EQ(frustum_test_box(c.x, c.y, c.z, c.r, c.h), c.want) << c.x << "," << c.y << "," << c.z;
    EXPECT_EQ(matrix_current, matrix_model) << "extraction leaves the current matrix selected";
    EXPECT_FLOAT_EQ(matrix_model[0], 1);
}

TEST_F(CameraTest, ChunkCompareOrdersByCentreDistance) {
    camera.x = 0.01f;
    camera.z = 0;
    struct Case {
        int a[2], b[2];
        int sign;
    };
    const Case cases[] = {
        {{0, 0}, {16, 0}, -1},
        {{32, 32}, {0, 0}, 1},
        {{0, 0}, {0, 0}, 0},
        {{0, 0}, {-16, 0}, 0},  // 0.32 square blocks apart: equal
    };
    for (const Case& c : cases) {
        int r = chunk_compare_nearest(c.a, c.b, camera.x, camera.z);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a[0] << "," << c.a[1] << " vs " << c.b[0] << "," << c.b[1];
    }
}

}  // namespace
