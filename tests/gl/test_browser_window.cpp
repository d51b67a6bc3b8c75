// The window's side of the new settings: raw mouse motion follows the
// setting whenever the cursor is captured, where the system offers it.
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "config.h"
#include "window.h"

namespace {

TEST(BrowserWindow, RawMouseMotionFollowsTheSetting) {
    config_defaults();
    bool own_window = glfwGetCurrentContext() == nullptr;
    if (own_window)
        window_init();
    GLFWwindow* window = glfwGetCurrentContext();
    ASSERT_NE(window, nullptr);
    if (!glfwRawMouseMotionSupported()) {
        if (own_window)
            window_shutdown();
        GTEST_SKIP() << "no raw mouse motion on this display";
    }
    struct {
        int raw, mode, expected;
    } const steps[] = {{0, 0, GLFW_FALSE}, {1, 1, GLFW_FALSE}, {1, 0, GLFW_TRUE}, {0, 1, GLFW_FALSE}, {0, 0, GLFW_FALSE}};
    window_cursor_mode(1);
    glfwSetInputMode(window, GLFW_RAW_MOUSE_MOTION, GLFW_FALSE);
    for (const auto& s : steps) {
        settings.raw_mouse = s.raw;
        window_cursor_mode(s.mode);
        if (s.mode == 0) {
            EXPECT_EQ(glfwGetInputMode(window, GLFW_RAW_MOUSE_MOTION), s.expected) << s.raw;
        }
    }
    window_cursor_mode(1);
    settings.raw_mouse = 0;
    if (own_window)
        window_shutdown();
}

}  // namespace
