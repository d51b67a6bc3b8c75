#pragma once
// The program's own 15-bit random source (map colour jitter, weapon
// spread). Never reseeded, so its sequence is part of the map's colours.

// Program: the state of the one generator, seeded at start-up.
extern int rand_seed;

// Program start: seed 1 (init runs it first; tests run it to start over).
void rand_init(void);
int rand_next(void);
