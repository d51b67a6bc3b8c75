// The frame and the window with real OpenGL: the screen passes and their
// scale, the clear colour, the F5 screenshot, the full-screen toggle, key
// names and the cursor.
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <lodepng.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "camera.h"
#include "config.h"
#include "hud.h"
#include "input.h"
#include "main.h"
#include "map.h"
#include "network.h"
#include "player.h"
#include "test_time.h"
#include "unit/spine_fixtures.h"
#include "weapon.h"
#include "window.h"
#include "window_clock.h"

namespace {

std::vector<std::string> frame_calls;
bool frame_paint_top_red = false;

void frame_probe_3d(void) {
    frame_calls.push_back("3d");
}

void frame_probe_2d(float scalex, float scaley) {
    char text[64];
    snprintf(text, sizeof(text), "2d %.2f %.2f", scalex, scaley);
    frame_calls.push_back(text);
    if (!frame_paint_top_red)
        return;
    // Transparent red over the top half: the screenshot must still be opaque.
    glColor4f(1, 0, 0, 0);
    glBegin(GL_QUADS);
    glVertex2f(0, 300);
    glVertex2f(800, 300);
    glVertex2f(800, 600);
    glVertex2f(0, 600);
    glEnd();
}

hud frame_menu = {nullptr, nullptr, frame_probe_2d, nullptr, nullptr, nullptr, nullptr, 0, 0};
hud frame_world = {nullptr, frame_probe_3d, frame_probe_2d, nullptr, nullptr, nullptr, nullptr, 1, 0};

struct SpineFrame : testing::Test {
    static inline std::filesystem::path previous_dir;
    static inline std::filesystem::path run_dir;

    static void SetUpTestSuite() {
        previous_dir = std::filesystem::current_path();
        char name[] = "/tmp/qt-spine-gl-XXXXXX";
        run_dir = mkdtemp(name);
        std::filesystem::current_path(run_dir);
        std::filesystem::create_directory("screenshots");
        // Start-up loads the asset set (models and fonts are required).
        if (const char* assets = getenv("QT_RUN_DIR"))
            for (const char* folder : {"kv6", "png", "fonts", "wav"})
                if (std::filesystem::exists(std::filesystem::path(assets) / folder))
                    std::filesystem::create_directory_symlink(std::filesystem::path(assets) / folder, folder);
        config_defaults();
        config_load();
        window_init();
        ASSERT_EQ(glewInit(), GLEW_OK);
        init();
    }
    static void TearDownTestSuite() {
        window_shutdown();
        std::filesystem::current_path(previous_dir);
        std::filesystem::remove_all(run_dir);
    }
    void SetUp() override {
        frame_calls.clear();
        frame_paint_top_red = false;
        settings.window_width = 800;
        settings.window_height = 600;
    }
    static std::vector<unsigned char> pixel(int x, int y) {
        std::vector<unsigned char> rgba(4);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        return rgba;
    }
};

TEST_F(SpineFrame, MenuFrameClearsToFogAndScalesThe2DPass) {
    hud_change(&frame_menu);
    glClearColor(1, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    draw_frame(0.016f);
    EXPECT_EQ(frame_calls, (std::vector<std::string>{"2d 1.00 1.00"}));
    std::vector<unsigned char> fog = pixel(400, 300);
    EXPECT_NEAR(fog[0], 128, 1);
    EXPECT_NEAR(fog[1], 232, 1);
    EXPECT_NEAR(fog[2], 255, 1);

    settings.window_width = 1920;
    settings.window_height = 1080;
    frame_calls.clear();
    draw_frame(0.016f);
    EXPECT_EQ(frame_calls, (std::vector<std::string>{"2d 2.40 1.80"}));
}

TEST_F(SpineFrame, WorldScreenGetsBothPassesInOrder) {
    hud_change(&frame_world);
    draw_frame(0.016f);
    EXPECT_EQ(frame_calls, (std::vector<std::string>{"3d", "2d 1.00 1.00"}));
    EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST)) << "the 2D pass draws without depth";
}

