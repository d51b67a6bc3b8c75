#pragma once
// The program's own 15-bit random source (map colour jitter, weapon
// spread). Never reseeded, so its sequence is part of the map's colours.

extern int rand_seed;

int rand_next(void);
