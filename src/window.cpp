#include "window.h"

#include <GLFW/glfw3.h>
#include <lodepng.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "config.h"
#include "hud.h"
#include "input.h"
#include "log.h"
#include "main.h"
#include "paths.h"
#include "sim_clock.h"
#include "version.h"
#include "window_clock.h"

extern char** environ;

// Program: the one window, from window_init to window_shutdown.
static GLFWwindow* window_handle = nullptr;

// Program: the measurement of the current swap interval (restarted by
// every window_apply_swap_interval).
static float window_probe_spent[WINDOW_VSYNC_PROBE_FRAMES];
static int window_probe_frames = 0;
static int window_probe_verdict = -1;

static void window_apply_raw_mouse(void);
static void window_read_pointer(void);

static int window_action_code(int action) {
    if (action == GLFW_PRESS)
        return INPUT_PRESS;
    if (action == GLFW_RELEASE)
        return INPUT_RELEASE;
    return INPUT_REPEAT;
}

static int window_button_code(int button) {
    if (button == GLFW_MOUSE_BUTTON_RIGHT)
        return INPUT_MOUSE_RIGHT;
    if (button == GLFW_MOUSE_BUTTON_MIDDLE)
        return INPUT_MOUSE_MIDDLE;
    return INPUT_MOUSE_LEFT;
}

void window_on_key(GLFWwindow* window, int key, int scancode, int action, int mods) {
    // A negative id means the key has no binding: keys() is skipped, but the active screen still
    // gets the event, with id 0 and the raw key.
    int id = config_key_to_binding(key, 0);
    if (id >= 0)
        keys(window, id, scancode, window_action_code(action), mods ? 1 : 0);
    // Screens see every key, with the raw code for text entry and rebinding.
    if (hud_active && hud_active->on_key)
        hud_active->on_key(id >= 0 ? id : 0, action, mods, key);
}

void window_on_mouse_button(GLFWwindow* window, int button, int action, int mods) {
    on_mouse_button(window, window_button_code(button), window_action_code(action), mods ? 1 : 0);
}

// Centre of the primary monitor's current mode for a window of w x h; false
// when there is no monitor to centre on.
static bool window_centred(int w, int h, int* x, int* y) {
    // GLFW returns null when no monitor is connected, so both pointers are checked before use.
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    if (!mode)
        return false;
    *x = (int)((mode->width - w) * 0.5);
    *y = (int)((mode->height - h) * 0.5);
    return true;
}

// Settings follow the framebuffer, which a full-screen start or the desktop
// may have sized differently from what was asked.
static void window_sync_size(void) {
    int w = 0, h = 0;
    glfwGetFramebufferSize(window_handle, &w, &h);
    // A framebuffer can report size 0, for example while minimised; the settings then keep the
    // last usable size.
    if (w > 0 && h > 0) {
        settings.window_width = w;
        settings.window_height = h;
    }
}

static void window_install_callbacks(void) {
    glfwSetFramebufferSizeCallback(window_handle, on_resize);
    glfwSetCursorPosCallback(window_handle, on_mouse_move);
    glfwSetKeyCallback(window_handle, window_on_key);
    glfwSetMouseButtonCallback(window_handle, window_on_mouse_button);
    glfwSetScrollCallback(window_handle, on_mouse_scroll);
    glfwSetCharCallback(window_handle, on_char);
}

// The icon the desktop shows for the window (the same picture as the
// desktop entry's); a missing one leaves the window manager's default.
static void window_set_icon(void) {
    unsigned char* pixels = nullptr;
    unsigned w = 0, h = 0;
    std::string path = paths_asset("png/icon.png");
    if (lodepng_decode32_file(&pixels, &w, &h, path.c_str()) == 0 && w <= 1024 && h <= 1024) {
        GLFWimage image = {(int)w, (int)h, pixels};
        glfwSetWindowIcon(window_handle, 1, &image);
    }
    free(pixels);
}

