// The master list's request handling, called as the HTTP layer calls it:
// announcements and their refusals, the check that asks each server about
// itself, the list and the page, their validators, the limits.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <thread>
#include <vector>

#include "log.h"
#include "master.h"
#include "test_stream.h"

namespace {

const char* const good_body =
    R"({"port":32887,"name":"Friday night","map":"seed 1","game_mode":"ctf","players_current":3,"players_max":16})";
// What our game server answers to "HELLOLAN" when it holds those players.
const char* const good_answer =
    R"({"name":"Friday night","game_mode":"ctf","map":"seed 1","players_current":3,"players_max":16})";

std::string answer_with(const std::string& name, int players, int slots) {
    nlohmann::json j = nlohmann::json::parse(good_answer);
    j["name"] = name;
    j["players_current"] = players;
    j["players_max"] = slots;
    return j.dump();
}

// A fresh master with test-sized limits; the clock is whatever the test passes.
struct MasterFixture : ::testing::Test {
    master_options options;
    void SetUp() override {
        options.expiry_seconds = 90;
        // Two separate caps: 3 entries for one address and 5 in all, so one address with 3 and
        // another with 2 fill the list.
        options.per_address = 3;
        options.max_servers = 5;
        options.rate = 1;
        // An address may make 3 requests at once and then regains 1 a second. master_admit does
        // this counting, so tests that call master_announce directly are not slowed by it.
        options.burst = 3;
        options.max_sources = 2;
        master_init(options);
    }
    // The master outlives the fixture object; without this reset the small limits would carry over
    // into the next test.
    void TearDown() override { master_init(master_options{}); }

    // Announces and answers the probe as a live server would: with the
    // description it announced.
    void announce_live(const char* remote, const std::string& body, double now) {
        master_reply r = master_announce(remote, body, now);
        ASSERT_LT(r.status, 300) << r.body;
        ASSERT_TRUE(r.probe);
        nlohmann::json answer = nlohmann::json::parse(body);
        answer.erase("port");
        answer.erase("country");
        master_datagram(r.probe_ip, r.probe_port, answer.dump(), now + 0.01);
        ASSERT_GE(master_listed_count(now + 0.01), 1u);
    }
    static nlohmann::json list(double now) { return nlohmann::json::parse(master_list(now)->text); }
};

// Puts raw_value in as plain text, so it may be something the JSON library would never write
// itself, such as broken UTF-8 or a 23-digit number. The old key goes first, so the field is not
// there twice; then the closing brace is dropped and put back after the new field. With "port" and
// "0" the body ends in ,"port":0}.
std::string body_with(const std::string& key, const std::string& raw_value) {
    nlohmann::json j = nlohmann::json::parse(good_body);
    j.erase(key);
    std::string s = j.dump();
    s.pop_back();
    return s + ",\"" + key + "\":" + raw_value + "}";
}

}  // namespace

