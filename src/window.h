#pragma once
// The only module that talks to the window library.

enum { INPUT_PRESS = 0, INPUT_RELEASE = 1, INPUT_REPEAT = -1 };
enum { BUTTON_LEFT = 0, BUTTON_MIDDLE = 1, BUTTON_RIGHT = 2 };

void window_init(void);
void window_apply_settings(void);
void window_shutdown(void);
void window_present(void);
int window_should_close(void);
// Asks the window to close (the main loop then ends and shutdown runs).
void window_request_close(void);
int window_binding_held(int id);
int window_binding_of_key(int value, int direction);
const char* window_key_label(int key);
const char* window_clipboard_text(void);
void window_cursor_mode(int mode);
void window_cursor_pos(double* x, double* y);
void window_swap_interval(int interval);
int window_core_count(void);
