/*
 * Steps one global linear congruential generator; seed 1 first yields 41.
 */
#include "rand.h"

int rand_seed = 1;

void rand_init(void) {
    rand_seed = 1;
}

int rand_next(void) {
    rand_seed = (int)((unsigned)rand_seed * 214013u + 2531011u);
    return ((unsigned)rand_seed >> 16) & 0x7FFF;
}