TEST_F(MasterFixture, BadAnnouncementsAreRefusedAndNothingIsHeld) {
    struct bad {
        const char* what;
        std::string body;
        const char* reason;
    };
    std::string pad(4098, 'x');
    pad.front() = pad.back() = '"';
    std::string padded = body_with("pad", pad);
    const bad cases[] = {
        {"oversize", padded, "over 4096"},
        {"empty", "", "not JSON"},
        {"truncated", std::string(good_body).substr(0, 40), "not JSON"},
        {"trailing garbage", std::string(good_body) + "x", "not JSON"},
        {"array", "[1,2]", "not a JSON object"},
        {"invalid UTF-8", body_with("name", "\"\xff\xfe\""), "not JSON"},
        {"port missing", R"({"name":"a","map":"m","game_mode":"ctf","players_current":1,"players_max":2})", "port is missing"},
        {"port as text", body_with("port", "\"32887\""), "port is not a whole number"},
        {"port fraction", body_with("port", "32887.5"), "port is not a whole number"},
        {"port zero", body_with("port", "0"), "port is out of range"},
        {"port too big", body_with("port", "65536"), "port is out of range"},
        {"port huge", body_with("port", "18446744073709551615"), "port is out of range"},
        {"port beyond 64 bits", body_with("port", "99999999999999999999999"), "port is not a whole number"},
        {"port negative", body_with("port", "-1"), "port is out of range"},
        {"players over slots", body_with("players_current", "17"), "players_current is out of range"},
        {"players negative", body_with("players_current", "-3"), "players_current is out of range"},
        {"slots over 255", body_with("players_max", "256"), "players_max is out of range"},
        {"slots as bool", body_with("players_max", "true"), "players_max is not a whole number"},
        {"name control byte", body_with("name", R"("evil\u0007name")"), "name holds control"},
        {"name newline", body_with("name", R"("two\nlines")"), "name holds control"},
        {"map DEL", body_with("map", R"("a\u007fb")"), "map holds control"},
        {"mode control late", body_with("game_mode", "\"ctf" + std::string(20, 'x') + "\\u0001\""), "game_mode holds control"},
        {"name empty", body_with("name", "\"\""), "name is empty"},
        {"name object", body_with("name", "{}"), "name is not a text"},
        {"map missing", R"({"port":1,"name":"a","game_mode":"ctf","players_current":1,"players_max":2})", "map is missing"},
        {"country LAN", body_with("country", "\"LAN\""), "country"},
        {"country lower", body_with("country", "\"de\""), "country"},
        {"country number", body_with("country", "49"), "country"},
    };
    for (const bad& b : cases) {
        master_reply r = master_announce("127.0.0.1", b.body, 10);
        EXPECT_EQ(r.status, 400) << b.what;
        EXPECT_NE(r.body.find(b.reason), std::string::npos) << b.what << ": " << r.body;
        EXPECT_FALSE(r.probe) << b.what;
    }
    EXPECT_EQ(master_entry_count(), 0u);
    EXPECT_EQ(master_list(10)->text, "[]");
    // The same master still takes a good one.
    EXPECT_EQ(master_announce("127.0.0.1", good_body, 11).status, 202);
}

TEST_F(MasterFixture, ListedOnlyAfterItsServerAnswers) {
    master_reply r = master_announce("127.0.0.1", good_body, 100);
    EXPECT_EQ(r.status, 202);
    ASSERT_TRUE(r.probe);
    EXPECT_EQ(r.probe_ip, 0x7F000001u);
    EXPECT_EQ(r.probe_port, 32887);
    EXPECT_EQ(r.body, "checking\n");

    // Wrong sender, wrong port, a ping's answer, answers that are no
    // description: none of them checks it.
    master_datagram(0x7F000002, 32887, good_answer, 100.1);
    master_datagram(0x7F000001, 32888, good_answer, 100.1);
    master_datagram(0x7F000001, 32887, "HI", 100.1);
    master_datagram(0x7F000001, 32887, std::string_view("HI\0", 3), 100.1);
    EXPECT_EQ(list(101).size(), 0u);
    EXPECT_EQ(master_entry_count(), 1u);

    master_datagram(0x7F000001, 32887, good_answer, 100.2);
    nlohmann::json l = list(102);
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0]["identifier"], "zorv://127.0.0.1:32887");
    EXPECT_EQ(l[0]["name"], "Friday night");
    EXPECT_EQ(l[0]["map"], "seed 1");
    EXPECT_EQ(l[0]["game_mode"], "ctf");
    EXPECT_EQ(l[0]["country"], "");
    EXPECT_EQ(l[0]["players_current"], 3);
    EXPECT_EQ(l[0]["players_max"], 16);
    EXPECT_EQ(master_announce("127.0.0.1", good_body, 103).status, 200);
}

// The announcement may claim anything; the list shows what the server says.
TEST_F(MasterFixture, ListedFieldsAreWhatTheServerReports) {
    nlohmann::json claim = nlohmann::json::parse(good_body);
    claim["name"] = "Biggest server";
    claim["players_current"] = 255;
    claim["players_max"] = 255;
    claim["country"] = "DE";
    master_reply r = master_announce("127.0.0.1", claim.dump(), 0);
    ASSERT_TRUE(r.probe);
    master_datagram(r.probe_ip, r.probe_port, answer_with("Small server", 2, 12), 0.1);
    nlohmann::json l = list(1);
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0]["name"], "Small server");
    EXPECT_EQ(l[0]["players_current"], 2);
    EXPECT_EQ(l[0]["players_max"], 12);
    EXPECT_EQ(l[0]["country"], "DE");  // the server's answer names no country

    // The next announcement asks again, and the list follows the new answer.
    r = master_announce("127.0.0.1", claim.dump(), 5);
    ASSERT_TRUE(r.probe);
    master_datagram(r.probe_ip, r.probe_port, answer_with("Small server", 5, 12), 5.1);
    EXPECT_EQ(list(6)[0]["players_current"], 5);
}

