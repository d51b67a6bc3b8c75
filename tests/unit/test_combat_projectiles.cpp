// Grenades, tracers and particles: flight, bounces, explosions, pools, and
// that the server's grenade flight explodes where the client's does.
#include <gtest/gtest.h>

#include <cmath>

#include "aabb.h"
#include "grenade.h"
#include "grenade_physics.h"
#include "map.h"
#include "network_packets.h"
#include "particle.h"
#include "sound.h"
#include "tracer.h"
#include "window_clock.h"

namespace {

// Colours are packed with the top byte left at zero, which lets the water test compare WATER
// directly with a particle's colour.
constexpr uint32_t STONE = 0x00808080;
constexpr uint32_t WATER = 0x00A05010;

// Every test here starts with empty pools, no sound requested and the clock held at 100 s. Time
// then moves only through wait, while the update functions get their own dt, so a test has to
// advance both. Map calls use render axes with y up; the grenade physics uses protocol axes, where
// protocol (x, y, z) is render (x, 63 - z, y).
struct Projectiles : testing::Test {
    void SetUp() override {
        map_init();
        particle_init();
        tracer_init();
        tracer_reset();
        grenade_reset();
        sound_last_requested = nullptr;
        window_clock_set(100);
        // Water everywhere at layer 0; ground at layer 1..9 over a square.
        for (int x = 0; x < 512; x++)
            for (int z = 0; z < 512; z++)
                map_set(x, 0, z, WATER);
        // The top face of layer 9 lies at height 10, which is the ground level the grenade, tracer
        // and particle tests count from. Outside this square only the water layer exists.
        for (int x = 200; x < 300; x++)
            for (int z = 200; z < 300; z++)
                for (int y = 1; y <= 9; y++)
                    map_set(x, y, z, STONE);
    }
    // Moves the clock and nothing else; no projectile is updated until the test calls its update
    // function.
    static void wait(double s) { window_clock_set(window_clock() + s); }
};

TEST_F(Projectiles, GrenadeWithFuseZeroExplodesOnTheNextUpdateWhereItIs) {
    // A fuse of zero has run out by the first update. The grenade hangs at rest 2 blocks above the
    // ground, so the explosion is not caused by an impact.
    grenade* g = grenade_add();
    g->fuse = 0;
    g->pos = {250.5f, 12.0f, 250.5f};
    g->velocity = {0, 0, 0};
    wait(1.0 / 60);
    grenade_simulate(1.0f / 60, false);
    EXPECT_EQ(grenade_active_count(), 0);
    EXPECT_EQ(sound_last_requested, &sound_fx.explode);
    ASSERT_EQ(particle_active_count(), 64);
    for (const particle& p : particles)
        if (p.active) {
            // The particles start 1.5 above the grenade: 12.0 + 1.5 = 13.5.
            EXPECT_FLOAT_EQ(p.y, 13.5f);
            EXPECT_EQ(p.color, 80 | 80 << 8 | 80 << 16);
        }
}

TEST_F(Projectiles, GrenadeOverWaterUsesTheWaterSoundAndColour) {
    grenade* g = grenade_add();
    g->fuse = 0;
    g->pos = {100.5f, 0.5f, 100.5f};
    wait(0.02);
    grenade_simulate(0.02f, false);
    EXPECT_EQ(sound_last_requested, &sound_fx.waterexplode);
    for (const particle& p : particles)
        if (p.active) {
            EXPECT_EQ(p.color, (int)WATER);
        }
}

TEST_F(Projectiles, CellTestWrapsAroundTheMapAndBoundsTheHeight) {
    // Render y 30 is protocol z 63 - 30 = 33, and render z becomes protocol y.
    map_set(511, 30, 7, STONE);  // protocol (511, 7, 33)
    map_set(3, 30, 0, STONE);    // protocol (3, 0, 33)
    struct Case {
        int x, y, z;
        bool solid;
    } cases[] = {
        {-1, 7, 33, true},   {511, 7, 33, true}, {3, 512, 33, true}, {3, -512, 33, true} /* one wrap lands on y 0 */,
        {100, 100, -1, false}, {100, 100, 64, true}, {250, 250, 63, true}, {100, 100, 40, false},
    };
    // Column -1 wraps to 511 and row 512 to 0, so both find the blocks set above. Heights do not
    // wrap: z -1 is above the map and open, z 64 is below it and solid. Protocol z 63 is render
    // layer 0, the water, which counts as solid too.
    for (const Case& c : cases)
        EXPECT_EQ(grenade_cell_solid(c.x, c.y, c.z), c.solid) << c.x << ", " << c.y << ", " << c.z;
}

TEST_F(Projectiles, GrenadeLeavingTheMapHitsTheOppositeSide) {
    map_set(511, 30, 7, STONE);
    // Moving toward -x from 0.1, one step would end in cell -1, which wraps to the stone in column
    // 511.
    vec3 pos = {0.1f, 7.5f, 33.5f}, vel = {-0.5f, 0, 0};
    int r = grenade_step(&pos, &vel, 1.0f / 60);
    EXPECT_EQ(r, GRENADE_STEP_BOUNCED);
    EXPECT_FLOAT_EQ(pos.x, 0.1f) << "back to where it was";
    // The blocked axis turns round and keeps 0.36 of its speed, so -0.5 becomes +0.18.
    EXPECT_NEAR(vel.x, 0.5f * 0.36f, 1e-6f);
}

TEST_F(Projectiles, SlowBounceIsSilentAndAFastOneIsHeard) {
    // Ground top at render layer 9: protocol z 54 is solid.
    const struct {
        float vz;
        int result;
    } cases[] = {{0.05f, GRENADE_STEP_SLID}, {0.5f, GRENADE_STEP_BOUNCED}};
    for (const auto& c : cases) {
        // Protocol z grows downwards, so a positive vz falls. The start is 0.01 above solid cell
        // 54 (63 - 9), close enough for even the slow case to reach it within one step.
        vec3 pos = {250.5f, 250.5f, 53.99f}, vel = {0, 0, c.vz};
        EXPECT_EQ(grenade_step(&pos, &vel, 0.02f), c.result);
        EXPECT_LT(vel.z, 0) << "the vertical component turned";
    }
}

TEST_F(Projectiles, FullGrenadePoolHandsOutTheLastSlotWithItsOldTime) {
    for (int i = 0; i < GRENADE_MAX; i++)
        grenade_add()->fuse = 3;
    // Read before the clock moves on, so a refreshed time would differ from it by a second.
    float old = grenades[GRENADE_MAX - 1].created;
    wait(1);
    grenade* g = grenade_add();
    // With no free slot the caller still gets a usable pointer instead of null, at the cost of the
    // grenade that held the last slot. The active count therefore stays at GRENADE_MAX.
    EXPECT_EQ(g, &grenades[GRENADE_MAX - 1]);
    EXPECT_EQ(g->created, old);
    EXPECT_EQ(grenade_active_count(), GRENADE_MAX);
}

// The server flies its grenades with the core's flight in the protocol
// frame at its own tick; the client's explosion lands in the same place.
TEST_F(Projectiles, ServerFlightExplodesWhereTheClientsGrenadeDoes) {
    for (int y = 10; y <= 20; y++)
        map_set(240, y, 250, STONE);  // a wall to bounce off
    // Protocol z 63 - 12 is render height 12, 2 above the ground. The throw goes toward -x, at the
    // wall in column 240, and upwards because z is negative.
    const vec3 start = {250.5f, 250.5f, 63 - 12.0f}, throw_velocity = {-0.9f, 0, -0.3f};
    const float fuse = 2.0f, dt = 1.0f / 60;
    grenade* g = grenade_add();
    g->fuse = fuse;
    g->pos = network_position_to_render(start);
    g->velocity = network_direction_to_render(throw_velocity);
    vec3 spos = start, svel = throw_velocity;
    bool server_exploded = false;
    float t0 = window_clock();
    // 200 steps are about 3.3 s, well past the 2 s fuse, so the bound only matters if the grenade
    // fails to explode.
    for (int i = 0; i < 200 && grenade_active_count(); i++) {
        wait(dt);
        // Saved before the update because the grenade may retire during it, and then the position
        // from before that step is the one to compare.
        vec3 before = g->pos;
        grenade_simulate(dt, false);
        // The server's flight runs after the client's in the same pass, with the same dt and an
        // age taken from the same clock. Once it has exploded it must not be stepped again, or
        // spos would move away from the explosion.
        if (!server_exploded && grenade_fly(&spos, &svel, window_clock() - t0, fuse, dt, nullptr)) {
            server_exploded = true;
            vec3 client = network_position_from_render(grenades[0].active ? g->pos : before);
            EXPECT_NEAR(client.x, spos.x, 1e-3f);
            EXPECT_NEAR(client.y, spos.y, 1e-3f);
            EXPECT_NEAR(client.z, spos.z, 1e-3f);
        }
    }
    EXPECT_TRUE(server_exploded);
    EXPECT_EQ(grenade_active_count(), 0);
    // The wall fills x 240 to 241, so a grenade that had passed through would end below this.
    EXPECT_GT(spos.x, 240.9f) << "it bounced off the wall";
}

TEST_F(Projectiles, TracerFiredStraightDownFliesUntilTheGroundIsWithinItsStep) {
    // It starts a quarter of its velocity ahead, at 40 - 2 = 38, which leaves 28 blocks to the
    // ground top at 10.
    tracer_add(0, 250.5f, 40.0f, 250.5f, 0, -8, 0);
    const float dt = 1.0f / 60;  // 4.27 blocks a step
    wait(dt);
    tracer_update(dt);
    EXPECT_EQ(tracer_active_count(), 1) << "the ground is 28 blocks away";
    int steps = 1;
    while (tracer_active_count() && steps < 30) {
        wait(dt);
        tracer_update(dt);
        steps++;
    }
    EXPECT_EQ(tracer_active_count(), 0);
    // 28 / 4.27 is about 6.6 steps, so fewer than 6 would mean it stopped early. The impact sound
    // below tells a hit from a tracer that merely ran out of time.
    EXPECT_GE(steps, 6);
    EXPECT_EQ(sound_last_requested, &sound_fx.impact);
    EXPECT_GT(tracers[0].pos[1], 10.0f) << "it never went into the ground";
}

TEST_F(Projectiles, TracerRetiresAfterHalfASecondAndAFullPoolTakesNoMore) {
    tracer_add(1, 100.5f, 40, 100.5f, 8, 0, 0);
    EXPECT_FLOAT_EQ(tracers[0].pos[0], 102.5f) << "starts a quarter step ahead";
    wait(0.51);
    // The tiny dt shows that age is taken from the clock and not summed from the steps.
    tracer_update(0.001f);
    EXPECT_EQ(tracer_active_count(), 0);
    for (int i = 0; i < TRACER_MAX + 5; i++)
        tracer_add(2, 100, 40, 100, 1, 0, 0);
    EXPECT_EQ(tracer_active_count(), TRACER_MAX);
}

TEST_F(Projectiles, ParticleSizesAndSpeedsUseTheGeneratorsRange) {
    particle_create(0x123456, 100, 40, 100, 2.5f, 1, 200, 0.1f, 0.25f);
    int n = 0;
    for (const particle& p : particles) {
        if (!p.active)
            continue;
        n++;
        EXPECT_GE(p.size, 0.1f);
        EXPECT_LE(p.size, 0.25f);
        EXPECT_NEAR(std::sqrt(p.vx * p.vx + p.vy * p.vy + p.vz * p.vz), 2.5f, 1e-4f);
        EXPECT_EQ(p.type, PARTICLE_CUBE);
    }
    EXPECT_EQ(n, 200);
}

TEST_F(Projectiles, ParticleLifetimesDependOnSize) {
    const struct {
        float size, lives_at, gone_at;
    } cases[] = {{0.1f, 1.79f, 1.81f}, {0.5f, 1.95f, 1.97f}};
    // Each pair brackets the moment a particle vanishes: 1.8 s for size 0.1 and 1.96 s for 0.5.
    // Both fit 2 * (1 - 0.01 / size), which also gives the 1.9 s quoted for size 0.2 in the next
    // test.
    for (const auto& c : cases) {
        particle_reset();
        particle_create(0, 100, 40, 100, 0, 1, 1, c.size, c.size);
        float first = window_clock();
        particle_update(0.001f);
        window_clock_set(first + c.lives_at);
        particle_update(0.001f);
        EXPECT_EQ(particle_active_count(), 1) << c.size;
        window_clock_set(first + c.gone_at);
        particle_update(0.001f);
        EXPECT_EQ(particle_active_count(), 0) << c.size;
    }
}

TEST_F(Projectiles, ParticleOnFlatGroundComesToRest) {
    particle_create(0, 250.5f, 10.2f, 250.5f, 0, 1, 1, 0.2f, 0.2f);
    particle& p = particles[0];
    // Created with speed 0 and pushed by hand, so the sideways motion is known exactly. The pool
    // was empty, so the particle is in slot 0.
    p.vx = 3;
    p.vz = -2;
    for (int i = 0; i < 100; i++) {  // 1.7 s: it shrinks away at 1.9
        wait(1.0 / 60);
        particle_update(1.0f / 60);
    }
    ASSERT_EQ(p.active, 1);
    EXPECT_EQ(p.vx, 0);
    EXPECT_EQ(p.vz, 0);
    // Half its size above the ground top: 10 + 0.1.
    EXPECT_NEAR(p.y, 10.1f, 0.2f) << "resting on the ground";
}

TEST_F(Projectiles, ParticlesFallThroughTheWaterLayer) {
    particle_create(0, 100.5f, 1.5f, 100.5f, 0, 1, 1, 0.2f, 0.2f);
    // Half a second, well within the particle's lifetime, so slot 0 still holds it when its height
    // is read.
    for (int i = 0; i < 30; i++) {
        wait(1.0 / 60);
        particle_update(1.0f / 60);
    }
    EXPECT_LT(particles[0].y, 0.0f);
}

TEST_F(Projectiles, FullParticlePoolCreatesNothingAndReplacesNothing) {
    particle_create(1, 100, 40, 100, 1, 1, PARTICLE_MAX, 0.1f, 0.1f);
    ASSERT_EQ(particle_active_count(), PARTICLE_MAX);
    wait(1);
    particle_create(2, 100, 40, 100, 1, 1, 8, 0.1f, 0.1f);
    // A slot that had been reused would show colour 2.
    for (const particle& p : particles)
        EXPECT_EQ(p.color, 1);
}

}  // namespace

