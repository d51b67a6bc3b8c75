#pragma once
// Time-outs of the tests, stretched by QT_TEST_TIME_SCALE (a positive
// number, default 1) so that a slow or crowded machine gets more time
// without any test changing. Read once, at the first wait.
#include <chrono>
#include <cmath>
#include <cstdlib>

inline double test_time_scale(void) {
    static const double scale = [] {
        const char* text = getenv("QT_TEST_TIME_SCALE");
        char* end = nullptr;
        double v = text && *text ? strtod(text, &end) : 1.0;
        return (end && *end) || !std::isfinite(v) || v <= 0 ? 1.0 : v;
    }();
    return scale;
}

// A time-out of `ms` milliseconds as this run allows it.
inline int test_time_ms(int ms) {
    return (int)std::lround(ms * test_time_scale());
}

inline std::chrono::milliseconds test_time(std::chrono::milliseconds t) {
    return std::chrono::milliseconds(test_time_ms((int)t.count()));
}
