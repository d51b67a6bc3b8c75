// The limits on load and abuse as plain functions on a virtual clock: names
// that read like others, what one address may do, the download budget, idle
// slots, LAN sources, what goes out uncompressed, and tick statistics. Each abuse is a refused case;
// honest use at the limit passes.
#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cstring>
#include <vector>

#include "announce.h"
#include "network_packets.h"
#include "rules.h"

namespace {

// The virtual times below are offsets from this, so the limits are tried on a large clock value
// rather than near zero. At 2592000 s a double still resolves steps under a nanosecond, far finer
// than the 1e-4 s spacing used below.
constexpr double START = 30 * 86400.0;  // a server up for a month

// The first octet lands in the top byte, so adding k to a result walks through consecutive
// addresses and a shift right by 24 gives the first octet back. The casts come before the shifts
// because an int of 128 or more shifted left by 24 would not fit in an int.
uint32_t ip(int a, int b, int c, int d) {
    return (uint32_t)a << 24 | (uint32_t)b << 16 | (uint32_t)c << 8 | (uint32_t)d;
}

}  // namespace

// Cleaning a name and comparing two names are separate rules: cleaning keeps a single inner space
// and the case, while comparing ignores both. Reserved names follow the looser comparison.
TEST(ServerRulesNames, LookalikesAreNormalisedAndCompared) {
    struct row {
        // Some literals below are split after an escape because a hex escape swallows every hex
        // digit that follows it: without the split, the B of Bob would become part of the \xa0.
        const char* in;
        const char* out;
    } rows[] = {
        {"Victim", "Victim"},
        {"Vic\xa0tim", "Vic tim"},           // a no-break space is a space
        {"Vic\xadtim", "Victim"},            // a soft hyphen shows nothing
        {"  Ann   Lee  ", "Ann Lee"},         // runs of spaces, ends
        {"\xa0\xa0" "Bob\xa0", "Bob"},
        {"a\tb\x1b" "c\x7f" "d\x85" "e", "abcde"},  // C0, DEL, C1
        {"caf\xe9", "caf\xe9"},              // the rest of the 8-bit set stays
        {"\x01\xad\xa0", ""},
    };
    for (const row& r : rows) {
        char out[32];
        size_t n = rules_name_normalise(r.in, out, sizeof(out));
        EXPECT_STREQ(out, r.out) << r.in;
        EXPECT_EQ(n, strlen(r.out));
    }
    // Room for five characters and the terminator. "ab  cdef" shrinks to "ab cdef" before it is
    // cut, giving "ab cd"; "abcd  e" would be cut just after its space, so that space is dropped
    // too.
    char small[6];
    // The comma operator makes the call finish before the buffer is read.
    EXPECT_STREQ((rules_name_normalise("ab  cdef", small, sizeof(small)), small), "ab cd");
    EXPECT_STREQ((rules_name_normalise("abcd  e", small, sizeof(small)), small), "abcd") << "no space at the cut";

    // "Vic tim" equals "Victim" here although the two normalise differently. Case folding reaches
    // the upper half of the character set as well: \xc9 and \xe9 are the two cases of one letter.
    struct same_row {
        const char* a;
        const char* b;
        bool same;
    } same_rows[] = {
        {"Victim", "Vic\xa0tim", true},  {"Victim", "Vic tim", true},  {"Victim", "VICTIM", true},
        {"Victim", "Vic\xadtim", true},  {"Victim", "Vic\x01tim", true}, {"\xc9lise", "\xe9lise", true},
        {"Victim", "Victim2", false},    {"Victim", "Victor", false},  {"Ann", "Anna", false},
        {"", "", true},                  {"Bob", "", false},
    };
    for (const same_row& r : same_rows)
        EXPECT_EQ(rules_name_same(r.a, r.b), r.same) << r.a << " / " << r.b;

    // The whole name has to match, so a longer name that merely contains the word is allowed, and
    // so is an empty one.
    for (const char* name : {"Server", "server", "SERVER", "Ser ver", "Ser\xa0ver", "\xadServer "})
        EXPECT_TRUE(rules_name_reserved(name)) << name;
    for (const char* name : {"Servers", "Serve", "MyServer", ""})
        EXPECT_FALSE(rules_name_reserved(name)) << name;
}

