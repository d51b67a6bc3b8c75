// The server's limits on their own, with a virtual clock: paces, packet
// rates, the gun, text cleaning, datagram sources and the tick (the rules
// on bodies, movement, hits and grenades have their scene in
// test_server_claims.cpp). Each exploit is a refused case; honest use at
// the limit passes.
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

TEST(ServerRulesGun, HitsClaimShotsTheHeldTriggerFired) {
    rules_gun g;
    // Rifle: one shot per 0.5 s while the trigger is held; the hit claims
    // it; a second hit has none.
    rules_gun_stock(&g, WEAPON_RIFLE);
    EXPECT_FALSE(rules_gun_fire(&g, WEAPON_RIFLE, START)) << "the trigger was never pulled";
    rules_gun_hold(&g, WEAPON_RIFLE, START);
    EXPECT_TRUE(rules_gun_fire(&g, WEAPON_RIFLE, START));
    rules_gun_hold(&g, WEAPON_RIFLE, START + 0.1);
    EXPECT_FALSE(rules_gun_fire(&g, WEAPON_RIFLE, START + 0.1));
    EXPECT_EQ(g.magazine, 9);
    EXPECT_TRUE(rules_gun_take_pellet(&g, START + 0.05));
    EXPECT_FALSE(rules_gun_take_pellet(&g, START + 0.06));
    rules_gun_hold(&g, WEAPON_RIFLE, START + 0.47);  // a little early is fine
    EXPECT_TRUE(rules_gun_fire(&g, WEAPON_RIFLE, START + 0.47));
    // A hit long after the last shot has nothing to claim.
    EXPECT_FALSE(rules_gun_take_pellet(&g, START + 5));
    // Shots the trigger made ready are gone once their hits can no longer come.
    rules_gun_hold(&g, WEAPON_RIFLE, START + 6);
    EXPECT_FALSE(rules_gun_fire(&g, WEAPON_RIFLE, START + 7.5));

    // Shotgun: eight hits per shot, not nine.
    rules_gun_stock(&g, WEAPON_SHOTGUN);
    rules_gun_hold(&g, WEAPON_SHOTGUN, START);
    ASSERT_TRUE(rules_gun_fire(&g, WEAPON_SHOTGUN, START));
    int hits = 0;
    for (int i = 0; i < 9; i++)
        hits += rules_gun_take_pellet(&g, START + 0.01);
    EXPECT_EQ(hits, 8);

    // SMG: a second held at 60 ticks makes ten shots; hits arriving in a
    // burst still get one shot per time between shots.
    rules_gun_stock(&g, WEAPON_SMG);
    for (int tick = 0; tick <= 60; tick++)
        rules_gun_hold(&g, WEAPON_SMG, START + tick / 60.0);
    int burst = 0;
    for (int i = 0; i < 10; i++)
        burst += rules_gun_fire(&g, WEAPON_SMG, START + 1.0);
    EXPECT_EQ(burst, 1);

    // An empty magazine fires nothing.
    rules_gun_stock(&g, WEAPON_SMG);
    g.magazine = 0;
    rules_gun_hold(&g, WEAPON_SMG, START);
    EXPECT_FALSE(rules_gun_fire(&g, WEAPON_SMG, START));
}

