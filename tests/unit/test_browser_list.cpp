// The server list without a network: the master list's JSON, the sort
// order, ping results, the version notice, the retry delays, LAN answers
// and their identifiers, and the browser's layout rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "hud_serverlist.h"
#include "network.h"
#include "ping.h"

namespace {

// Checks the server browser's logic in process, by calling its functions directly with literal
// data. Most tests call a function that takes all its input as arguments and compare the result
// with hand-computed values. The ping-result tests differ: they load a list through
// hud_serverlist_set_entries, feed answers through hud_serverlist_ping_result and read copies back
// with hud_serverlist_entries. That list is module state shared between tests, so the BrowserList
// fixture resets it around each one. Ordering checks reduce lists to their names, so they need
// distinct names to be conclusive.
std::span<const uint8_t> bytes(const std::string& s) {
    // The span borrows the string's bytes. A temporary passed to bytes() lives only to the end of
    // the full expression, so use the span within the same call and don't store it.
    return {(const uint8_t*)s.data(), s.size()};
}

serverlist_entry entry(const char* name, int players, int ping, const char* country = "DE") {
    serverlist_entry e = {};
    snprintf(e.name, sizeof(e.name), "%s", name);
    snprintf(e.country, sizeof(e.country), "%s", country);
    e.players_current = players;
    e.players_max = 32;
    e.ping = ping;
    // The port is computed from players and ping alone, so entries that agree in both share an
    // identifier: one player and ping -1 gives 30099 whatever the name. Tests that must address
    // one particular entry overwrite it.
    snprintf(e.identifier, sizeof(e.identifier), "zorv://127.0.0.1:%d", 30000 + players * 100 + ping);
    return e;
}

std::vector<std::string> names(const std::vector<serverlist_entry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list)
        out.push_back(e.name);
    return out;
}

struct BrowserList : testing::Test {
    // Entries left by an earlier test would otherwise still be in the module's list, and ping
    // results would be matched and sorted against them.
    void SetUp() override { hud_serverlist_reset(); }
    void TearDown() override { hud_serverlist_reset(); }
};

TEST_F(BrowserList, MasterListFillsEntriesWithTheirLimits) {
    // Covers each kind of bad field: texts beyond their limit, a fractional count, missing keys, a
    // negative count, a number too large for 32 bits, a number where a text belongs, and an
    // element that is no object.
    std::string json = R"([
        {"name": "A server with a name much longer than thirty-one", "players_current": 5.9,
         "players_max": 32, "map": "a map name beyond twenty bytes", "game_mode": "ctf-long-mode",
         "identifier": "zorv://127.0.0.1:32887", "country": "DEU"},
        {"name": "minimal"},
        {"players_current": -1, "players_max": 1e20, "name": 7, "country": "LAN"},
        "not an object"
    ])";
    std::vector<serverlist_entry> list;
    int total = hud_serverlist_parse(bytes(json), &list);
    // The bare string still takes up an entry, an empty one, so the list is as long as the JSON
    // array.
    ASSERT_EQ(list.size(), 4u);
    // The total is the sum of players_current as stored: 5.9 is cut to 5, a missing count adds 0
    // and -1 is subtracted, which gives 4.
    EXPECT_EQ(total, 5 + 0 - 1 + 0);
    EXPECT_STREQ(list[0].name, "A server with a name much longe");
    EXPECT_EQ(strlen(list[0].name), 31u);
    EXPECT_STREQ(list[0].map, "a map name beyond tw");
    EXPECT_STREQ(list[0].game_mode, "ctf-lon");
    EXPECT_STREQ(list[0].identifier, "zorv://127.0.0.1:32887");
    EXPECT_STREQ(list[0].country, "DEU");
    EXPECT_EQ(list[0].players_current, 5);
    // The JSON carries no ping; -1 marks an entry as not yet measured.
    EXPECT_EQ(list[0].ping, -1);
    EXPECT_STREQ(list[1].map, "");
    EXPECT_EQ(list[1].players_max, 0);
    EXPECT_STREQ(list[2].name, "");  // a number is not a text
    EXPECT_EQ(list[2].players_current, -1);
    // 1e20 doesn't fit an int, so it is limited to the largest value instead of being converted
    // directly, which would be undefined.
    EXPECT_EQ(list[2].players_max, INT32_MAX);
    EXPECT_STREQ(list[3].name, "");
}

