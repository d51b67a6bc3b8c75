#include "font.h"

#include <GL/glew.h>
#include <stb_truetype.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "buffer.h"
#include "file.h"
#include "list.h"
#include "log.h"

static list font_list;
static int font_type = FONT_FIXEDSYS;
// One draw call's glyphs: 6 vertices of 2 shorts each per glyph.
static constexpr int font_buffer_bytes = 8192;
static constexpr int font_batch_glyphs = font_buffer_bytes / (12 * (int)sizeof(int16_t));
static int16_t* font_vertex_buffer = nullptr;
static int16_t* font_coord_buffer = nullptr;

static constexpr int font_first_char = 31;
static constexpr int font_char_count = 224;
// Font types whose file was found unusable, so that it is reported once
// rather than on every text of every frame; forgotten with the cache.
static bool font_unusable[2];

static void font_out_of_memory(const char* function, int line) {
    LOG_FATAL("Critical error: memory allocation failed (%s:%d)", function, line);
    exit(1);
}

void font_init(void) {
    font_vertex_buffer = (int16_t*)malloc(font_buffer_bytes);
    font_coord_buffer = (int16_t*)malloc(font_buffer_bytes);
    if (!font_vertex_buffer || !font_coord_buffer)
        font_out_of_memory("font_init", __LINE__);
    list_init(&font_list, sizeof(font));
}

void font_use(int type) {
    font_type = type;
}

static const char* font_path(int type) {
    if (type == FONT_FIXEDSYS)
        return "fonts/Fixedsys.ttf";
    if (type == FONT_TERMINAL)
        return "fonts/Terminal.ttf";
    return nullptr;
}

static uint32_t font_read_be32(buffer_reader* r) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
        v = v << 8 | buffer_read_u8(r);
    return v;
}

// The baker trusts the file's offsets, and on a file it cannot parse it
// fails at every size and would grow the atlas to the GPU's limit. So the
// table directory, every table it lists and the tables the baker needs must
// be there first.
static bool font_file_usable(const unsigned char* data, size_t length) {
    buffer_reader r = buffer_reader_make(data, length);
    buffer_skip(&r, 4);
    uint32_t tables = font_read_be32(&r) >> 16;
    buffer_skip(&r, 4);
    for (uint32_t i = 0; i < tables && !r.overflow; i++) {
        buffer_skip(&r, 8);  // tag and checksum
        uint64_t offset = font_read_be32(&r);
        uint64_t size = font_read_be32(&r);
        if (offset + size > length)
            return false;
    }
    stbtt_fontinfo info;
    return !r.overflow && stbtt_InitFont(&info, data, 0) != 0;
}

// Bakes into a growing atlas until every glyph fits or the atlas is
// square at the GPU's limit; returns the atlas bytes.
static unsigned char* font_bake(font* f, const unsigned char* data, int max_size) {
    int w = 64, h = 64;
    unsigned char* pixels = nullptr;
    for (;;) {
        unsigned char* grown = (unsigned char*)realloc(pixels, (size_t)w * h);
        if (!grown)
            font_out_of_memory("font_find", __LINE__);
        pixels = grown;
        int result = stbtt_BakeFontBitmap(data, 0, f->size, pixels, w, h, font_first_char,
                                          font_char_count, f->glyphs);
        if (result > 0 || (w >= max_size && h >= max_size))
            break;
        if (w >= h)
            h *= 2;
        else
            w *= 2;
    }
    f->width = w;
    f->height = h;
    return pixels;
}