// Each row runs on a fresh record that starts with a full minute's joins and regains one every 60
// / per_minute seconds. At 6 a minute, the row with 10, 10.5 and 20 s spends six at once, gains
// one at 10, is refused at 10.5 and gains another at 20: eight in all.
TEST(ServerRulesAddress, JoinsPerMinuteFromOneAddress) {
    struct row {
        const char* what;
        int per_minute;
        std::vector<double> times;
        int allowed;
    } rows[] = {
        {"six at once, then the seventh", 6, {0, 0, 0, 0, 0, 0, 0}, 6},
        {"churn: a connect a second for a minute", 6, std::vector<double>(), 0},  // filled below
        {"a player reconnecting every 15 s", 6, {0, 15, 30, 45, 60, 75, 90, 105}, 8},
        {"after the burst, one every 10 s", 6, {0, 0, 0, 0, 0, 0, 10, 10.5, 20}, 8},
        {"one a minute", 1, {0, 30, 60}, 2},
    };
    for (int t = 0; t < 60; t++)
        rows[1].times.push_back(t);
    // The times run from 0 to 59 s, so joins are regained at 10, 20, 30, 40 and 50 s; a sixth
    // would need the clock to reach 60.
    rows[1].allowed = 6 + 5;  // the burst, then one per 10 s
    for (const row& r : rows) {
        rules_address a{};
        int n = 0;
        for (double t : r.times) {
            bool ok = rules_join_allow(&a, START + t, r.per_minute);
            n += ok;
            if (!ok) {
                // The wait it is told brings the next connect in, and no less.
                double wait = rules_join_wait(&a, START + t, r.per_minute);
                // The probes run on copies, so that trying a later join does not change the record
                // the row's remaining times are counted on. In the one-a-minute row the refusal at
                // 30 s gives a wait of about 30 s: a join at 60 passes, one at 59.5 does not.
                rules_address later = a, sooner = a;
                EXPECT_TRUE(rules_join_allow(&later, START + t + wait, r.per_minute)) << r.what;
                EXPECT_FALSE(rules_join_allow(&sooner, START + t + wait - 0.5, r.per_minute)) << r.what;
            }
        }
        EXPECT_EQ(n, r.allowed) << r.what;
    }
}

// A refusal serves as the proof that a record survived: a replaced record would start again with
// its full burst and let the join through.
TEST(ServerRulesAddress, AddressesAreKeptApartAndReplacedStalestFirst) {
    static rules_addresses t{};
    // The table is static and would keep its records if the test were repeated in one process, so
    // it is emptied first.
    t = rules_addresses{};
    rules_address* a = rules_address_find(&t, ip(127, 0, 0, 2), START);
    // Spends the whole burst at one instant. A second later only a tenth of a join has come back,
    // so the next try on the same record must fail.
    for (int i = 0; i < 6; i++)
        EXPECT_TRUE(rules_join_allow(a, START, 6));
    EXPECT_FALSE(rules_join_allow(rules_address_find(&t, ip(127, 0, 0, 2), START + 1), START + 1, 6))
        << "the same record comes back";
    EXPECT_TRUE(rules_join_allow(rules_address_find(&t, ip(127, 0, 0, 3), START + 1), START + 1, 6))
        << "another address has its own";
    // Many strangers later: the busy address keeps its record while it is used.
    for (uint32_t k = 0; k < 5000; k++) {
        // The 5000 strangers arrive within half a second. Looking up the busy address on every
        // tenth step keeps its last use recent, so there are staler records to replace before it.
        rules_address_find(&t, ip(10, 0, 0, 0) + k, START + 2 + k * 1e-4);
        if (k % 10 == 0)
            rules_address_find(&t, ip(127, 0, 0, 2), START + 2 + k * 1e-4);
    }
    // Only 0.3 of a join has been regained since START, so this is refused only if the original
    // record is still there.
    EXPECT_FALSE(rules_join_allow(rules_address_find(&t, ip(127, 0, 0, 2), START + 3), START + 3, 6));
}