TEST_F(SpineFrame, ScreenshotIsTopRowFirstAndOpaque) {
    hud_change(&frame_menu);
    frame_paint_top_red = true;
    draw_frame(0.016f);
    keys(nullptr, 37, 0, INPUT_PRESS, 0);
    keys(nullptr, 37, 0, INPUT_RELEASE, 0);

    const std::string prefix = "Saved screenshot as ";
    std::string message = main_chat.lines[0][1];
    ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
    EXPECT_EQ(main_chat.color[0][1], 255);
    std::string path = message.substr(prefix.size());
    EXPECT_EQ(path.rfind("screenshots/", 0), 0u);

    unsigned char* image = nullptr;
    unsigned w = 0, h = 0;
    ASSERT_EQ(lodepng_decode32_file(&image, &w, &h, path.c_str()), 0u);
    ASSERT_EQ(w, 800u);
    ASSERT_EQ(h, 600u);
    auto at = [&](unsigned x, unsigned y) { return image + (y * w + x) * 4; };
    EXPECT_EQ(at(10, 0)[0], 255);
    EXPECT_EQ(at(10, 0)[1], 0) << "the first row is the top of the window";
    EXPECT_NEAR(at(10, h - 1)[0], 128, 1);
    EXPECT_NEAR(at(10, h - 1)[1], 232, 1);
    size_t transparent = 0;
    for (size_t i = 0; i < (size_t)w * h; i++)
        transparent += image[i * 4 + 3] != 255;
    EXPECT_EQ(transparent, 0u);
    free(image);
}