TEST_F(MasterFixture, BadAnswersDoNotList) {
    struct bad {
        const char* what;
        std::string datagram;
    };
    std::string big = answer_with(std::string(31, 'n'), 1, 2);
    big.insert(1, "\"pad\":\"" + std::string(512, 'x') + "\",");
    const bad cases[] = {
        {"not JSON", "{name"},
        {"an array", "[1,2]"},
        {"512 bytes or more", big},
        {"players over slots", answer_with("a", 17, 16)},
        {"slots over 255", answer_with("a", 1, 256)},
        {"no players", R"({"name":"a","map":"m","game_mode":"ctf","players_max":2})"},
        {"empty name", answer_with("", 1, 2)},
        {"control byte", answer_with("bell\a", 1, 2)},
        {"invalid UTF-8", "{\"name\":\"\xff\",\"map\":\"m\",\"game_mode\":\"c\",\"players_current\":0,\"players_max\":1}"},
    };
    for (const bad& b : cases) {
        master_report report;
        std::string error;
        EXPECT_FALSE(master_parse_report(b.datagram, &report, &error)) << b.what;
        EXPECT_FALSE(error.empty()) << b.what;
    }
    master_reply r = master_announce("127.0.0.1", good_body, 0);
    for (const bad& b : cases)
        master_datagram(r.probe_ip, r.probe_port, b.datagram, 0.1);
    EXPECT_EQ(master_listed_count(1), 0u);
    // A good answer to the same probe still counts.
    master_datagram(r.probe_ip, r.probe_port, good_answer, 0.2);
    EXPECT_EQ(master_listed_count(1), 1u);
}

TEST_F(MasterFixture, AnswersOnlyCountForARecentProbe) {
    master_reply r = master_announce("10.1.1.1", good_body, 0);
    // Late: the probe window has closed.
    master_datagram(r.probe_ip, r.probe_port, good_answer, 30);
    EXPECT_EQ(master_listed_count(30), 0u);
    // Announcements within a second send one probe, not one each.
    r = master_announce("10.1.1.1", good_body, 40);
    EXPECT_TRUE(r.probe);
    EXPECT_FALSE(master_announce("10.1.1.1", good_body, 40.5).probe);
    master_datagram(r.probe_ip, r.probe_port, good_answer, 40.6);
    EXPECT_EQ(master_listed_count(41), 1u);
    // A second answer with no probe outstanding changes nothing (had it
    // counted, the entry would still be listed at 131, and its count would
    // show), and a server that stops answering the renewed probes drops out
    // even while announcements go on.
    master_datagram(r.probe_ip, r.probe_port, answer_with("Friday night", 9, 16), 45);
    EXPECT_EQ(list(46)[0]["players_current"], 3);
    for (double t = 60; t <= 120; t += 30)
        EXPECT_TRUE(master_announce("10.1.1.1", good_body, t).probe);
    EXPECT_EQ(master_listed_count(131), 0u);
    master_datagram(r.probe_ip, r.probe_port, good_answer, 135);  // 15 s after the last probe: too late
    EXPECT_EQ(master_listed_count(136), 0u);
    EXPECT_EQ(master_entry_count(), 1u);
}

TEST_F(MasterFixture, HostComesFromTheConnectionNotTheBody) {
    std::string body = body_with("host", "\"10.9.8.7\"");
    body = body.substr(0, body.size() - 1) + R"(,"identifier":"zorv://10.9.8.7:1234","ip":"10.9.8.7"})";
    master_reply r = master_announce("::ffff:127.0.0.5", body, 1);
    ASSERT_TRUE(r.probe);
    EXPECT_EQ(r.probe_ip, 0x7F000005u);
    master_datagram(0x7F000005, 32887, good_answer, 1.1);
    nlohmann::json l = list(2);
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0]["identifier"], "zorv://127.0.0.5:32887");
    // An address the list cannot name is refused outright.
    EXPECT_EQ(master_announce("::1", good_body, 3).status, 400);
}

