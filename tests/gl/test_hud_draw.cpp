// The in-game screen's 2D pass with real OpenGL at 800 x 600: what the
// hide-HUD toggle and the map download leave, the health colour, the
// palette's blinking frame, the scoreboard's rows and the local model flag.
// Frames go to build/tests/gl-shots/hud/.
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "camera.h"
#include "config.h"
#include "font.h"
#include "gfx.h"
#include "gl_frame.h"
#include "hud.h"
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

constexpr int W = 800, H = 600;

struct HudDraw : testing::Test {
    static inline GLFWwindow* window = nullptr;
    static inline std::filesystem::path previous;

    static void SetUpTestSuite() {
        const char* assets = getenv("QT_RUN_DIR");
        ASSERT_NE(assets, nullptr);
        previous = std::filesystem::current_path();
        std::filesystem::current_path(assets);
        // The window module's own window: the paste reads its clipboard.
        config_defaults();
        settings.window_width = W;
        settings.window_height = H;
        window_init();
        window = glfwGetCurrentContext();
        ASSERT_NE(window, nullptr);
        gl_start_screen_modules();
    }
    static void TearDownTestSuite() {
        font_free();
        window_shutdown();
        std::filesystem::current_path(previous);
    }
    void SetUp() override {
        settings.window_width = W;
        settings.window_height = H;
        settings.show_fps = 0;
        hud_reset();
        input_reset();
        player_local = player_local_events{};
        hud_active = &hud_game;
        player_init();
        local_player_id = 2;
        player* p = &players[2];
        snprintf(p->name, sizeof(p->name), "Me");
        p->connected = p->alive = 1;
        p->team = TEAM_1;
        p->held_item = TOOL_SPADE;
        game_state = network_game_state{};
        game_state.gamemode = GAMEMODE_CTF;
        game_state.team_1_color = {40, 90, 230};
        game_state.team_2_color = {60, 190, 50};
        snprintf(game_state.team_1_name, sizeof(game_state.team_1_name), "Blue");
        snprintf(game_state.team_2_name, sizeof(game_state.team_2_name), "Green");
        network_map.downloading = 0;
        network_map.size = network_map.received = 0;
        weapon_stock.health = 100;
        weapon_stock.blocks = 50;
        camera.mode = CAM_FIRST_PERSON;
        camera.x = camera.z = 256;
        camera.target_part = -1;
        main_notice.duration = 0;
        for (auto& channel : main_chat.lines)
            for (auto& line : channel)
                line[0] = 0;
        window_clock_set(100);
    }
    void TearDown() override {
        network_map.downloading = 0;
        input_reset();
        camera.mode = CAM_SELECTION;
    }