TEST_F(BrowserList, AnythingButAnArrayIsAnEmptyList) {
    for (std::string json : {"", "[]", "{}", "[", "null", "\"text\"", "[{\"name\": \"x\"", "\x00\x01"}) {
        // The list starts with an old entry to show that the parser empties it even when the input
        // is rejected. Text cut off after a complete name leaves no partial entry either.
        std::vector<serverlist_entry> list = {entry("stale", 1, 1)};
        EXPECT_EQ(hud_serverlist_parse(bytes(json), &list), 0) << json;
        EXPECT_TRUE(list.empty()) << json;
    }
    std::vector<serverlist_entry> list;
    EXPECT_EQ(hud_serverlist_parse(bytes("[]"), &list), 0);
    EXPECT_TRUE(list.empty());
}

TEST_F(BrowserList, SortPutsLanFirstThenPlayersPingAndNames) {
    std::vector<serverlist_entry> list = {
        entry("five-a", 5, 90),  entry("lan-1", 0, 3, "LAN"), entry("ten", 10, 300),
        entry("five-b", 5, 40),  entry("lan-2", 4, 8, "LAN"), entry("five-c", 5, -1),
        entry("five-e", 5, 40),  entry("five-d", 5, 40),
    };
    std::sort(list.begin(), list.end(), hud_serverlist_before);
    // LAN entries lead even with 0 players against 10, and are ordered among themselves by
    // players. The servers with 5 players follow by rising ping, where -1 sorts below 40, and the
    // three at 40 ms fall back to their names.
    std::vector<std::string> expected = {"lan-2", "lan-1", "ten", "five-c", "five-b", "five-d", "five-e", "five-a"};
    EXPECT_EQ(names(list), expected);
}

