// The server console against a running match: commands that fail answer
// with an error and leave the match as it was.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "test_client.h"

namespace {

// A file that exists but is no map, in a fresh directory removed afterwards.
struct console_temp_files {
    std::filesystem::path dir;
    console_temp_files() {
        char name[] = "/tmp/qt-console-XXXXXX";
        const char* made = mkdtemp(name);
        EXPECT_NE(made, nullptr);
        dir = made ? made : "/tmp/qt-console-unmade";
        std::ofstream(dir / "garbage.vxl") << "not a map at all";
        std::filesystem::create_directory(dir / "folder.vxl");
    }
    ~console_temp_files() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

}  // namespace

TEST(ServerConsole, MapThatCannotLoadAnswersWithAnErrorAndTheMatchGoesOn) {
    console_temp_files files;
    test_server server;
    ASSERT_TRUE(test_server_start(&server, {}));
    test_client a;
    ASSERT_TRUE(test_client_connect(&a, server.port, 3));
    int id = test_client_join(&a, TEAM_1, WEAPON_RIFLE, "Ann");
    ASSERT_GE(id, 0);

    struct Case {
        std::string path;
        std::string error;  // world_load's line
    };
    const Case cases[] = {
        {(files.dir / "missing.vxl").string(), "not found"},
        {(files.dir / "folder.vxl").string(), "cannot be read"},  // a directory: it exists but does not open as a file
        {(files.dir / "garbage.vxl").string(), "is not a valid VXL map"},
    };
    size_t from_packets = a.received.size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        size_t from = test_server_log(&server).size();
        test_server_command(&server, "map " + c.path);
        size_t at = test_server_wait_log(&server, "console: map \"" + c.path + "\" not loaded; the match goes on",
                                         3000, from);
        ASSERT_NE(at, std::string::npos) << test_server_log(&server).substr(from);
        std::string said = test_server_log(&server).substr(from, at - from);
        EXPECT_NE(said.find("ERROR"), std::string::npos) << said;
        EXPECT_NE(said.find(c.error), std::string::npos) << said;
    }

    // Still running, the player still in: no new map, and the console still answers.
    test_server_command(&server, "say still here");
    PacketChat said;
    ASSERT_TRUE(test_client_expect(&a, &said, 3000, from_packets));
    EXPECT_STREQ(said.text, "still here");
    EXPECT_FALSE(a.disconnected);
    EXPECT_EQ(test_client_find(&a, PACKET_MAP_START, from_packets), -1);
    EXPECT_FALSE(server.exited.load());

    test_client_close(&a);
    EXPECT_EQ(test_server_stop(&server), 0);
}

// "turn": the player is told to look along the direction, made unit length;
// a wrong form or a player not in play is refused with a warning and sends nothing.
TEST(ServerConsole, TurnTellsThePlayerItsNewLookAndRefusesBadForms) {
    test_server server;
    ASSERT_TRUE(test_server_start(&server, {}));
    test_client a, b;
    ASSERT_TRUE(test_client_connect(&a, server.port, 3));
    ASSERT_TRUE(test_client_connect(&b, server.port, 3));
    int id = test_client_join(&a, TEAM_1, WEAPON_RIFLE, "Ann");
    ASSERT_GE(id, 0);
    // Connected, map loaded, no team yet: not in play.
    ASSERT_TRUE(test_client_wait(&b, [&] { return b.state_received; }, 8000));
    int waiting = b.state.player_id;

    size_t from = a.received.size();
    test_server_command(&server, "turn " + std::to_string(id) + " 0 3 -4");
    PacketOrientationData look{};
    ASSERT_TRUE(test_client_expect(&a, &look, 3000, from));
    EXPECT_NEAR(look.x, 0.0f, 1e-6);
    EXPECT_NEAR(look.y, 0.6f, 1e-6);
    EXPECT_NEAR(look.z, -0.8f, 1e-6);

    const std::string refused[] = {
        "turn",
        "turn " + std::to_string(id),
        "turn " + std::to_string(id) + " 1 0",
        "turn " + std::to_string(id) + " 1 0 0 0",
        "turn " + std::to_string(id) + " a b c",
        "turn " + std::to_string(id) + " nan 1 1",
        "turn " + std::to_string(id) + " 0 0 0",
        "turn " + std::to_string(waiting) + " 1 0 0",
        "turn 200 1 0 0",
    };
    for (const std::string& line : refused) {
        SCOPED_TRACE(line);
        size_t log_from = test_server_log(&server).size();
        from = a.received.size();
        test_server_command(&server, line);
        EXPECT_NE(test_server_wait_log(&server, "WARN", 3000, log_from), std::string::npos)
            << test_server_log(&server).substr(log_from);
        // The console's next answer comes after this one's sends, if any.
        test_server_command(&server, "say after");
        PacketChat said;
        ASSERT_TRUE(test_client_expect(&a, &said, 3000, from));
        EXPECT_EQ(test_client_find(&a, PACKET_ORIENTATION_DATA, from), -1);
    }
    size_t log_from = test_server_log(&server).size();
    test_server_command(&server, "help");
    size_t at = test_server_wait_log(&server, "commands: ", 3000, log_from);
    ASSERT_NE(at, std::string::npos);
    std::string help = test_server_log(&server).substr(at);
    EXPECT_NE(help.substr(0, help.find('\n')).find("turn ID X Y Z"), std::string::npos) << help;
    test_client_close(&a);
    test_client_close(&b);
    EXPECT_EQ(test_server_stop(&server), 0);
}