TEST(ServerRulesAddress, ChatAndRelaysAreSharedByTheSlotsOfAnAddress) {
    // 24 slots on 6 addresses, each slot flooding one kind at 100 packets a
    // second for 10 s, through the player's limit and then the address's,
    // as the server checks them; and two honest players behind one address.
    struct row {
        const char* what;
        uint8_t id;
        int addresses, slots_per_address;
        double per_second;   // each slot sends
        int most_per_second;  // that may pass, all slots together, after the first second
        bool honest;          // every packet must pass
    } rows[] = {
        {"chat flood", PACKET_CHAT, 6, 4, 100, 6 * 2, false},
        {"keys flood", PACKET_INPUT_DATA, 6, 4, 100, 6 * 40, false},
        {"held item flood", PACKET_HELD_ITEM, 6, 4, 100, 6 * 40, false},
        {"block colour flood", PACKET_BLOCK_COLOR, 6, 4, 100, 6 * 40, false},
        {"two players chatting a line each 2 s", PACKET_CHAT, 1, 2, 0.5, 1, true},
        {"four players changing keys 8 times a second", PACKET_INPUT_DATA, 1, 4, 8, 32, true},
        {"orientation is not shared", PACKET_ORIENTATION_DATA, 1, 4, 30, 120, true},
    };
    for (const row& r : rows) {
        // A static in a loop is initialised once, so the assignment after it is what gives each
        // row an empty table.
        static rules_addresses t{};
        t = rules_addresses{};
        std::vector<rules_flood> floods((size_t)(r.addresses * r.slots_per_address));
        int passed_late = 0, sent_late = 0;
        int steps = (int)(10 * r.per_second);
        for (int i = 0; i < steps; i++) {
            for (int slot = 0; slot < (int)floods.size(); slot++) {
                // Slots are staggered by a hundredth of a step. With 24 slots the last is 0.23 of
                // a step behind the first, so the clock never runs backwards from one packet to
                // the next.
                double now = START + (i + slot * 0.01) / r.per_second;
                // Consecutive slots share an address: with four per address, slots 0 to 3 get last
                // octet 2 and slots 20 to 23 get 7.
                rules_address* a = rules_address_find(&t, ip(127, 0, 0, 2 + slot / r.slots_per_address), now);
                // The order matters: a packet the player's own limit refuses never reaches the
                // address's limit, so it uses up none of the share of the other slots there.
                bool ok = rules_flood_allow(&floods[(size_t)slot], r.id, now) && rules_address_allow(a, r.id, now);
                // The first second is left out because the bursts pass then; what remains shows
                // the steady rate.
                if (i >= r.per_second) {
                    passed_late += ok;
                    sent_late++;
                }
            }
        }
        double late_seconds = 10 - 1;
        // Two packets per address are allowed as slack over the nine seconds. For the chat flood
        // that makes 12 * 9 + 12 = 120 passed out of 21600 sent.
        EXPECT_LE(passed_late, r.most_per_second * late_seconds + 2 * r.addresses) << r.what;
        // The upper bound alone would also hold if everything were refused, so honest rows must
        // pass in full: the four players changing keys send 4 * 8 * 9 = 288, all of which count.
        if (r.honest) {
            EXPECT_EQ(passed_late, sent_late) << r.what;
        }
    }
}

