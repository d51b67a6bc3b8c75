/*
 * Holds the current input state in file-level variables: bindings by id, mouse buttons, the text
 * entry switch and the pointer. Setters and binding events write it, and the getters return the
 * stored values without asking the window. The text entry switch also feeds back into binding
 * events, where it stops toggles from flipping. Ids and button numbers out of range are ignored on
 * writing and read as not held. Turning key codes into names is separate and uses none of this
 * state.
 */
#include "input.h"

#include <GLFW/glfw3.h>

#include <cstring>

#include "config.h"

// Program: what is held now, changed by events and screen changes only.
static int input_bindings[INPUT_BINDINGS];
static bool input_buttons[3];
static int input_text_state = 0;
static double input_pointer_x = 0, input_pointer_y = 0;

// For a toggle, the first press turns it on, the release changes nothing and the second press
// turns it off. A plain binding simply follows its key.
void input_binding_event(int id, int action) {
    if (id < 0 || id >= INPUT_BINDINGS)
        return;
    const config_key_binding* binding = config_binding(id);
    // An id without a configured binding is treated as a plain one.
    bool toggle = binding && binding->toggle;
    // INPUT_REPEAT matches neither branch, so keeping a toggle's key down does not flip it again
    // and again.
    if (action == INPUT_PRESS) {
        if (!toggle)
            input_bindings[id] = 1;
        else if (input_text_state == 0)
            input_bindings[id] = !input_bindings[id];
    } else if (action == INPUT_RELEASE) {
        // Releases count during text entry too, so a key that was down when typing began does not
        // stay held.
        if (!toggle)
            input_bindings[id] = 0;
    }
}

int input_binding_held(int id) {
    return id >= 0 && id < INPUT_BINDINGS ? input_bindings[id] : 0;
}

void input_binding_set(int id, int held) {
    if (id >= 0 && id < INPUT_BINDINGS)
        input_bindings[id] = held;
}

// Only the configured bindings know which ids are toggles, so the walk goes over them and not over
// the state array. The range test protects that array from ids it has no slot for.
void input_clear_toggles(void) {
    for (int i = 0; i < list_size(&config_bindings); i++) {
        auto* b = (config_key_binding*)list_get(&config_bindings, i);
        if (b->toggle && b->id >= 0 && b->id < INPUT_BINDINGS)
            input_bindings[b->id] = 0;
    }
}

void input_button_set(int button, bool held) {
    if (button >= 0 && button < 3)
        input_buttons[button] = held;
}

bool input_button_held(int button) {
    return button >= 0 && button < 3 && input_buttons[button];
}

int input_text_entry(void) {
    return input_text_state;
}

// The state is stored as given; any value but 0 blocks toggles.
void input_set_text_entry(int state) {
    input_text_state = state;
}

// Keys outside the letters and digits, by code (only the library's key
// code constants are used here, no library call).
struct input_named_key {
    int key;
    const char* name;
};
// Searched from start to end, so the order is free. Letters, digits, function keys and keypad
// digits are caught earlier by the range tests in input_key_name and need no entry here.
static constexpr input_named_key input_key_names[] = {
    {GLFW_KEY_SPACE, "Space"}, {GLFW_KEY_APOSTROPHE, "'"}, {GLFW_KEY_COMMA, ","}, {GLFW_KEY_MINUS, "-"},
    {GLFW_KEY_PERIOD, "."}, {GLFW_KEY_SLASH, "/"}, {GLFW_KEY_SEMICOLON, ";"}, {GLFW_KEY_EQUAL, "="},
    {GLFW_KEY_LEFT_BRACKET, "["}, {GLFW_KEY_BACKSLASH, "\\"}, {GLFW_KEY_RIGHT_BRACKET, "]"},
    {GLFW_KEY_GRAVE_ACCENT, "`"}, {GLFW_KEY_WORLD_1, "World 1"}, {GLFW_KEY_WORLD_2, "World 2"},
    {GLFW_KEY_ESCAPE, "Escape"}, {GLFW_KEY_ENTER, "Enter"}, {GLFW_KEY_TAB, "Tab"},
    {GLFW_KEY_BACKSPACE, "Backspace"}, {GLFW_KEY_INSERT, "Insert"}, {GLFW_KEY_DELETE, "Delete"},
    {GLFW_KEY_RIGHT, "Right Arrow"}, {GLFW_KEY_LEFT, "Left Arrow"}, {GLFW_KEY_DOWN, "Down Arrow"},
    {GLFW_KEY_UP, "Up Arrow"}, {GLFW_KEY_PAGE_UP, "Page Up"}, {GLFW_KEY_PAGE_DOWN, "Page Down"},
    {GLFW_KEY_HOME, "Home"}, {GLFW_KEY_END, "End"}, {GLFW_KEY_CAPS_LOCK, "Caps Lock"},
    {GLFW_KEY_SCROLL_LOCK, "Scroll Lock"}, {GLFW_KEY_NUM_LOCK, "Num Lock"},
    {GLFW_KEY_PRINT_SCREEN, "Print Screen"}, {GLFW_KEY_PAUSE, "Pause"},
    {GLFW_KEY_KP_DECIMAL, "Keypad ."}, {GLFW_KEY_KP_DIVIDE, "Keypad /"}, {GLFW_KEY_KP_MULTIPLY, "Keypad *"},
    {GLFW_KEY_KP_SUBTRACT, "Keypad -"}, {GLFW_KEY_KP_ADD, "Keypad +"}, {GLFW_KEY_KP_ENTER, "Keypad Enter"},
    {GLFW_KEY_KP_EQUAL, "Keypad ="}, {GLFW_KEY_LEFT_SHIFT, "Left Shift"}, {GLFW_KEY_LEFT_CONTROL, "Left Ctrl"},
    {GLFW_KEY_LEFT_ALT, "Left Alt"}, {GLFW_KEY_LEFT_SUPER, "Left Super"}, {GLFW_KEY_RIGHT_SHIFT, "Right Shift"},
    {GLFW_KEY_RIGHT_CONTROL, "Right Ctrl"}, {GLFW_KEY_RIGHT_ALT, "Right Alt"},
    {GLFW_KEY_RIGHT_SUPER, "Right Super"}, {GLFW_KEY_MENU, "Menu"},
};