TEST_F(MasterFixture, TextsAreCutToTheClientsLengths) {
    nlohmann::json j = nlohmann::json::parse(good_body);
    j["name"] = std::string(30, 'n') + "\xc3\xa9" + "tail";  // the 2-byte letter would straddle byte 31
    j["map"] = std::string(25, 'm');
    j["game_mode"] = "territory";
    j["country"] = "DE";
    announce_live("127.0.0.1", j.dump(), 5);
    j["name"] = "Quote \" and \\ back / \xe2\x82\xac";  // what the list must escape, and what it need not
    announce_live("127.0.0.2", j.dump(), 5);
    nlohmann::json l = list(6);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[1]["name"], "Quote \" and \\ back / \xe2\x82\xac");
    EXPECT_EQ(l[0]["name"], std::string(30, 'n'));
    EXPECT_EQ(l[0]["map"], std::string(20, 'm'));
    EXPECT_EQ(l[0]["game_mode"], "territo");
    EXPECT_EQ(l[0]["country"], "DE");
    // The client keeps 31 bytes of the identifier: the longest address fits.
    EXPECT_LE(std::string("zorv://255.255.255.255:65535").size(), SERVERLIST_NAME_MAX);
}

TEST_F(MasterFixture, EntriesExpireWhenAnnouncementsStop) {
    announce_live("127.0.0.1", good_body, 0);
    announce_live("127.0.0.2", good_body, 60);
    EXPECT_EQ(list(61).size(), 2u);
    EXPECT_EQ(list(120).size(), 1u);  // the first one's last word was 120 s ago
    // Nothing called master_expire here: building the list at 120 dropped the old entry itself.
    // The second one was 60 s old and stayed.
    EXPECT_EQ(master_entry_count(), 1u);
    EXPECT_EQ(list(200).size(), 0u);
    EXPECT_EQ(master_entry_count(), 0u);
}

TEST_F(MasterFixture, ServersThatNeverAnswerFreeTheirPlace) {
    EXPECT_EQ(master_announce("127.0.0.1", good_body, 0).status, 202);
    announce_live("127.0.0.2", good_body, 0);
    master_expire(5);
    EXPECT_EQ(master_entry_count(), 2u);  // still within the probe's time
    // An entry that never answered goes after its probe's time, long before the 90 s that an
    // answered one gets.
    master_expire(11);
    EXPECT_EQ(master_entry_count(), 1u);  // the one that answered stays
    EXPECT_EQ(master_listed_count(11), 1u);
    // Its address may announce again and is checked afresh.
    master_reply r = master_announce("127.0.0.1", good_body, 12);
    EXPECT_EQ(r.status, 202);
    EXPECT_TRUE(r.probe);
}

TEST_F(MasterFixture, ListIsRebuiltOncePerChangeAtMostOnceASecond) {
    auto first = master_list(0);
    uint64_t builds = master_build_count();
    announce_live("127.0.0.1", good_body, 0.1);
    EXPECT_EQ(master_list(0.9), first);  // the same text, not rebuilt
    auto second = master_list(1.0);
    EXPECT_NE(second, first);
    EXPECT_EQ(nlohmann::json::parse(second->text).size(), 1u);
    EXPECT_EQ(master_build_count(), builds + 1);
    // Nothing changes: however many requests and seconds, no rebuild, and the
    // page is built with the list, not on its own.
    for (double t = 2; t < 60; t += 0.5) {
        EXPECT_EQ(master_list(t), second);
        master_page(t);
        master_expire(t);
    }
    EXPECT_EQ(master_build_count(), builds + 1);
    // A renewal that changes nothing shown is no change either; one that
    // changes the players is.
    announce_live("127.0.0.1", good_body, 60);
    EXPECT_EQ(master_list(61), second);
    master_reply r = master_announce("127.0.0.1", good_body, 62);
    master_datagram(r.probe_ip, r.probe_port, answer_with("Friday night", 4, 16), 62);
    auto third = master_list(63);
    EXPECT_NE(third, second);
    EXPECT_EQ(nlohmann::json::parse(third->text)[0]["players_current"], 4);
    EXPECT_EQ(master_build_count(), builds + 2);
}

