// The server's config file: every problem stops the start-up with the
// file, line and key; good settings apply, and the command line wins.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "test_client.h"

namespace {

// Each row is a whole config file plus the complaint it must cause. The loop runs the real server
// on it and needs three things: exit status 2, the complaint at the right file and line, and no
// sign that the server began to listen.
TEST(ServerConfig, ProblemsStopTheStartNamingFileLineAndKey) {
    // At 70 characters this is over the 64 allowed for admin-password, so the server has to
    // complain about it. The run of k is easy to spot in the output if the value is echoed.
    const std::string secret(70, 'k');
    std::string long_line = "[server]\nname = ";
    long_line.append(300, 'n');
    long_line += "\nport = 0\n";
    struct {
        const char* what;
        std::string text;
        std::string message;  // after "quarrytide-server: FILE:"
    } cases[] = {
        {"unknown key", "[server]\nport = 0\nprot = 5\n", "3: unknown key 'prot' in [server]"},
        {"not a number", "[server]\n\nbots = many\n",
         "3: bad value 'many' for key 'bots' (expected a whole number from 0 to 254)"},
        {"out of range", "# slots\n[server]\nmax-players = 300\n",
         "3: bad value '300' for key 'max-players' (expected a whole number from 1 to 255)"},
        {"a flag takes yes or no", "[server]\nbots-still = maybe\n",
         "2: bad value 'maybe' for key 'bots-still' (expected yes or no)"},
        {"a bad mode", "[server]\nmode = dm\n", "2: bad value 'dm' for key 'mode' (expected ctf or tc)"},
        {"a bad master address", "[server]\nmaster = ftp://x\n", "2: bad value 'ftp://x' for key 'master'"},
        {"unknown section, named at its own line", "[server]\nport = 0\n[sever]\nname = x\n",
         "3: unknown section [sever] (the sections are [server] and [maps])"},
        {"key outside a section", "port = 0\n", "1: key 'port' before any section (it belongs in [server])"},
        {"key given twice", "[server]\nport = 1\nseed = 2\nport = 2\n", "4: key 'port' is given twice (first on line 2)"},
        {"command-line only", "[server]\nconfig = other.ini\n", "2: key 'config' is for the command line only"},
        {"not key = value", "[server]\nport 5\n", "2: not a [section] or a key = value line"},
        {"a line too long for the reader", long_line,
         "2: the line is longer than 197 characters"},
        {"a rotation entry without a map", "[maps]\nhills = seed\n",
         "2: bad value 'seed' for map 'hills' (FILE.vxl or seed N, then ctf or tc)"},
        {"a rotation entry with a bad mode", "[maps]\nhills = seed 3 dm\n", "2: bad value 'seed 3 dm' for map 'hills'"},
        {"a rotation name twice", "[maps]\nhills = seed 1\nhills = seed 2 tc\n", "3: map 'hills' is named twice in [maps]"},
        {"a rotation name with a blank", "[maps]\nmy map = seed 1\n", "2: map name 'my map' is not"},
        {"the password is never shown", "[server]\nadmin-password = " + secret + "\n",
         "2: bad value for key 'admin-password' (expected 1 to 64 printable characters"},
    };
    test_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir.write("server.ini", c.text);
        std::string output;
        // Port 0 lets the system pick a free port and the bind keeps to loopback, so a file
        // wrongly accepted would not clash with another server on the machine.
        EXPECT_EQ(test_server_run({"--config", path, "--bind", "127.0.0.1", "--port", "0"}, &output), 2) << output;
        EXPECT_NE(output.find("quarrytide-server: " + path + ":" + c.message), std::string::npos) << output;
        EXPECT_EQ(output.find("listening on"), std::string::npos) << "it never starts";
        // Checked for every row, though only the password row has the secret in its file.
        EXPECT_EQ(output.find(secret), std::string::npos) << output;
    }
}

TEST(ServerConfig, EveryProblemIsReportedInTheFilesOrder) {
    test_dir dir;
    std::string path = dir.write("server.ini", "[server]\nbots = -1\nseed = x\n[maps]\nm = seed y\n[server]\nnope = 1\n");
    std::string output;
    EXPECT_EQ(test_server_run({"--config", path, "--bind", "127.0.0.1", "--port", "0"}, &output), 2);
    size_t at = 0;
    for (const char* line : {":2: bad value '-1' for key 'bots'", ":3: bad value 'x' for key 'seed'",
                             ":5: bad value 'seed y' for map 'm'", ":7: unknown key 'nope'"}) {
        size_t found = output.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << " in order in:\n" << output;
        // The next search starts where this message was found, which is what proves the order.
        // After a miss the old position is kept, because searching from npos would make every
        // later message fail too.
        at = found == std::string::npos ? at : found;
    }
    EXPECT_NE(output.find("--help lists the options"), std::string::npos);

    // Nothing writes this file, so opening it fails with the system's own error text.
    std::string missing = dir.path + "/none.ini";
    EXPECT_EQ(test_server_run({"--config", missing}, &output), 2);
    EXPECT_NE(output.find(missing + ": cannot be read: No such file or directory"), std::string::npos) << output;
    // The command line's own problems are named as options.
    EXPECT_EQ(test_server_run({"--port", "70000"}, &output), 2);
    EXPECT_NE(output.find("bad value for --port (expected a whole number from 0 to 65535)"), std::string::npos);
    // The password is a key of the file only. Arguments of a running process can commonly be
    // listed by other users of the machine.
    EXPECT_EQ(test_server_run({"--admin-password", "x"}, &output), 2) << "a secret never goes on a command line";
    EXPECT_NE(output.find("unknown option --admin-password"), std::string::npos) << output;
}

