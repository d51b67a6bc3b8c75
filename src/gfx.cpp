/*
 * Wraps two ways of keeping geometry in OpenGL behind one record, and sets up the texture that
 * serves as fog. gfx_check_version picks buffer objects or display lists, and create, update, draw
 * and destroy all branch on that flag, so it has to be settled before the first batch is created
 * and stay put while one lives. Update records the vertex count and whether normals came with it,
 * which the buffer path needs again at draw time. The fog half projects a gradient texture onto
 * the world around the camera, between gfx_fog_begin and gfx_fog_end.
 */
#include "gfx.h"

#include <GL/glew.h>

#include <cstdlib>

#include "camera.h"
#include "config.h"
#include "texture.h"

int gfx_use_buffers = 0;
int gfx_fog_active = 0;
float gfx_fog_color[4] = {0.5f, 0.9098f, 1.0f, 1.0f};

int gfx_version_major(const char* version) {
    // glGetString gives null when no GL context is current; that counts as version 0 and so
    // selects display lists.
    if (!version)
        return 0;
    return atoi(version);
}

void gfx_check_version(void) {
    gfx_use_buffers = gfx_version_major((const char*)glGetString(GL_VERSION)) > 1;
}

static void gfx_shader_attach(unsigned int program, GLenum kind, const char* source) {
    // A stage without source is left out of the program, so a caller can supply just one of the
    // two.
    if (!source)
        return;
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    glAttachShader(program, shader);
}

unsigned int gfx_shader(const char* vertex_source, const char* fragment_source) {
    GLuint program = glCreateProgram();
    gfx_shader_attach(program, GL_VERTEX_SHADER, vertex_source);
    gfx_shader_attach(program, GL_FRAGMENT_SHADER, fragment_source);
    glLinkProgram(program);
    return program;
}

// Program: batches created and not yet destroyed.
static int gfx_displaylists_alive = 0;

int gfx_displaylist_count(void) {
    return gfx_displaylists_alive;
}

void gfx_displaylist_create(gfx_displaylist* dl) {
    gfx_displaylists_alive++;
    if (gfx_use_buffers)
        glGenBuffers(3, dl->buffers);
    else
        dl->list = glGenLists(1);
}

void gfx_displaylist_destroy(gfx_displaylist* dl) {
    // The count follows calls, not GL names, so a second destroy of the same batch would lower it
    // twice.
    gfx_displaylists_alive--;
    if (gfx_use_buffers)
        glDeleteBuffers(3, dl->buffers);
    else
        glDeleteLists(dl->list, 1);
}

struct gfx_format {
    int vertex_bytes;
    int color_bytes;
    GLenum vertex_type;
    int color_components;
};

// Sizes are per vertex and tightly packed: 1000 vertices of type 0 take 6000 bytes of positions
// and 3000 of colours, while types 1 and 2 take 12000 and 4000.
static gfx_format gfx_format_of(int type) {
    if (type == 0)
        return {6, 3, GL_SHORT, 3};
    return {12, 4, GL_FLOAT, 4};
}

static GLenum gfx_primitive(int type) {
    return type == 2 ? GL_POINTS : GL_QUADS;
}

static void gfx_update_buffers(gfx_displaylist* dl, int count, gfx_format f, const void* colors,
                               const void* vertices, const int8_t* normals) {
    glBindBuffer(GL_ARRAY_BUFFER, dl->buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)count * f.vertex_bytes, vertices, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, dl->buffers[1]);
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)count * f.color_bytes, colors, GL_DYNAMIC_DRAW);
    // Without normals the third buffer keeps its old contents; has_normal, set by the caller,
    // stops the draw from reading them.
    if (normals) {
        glBindBuffer(GL_ARRAY_BUFFER, dl->buffers[2]);
        glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)count * 3, normals, GL_DYNAMIC_DRAW);
    }
    // While a buffer stays bound, GL reads array pointers as offsets into it, which would break
    // later code that passes client memory.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

static void gfx_update_list(gfx_displaylist* dl, int count, int type, gfx_format f,
                            const void* colors, const void* vertices, const int8_t* normals) {
    // Client state changes are carried out at once and never stored in a list, so the arrays are
    // enabled before compiling and disabled after it.
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    if (normals)
        glEnableClientState(GL_NORMAL_ARRAY);
    glNewList(dl->list, GL_COMPILE);
    // glDrawArrays copies the vertices into the list as it compiles. With a count of 0 the list is
    // still replaced, by an empty one, so old geometry stops being drawn.
    if (count > 0) {
        glColorPointer(f.color_components, GL_UNSIGNED_BYTE, 0, colors);
        glVertexPointer(3, f.vertex_type, 0, vertices);
        if (normals)
            glNormalPointer(GL_BYTE, 0, normals);
        glDrawArrays(gfx_primitive(type), 0, count);
    }
    glEndList();
    if (normals)
        glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
}