// An even share that a small demand does not use up goes to the others. With demands of 10, 100
// and 100 on a total of 100, the first takes its 10 and the remaining 90 is split into 45 and 45.
TEST(ServerRulesDownload, SharesGiveSmallDemandsAllAndSplitTheRest) {
    struct row {
        const char* what;
        std::vector<double> demand;
        double total;
        std::vector<double> expected;
    } rows[] = {
        {"everyone fits", {10, 20, 30}, 100, {10, 20, 30}},
        {"even split", {100, 100}, 100, {50, 50}},
        {"the small one gets all it asks, the rest split", {10, 100, 100}, 100, {10, 45, 45}},
        {"a newcomer among held churners", {1200, 1200, 65536, 1200}, 140000, {1200, 1200, 65536, 1200}},
        {"nothing to give", {5, 5}, 0, {0, 0}},
        {"no demand", {0, 50}, 100, {0, 50}},
        {"nobody", {}, 100, {}},
    };
    for (const row& r : rows) {
        // Starting from -1 exposes an entry that rules_share leaves unwritten, which a zero would
        // hide in the rows that expect zero.
        std::vector<double> out(r.demand.size(), -1);
        rules_share(r.demand.data(), out.data(), (int)r.demand.size(), r.total);
        for (size_t i = 0; i < out.size(); i++)
            EXPECT_NEAR(out[i], r.expected[i], 1e-6) << r.what << ", demand " << i;
    }
}

// Each tick follows the same order: every address's demand is capped by its tokens, rules_share
// divides the tick's bytes among the demands, and what was granted is spent from each bucket.
// Spending the demand instead would charge an address for bytes it never got.
TEST(ServerRulesDownload, ChurnGetsItsBudgetAndANewcomerDownloadsAtFullSpeed) {
    // A tick at a time: 6 addresses that download without pause on all 4
    // slots (each as fast as its window allows), and from 20 s on a newcomer.
    constexpr double MAP = 617268, WINDOW = 65536, DT = 1.0 / 60;
    constexpr int SLOTS = 4, PER_MINUTE = RULES_JOINS_PER_MINUTE;
    rules_address churn[6] = {};
    rules_address newcomer{};
    double churned = 0, newcomer_left = MAP;
    int newcomer_ticks = 0, newcomer_held = 0;
    double t = START;
    for (int tick = 0; tick < 60 * 60; tick++, t += DT) {
        double demand[7], out[7];
        // An address can ask for at most one window per slot and never for more than its bucket
        // holds, so once the bucket is drained its demand falls to what trickles in each tick.
        for (int a = 0; a < 6; a++)
            demand[a] = std::min(SLOTS * WINDOW, rules_download_tokens(&churn[a], t, MAP, SLOTS, PER_MINUTE));
        bool newcomer_on = tick >= 20 * 60 && newcomer_left > 0;
        // The last request shrinks to the bytes still missing, which is why newcomer_left can end
        // at exactly zero.
        double newcomer_wants = newcomer_on ? std::min(WINDOW, newcomer_left) : 0;
        demand[6] = newcomer_on ? std::min(newcomer_wants, rules_download_tokens(&newcomer, t, MAP, SLOTS, PER_MINUTE))
                                : 0;
        rules_share(demand, out, 7, RULES_DOWNLOAD_RATE * DT);
        for (int a = 0; a < 6; a++) {
            rules_download_spend(&churn[a], out[a]);
            churned += out[a];
        }
        if (newcomer_on) {
            newcomer_ticks++;
            // Counts the ticks in which the newcomer got less than it wanted, whether its own
            // tokens or the sharing held it back.
            newcomer_held += out[6] < newcomer_wants;
            rules_download_spend(&newcomer, out[6]);
            newcomer_left -= out[6];
        }
        double total = 0;
        for (double o : out)
            total += o;
        // The extra byte absorbs floating-point rounding in the sum.
        ASSERT_LE(total, RULES_DOWNLOAD_RATE * DT + 1) << "tick " << tick;
    }
    // Each churning address: its slots' maps at once, then its joins' worth.
    double per_address_most = MAP * (SLOTS + PER_MINUTE * 60.0 / 60);
    EXPECT_LE(churned, 6 * per_address_most + 1);
    // The lower bound matters as much as the upper one: without it, a limiter that starved the
    // churning addresses would pass.
    EXPECT_GE(churned, 6 * per_address_most * 0.95) << "and that much it gets";
    EXPECT_EQ(newcomer_left, 0);
    EXPECT_EQ(newcomer_held, 0) << "the newcomer's window was never held back";
    // One window a tick: 617268 / 65536 is about 9.4, so ten ticks.
    EXPECT_EQ(newcomer_ticks, (int)std::ceil(MAP / WINDOW));
}

