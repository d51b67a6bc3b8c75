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
// Frames per second the main loop holds to (0: no cap): vsync above 1, and
// without focus at most unfocused_fps when that is set.
int window_frame_cap(int vsync, int unfocused_fps, int focused);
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