void gfx_displaylist_update(gfx_displaylist* dl, int count, int type, const void* colors,
                            const void* vertices, const int8_t* normals) {
    dl->size = count;
    dl->has_normal = normals != nullptr;
    gfx_format f = gfx_format_of(type);
    if (gfx_use_buffers)
        gfx_update_buffers(dl, count, f, colors, vertices, normals);
    else
        gfx_update_list(dl, count, type, f, colors, vertices, normals);
}

static void gfx_draw_buffers(gfx_displaylist* dl, int type) {
    gfx_format f = gfx_format_of(type);
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);
    if (dl->has_normal)
        glEnableClientState(GL_NORMAL_ARRAY);
    glBindBuffer(GL_ARRAY_BUFFER, dl->buffers[0]);
    // The null pointer means offset 0 in the bound buffer. Each pointer call captures the buffer
    // bound at that moment, which is why unbinding before glDrawArrays does no harm.
    glVertexPointer(3, f.vertex_type, 0, nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, dl->buffers[1]);
    glColorPointer(f.color_components, GL_UNSIGNED_BYTE, 0, nullptr);
    if (dl->has_normal) {
        glBindBuffer(GL_ARRAY_BUFFER, dl->buffers[2]);
        glNormalPointer(GL_BYTE, 0, nullptr);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDrawArrays(gfx_primitive(type), 0, dl->size);
    if (dl->has_normal)
        glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
}

// On the buffer path type must match the one given to the last update, since it decides how the
// bytes are read. A display list has its primitive and format compiled in and ignores it.
void gfx_displaylist_draw(gfx_displaylist* dl, int type) {
    if (gfx_use_buffers)
        gfx_draw_buffers(dl, type);
    else
        glCallList(dl->list);
}

void gfx_set_fog_color(uint8_t red, uint8_t green, uint8_t blue) {
    gfx_fog_color[0] = red / 255.0f;
    gfx_fog_color[1] = green / 255.0f;
    gfx_fog_color[2] = blue / 255.0f;
    // Before the gradient has pixels just the colour is stored. Later the same pixel block is
    // refilled and uploaded again.
    if (texture_gradient.pixels) {
        texture_fill_fog_gradient(texture_gradient.pixels);
        texture_create(&texture_gradient, 512, 512, texture_gradient.pixels);
    }
}

void gfx_fog_begin(void) {
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
    glBindTexture(GL_TEXTURE_2D, texture_gradient.texture_id);
    // Coordinates leave 0..1 beyond the render distance; clamping repeats the border texels there
    // instead of tiling the gradient.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
    float d = settings.render_distance;
    // Gives t = 0.5 + 0.5 * (x - camera.x) / d, and s the same from z, so the camera sits at the
    // texture's centre. With d = 128 and camera.x = 256, x = 320 gives 0.75 and x = 384 reaches
    // the edge at 1.
    const float plane_t[4] = {0.5f / d, 0.0f, 0.0f, 0.5f - 0.5f * camera.x / d};
    const float plane_s[4] = {0.0f, 0.0f, 0.5f / d, 0.5f - 0.5f * camera.z / d};
    // GL multiplies an eye plane by the inverse of the model-view matrix current at this call, so
    // the planes hold world coordinates only if that matrix is the world's.
    glTexGenfv(GL_T, GL_EYE_PLANE, plane_t);
    glTexGenfv(GL_S, GL_EYE_PLANE, plane_s);
    glEnable(GL_TEXTURE_GEN_T);
    glEnable(GL_TEXTURE_GEN_S);
    gfx_fog_active = 1;
}

void gfx_fog_end(void) {
    glDisable(GL_TEXTURE_GEN_T);
    glDisable(GL_TEXTURE_GEN_S);
    glBindTexture(GL_TEXTURE_2D, 0);
    // Puts back the modulate mode, since decal would otherwise stay in force for textures drawn
    // later.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glDisable(GL_TEXTURE_2D);
    gfx_fog_active = 0;
}
