// config.ini: reading into settings and bindings, writing it back in the
// program's own layout, and the binding lookups.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "config.h"
#include "input.h"
#include "main.h"
#include "unit/spine_fixtures.h"

namespace {

// The temporary directory is also the working directory, so the plain name config.ini used below
// refers to a file inside it.
struct SpineConfig : testing::Test {
    spine_temp_dir dir;

    // The defaults go first because config_load leaves settings alone whose keys are absent.
    // Without them, a value from the previous load would show up in the next one.
    void load(const std::string& text) {
        spine_write_file("config.ini", text);
        config_defaults();
        config_load();
    }
    // Saves the current settings through the entries of the last load, so a test can change a
    // setting between load and write and look for it in the text.
    std::string write() {
        config_write();
        return spine_read_file("config.ini");
    }
};

TEST_F(SpineConfig, ClientValuesReachSettings) {
    // Reading every field as a double lets one table hold both whole and fractional settings. 0.25
    // has an exact binary form, so it compares equal without a tolerance.
    struct {
        const char* line;
        std::function<double()> field;
        double expected;
    } const cases[] = {
        {"windowed = 0", [] { return settings.fullscreen; }, 1},
        {"windowed = 1", [] { return settings.fullscreen; }, 0},
        {"vol = 25", [] { return settings.volume; }, 10},
        {"vol = -3", [] { return settings.volume; }, 0},
        {"vol = 7", [] { return settings.volume; }, 7},
        {"xres = 1024px", [] { return settings.window_width; }, 1024},
        {"yres = tall", [] { return settings.window_height; }, 0},
        {"vsync = 99999999999", [] { return settings.vsync; }, 2147483647},
        {"multisamples = 4", [] { return settings.multisamples; }, 4},
        {"mouse_sensitivity = 0.25", [] { return settings.mouse_sensitivity; }, 0.25},
        {"mouse_sensitivity = nan", [] { return settings.mouse_sensitivity; }, 0},
        {"show_news = 0", [] { return settings.show_news; }, 0},
        {"greedy_meshing = 1", [] { return settings.greedy_meshing; }, 1},
    };
    // Bad input ends in a defined value instead of an error: digits are read up to the first other
    // character (1024px is 1024), text without digits is 0, a number too big for int stops at
    // 2147483647, and nan becomes 0. The volume is held to 0..10. windowed is stored inverted, as
    // fullscreen.
    for (const auto& c : cases) {
        load(std::string("[client]\n") + c.line + "\n");
        EXPECT_EQ(c.field(), c.expected) << c.line;
    }
    // Only the [client] section sets them.
    load("[other]\nvol = 3\nwindowed = 0\n");
    // Were the section ignored, these would be 3 and 1.
    EXPECT_EQ(settings.volume, 10);
    EXPECT_EQ(settings.fullscreen, 0);
}

TEST_F(SpineConfig, NameIsCutTo15AndEndpointsKeptWhole) {
    std::string url = "http://127.0.0.1:8080/a/rather/long/path/to/the/master/list/serverlist.json";
    load("[client]\nname = PlayerWithAVeryLongName\nmaster_list_url = " + url + "\nlan_broadcast = 127.255.255.255\n");
    // The first 15 characters of the name are kept. The address is far longer than the 31
    // characters other texts are cut to, and has to survive both reading and writing.
    EXPECT_STREQ(settings.name, "PlayerWithAVery");
    EXPECT_EQ(std::string(settings.master_list_url), url);
    EXPECT_STREQ(settings.lan_broadcast_address, "127.255.255.255");
    EXPECT_STREQ(settings.news_url, "") << "absent keys keep their defaults";

    // Written back whole, while a key that was not in the file stays out of it.
    strcpy(settings.news_url, "http://127.0.0.1/news/");
    // Writing goes through the entries that were read, not through the list of known settings, so
    // the changed news_url has no line to land in.
    std::string out = write();
    EXPECT_NE(out.find("master_list_url                = " + url + "\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("news_url"), std::string::npos) << out;
}

// The prefix picks the base: 040 is octal, 4 * 8 = 32, the same key as 0x20 and plain 32.
TEST_F(SpineConfig, ControlsOverridesUseAutomaticBase) {
    struct {
        const char* value;
        int key;
    } const cases[] = {{"0x20", 32}, {"32", 32}, {"040", 32}, {"71", 71}};
    for (const auto& c : cases) {
        load(std::string("[controls]\njump = ") + c.value + "\n");
        // With 1 as the second argument the lookup runs from binding id to key; with 0 it runs
        // from key to binding id. Binding 8 is jump.
        EXPECT_EQ(config_key_to_binding(8, 1), c.key) << c.value;
    }
}

// V belongs to two bindings by default, and the first match, sneak (5), hides number 35. Once
// sneak moves to 67, which is C, a press of V finds 35.
TEST_F(SpineConfig, MovingSneakOffVReachesTheFixedBinding) {
    load("");
    EXPECT_EQ(config_key_to_binding(GLFW_KEY_V, 0), 5);
    load("[controls]\nsneak = 67\n");
    EXPECT_EQ(config_key_to_binding(GLFW_KEY_V, 0), 35);
    EXPECT_EQ(config_key_to_binding(GLFW_KEY_C, 0), 5);
}

// Fixed bindings have an empty name. A nameless line compared by name alone would match them and
// move them to key 70, taking Backspace away from 31.
TEST_F(SpineConfig, EmptyKeyDoesNotRebindFixedBindings) {
    load("[controls]\n= 70\n");
    EXPECT_EQ(config_key_to_binding(GLFW_KEY_BACKSPACE, 0), 31);
    EXPECT_EQ(config_key_to_binding(70, 0), -1);
    EXPECT_NE(write().find("\r\n= 70\r\n"), std::string::npos) << "kept as an unknown entry";
}

// A cut that ends inside blanks drops them: the saved file reads back as
// the same texts and the same keys.
TEST_F(SpineConfig, TextsCutInsideBlanksReadBackTheSame) {
    // The name's 15-character cut falls before "tail". The key is 4 + 27 = 31 characters long
    // before "junk", so its cut leaves xres and blanks. It must still not act as xres, or the
    // width would be 5 instead of the default 800.
    load("[client]\nname = Bob            tail\nxres" + std::string(27, ' ') + "junk = 5\n");
    EXPECT_STREQ(settings.name, "Bob");
    EXPECT_EQ(settings.window_width, 800) << "not the key xres";
    std::string first = write();
    load(first);
    EXPECT_STREQ(settings.name, "Bob");
    EXPECT_EQ(settings.window_width, 800);
    // A second save must equal the first, otherwise the file would drift a little with each load
    // and save.
    EXPECT_EQ(write(), first);
}

// Written with blanks before its "=", a nameless line would read back as
// the continuation of the key above it and change that setting.
TEST_F(SpineConfig, NamelessLineWrittenBackLeavesTheKeyAboveAlone) {
    // Taken as continuations, the nameless lines would turn vsync into 0 and jump into key 70.
    load("[client]\nvsync = 3\n= 0\n[controls]\njump = 0x20\n= 70\n");
    EXPECT_EQ(settings.vsync, 3);
    std::string first = write();
    load(first);
    EXPECT_EQ(settings.vsync, 3);
    EXPECT_EQ(config_binding(8)->key, GLFW_KEY_SPACE) << "jump";
    EXPECT_EQ(write(), first);
}

// The file as the program writes it: an empty first line, each section once
// per run of entries, "=" in column 32, CR LF, comments and blank lines gone,
// unknown keys kept, every text cut to 31 characters.
TEST_F(SpineConfig, WriteUsesTheProgramsLayout) {
    // The second [client] run checks that sections are not merged: entries keep their file order,
    // and the header is repeated when the section changes.
    load("; written by hand\n"
         "[client]\n"
         "name = Tester\n"
         "windowed = 0\n"
         "vol = 25\n"
         "this_key_is_much_longer_than_thirty_one_characters = abcdefghijklmnopqrstuvwxyz0123456789\n"
         "# another comment\n"
         "\n"
         "[controls]\n"
         "jump = 0x20\n"
         "[extra]\n"
         "foo = bar ; trailing comment\n"
         "[client]\n"
         "xres = 640\n");
    // Changed after loading, so the xres line must show 1024 rather than the 640 from the file. In
    // the same way vol is saved as the limited 10 and jump in decimal.
    settings.window_width = 1024;
    std::string expected =
        "\r\n[client]\r\n"
        "name                           = Tester\r\n"
        "windowed                       = 0\r\n"
        "vol                            = 10\r\n"
        "this_key_is_much_longer_than_th= abcdefghijklmnopqrstuvwxyz01234\r\n"
        "\r\n[controls]\r\n"
        "jump                           = 32\r\n"
        "\r\n[extra]\r\n"
        "foo                            = bar\r\n"
        "\r\n[client]\r\n"
        "xres                           = 1024\r\n";
    EXPECT_EQ(write(), expected);
}

// Without a file there are no entries, so the save has nothing to write even though the settings
// hold usable defaults.
TEST_F(SpineConfig, MissingFileKeepsDefaultsAndSavesEmpty) {
    config_defaults();
    config_load();
    EXPECT_STREQ(settings.name, "DEV_CLIENT");
    EXPECT_EQ(settings.volume, 10);
    EXPECT_EQ(settings.window_width, 800);
    EXPECT_STREQ(settings.lan_broadcast_address, "");
    EXPECT_EQ(config_key_to_binding(GLFW_KEY_F5, 0), 37);
    EXPECT_EQ(write(), "");
}

// The shipped file lists every key in the layout the program writes, so a
// save changes nothing until a value changes.
TEST_F(SpineConfig, ShippedFileListsEveryKeyAndRoundTrips) {
    const char* source = getenv("QT_SOURCE_DIR");
    if (!source)
        GTEST_SKIP() << "QT_SOURCE_DIR names the source tree (ctest sets it)";
    std::string shipped = spine_read_file(std::string(source) + "/data/config.ini");
    // An empty text would also survive the round trip, so a failed read has to stop the test here.
    ASSERT_FALSE(shipped.empty());
    load(shipped);
    EXPECT_EQ(write(), shipped);

    // Looks in the entries loaded from the shipped text, by exact section and name, so a key that
    // is misspelt or in the wrong section counts as absent.
    auto has_entry = [](const char* section, const char* name) {
        for (int i = 0; i < list_size(&config_entries); i++) {
            auto* e = (config_entry*)list_get(&config_entries, i);
            if (strcmp(e->section, section) == 0 && strcmp(e->name, name) == 0)
                return true;
        }
        return false;
    };
    for (const char* key : {"name", "xres", "yres", "windowed", "multisamples", "greedy_meshing", "vsync",
                            "mouse_sensitivity", "show_news", "vol", "show_fps", "voxlap_models", "fov", "raw_mouse",
                            "invert_mouse", "unfocused_fps", "fps_max",
                            "master_list_url", "master_list_fallback_url", "version_check_url", "news_url", "download_url", "lan_broadcast"})
        EXPECT_TRUE(has_entry("client", key)) << key;
    for (int i = 0; i < list_size(&config_bindings); i++) {
        auto* b = (config_key_binding*)list_get(&config_bindings, i);
        // Fixed bindings have no name and so cannot be listed in the file.
        if (b->name[0]) {
            EXPECT_TRUE(has_entry("controls", b->name)) << b->name;
        }
    }
}

TEST_F(SpineConfig, SavingWritesChangedSettingsAndKeys) {
    load("[client]\nxres = 800\nwindowed = 1\nmouse_sensitivity = 0.002\n[controls]\nreload = 82\n");
    settings.window_width = 1280;
    settings.fullscreen = 1;
    settings.mouse_sensitivity = 0.0035f;
    // Bindings are saved from the live table: setting the key here to G, code 71, is enough to
    // change the reload line.
    config_binding(17)->key = GLFW_KEY_G;
    std::string out = write();
    EXPECT_NE(out.find("xres                           = 1280\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("windowed                       = 0\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("mouse_sensitivity              = 0.003500\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("reload                         = 71\r\n"), std::string::npos) << out;

    // Read again, the saved file gives the same settings.
    config_defaults();
    // Reads the file just saved, after the defaults have wiped the changed values from memory, so
    // what is found below comes from the file.
    config_load();
    EXPECT_EQ(settings.window_width, 1280);
    EXPECT_EQ(settings.fullscreen, 1);
    EXPECT_EQ(config_key_to_binding(GLFW_KEY_G, 0), 17);
}

TEST_F(SpineConfig, ReloadRebuildsTablesWithoutDuplicates) {
    load("[client]\nvol = 5\n");
    load("[client]\nvol = 6\n");
    // Two loads must leave the tables as one would. If the lists were added to instead of rebuilt,
    // the entries would number 2.
    EXPECT_EQ(list_size(&config_bindings), 43);
    EXPECT_EQ(list_size(&config_entries), 1);
    EXPECT_EQ(list_size(&settings_entries), 19);
    EXPECT_EQ(settings.volume, 6);
}

TEST_F(SpineConfig, LookupsTakeTheFirstMatch) {
    load("");
    // Y and Z both lead to binding 15, but the way back can name just one key and gives the first,
    // Y. A key or id that is not found gives -1 in either direction.
    EXPECT_EQ(config_key_to_binding(GLFW_KEY_Y, 0), 15);
    EXPECT_EQ(config_key_to_binding(GLFW_KEY_Z, 0), 15);
    EXPECT_EQ(config_key_to_binding(15, 1), GLFW_KEY_Y);
    EXPECT_EQ(config_key_to_binding(GLFW_KEY_X, 0), -1);
    EXPECT_EQ(config_key_to_binding(99, 1), -1);
    ASSERT_NE(config_binding(32), nullptr);
    EXPECT_STREQ(config_binding(32)->name, "view_map");
    EXPECT_EQ(config_binding(0), nullptr);
}

TEST_F(SpineConfig, ClearTogglesLeavesHeldKeysAlone) {
    load("");
    // 1 is a held key; 32, 39 and 41 are toggles, which keep their state after the key is let go.
    for (int id : {1, 32, 39, 41})
        input_binding_set(id, 1);
    input_clear_toggles();
    EXPECT_EQ(input_binding_held(1), 1);
    EXPECT_EQ(input_binding_held(32), 0);
    EXPECT_EQ(input_binding_held(39), 0);
    EXPECT_EQ(input_binding_held(41), 0);
}

TEST_F(SpineConfig, SettingsEntriesEditTheCopy) {
    load("");
    ASSERT_EQ(list_size(&settings_entries), 19);
    auto* volume = (settings_entry*)list_get(&settings_entries, 2);
    EXPECT_STREQ(volume->name, "Volume");
    // The entry points into settings_edit, not settings, so a change made through it leaves the
    // settings in use untouched. The entries are found by position here, so inserting one earlier
    // in the list shifts 2 and 5.
    EXPECT_EQ(volume->value, &settings_edit.volume);
    EXPECT_EQ(volume->max, 10);
    auto* vsync = (settings_entry*)list_get(&settings_entries, 5);
    EXPECT_STREQ(vsync->help, "limits your game's fps");
    EXPECT_EQ(vsync->defaults_count, 5);
    EXPECT_EQ(vsync->defaults[4], 240);
}

}  // namespace
