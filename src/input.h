#pragma once
// What the player holds: the key bindings by id, the mouse buttons and
// whether a line of text is being typed. The window's callbacks and the
// screens write it; the camera, the weapons and the screens read it. Main
// thread only.

// The window library's key and button actions as the program codes them.
enum { INPUT_PRESS = 0, INPUT_RELEASE = 1, INPUT_REPEAT = -1 };
enum { INPUT_MOUSE_LEFT = 0, INPUT_MOUSE_MIDDLE = 1, INPUT_MOUSE_RIGHT = 2 };

// Key-binding ids: the [controls] keys of config.ini and the fixed keys.
enum {
    INPUT_BIND_FORWARD = 1,
    INPUT_BIND_BACK = 2,
    INPUT_BIND_LEFT = 3,
    INPUT_BIND_RIGHT = 4,
    INPUT_BIND_SNEAK = 5,
    INPUT_BIND_CROUCH = 6,
    INPUT_BIND_SPRINT = 7,
    INPUT_BIND_JUMP = 8,
    INPUT_BIND_HUE_UP = 9,
    INPUT_BIND_HUE_DOWN = 10,
    INPUT_BIND_SHADE_LEFT = 11,
    INPUT_BIND_SHADE_RIGHT = 12,
    INPUT_BIND_SCORE = 13,
    INPUT_BIND_QUIT = 14,
    INPUT_BIND_YES = 15,
    INPUT_BIND_NO = 16,
    INPUT_BIND_RELOAD = 17,
    INPUT_BIND_ITEM_1 = 18,  // to INPUT_BIND_ITEM_4: spade, block, gun, grenade
    INPUT_BIND_ITEM_4 = 21,
    INPUT_BIND_PICK_COLOR = 22,
    INPUT_BIND_CHAT = 23,
    INPUT_BIND_CAMERA_0 = 24,  // to INPUT_BIND_CAMERA_3: the camera modes
    INPUT_BIND_CAMERA_3 = 27,
    INPUT_BIND_TEAM_MENU = 28,
    INPUT_BIND_WEAPON_MENU = 29,
    INPUT_BIND_ENTER = 30,
    INPUT_BIND_BACKSPACE = 31,
    INPUT_BIND_MAP = 32,
    INPUT_BIND_VOLUME_UP = 33,
    INPUT_BIND_VOLUME_DOWN = 34,
    INPUT_BIND_PASTE = 35,
    INPUT_BIND_FULLSCREEN = 36,
    INPUT_BIND_SCREENSHOT = 37,
    INPUT_BIND_COMMAND = 38,
    INPUT_BIND_HIDE_HUD = 39,
    INPUT_BIND_LAST_TOOL = 40,
    INPUT_BIND_NETWORK_STATS = 41,
    INPUT_BIND_RECORD_DEMO = 42,
};
constexpr int INPUT_BINDINGS = 64;

// A press or release of binding `id`: a plain binding is held while its key
// is; a toggle binding flips on a press, unless a line is being typed.
void input_binding_event(int id, int action);
// 1 while the binding is held or the toggle is on; 0 for an id outside 0..63.
int input_binding_held(int id);
// Sets a binding's state directly, toggle or not (tests).
void input_binding_set(int id, int held);
// Every toggle binding off (a screen change); held keys stay held.
void input_clear_toggles(void);

// Mouse buttons (INPUT_MOUSE_*), as the active screen saw them go down and up.
void input_button_set(int button, bool held);
bool input_button_held(int button);

// The text entry switch shared by all screens: 0 closed, 1 global chat (and
// the menus' text fields), 2 team chat. While it is not 0, typed characters
// go into the chat input line.
int input_text_entry(void);
void input_set_text_entry(int state);

// A readable name for a key code of the window library ("W", "Space",
// "Left Shift", "F5", "Keypad +", "Up Arrow", ...), US layout for the
// printable keys; "?" for a code that names no key.
const char* input_key_name(int key);

// The pointer in window coordinates (y from the top) as the last cursor
// event left it: a click is tested where it happened, also when the pointer
// has moved on since. The window re-reads it when the cursor mode changes,
// since the warps of a mode change send no event.
void input_pointer_set(double x, double y);
void input_pointer(double* x, double* y);

// Nothing held, no toggle on, no text entry, the pointer at 0, 0 (tests).
void input_reset(void);