// The result is never null and points to static text, so callers can keep it and must not free it.
const char* input_key_name(int key) {
    // Letters and digits name themselves (one-letter texts packed with their
    // terminators); F1..F25 and the keypad digits by number.
    static const char* const letters = "A\0B\0C\0D\0E\0F\0G\0H\0I\0J\0K\0L\0M\0N\0O\0P\0Q\0R\0S\0T\0U\0V\0W\0X\0Y\0Z";
    // Split into pieces because "\01" in one literal would be read as a single octal escape
    // instead of a terminator followed by the digit 1.
    static const char* const digits = "0\0" "1\0" "2\0" "3\0" "4\0" "5\0" "6\0" "7\0" "8\0" "9";
    static const char* const function[25] = {"F1",  "F2",  "F3",  "F4",  "F5",  "F6",  "F7",  "F8",  "F9",
                                             "F10", "F11", "F12", "F13", "F14", "F15", "F16", "F17", "F18",
                                             "F19", "F20", "F21", "F22", "F23", "F24", "F25"};
    static const char* const keypad[10] = {"Keypad 0", "Keypad 1", "Keypad 2", "Keypad 3", "Keypad 4",
                                           "Keypad 5", "Keypad 6", "Keypad 7", "Keypad 8", "Keypad 9"};
    // Each name takes two bytes, the character and its terminator: GLFW_KEY_C is 2 past
    // GLFW_KEY_A, so offset 4 points at "C".
    if (key >= GLFW_KEY_A && key <= GLFW_KEY_Z)
        return letters + 2 * (key - GLFW_KEY_A);
    if (key >= GLFW_KEY_0 && key <= GLFW_KEY_9)
        return digits + 2 * (key - GLFW_KEY_0);
    // The range tests here and below rely on the library numbering these keys without gaps, and
    // they keep the index inside the array.
    if (key >= GLFW_KEY_F1 && key <= GLFW_KEY_F25)
        return function[key - GLFW_KEY_F1];
    if (key >= GLFW_KEY_KP_0 && key <= GLFW_KEY_KP_9)
        return keypad[key - GLFW_KEY_KP_0];
    for (const input_named_key& k : input_key_names)
        if (k.key == key)
            return k.name;
    return "?";
}

void input_pointer_set(double x, double y) {
    input_pointer_x = x;
    input_pointer_y = y;
}

// Both results are written without a test, so neither pointer may be null.
void input_pointer(double* x, double* y) {
    *x = input_pointer_x;
    *y = input_pointer_y;
}

void input_reset(void) {
    // sizeof gives the full size here because both are arrays, not pointers.
    memset(input_bindings, 0, sizeof(input_bindings));
    memset(input_buttons, 0, sizeof(input_buttons));
    input_text_state = 0;
    input_pointer_set(0, 0);
}
