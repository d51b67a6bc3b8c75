#pragma once
// The one clock of the program: seconds as a 32-bit float. The window
// starts it at 0 when the window library initialises; programs without a
// window (server, tools, tests) start it themselves.

float window_clock(void);
// Sets the clock so that it reads `seconds` now; it runs on from there.
void window_clock_set(double seconds);
// Stops the clock at `seconds` until the next window_clock_set: tests that
// compare animation phases must not depend on how long the machine takes.
void window_clock_hold(double seconds);
// Ends a hold: the clock reads what it would have read had it never been
// held (a demo's playback holds it at the demo's time, frame by frame).
void window_clock_release(void);