// Block damage comes from rounds: the held trigger makes shots ready at the
// weapon's rate, and a block shot away fires what breaks it (100 damage:
// rifle 2 x 50, SMG 3 x 34, a shotgun shell's 8 x 20 breaks one and leaves 60).
TEST(ServerRulesGun, BlocksSpendRoundsAsFastAsTheWeaponFires) {
    struct row {
        int weapon;
        double seconds;  // the trigger held
        int blocks;      // claimed every tick: what passes
    } rows[] = {
        {WEAPON_RIFLE, 0.2, 0},    // one shot: half a block
        {WEAPON_RIFLE, 0.55, 1},   // two shots
        {WEAPON_RIFLE, 2.55, 3},   // six shots
        {WEAPON_SMG, 0.25, 1},     // three or four shots
        {WEAPON_SMG, 1.0, 3},      // eleven shots
        {WEAPON_SHOTGUN, 2.05, 4},  // three shells, 480 damage
    };
    for (const row& r : rows) {
        rules_gun g;
        rules_gun_stock(&g, r.weapon);
        int blocks = 0;
        for (int tick = 0; tick <= (int)(r.seconds * 60); tick++) {
            double t = START + tick / 60.0;
            rules_gun_hold(&g, r.weapon, t);
            for (int i = 0; i < 20; i++)  // the flood of destroy edits that once removed 956 blocks
                blocks += rules_gun_take_block(&g, r.weapon, t);
        }
        EXPECT_EQ(blocks, r.blocks) << weapon_name(r.weapon) << " held " << r.seconds << " s";
        int shot = weapon_pellets(r.weapon) * weapon_block_damage(r.weapon);
        int spent = weapon_magazine_size_of(r.weapon) - g.magazine;
        int needed = (r.blocks * RULES_BLOCK_BREAK + shot - 1) / shot;
        EXPECT_GE(spent, needed) << weapon_name(r.weapon) << ": every block costs its rounds";
        EXPECT_LE(spent, needed + (RULES_BLOCK_BREAK + shot - 1) / shot)
            << weapon_name(r.weapon) << ": rounds go only toward blocks";
    }
    // A block shot once, then again by a second pull of the trigger three
    // seconds later, breaks, as the client remembers the first hit; ten
    // seconds later the first shot is forgotten on both sides.
    for (double gap : {3.0, 11.0}) {
        rules_gun g;
        rules_gun_stock(&g, WEAPON_RIFLE);
        rules_gun_hold(&g, WEAPON_RIFLE, START);  // the client claims nothing yet: 50 damage
        rules_gun_hold(&g, WEAPON_RIFLE, START + gap);
        EXPECT_EQ(rules_gun_take_block(&g, WEAPON_RIFLE, START + gap + 0.01), gap < 10) << gap << " s apart";
    }
    // While reloading, or with an empty magazine, the trigger makes nothing ready.
    rules_gun g;
    rules_gun_stock(&g, WEAPON_RIFLE);
    g.magazine = 0;
    rules_gun_hold(&g, WEAPON_RIFLE, START);
    EXPECT_FALSE(rules_gun_take_block(&g, WEAPON_RIFLE, START));
    // Damage the client has forgotten (10 s) cannot be spent.
    rules_gun_stock(&g, WEAPON_SHOTGUN);
    rules_gun_hold(&g, WEAPON_SHOTGUN, START);
    ASSERT_TRUE(rules_gun_take_block(&g, WEAPON_SHOTGUN, START));  // 60 left over
    EXPECT_FALSE(rules_gun_take_block(&g, WEAPON_SHOTGUN, START + 11));
}

// Holding the SMG's trigger on blocks: a magazine of 30 rounds breaks ten
// blocks, then nothing until a reload has taken its time, then ten more.
TEST(ServerRulesGun, AFullSmgMagazineOnBlocksThenAReload) {
    rules_gun g;
    rules_gun_stock(&g, WEAPON_SMG);
    auto hold_and_claim = [&](double from, double seconds) {
        int blocks = 0;
        for (int tick = 0; tick < (int)(seconds * 60); tick++) {
            double t = from + tick / 60.0;
            rules_gun_update(&g, WEAPON_SMG, t);
            rules_gun_hold(&g, WEAPON_SMG, t);
            blocks += rules_gun_take_block(&g, WEAPON_SMG, t);
        }
        return blocks;
    };
    EXPECT_EQ(hold_and_claim(START, 3.5), 10);
    EXPECT_EQ(g.magazine, 0);
    EXPECT_EQ(hold_and_claim(START + 3.5, 5), 0) << "no reload, no blocks";
    ASSERT_TRUE(rules_gun_reload(&g, WEAPON_SMG, START + 8.5));
    EXPECT_EQ(hold_and_claim(START + 8.5, 2.4), 0) << "not while reloading";
    EXPECT_EQ(hold_and_claim(START + 10.9, 3.5), 10);
    EXPECT_EQ(g.reserve, 90);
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
        rules_gun_hold(&g, r.weapon, START + 0.02);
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
    rules_gun_hold(&g, WEAPON_SHOTGUN, START + 0.61);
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
