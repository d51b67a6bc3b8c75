// The settings screen's value rules (typed values, arrows with and without
// presets, limits) on the real settings_entries table, and the controls
// screen's columns.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "camera.h"
#include "config.h"
#include "hud.h"
#include "hud_game.h"
#include "hud_settings.h"
#include "input.h"
#include "spine_fixtures.h"
#include "window.h"

namespace {

// Checks the settings and controls screens on the real configuration tables. Typed values and
// arrows work on settings_edit, and `settings` changes only when they are applied, which also
// writes config.ini. Each test begins with the defaults, then whatever config_load finds, and an
// edit copy equal to `settings`; TearDown restores the shared globals. The table tests find a row
// by its label, type a start value through hud_settings_commit, act, and compare the text the
// screen would show.
struct BrowserSettings : testing::Test {
    spine_temp_dir dir;
    void SetUp() override {
        config_defaults();
        config_load();
        settings_edit = settings;
        controls_waiting = nullptr;
    }
    void TearDown() override {
        controls_waiting = nullptr;
        config_defaults();
        config_load();
    }
    // An unknown name records a failure and yields the first row, so the caller still gets a valid
    // reference and the test can go on. This relies on the table not being empty.
    const settings_entry& row(const char* name) {
        for (int i = 0; i < list_size(&settings_entries); i++) {
            auto* e = (settings_entry*)list_get(&settings_entries, i);
            if (strcmp(e->name, name) == 0)
                return *e;
        }
        ADD_FAILURE() << "no row " << name;
        return *(settings_entry*)list_get(&settings_entries, 0);
    }
    std::string text(const char* name) {
        char out[64];
        hud_settings_value_text(row(name), out, sizeof(out));
        return out;
    }
};

// The return value says whether the text was accepted, not whether the value moved: "25" for a
// Volume of 10 returns true and is cut to the limit 10. Text that is not a plain number for its
// row returns false and keeps the start value. A number too large for an int becomes 2147483647,
// and a name is cut to 15 characters.
TEST_F(BrowserSettings, TypedValues) {
    struct Case {
        const char* row;
        const char* start;  // set by typing first
        const char* typed;
        bool changed;
        const char* shown;
    } cases[] = {
        {"Game width", "800", "1024", true, "1024"},
        {"Game width", "800", "10x", false, "800"},
        {"Game width", "800", "", false, "800"},
        {"Game width", "800", "-5", false, "800"},
        {"Game width", "800", "99999999999999", true, "2147483647"},
        {"Volume", "10", "25", true, "10"},
        {"Volume", "3", "007", true, "7"},
        {"Multisamples", "0", "300", true, "16"},
        {"Mouse sensitivity", "1", ".5", true, "0.50"},
        {"Mouse sensitivity", "1", "2.", true, "2.00"},
        {"Mouse sensitivity", "1", "1.2.3", false, "1.00"},
        {"Mouse sensitivity", "1", "0", true, "0.00"},
        {"Mouse sensitivity", "1", "1e3", false, "1.00"},
        {"Name", "DEV_CLIENT", "a name that is far too long", true, "a name that is "},
        {"Name", "DEV_CLIENT", "Ann", true, "Ann"},
        {"Fov", "70", "200", true, "120"},
    };
    for (const auto& c : cases) {
        // The start value goes through the same rules and must be accepted, or the case would
        // begin from the previous one's result.
        ASSERT_TRUE(hud_settings_commit(row(c.row), c.start));
        EXPECT_EQ(hud_settings_commit(row(c.row), c.typed), c.changed) << c.row << " " << c.typed;
        EXPECT_EQ(text(c.row), c.shown) << c.row << " " << c.typed;
    }
    // Only the edit copy changes.
    EXPECT_EQ(settings.window_width, 800);
    EXPECT_STREQ(settings.name, "DEV_CLIENT");
}

// A row with presets moves to the nearest preset in the given direction, even from a value between
// or beyond them: 700 goes up to 800, and 5000 goes down to 1920. A row without presets adds a
// step and is held to its limits, so Mouse sensitivity 0.05 less 0.1 ends at 0.00. At the last
// preset or limit the value stays.
TEST_F(BrowserSettings, ArrowsWithPresetsAndLimits) {
    struct Case {
        const char* row;
        const char* start;
        int direction;
        const char* shown;
    } cases[] = {
        {"Game width", "800", 1, "854"},   {"Game width", "800", -1, "640"},
        {"Game width", "1920", 1, "1920"}, {"Game width", "700", 1, "800"},
        {"Game width", "640", -1, "640"},  {"Game width", "5000", -1, "1920"},
        {"Game height", "600", 1, "720"},  {"V-Sync", "0", 1, "1"},
        {"V-Sync", "240", 1, "240"},       {"Multisamples", "16", 1, "16"},
        {"Volume", "10", 1, "10"},         {"Volume", "10", -1, "9"},
        {"Volume", "0", -1, "0"},          {"Mouse sensitivity", "0.05", -1, "0.00"},
        {"Mouse sensitivity", "1", 1, "1.10"},
        // A check box has no arrows.
        {"Fullscreen", "1", 1, "1"},       {"Fullscreen", "0", -1, "0"},
        {"Fov", "70", 1, "80"},            {"Fov", "120", 1, "120"},
        {"Unfocused fps", "0", 1, "10"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(hud_settings_commit(row(c.row), c.start));
        hud_settings_arrow(row(c.row), c.direction);
        EXPECT_EQ(text(c.row), c.shown) << c.row << " from " << c.start << " by " << c.direction;
    }
}

TEST_F(BrowserSettings, InitDropsUnappliedChangesAndApplyWritesThem) {
    spine_write_file("config.ini", "[client]\nxres = 800\nvol = 10\nfov = 70\n");
    config_defaults();
    config_load();
    hud_settings_init();
    ASSERT_TRUE(hud_settings_commit(row("Volume"), "4"));
    hud_settings_init();
    EXPECT_EQ(text("Volume"), "10");
    EXPECT_EQ(input_text_entry(), 1);
    ASSERT_TRUE(hud_settings_commit(row("Volume"), "4"));
    ASSERT_TRUE(hud_settings_commit(row("Fov"), "95"));
    hud_settings_apply();
    EXPECT_EQ(settings.volume, 4);
    std::string written = spine_read_file("config.ini");
    EXPECT_NE(written.find("vol                            = 4\r\n"), std::string::npos) << written;
    EXPECT_NE(written.find("fov                            = 95\r\n"), std::string::npos) << written;
}

TEST_F(BrowserSettings, FrameCaps) {
    struct Case {
        int vsync, fps_max, unfocused;
        bool focused, menu, waits;
        int cap;
    } cases[] = {
        // fps_max holds without V-Sync, and with a V-Sync that does not wait.
        {0, 120, 0, true, false, false, 120},   {0, 0, 0, true, false, false, 0},
        {1, 120, 0, true, false, true, 0},      {1, 120, 0, true, false, false, 120},
        // A V-Sync rate above 1 is a cap of its own; the lower of the two holds.
        {60, 120, 0, true, false, false, 60},   {240, 120, 0, true, false, false, 120},
        {240, 0, 0, true, false, false, 240},
        // Menus at most 60, also with nothing else capping.
        {0, 0, 0, true, true, false, 60},       {0, 120, 0, true, true, false, 60},
        {1, 120, 0, true, true, true, 60},      {30, 120, 0, true, true, false, 30},
        // Without focus at most unfocused_fps; with focus it does nothing.
        {0, 120, 30, false, false, false, 30},  {0, 120, 30, true, false, false, 120},
        {1, 0, 30, false, false, true, 30},     {20, 120, 30, false, false, false, 20},
        {0, 0, 0, false, false, false, 0},
    };
    for (const auto& c : cases) {
        window_pacing p{c.vsync, c.fps_max, c.unfocused, c.focused, c.menu, c.waits};
        EXPECT_EQ(window_frame_cap(p), c.cap) << "vsync " << c.vsync << " fps_max " << c.fps_max << " unfocused "
                                              << c.unfocused << " focused " << c.focused << " menu " << c.menu
                                              << " waits " << c.waits;
    }
}

TEST_F(BrowserSettings, VsyncJudgedByTheMedianFrameAgainstTheRefresh) {
    struct Case {
        std::vector<float> spent;
        int hz;
        bool waits;
    } cases[] = {
        {{0.0166f, 0.0167f, 0.0165f}, 60, true},    // held to a 60 Hz display
        {{0.0034f, 0.0035f, 0.0033f}, 60, false},   // as fast as it draws
        {{0.0034f, 0.0035f, 0.0033f}, 0, false},    // a display that gives no rate counts as 60 Hz
        {{0.0069f, 0.0070f, 0.0069f}, 144, true},   // held to 144 Hz
        {{0.0069f, 0.0070f, 0.0069f}, 60, false},
        {{0.0034f, 0.0167f, 0.0167f, 0.0033f, 0.0166f}, 60, true},  // a few quick frames do not decide
        {{}, 60, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(window_vsync_judge(c.spent.data(), (int)c.spent.size(), c.hz), c.waits)
            << c.hz << " Hz, " << c.spent.size() << " frames";
}

TEST_F(BrowserSettings, InvertedMouseAndFieldOfView) {
    float saved_rot = camera.rot_x, saved_fov = camera.fov;
    uint8_t saved_mode = camera.mode;
    camera.mode = CAM_SPECTATOR;
    settings.mouse_sensitivity = 5;
    auto turn = [](int invert) {
        settings.invert_mouse = invert;
        hud_game_pointer(0, 0);  // the pointer's start: no turn measured
        camera.rot_x = 1.5f;
        hud_game_pointer(0, 100);
        return camera.rot_x - 1.5f;
    };
    float down = turn(0), inverted = turn(1);
    EXPECT_GT(down, 0);
    EXPECT_FLOAT_EQ(inverted, -down);
    for (auto [asked, used] : {std::pair{70, 70}, {95, 95}, {200, 120}, {5, 30}, {0, 30}}) {
        settings.fov = asked;
        camera_apply_settings();
        EXPECT_EQ(camera.fov, (float)used) << asked;
    }
    camera.rot_x = saved_rot;
    camera.fov = saved_fov;
    camera.mode = saved_mode;
    hud_game_pointer(0, 0);
}

TEST_F(BrowserSettings, ControlsFillTwoColumnsWithRoomForKeyNames) {
    float s = 1, x0 = 100;
    // The 29 shown bindings: column k / 15, row k % 15, 310 s apart, 30 s high.
    struct Case {
        int k;
        float x, bottom;
    } cases[] = {{0, 240, 442}, {14, 240, 22}, {15, 550, 442}, {16, 550, 412}, {28, 550, 52}};
    for (const auto& c : cases) {
        float x, bottom;
        hud_controls_field(c.k, x0, s, &x, &bottom);
        EXPECT_EQ(x, c.x) << c.k;
        EXPECT_EQ(bottom, c.bottom) << c.k;
    }
    // More bindings than two columns of 14 hold make the columns longer, not a third column.
    EXPECT_EQ(hud_controls_column_rows(28), 14);
    EXPECT_EQ(hud_controls_column_rows(29), 15);
    EXPECT_EQ(hud_controls_column_rows(3), 14);
    // Forward is the first shown binding; Sneak, the fifteenth, ends the
    // first column (the fixed bindings before it are not shown); Volume up
    // starts the second.
    struct Hit {
        float x, y;
        const char* shown;  // null: no field there
    } hits[] = {{241, 443, "Forward"}, {241, 53, "Crouch"},  {241, 23, "Sneak"},   {551, 443, "Volume up"},
                {389, 467, "Forward"}, {239, 443, nullptr}, {390, 443, nullptr}, {241, 468, nullptr},
                {241, 21, nullptr}};
    for (const auto& h : hits) {
        config_key_binding* b = hud_controls_binding_at(h.x, h.y, x0, s);
        if (!h.shown) {
            EXPECT_EQ(b, nullptr) << h.x << " " << h.y;
            continue;
        }
        ASSERT_NE(b, nullptr) << h.x << " " << h.y;
        EXPECT_STREQ(b->display_name, h.shown);
    }
}

// Every row's label, arrows, value and box lie in the window, clear of the
// next row, of "Apply" (top 70 s) and of the other column, at both sizes.
TEST_F(BrowserSettings, SettingsRowsClearEachOtherAndApply) {
    for (auto [w, h] : {std::pair{800, 600}, {1920, 1080}}) {
        float s = h / 600.0f, x0 = (w - 600 * s) / 2;
        int rows = list_size(&settings_entries);
        for (int i = 0; i < rows; i++) {
            hud_settings_row_layout r = hud_settings_row(i, x0, s);
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " row " + std::to_string(i));
            EXPECT_GE(r.centre_y - 16 * s, 70 * s) << "above Apply";
            EXPECT_LE(r.centre_y + 16 * s, 466 * s) << "under the title row";
            // Room for the longest label ("Mouse sensitivity", "Ambient occlusion": 17
            // characters of 0.52 x 16 s) before the arrows or the box.
            EXPECT_GE(std::min(r.left_x, r.value_x) - 16 * s, r.label_x + 145 * s) << "room for the label";
            EXPECT_LE(r.right_x + 16 * s, x0 + 600 * s) << "inside the columns";
            for (int j = i + 1; j < rows; j++) {
                hud_settings_row_layout o = hud_settings_row(j, x0, s);
                bool same_column = o.label_x == r.label_x;
                if (same_column || i == 0) {
                    EXPECT_GE(std::fabs(o.centre_y - r.centre_y), 40 * s - 0.01f) << "row " << j;
                }
            }
        }
    }
}

// The overview's controls table names keys as the controls screen does and
// follows rebinding; the mouse and the item keys keep their fixed texts.
TEST_F(BrowserSettings, TheOverviewsControlsTableNamesTheBoundKeys) {
    auto keys_of = [](const char* action) {
        for (const hud_controls_row& row : hud_controls_rows)
            if (strcmp(row.action, action) == 0) {
                char out[96];
                hud_controls_row_keys(row, out, sizeof(out));
                return std::string(out);
            }
        ADD_FAILURE() << "no row " << action;
        return std::string();
    };
    struct Case {
        const char* action;
        const char* keys;
    } defaults[] = {{"Movement", "W S A D"}, {"Jump", "Space"},         {"Crouch", "Left Ctrl"},
                    {"Sprint", "Left Shift"}, {"View Score", "Tab"},    {"Quit", "Escape"},
                    {"Color Select", "Arrow Keys"}, {"Team Chat", "Y"}, {"Fire", "Left Mouse"},
                    {"Weapons", "1-4/Wheel"}};
    for (const auto& c : defaults)
        EXPECT_EQ(keys_of(c.action), c.keys) << c.action;
    spine_write_file("config.ini", "[controls]\njump = 74\ncube_color_up = 73\ncube_color_down = 75\n"
                                   "cube_color_left = 74\ncube_color_right = 76\nsprint = 344\n");
    config_load();
    Case rebound[] = {{"Jump", "J"}, {"Color Select", "I K J L"}, {"Sprint", "Right Shift"}, {"Crouch", "Left Ctrl"}};
    for (const auto& c : rebound)
        EXPECT_EQ(keys_of(c.action), c.keys) << c.action;
}

TEST_F(BrowserSettings, RebindingTakesTheNextKeyAndSaves) {
    spine_write_file("config.ini", "[controls]\njump = 32\n");
    config_load();
    // Binding 8 is jump, as the saved line below confirms. A non-null controls_waiting is what
    // makes the screen take the next key.
    controls_waiting = config_binding(8);
    ASSERT_NE(controls_waiting, nullptr);
    hud_controls_keyboard(0, GLFW_PRESS, 0, GLFW_KEY_J);
    EXPECT_EQ(controls_waiting, nullptr);
    EXPECT_EQ(config_key_to_binding(GLFW_KEY_J, 0), 8);
    // 74 is GLFW_KEY_J. The file is written by the key press itself, without an apply.
    EXPECT_NE(spine_read_file("config.ini").find("jump                           = 74\r\n"), std::string::npos);
    // Nothing waits: a key changes nothing.
    hud_controls_keyboard(0, GLFW_PRESS, 0, GLFW_KEY_K);
    // -1 means that no binding uses the key.
    EXPECT_EQ(config_key_to_binding(GLFW_KEY_K, 0), -1);
}

}  // namespace
