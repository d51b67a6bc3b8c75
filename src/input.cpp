#include "input.h"

#include <cstring>

#include "config.h"

// Program: what is held now, changed by events and screen changes only.
static int input_bindings[INPUT_BINDINGS];
static bool input_buttons[3];
static int input_text_state = 0;

void input_binding_event(int id, int action) {
    if (id < 0 || id >= INPUT_BINDINGS)
        return;
    const config_key_binding* binding = config_binding(id);
    bool toggle = binding && binding->toggle;
    if (action == INPUT_PRESS) {
        if (!toggle)
            input_bindings[id] = 1;
        else if (input_text_state == 0)
            input_bindings[id] = !input_bindings[id];
    } else if (action == INPUT_RELEASE) {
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

void input_set_text_entry(int state) {
    input_text_state = state;
}

void input_reset(void) {
    memset(input_bindings, 0, sizeof(input_bindings));
    memset(input_buttons, 0, sizeof(input_buttons));
    input_text_state = 0;
}