TEST_F(SpineFrame, FullScreenToggleFollowsThePrimaryMonitor) {
    auto settle = [](int width) {
        auto end = std::chrono::steady_clock::now() + test_time(std::chrono::seconds(5));
        while (settings.window_width != width && std::chrono::steady_clock::now() < end) {
            window_present();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    settings.fullscreen = 0;
    keys(nullptr, 36, 0, INPUT_PRESS, 0);
    EXPECT_EQ(settings.fullscreen, 1);
    settle(1280);
    EXPECT_EQ(settings.window_width, 1280);
    EXPECT_EQ(settings.window_height, 1024);

    keys(nullptr, 36, 0, INPUT_PRESS, 0);
    EXPECT_EQ(settings.fullscreen, 0);
    settle(800);
    EXPECT_EQ(settings.window_width, 800);
    EXPECT_EQ(settings.window_height, 600);
}

// Printable keys are named by the keyboard layout (letters in capitals),
// every other key by its readable name, the keypad's included; codes that
// name no key read "?" and raise no library error. The cursor changes only
// between captured and free.
TEST_F(SpineFrame, KeyLabelsAndCursorModes) {
    struct {
        int key;
        const char* label;
    } const labels[] = {{GLFW_KEY_A, "A"},          {GLFW_KEY_SLASH, "/"},   {GLFW_KEY_KP_ADD, "Keypad +"},
                        {GLFW_KEY_F1, "F1"},        {GLFW_KEY_SPACE, "Space"}, {GLFW_KEY_LEFT_SHIFT, "Left Shift"},
                        {GLFW_KEY_UNKNOWN, "?"},    {-5, "?"},               {5000, "?"}};
    spine_stderr_capture capture;
    for (const auto& c : labels)
        EXPECT_STREQ(window_key_label(c.key), c.label) << c.key;
    std::string log = capture.text();
    EXPECT_EQ(log.find("Major error"), std::string::npos) << log;

    GLFWwindow* window = glfwGetCurrentContext();
    ASSERT_NE(window, nullptr);
    struct {
        int mode;
        int expected;
    } const steps[] = {{1, GLFW_CURSOR_NORMAL},   {0, GLFW_CURSOR_DISABLED}, {0, GLFW_CURSOR_DISABLED},
                       {1, GLFW_CURSOR_NORMAL},   {1, GLFW_CURSOR_NORMAL}};
    for (const auto& s : steps) {
        window_cursor_mode(s.mode);
        EXPECT_EQ(glfwGetInputMode(window, GLFW_CURSOR), s.expected) << "mode " << s.mode;
    }
}

// A local player in first person on a stone floor (top at y = 11), facing +z;
// the frame builds where the crosshair meets the floor and outlines that cell.
struct SpineLocalActions : SpineFrame {
    void SetUp() override {
        SpineFrame::SetUp();
        // Other suites in this program leave their maps behind.
        memset(map_voxels, 0xFF, sizeof(uint32_t) * map_dim_x * map_dim_y * map_dim_z);
        for (int x = 230; x < 290; x++)
            for (int z = 230; z < 290; z++)
                map_set(x, 10, z, 0x808080);
        player_init();
        local_player_id = 3;
        player* p = &players[3];
        p->connected = p->alive = 1;
        p->team = 0;
        // Feet (2.25 below the head) just above the floor: it lands without a climb.
        p->pos = p->eye = {256.5f, 13.4f, 256.5f};
        p->held_item = TOOL_SPADE;
        camera.mode = CAM_FIRST_PERSON;
        camera.rot_y = 0;  // facing +z
        input_button_set(INPUT_MOUSE_LEFT, 0);
        // The server browser's init opens its address field; nothing is typed here.
        input_set_text_entry(0);
        hud_change(&frame_world);
        for (int i = 0; i < 30; i++)  // settle onto the floor
            draw_frame(0.016f);
        weapon_stock_reset();
        // Long past any item switch, so the held item is usable at once.
        p->item_switch_time = -10;
        p->item_disabled_time = -10;
    }
    void TearDown() override {
        input_button_set(INPUT_MOUSE_LEFT, 0);
        camera.mode = CAM_SELECTION;
    }
    static int red_pixels(void) {
        std::vector<unsigned char> rgba(800 * 600 * 4);
        glReadPixels(0, 0, 800, 600, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        int n = 0;
        for (size_t i = 0; i < rgba.size(); i += 4)
            n += rgba[i] > 200 && rgba[i + 1] < 60 && rgba[i + 2] < 60;
        return n;
    }
};

TEST_F(SpineLocalActions, BuildsOnlyWithinReachAndOutlinesTheCell) {
    struct Case {
        float pitch;
        bool builds;
    };
    // The eye is about 2.4 above the floor: 45 degrees down meets it about
    // 2.4 blocks ahead, 10 degrees down about 13.
    for (Case c : {Case{2.356f, true}, Case{1.745f, false}}) {
        player* p = &players[3];
        p->held_item = TOOL_BLOCK;
        camera.rot_x = c.pitch;
        weapon_stock.blocks = 50;
        p->item_disabled_time = -10;
        input_button_set(INPUT_MOUSE_LEFT, 0);
        draw_frame(0.016f);
        EXPECT_EQ(red_pixels() > 0, c.builds) << "outline at pitch " << c.pitch;
        input_button_set(INPUT_MOUSE_LEFT, 1);
        draw_frame(0.016f);
        EXPECT_EQ(weapon_stock.blocks, c.builds ? 49 : 50) << "pitch " << c.pitch;
        draw_frame(0.016f);
        EXPECT_EQ(weapon_stock.blocks, c.builds ? 49 : 50) << "one block per 0.5 s";
    }
}

// A dragged block line outlines its cells: white while the blocks last, red beyond.
TEST_F(SpineLocalActions, ADraggedLineOutlinesItsCellsByTheBlocksInHand) {
    player* p = &players[3];
    p->held_item = TOOL_BLOCK;
    camera.rot_x = 2.356f;
    input_button_set(INPUT_MOUSE_RIGHT, 1);  // secondary fire held
    hud_play.line_build = 1;
    hud_play.line_start[0] = 252, hud_play.line_start[1] = 11, hud_play.line_start[2] = 259;
    auto white_pixels = [] {
        std::vector<unsigned char> rgba(800 * 600 * 4);
        glReadPixels(0, 0, 800, 600, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        int n = 0;
        for (size_t i = 0; i < rgba.size(); i += 4)
            n += rgba[i] > 240 && rgba[i + 1] > 240 && rgba[i + 2] > 240;
        return n;
    };
    struct Case {
        int blocks;
        bool white, red;
    } const cases[] = {{50, true, false}, {1, true, true}};  // with none the block is put away
    for (const auto& c : cases) {
        weapon_stock.blocks = (uint8_t)c.blocks;
        draw_frame(0.016f);
        EXPECT_EQ(white_pixels() > 0, c.white) << c.blocks << " blocks";
        EXPECT_EQ(red_pixels() > 0, c.red) << c.blocks << " blocks";
    }
    hud_play.line_build = 0;
    input_button_set(INPUT_MOUSE_RIGHT, 0);
    draw_frame(0.016f);
    EXPECT_EQ(white_pixels(), 0) << "without a line only the target cell, in red";
    EXPECT_GT(red_pixels(), 0);
}

TEST_F(SpineLocalActions, GrenadeHeldPastItsFuseGoesOffInTheHand) {
    player* p = &players[3];
    p->held_item = TOOL_GRENADE;
    input_button_set(INPUT_MOUSE_LEFT, 1);
    p->primary_press_time = window_clock() - 1.0f;
    draw_frame(0.016f);
    EXPECT_EQ(weapon_stock.grenades, 3);
    p->primary_press_time = window_clock() - 3.5f;
    draw_frame(0.016f);
    EXPECT_EQ(weapon_stock.grenades, 2);
    EXPECT_GT(p->primary_press_time, window_clock() - 1.0f) << "the fuse starts again";
}

// While a map downloads, and while the camera is inside a block, the world
// leaves only the clear colour (black, or the fog) under the screen passes.
TEST_F(SpineLocalActions, ScreenPassAloneOverDownloadsAndInsideBlocks) {
    camera.mode = CAM_SPECTATOR;
    camera.x = 256.5f, camera.y = 20.5f, camera.z = 256.5f;
    camera.rot_x = 2.8f;  // nearly straight down at the floor
    auto centre_is_fog = [] {
        std::vector<unsigned char> c = pixel(400, 300);
        return abs(c[0] - 128) <= 2 && abs(c[1] - 232) <= 2 && abs(c[2] - 255) <= 2;
    };
    // The floor's chunks are meshed on the workers: wait until it shows.
    auto end = std::chrono::steady_clock::now() + test_time(std::chrono::seconds(10));
    while (centre_is_fog() && std::chrono::steady_clock::now() < end) {
        draw_frame(0.016f);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(centre_is_fog()) << "the floor is drawn at the centre";

    struct {
        const char* what;
        int downloading;
        bool inside;
        int rgb[3];
    } const cases[] = {{"map download", 1, false, {0, 0, 0}}, {"inside a block", 0, true, {128, 232, 255}}};
    for (const auto& c : cases) {
        network_map.downloading = c.downloading;
        if (c.inside)
            map_set(256, 20, 256, 0x808080);
        frame_calls.clear();
        draw_frame(0.016f);
        std::vector<unsigned char> centre = pixel(400, 300);
        for (int a = 0; a < 3; a++)
            EXPECT_NEAR(centre[a], c.rgb[a], 2) << c.what << ", channel " << a;
        EXPECT_EQ(frame_calls, (std::vector<std::string>{"3d", "2d 1.00 1.00"})) << c.what;
        network_map.downloading = 0;
        map_set(256, 20, 256, 0xFFFFFFFF);
    }
}

}  // namespace
