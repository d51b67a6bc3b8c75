#include "window_clock.h"

#include <atomic>
#include <chrono>
#include <cstdint>

// Steady-clock nanoseconds at which the clock read 0.
static std::atomic<int64_t> window_clock_base{0};

static int64_t window_clock_now_ns(void) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

float window_clock(void) {
    return (float)((double)(window_clock_now_ns() - window_clock_base.load()) * 1e-9);
}

void window_clock_set(double seconds) {
    window_clock_base.store(window_clock_now_ns() - (int64_t)(seconds * 1e9));
}