TEST_F(MasterFixture, ValidatorsFollowTheContent) {
    auto empty = master_list(0);
    EXPECT_EQ(empty->etag.size(), 18u);
    EXPECT_EQ(empty->etag.front(), '"');
    EXPECT_EQ(empty->etag.back(), '"');
    announce_live("127.0.0.1", good_body, 1);
    auto one = master_list(2);
    EXPECT_NE(one->etag, empty->etag);
    EXPECT_NE(master_page(2)->etag, one->etag);
    // The same content from a fresh master (a restart, or another master):
    // the same validator.
    master_init(options);
    announce_live("127.0.0.1", good_body, 100);
    EXPECT_EQ(master_list(101)->etag, one->etag);

    struct row {
        const char* header;
        bool matches;
    };
    const std::string tag = one->etag;
    const std::string other = "\"0123456789abcdef\"";
    const row rows[] = {
        {"", false},
        {"*", true},
        {" * ", true},
        {"\"0123456789abcdef\"", false},
        {"W/\"0123456789abcdef\"", false},
        {",,", false},
    };
    for (const row& r : rows)
        EXPECT_EQ(master_etag_matches(r.header, tag), r.matches) << r.header;
    EXPECT_TRUE(master_etag_matches(tag, tag));
    EXPECT_TRUE(master_etag_matches("W/" + tag, tag));
    EXPECT_TRUE(master_etag_matches(other + ", " + tag, tag));
    EXPECT_TRUE(master_etag_matches(other + ",\t" + tag + " ", tag));
    EXPECT_FALSE(master_etag_matches(other + ", " + other, tag));
    EXPECT_FALSE(master_etag_matches(tag.substr(1, 16), tag));  // unquoted: another validator
    EXPECT_FALSE(master_etag_matches(tag.substr(0, 10), tag));
}

TEST_F(MasterFixture, AtMostSoManyServersPerNetwork) {
    options.per_address = 8;
    options.per_network = 16;
    options.max_servers = 100;
    options.max_sources = 100;
    options.rate = 0;
    master_init(options);
    auto body_port = [](int port) { return body_with("port", std::to_string(port)); };
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(master_announce("10.0.7." + std::to_string(1 + i / 8), body_port(1000 + i), 0).status, 202) << i;
    // The 17th of the /24, from a third address: refused without a probe.
    master_reply r = master_announce("10.0.7.200", body_port(2000), 0);
    EXPECT_EQ(r.status, 429);
    EXPECT_EQ(r.body, "too many servers from this network\n");
    EXPECT_FALSE(r.probe);
    // Another /24 is not held back, and a known server still renews.
    EXPECT_EQ(master_announce("10.0.8.1", body_port(2000), 1).status, 202);
    EXPECT_EQ(master_announce("10.0.7.1", body_port(1000), 1).status, 202);
    // Those that never answer give their places back.
    master_expire(20);
    EXPECT_EQ(master_announce("10.0.7.200", body_port(2000), 20).status, 202);
}

TEST_F(MasterFixture, CapsPerAddressAndOnTheWholeList) {
    auto body_port = [](int port) { return body_with("port", std::to_string(port)); };
    for (int port = 1; port <= 3; port++)
        EXPECT_EQ(master_announce("127.0.0.1", body_port(port), 0).status, 202);
    // The address already holds 3, so it gets 429 although the whole list has room for 2 more; a
    // full list gives 503 instead.
    master_reply r = master_announce("127.0.0.1", body_port(4), 0);
    EXPECT_EQ(r.status, 429);
    EXPECT_FALSE(r.probe);
    EXPECT_EQ(master_announce("127.0.0.1", body_port(1), 1).status, 202);  // a known one still renews
    EXPECT_EQ(master_announce("127.0.0.2", body_port(1), 0).status, 202);
    EXPECT_EQ(master_announce("127.0.0.2", body_port(2), 0).status, 202);
    EXPECT_EQ(master_announce("127.0.0.3", body_port(1), 0).status, 503);  // five held: full
    EXPECT_EQ(master_entry_count(), 5u);
    // After expiry there is room again.
    master_expire(100);
    EXPECT_EQ(master_announce("127.0.0.3", body_port(1), 100).status, 202);
}

