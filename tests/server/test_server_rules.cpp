// The server's limits on their own, with a virtual clock: paces, packet
// rates, movement credit, the gun, text cleaning, datagram sources and the
// tick. Each exploit is a refused case; honest use at the limit passes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "network_packets.h"
#include "rules.h"
#include "weapon_table.h"

namespace {

constexpr double DAY = 86400.0;
constexpr double START = 30 * DAY;  // a server up for a month

// Events at the given times; how many the pace allows.
int allowed(const std::vector<double>& times, double interval, double tolerance) {
    rules_pace p{};
    int n = 0;
    for (double t : times)
        n += rules_pace_take(&p, START + t, interval, tolerance);
    return n;
}

}  // namespace

TEST(ServerRulesPace, SpacingBurstsAndRefusals) {
    struct row {
        const char* what;
        std::vector<double> times;
        double interval, tolerance;
        int expected;
    } rows[] = {
        {"spade swings 0.2 s apart", {0, 0.2, 0.4, 0.6}, RULES_SPADE_INTERVAL, RULES_SPADE_TOLERANCE, 4},
        {"two spade hits in the same millisecond", {1.0, 1.0005}, RULES_SPADE_INTERVAL, RULES_SPADE_TOLERANCE, 1},
        {"a swing a little early (jitter)", {0, 0.16}, RULES_SPADE_INTERVAL, RULES_SPADE_TOLERANCE, 2},
        {"digs every 0.5 s", {0, 0.5, 1.0, 1.5, 2.0}, RULES_DIG_INTERVAL, RULES_DIG_TOLERANCE, 3},
        {"a burst of 10 against a tolerance of 3 intervals", std::vector<double>(10, 5.0), 1.0, 3.0, 4},
        {"a refused event does not push the next one back", {0, 0.1, 0.1, 0.1, 1.0}, 1.0, 0.0, 2},
    };
    for (const row& r : rows)
        EXPECT_EQ(allowed(r.times, r.interval, r.tolerance), r.expected) << r.what;
}

TEST(ServerRulesFlood, EveryKindIsCappedNearWhatAClientSends) {
    // A flood of each kind for one second: what passes stays within the
    // kind's rate plus its burst, and a real client's rate always passes.
    struct row {
        uint8_t id;
        const char* what;
        int honest_per_second;  // what a real client sends at most
    } rows[] = {
        {PACKET_POSITION_DATA, "position", 1},      {PACKET_ORIENTATION_DATA, "orientation", 30},
        {PACKET_INPUT_DATA, "keys", 10},            {PACKET_WEAPON_INPUT, "buttons", 10},
        {PACKET_HIT, "hits (SMG)", 10},             {PACKET_HELD_ITEM, "held item", 10},
        {PACKET_BLOCK_COLOR, "block colour", 5},    {PACKET_BLOCK_EDIT, "block edits", 10},
        {PACKET_BLOCK_LINE, "block lines", 2},      {PACKET_CHAT, "chat", 1},
        {PACKET_WEAPON_RELOAD, "reload", 1},        {PACKET_CHANGE_TEAM, "team change", 1},
        {PACKET_CHANGE_WEAPON, "weapon change", 1}, {PACKET_GRENADE, "grenades", 1},
        {200, "unknown ids", 0},
    };
    for (const row& r : rows) {
        rules_rate rate = rules_packet_rate(r.id);
        rules_flood f{};
        int passed = 0;
        for (int i = 0; i < 1500; i++)
            passed += rules_flood_allow(&f, r.id, START + i / 1500.0);
        int cap = (int)(1.0 / rate.interval + rate.tolerance / rate.interval) + 1;
        EXPECT_LE(passed, cap) << r.what;
        EXPECT_LT(passed, 150) << r.what;
        if (r.honest_per_second == 0)
            continue;
        rules_flood honest{};
        int refused = 0;
        for (int i = 0; i < 60 * r.honest_per_second; i++)
            refused += !rules_flood_allow(&honest, r.id, START + 10 + (double)i / r.honest_per_second);
        EXPECT_EQ(refused, 0) << r.what;
    }
}

