// The menu screens and the in-game texts that used to sit on top of each
// other, drawn with real OpenGL at 800 x 600 and 1920 x 1080 into an
// off-screen buffer: the browser's list from the top with its totals, the
// settings rows clear of "Apply", the controls fields holding the longest
// key names, the chat above the team menu's line, the time played away from
// the minimap. Frames go to build/tests/gl-shots/layouts/ to be looked at.
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "camera.h"
#include "config.h"
#include "font.h"
#include "gfx.h"
#include "gl_frame.h"
#include "hud.h"
#include "hud_serverlist.h"
#include "hud_settings.h"
#include "input.h"
#include "main.h"
#include "map.h"
#include "matrix.h"
#include "model.h"
#include "network.h"
#include "player.h"
#include "texture.h"
#include "weapon.h"
#include "window.h"
#include "window_clock.h"

namespace {

struct size_case {
    int w, h;
};
constexpr size_case sizes[] = {{800, 600}, {1920, 1080}};

struct ScreenLayouts : testing::Test {
    static inline std::filesystem::path previous;
    static inline GLuint fbo = 0, color = 0, depth = 0;

    static void SetUpTestSuite() {
        const char* assets = getenv("QT_RUN_DIR");
        ASSERT_NE(assets, nullptr);
        previous = std::filesystem::current_path();
        config_defaults();
        default_bindings();
        std::filesystem::current_path(assets);
        window_init();
        gl_start_screen_modules();
        // Larger than the test display: the frames are drawn off screen.
        glGenFramebuffers(1, &fbo);
        glGenRenderbuffers(1, &color);
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, color);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 1920, 1080);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, 1920, 1080);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), (GLenum)GL_FRAMEBUFFER_COMPLETE);
    }
    static void TearDownTestSuite() {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo);
        glDeleteRenderbuffers(1, &color);
        glDeleteRenderbuffers(1, &depth);
        font_free();
        hud_serverlist_reset();
        window_shutdown();
        config_defaults();
        std::filesystem::current_path(previous);
    }
    void SetUp() override {
        hud_reset();
        input_reset();
        hud_serverlist_reset();
        main_notice = main_notice_state{};
        main_chat = main_chat_store{};
        window_clock_set(100);
    }
    void TearDown() override {
        settings.window_width = 800;
        settings.window_height = 600;
        hud_serverlist_reset();
        hud_reset();
        input_reset();
        default_bindings();
    }
    // The built-in bindings, read where no config.ini can be.
    static void default_bindings(void) {
        std::filesystem::path here = std::filesystem::current_path();
        std::filesystem::path empty = std::filesystem::temp_directory_path() / ("qt-layouts-" + std::to_string(getpid()));
        std::filesystem::create_directories(empty);
        std::filesystem::current_path(empty);
        config_load();
        std::filesystem::current_path(here);
        std::filesystem::remove_all(empty);
    }

    struct frame {
        int w, h;
        gl_frame rgba;  // top row first
        const uint8_t* at(int x, int y_from_top) const { return &rgba[((size_t)y_from_top * w + x) * 4]; }
        // Pixels in the box (x, y from the bottom, in pixels) that pass the test.
        template <class F> int count(float x0, float y0, float x1, float y1, F test) const {
            int n = 0;
            for (int y = std::max(0, (int)y0); y < std::min(h, (int)y1); y++)
                for (int x = std::max(0, (int)x0); x < std::min(w, (int)x1); x++) {
                    const uint8_t* p = at(x, h - 1 - y);
                    n += test(p[0], p[1], p[2]);
                }
            return n;
        }
    };

    // The active screen's 2D pass at w x h over black, as the frame calls it.
    static frame draw(const char* name, int w, int h) {
        settings.window_width = w;
        settings.window_height = h;
        font_free();
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glViewport(0, 0, w, h);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDisable(GL_DEPTH_TEST);
        matrix_screen_2d((float)w, (float)h);
        hud_active->draw_2d(w / 800.0f, h / 600.0f);
        glFinish();
        std::vector<uint8_t> bottom_up((size_t)w * h * 4);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
        frame f{w, h, gl_frame((size_t)w * h * 4)};
        for (int y = 0; y < h; y++)
            memcpy(&f.rgba[(size_t)y * w * 4], &bottom_up[(size_t)(h - 1 - y) * w * 4], (size_t)w * 4);
        for (size_t i = 3; i < f.rgba.size(); i += 4)
            f.rgba[i] = 255;
        char file[128];
        snprintf(file, sizeof(file), "/%dx%d-%s.png", w, h, name);
        gl_save_png(gl_shot_dir("/layouts") + file, f.rgba.data(), w, h);
        return f;
    }
    static bool white(int r, int g, int b) { return r > 200 && g > 200 && b > 200; }
    static bool yellow(int r, int g, int b) { return r > 200 && g > 200 && b < 90; }
    static bool red(int r, int g, int b) { return r > 180 && g < 70 && b < 70; }
};