TEST_F(BrowserList, PingResultsSetTheMatchingEntryAndResort) {
    // Both entries have the identifier ending in 30099, so the result sent to it below also shows
    // that only the first match is updated.
    hud_serverlist_set_entries({entry("a", 1, -1), entry("b", 1, -1)});
    std::vector<serverlist_entry> before = hud_serverlist_entries();
    // Unknown identifier: nothing changes but the order is sorted again.
    hud_serverlist_ping_result(nullptr, 0.050f, "zorv://10.0.0.1:1");
    EXPECT_EQ(names(hud_serverlist_entries()), (std::vector<std::string>{"a", "b"}));
    for (const auto& e : hud_serverlist_entries())
        EXPECT_EQ(e.ping, -1);
    // Rounded up to whole milliseconds; a measured ping sorts after the unmeasured one.
    hud_serverlist_ping_result(nullptr, 0.0401f, before[0].identifier);
    std::vector<serverlist_entry> after = hud_serverlist_entries();
    // If both had taken the 41 ms, the names would decide and "a" would stay first. "b" leads
    // because it still has -1.
    EXPECT_EQ(names(after), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(after[1].ping, 41);
    // A LAN answer is appended and goes first.
    serverlist_entry lan = entry("lan", 0, 2, "LAN");
    // A non-null entry means a LAN answer: it is added as a new row and needs no identifier to
    // look up.
    hud_serverlist_ping_result(&lan, 0.002f, nullptr);
    EXPECT_EQ(names(hud_serverlist_entries()), (std::vector<std::string>{"lan", "b", "a"}));
    EXPECT_EQ(hud_serverlist_ping_ms(0.0f), 0);
    EXPECT_EQ(hud_serverlist_ping_ms(0.109f), 109);
    // Rounding up matters at the colour limits: 109.1 ms becomes 110, the first value that
    // hud_serverlist_ping_color shows in yellow.
    EXPECT_EQ(hud_serverlist_ping_ms(0.1091f), 110);
}

TEST_F(BrowserList, AnswersKeepTheOrderAWholeSortGives) {
    std::vector<serverlist_entry> list;
    for (int i = 0; i < 60; i++) {
        char name[16];
        // 37 and 60 share no factor, so the 60 names are all different and appear out of order.
        // With the name as last tie-break, just one sorted order is possible.
        snprintf(name, sizeof(name), "s%02d", (i * 37) % 60);
        list.push_back(entry(name, (i * 13) % 6, -1, i % 9 == 0 ? "LAN" : "DE"));
        // Replaces the identifier from entry(), which would repeat because there are only six
        // player counts here. Ports 1000 to 1059 name one entry each.
        snprintf(list.back().identifier, sizeof(list.back().identifier), "zorv://127.0.0.1:%d", 1000 + i);
    }
    // Unsorted to begin with: the first answer sorts the whole list.
    hud_serverlist_set_entries(list);
    unsigned seed = 7;
    for (int step = 0; step < 300; step++) {
        // Unsigned arithmetic wraps by definition, so the fixed seed gives the same sequence of
        // answers on each run and a failing step can be repeated.
        seed = seed * 1103515245u + 12345u;
        // Every 25th step, first at 24, adds a LAN row, 12 in all. The step number in its name
        // keeps names unique.
        if (step % 25 == 24) {
            serverlist_entry lan = entry("", (int)(seed >> 8) % 6, (int)(seed >> 12) % 50, "LAN");
            snprintf(lan.name, sizeof(lan.name), "lan%03d", step);
            hud_serverlist_ping_result(&lan, 0.001f, nullptr);
        } else {
            // The port falls in 1000 to 1059, so the answer always finds an entry. The same one
            // can be hit repeatedly, with a higher or lower ping, and so has to move both ways.
            std::string id = "zorv://127.0.0.1:" + std::to_string(1000 + (seed >> 8) % 60);
            hud_serverlist_ping_result(nullptr, (float)((seed >> 16) % 400) / 1000.0f, id.c_str());
        }
        // Compares the list with a full sort after each answer, so a row put in the wrong place is
        // caught at the step that caused it.
        std::vector<serverlist_entry> now = hud_serverlist_entries(), sorted = now;
        std::sort(sorted.begin(), sorted.end(), hud_serverlist_before);
        ASSERT_EQ(names(now), names(sorted)) << "after answer " << step;
    }
}

TEST_F(BrowserList, VersionNotice) {
    // The body must match byte for byte: a trailing line break, a shortened text or an empty body
    // counts as outdated. The explicit length 7 keeps the NUL in the last case, which a plain
    // literal would lose.
    struct Case {
        std::string body;
        bool outdated;
    } cases[] = {{"v0.1.3", false}, {"v0.1.3\n", true}, {"v0.1.3\r\n", true}, {"v0.1.4", true},
                 {"", true},        {"v0.1.", true},    {std::string("v0.1.3\0", 7), true}};
    for (const auto& c : cases)
        EXPECT_EQ(hud_serverlist_outdated(bytes(c.body)), c.outdated) << c.body;
}

TEST_F(BrowserList, RetryDelaysDoubleUpToThirtySeconds) {
    std::vector<float> delays;
    for (int failures = 1; failures <= 8; failures++)
        delays.push_back(hud_serverlist_retry_delay(failures));
    // The delay is 2 to the power of failures - 1, in seconds, capped at 30: the fifth failure
    // gives 16, and the sixth would give 32.
    EXPECT_EQ(delays, (std::vector<float>{1, 2, 4, 8, 16, 30, 30, 30}));
    // A very large failure count must still hit the cap, not overflow the doubling.
    EXPECT_EQ(hud_serverlist_retry_delay(1000000), 30);
}

TEST_F(BrowserList, LanIdentifiersReadBackToTheirAddress) {
    struct Case {
        uint8_t octets[4];
        const char* identifier;
        const char* dotted;
    } cases[] = {
        {{192, 168, 1, 20}, "zorv://335653056:32887", "192.168.1.20"},
        {{127, 0, 0, 1}, "zorv://16777343:32887", "127.0.0.1"},
        {{192, 168, 1, 128}, "zorv://-2147374912:32887", "192.168.1.128"},
        {{10, 0, 0, 255}, "zorv://-16777206:32887", "10.0.0.255"},
        {{255, 255, 255, 255}, "zorv://-1:32887", "255.255.255.255"},
    };
    for (const auto& c : cases) {
        // The last octet is cast before shifting because 255 << 24 doesn't fit a signed int.
        uint32_t address = c.octets[0] | c.octets[1] << 8 | c.octets[2] << 16 | (uint32_t)c.octets[3] << 24;
        char identifier[32];
        ping_lan_identifier(address, 32887, identifier, sizeof(identifier));
        EXPECT_STREQ(identifier, c.identifier);
        char host[32];
        unsigned int port = 0;
        ASSERT_TRUE(network_parse_address(identifier, host, &port)) << identifier;
        EXPECT_STREQ(host, c.dotted);
        EXPECT_EQ(port, 32887u);
    }
}

TEST_F(BrowserList, LanAnswers) {
    const uint32_t address = 192 | 168 << 8 | 1 << 16 | 20u << 24;
    serverlist_entry e;
    std::string answer = R"({"name":"Basement","game_mode":"tc","map":"seed 7","players_current":3,"players_max":16})";
    ASSERT_TRUE(ping_lan_entry(bytes(answer), address, 32881, 12, &e));
    EXPECT_STREQ(e.name, "Basement");
    EXPECT_STREQ(e.game_mode, "tc");
    EXPECT_STREQ(e.map, "seed 7");
    EXPECT_EQ(e.players_current, 3);
    EXPECT_EQ(e.players_max, 16);
    EXPECT_EQ(e.ping, 12);
    EXPECT_STREQ(e.country, "LAN");
    // The identifier is built from the address and port passed in, not from anything in the JSON
    // answer.
    EXPECT_STREQ(e.identifier, "zorv://335653056:32881");
    for (std::string bad : {"", "HI", "[1,2]", "{\"name\":", "\"text\"", "42"}) {
        // A rejected answer must leave the caller's entry as it was. Valid JSON that isn't an
        // object, such as 42 or an array, is rejected as well.
        serverlist_entry untouched = entry("keep", 1, 1);
        EXPECT_FALSE(ping_lan_entry(bytes(bad), address, 1, 1, &untouched)) << bad;
        EXPECT_STREQ(untouched.name, "keep");
    }
    // An empty object is accepted. e still holds the values from "Basement", so the checks below
    // show that missing fields are reset, not left over.
    ASSERT_TRUE(ping_lan_entry(bytes("{}"), address, 1, 1, &e));
    EXPECT_STREQ(e.name, "");
    EXPECT_EQ(e.players_max, 0);
}

// Either the two bytes alone or with a single terminating NUL are accepted; the comparison is
// case-sensitive, and a second NUL is already too much.
TEST_F(BrowserList, PingAnswersAreExactlyHi) {
    struct Case {
        std::string datagram;
        bool answer;
    } cases[] = {{"HI", true}, {std::string("HI\0", 3), true}, {"HIX", false}, {"HI!!", false},
                 {"H", false}, {"", false}, {"hi", false}, {std::string("HI\0\0", 4), false}};
    for (const auto& c : cases)
        EXPECT_EQ(ping_is_answer(bytes(c.datagram)), c.answer) << c.datagram;
}

TEST_F(BrowserList, ScrollLimitsAndTheThumb) {
    // 25 servers at s = 1: from 0 down to -120, no further.
    EXPECT_EQ(hud_serverlist_clamp_scroll(0, 25, 1), 0);
    EXPECT_EQ(hud_serverlist_clamp_scroll(20, 25, 1), 0);
    EXPECT_EQ(hud_serverlist_clamp_scroll(-100, 25, 1), -100);
    // The list area is 380 high and a row 20, so 19 rows fit and 25 leave (25 - 19) * 20 = 120 to
    // scroll. The limit grows with s: 1.8 gives 216.
    EXPECT_EQ(hud_serverlist_clamp_scroll(-500, 25, 1), -120);
    EXPECT_FLOAT_EQ(hud_serverlist_clamp_scroll(-500, 25, 1.8f), -216);
    // A list shorter than the area (5 servers) does not scroll: its rows
    // fill the area from the top.
    EXPECT_EQ(hud_serverlist_clamp_scroll(0, 5, 1), 0);
    EXPECT_EQ(hud_serverlist_clamp_scroll(-50, 5, 2), 0);
    EXPECT_EQ(hud_serverlist_clamp_scroll(30, 1, 1), 0);
    EXPECT_EQ(hud_serverlist_clamp_scroll(-10, 19, 1), 0);
    EXPECT_EQ(hud_serverlist_row_at(150, 420, 1, hud_serverlist_clamp_scroll(0, 1, 1), 800, 1), 0);
    // The thumb runs from 450 s (top) to 70 s (bottom).
    EXPECT_EQ(hud_serverlist_thumb_top(0, 25, 1), 450);
    EXPECT_EQ(hud_serverlist_thumb_top(-120, 25, 1), 70);
    // The thumb covers 380 in proportion to the scroll: half of -120 puts it at 450 - 190 = 260.
    EXPECT_EQ(hud_serverlist_thumb_top(-60, 25, 1), 260);
    // Exactly 19 servers (limit 0), a short and an empty list: at the top.
    EXPECT_EQ(hud_serverlist_thumb_top(0, 19, 1), 450);
    // With 19 rows or fewer the scroll range is 0, so the thumb's position can't come from
    // dividing by it.
    EXPECT_EQ(hud_serverlist_thumb_top(hud_serverlist_clamp_scroll(0, 5, 1), 5, 1), 450);
    EXPECT_EQ(hud_serverlist_thumb_top(hud_serverlist_clamp_scroll(0, 0, 1), 0, 1), 450);
}

TEST_F(BrowserList, RowsUnderTheMouse) {
    // 800 x 600, 25 rows, scrolled to the top: row i spans y [412 - 20 i, 432 - 20 i).
    EXPECT_EQ(hud_serverlist_row_at(150, 420, 25, 0, 800, 1), 0);
    // y grows upwards, so a smaller y means a later row: 411 is just under row 0's lower edge at
    // 412.
    EXPECT_EQ(hud_serverlist_row_at(150, 411, 25, 0, 800, 1), 1);
    // 431 is still inside row 0's span, so the row formula alone would return 0; the area's edge
    // has to be checked separately.
    EXPECT_EQ(hud_serverlist_row_at(150, 431, 25, 0, 800, 1), -1);  // above the list area (430)
    EXPECT_EQ(hud_serverlist_row_at(99, 420, 25, 0, 800, 1), -1);   // left of the columns
    EXPECT_EQ(hud_serverlist_row_at(700, 420, 25, 0, 800, 1), -1);  // right of them
    EXPECT_EQ(hud_serverlist_row_at(150, 49, 25, 0, 800, 1), -1);   // below the list area
    // Scrolled down by 120: the first visible row is 6.
    EXPECT_EQ(hud_serverlist_row_at(150, 420, 25, -120, 800, 1), 6);
    // The position works out to row 6, but there are only 3 rows, so the index must also be
    // checked against the count.
    EXPECT_EQ(hud_serverlist_row_at(150, 420, 3, -120, 800, 1), -1);
}

TEST_F(BrowserList, GreyLevelsAndPingColours) {
    // Empty and full servers are dimmed to 0.5. A count of -1 is not treated as empty, and passing
    // true as the second argument gives full brightness even for a full server.
    EXPECT_EQ(hud_serverlist_row_grey(entry("x", 0, 1), false), 0.5f);
    serverlist_entry full = entry("x", 32, 1);
    EXPECT_EQ(hud_serverlist_row_grey(full, false), 0.5f);
    EXPECT_EQ(hud_serverlist_row_grey(entry("x", 5, 1), false), 1.0f);
    EXPECT_EQ(hud_serverlist_row_grey(entry("x", -1, 1), false), 1.0f);
    EXPECT_EQ(hud_serverlist_row_grey(full, true), 1.0f);
    struct Case {
        int ping;
        float r, g;
    } cases[] = {{-1, 0, 1}, {0, 0, 1}, {109, 0, 1}, {110, 1, 1}, {199, 1, 1}, {200, 1, 0}, {5000, 1, 0}};
    for (const auto& c : cases) {
        float rgb[3];
        hud_serverlist_ping_color(c.ping, rgb);
        EXPECT_EQ(rgb[0], c.r) << c.ping;
        EXPECT_EQ(rgb[1], c.g) << c.ping;
        EXPECT_EQ(rgb[2], 0) << c.ping;
    }
}

}  // namespace