    // One 2D pass over black (or what `background` draws), as the frame calls it.
    static gl_frame pass(const char* name = nullptr, void (*background)(void) = nullptr) {
        glViewport(0, 0, W, H);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDisable(GL_DEPTH_TEST);
        matrix_screen_2d((float)W, (float)H);
        if (background)
            background();
        hud_game_draw2d(W / 800.0f, H / 600.0f);
        gl_frame f = gl_read_frame(W, H);
        if (name)
            gl_save_png(gl_shot_dir("/hud") + "/" + name + ".png", f.data(), W, H);
        return f;
    }
    // The 3D pass over black; the first call builds the models (cube style
    // draws nothing while it builds), the second draws them.
    static gl_frame pass_3d(const char* name = nullptr) {
        glViewport(0, 0, W, H);
        for (int i = 0; i < 2; i++) {
            glClearColor(0, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            glEnable(GL_DEPTH_TEST);
            hud_game_draw3d();
        }
        glDisable(GL_DEPTH_TEST);
        gl_frame f = gl_read_frame(W, H);
        if (name)
            gl_save_png(gl_shot_dir("/hud") + "/" + name + ".png", f.data(), W, H);
        return f;
    }
    // Pixels in the box (x, top-down y, w, h) within `tolerance` of rgb; rgb
    // (-1, ..) counts every pixel that is not black.
    static int count(const gl_frame& f, int x, int y, int w, int h, int r, int g, int b, int tolerance = 10) {
        int n = 0;
        for (int row = y; row < y + h; row++)
            for (int col = x; col < x + w; col++) {
                const uint8_t* p = &f[((size_t)row * W + col) * 4];
                if (r < 0)
                    n += p[0] + p[1] + p[2] > 0;
                else
                    n += abs(p[0] - r) <= tolerance && abs(p[1] - g) <= tolerance && abs(p[2] - b) <= tolerance;
            }
        return n;
    }
};

TEST_F(HudDraw, HealthTurnsRedAtThirty) {
    struct Case {
        int health;
        bool red;
    } const cases[] = {{100, false}, {31, false}, {30, true}, {1, true}};
    for (const auto& c : cases) {
        weapon_stock.health = (uint8_t)c.health;
        gl_frame f = pass(c.health == 30 ? "health-30" : nullptr);
        // The number ends at the middle, its top 53 above the bottom.
        int red = count(f, 280, 547, 120, 53, 255, 0, 0), white = count(f, 280, 547, 120, 53, 255, 255, 255);
        EXPECT_EQ(red > 20, c.red) << c.health;
        EXPECT_EQ(white > 20, !c.red) << c.health;
    }
}

// Sky in the top half, water in the bottom half, as the world shows them.
void sky_and_water(void) {
    glColor3ub(128, 232, 255);
    texture_draw_plain(0, H, W, H / 2);
    glColor3ub(40, 110, 200);
    texture_draw_plain(0, H / 2, W, H / 2);
    glColor3f(1, 1, 1);
}

// Every text has a dark shadow under it: team chat in blue over water and
// yellow over the bright sky stay legible.
TEST_F(HudDraw, TextsCarryADarkShadowOverSkyAndWater) {
    const int blue = 40 + 90 * 256 + 230 * 65536, red = 255, white = 0xFFFFFF, yellow = 255 + 255 * 256;
    main_chat_push(0, white, "e2e: over the water");
    main_chat_push(0, blue, "Bot1 (Blue): team chat in blue");
    main_chat_push(0, yellow, "a line in yellow");
    main_chat_push(1, red, "Bot2 killed e2e (Rifle)");
    main_chat_push(1, blue, "Bot1 killed Bot3 (SMG)");
    players[2].held_item = TOOL_GUN;
    weapon_stock.magazine = 10;
    struct Text {
        const char* what;
        int x, y, w, h;  // box, top-down
        int r, g, b;
    };
    const Text first_person[] = {
        {"team chat over water", 11, 600 - 90 + 10, 300, 14, 40, 90, 230},
        {"yellow chat over water", 11, 600 - 90, 300, 14, 255, 255, 0},
        {"team kill feed over sky", 11, 22 - 2, 300, 14, 40, 90, 230},
        {"kill feed over sky", 11, 32 - 2, 300, 14, 255, 0, 0},
        {"health over water", 280, 547, 120, 53, 255, 255, 255},
        {"ammunition over water", 560, 547, 190, 53, 255, 255, 0},
    };
    gl_frame f = pass("text-over-sky-and-water", sky_and_water);
    camera.mode = CAM_DEATH;
    player_local.death_time = 99;
    player_local.respawn_time = 5;
    const Text dead[] = {
        {"yellow over sky", 250, 0, 300, 20, 255, 255, 0},
        {"red over water", 200, 547, 400, 53, 255, 0, 0},
    };
    gl_frame d = pass("text-over-sky-and-water-dead", sky_and_water);
    auto check = [&](const gl_frame& frame, const Text& t) {
        SCOPED_TRACE(t.what);
        int text = count(frame, t.x, t.y, t.w, t.h, t.r, t.g, t.b, 12), shadow = 0;
        for (int row = t.y; row < t.y + t.h; row++)
            for (int col = t.x; col < t.x + t.w; col++) {
                const uint8_t* p = &frame[((size_t)row * W + col) * 4];
                shadow += std::max({p[0], p[1], p[2]}) < 70;
            }
        EXPECT_GT(text, 20) << "the text is there";
        EXPECT_GT(shadow, text / 4) << "and a dark shadow with it";
    };
    for (const Text& t : first_person)
        check(f, t);
    for (const Text& t : dead)
        check(d, t);
}

TEST_F(HudDraw, HideHudLeavesOnlyTheNetworkGraph) {
    input_binding_set(39, 1);
    gl_frame hidden = pass("hide-hud");
    EXPECT_EQ(count(hidden, 0, 0, W, H, -1, 0, 0), 0) << "nothing at all";
    input_binding_set(41, 1);
    network_connection.history[1] = network_stats{9000, 4500, 50};
    gl_frame graph = pass("hide-hud-graph");
    // The graph's bars stand on 220 (top-down 380) left of 170.
    EXPECT_GT(count(graph, 8, 200, 162, 180, -1, 0, 0), 500);
    EXPECT_EQ(count(graph, 200, 0, 600, H, -1, 0, 0), 0) << "and nothing else";
}

TEST_F(HudDraw, TheDownloadScreenIgnoresHideHudAndShowsAnEmptyBarForSizeZero) {
    network_map.downloading = 1;
    input_binding_set(39, 1);
    network_map.size = 0;
    network_map.received = 5000;
    gl_frame f = pass("download-size-0");
    // The bar: 440 wide, 20 high, top at H / 4 from the bottom (top-down 450).
    int left = (W - 440) / 2;
    EXPECT_GT(count(f, left + 2, 452, 436, 16, 68, 68, 68, 2), 436 * 16 * 9 / 10) << "all grey";
    EXPECT_EQ(count(f, left + 2, 452, 436, 16, 255, 255, 50, 2), 0) << "nothing received of nothing";
    network_map.size = 20000;
    network_map.received = 10000;
    f = pass("download-half");
    EXPECT_GT(count(f, left + 2, 452, 216, 16, 255, 255, 50, 2), 216 * 16 * 9 / 10) << "half yellow";
    EXPECT_GT(count(f, left + 222, 452, 216, 16, 68, 68, 68, 2), 216 * 16 * 9 / 10) << "half grey";
    // Nothing of the game: no health, no minimap.
    EXPECT_EQ(count(f, 280, 547, 120, 53, 255, 255, 255), 0);
    EXPECT_EQ(count(f, 690, 14, 100, 130, -1, 0, 0), 0) << "right of the splash: no minimap";
}

TEST_F(HudDraw, ThePaletteFrameBlinksOnlyAroundAPaletteColour) {
    player* p = &players[2];
    p->held_item = TOOL_BLOCK;
    camera.x = camera.z = 1000;  // the minimap shows nothing near the palette
    // Shade 5, hue 2: the frame square at (W + (40 - 65), 65 - 16) from the bottom left.
    uint32_t c = palette_color(5, 2);
    p->block_color[0] = c & 255, p->block_color[1] = (c >> 8) & 255, p->block_color[2] = (c >> 16) & 255;
    int x = W - 25, y = H - 49;  // its top-left corner, top-down
    struct Case {
        float now;
        bool palette_colour, white;
    } const cases[] = {{100.3f, true, true}, {100.55f, true, false}, {100.3f, false, false}};
    for (const auto& cs : cases) {
        if (!cs.palette_colour)
            p->block_color[0] ^= 1;
        window_clock_set(cs.now);
        gl_frame f = pass(cs.white ? "palette-frame" : nullptr);
        // The border pixel left of the cell's 6 x 6 square.
        EXPECT_EQ(count(f, x, y, 1, 8, 255, 255, 255, 0) > 0, cs.white) << cs.now << " " << cs.palette_colour;
    }
}

TEST_F(HudDraw, ScoreboardRowsStepDownFromTheTop) {
    camera.mode = CAM_SELECTION;  // the scoreboard shows without the key
    for (int i = 0; i < 30; i++) {
        player& q = players[100 + i];
        snprintf(q.name, sizeof(q.name), "Player%02d", i);
        q.connected = q.alive = 1;
        q.team = TEAM_2;
        q.score = 100 - i;
    }
    gl_frame f = pass("scoreboard-30");
    // Second team's column at 3W / 4; the 24th row's top is 13 above the bottom.
    EXPECT_GT(count(f, 520, 600 - 427, 80, 18, 255, 255, 255, 30), 20) << "the first row";
    EXPECT_GT(count(f, 520, 600 - 13, 80, 13, 255, 255, 255, 30), 10) << "the 24th row";
}

TEST_F(HudDraw, TheLocalModelFlagFollowsTeamMenuAndCamera) {
    struct Case {
        uint8_t team;
        int menu;
        int camera;
        int want;
    } const cases[] = {
        {TEAM_1, 0, CAM_FIRST_PERSON, 1}, {TEAM_1, 1, CAM_FIRST_PERSON, 0}, {TEAM_1, 2, CAM_SELECTION, 1},
        {TEAM_SPECTATOR, 0, CAM_SPECTATOR, 0}, {TEAM_2, 2, CAM_DEATH, 1},
    };
    for (const auto& c : cases) {
        players[2].team = c.team;
        hud_play.select_menu = c.menu;
        camera.mode = (uint8_t)c.camera;
        pass();
        EXPECT_EQ(hud_game.draws_local_player, c.want) << (int)c.team << " " << c.menu << " " << c.camera;
    }
}

// The team figures stand left and right of the middle, the three weapons
// turn left, in the middle and right; a download shows none of them.
TEST_F(HudDraw, TheThreeDPassShowsTheChoicesAndNothingWhileAMapDownloads) {
    camera.mode = CAM_SELECTION;
    struct Case {
        int menu;
        bool downloading;
        bool left, middle, right;
        const char* shot;
    } const cases[] = {
        {1, false, true, false, true, "3d-team-choice"},
        {2, false, true, true, true, "3d-weapon-choice"},
        {0, false, false, false, false, nullptr},
        {1, true, false, false, false, nullptr},
        {2, true, false, false, false, nullptr},
    };
    for (const auto& c : cases) {
        hud_play.select_menu = c.menu;
        network_map.downloading = c.downloading;
        gl_frame f = pass_3d(c.shot);
        SCOPED_TRACE(testing::Message() << "menu " << c.menu << " downloading " << c.downloading);
        EXPECT_EQ(count(f, 100, 300, 200, 300, -1, 0, 0) > 500, c.left);
        EXPECT_EQ(count(f, 370, 300, 60, 300, -1, 0, 0) > 100, c.middle);
        EXPECT_EQ(count(f, 500, 300, 200, 300, -1, 0, 0) > 500, c.right);
    }
}

// A paste appends the clipboard as far as the line's 255 bytes go, and
// needs a modifier; the typed 128-character limit is not the paste's.
TEST_F(HudDraw, PasteIsCutAtTheLinesStorage) {
    struct Case {
        std::string line, clip;
        int mods;
        std::string want;
    } const cases[] = {
        {"say ", "hello", 1, "say hello"},
        {"say ", "hello", 0, "say "},
        {"", std::string(200, 'a'), 1, std::string(200, 'a')},
        {std::string(100, 'x'), std::string(300, 'b'), 1, std::string(100, 'x') + std::string(155, 'b')},
        {std::string(255, 'x'), "more", 1, std::string(255, 'x')},
    };
    for (const auto& c : cases) {
        input_set_text_entry(1);
        snprintf(main_chat.lines[0][0], sizeof(main_chat.lines[0][0]), "%s", c.line.c_str());
        glfwSetClipboardString(window, c.clip.c_str());
        hud_game_key(35, HUD_KEY_PRESS, c.mods, 0);
        EXPECT_EQ(std::string(main_chat.lines[0][0]), c.line) << "nothing on the press";
        hud_game_key(35, HUD_KEY_RELEASE, c.mods, 0);
        EXPECT_EQ(std::string(main_chat.lines[0][0]), c.want) << c.line.size() << " + " << c.clip.size();
    }
    input_set_text_entry(0);
}

}  // namespace