serverlist_entry server(const char* name, int players, int ping) {
    serverlist_entry e = {};
    e.players_current = players;
    e.players_max = 32;
    snprintf(e.name, sizeof(e.name), "%s", name);
    snprintf(e.map, sizeof(e.map), "seed 1");
    snprintf(e.game_mode, sizeof(e.game_mode), "ctf");
    e.ping = ping;
    snprintf(e.identifier, sizeof(e.identifier), "zorv://127.0.0.1:32887");
    snprintf(e.country, sizeof(e.country), "LAN");
    return e;
}

// One server: its row at the top of the list area, nothing at the bottom;
// the totals in the singular; the tabs after the title, one after another.
TEST_F(ScreenLayouts, TheBrowserListFillsFromTheTop) {
    for (const auto& z : sizes) {
        SCOPED_TRACE(testing::Message() << z.w << "x" << z.h);
        hud_active = &hud_serverlist;
        hud_serverlist_set_entries({server("Loopback arena", 3, 12)});
        float s = z.h / 600.0f, x0 = (z.w - 600 * s) / 2;
        frame f = draw("browser-one-server", z.w, z.h);
        // Row 0's texts at 430 s from the bottom down to 414 s; the list
        // area's bottom holds nothing bright.
        EXPECT_GT(f.count(x0 + 75 * s, 412 * s, x0 + 300 * s, 432 * s, white), 30 * s);
        EXPECT_EQ(f.count(x0, 50 * s, x0 + 600 * s, 390 * s, white), 0);
        char players[64], servers[64];
        hud_serverlist_totals_text(3, 1, players, servers, sizeof(players));
        EXPECT_STREQ(players, "3 players");
        EXPECT_STREQ(servers, "on 1 server");
        // The totals, right of the join icon (its right edge at x0 + 437 s).
        EXPECT_GT(f.count(x0 + 440 * s, 453 * s, x0 + 600 * s, 485 * s, yellow), 20 * s);
        EXPECT_EQ(f.count(x0 + 205 * s, 499 * s, x0 + 600 * s, 540 * s, yellow), 0) << "the title row holds only the title";
        float left[2], right[2];
        hud* screen[2];
        for (int k = 0; k < 2; k++)
            ASSERT_TRUE(hud_menu_tab_span(&hud_serverlist, "Server list", k, &left[k], &right[k], &screen[k], nullptr));
        EXPECT_EQ(screen[0], &hud_settings);
        EXPECT_EQ(screen[1], &hud_controls);
        EXPECT_GT(left[0], x0 + 200 * s) << "after the title";
        EXPECT_GT(left[1], right[0] + 10 * s);
        // Room for one more tab in the row.
        EXPECT_LT(right[1] + 20 * s + 60 * s, x0 + 600 * s);
        // A list longer than the area still starts at the top and scrolls.
        std::vector<serverlist_entry> many;
        for (int i = 0; i < 25; i++)
            many.push_back(server("server", 5, 40 + i));
        hud_serverlist_set_entries(many);
        frame full = draw("browser-25-servers", z.w, z.h);
        EXPECT_GT(full.count(x0 + 75 * s, 412 * s, x0 + 300 * s, 432 * s, white), 30 * s);
        EXPECT_GT(full.count(x0, 50 * s, x0 + 600 * s, 100 * s, white), 30 * s);
    }
}

