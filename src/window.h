#pragma once
// The only module that talks to the window library.

struct GLFWwindow;

void window_init(void);
void window_apply_settings(void);
void window_shutdown(void);
void window_present(void);
int window_should_close(void);
// Asks the window to close (the main loop then ends and shutdown runs).
void window_request_close(void);
int window_binding_of_key(int value, int direction);
const char* window_key_label(int key);
const char* window_clipboard_text(void);
void window_cursor_mode(int mode);
void window_cursor_pos(double* x, double* y);
// 1 while the window has the keyboard focus.
int window_focused(void);
// What decides the frame cap.
struct window_pacing {
    int vsync;          // settings.vsync: 0 off, 1 wait for the display, above 1 a cap
    int fps_max;        // cap while frames do not wait for the display (0: none)
    int unfocused_fps;  // cap without focus (0: none)
    bool focused;
    bool menu;          // a screen without the world: at most WINDOW_MENU_FPS
    bool vsync_waits;   // the swap was measured to wait for the display
};
constexpr int WINDOW_MENU_FPS = 60;
// Frames per second the main loop holds to (0: no cap): vsync above 1 and
// fps_max (the lower), fps_max with vsync 0 or with a vsync 1 that does not
// wait; menus at most WINDOW_MENU_FPS; without focus at most unfocused_fps.
int window_frame_cap(const window_pacing& p);

// Whether a swap interval of 1 holds frames to the display: frames before
// the main loop's own sleep taking at least 0.8 of a refresh (the median of
// `spent`, seconds) at `refresh_hz` (60 when the display does not say).
bool window_vsync_judge(const float* spent, int count, int refresh_hz);
// The loop's side of that measurement: the frame's time before its sleep.
// After WINDOW_VSYNC_PROBE_FRAMES frames at interval 1 the verdict is kept
// (and logged) until the interval is set again.
constexpr int WINDOW_VSYNC_PROBE_FRAMES = 30;
void window_vsync_probe_frame(float spent);
// 1 waits, 0 does not, -1 still measuring (the loop then adds no sleep of
// its own, which would hide the display's wait).
int window_vsync_waits(void);
void window_swap_interval(int interval);
int window_core_count(void);

// The swap interval that `settings.vsync` asks for: 0 when it is above 1
// (the main loop caps the frame rate instead), else vsync itself.
void window_apply_swap_interval(void);
// Full screen on the primary monitor at its current mode, or back to an
// 800 x 600 window centred on it.
void window_set_fullscreen(int on);
// Opens a web page with the desktop's opener (xdg-open) without a shell and
// without waiting for it; an empty address opens nothing.
void window_open_url(const char* url);

// The window library's key and mouse-button callbacks: they translate the
// codes and route the event to the main module's handlers and the active
// screen (the other events go to the main module's handlers unchanged).
// Callable without a window: the routing does not use it.
void window_on_key(GLFWwindow* window, int key, int scancode, int action, int mods);
void window_on_mouse_button(GLFWwindow* window, int button, int action, int mods);