TEST(ServerRulesMove, TeleportsAreRefusedHonestTravelPasses) {
    // Each row: reports after the start at (seconds, dx, dy, dz); protocol z grows downward.
    struct step {
        double dt;
        float dx, dy, dz;
        bool accepted;
    };
    struct row {
        const char* what;
        std::vector<step> steps;
    } rows[] = {
        {"sprinting (10.4 blocks/s) reported every second",
         {{1, 10.4f, 0, 0, true}, {1, 10.4f, 0, 0, true}, {1, 0, 10.4f, 0, true}, {1, -7, 7, 0, true}}},
        {"falling at terminal speed", {{0.5f, 0, 0, 12, true}, {0.5f, 0, 0, 16, true}, {0.5f, 0, 0, 16, true}}},
        {"off a cliff while sprinting", {{1, 10, 0, 3, true}, {1, 9, 0, 20, true}, {1, 8, 0, 30, true}}},
        {"a jump and a step up", {{0.3f, 2, 0, -1.7f, true}, {0.3f, 2, 0, -1.0f, true}}},
        {"a lag burst: three seconds of reports at once",
         {{3, 10, 0, 0, true}, {0, 10, 0, 0, true}, {0, 10, 0, 0, true}}},
        {"teleport to the enemy intel", {{0.1f, 330, 0, 0, false}}},
        {"teleport refused, then honest travel from the old place", {{0.1f, 330, 0, 0, false}, {1, 9, 0, 0, true}}},
        // Sustained cheats use up the lag tolerance, then are refused.
        {"a speed hack of twice the sprint",
         {{1, 21, 0, 0, true}, {1, 21, 0, 0, true}, {1, 21, 0, 0, true}, {1, 21, 0, 0, false}}},
        {"flying straight up", {{1, 0, 0, -20, true}, {1, 0, 0, -20, false}}},
        {"not a number", {{1, NAN, 0, 0, false}}},
    };
    for (const row& r : rows) {
        rules_move m{};
        vec3 at = {100, 256, 30};
        double now = START;
        rules_move_reset(&m, at, now);
        int i = 0;
        for (const step& s : r.steps) {
            now += s.dt;
            vec3 to = {at.x + s.dx, at.y + s.dy, at.z + s.dz};
            bool ok = rules_move_check(&m, to, now);
            EXPECT_EQ(ok, s.accepted) << r.what << ", report " << i;
            if (ok)
                at = to;
            EXPECT_FLOAT_EQ(m.last.x, at.x) << r.what << ": the last valid position stays";
            i++;
        }
    }
}

TEST(ServerRulesMove, TwoUpdatesCannotCaptureTheIntel) {
    // Spawn near the own base, then the enemy intel, then home: the way a
    // modified client won a match with two packets.
    rules_move m{};
    rules_move_reset(&m, {100, 256, 40}, START);
    EXPECT_FALSE(rules_move_check(&m, {448, 256, 40}, START + 0.1));
    EXPECT_FALSE(rules_move_check(&m, {448, 256, 40}, START + 5));
    // Walking there at the sprint takes its time, and then works.
    double t = START + 5;
    vec3 at = m.last;
    while (at.x < 440) {
        t += 1;
        at.x += 10;
        ASSERT_TRUE(rules_move_check(&m, at, t));
    }
}

TEST(ServerRulesGun, ShotsRoundsAndReloads) {
    rules_gun g;
    // Rifle: one shot per 0.5 s; the hit claims it; a second hit has none.
    rules_gun_stock(&g, WEAPON_RIFLE);
    EXPECT_TRUE(rules_gun_fire(&g, WEAPON_RIFLE, START));
    EXPECT_FALSE(rules_gun_fire(&g, WEAPON_RIFLE, START + 0.1));
    EXPECT_EQ(g.magazine, 9);
    EXPECT_TRUE(rules_gun_take_pellet(&g, START + 0.05));
    EXPECT_FALSE(rules_gun_take_pellet(&g, START + 0.06));
    EXPECT_TRUE(rules_gun_fire(&g, WEAPON_RIFLE, START + 0.47));  // a little early is fine
    // A hit long after the last shot has nothing to claim.
    EXPECT_FALSE(rules_gun_take_pellet(&g, START + 5));

    // Shotgun: eight hits per shot, not nine.
    rules_gun_stock(&g, WEAPON_SHOTGUN);
    ASSERT_TRUE(rules_gun_fire(&g, WEAPON_SHOTGUN, START));
    int hits = 0;
    for (int i = 0; i < 9; i++)
        hits += rules_gun_take_pellet(&g, START + 0.01);
    EXPECT_EQ(hits, 8);

    // An empty magazine fires nothing.
    rules_gun_stock(&g, WEAPON_SMG);
    g.magazine = 0;
    EXPECT_FALSE(rules_gun_fire(&g, WEAPON_SMG, START));
}