TEST_F(MasterFixture, AnnouncementRateIsLimitedPerAddress) {
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(master_admit("127.0.0.1", 0), 0);
    EXPECT_EQ(master_admit("127.0.0.1", 0), 429);
    EXPECT_EQ(master_admit("127.0.0.2", 0), 0);
    // Two addresses tracked (the fixture's limit), both busy: a third waits.
    EXPECT_EQ(master_admit("127.0.0.3", 0.5), 503);
    EXPECT_EQ(master_admit("127.0.0.1", 1.0), 0);  // one token back after a second
    EXPECT_EQ(master_admit("127.0.0.1", 1.0), 429);
    // Once the others have refilled they are forgotten and make room.
    EXPECT_EQ(master_admit("127.0.0.3", 10), 0);
}

// A NAT of players fetching has its own, generous budget: an address whose
// announcements are spent still fetches, and 200 fetches a second pass.
TEST(MasterFetchBudget, SeparateFromAnnouncementsAndGenerous) {
    master_options o;  // the defaults a master runs with
    master_init(o);
    while (master_admit("10.1.1.1", 0) == 0) {
    }
    EXPECT_EQ(master_admit("10.1.1.1", 0), 429);
    EXPECT_EQ(master_admit_fetch(0x0A010101, 0), 0);
    int refused = 0;
    for (int i = 0; i < 200 * 30; i++)  // 30 s at 200 a second
        refused += master_admit_fetch(0x0A010101, i / 200.0) != 0;
    EXPECT_EQ(refused, 0);
    // It is still a budget: far beyond it an address is refused, another is not.
    int admitted = 0;
    for (int i = 0; i < 10000; i++)
        admitted += master_admit_fetch(0x0A010102, 100) == 0;
    EXPECT_EQ(admitted, (int)o.list_burst);
    EXPECT_EQ(master_admit_fetch(0x0A010102, 100), 429);
    EXPECT_EQ(master_admit_fetch(0x0A010103, 100), 0);

    // The tracked addresses are bounded: full of busy ones, a new one waits;
    // once they have refilled they make room.
    o.max_sources = 2;
    master_init(o);
    for (int i = 0; i < 10; i++) {
        master_admit_fetch(1, 0);
        master_admit_fetch(2, 0);
    }
    EXPECT_EQ(master_admit_fetch(3, 0), 503);
    EXPECT_EQ(master_admit_fetch(3, 10), 0);
    master_init(master_options{});
}

