#pragma once
// The core's one time source, in seconds: the player physics (climb, step
// and animation times) and the map's damage marks read it. Each program
// installs its own clock: the client its frame clock (the window clock),
// the server its 64-bit clock. Until one is installed it reads the window
// clock, which is what tools and core tests set.

using sim_clock_reader = double (*)(void);
void sim_clock_use(sim_clock_reader reader);
// The window clock as a reader: its float seconds, widened exactly.
double sim_clock_window(void);
double sim_clock_now(void);
// Seconds from `earlier` (a reading of this clock) to now, as a float. With
// the window clock both readings are floats, and the difference rounds to
// exactly the float that subtracting them as floats gives.
float sim_clock_since(double earlier);