// The disconnection notice grows with a kick's reason and keeps it inside
// the window; the quit question sits over the list.
TEST_F(ScreenLayouts, TheBrowsersNoticeAndQuitQuestion) {
    for (const auto& z : sizes) {
        SCOPED_TRACE(testing::Message() << z.w << "x" << z.h);
        hud_active = &hud_serverlist;
        hud_serverlist_set_entries({server("Loopback arena", 3, 12)});
        main_notice_show("Kicked: You have been removed for testing", 10);
        frame f = draw("browser-kick-notice", z.w, z.h);
        float s = z.h / 600.0f;
        auto box_red = [](int r, int g, int b) { return r > 150 && g < 40 && b < 40; };
        // The text's first and last columns lie within the window and the box.
        int leftmost = z.w, rightmost = -1;
        for (int x = 0; x < z.w; x++)
            if (f.count(x, (z.h - 100 * s) / 2 + 18 * s, x + 1, (z.h - 100 * s) / 2 + 40 * s, white)) {
                leftmost = std::min(leftmost, x);
                rightmost = x;
            }
        ASSERT_GE(rightmost, 0) << "the reason is drawn";
        EXPECT_GT(f.count(leftmost - 12 * s, z.h / 2.0f - 10 * s, leftmost - 4 * s, z.h / 2.0f + 10 * s, box_red), 0);
        EXPECT_GT(f.count(rightmost + 4 * s, z.h / 2.0f - 10 * s, rightmost + 12 * s, z.h / 2.0f + 10 * s, box_red), 0);
        main_notice.duration = 0;
        serverlist_quit_prompt = 1;
        frame q = draw("browser-quit-question", z.w, z.h);
        EXPECT_GT(q.count(0, z.h / 2.0f, z.w, z.h / 2.0f + 53 * s, red), 300 * s);
        serverlist_quit_prompt = 0;
    }
}

// The rows in two columns under the name, all above "Apply".
TEST_F(ScreenLayouts, SettingsRowsAllShowAboveApply) {
    for (const auto& z : sizes) {
        SCOPED_TRACE(testing::Message() << z.w << "x" << z.h);
        hud_change(&hud_settings);
        input_set_text_entry(0);
        frame f = draw("settings", z.w, z.h);
        float s = z.h / 600.0f, x0 = (z.w - 600 * s) / 2;
        // "Apply" in yellow at its place, nothing white beside or under it.
        EXPECT_GT(f.count(x0 + 130 * s, 40 * s, x0 + 220 * s, 70 * s, yellow), 50 * s);
        EXPECT_EQ(f.count(x0, 0, x0 + 600 * s, 72 * s, white), 0);
        // The last row of each column has its label drawn, inside the window.
        int rows = list_size(&settings_entries);
        for (int last : {HUD_SETTINGS_COLUMN_ROWS, rows - 1}) {
            hud_settings_row_layout r = hud_settings_row(last, x0, s);
            EXPECT_LT(r.label_x + 150 * s, (float)z.w) << last;
            EXPECT_GT(f.count(r.label_x, r.centre_y - 8 * s, r.label_x + 150 * s, r.centre_y + 12 * s, white), 20 * s)
                << last;
        }
    }
}