void window_init(void) {
    glfwSetErrorCallback(on_error);
    if (!glfwInit()) {
        LOG_FATAL("GLFW3 init failed");
        exit(1);
    }
    window_clock_set(0);
    sim_clock_use(sim_clock_window);  // the physics and damage marks run on the frame clock
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 1);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    if (settings.multisamples)
        glfwWindowHint(GLFW_SAMPLES, settings.multisamples);
    // The class the desktop entry's StartupWMClass names.
    glfwWindowHintString(GLFW_X11_CLASS_NAME, "quarrytide");
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "quarrytide");
    GLFWmonitor* monitor = settings.fullscreen ? glfwGetPrimaryMonitor() : nullptr;
    char title[32];
    snprintf(title, sizeof(title), "Quarrytide %s", VERSION_TEXT);
    window_handle = glfwCreateWindow(settings.window_width, settings.window_height, title, monitor, nullptr);
    if (!window_handle) {
        LOG_FATAL("Could not open window");
        glfwTerminate();
        exit(1);
    }
    int x, y;
    if (!monitor && window_centred(settings.window_width, settings.window_height, &x, &y))
        glfwSetWindowPos(window_handle, x, y);
    window_set_icon();
    glfwShowWindow(window_handle);
    glfwMakeContextCurrent(window_handle);
    window_sync_size();
    window_install_callbacks();
    window_read_pointer();
}

void window_apply_swap_interval(void) {
    window_swap_interval(settings.vsync > 1 ? 0 : settings.vsync);
    window_probe_frames = 0;
    window_probe_verdict = -1;
}

void window_apply_settings(void) {
    if (!window_handle)
        return;
    glfwWindowHint(GLFW_SAMPLES, settings.multisamples);
    glfwSetWindowSize(window_handle, settings.window_width, settings.window_height);
    window_apply_swap_interval();
    window_apply_raw_mouse();
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    if (!mode)
        return;
    int w = settings.window_width, h = settings.window_height;
    // Full screen keeps the desktop's refresh rate. Otherwise the window is centred: 800 x 600 on
    // a 1920 x 1080 mode lands at (560, 240).
    if (settings.fullscreen)
        glfwSetWindowMonitor(window_handle, monitor, 0, 0, w, h, mode->refreshRate);
    else
        glfwSetWindowMonitor(window_handle, nullptr, (mode->width - w) / 2, (mode->height - h) / 2, w, h,
                             GLFW_DONT_CARE);
}

