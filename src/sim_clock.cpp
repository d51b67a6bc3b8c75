#include "sim_clock.h"

#include <atomic>

#include "window_clock.h"

double sim_clock_window(void) {
    return window_clock();
}

// Program state: the installed reader, atomic so that a thread reading the
// clock never races an install.
static std::atomic<sim_clock_reader> sim_clock_reader_now{sim_clock_window};

void sim_clock_use(sim_clock_reader reader) {
    sim_clock_reader_now.store(reader);
}

double sim_clock_now(void) {
    return sim_clock_reader_now.load(std::memory_order_relaxed)();
}

float sim_clock_since(double earlier) {
    return (float)(sim_clock_now() - earlier);
}