TEST(ServerRulesGun, BlocksBreakOnlyFromTheShotsTheTriggerCouldFire) {
    struct row {
        int weapon;
        int shots;   // the trigger held for this many times between shots
        int blocks;  // the most a client can claim for them
    } rows[] = {
        {WEAPON_RIFLE, 0, 0}, {WEAPON_RIFLE, 1, 0}, {WEAPON_RIFLE, 2, 1}, {WEAPON_RIFLE, 10, 4},
        {WEAPON_SMG, 3, 1},   {WEAPON_SMG, 6, 2},   {WEAPON_SHOTGUN, 1, 1}, {WEAPON_SHOTGUN, 5, 4},
    };
    for (const row& r : rows) {
        rules_gun g;
        rules_gun_stock(&g, r.weapon);
        double t = START;
        for (int i = 0; i < r.shots; i++, t += weapon_delay(r.weapon))
            for (int tick = 0; tick < 3; tick++)  // held: looked at several times per shot
                rules_gun_hold(&g, r.weapon, t + tick / 60.0);
        int broken = 0;
        for (int i = 0; i < 1200; i++)  // the flood of destroy edits that once removed 956 blocks
            broken += rules_gun_take_block(&g, t);
        EXPECT_EQ(broken, r.blocks) << weapon_name(r.weapon) << " " << r.shots << " shots";
        EXPECT_EQ(g.magazine, weapon_magazine_size_of(r.weapon)) << "rounds are counted by hits";
    }
    // While reloading, or with an empty magazine, the trigger earns nothing.
    rules_gun g;
    rules_gun_stock(&g, WEAPON_RIFLE);
    g.magazine = 0;
    rules_gun_hold(&g, WEAPON_RIFLE, START);
    EXPECT_FALSE(rules_gun_take_block(&g, START));
    // Damage the client has forgotten (10 s) cannot be spent.
    rules_gun_stock(&g, WEAPON_RIFLE);
    rules_gun_hold(&g, WEAPON_RIFLE, START);
    rules_gun_hold(&g, WEAPON_RIFLE, START + 0.5);
    EXPECT_FALSE(rules_gun_take_block(&g, START + 11));
}

TEST(ServerRulesGun, ReloadsTakeTheirTimeAndComeFromTheReserve) {
    struct row {
        int weapon, magazine, reserve;
        double at;  // seconds after the start
        int magazine_after, reserve_after;
        bool still_reloading;
    } rows[] = {
        {WEAPON_RIFLE, 3, 4, 0.1, 3, 4, true},    // no instant refill
        {WEAPON_RIFLE, 3, 4, 2.4, 3, 4, true},
        {WEAPON_RIFLE, 3, 4, 2.5, 7, 0, false},   // whole magazine after 2.5 s, from the reserve only
        {WEAPON_SMG, 0, 120, 2.5, 30, 90, false},
        {WEAPON_SHOTGUN, 2, 1, 0.5, 3, 0, false},  // one shell, and the reserve is empty
        {WEAPON_SHOTGUN, 2, 10, 1.0, 4, 8, true},  // a shell per 0.5 s
        {WEAPON_SHOTGUN, 2, 10, 2.0, 6, 6, false},
    };
    for (const row& r : rows) {
        rules_gun g;
        rules_gun_stock(&g, r.weapon);
        g.magazine = r.magazine;
        g.reserve = r.reserve;
        ASSERT_TRUE(rules_gun_reload(&g, r.weapon, START));
        EXPECT_FALSE(rules_gun_reload(&g, r.weapon, START + 0.01)) << "one reload at a time";
        EXPECT_FALSE(rules_gun_fire(&g, r.weapon, START + 0.02)) << "no shots while reloading";
        rules_gun_update(&g, r.weapon, START + r.at);
        EXPECT_EQ(g.magazine, r.magazine_after) << weapon_name(r.weapon) << " at " << r.at;
        EXPECT_EQ(g.reserve, r.reserve_after) << weapon_name(r.weapon) << " at " << r.at;
        EXPECT_EQ(g.reloading, r.still_reloading) << weapon_name(r.weapon) << " at " << r.at;
    }
    // Nothing to reload: full magazine, or an empty reserve.
    rules_gun g;
    rules_gun_stock(&g, WEAPON_RIFLE);
    EXPECT_FALSE(rules_gun_reload(&g, WEAPON_RIFLE, START));
    g.magazine = 0;
    g.reserve = 0;
    EXPECT_FALSE(rules_gun_reload(&g, WEAPON_RIFLE, START));
    // Fire pressed during a shotgun reload stops it; the shells in stay.
    rules_gun_stock(&g, WEAPON_SHOTGUN);
    g.magazine = 1;
    ASSERT_TRUE(rules_gun_reload(&g, WEAPON_SHOTGUN, START));
    rules_gun_update(&g, WEAPON_SHOTGUN, START + 0.6);
    rules_gun_trigger(&g, WEAPON_SHOTGUN);
    EXPECT_FALSE(g.reloading);
    EXPECT_EQ(g.magazine, 2);
    EXPECT_TRUE(rules_gun_fire(&g, WEAPON_SHOTGUN, START + 0.61));
}