namespace {

// The particles' own box test reads fewer cells than the general one; on
// random boxes around blocks, cell edges and the map's borders it answers the same.
TEST(ParticleTerrain, SameAnswerAsTheGeneralBoxTest) {
    map_init();
    for (int x = 0; x < 8; x++)
        for (int z = 0; z < 8; z++)
            for (int y = 0; y < 6; y++)
                if ((x * 7 + y * 3 + z * 5) % 4 == 0)
                    map_set(x, y, z, STONE);
    map_set(511, 3, 511, STONE);
    srand(7);
    int touching = 0;
    for (int i = 0; i < 20000; i++) {
        // About one pick in four is a whole number, which puts box centres exactly on cell edges;
        // the others spread from -1 to span - 1 and so also fall outside the map.
        auto pick = [](float span) { return (float)(rand() % 4) == 0 ? (float)(rand() % (int)span) : (float)rand() / RAND_MAX * span - 1; };
        float x = pick(10), y = pick(8), z = pick(10), s = 0.01f + (float)rand() / RAND_MAX * 0.6f;
        // One box in ten moves to x and z between 501 and 511, near the lone block in the far
        // corner.
        if (i % 10 == 0) {
            x += 502;
            z += 502;
        }
        aabb box;
        aabb_set_size(&box, s, s, s);
        aabb_set_center(&box, x, y, z);
        bool expected = aabb_intersect_terrain(&box, 1);
        ASSERT_EQ(particle_touches(x, y, z, s), expected) << x << ", " << y << ", " << z << " size " << s;
        touching += expected;
    }
    // Guards the comparison itself: if nearly all boxes hit or nearly all missed, equal answers
    // would prove little.
    EXPECT_GT(touching, 2000);
    EXPECT_LT(touching, 18000);
}

}  // namespace
