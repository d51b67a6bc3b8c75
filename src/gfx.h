#pragma once
// Small OpenGL helpers: the display-list / buffer-object choice, batches of
// geometry hidden behind one record, shader programs, the spherical fog.
// Render thread only.
#include <cstdint>

// Program: 1 when the GL major version is above 1: batches live in buffer
// objects; 0: in display lists. Fixed once by gfx_check_version.
extern int gfx_use_buffers;
// Frame: 1 between gfx_fog_begin and gfx_fog_end.
extern int gfx_fog_active;
// Match: clear and fog colour, red, green, blue, alpha in 0..1 (kept until
// the next match state or fog packet changes it).
extern float gfx_fog_color[4];

// One drawable batch. Vertex types: 0 = int16 x 3 positions, RGB bytes,
// quads (map chunks); 1 = float x 3, RGBA bytes, quads; 2 = like 1 but
// points. Normals, when given, are 3 signed bytes per vertex.
struct gfx_displaylist {
    unsigned int list;
    unsigned int buffers[3];  // vertices, colours, normals
    int size;                 // vertices last uploaded
    int has_normal;
};

// Reads the leading integer of a GL version string ("2.1 Mesa" gives 2).
int gfx_version_major(const char* version);
void gfx_check_version(void);
// Either source may be null; compile and link status are not checked.
unsigned int gfx_shader(const char* vertex_source, const char* fragment_source);
void gfx_displaylist_create(gfx_displaylist* dl);
// Batches created and not yet destroyed (frame statistics, leak checks).
int gfx_displaylist_count(void);
void gfx_displaylist_destroy(gfx_displaylist* dl);
// Copies the arrays into GL objects; the caller may free them afterwards.
void gfx_displaylist_update(gfx_displaylist* dl, int count, int type, const void* colors,
                            const void* vertices, const int8_t* normals);
void gfx_displaylist_draw(gfx_displaylist* dl, int type);
// The fog colour from red, green, blue bytes; rebuilds the fog gradient
// once texture_init has made it.
void gfx_set_fog_color(uint8_t red, uint8_t green, uint8_t blue);
// Spherical fog over the render distance around the camera. Call with the
// GL model-view set to the world (view x identity).
void gfx_fog_begin(void);
void gfx_fog_end(void);
