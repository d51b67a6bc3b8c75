// The ban list: what it covers and for how long, its file read back as
// written, lines it cannot read, and a rewrite that never leaves half a file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bans.h"
#include "log.h"

namespace {

// The tests hand this fixed time to the ban functions instead of reading a clock, so expiry is
// exact and repeatable. Each one loads a file in its own temporary directory first, since bans_add
// takes no path and writes to the file loaded last; text, log and lookups are then checked against
// offsets from this value.
constexpr int64_t NOW = 1798871292;  // 2027-01-02T06:28:12Z

// Gives the address alone and drops the prefix length, so callers pass 32 or 24 to the ban
// functions themselves. A bad text fails the test but does not stop it, as ASSERT cannot be used
// in a function that returns a value.
uint32_t ip(const char* text) {
    uint32_t network = 0;
    uint8_t bits = 0;
    EXPECT_TRUE(bans_parse_address(text, &network, &bits)) << text;
    return network;
}

struct Bans : ::testing::Test {
    std::filesystem::path dir;
    std::string file;

    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/qt-bans-XXXXXX";
        dir = mkdtemp(name);
        file = (dir / "bans.txt").string();
        // The ban list outlives a fixture object, so it is emptied both before and after each
        // test.
        bans_reset();
    }
    void TearDown() override {
        bans_reset();
        // With an error code, remove_all reports a failed cleanup here instead of throwing out of
        // the teardown.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::string read() const {
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // following bans_load.
    void write(const std::string& text) const { std::ofstream(file) << text; }
};

TEST_F(Bans, AddressesAndNetworks) {
    struct {
        const char* text;
        bool ok;
        const char* shown;
    } cases[] = {
        {"203.0.113.7", true, "203.0.113.7"},
        {"203.0.113.7/24", true, "203.0.113.0/24"},
        {"203.0.113.7/32", true, "203.0.113.7"},
        {"0.0.0.0", true, "0.0.0.0"},
        {"256.0.0.1", false, ""},
        {"1.2.3", false, ""},
        {"1.2.3.4/16", false, ""},
        {"1.2.3.4/", false, ""},
        {"1.2.3.4 ", false, ""},
        {"+1.2.3.4", false, ""},
        {"1. 2.3.4", false, ""},
        {"1.2.3.4/24/24", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t network = 0;
        uint8_t bits = 0;
        ASSERT_EQ(bans_parse_address(c.text, &network, &bits), c.ok);
        if (c.ok) {
            EXPECT_EQ(bans_address_text(network, bits), c.shown);
        }
    }
    // The outputs are null too, so the refusal has to come before anything is stored through them.
    EXPECT_FALSE(bans_parse_address(nullptr, nullptr, nullptr));
}

// The end time is exclusive: a ban until NOW + 60 still holds at NOW + 59 and is gone at NOW + 60.
// An end of 0 means it never ends.
TEST_F(Bans, ABanCoversItsAddressOrNetworkUntilItEnds) {
    bans_load(file.c_str(), NOW);
    ASSERT_TRUE(bans_add(ip("203.0.113.7"), 32, NOW + 60, "griefing", NOW));
    ASSERT_TRUE(bans_add(ip("198.51.100.0"), 24, 0, "cheating", NOW));
    struct {
        const char* address;
        int64_t at;
        const char* reason;  // null: not banned
    } cases[] = {
        {"203.0.113.7", NOW, "griefing"},
        {"203.0.113.7", NOW + 59, "griefing"},
        {"203.0.113.7", NOW + 60, nullptr},
        {"203.0.113.8", NOW, nullptr},
        {"198.51.100.1", NOW, "cheating"},
        {"198.51.100.255", NOW + 100000000, "cheating"},
        {"198.51.101.1", NOW, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " at +" + std::to_string(c.at - NOW));
        const bans_entry* e = bans_find(ip(c.address), c.at);
        if (c.reason) {
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->reason, c.reason);
        } else {
            EXPECT_EQ(e, nullptr);
        }
    }
    // Banning the same network again replaces the ban; lifting it ends it.
    ASSERT_TRUE(bans_add(ip("203.0.113.7"), 32, 0, "again", NOW));
    // Two entries, not three: the new ban took the old one's place. Its end went from NOW + 60 to
    // never, which is why it is still found at NOW + 1000.
    EXPECT_EQ(bans_list().size(), 2u);
    EXPECT_EQ(bans_find(ip("203.0.113.7"), NOW + 1000)->reason, "again");
    EXPECT_TRUE(bans_remove(ip("203.0.113.7"), 32, NOW));
    EXPECT_EQ(bans_find(ip("203.0.113.7"), NOW), nullptr);
    EXPECT_FALSE(bans_remove(ip("203.0.113.7"), 32, NOW)) << "nothing left to lift";
    EXPECT_FALSE(bans_remove(ip("198.51.100.4"), 32, NOW)) << "an address inside a banned /24 is not that ban";
    EXPECT_NE(bans_find(ip("198.51.100.4"), NOW), nullptr);
}

TEST_F(Bans, TheFileReadsBackAsWrittenAfterARestart) {
    bans_load(file.c_str(), NOW);
    ASSERT_TRUE(bans_add(ip("203.0.113.7"), 32, NOW + 3600, "spawn camping, all match", NOW));
    ASSERT_TRUE(bans_add(ip("198.51.100.9"), 24, 0, "line\nbreak", NOW));
    ASSERT_TRUE(bans_add(ip("192.0.2.1"), 32, NOW + 5, "short", NOW));
    std::string text = read();
    // The newlines around the text make it match a whole line, not a part of one.
    EXPECT_NE(text.find("\n203.0.113.7 2027-01-02T07:28:12Z spawn camping, all match\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n198.51.100.0/24 never line break\n"), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(file + ".new")) << "the temporary file is renamed over the list";
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "addresses are the operator's to read";

    // A restart ten seconds later: the short ban has ended.
    bans_load(file.c_str(), NOW + 10);
    ASSERT_EQ(bans_list().size(), 2u);
    const bans_entry* e = bans_find(ip("203.0.113.7"), NOW + 10);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->until, NOW + 3600);
    EXPECT_EQ(e->reason, "spawn camping, all match");
    EXPECT_NE(bans_find(ip("198.51.100.200"), NOW + 10), nullptr);
    EXPECT_EQ(bans_find(ip("192.0.2.1"), NOW + 10), nullptr);
}