// With --check-config the process reads the file, reports and exits by itself: status 0 for good
// options, and no listening line.
TEST(ServerConfig, CheckConfigReadsWithoutStarting) {
    test_dir dir;
    std::string path = dir.write("server.ini", "[server]\nport = 0\n");
    std::string output;
    EXPECT_EQ(test_server_run({"--config", path, "--check-config"}, &output), 0) << output;
    EXPECT_NE(output.find(path + ": the options are good"), std::string::npos) << output;
    EXPECT_EQ(output.find("listening"), std::string::npos);
    // The commented example shipped with the packages is a good config as it stands.
    std::string example = std::string(getenv("QT_SOURCE_DIR") ? getenv("QT_SOURCE_DIR") : "../..") + "/data/server.ini";
    EXPECT_EQ(test_server_run({"--config", example, "--check-config"}, &output), 0) << output;
}

// Returns the file's bytes unchanged, or an empty string if it cannot be opened, so callers must
// check for that. Without QT_SOURCE_DIR the path is relative to the working directory, two levels
// up.
std::string source_file(const char* name) {
    std::string dir = getenv("QT_SOURCE_DIR") ? getenv("QT_SOURCE_DIR") : "../..";
    std::ifstream in(dir + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The hosting guide shows the example the packages install, as it is.
TEST(ServerConfig, TheGuideShowsTheShippedExample) {
    std::string example = source_file("data/server.ini");
    std::string guide = source_file("docs/hosting.md");
    // Without this, an unreadable example would compare equal to an empty block in the guide.
    ASSERT_FALSE(example.empty());
    size_t start = guide.find("```ini\n");
    ASSERT_NE(start, std::string::npos);
    // Skips the opening fence, 7 characters with its newline.
    start += 7;
    size_t end = guide.find("```", start);
    ASSERT_NE(end, std::string::npos);
    // Only the guide's first ini block is compared, byte for byte. The newline before the closing
    // fence is included, so the example must end with one as well.
    EXPECT_EQ(guide.substr(start, end - start), example);
}

// The file's port, bind and bots are each overridden by an option, while name, seed and mode have
// no rival and must come through from the file.
TEST(ServerConfig, SettingsApplyAndTheCommandLineWins) {
    test_dir dir;
    // test_server_start puts --bind 127.0.0.1 --port 0 on the command line.
    std::string path = dir.write("server.ini",
                                 "; a server from a file\n"
                                 "[server]\n"
                                 "name = From the file\n"
                                 "port = 1\n"
                                 "bind = 0.0.0.0\n"
                                 "seed = 7 ; the hills\n"
                                 "mode = tc\n"
                                 "bots = 3\n"
                                 "bots-still = yes\n");
    test_server server;
    ASSERT_TRUE(test_server_start(&server, {"--config", path, "--bots", "1"}));
    EXPECT_NE(test_server_log(&server).find("listening on 127.0.0.1:"), std::string::npos);

    // The false turns off exceptions: a missing or broken reply gives a discarded value, which the
    // next line catches before value() could throw on it.
    nlohmann::json lan = nlohmann::json::parse(test_datagram(server.port, "HELLOLAN"), nullptr, false);
    ASSERT_TRUE(lan.is_object());
    EXPECT_EQ(lan.value("name", ""), "From the file");

    // Taken before the command, so the wait below can match only text logged after it.
    size_t mark = test_server_log(&server).size();
    test_server_command(&server, "status");
    // Seed 7 shows that the text after the semicolon was dropped from the value. No client has
    // joined, so the 1 player is the bot from --bots 1.
    EXPECT_NE(test_server_wait_log(&server, "map \"seed 7\", mode tc, 1 players", 5000, mark), std::string::npos)
        << test_server_log(&server);
    EXPECT_EQ(test_server_log(&server).find("Bot1"), std::string::npos) << "--bots 1 wins over bots = 3";
}

// A map on the command line is played instead of the file's rotation.
TEST(ServerConfig, ACommandLineMapReplacesTheRotation) {
    test_dir dir;
    std::string path = dir.write("server.ini", "[maps]\nhills = seed 3 ctf\ndunes = seed 5 tc\n");
    test_server server;
    // A seed counts as a map here: it sets aside both entries of the file.
    ASSERT_TRUE(test_server_start(&server, {"--config", path, "--seed", "9"}));
    std::string log = test_server_log(&server);
    EXPECT_NE(log.find("map \"seed 9\" loaded"), std::string::npos) << log;
    EXPECT_EQ(log.find("rotation:"), std::string::npos) << log;
    // The same file without --seed does announce its rotation, starting with the first entry, so
    // the missing line above is due to the option and not to the file.
    test_server rotating;
    ASSERT_TRUE(test_server_start(&rotating, {"--config", path}));
    EXPECT_NE(test_server_log(&rotating).find("rotation: map 1 of 2, \"hills\""), std::string::npos);
}

}  // namespace