// Every shown binding on a key with a long name: each name stays inside its
// field (nothing bright in the strips just outside the field's ends).
TEST_F(ScreenLayouts, ControlsFieldsHoldTheLongestKeyNames) {
    const int long_keys[] = {GLFW_KEY_KP_ENTER,    GLFW_KEY_PRINT_SCREEN, GLFW_KEY_RIGHT_SUPER,
                             GLFW_KEY_RIGHT_SHIFT, GLFW_KEY_SCROLL_LOCK,  GLFW_KEY_RIGHT_CONTROL,
                             GLFW_KEY_PAGE_DOWN,   GLFW_KEY_BACKSPACE};
    int shown = 0;
    for (int i = 0; i < list_size(&config_bindings); i++) {
        auto* b = (config_key_binding*)list_get(&config_bindings, i);
        if (b->display_name[0])
            b->key = long_keys[shown++ % 8];
    }
    for (const auto& z : sizes) {
        SCOPED_TRACE(testing::Message() << z.w << "x" << z.h);
        hud_active = &hud_controls;
        frame f = draw("controls-long-names", z.w, z.h);
        float s = z.h / 600.0f, x0 = (z.w - 600 * s) / 2;
        for (int k = 0; k < shown; k++) {
            float x, bottom;
            hud_controls_field(k, x0, s, &x, &bottom);
            float top = bottom + 26 * s;
            EXPECT_GT(f.count(x + 8 * s, bottom, x + 142 * s, top, white), 10 * s) << "the name of " << k;
            EXPECT_EQ(f.count(x + 152 * s, bottom, x + 160 * s, top, white), 0) << "right of field " << k;
            EXPECT_EQ(f.count(x - 12 * s, bottom, x - 2 * s, top, white), 0) << "left of field " << k;
        }
    }
}

// The team menu's line at the bottom, the controls table and six chat
// lines: the chat and the table's rows stay above the line while the menu is
// open.
TEST_F(ScreenLayouts, TheChatClearsTheTeamMenusLine) {
    for (const auto& z : sizes) {
        SCOPED_TRACE(testing::Message() << z.w << "x" << z.h);
        hud_active = &hud_game;
        player_init();
        camera.mode = CAM_SELECTION;
        hud_play.select_menu = 1;
        snprintf(game_state.team_1_name, sizeof(game_state.team_1_name), "Blue");
        snprintf(game_state.team_2_name, sizeof(game_state.team_2_name), "Green");
        for (int i = 0; i < 6; i++)
            main_chat_push(0, 0xFFFFFF, "Bot3 joined the Green team");
        frame f = draw("team-menu-and-chat", z.w, z.h);
        float s = z.h / 600.0f;
        EXPECT_GT(f.count(0, 43 * s, z.w, 61 * s, red), 100 * s) << "the menu's line";
        EXPECT_EQ(f.count(0, 40 * s, z.w, 64 * s, white), 0) << "no chat in the menu's band";
        EXPECT_EQ(f.count(0, 40 * s, z.w, 64 * s, yellow), 0) << "no row of the controls table in the menu's band";
        EXPECT_GT(f.count(0, 64 * s, z.w, 90 * s, yellow), 20 * s) << "the table's last row above it";
        EXPECT_GT(f.count(11 * s, 64 * s, 300 * s, 140 * s, white), 100 * s) << "the chat above it";
        hud_play.select_menu = 0;
        camera.mode = CAM_SELECTION;
    }
}

// The leave question in a match: the time played under it, none of it in
// the top right corner where the minimap is.
TEST_F(ScreenLayouts, TheTimePlayedStaysOffTheMinimap) {
    for (const auto& z : sizes) {
        SCOPED_TRACE(testing::Message() << z.w << "x" << z.h);
        hud_active = &hud_game;
        player_init();
        local_player_id = 2;
        players[2].connected = players[2].alive = 1;
        players[2].team = TEAM_1;
        camera.mode = CAM_FIRST_PERSON;
        camera.x = camera.z = 256;
        camera.target_part = -1;
        weapon_stock_reset();
        hud_play.exit_prompt = 1;
        window_clock_set(125);
        frame f = draw("exit-question", z.w, z.h);
        float s = z.h / 600.0f;
        EXPECT_GT(f.count(0, z.h / 2.0f, z.w, z.h / 2.0f + 53 * s, red), 300 * s) << "EXIT GAME? Y/N";
        EXPECT_GT(f.count(z.w / 2.0f - 150 * s, z.h / 2.0f - 40 * s, z.w / 2.0f + 150 * s, z.h / 2.0f - 12 * s, red),
                  100 * s)
            << "Playing for 2m5s";
        EXPECT_EQ(f.count(z.w - 160 * s, z.h - 160 * s, z.w, z.h, red), 0) << "nothing red by the minimap";
        hud_play.exit_prompt = 0;
        camera.mode = CAM_SELECTION;
    }
}

}  // namespace
