#pragma once
// Program entry, main loop, the frame, input handlers, the chat store.

struct GLFWwindow;

// Frame: frames per second, from the time the last frame took.
extern int main_fps;

// Channel 0 is the chat (slot 0 is the line being typed, also the browser's
// address field), channel 1 the kill feed; slots 1..9 hold messages, newest
// in slot 1.
struct main_chat_store {
    char lines[2][10][256];
    int color[2][10];
    float time[2][10];  // window_clock when pushed
};
// Program: kept across connections and maps.
extern main_chat_store main_chat;

// The notice shown in the middle of the screen.
struct main_notice_state {
    char text[256];
    float time;      // window_clock when shown
    float duration;  // seconds shown; 0 shows nothing
};
// Match: cleared at every match state.
extern main_notice_state main_notice;

int main_run(int argc, char** argv);
// GL state, then every module's start-up (session_begin_program).
void init(void);
void main_exit(void);
void draw_frame(float dt);
// Uploads finished meshes and hands queued chunks to the workers, nearest to
// the camera first: once a frame.
void main_mesh_world(void);
// The world pass's projection: the camera's field of view, the window's
// aspect, near 0.1, far 64 + render distance + 128.
void main_set_projection(void);
// A message into slot 1 of a channel (0 chat, logged too; 1 kill feed), the
// older ones moved down; another channel is dropped with one WARN line.
void main_chat_push(int channel, int color, const char* text);
void main_notice_show(const char* text, float seconds);
void main_notice_clear(void);
// Every chat and kill-feed line gone, the typed line too (a demo starts).
void main_chat_clear(void);
// The world pass's projection, the camera's view (camera_update) and the
// light, model matrix identity.
void main_place_camera(float dt);

// Input handlers, called by the window module. `keys` gets binding ids and
// the program's INPUT_* action codes, mods 1 if any modifier is held.
void keys(GLFWwindow* window, int id, int scancode, int action, int mods);
void on_char(GLFWwindow* window, unsigned int codepoint);
void on_resize(GLFWwindow* window, int width, int height);
void on_mouse_button(GLFWwindow* window, int button, int action, int mods);
void on_mouse_move(GLFWwindow* window, double x, double y);
void on_mouse_scroll(GLFWwindow* window, double x, double y);
void on_error(int code, const char* text);
