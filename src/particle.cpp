#include "particle.h"

particle particles[PARTICLE_MAX];

void particle_init(void) {}
void particle_reset(void) {}
void particle_create(int color, float x, float y, float z, float speed, float vy_factor, int count,
                     float size_min, float size_max) {}
void particle_create_casing(const player* p) {}
void particle_update(float dt) {}
void particle_render(void) {}
int particle_active_count(void) {
    return 0;
}