// Takes the monitor's current mode for full screen and a centred 800 x 600 window on the way back,
// not the size in the settings.
void window_set_fullscreen(int on) {
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    if (!window_handle || !mode)
        return;
    if (on)
        glfwSetWindowMonitor(window_handle, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
    else
        glfwSetWindowMonitor(window_handle, nullptr, (mode->width - 800) / 2, (mode->height - 600) / 2, 800,
                             600, GLFW_DONT_CARE);
}

void window_shutdown(void) {
    glfwTerminate();
    // glfwTerminate has destroyed the window, so the pointer must not be used again; null makes
    // the other functions' checks hold.
    window_handle = nullptr;
}

void window_present(void) {
    if (window_handle)
        glfwSwapBuffers(window_handle);
    // The input and resize callbacks run inside this call.
    glfwPollEvents();
}

int window_should_close(void) {
    // No window counts as closed, so a loop waiting on this ends.
    return !window_handle || glfwWindowShouldClose(window_handle);
}

void window_request_close(void) {
    if (window_handle)
        glfwSetWindowShouldClose(window_handle, GLFW_TRUE);
}

int window_binding_of_key(int value, int direction) {
    return config_key_to_binding(value, direction);
}

const char* window_key_label(int key) {
    // Printable keys of the main block carry what the keyboard layout prints
    // on them (letters in capitals); every other key, the keypad included
    // (whose "+" would read like the main block's), its name from the input
    // module. The library is not asked for codes outside the printable
    // range: it reads GLFW_KEY_UNKNOWN as "use the scancode" and reports
    // scancode 0 as an error.
    bool printable = key > GLFW_KEY_SPACE && key <= GLFW_KEY_GRAVE_ACCENT;
    const char* name = printable && window_handle ? glfwGetKeyName(key, 0) : nullptr;
    if (!name || !name[0] || strlen(name) >= 16)
        return input_key_name(key);
    // Main thread only: a few buffers, so two labels can be used together.
    static char labels[4][16];
    static int next = 0;
    char* label = labels[next++ % 4];
    for (size_t i = 0;; i++) {
        label[i] = (char)toupper((unsigned char)name[i]);
        if (!name[i])
            break;
    }
    return label;
}

const char* window_clipboard_text(void) {
    // GLFW owns the string: do not free it, and copy it if it must outlast the next clipboard
    // call.
    return window_handle ? glfwGetClipboardString(window_handle) : nullptr;
}

// Raw (unaccelerated) motion applies only while the cursor is disabled,
// and only where the system offers it.
static void window_apply_raw_mouse(void) {
    if (!window_handle || !glfwRawMouseMotionSupported())
        return;
    glfwSetInputMode(window_handle, GLFW_RAW_MOUSE_MOTION, settings.raw_mouse ? GLFW_TRUE : GLFW_FALSE);
}

// The library reports no event for its own warps (centring a captured
// cursor, putting a freed one back where it was), so the input module's
// pointer is read again whenever the mode changes.
static void window_read_pointer(void) {
    double x = 0, y = 0;
    glfwGetCursorPos(window_handle, &x, &y);
    input_pointer_set(x, y);
}

void window_cursor_mode(int mode) {
    if (!window_handle)
        return;
    int current = glfwGetInputMode(window_handle, GLFW_CURSOR);
    if (current == GLFW_CURSOR_DISABLED && mode == 1)
        glfwSetInputMode(window_handle, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
    else if (current == GLFW_CURSOR_NORMAL && mode == 0)
        glfwSetInputMode(window_handle, GLFW_CURSOR, GLFW_CURSOR_DISABLED);
    window_apply_raw_mouse();
    window_read_pointer();
}

int window_focused(void) {
    return window_handle && glfwGetWindowAttrib(window_handle, GLFW_FOCUSED);
}

// The lower of two caps, 0 meaning none.
static int window_lower_cap(int cap, int other) {
    if (other <= 0)
        return cap;
    return cap > 0 ? std::min(cap, other) : other;
}

int window_frame_cap(const window_pacing& p) {
    int cap = p.vsync > 1 ? p.vsync : 0;
    if (p.vsync != 1 || !p.vsync_waits)
        cap = window_lower_cap(cap, p.fps_max);
    if (p.menu)
        cap = window_lower_cap(cap, WINDOW_MENU_FPS);
    if (!p.focused)
        cap = window_lower_cap(cap, p.unfocused_fps);
    return cap;
}

bool window_vsync_judge(const float* spent, int count, int refresh_hz) {
    if (count <= 0)
        return false;
    std::vector<float> sorted(spent, spent + count);
    std::sort(sorted.begin(), sorted.end());
    float refresh = 1.0f / (float)(refresh_hz > 0 ? refresh_hz : 60);
    return sorted[(size_t)count / 2] >= 0.8f * refresh;
}

static int window_refresh_hz(void) {
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    return mode ? mode->refreshRate : 0;
}

void window_vsync_probe_frame(float spent) {
    if (window_probe_verdict >= 0 || settings.vsync != 1)
        return;
    window_probe_spent[window_probe_frames++] = spent;
    if (window_probe_frames < WINDOW_VSYNC_PROBE_FRAMES)
        return;
    int hz = window_refresh_hz();
    window_probe_verdict = window_vsync_judge(window_probe_spent, window_probe_frames, hz);
    std::sort(window_probe_spent, window_probe_spent + window_probe_frames);
    float median_ms = window_probe_spent[window_probe_frames / 2] * 1000;
    if (window_probe_verdict)
        LOG_INFO("V-Sync holds frames to the display (%.1f ms a frame)", median_ms);
    else
        LOG_INFO("V-Sync does not hold frames here (%.1f ms a frame, display %s %i Hz): frames capped at fps_max %i",
                 median_ms, hz > 0 ? "at" : "rate unknown, taken as", hz > 0 ? hz : 60, settings.fps_max);
}

int window_vsync_waits(void) {
    return settings.vsync == 1 ? window_probe_verdict : 0;
}

void window_cursor_pos(double* x, double* y) {
    *x = 0;
    *y = 0;
    if (window_handle)
        glfwGetCursorPos(window_handle, x, y);
}

void window_swap_interval(int interval) {
    // GLFW reports an error when no context is current, so the call is skipped then.
    if (glfwGetCurrentContext())
        glfwSwapInterval(interval);
}

int window_core_count(void) {
    unsigned n = std::thread::hardware_concurrency();
    // The standard library returns 0 when the count is unknown.
    return n ? (int)n : 1;
}

// The address is one argument of the opener, never shell text, so nothing
// in it can run as a command. A thread reaps the opener when it ends.
void window_open_url(const char* url) {
    if (!url || !url[0])
        return;
    char* argv[] = {(char*)"xdg-open", (char*)url, nullptr};
    pid_t pid;
    int err = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (err) {
        LOG_WARN("Could not open %s: %s", url, strerror(err));
        return;
    }
    // waitpid blocks until the opener ends, hence the separate thread. pid is captured by value
    // because this function returns before then.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
}
