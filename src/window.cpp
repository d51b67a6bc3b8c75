#include "window.h"

#include <thread>

#include "main.h"

int window_binding_held(int id) {
    return id >= 0 && id < 64 ? binding_states[id] : 0;
}

int window_core_count(void) {
    return (int)std::thread::hardware_concurrency();
}