// With maps of 1000 bytes, 4 slots and 6 joins a minute, the bucket holds 4000 bytes and gains 100
// a second. The steps share one record, so each expectation depends on the calls before it.
TEST(ServerRulesDownload, TheBucketFillsAtItsRateUpToItsSize) {
    rules_address a{};
    constexpr double MAP = 1000;
    EXPECT_DOUBLE_EQ(rules_download_tokens(&a, START, MAP, 4, 6), 4000) << "a new address: its slots' maps";
    rules_download_spend(&a, 4000);
    EXPECT_DOUBLE_EQ(rules_download_tokens(&a, START, MAP, 4, 6), 0);
    EXPECT_NEAR(rules_download_tokens(&a, START + 10, MAP, 4, 6), 1000, 1e-6) << "a map per 10 s";
    EXPECT_NEAR(rules_download_tokens(&a, START + 3600, MAP, 4, 6), 4000, 1e-6) << "never more than full";
    // Spending 4500 of 4000 leaves a debt of 500, which reads as zero tokens. Ten seconds later
    // 1000 bytes have come in and 500 of them pay the debt, leaving 500.
    rules_download_spend(&a, 4500);  // a last chunk may overdraw
    EXPECT_DOUBLE_EQ(rules_download_tokens(&a, START + 3600, MAP, 4, 6), 0);
    EXPECT_NEAR(rules_download_tokens(&a, START + 3610, MAP, 4, 6), 500, 1e-6) << "the overdraft is paid first";
    EXPECT_DOUBLE_EQ(rules_download_tokens(&a, START + 3000, MAP, 4, 6), 500) << "a clock that goes back adds nothing";
}

// The rows fit a threshold of seven eighths of the slots: 28 of 32 and 7 of 8 are just enough,
// while for 255 slots the mark is 223.125, so 223 is too few and 224 is enough. The idle limit is
// inclusive: 300 s counts, 299.9 does not.
TEST(ServerRulesSlots, IdlePlayersGiveUpSlotsOnlyWhenNearlyFull) {
    struct row {
        int taken, max;
        double idle;
        bool kicked;
    } rows[] = {
        {32, 32, 300, true},   {28, 32, 300, true},  {27, 32, 300, false}, {32, 32, 299.9, false},
        {8, 8, 300, true},     {7, 8, 600, true},    {6, 8, 600, false},   {255, 255, 300, true},
        {224, 255, 300, true}, {223, 255, 300, false}, {1, 1, 300, true},
    };
    for (const row& r : rows)
        EXPECT_EQ(rules_idle_kick(START, START + r.idle, 300, r.taken, r.max), r.kicked)
            << r.taken << " of " << r.max << ", idle " << r.idle << " s";
    // An echo reply must not count as play, or a client that does nothing but answer the server
    // would look active.
    struct kind {
        uint8_t id;
        bool play;
    } kinds[] = {
        {PACKET_ORIENTATION_DATA, true}, {PACKET_INPUT_DATA, true},  {PACKET_CHAT, true},
        {PACKET_CHANGE_TEAM, true},      {PACKET_ECHO_REPLY, false}, {PACKET_VERSION_INFO, false},
        {PACKET_MAP_CACHED, false},
    };
    for (const kind& k : kinds)
        EXPECT_EQ(rules_packet_is_play(k.id), k.play) << (int)k.id;
}

