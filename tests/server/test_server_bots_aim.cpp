// Bots as opponents, on the server's virtual clock: how their aim misses
// over distance, target speed and tracking time, that they hold fire at a
// player who has just spawned and then hit through the server's own checks,
// and how long a switch into or out of watching takes.
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "bots.h"
#include "combat.h"
#include "movement.h"
#include "server_test_support.h"

namespace {

// The share of shots that hit, over many draws of the aim's randomness.
double hit_share(float distance, float speed, float tracked, int shots = 4000) {
    std::mt19937 rng(12345);
    std::normal_distribution<float> normal;
    std::uniform_real_distribution<float> uniform;
    vec3 eye = {100, 256, 30};
    vec3 target = {100 + distance, 256, 30};
    vec3 velocity = {0, speed / 32.0f, 0};  // across the line of sight, blocks per 1/32 s
    int hits = 0;
    for (int i = 0; i < shots; i++)
        hits += bots_aim(eye, target, velocity, tracked, normal(rng), normal(rng), uniform(rng)).hit_type >= 0;
    return (double)hits / shots;
}

TEST(BotAim, MissesMoreAtRangeOnFirstShotsAndAgainstMovingTargets) {
    struct row {
        float distance, speed, tracked;
        double at_least, at_most;
    };
    // Settled on a still target, then the first shot, then a target running
    // across the line of sight (a sprint is about 8 blocks a second).
    const row rows[] = {
        {5, 0, 3, 0.95, 1.0},   {10, 0, 3, 0.75, 0.95}, {20, 0, 3, 0.4, 0.65},  {40, 0, 3, 0.12, 0.28},
        {60, 0, 3, 0.05, 0.14}, {80, 0, 3, 0.02, 0.09}, {10, 0, 0, 0.2, 0.45},  {40, 0, 0, 0.005, 0.06},
        {10, 8, 3, 0.15, 0.35}, {40, 8, 3, 0.08, 0.22},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("distance " + std::to_string(r.distance) + ", speed " + std::to_string(r.speed) +
                     ", tracked " + std::to_string(r.tracked));
        double share = hit_share(r.distance, r.speed, r.tracked);
        EXPECT_GE(share, r.at_least);
        EXPECT_LE(share, r.at_most);
    }
    // Every step out, every faster target and every earlier shot misses more.
    for (float d : {10.0f, 20.0f, 40.0f, 60.0f})
        EXPECT_GT(hit_share(d, 0, 3), hit_share(d * 1.5f, 0, 3)) << d;
    for (float d : {10.0f, 30.0f}) {
        EXPECT_GT(hit_share(d, 0, 3), hit_share(d, 4, 3)) << d;
        EXPECT_GT(hit_share(d, 4, 3), hit_share(d, 8, 3)) << d;
        EXPECT_GT(hit_share(d, 0, 3), hit_share(d, 0, 0.5f)) << d;
    }
}

// Swept from above the head to below the feet, and from the middle out to
// one side, the shot meets the parts in the body's order.
TEST(BotAim, AHitIsThePartTheShotMeets) {
    vec3 eye = {100, 256, 30};
    vec3 head = {110, 256, 30};
    auto parts = [&](bool sideways) {
        std::vector<int> seen;
        for (float n = -12; n <= 12; n += 0.05f) {
            int part = bots_aim(eye, head, {0, 0, 0}, 100, sideways ? n : 0, sideways ? 0 : n, 0).hit_type;
            if (seen.empty() || seen.back() != part)
                seen.push_back(part);
        }
        return seen;
    };
    EXPECT_EQ(parts(false), std::vector<int>({-1, HIT_HEAD, HIT_TORSO, HIT_LEGS, -1}));
    EXPECT_EQ(parts(true), std::vector<int>({-1, HIT_ARMS, HIT_TORSO, HIT_ARMS, -1}));
    // Straight at a still target, settled: the chest.
    bots_shot shot = bots_aim(eye, head, {0, 0, 0}, 100, 0, 0, 0);
    EXPECT_EQ(shot.hit_type, HIT_TORSO);
    EXPECT_NEAR(vec3_length(shot.direction), 1.0f, 1e-5f);
    // A player right overhead or behind is no hit through the body's axis.
    EXPECT_EQ(bots_aim(eye, {100, 256, 20}, {0, 0, 0}, 100, 0, 0, 0).hit_type, -1);
}

struct ServerBots : ServerFixture {
    // A bot (0) and a player of the other team (1), held in the air
    // `gap` blocks apart with nothing between them.
    void hold(float gap) {
        movement_place(0, {150, 256, 4});
        movement_place(1, {150 + gap, 256, 4});
    }
};

// No shot lands in a player's first seconds of a life; then the bot reacts
// and hits, and each hit passes the server's checks (a refused one would do
// no damage).
TEST_F(ServerBots, HoldFireAfterASpawnThenHit) {
    bots_add(1);
    ASSERT_TRUE(server_players[0].bot);
    ASSERT_EQ(server_players[0].team, TEAM_1);
    join(1, TEAM_2, WEAPON_RIFLE, "Target");
    for (int life = 0; life < 3; life++) {
        SCOPED_TRACE("life " + std::to_string(life));
        double spawned = server_players[1].spawned_at;
        double first_hit = 0;
        for (int tick = 0; tick < 60 * 12 && server_players[1].alive; tick++) {
            hold(12);
            int before = server_players[1].health;
            advance(1.0 / 60);
            match_tick(1.0f / 60);
            bots_tick(1.0f / 60);
            if (first_hit == 0 && (!server_players[1].alive || server_players[1].health < before))
                first_hit = clock_now() - spawned;
        }
        ASSERT_GT(first_hit, 0) << "the bot never hit";
        EXPECT_GE(first_hit, 2.3);  // two seconds of grace, then a moment to react
        EXPECT_FALSE(server_players[1].alive) << "the bot kills within 12 s at 12 blocks";
        // The respawn (5 s here), then the next life.
        for (int tick = 0; tick < 60 * 6 && !server_players[1].alive; tick++) {
            advance(1.0 / 60);
            match_tick(1.0f / 60);
            bots_tick(1.0f / 60);
        }
        ASSERT_TRUE(server_players[1].alive);
    }
}

// Into or out of watching takes a second; from team to team the whole delay;
// a dead player keeps the wait it has.
TEST_F(ServerBots, SpectatingTakesASecond) {
    struct row {
        uint8_t from, to;
        bool dead_first;
        double respawn;
    };
    const row rows[] = {
        {TEAM_1, TEAM_SPECTATOR, false, 1},
        {TEAM_SPECTATOR, TEAM_2, false, 1},
        {TEAM_1, TEAM_2, false, 5},
        {TEAM_1, TEAM_SPECTATOR, true, 5},
    };
    int id = 0;
    for (const row& r : rows) {
        SCOPED_TRACE("from " + std::to_string(r.from) + " to " + std::to_string(r.to) +
                     (r.dead_first ? ", dead" : ""));
        join(id, r.from, WEAPON_RIFLE);
        if (r.dead_first)
            combat_kill(id, id, KILL_FALL);
        send(id, PacketChangeTeam{(uint8_t)id, r.to});
        play(r.respawn - 0.1);
        EXPECT_FALSE(server_players[id].alive);
        play(0.2);
        EXPECT_TRUE(server_players[id].alive);
        EXPECT_EQ(server_players[id].team, r.to);
        id++;
    }
}

}  // namespace
