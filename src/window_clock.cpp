/*
 * Reads the steady clock minus a base, unless a held value replaces it; the setters only write
 * these two atomics.
 */
#include "window_clock.h"

#include <atomic>
#include <chrono>
#include <cstdint>

// Steady-clock nanoseconds at which the clock read 0.
static std::atomic<int64_t> window_clock_base{0};
// Non-negative while the clock is held: the nanoseconds it reads.
static std::atomic<int64_t> window_clock_held{-1};

static int64_t window_clock_now_ns(void) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

float window_clock(void) {
    int64_t held = window_clock_held.load(std::memory_order_relaxed);
    if (held >= 0)
        return (float)((double)held * 1e-9);
    // Subtracts whole nanoseconds before narrowing, so a long uptime costs no float precision.
    return (float)((double)(window_clock_now_ns() - window_clock_base.load()) * 1e-9);
}

void window_clock_set(double seconds) {
    window_clock_held.store(-1);
    // Set to 5 with the steady clock at 12 s, the base is 7 s; a second later it reads 6.
    window_clock_base.store(window_clock_now_ns() - (int64_t)(seconds * 1e9));
}

void window_clock_hold(double seconds) {
    // Negative input becomes 0, as a negative value means not held.
    window_clock_held.store(seconds > 0 ? (int64_t)(seconds * 1e9) : 0);
}

void window_clock_release(void) {
    window_clock_held.store(-1);
}
