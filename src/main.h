#pragma once
// Program entry, main loop, the frame, input handlers, the chat store.

struct GLFWwindow;

extern int fps;
// Channel 0 is the chat (slot 0 is the line being typed), channel 1 the
// kill feed; slots 1..9 hold messages, newest in slot 1.
extern char chat_lines[2][10][256];
extern int chat_line_color[2][10];
extern float chat_line_time[2][10];
extern char notice_text[256];
extern float notice_time;
extern float notice_duration;

int main_run(int argc, char** argv);
// GL state and every module's start-up, in dependency order.
void init(void);
void main_exit(void);
void draw_frame(float dt);
// Uploads finished meshes and hands queued chunks to the workers, nearest to
// the camera first: once a frame, and while a connection is being made.
void main_mesh_world(void);
// The world pass's projection: the camera's field of view, the window's
// aspect, near 0.1, far 64 + render distance + 128.
void main_set_projection(void);
// The world pass's projection, the camera's view (camera_update) and the
// light, model matrix identity.
void main_place_camera(float dt);
void chat_push(int channel, int color, const char* text);
void notice_show(const char* text, float seconds);

// Input handlers, called by the window module. `keys` gets binding ids and
// the program's INPUT_* action codes, mods 1 if any modifier is held.
void keys(GLFWwindow* window, int id, int scancode, int action, int mods);
void on_char(GLFWwindow* window, unsigned int codepoint);
void on_resize(GLFWwindow* window, int width, int height);
void on_mouse_button(GLFWwindow* window, int button, int action, int mods);
void on_mouse_move(GLFWwindow* window, double x, double y);
void on_mouse_scroll(GLFWwindow* window, double x, double y);
void on_error(int code, const char* text);
