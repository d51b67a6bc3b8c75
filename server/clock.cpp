// The server's clock: a 64-bit monotonic count of nanoseconds since start,
// or a virtual one that tests and the fuzzer set and advance. Seconds as a
// double keep sub-millisecond steps for centuries; the client's 32-bit float
// clock would lose them within days.
#include <ctime>

#include "clock.h"

// Program state: the start of the real clock, or the virtual reading.
static int64_t clock_start_ns = -1;
static bool clock_virtual;
static int64_t clock_virtual_ns;

static int64_t clock_monotonic_ns(void) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000LL + t.tv_nsec;
}

int64_t clock_ns(void) {
    if (clock_virtual)
        return clock_virtual_ns;
    if (clock_start_ns < 0)
        clock_start_ns = clock_monotonic_ns();
    return clock_monotonic_ns() - clock_start_ns;
}

double clock_now(void) {
    return (double)clock_ns() / 1e9;
}

void clock_set_virtual(int64_t ns) {
    clock_virtual = true;
    clock_virtual_ns = ns;
}

void clock_advance(int64_t ns) {
    clock_virtual_ns += ns;
}