TEST_F(MasterFixture, PageListsServersEscapedBusiestFirst) {
    EXPECT_NE(master_page(0)->text.find("No servers are listed right now."), std::string::npos);
    nlohmann::json j = nlohmann::json::parse(good_body);
    j["name"] = "<script>alert('x')</script>";
    j["map"] = "a&b \"c\"";
    j["players_current"] = 2;
    announce_live("127.0.0.1", j.dump(), 1);
    j["name"] = "Busy";
    j["map"] = "seed 1";
    j["players_current"] = 9;
    j["country"] = "FR";
    announce_live("127.0.0.2", j.dump(), 1);
    std::string page = master_page(2)->text;
    EXPECT_EQ(page.find("<script>alert"), std::string::npos) << page;
    EXPECT_NE(page.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"), std::string::npos) << page;
    EXPECT_NE(page.find("a&amp;b &quot;c&quot;"), std::string::npos) << page;
    EXPECT_NE(page.find("<a href=\"zorv://127.0.0.2:32887\">Busy</a>"), std::string::npos) << page;
    EXPECT_NE(page.find("<td>FR</td>"), std::string::npos) << page;
    EXPECT_NE(page.find("2 servers, 11 players"), std::string::npos) << page;
    EXPECT_LT(page.find("Busy"), page.find("&lt;script&gt;"));  // more players first
    EXPECT_NE(page.find("<script src=\"/list.js\"></script>"), std::string::npos);
    EXPECT_EQ(page.find("No servers"), std::string::npos);
}

TEST(MasterAddress, ParsesDottedIpv4Only) {
    struct row {
        const char* text;
        bool ok;
        uint32_t ip;
    };
    const row rows[] = {
        {"127.0.0.1", true, 0x7F000001},      {"::ffff:10.1.2.3", true, 0x0A010203},
        {"255.255.255.255", true, 0xFFFFFFFF}, {"0.0.0.0", true, 0},
        {"256.0.0.1", false, 0},               {"1.2.3", false, 0},
        {"1.2.3.4.5", false, 0},               {"1.2.3.4 ", false, 0},
        {"", false, 0},                        {"::1", false, 0},
        {"1..2.3", false, 0},                  {"1111.2.3.4", false, 0},
    };
    for (const row& r : rows) {
        uint32_t ip = 0xDEADBEEF;
        EXPECT_EQ(master_parse_ipv4(r.text, &ip), r.ok) << r.text;
        if (r.ok) {
            EXPECT_EQ(ip, r.ip) << r.text;
        }
    }
}

TEST(MasterLog, RefusalsAreLoggedAFewASecond) {
    master_init(master_options{});
    FILE* file = tmpfile();
    log_threshold(LOG_LEVEL_INFO);
    log_to_file(file);
    // The 20 refusals fall between 50.00 and 50.19, within one second: 5 are written and 15 just
    // counted.
    for (int i = 0; i < 20; i++)
        master_log_refusal("127.0.0.1", 400, "bad announcement: not JSON\n", 50 + i * 0.01);
    // The first refusal in a later second brings out the count of those left out.
    master_log_refusal("127.0.0.1", 413, "body over 4096 bytes", 51.5);
    // The escape and newline bytes must come out as "?", or a request path could start a log line
    // of its own.
    master_log_refusal("127.0.0.1", 404, "GET /\x1b[2J\nfake line", 51.6);
    // The logger must let go of the file before it is closed below.
    log_to_file(nullptr);
    std::string text = test_read_stream(file);
    fclose(file);
    const std::string line = "refused a request from 127.0.0.1: 400 bad announcement: not JSON\n";
    size_t lines = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        lines++;
    EXPECT_EQ(lines, 5u);
    EXPECT_NE(text.find("15 more refused requests were not logged"), std::string::npos) << text;
    EXPECT_NE(text.find("413 body over 4096 bytes"), std::string::npos);
    EXPECT_NE(text.find("404 GET /?[2J?fake line\n"), std::string::npos) << text;
}

// The HTTP layer calls in from its pool threads and the UDP thread at once;
// the ThreadSanitizer build runs this too (make tsan).
TEST(MasterConcurrency, AnnouncementsAnswersAndListsFromManyThreads) {
    master_options o;
    o.rate = 1000;
    o.burst = 1000;
    o.per_network = 1000;
    master_init(o);
    constexpr int announcers = 4, ports = 8, rounds = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < announcers; t++)
        threads.emplace_back([t] {
            std::string remote = "10.0.0." + std::to_string(t + 1);
            for (int r = 0; r < rounds; r++)
                for (int p = 0; p < ports; p++) {
                    double now = r * 2.0;
                    nlohmann::json j = nlohmann::json::parse(good_body);
                    j["port"] = 1000 + p;
                    j["players_current"] = r % 16;
                    master_admit(remote, now);
                    master_reply reply = master_announce(remote, j.dump(), now);
                    if (reply.probe)
                        master_datagram(reply.probe_ip, reply.probe_port, answer_with("Friday night", r % 16, 16),
                                        now + 0.5);
                }
        });
    for (int t = 0; t < 2; t++)
        threads.emplace_back([] {
            for (int r = 0; r < rounds * 4; r++) {
                std::shared_ptr<const master_document> list = master_list(r * 0.5);
                EXPECT_TRUE(nlohmann::json::parse(list->text, nullptr, false).is_array());
                EXPECT_NE(master_page(r * 0.5)->text.find("</html>"), std::string::npos);
                master_admit_fetch(0x0A090909, r * 0.5);
                master_expire(r * 0.5);
                master_log_refusal("10.9.9.9", 400, "bad announcement: not JSON", r * 0.5);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(master_entry_count(), (size_t)(announcers * ports));
    EXPECT_EQ(master_listed_count(rounds * 2.0), (size_t)(announcers * ports));
    master_init(master_options{});
}