TEST(ServerRulesLan, AnsweredOnlyOnThisNetwork) {
    // The first mask covers a network of 256 addresses, the second exactly one host, so that
    // host's direct neighbour is refused.
    rules_subnet own[] = {{ip(203, 0, 113, 0), 0xFFFFFF00u}, {ip(198, 51, 100, 7), 0xFFFFFFFFu}};
    struct row {
        uint32_t address;
        bool answered;
    } rows[] = {
        {ip(10, 1, 2, 3), true},       {ip(172, 16, 0, 1), true},    {ip(172, 31, 255, 255), true},
        {ip(172, 32, 0, 1), false},    {ip(172, 15, 9, 9), false},   {ip(192, 168, 1, 20), true},
        {ip(192, 169, 0, 1), false},   {ip(169, 254, 3, 4), true},   {ip(127, 0, 0, 1), true},
        {ip(127, 255, 0, 9), true},    {ip(8, 8, 8, 8), false},      {ip(100, 64, 0, 1), false},
        {ip(203, 0, 113, 77), true},   {ip(203, 0, 114, 1), false},  {ip(198, 51, 100, 7), true},
        {ip(198, 51, 100, 8), false},  {ip(0, 0, 0, 0), false},      {ip(255, 255, 255, 255), false},
    };
    for (const row& r : rows) {
        EXPECT_EQ(rules_lan_source(r.address, own, 2), r.answered) << std::hex << r.address;
        // These rows lie outside the private ranges, so with no subnets given they must all be
        // refused; it is the server's own networks that let some of them in above.
        if (r.address >> 24 == 203 || r.address >> 24 == 198) {
            EXPECT_FALSE(rules_lan_source(r.address, own, 0)) << "not without the subnet: " << std::hex << r.address;
        }
    }
}

// The list of masters is shared state inside the announce module, so the test empties it first and
// again at the end, which also keeps its master out of later tests.
TEST(ServerRulesLan, TheMastersItAnnouncesToMayAsk) {
    // A master reads the server's details with the LAN query; the server
    // knows the addresses its masters were found at (a numeric host: no
    // name lookup, and nothing is sent).
    announce_reset();
    ASSERT_TRUE(announce_add_master("http://203.0.113.9:32886"));
    EXPECT_FALSE(announce_from_master(ip(203, 0, 113, 9))) << "not before it was looked up";
    // Adding a master only stores its host; the address can be matched once this call has looked
    // it up.
    announce_resolve_masters();
    EXPECT_TRUE(announce_from_master(ip(203, 0, 113, 9)));
    EXPECT_FALSE(announce_from_master(ip(203, 0, 113, 10)));
    EXPECT_FALSE(announce_from_master(0));
    announce_reset();
    EXPECT_FALSE(announce_from_master(ip(203, 0, 113, 9)));
}

