// The settings screen's value rules (typed values, arrows with and without
// presets, limits) on the real settings_entries table, and the controls
// screen's columns.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "camera.h"
#include "config.h"
#include "hud.h"
#include "hud_settings.h"
#include "input.h"
#include "spine_fixtures.h"
#include "window.h"

namespace {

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
        ASSERT_TRUE(hud_settings_commit(row(c.row), c.start));
        EXPECT_EQ(hud_settings_commit(row(c.row), c.typed), c.changed) << c.row << " " << c.typed;
        EXPECT_EQ(text(c.row), c.shown) << c.row << " " << c.typed;
    }
    // Only the edit copy changes.
    EXPECT_EQ(settings.window_width, 800);
    EXPECT_STREQ(settings.name, "DEV_CLIENT");
}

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

TEST_F(BrowserSettings, FrameCapWithoutFocus) {
    struct Case {
        int vsync, unfocused, focused, cap;
    } cases[] = {
        {0, 0, 0, 0},   {1, 0, 0, 0},     {60, 0, 0, 60},   // off by default: as before
        {0, 15, 1, 0},  {0, 15, 0, 15},   {1, 15, 0, 15},   // only without focus
        {120, 30, 0, 30}, {20, 30, 0, 20}, {120, 30, 1, 120},  // the lower cap holds
    };
    for (const auto& c : cases)
        EXPECT_EQ(window_frame_cap(c.vsync, c.unfocused, c.focused), c.cap)
            << c.vsync << " " << c.unfocused << " " << c.focused;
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

TEST_F(BrowserSettings, ControlsFillColumnsOfEleven) {
    float s = 1, x0 = 100;
    // Shown binding k: column k / 11, row k % 11, 200 s apart.
    struct Case {
        int k;
        float x, bottom;
    } cases[] = {{0, 210, 434}, {10, 210, 34}, {11, 410, 434}, {12, 410, 394}, {22, 610, 434}};
    for (const auto& c : cases) {
        float x, bottom;
        hud_controls_field(c.k, x0, s, &x, &bottom);
        EXPECT_EQ(x, c.x) << c.k;
        EXPECT_EQ(bottom, c.bottom) << c.k;
    }
    // Forward is the first shown binding; Score, the eleventh, ends the
    // first column (the fixed bindings before it are not shown); Quit
    // starts the second.
    config_key_binding* first = hud_controls_binding_at(211, 440, x0, s);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->name, "move_forward");
    config_key_binding* eleventh = hud_controls_binding_at(211, 40, x0, s);
    ASSERT_NE(eleventh, nullptr);
    EXPECT_STREQ(eleventh->display_name, "Score");
    config_key_binding* twelfth = hud_controls_binding_at(411, 440, x0, s);
    ASSERT_NE(twelfth, nullptr);
    EXPECT_STREQ(twelfth->display_name, "Quit");
    EXPECT_EQ(hud_controls_binding_at(209, 440, x0, s), nullptr);
    EXPECT_EQ(hud_controls_binding_at(290, 440, x0, s), nullptr);
    EXPECT_EQ(hud_controls_binding_at(211, 466, x0, s), nullptr);
}

TEST_F(BrowserSettings, RebindingTakesTheNextKeyAndSaves) {
    spine_write_file("config.ini", "[controls]\njump = 32\n");
    config_load();
    controls_waiting = config_binding(8);
    ASSERT_NE(controls_waiting, nullptr);
    hud_controls_keyboard(0, GLFW_PRESS, 0, GLFW_KEY_J);
    EXPECT_EQ(controls_waiting, nullptr);
    EXPECT_EQ(config_key_to_binding(GLFW_KEY_J, 0), 8);
    EXPECT_NE(spine_read_file("config.ini").find("jump                           = 74\r\n"), std::string::npos);
    // Nothing waits: a key changes nothing.
    hud_controls_keyboard(0, GLFW_PRESS, 0, GLFW_KEY_K);
    EXPECT_EQ(config_key_to_binding(GLFW_KEY_K, 0), -1);
}

}  // namespace