TEST(ServerRulesText, ControlBytesAreRemoved) {
    struct row {
        const char* in;
        const char* out;
    } rows[] = {
        {"hello", "hello"},
        {"a\tb\x1b[31mc", "ab[31mc"},          // C0, including escape sequences' start
        {"del\x7f!", "del!"},                    // DEL
        {"c1\x80\x85\x9b\x9fok", "c1ok"},        // C1 (0x80-0x9F)
        {"latin \xa0\xe9\xff", "latin \xa0\xe9\xff"},  // the fonts' upper half stays
        {"\x01\x02", ""},
    };
    for (const row& r : rows) {
        char out[64];
        size_t n = rules_clean_text(r.in, out, sizeof(out));
        EXPECT_STREQ(out, r.out) << r.in;
        EXPECT_EQ(n, strlen(r.out));
    }
    char small[4];
    EXPECT_EQ(rules_clean_text("abcdef", small, sizeof(small)), 3u);
    EXPECT_STREQ(small, "abc");
}

TEST(ServerRulesSources, PerSourceAnswersAndAGlobalCap) {
    static rules_sources s{};
    auto answers = [&](uint32_t address, int count, double t0, double all_interval) {
        int n = 0;
        for (int i = 0; i < count; i++)
            n += rules_source_allow(&s, address, t0 + i * 0.001, 1.0, 2.0, all_interval, 1.0);
        return n;
    };
    s = rules_sources{};
    EXPECT_EQ(answers(0x0100007F, 500, START, 0), 3) << "a flood from one source: its burst";
    EXPECT_EQ(answers(0x0300007F, 1, START + 0.5, 0), 1) << "another source is not limited by it";
    EXPECT_EQ(answers(0x0100007F, 1, START + 1.5, 0), 1) << "the source recovers at its rate";
    // Forged sources, each asking once: the global cap holds them.
    s = rules_sources{};
    int total = 0;
    for (uint32_t a = 0; a < 5000; a++)
        total += rules_source_allow(&s, 0x0A000000 + a, START + a * 0.0001, 1.0, 2.0, 1.0 / 20, 1.0);
    EXPECT_LE(total, 21 + 10);
    EXPECT_GE(total, 20);
}

TEST(ServerRulesTicker, SixtyTicksASecondAfterAMonth) {
    struct row {
        double start_seconds;
        int64_t step_ns;  // how often the loop looks
    } rows[] = {{0, 1000000}, {START, 1000000}, {START, 7300000}, {80 * 3600.0, 1000000}, {365 * DAY, 3000000}};
    for (const row& r : rows) {
        rules_ticker t;
        int64_t now = (int64_t)(r.start_seconds * 1e9);
        rules_ticker_start(&t, now, 60);
        int ticks = 0;
        int64_t end = now + 10 * 1000000000LL;
        for (; now < end; now += r.step_ns)
            while (rules_ticker_take(&t, now))
                ticks++;
        EXPECT_NEAR(ticks, 600, 1) << "started at " << r.start_seconds << " s, looking every " << r.step_ns << " ns";
    }
    // A stall of a minute skips the missed ticks instead of racing through them.
    rules_ticker t;
    rules_ticker_start(&t, 0, 60);
    int64_t after = 60 * 1000000000LL;
    int burst = 0;
    while (rules_ticker_take(&t, after) && burst < 10000)
        burst++;
    EXPECT_EQ(burst, 1);
}

TEST(ServerRulesFlood, AFloodOfOneKindLeavesTheOthersTheirRate) {
    // Chat at 5000 a second for two seconds, and meanwhile the player turns
    // 20 times a second: the turns all pass, the chat gets its burst and rate.
    rules_flood f{};
    int chat = 0, turns_refused = 0;
    for (int i = 0; i < 10000; i++) {
        double t = START + i * 0.0002;
        chat += rules_flood_allow(&f, PACKET_CHAT, t);
        if (i % 250 == 0)
            turns_refused += !rules_flood_allow(&f, PACKET_ORIENTATION_DATA, t);
    }
    EXPECT_LE(chat, 7);
    EXPECT_EQ(turns_refused, 0);
}