// The expected values fit a histogram with steps of 10000 ns that reports a step's upper edge, so
// 200000 reads as 210000. The result never exceeds the longest tick, which is why a single tick of
// 1234567 comes back exactly. In the row with one per cent slow, the 990th of 1000 ticks falls
// among the 15 slow ones, giving 1510000.
TEST(ServerRulesTicks, PercentilesAndTheLongestTick) {
    struct row {
        const char* what;
        std::vector<std::pair<int, int64_t>> ticks;  // count, nanoseconds
        int64_t p50, p99, max;
    } rows[] = {
        {"nothing yet", {}, 0, 0, 0},
        {"one tick", {{1, 1234567}}, 1234567, 1234567, 1234567},
        {"a quiet server with a long tick", {{990, 200000}, {9, 900000}, {1, 12000000}}, 210000, 210000, 12000000},
        {"one per cent slow", {{980, 500000}, {15, 1500000}, {5, 30000000}}, 510000, 1510000, 30000000},
        {"beyond the histogram", {{10, 50000000}}, 50000000, 50000000, 50000000},
    };
    for (const row& r : rows) {
        static rules_tick_stats s;
        s = rules_tick_stats{};
        for (auto [count, ns] : r.ticks)
            for (int i = 0; i < count; i++)
                rules_tick_record(&s, ns);
        EXPECT_EQ(rules_tick_percentile(&s, 0.5), r.p50) << r.what;
        EXPECT_EQ(rules_tick_percentile(&s, 0.99), r.p99) << r.what;
        EXPECT_EQ(s.max_ns, r.max) << r.what;
        // The top percentile must be the exact maximum, not the edge of a histogram step.
        EXPECT_EQ(rules_tick_percentile(&s, 1.0), r.max) << r.what;
    }
}

TEST(ServerRulesCompression, OnlyCompressedBytesSkipTheRangeCoder) {
    // A zlib stream (as a map download's): random words of random letters.
    std::vector<uint8_t> text;
    // A fixed seed makes the text, and so the compressed stream, the same on every run. The
    // letters come from the upper bits because the low bits of such a generator repeat after short
    // periods.
    uint32_t r = 12345;
    for (int i = 0; i < 40000; i++) {
        r = r * 1103515245u + 12345u;
        text.push_back((r >> 16) % 7 == 0 ? ' ' : (uint8_t)('a' + (r >> 16) % 26));
    }
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    // A buffer of the bound's size always has room for the result; the resize after it then trims
    // the vector to the bytes really written.
    std::vector<uint8_t> zlib(libdeflate_zlib_compress_bound(c, text.size()));
    zlib.resize(libdeflate_zlib_compress(c, text.data(), text.size(), zlib.data(), zlib.size()));
    libdeflate_free_compressor(c);
    // The first row below reads 1400 bytes from offset 100, so a shorter stream would be read past
    // its end; the assertion stops the test before that.
    ASSERT_GT(zlib.size(), 1500u);
    // Player updates of 32 players standing and turning all over the map.
    static PacketPlayerUpdates u{};
    u.with_ids = true;
    u.count = 32;
    for (int i = 0; i < 32; i++)
        u.entries[i] = {(uint8_t)i, 32.5f + 13.7f * i, 100.25f + 11.3f * i, 40.1f - 0.37f * i, 0.6f, -0.8f, 0.05f * i};
    std::vector<uint8_t> updates(1 + 25 * 257);
    // Cut to the length the encoder returns, so that the unused zeros at the end of the buffer are
    // not judged as part of the packet.
    updates.resize(network_encode(u, updates));
    std::vector<uint8_t> chat(300, 'x');
    const char* line = "anyone want to defend the intel? they are coming through the tunnel again ";
    for (size_t i = 0; i < chat.size(); i++)
        chat[i] = (uint8_t)line[i % strlen(line)];
    // The rows point into the vectors above, which must not be resized from here on. The same
    // stream is recognised at 300 bytes but not at 200: a sample that small counts as not
    // compressed, whatever it holds.
    struct row {
        const char* what;
        const uint8_t* data;
        size_t size;
        bool compressed;
    } rows[] = {
        {"a map chunk's bytes", zlib.data() + 100, 1400, true},
        {"the start of the stream", zlib.data(), 300, true},
        {"player updates", updates.data(), updates.size(), false},
        {"a chat line", chat.data(), chat.size(), false},
        {"too few bytes to tell", zlib.data(), 200, false},
        {"the text itself", text.data(), 1400, false},
    };
    for (const row& r : rows)
        EXPECT_EQ(rules_looks_compressed(r.data, r.size), r.compressed) << r.what;
}