static void font_upload(font* f, const unsigned char* pixels) {
    glGenTextures(1, &f->texture_id);
    glBindTexture(GL_TEXTURE_2D, f->texture_id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, f->width, f->height, 0, GL_ALPHA, GL_UNSIGNED_BYTE, pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
}

font* font_find(float size) {
    if (font_type == FONT_TERMINAL)
        size *= 1.5f;
    for (int i = 0; i < list_size(&font_list); i++) {
        font* f = (font*)list_get(&font_list, i);
        if (f->size == size && f->type == font_type)
            return f;
    }
    const char* path = font_path(font_type);
    if (!path || font_unusable[font_type])
        return nullptr;
    size_t length = 0;
    char* data = file_load_required(path, &length);
    if (!font_file_usable((const unsigned char*)data, length)) {
        LOG_ERROR("%s is not a usable TrueType font; its texts are not drawn", path);
        font_unusable[font_type] = true;
        free(data);
        return nullptr;
    }
    font f = {};
    f.type = font_type;
    f.size = size;
    f.glyphs = (stbtt_bakedchar*)calloc(font_char_count, sizeof(stbtt_bakedchar));
    if (!f.glyphs)
        font_out_of_memory("font_find", __LINE__);
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    if (max_size < 64)
        max_size = 64;
    unsigned char* pixels = font_bake(&f, (const unsigned char*)data, max_size);
    LOG_INFO("font texsize: %i:%ipx [size %f] type: %i", f.width, f.height, f.size, f.type);
    font_upload(&f, pixels);
    free(pixels);
    free(data);
    return (font*)list_add(&font_list, &f);
}

float font_width(float size, const char* text) {
    font* f = font_find(size);
    if (!f || !text)
        return 0;
    float x = 0, y = size * 0.75f;
    for (const char* c = text; *c; c++) {
        if ((signed char)*c > 30) {
            stbtt_aligned_quad q;
            stbtt_GetBakedQuad(f->glyphs, f->width, f->height, (signed char)*c - font_first_char, &x, &y, &q, 1);
        }
    }
    return x + size * 0.125f;
}

static void font_begin(const font* f) {
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glScalef(1.0f / 8192.0f, 1.0f / 8192.0f, 1.0f);
    glMatrixMode(GL_MODELVIEW);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, f->texture_id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(2, GL_SHORT, 0, font_vertex_buffer);
    glTexCoordPointer(2, GL_SHORT, 0, font_coord_buffer);
}

static void font_end(void) {
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
}

// Two triangles of one glyph at slot i of the scratch buffers.
static void font_put_glyph(int i, const stbtt_aligned_quad& q, float y) {
    const float xs[6] = {q.x0, q.x1, q.x1, q.x0, q.x1, q.x0};
    const float ys[6] = {y - q.y1, y - q.y1, y - q.y0, y - q.y1, y - q.y0, y - q.y0};
    const float ss[6] = {q.s0, q.s1, q.s1, q.s0, q.s1, q.s0};
    const float ts[6] = {q.t1, q.t1, q.t0, q.t1, q.t0, q.t0};
    int16_t* v = font_vertex_buffer + i * 12;
    int16_t* t = font_coord_buffer + i * 12;
    for (int k = 0; k < 6; k++) {
        v[k * 2] = (int16_t)(int)xs[k];
        v[k * 2 + 1] = (int16_t)(int)ys[k];
        t[k * 2] = (int16_t)(int)(ss[k] * 8192.0f);
        t[k * 2 + 1] = (int16_t)(int)(ts[k] * 8192.0f);
    }
}

int font_draw(float x, float y, float size, const char* text) {
    font* f = font_find(size);
    if (!f || !text || !font_vertex_buffer)
        return 0;
    font_begin(f);
    float pen_x = x, pen_y = size * 0.75f;
    int glyphs = 0, drawn = 0;
    for (const char* c = text; *c; c++) {
        if ((signed char)*c <= 31) {
            pen_x += size * 0.49f;
            continue;
        }
        stbtt_aligned_quad q;
        stbtt_GetBakedQuad(f->glyphs, f->width, f->height, (signed char)*c - font_first_char, &pen_x, &pen_y, &q, 1);
        font_put_glyph(glyphs++, q, y);
        drawn++;
        // A full batch is drawn at once, so long texts never run past the buffers.
        if (glyphs == font_batch_glyphs) {
            glDrawArrays(GL_TRIANGLES, 0, glyphs * 6);
            glyphs = 0;
        }
    }
    if (glyphs > 0)
        glDrawArrays(GL_TRIANGLES, 0, glyphs * 6);
    font_end();
    return drawn;
}

void font_draw_centered(float x, float y, float size, const char* text) {
    font_draw(x - font_width(size, text) / 2.0f, y, size, text);
}

void font_free(void) {
    font_unusable[0] = font_unusable[1] = false;
    if (!list_is_ready(&font_list))
        return;
    for (int i = 0; i < list_size(&font_list); i++) {
        font* f = (font*)list_get(&font_list, i);
        glDeleteTextures(1, &f->texture_id);
        free(f->glyphs);
    }
    list_clear(&font_list);
}

int font_cache_count(void) {
    return list_is_ready(&font_list) ? list_size(&font_list) : 0;
}
