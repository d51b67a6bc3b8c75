// Movement physics on small hand-built maps: the collision cell test, the
// living step, step-up, landing sounds, water, the dead body and standing up.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "map_protocol.h"
#include "player_test_map.h"
#include "rand.h"
#include "sim_clock.h"

namespace {

class PlayerPhysics : public ::testing::Test {
protected:
    // Each test starts on an empty map with the clock at 100 s. Footstep and climb times are
    // compared with this clock, so a fixed start keeps one test's times out of the next.
    void SetUp() override {
        map_init();
        window_clock_set(100.0);
    }
    // One test installs its own clock. Putting the window clock back here works even when that
    // test stops early at a failed ASSERT.
    void TearDown() override {
        sim_clock_use(sim_clock_window);
    }
};

// A clock that reads what the test sets, for programs that install their own.
double pt_clock_reading;
// Returns a global so that a test can move the time between steps without installing the clock
// again.
double pt_clock(void) {
    return pt_clock_reading;
}

// Joins the file names with spaces and gives an empty string when the step made no sound, so one
// comparison checks the number of sounds, their order and their files.
std::string sound_files(const player_step_result& r) {
    std::string out;
    for (int i = 0; i < r.sound_count; i++) {
        if (!out.empty())
            out += " ";
        out += player_sound_file(&r.sounds[i]);
    }
    return out;
}

// Protocol z grows downward. Beyond the four sides and below the bottom counts as solid, above the
// top as open, and NaN as solid.
TEST_F(PlayerPhysics, CellTest) {
    map_set(10, 33, 30, PT_STONE);  // protocol z 30
    map_set(20, 1, 30, PT_STONE);   // protocol z 62
    // Layers 0 and 1 are filled in different columns, so the two queries at z 63.5 show which
    // layer is really read: x 20 has stone in layer 1 and blocks, x 30 has it only in layer 0 and
    // does not.
    map_set(30, 0, 30, PT_STONE);   // protocol z 63, the water layer
    // The -0.01 rows need a floor: a cast to int would give cell 0, inside the map. The 1e30 row
    // does not fit an int, so the bounds have to be tested before the conversion.
    struct {
        float x, y, z;
        bool solid;
        const char* why;
    } cases[] = {
        {10.5f, 30.5f, 30.2f, true, "a block"},
        {10.5f, 30.5f, 29.9f, false, "the cell above it"},
        {-0.01f, 30.5f, 30.2f, true, "west of the map"},
        {512.0f, 30.5f, 40.0f, true, "east of the map"},
        {40.0f, -0.01f, 40.0f, true, "north of the map"},
        {40.0f, 512.0f, 40.0f, true, "south of the map"},
        {10.5f, 30.5f, -0.01f, false, "above the top"},
        {10.5f, 30.5f, -50.0f, false, "far above the top"},
        {20.5f, 30.5f, 62.5f, true, "layer 1"},
        {20.5f, 30.5f, 63.5f, true, "the water layer reads layer 1"},
        {30.5f, 30.5f, 63.5f, false, "a block in the water layer never blocks"},
        {30.5f, 30.5f, 64.0f, true, "below the bottom"},
        {NAN, 30.5f, 30.0f, true, "NaN x"},
        {10.5f, 30.5f, NAN, true, "NaN z"},
        {10.5f, 30.5f, 1e30f, true, "far below"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(map_protocol_solid(c.x, c.y, c.z), c.solid) << c.why;
}

// Acceleration per key set on level ground; expected render (x, z) velocity
// after one step of dt, before friction.
TEST_F(PlayerPhysics, AccelerationByKeys) {
    pt_floor(10);
    const float dt = 1.0f / 60;
    // 0.7071 is 1 / sqrt(2): two keys together accelerate no more than one.
    const float diag = dt * 0.70710677f;
    constexpr uint8_t F = PLAYER_KEY_FORWARD, B = PLAYER_KEY_BACK, L = PLAYER_KEY_LEFT, R = PLAYER_KEY_RIGHT;
    // With the look along render +x, right is +z and left is -z. Of two opposite keys, forward and
    // left win. Forward takes the horizontal part of the look as it is, 0.6 in the steep case,
    // while the side vector is scaled to length 1.
    struct {
        uint8_t keys;
        uint8_t buttons;
        uint8_t item;
        vec3 look;  // render frame
        float vx, vz;
        const char* why;
    } cases[] = {
        {F, 0, TOOL_GUN, {1, 0, 0}, dt, 0, "forward"},
        {B, 0, TOOL_GUN, {1, 0, 0}, -dt, 0, "back"},
        {F | B, 0, TOOL_GUN, {1, 0, 0}, dt, 0, "forward and back is forward"},
        {L, 0, TOOL_GUN, {1, 0, 0}, 0, -dt, "left"},
        {R, 0, TOOL_GUN, {1, 0, 0}, 0, dt, "right"},
        {L | R, 0, TOOL_GUN, {1, 0, 0}, 0, -dt, "left and right is left"},
        {F | L, 0, TOOL_GUN, {1, 0, 0}, diag, -diag, "diagonal"},
        {F | B | L | R, 0, TOOL_GUN, {1, 0, 0}, diag, -diag, "all four"},
        {F | PLAYER_KEY_SPRINT, 0, TOOL_GUN, {1, 0, 0}, dt * 1.3f, 0, "sprint"},
        {F | PLAYER_KEY_SNEAK, 0, TOOL_GUN, {1, 0, 0}, dt * 0.5f, 0, "sneak"},
        {F, PLAYER_BUTTON_SECONDARY, TOOL_GUN, {1, 0, 0}, dt * 0.5f, 0, "gun sight"},
        {F, PLAYER_BUTTON_SECONDARY, TOOL_SPADE, {1, 0, 0}, dt, 0, "spade dig does not slow"},
        {F, 0, TOOL_GUN, {0.6f, 0.8f, 0}, 0.6f * dt, 0, "looking up walks slower"},
        {L, 0, TOOL_GUN, {0.6f, 0.8f, 0}, 0, -dt, "strafing uses the unit side vector"},
        {L, 0, TOOL_GUN, {0, 1, 0}, 0, 0, "straight up has no side direction"},
    };
    for (const auto& c : cases) {
        player_body p = pt_standing(256.5f, 256.5f, 10, c.keys);
        p.input_buttons = c.buttons;
        p.held_item = c.item;
        p.orientation = c.look;
        player_physics_step(&p, dt, 1, false);
        // The step divides by this instead of subtracting a share, so friction cannot reverse the
        // motion. Walking forward from rest gives (1/60) / (64/60) = 0.015625.
        float friction = dt * 4.0f + 1.0f;
        EXPECT_FLOAT_EQ(p.velocity.x, c.vx / friction) << c.why;
        EXPECT_FLOAT_EQ(p.velocity.z, c.vz / friction) << c.why;
        // Looking straight up leaves a side vector of length zero. Scaling it without a check
        // would divide by zero and put NaN into the position.
        EXPECT_FALSE(std::isnan(p.pos.x) || std::isnan(p.pos.z)) << c.why;
    }
}

// Each medium has its own friction: dt is multiplied by 4 on the ground, by 1 in the air and by 6
// in water. Crouching and being airborne also scale the acceleration, by 0.3 and 0.1.
TEST_F(PlayerPhysics, CrouchAirAndWaterSteps) {
    pt_floor(10);
    const float dt = 1.0f / 60;
    player_body crouched = pt_standing(256.5f, 256.5f, 10, PLAYER_KEY_CROUCH | PLAYER_KEY_FORWARD);
    player_physics_step(&crouched, dt, 1, false);
    EXPECT_FLOAT_EQ(crouched.velocity.x, dt * 0.3f / (dt * 4.0f + 1.0f));

    player_body flying = pt_player(256.5f, 40.0f, 256.5f);
    flying.input_keys = PLAYER_KEY_FORWARD | PLAYER_KEY_SPRINT;
    player_physics_step(&flying, dt, 1, false);
    // Sprint is held, but its factor of 1.3 does not apply in the air.
    EXPECT_FLOAT_EQ(flying.velocity.x, dt * 0.1f / (dt + 1.0f));
    EXPECT_TRUE(flying.airborne);

    // No floor is built here: the player stands in the water layer, which sets wade.
    player_body wading = pt_standing(100.5f, 100.5f, 0, PLAYER_KEY_FORWARD);
    ASSERT_TRUE(wading.wade);
    player_physics_step(&wading, dt, 1, false);
    EXPECT_FLOAT_EQ(wading.velocity.x, dt / (dt * 6.0f + 1.0f)) << "water brakes harder";
}

// A look vector or speed that a packet made NaN must not carry the body
// off: NaN cells read as solid, so the box move stops and clears the speed.
TEST_F(PlayerPhysics, NanInputKeepsBodyInPlace) {
    pt_floor(10);
    struct {
        vec3 look, velocity;
    } cases[] = {{{NAN, 0, 0}, {0, 0, 0}}, {{1, 0, 0}, {NAN, NAN, NAN}}};
    for (const auto& c : cases) {
        player_body p = pt_standing(256.5f, 256.5f, 10, PLAYER_KEY_FORWARD | PLAYER_KEY_LEFT);
        vec3 before = p.pos;
        p.orientation = c.look;
        p.velocity = c.velocity;
        // Several steps, because a NaN left in the state by the first would spread through the
        // later ones.
        for (int i = 0; i < 3; i++)
            player_physics_step(&p, 1.0f / 60, 1, false);
        // Within what a few walking steps cover.
        EXPECT_NEAR(p.pos.x, before.x, 0.05f);
        EXPECT_NEAR(p.pos.y, before.y, 0.05f);
        EXPECT_NEAR(p.pos.z, before.z, 0.05f);
        EXPECT_FALSE(std::isnan(p.velocity.y));
    }
}

TEST_F(PlayerPhysics, MapEdgeBlocks) {
    // No ground at all: the edges of the map are walls even over water.
    struct {
        float x, z;
        vec3 look;
        const char* why;
    } cases[] = {
        {0.6f, 100.5f, {-1, 0, 0}, "west edge"},
        {511.4f, 100.5f, {1, 0, 0}, "east edge"},
        {100.5f, 0.6f, {0, 0, -1}, "north edge"},
        {100.5f, 511.4f, {0, 0, 1}, "south edge"},
    };
    for (const auto& c : cases) {
        // The body reaches 0.45 to each side, so a start at 0.6 leaves a gap of 0.15 to the edge,
        // which two seconds of walking are more than enough to close.
        player_body p = pt_standing(c.x, c.z, 0);
        p.input_keys = PLAYER_KEY_FORWARD;
        p.orientation = c.look;
        for (int i = 0; i < 120; i++)
            player_physics_step(&p, 1.0f / 60, 1, false);
        EXPECT_GE(p.pos.x - 0.45f, -0.002f) << c.why;
        EXPECT_LE(p.pos.x + 0.45f, 512.002f) << c.why;
        EXPECT_GE(p.pos.z - 0.45f, -0.002f) << c.why;
        EXPECT_LE(p.pos.z + 0.45f, 512.002f) << c.why;
        // The velocity along the look, which points straight at the wall, must be cleared on
        // contact and not build up while the key is held.
        EXPECT_FLOAT_EQ(p.velocity.x * c.look.x + p.velocity.z * c.look.z, 0.0f) << c.why;
    }
}

TEST_F(PlayerPhysics, JumpsAboveTheMapTop) {
    // Layer 63 is the topmost, so the jump happens in the open space above the map.
    pt_floor(63);
    player_body p = pt_standing(256.5f, 256.5f, 63);
    EXPECT_GT(p.pos.y, 65.0f) << "standing on the top layer puts the head above the map";
    float rest = p.pos.y;
    p.jump = 1;
    player_step_result r = player_physics_step(&p, 1.0f / 60, 1, false);
    EXPECT_EQ(sound_files(r), "wav/jump.wav");
    // The step uses up the request; left set, it would make the player jump again at the next
    // chance.
    EXPECT_EQ(p.jump, 0);
    const float dt = 1.0f / 60;
    // In the protocol frame up is negative: the jump sets -0.36, gravity adds dt and air friction
    // divides. The sign then flips for the render frame, about +0.338.
    EXPECT_FLOAT_EQ(p.velocity.y, -((-0.36f + dt) / (dt + 1.0f)));
    EXPECT_GT(p.pos.y, rest);
    // Follows the highest point over half a second, as the player may already be falling again
    // when the loop ends.
    float top = rest;
    for (int i = 0; i < 30; i++) {
        player_physics_step(&p, dt, 1, false);
        top = fmaxf(top, p.pos.y);
    }
    EXPECT_GT(top, rest + 0.9f);
}

// Over open water a player sinks until its feet would pass the bottom; it
// then stands in the water layer and wades.
TEST_F(PlayerPhysics, WaterAndWading) {
    struct {
        int ground;  // render layer of the ground under the player, -1 for none
        bool wade;
    } cases[] = {{-1, true}, {0, true}, {1, false}, {10, false}};
    int cx = 64;
    // Each case moves 64 cells along, so that the floor of an earlier case does not lie under the
    // player.
    for (const auto& c : cases) {
        cx += 64;
        if (c.ground >= 0)
            pt_floor(c.ground, cx);
        player_body p = pt_player(cx + 0.5f, 40.0f, 256.5f);
        // Ends at the landing. The limit of ten seconds turns a player that does not land into a
        // failed check instead of an endless loop.
        for (int i = 0; i < 600 && p.airborne; i++)
            player_physics_step(&p, 1.0f / 60, 1, false);
        EXPECT_FALSE(p.airborne) << "ground " << c.ground;
        // Ground in layer 0 gives the same result as no ground, because the collision test reads
        // the water layer from layer 1. From layer 1 up the player stands dry.
        EXPECT_EQ(p.wade, c.wade) << "ground " << c.ground;
        // The feet are 2.25 below the position, and protocol z grows downward, so the distance is
        // added. A wading player has them in the water layer, from 63 up to 64.
        float feet = 63.0f - p.pos.y + 2.25f;  // protocol z of the feet
        if (c.wade) {
            EXPECT_GT(63.0f - p.pos.y, 61.0f);
            EXPECT_GE(feet, 63.0f);
            EXPECT_LT(feet, 64.0f);
        }
    }
}

TEST_F(PlayerPhysics, WaterSounds) {
    const float dt = 1.0f / 60;
    player_body p = pt_standing(256.5f, 256.5f, 0);
    ASSERT_TRUE(p.wade);
    p.jump = 1;
    EXPECT_EQ(sound_files(player_physics_step(&p, dt, 1, false)), "wav/waterjump.wav");
    std::string landing;
    // Stops at the first step that makes a sound, so an unexpected sound in mid-air fails the
    // comparison instead of being skipped.
    for (int i = 0; i < 120 && landing.empty(); i++)
        landing = sound_files(player_physics_step(&p, dt, 1, false));
    EXPECT_EQ(landing, "wav/waterland.wav");
}

// Finds a starting vertical speed (protocol frame) that gravity turns into exactly `target`.
float fall_speed_for(float target, float dt) {
    // Solves the step's own formula (v + dt) / (dt + 1) for v: a target of 0.24 at dt 1/64 gives
    // 0.228125. Rounding can leave the result a little off the target.
    float v = target * (dt + 1.0f) - dt;
    for (int i = 0; i < 64; i++) {
        float got = (v + dt) / (dt + 1.0f);
        if (got == target)
            return v;
        // Moves to the next float toward the target and tries again. The bounds of 1 and -1 only
        // give the direction, so v must lie between them.
        v = nextafterf(v, got < target ? 1.0f : -1.0f);
    }
    ADD_FAILURE() << "no start speed for " << target;
    return v;
}

TEST_F(PlayerPhysics, LandingThresholds) {
    pt_floor(10);
    // A power of two, so dt and dt + 1 are exact in float. The thresholds are tested to the last
    // bit, and a rounded dt would blur them.
    const float dt = 1.0f / 64;
    // Both limits are exclusive: 0.24 itself lands silently and the next float above it makes a
    // sound, and likewise 0.58 still gives the plain landing.
    struct {
        float vz;
        const char* sound;
        bool halved;
    } cases[] = {
        {0.2f, "", false},
        {0.24f, "", false},
        {nextafterf(0.24f, 1.0f), "wav/land.wav", true},
        {0.4f, "wav/land.wav", true},
        {0.58f, "wav/land.wav", true},
        {nextafterf(0.58f, 1.0f), "wav/fallhurt.wav", true},
        {0.9f, "wav/fallhurt.wav", true},
    };
    for (const auto& c : cases) {
        player_body p = pt_standing(256.5f, 256.5f, 10);
        float rest = p.pos.y;
        // Already at standing height but marked as airborne, so the very first step is the
        // landing.
        p.airborne = 1;
        p.velocity = {0.2f, -fall_speed_for(c.vz, dt), 0};
        player_step_result r = player_physics_step(&p, dt, 1, false);
        EXPECT_EQ(sound_files(r), c.sound) << "vz " << c.vz;
        // The player was airborne when the step began, so the friction is that of the air, dt + 1,
        // and not that of the ground. A landing that makes a sound halves the result.
        float vx = 0.2f / (dt + 1.0f);
        EXPECT_FLOAT_EQ(p.velocity.x, c.halved ? vx * 0.5f : vx) << "vz " << c.vz;
        EXPECT_EQ(p.velocity.y, 0.0f);
        EXPECT_FALSE(p.airborne);
        EXPECT_NEAR(p.pos.y, rest, 1e-4f) << "a landing step does not move the body down";
    }
}

struct climb_case {
    uint8_t keys;
    vec3 look;
    bool climbs;
    const char* why;
};

// A floor at layer 10 with a one-block step (layer 11) from x = 258 on.
TEST_F(PlayerPhysics, StepUp) {
    pt_floor(10);
    for (int x = 258; x < 272; x++)
        for (int z = 240; z < 272; z++)
            map_set(x, 11, z, PT_STONE);
    // The look may point down by less than 0.5: -0.49 still climbs and -0.5 does not. Sprinting
    // and crouching rule a climb out whatever the look.
    climb_case cases[] = {
        {PLAYER_KEY_FORWARD, {1, 0, 0}, true, "walking"},
        {PLAYER_KEY_FORWARD, {0.87f, -0.49f, 0}, true, "looking slightly down"},
        {PLAYER_KEY_FORWARD | PLAYER_KEY_SPRINT, {1, 0, 0}, false, "sprinting"},
        {PLAYER_KEY_FORWARD | PLAYER_KEY_CROUCH, {1, 0, 0}, false, "crouching"},
        {PLAYER_KEY_FORWARD, {0.86f, -0.5f, 0}, false, "looking down"},
    };
    for (const auto& c : cases) {
        // Only the crouch key decides the starting height; the full key set is put in below.
        player_body p = pt_standing(256.5f, 256.5f, 10, c.keys & PLAYER_KEY_CROUCH);
        float floor_y = p.pos.y;
        p.input_keys = c.keys;
        p.orientation = c.look;
        for (int i = 0; i < 60; i++)
            player_physics_step(&p, 1.0f / 60, 1, false);
        if (c.climbs) {
            // With a half width of 0.45, passing 258.45 means that the whole body is over the step
            // and not just its front.
            EXPECT_GT(p.pos.x, 258.45f) << c.why;
            EXPECT_NEAR(p.pos.y, floor_y + 1.0f, 0.02f) << c.why;
            // The clock starts at 100 s, so any climb leaves a time above zero, and 0 means that
            // none took place.
            EXPECT_GT(p.last_climb_time, 0) << c.why;
        } else {
            EXPECT_LE(p.pos.x, 258.0f - 0.45f + 0.001f) << c.why;
            EXPECT_NEAR(p.pos.y, floor_y, 0.01f) << c.why;
            EXPECT_EQ(p.last_climb_time, 0.0f) << c.why;
        }
    }
}

// The step that climbs: one block up, both speeds halved. When X climbed
// into a corner, a blocked Y neither moves nor loses its speed.
TEST_F(PlayerPhysics, ClimbStep) {
    pt_floor(10);
    // Raises everything from 258 on in either axis, so the player at 257.5 stands in an inner
    // corner with its sides at 257.95, just short of both walls.
    for (int x = 240; x < 272; x++)
        for (int z = 240; z < 272; z++)
            if (x >= 258 || z >= 258)
                map_set(x, 11, z, PT_STONE);
    const float dt = 1.0f / 60;
    struct {
        float vz;
        float z_after;
        const char* why;
    } cases[] = {
        {0, 257.5f, "straight at the step"},
        {0.2f, 257.5f, "into the corner"},
    };
    for (const auto& c : cases) {
        player_body p = pt_standing(257.5f, 257.5f, 10);
        float rest = p.pos.y;
        p.velocity = {0.2f, 0, c.vz};
        player_physics_step(&p, dt, 1, false);
        // 0.2 / (64/60) = 0.1875. Times dt * 32 that is a move of 0.1, which takes the front from
        // 257.95 to 258.05 and into the step.
        float v = 0.2f / (dt * 4.0f + 1.0f);
        EXPECT_FLOAT_EQ(p.pos.x, 257.5f + v * (dt * 32.0f)) << c.why;
        // Compared exactly, since a blocked axis must leave the coordinate untouched and not
        // merely close.
        EXPECT_EQ(p.pos.z, c.z_after) << c.why;
        EXPECT_FLOAT_EQ(p.velocity.x, v * 0.5f) << c.why;
        // In the corner this is 0.1875 * 0.5 = 0.09375: the climb halves the blocked speed, where
        // an ordinary wall would clear it.
        EXPECT_FLOAT_EQ(p.velocity.z, c.vz / (dt * 4.0f + 1.0f) * 0.5f) << c.why;
        EXPECT_NEAR(p.pos.y, rest + 1.0f, 1e-4f) << c.why;
        EXPECT_TRUE(p.airborne) << c.why;
    }
}

// After a step-up the eye starts one block low and rises over 0.25 s;
// `set_clock` puts the core's clock at a time given as 200 s plus an offset.
void pt_eye_rises_after_climb(void (*set_clock)(double offset)) {
    pt_floor(10);
    for (int z = 240; z < 272; z++)
        map_set(258, 11, z, PT_STONE);
    // The eye is lowered by 1 - later / 0.25: half a block after 0.125 s, 0.2 after 0.2 s, nothing
    // from 0.25 s on. Crouching drops the offset at once.
    struct {
        float later;
        bool crouch;
        float lowered;
    } cases[] = {{0, false, 1.0f}, {0.125f, false, 0.5f}, {0.2f, false, 0.2f}, {0.3f, false, 0},
                 {0.1f, true, 0}};
    for (const auto& c : cases) {
        player_body p = pt_standing(257.5f, 256.5f, 10);
        p.input_keys = PLAYER_KEY_FORWARD;
        // Fast enough to reach the step at 258 within one step of 1/60 s; from rest the first step
        // would fall short.
        p.velocity.x = 0.2f;
        set_clock(0);
        player_physics_step(&p, 1.0f / 60, 1, false);
        ASSERT_GT(p.last_climb_time, 199.9f) << "the fixture must climb in one step";
        p.input_keys = c.crouch ? PLAYER_KEY_CROUCH : 0;
        p.velocity = {0, 0, 0};
        set_clock(c.later);
        // A step of zero length moves nothing and only works out the eye again for the new time.
        player_physics_step(&p, 0, 1, false);
        EXPECT_NEAR(p.pos.y - p.eye.y, c.lowered, 2e-3f) << "after " << c.later << " s";
    }
}

TEST_F(PlayerPhysics, EyeRisesAfterClimb) {
    // The lambda becomes a plain function pointer, so it cannot capture; whatever it sets has to
    // be global.
    pt_eye_rises_after_climb([](double offset) { window_clock_set(200.0 + offset); });
}

// The same on a clock a month on (a server's): the times keep their
// sub-millisecond steps, where a float count would be 0.25 s coarse.
TEST_F(PlayerPhysics, EyeRisesAfterClimbOnAClockAMonthOn) {
    sim_clock_use(pt_clock);
    pt_eye_rises_after_climb([](double offset) { pt_clock_reading = 30.0 * 86400 + 200.1 + offset; });
}

// With the window clock, what the physics computes from its readings is
// exactly what float arithmetic on the window clock gives.
TEST_F(PlayerPhysics, WindowClockDifferencesAreTheFloatOnes) {
    // The results must be equal to the bit, coarse ones included. Near 3.5e6 floats are 0.25
    // apart, so the time 1/60 s earlier rounds to the same value and the difference is 0.
    const struct {
        double now, earlier;
    } cases[] = {{100.0, 99.99}, {1e5 + 0.3, 1e5}, {86400.7, 0.001}, {3.5e6, 3.5e6 - 1.0 / 60}, {0.016, 0},
                 {7.25, 7.25}};
    for (const auto& c : cases) {
        window_clock_hold(c.now);
        float earlier = (float)c.earlier;
        EXPECT_EQ(sim_clock_since(earlier), window_clock() - earlier) << c.now << " - " << c.earlier;
        EXPECT_EQ(sim_clock_now(), (double)window_clock()) << c.now;
    }
    window_clock_set(100.0);
}

// Footsteps come at most once per interval while moving fast enough on the
// ground; the leg swing reverses with the same interval.
TEST_F(PlayerPhysics, FootstepsAndWalkPhase) {
    pt_floor(10);
    player_body p = pt_standing(256.5f, 256.5f, 10);
    p.input_keys = PLAYER_KEY_FORWARD;
    p.velocity = {0.3f, 0, 0};
    // Both times lie far before the clock's 50 s, so a footstep and a turn of the leg swing are
    // due in the first step.
    p.footstep_time = 0;
    p.walk_anim_time = 0;
    // Draws the number that the physics will draw, then seeds again so that the step starts from
    // the same place in the sequence.
    srand(7);
    int expected = rand() % 4 + 1;
    srand(7);
    int seed_before = rand_seed;
    window_clock_set(50.0);
    player_step_result r = player_physics_step(&p, 1.0f / 60, 3, false);
    ASSERT_EQ(r.sound_count, 1);
    EXPECT_EQ(r.sounds[0].kind, PLAYER_SOUND_FOOTSTEP);
    EXPECT_EQ(r.sounds[0].variant, expected) << "the variant comes from the standard generator";
    EXPECT_EQ(rand_seed, seed_before) << "the program's own generator is not disturbed";
    EXPECT_EQ(r.sounds[0].follow_id, 3);
    EXPECT_NEAR(p.footstep_time, 50.0f, 0.01f);
    EXPECT_EQ(p.walk_anim_phase, 1);

    // The rows build on each other, because each sound restarts the interval. The sprint row is
    // 0.39 s after the sound at 50.51: past the sprinting interval, but too early for walking. The
    // last two rows are long past both, so only the speed or the missing key keeps them silent.
    struct {
        double at;
        uint8_t keys;
        float speed;
        int sounds;
        const char* why;
    } steps[] = {
        {50.4, PLAYER_KEY_FORWARD, 0.3f, 0, "within the walking interval"},
        {50.51, PLAYER_KEY_FORWARD, 0.3f, 1, "after the walking interval"},
        {50.9, PLAYER_KEY_FORWARD | PLAYER_KEY_SPRINT, 0.3f, 1, "sprinting interval 0.3846154"},
        {51.5, PLAYER_KEY_FORWARD, 0.1f, 0, "too slow"},
        {52.5, 0, 0.3f, 0, "no movement key"},
    };
    for (const auto& s : steps) {
        p.input_keys = s.keys;
        // Set again for each row, as friction and the keys changed the speed in the step before.
        p.velocity = {s.speed, 0, 0};
        window_clock_set(s.at);
        EXPECT_EQ(player_physics_step(&p, 1.0f / 60, 3, false).sound_count, s.sounds) << s.why;
    }
}

TEST_F(PlayerPhysics, WadeFootstepsAndLocalFlag) {
    player_body p = pt_standing(256.5f, 256.5f, 0);
    ASSERT_TRUE(p.wade);
    p.input_keys = PLAYER_KEY_RIGHT;
    p.velocity = {0, 0, 0.3f};
    player_step_result r = player_physics_step(&p, 1.0f / 60, 5, true);
    ASSERT_EQ(r.sound_count, 1);
    // The flag passed as the last argument comes back in the result, so whoever plays the sounds
    // can tell the local player's from the others'.
    EXPECT_TRUE(r.local);
    std::string file = player_sound_file(&r.sounds[0]);
    EXPECT_EQ(file.substr(0, 8), "wav/wade") << file;
    EXPECT_GE(r.sounds[0].variant, 1);
    EXPECT_LE(r.sounds[0].variant, 4);
}

// A dead body bounces off the ground with 0.36 of its speed, vertically reversed.
TEST_F(PlayerPhysics, DeadBodyBounces) {
    pt_floor(10);  // the block spans render y 10..11
    // Positions move by velocity * dt * 32, and that factor is 1 here. From 11.5 at -0.5, gravity
    // makes the speed -0.53125 and the move would end at 10.96875, inside the block.
    const float dt = 1.0f / 32;  // one step moves by the velocity
    struct {
        float y, vy;
        bool touches;
    } cases[] = {{11.6f, -0.2f, false}, {11.5f, -0.5f, true}, {11.05f, 0, true}};
    for (const auto& c : cases) {
        player_body p = pt_player(256.5f, c.y, 256.5f);
        p.alive = 0;
        p.velocity = {0.5f, c.vy, -0.25f};
        player_step_result r = player_physics_step(&p, dt, 1, false);
        EXPECT_FALSE(r.living);
        EXPECT_EQ(r.sound_count, 0);
        float vy = c.vy - dt;
        // A touch undoes the move and scales all three speeds; only the vertical one changes sign.
        // Without a touch the horizontal speed carries on with no friction.
        if (c.touches) {
            EXPECT_FLOAT_EQ(p.velocity.x, 0.5f * 0.36f);
            EXPECT_FLOAT_EQ(p.velocity.y, vy * -0.36f);
            EXPECT_FLOAT_EQ(p.velocity.z, -0.25f * 0.36f);
            EXPECT_EQ(p.pos.y, c.y) << "the body stays where it touched";
        } else {
            EXPECT_FLOAT_EQ(p.velocity.y, vy);
            EXPECT_FLOAT_EQ(p.pos.x, 256.5f + 0.5f * dt * 32.0f);
            EXPECT_FLOAT_EQ(p.pos.y, c.y + vy * dt * 32.0f);
        }
    }
}

TEST_F(PlayerPhysics, DeadBodyComesToRest) {
    pt_floor(10);
    player_body p = pt_player(256.5f, 20.0f, 256.5f);
    p.alive = 0;
    for (int i = 0; i < 600; i++)
        player_physics_step(&p, 1.0f / 60, 1, false);
    // The body reaches 0.075 below its position, so this compares its underside with the top of
    // the floor.
    EXPECT_GT(p.pos.y - 0.075f, 11.0f) << "never sinks into the floor";
    EXPECT_LT(p.pos.y, 11.5f);
    EXPECT_LT(fabsf(p.velocity.y), 0.05f);
}

// Standing up needs 0.9 more height. An airborne player with room below extends downward and its
// position stays; otherwise the body is raised, or blocked when there is no room above. A ceiling
// at 14 leaves three free layers over the floor, enough to rise, and one at 13 leaves two, which
// are not.
TEST_F(PlayerPhysics, Uncrouch) {
    struct {
        int ceiling;  // render layer of a ceiling over the floor at 10, -1 for none
        bool airborne;
        float lift;  // how far above the floor the crouched player floats
        int result;
        float rises;
    } cases[] = {
        {-1, false, 0, PLAYER_UNCROUCH_RAISED, 0.9f},
        {14, false, 0, PLAYER_UNCROUCH_RAISED, 0.9f},
        {13, false, 0, PLAYER_UNCROUCH_BLOCKED, 0},
        {14, true, 1.0f, PLAYER_UNCROUCH_EXTENDED, 0},
        {-1, false, 1.0f, PLAYER_UNCROUCH_RAISED, 0.9f},
        {-1, true, 0, PLAYER_UNCROUCH_RAISED, 0.9f},
        {13, true, 0, PLAYER_UNCROUCH_BLOCKED, 0},
    };
    int cx = 64;
    for (const auto& c : cases) {
        cx += 64;
        pt_floor(10, cx);
        if (c.ceiling >= 0)
            pt_floor(c.ceiling, cx);
        player_body p = pt_standing(cx + 0.5f, 256.5f, 10, PLAYER_KEY_CROUCH);
        p.pos.y += c.lift;
        // Set separately from the lift, so the table can pair a floating player with the grounded
        // state, where it is raised although there is room below.
        p.airborne = c.airborne;
        p.eye = p.pos;
        vec3 before = p.pos;
        EXPECT_EQ(player_physics_uncrouch(&p), c.result) << "ceiling " << c.ceiling << " airborne " << c.airborne;
        EXPECT_NEAR(p.pos.y, before.y + c.rises, 1e-4f);
        // The eye must move by the same amount as the body; otherwise the view would jump or lag
        // when the player stands up.
        EXPECT_NEAR(p.eye.y, before.y + c.rises, 1e-4f);
        EXPECT_NEAR(p.pos.x, before.x, 1e-4f);
    }
}

TEST(PlayerSmall, EyeOffsetAndBodyLift) {
    // Zeroed, so the body counts as dead at first. The crouch key stays set through both lift
    // checks, and only alive differs between them.
    player_body p = {};
    EXPECT_EQ(player_eye_offset(&p), 1.1f);
    p.input_keys = PLAYER_KEY_CROUCH;
    EXPECT_EQ(player_eye_offset(&p), 1.05f);
    EXPECT_EQ(player_body_lift(&p), 1.0f);
    p.alive = 1;
    EXPECT_EQ(player_body_lift(&p), 0.0f);
}

}  // namespace
