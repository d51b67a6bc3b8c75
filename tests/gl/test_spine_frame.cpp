// The frame and the window with real OpenGL: the screen passes and their
// scale, the clear colour, the F5 screenshot, the full-screen toggle.
#include <GL/glew.h>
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

#include "config.h"
#include "hud.h"
#include "main.h"
#include "window.h"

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
    std::string message = chat_lines[0][1];
    ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
    EXPECT_EQ(chat_line_color[0][1], 255);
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
        for (int i = 0; i < 200 && settings.window_width != width; i++) {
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

}  // namespace
