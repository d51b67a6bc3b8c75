// Where the client's files live: an installation (bin/ beside
// share/quarrytide) keeps the player's files under the XDG folders, any
// other folder keeps everything beside the program.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "paths.h"
#include "spine_fixtures.h"

namespace {

namespace fs = std::filesystem;

// An installed prefix P (bin/quarrytide, share/quarrytide with the asset
// folders and the default config.ini), a build tree's run folder B/run,
// and a prefix S that holds only the server's files.
struct Paths : ::testing::Test {
    spine_temp_dir dir;
    std::string root;

    void SetUp() override {
        root = dir.path.string();
        fs::create_directories(dir.path / "P/bin");
        fs::create_directories(dir.path / "P/share/quarrytide/kv6");
        spine_write_file(dir.path / "P/bin/quarrytide", "");
        // The CRLF line ends matter: the seeding test compares the copy byte for byte, so a copy
        // made in text mode or rewritten would show.
        spine_write_file(dir.path / "P/share/quarrytide/config.ini", "[client]\r\nname = installed\r\n");
        fs::create_directories(dir.path / "B/run/kv6");
        spine_write_file(dir.path / "B/run/quarrytide", "");
        fs::create_directories(dir.path / "S/bin");
        // This prefix has a share folder but no share/quarrytide in it, so a bin folder beside
        // share must not be enough to count as an installation.
        fs::create_directories(dir.path / "S/share/doc/quarrytide-server");
    }
    // paths_use() changes state shared by the whole process, so it is undone after each test, even
    // one that failed halfway.
    void TearDown() override { paths_reset(); }
};

TEST_F(Paths, LayoutFollowsTheExecutablesPlaceAndTheEnvironment) {
    struct {
        const char* what;
        const char* exe;  // under the fixture's root unless absolute-less
        paths_env env;    // "@" stands for the fixture's root
        // This is separate from the data folder: with neither HOME nor the other homes set, the
        // assets still come from the prefix while the player's files stay beside the program.
        bool installed;
        const char* data;  // "" or under the root
        const char* config, *logs, *cache, *screenshots;
    } cases[] = {
        {"installed, every XDG folder named", "/P/bin/quarrytide",
         {"@/home", "@/xc", "@/xd", "@/xs", "@/xk"}, true, "/P/share/quarrytide/",
         "@/xc/quarrytide/config.ini", "@/xs/quarrytide/logs", "@/xk/quarrytide/maps",
         "@/xd/quarrytide/screenshots"},
        {"installed, HOME alone", "/P/bin/quarrytide", {"@/home", nullptr, nullptr, nullptr, nullptr}, true,
         "/P/share/quarrytide/", "@/home/.config/quarrytide/config.ini", "@/home/.local/state/quarrytide/logs",
         "@/home/.cache/quarrytide/maps", "@/home/.local/share/quarrytide/screenshots"},
        {"installed, relative and empty XDG values do not count", "/P/bin/quarrytide",
         {"@/home", "relative/config", "", "state", "./cache"}, true, "/P/share/quarrytide/",
         "@/home/.config/quarrytide/config.ini", "@/home/.local/state/quarrytide/logs",
         "@/home/.cache/quarrytide/maps", "@/home/.local/share/quarrytide/screenshots"},
        {"installed, nowhere for the player's files: beside the program", "/P/bin/quarrytide",
         {nullptr, nullptr, "@/xd", nullptr, nullptr}, false, "/P/share/quarrytide/", "config.ini", "logs", "cache",
         "screenshots"},
        {"a build tree", "/B/run/quarrytide", {"@/home", "@/xc", "@/xd", "@/xs", "@/xk"}, false, "", "config.ini",
         "logs", "cache", "screenshots"},
        {"a prefix with the server's files only", "/S/bin/quarrytide", {"@/home", nullptr, nullptr, nullptr, nullptr},
         false, "", "config.ini", "logs", "cache", "screenshots"},
    };
    // With the root at /tmp/t, "@/home" becomes /tmp/t/home, while "config.ini" and
    // "relative/config" stay as they are. Null becomes an empty string, so value() below has to
    // restore the difference.
    auto at_root = [&](const char* text) -> std::string {
        if (!text)
            return "";
        std::string s = text;
        return s[0] == '@' ? root + s.substr(1) : s;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // These strings own the text that the environment points into, so they must live until
        // paths_decide has returned.
        std::string home = at_root(c.env.home), xc = at_root(c.env.config_home), xd = at_root(c.env.data_home),
                    xs = at_root(c.env.state_home), xk = at_root(c.env.cache_home);
        // Null means the variable is unset and "" means it is set but empty; both occur in the
        // table. The string is taken by reference so that the pointer refers to the named string
        // above and not to a copy that dies here.
        auto value = [](const char* original, const std::string& s) { return original ? s.c_str() : nullptr; };
        paths_env env = {value(c.env.home, home), value(c.env.config_home, xc), value(c.env.data_home, xd),
                         value(c.env.state_home, xs), value(c.env.cache_home, xk)};
        // The second argument is resolved from the program's folder: /P/bin with
        // ../share/quarrytide gives /P/share/quarrytide/.
        paths_layout l = paths_decide(root + c.exe, "../share/quarrytide", env);
        EXPECT_EQ(l.installed, c.installed);
        // A found data folder ends in a slash, so an asset name can be appended directly. An empty
        // one leaves asset names relative.
        EXPECT_EQ(l.data, c.data[0] ? root + c.data : std::string());
        EXPECT_EQ(l.config, at_root(c.config));
        EXPECT_EQ(l.dirs[PATHS_LOGS], at_root(c.logs));
        EXPECT_EQ(l.dirs[PATHS_CACHE], at_root(c.cache));
        EXPECT_EQ(l.dirs[PATHS_SCREENSHOTS], at_root(c.screenshots));
        if (c.installed) {
            // Demos have no column of their own in the table; they are expected beside the
            // screenshots, so @/xd/quarrytide/screenshots implies @/xd/quarrytide/demos.
            EXPECT_EQ(l.dirs[PATHS_DEMOS], fs::path(l.dirs[PATHS_SCREENSHOTS]).parent_path().string() + "/demos");
        }
    }
    // A path the program cannot place is not an installation.
    paths_env env = {"/home/x", nullptr, nullptr, nullptr, nullptr};
    // An empty path, a bare name and a relative path do not say where the program lies, so the
    // data folder cannot be found from them.
    for (const char* exe : {"", "quarrytide", "bin/quarrytide"})
        EXPECT_FALSE(paths_decide(exe, "../share/quarrytide", env).installed) << exe;
}

TEST_F(Paths, AssetsComeFromTheDataFolderAndFilesGoToTheirFolders) {
    std::string home = root + "/home";
    paths_env env = {home.c_str(), nullptr, nullptr, nullptr, nullptr};
    // Deciding a layout changes nothing by itself; paths_use() makes it the one that the lookups
    // below answer from.
    paths_use(paths_decide(root + "/P/bin/quarrytide", "../share/quarrytide", env));
    EXPECT_EQ(paths_asset("kv6/intel.kv6"), root + "/P/share/quarrytide/kv6/intel.kv6");
    EXPECT_EQ(paths_asset("/usr/share/fonts/x.ttf"), "/usr/share/fonts/x.ttf") << "absolute paths stay";
    EXPECT_EQ(paths_user(PATHS_SCREENSHOTS, "12.png"), home + "/.local/share/quarrytide/screenshots/12.png");
    EXPECT_STREQ(paths_config(), (home + "/.config/quarrytide/config.ini").c_str());

    // After the reset the same lookups give relative paths, the layout of a program that keeps
    // everything beside itself.
    paths_reset();
    EXPECT_EQ(paths_asset("kv6/intel.kv6"), "kv6/intel.kv6");
    EXPECT_EQ(paths_user(PATHS_CACHE, "0000000A.vxl"), "cache/0000000A.vxl");
    EXPECT_STREQ(paths_config(), "config.ini");
}

TEST_F(Paths, FirstRunGetsTheDefaultSettingsAndLaterRunsKeepTheirs) {
    std::string home = root + "/home";
    paths_env env = {home.c_str(), nullptr, nullptr, nullptr, nullptr};
    paths_layout l = paths_decide(root + "/P/bin/quarrytide", "../share/quarrytide", env);
    ASSERT_TRUE(l.installed);
    // The home folder does not exist yet, so seeding has to create every folder on the way to
    // config.ini.
    ASSERT_TRUE(paths_seed_config(l));
    EXPECT_EQ(spine_read_file(l.config), "[client]\r\nname = installed\r\n");
    // The XDG homes the program made are the player's alone.
    struct stat st;
    ASSERT_EQ(stat((home + "/.config").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: full access for the owner,
    // none for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The player's edit differs from the default, so a second seeding that copied again would be
    // seen. An existing file counts as success.
    spine_write_file(l.config, "[client]\r\nname = mine\r\n");
    ASSERT_TRUE(paths_seed_config(l));
    EXPECT_EQ(spine_read_file(l.config), "[client]\r\nname = mine\r\n");

    // Not installed: nothing is written.
    paths_layout portable = paths_decide(root + "/B/run/quarrytide", "../share/quarrytide", env);
    // Having nothing to copy is a success too, so a caller need not ask first whether the program
    // is installed.
    EXPECT_TRUE(paths_seed_config(portable));
    EXPECT_FALSE(fs::exists(dir.path / "config.ini"));
}

TEST_F(Paths, FoldersAreMadeWithTheirParents) {
    // None of the three levels exists, so creating the last one alone would fail.
    std::string deep = root + "/a/b/c";
    EXPECT_TRUE(paths_make_dirs(deep));
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_TRUE(paths_make_dirs(deep)) << "already there";
    // A file where a folder should be: refused with a reason.
    spine_write_file(dir.path / "blocked", "");
    // The capture has to begin before the call whose message it collects.
    spine_stderr_capture err;
    EXPECT_FALSE(paths_make_dirs(root + "/blocked/logs"));
    // The message names the part of the path that is in the way, not the full path asked for. The
    // check stops at the colon, as the reason after it is left open.
    EXPECT_NE(err.text().find("Could not create the folder " + root + "/blocked: "), std::string::npos);
}

}  // namespace
