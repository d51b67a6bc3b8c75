#include "tracer.h"

tracer* tracers = nullptr;

void tracer_init(void) {}
void tracer_reset(void) {}
void tracer_add(int type, float x, float y, float z, float dx, float dy, float dz) {}
void tracer_update(float dt) {}
void tracer_render(void) {}
int tracer_active_count(void) {
    return 0;
}
