#pragma once
// The one clock of the server: a 64-bit monotonic count of nanoseconds
// since the first reading, or a virtual one that tests and the fuzzer set
// and advance. The core's physics runs on it too (match_init installs it).
#include <cstdint>

int64_t clock_ns(void);
double clock_now(void);  // the same in seconds
// Tests and the fuzzer: from now on the clock reads `ns` and moves only when advanced.
void clock_set_virtual(int64_t ns);
void clock_advance(int64_t ns);