TEST_F(Bans, LinesThatCannotBeReadAreNamedAndDropped) {
    std::string text = "# a hand-edited list\n"
                       "\n"
                       "203.0.113.7 never griefing\n"
                       "203.0.113.8 tomorrow lag\n"
                       "300.0.0.1 never bad address\n"
                       "203.0.113.9\n"
                       "203.0.113.99 never ";
    // Address and end are well formed here, so only the length of this seventh line can get it
    // refused.
    text.append(600, 'x');
    text += "\n   198.51.100.0/24 2030-01-01T00:00:00Z   indented, reason kept   \n"
            "192.0.2.1 2020-01-01T00:00:00Z long over\n";
    write(text);
    testing::internal::CaptureStderr();
    log_threshold(LOG_LEVEL_INFO);
    bans_load(file.c_str(), NOW);
    std::string log = testing::internal::GetCapturedStderr();
    for (int line : {4, 5, 6, 7})
        EXPECT_NE(log.find("bans: " + file + ":" + std::to_string(line) + " is not ADDRESS[/24] UNTIL REASON"),
                  std::string::npos)
            << line << "\n" << log;
    // The rest of the overlong line must not be counted as a line of its own, or the good eighth
    // line would be misnumbered or lost.
    EXPECT_EQ(log.find(":8 is not"), std::string::npos) << log;
    ASSERT_EQ(bans_list().size(), 2u) << log;
    EXPECT_EQ(bans_find(ip("198.51.100.3"), NOW)->reason, "indented, reason kept");
    EXPECT_EQ(bans_find(ip("192.0.2.1"), NOW), nullptr) << "expired";
    EXPECT_EQ(bans_find(ip("203.0.113.99"), NOW), nullptr);
}

TEST_F(Bans, AFileThatCannotBeWrittenKeepsTheBanAndSaysSo) {
    // The parent directory is never created, so opening the file for writing fails whatever rights
    // the test runs with.
    std::string nowhere = (dir / "missing" / "bans.txt").string();
    bans_load(nowhere.c_str(), NOW);
    testing::internal::CaptureStderr();
    // False here means the ban was not saved; it is still in force in memory, as the last check
    // shows.
    EXPECT_FALSE(bans_add(ip("203.0.113.7"), 32, 0, "griefing", NOW));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("bans: cannot write " + nowhere + ": No such file or directory"), std::string::npos) << log;
    EXPECT_NE(bans_find(ip("203.0.113.7"), NOW), nullptr);
}

}  // namespace
