#include "font.h"

#include <GL/glew.h>
#include <stb_truetype.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "buffer.h"
#include "file.h"
#include "list.h"
#include "log.h"
#include "paths.h"

// Program: the baked atlases (dropped at a window resize) and the font in use.
static list font_list;
static int font_type = FONT_FIXEDSYS;
// Program: one draw call's glyphs: 6 vertices of 2 shorts each per glyph.
static constexpr int font_buffer_bytes = 8192;
static constexpr int font_batch_glyphs = font_buffer_bytes / (12 * (int)sizeof(int16_t));
static int16_t* font_vertex_buffer = nullptr;
static int16_t* font_coord_buffer = nullptr;

static constexpr int font_first_char = 31;
static constexpr int font_char_count = 224;
// Program: font types whose file was found unusable, so that it is reported once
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

// The baker trusts every offset in the file. Two defences make a damaged
// file safe to hand it: the bytes sit in a read-only mapping with zero-filled
// guard space around them as far as any 32-bit offset the baker forms can
// reach, so no read leaves our memory; and the structures whose values it
// acts on (the table directory, the glyph outlines of the characters baked
// with their boxes and contour ends, composite glyphs' components, which it
// follows by recursion) are checked here first.
struct font_tables {
    uint32_t head, maxp, hhea, loca, glyf, glyf_size, loca_size;
};

// Offsets below a table or cmap offset the baker turns negative reach 2 GiB
// back; offsets added to one reach 4 GiB ahead, plus the table indexing.
static constexpr size_t font_guard_before = ((size_t)2 << 30) + ((size_t)16 << 20);
static constexpr size_t font_guard_after = ((size_t)4 << 30) + ((size_t)16 << 20);

struct font_guarded {
    unsigned char* map = nullptr;
    size_t map_size = 0;
    const unsigned char* data = nullptr;
};

static font_guarded font_guard(const unsigned char* data, size_t length) {
    font_guarded g;
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    size_t body = (length + page - 1) / page * page;
    g.map_size = font_guard_before + body + font_guard_after;
    void* map = mmap(nullptr, g.map_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (map == MAP_FAILED) {
        g.map_size = 0;
        return g;
    }
    g.map = (unsigned char*)map;
    memcpy(g.map + font_guard_before, data, length);
    mprotect(g.map, g.map_size, PROT_READ);
    g.data = g.map + font_guard_before;
    return g;
}

static void font_unguard(font_guarded* g) {
    if (g->map)
        munmap(g->map, g->map_size);
    *g = font_guarded{};
}

static uint32_t font_read_be16(buffer_reader* r) {
    uint32_t high = buffer_read_u8(r);
    return high << 8 | buffer_read_u8(r);
}

static buffer_reader font_reader_at(const unsigned char* data, size_t length, uint64_t at) {
    buffer_reader r = buffer_reader_make(data, length);
    if (at > length)
        r.overflow = true, r.pos = length;
    else
        r.pos = (size_t)at;
    return r;
}

// Every table inside the file, and the outline tables found.
static bool font_read_tables(const unsigned char* data, size_t length, font_tables* t) {
    buffer_reader r = buffer_reader_make(data, length);
    buffer_skip(&r, 4);
    uint32_t tables = font_read_be32(&r) >> 16;
    buffer_skip(&r, 4);
    *t = font_tables{};
    uint32_t maxp_size = 0, hhea_size = 0, head_size = 0, seen = 0;
    for (uint32_t i = 0; i < tables && !r.overflow; i++) {
        uint32_t tag = font_read_be32(&r);
        buffer_skip(&r, 4);  // checksum
        uint64_t offset = font_read_be32(&r);
        uint64_t size = font_read_be32(&r);
        if (offset + size > length)
            return false;
        // The first table of a tag counts, as it does for the baker.
        int bit = tag == 0x68656164 ? 0 : tag == 0x6D617870 ? 1 : tag == 0x68686561 ? 2
                : tag == 0x6C6F6361 ? 3 : tag == 0x676C7966 ? 4 : -1;  // head maxp hhea loca glyf
        if (bit < 0 || (seen & (1u << bit)))
            continue;
        seen |= 1u << bit;
        switch (bit) {
            case 0: t->head = (uint32_t)offset, head_size = (uint32_t)size; break;
            case 1: t->maxp = (uint32_t)offset, maxp_size = (uint32_t)size; break;
            case 2: t->hhea = (uint32_t)offset, hhea_size = (uint32_t)size; break;
            case 3: t->loca = (uint32_t)offset, t->loca_size = (uint32_t)size; break;
            case 4: t->glyf = (uint32_t)offset, t->glyf_size = (uint32_t)size; break;
        }
    }
    return !r.overflow && head_size >= 54 && maxp_size >= 6 && hhea_size >= 36 && t->loca_size > 0 &&
           t->glyf_size > 0;
}

// Glyph g's bytes inside glyf, from loca; false when they are not there.
static bool font_glyph_range(const unsigned char* data, size_t length, const font_tables& t, bool long_loca,
                             uint32_t g, uint32_t* from, uint32_t* to) {
    uint64_t entry = (uint64_t)g * (long_loca ? 4 : 2);
    if (entry + (long_loca ? 8 : 4) > t.loca_size)
        return false;
    buffer_reader r = font_reader_at(data, length, t.loca + entry);
    uint64_t a = long_loca ? font_read_be32(&r) : font_read_be16(&r) * 2;
    uint64_t b = long_loca ? font_read_be32(&r) : font_read_be16(&r) * 2;
    if (r.overflow || a > b || b > t.glyf_size)
        return false;
    *from = (uint32_t)a;
    *to = (uint32_t)b;
    return true;
}

// One glyph's outline: box in order, contour ends rising, and each
// component of a composite placed by offsets and a sound glyph itself, at
// most 8 levels deep.
static bool font_glyph_sound(const unsigned char* data, size_t length, const font_tables& t, bool long_loca,
                             uint32_t glyphs, uint32_t g, int depth) {
    if (g >= glyphs)
        return true;  // the baker skips glyphs past the count
    if (depth > 8)
        return false;
    uint32_t from, to;
    if (!font_glyph_range(data, length, t, long_loca, g, &from, &to))
        return false;
    if (from == to)
        return true;  // an empty glyph (a space)
    if (to - from < 10)
        return false;
    const unsigned char* glyph = data + t.glyf + from;
    buffer_reader r = buffer_reader_make(glyph, to - from);
    int contours = (int16_t)font_read_be16(&r);
    int x0 = (int16_t)font_read_be16(&r), y0 = (int16_t)font_read_be16(&r);
    int x1 = (int16_t)font_read_be16(&r), y1 = (int16_t)font_read_be16(&r);
    if (x0 > x1 || y0 > y1)
        return false;
    if (contours >= 0) {
        int last = -1;
        for (int i = 0; i < contours; i++) {
            int end = (int)font_read_be16(&r);
            if (end < last)
                return false;
            last = end;
        }
        return !r.overflow;
    }
    for (bool more = true; more;) {
        uint32_t flags = font_read_be16(&r);
        uint32_t component = font_read_be16(&r);
        // The baker places components by offsets only (flag 2); matched
        // points stop it with an assertion.
        if (r.overflow || !(flags & 2) || !font_glyph_sound(data, length, t, long_loca, glyphs, component, depth + 1))
            return false;
        buffer_skip(&r, flags & 1 ? 4 : 2);
        buffer_skip(&r, flags & 8 ? 2 : flags & 0x40 ? 4 : flags & 0x80 ? 8 : 0);
        more = (flags & 0x20) != 0;
    }
    return !r.overflow;
}

// The table directory, the outline tables and every baked glyph's outline
// must hold up before the baker sees the file; `guarded` is the same bytes
// in their guarded mapping.
static bool font_file_usable(const unsigned char* data, size_t length, const unsigned char* guarded) {
    font_tables t;
    if (!guarded || !font_read_tables(data, length, &t))
        return false;
    buffer_reader r = font_reader_at(data, length, t.head + 50);
    uint32_t loca_format = font_read_be16(&r);
    r = font_reader_at(data, length, t.maxp + 4);
    uint32_t glyphs = font_read_be16(&r);
    r = font_reader_at(data, length, t.hhea + 4);
    int ascent = (int16_t)font_read_be16(&r);
    int descent = (int16_t)font_read_be16(&r);
    if (r.overflow || loca_format > 1 || ascent - descent < 1)
        return false;
    stbtt_fontinfo info;
    if (stbtt_InitFont(&info, guarded, 0) == 0)
        return false;
    // The character map the baker chose: a format it reads (it stops with an
    // assertion on the others), inside the file.
    if (info.index_map <= 0 || (size_t)info.index_map + 16 > length)
        return false;
    r = font_reader_at(data, length, (uint64_t)info.index_map);
    uint32_t format = font_read_be16(&r);
    if (format == 12 || format == 13) {
        buffer_skip(&r, 10);
        uint64_t groups = font_read_be32(&r);
        if ((uint64_t)info.index_map + 16 + groups * 12 > length)
            return false;
    } else if (format != 0 && format != 4 && format != 6) {
        return false;
    }
    for (int c = font_first_char; c < font_first_char + font_char_count; c++) {
        // A format 12 group can map past 2^31: the baker takes that negative
        // index as below the glyph count and reads before the location table.
        int g = stbtt_FindGlyphIndex(&info, c);
        if (g < 0 || !font_glyph_sound(data, length, t, loca_format == 1, glyphs, (uint32_t)g, 0))
            return false;
    }
    return true;
}

// Bakes into a growing atlas until every glyph fits or the atlas is
// square at the GPU's limit; returns the atlas bytes.
// The widest glyph box at the baked size: the baker stops on an assertion
// when a glyph is wider than its atlas, so the atlas starts wider than that.
static int font_widest_glyph(const unsigned char* data, float size) {
    stbtt_fontinfo info;
    if (stbtt_InitFont(&info, data, 0) == 0)
        return 0;
    float scale = stbtt_ScaleForPixelHeight(&info, size);
    int widest = 0;
    for (int c = font_first_char; c < font_first_char + font_char_count; c++) {
        int x0, y0, x1, y1;
        stbtt_GetGlyphBitmapBox(&info, stbtt_FindGlyphIndex(&info, c), scale, scale, &x0, &y0, &x1, &y1);
        widest = std::max(widest, x1 - x0);
    }
    return widest;
}

// Null when a glyph is wider than the largest atlas.
static unsigned char* font_bake(font* f, const unsigned char* data, int max_size) {
    int widest = font_widest_glyph(data, f->size);
    if (widest + 2 > max_size)
        return nullptr;
    int w = 64, h = 64;
    while (w < widest + 2)
        w *= 2;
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
    char* data = file_load_required(paths_asset(path).c_str(), &length);
    font_guarded guarded = font_guard((const unsigned char*)data, length);
    if (!font_file_usable((const unsigned char*)data, length, guarded.data)) {
        LOG_ERROR("%s is not a usable TrueType font; its texts are not drawn", path);
        font_unusable[font_type] = true;
        font_unguard(&guarded);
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
    unsigned char* pixels = font_bake(&f, guarded.data, max_size);
    if (!pixels) {
        LOG_ERROR("%s is not a usable TrueType font; its texts are not drawn", path);
        font_unusable[font_type] = true;
        free(f.glyphs);
        font_unguard(&guarded);
        free(data);
        return nullptr;
    }
    LOG_INFO("font texsize: %i:%ipx [size %f] type: %i", f.width, f.height, f.size, f.type);
    font_upload(&f, pixels);
    free(pixels);
    font_unguard(&guarded);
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

// Every text is drawn over a dark outline one pixel wide, with a shadow
// down and to the right, so that it reads on any background: sky, water,
// terrain or a team colour. The shadow grows with the text.
int font_shadow_offset(float size) {
    return std::max(1, (int)(size / 24.0f));
}

static constexpr float font_shadow_alpha = 0.75f;

static void font_shift(int n, int dx, int dy) {
    int16_t* v = font_vertex_buffer;
    for (int i = 0; i < n; i++) {
        v[i * 2] = (int16_t)(v[i * 2] + dx);
        v[i * 2 + 1] = (int16_t)(v[i * 2 + 1] + dy);
    }
}

// The batch's glyphs: first their outline and shadow in black, then the
// glyphs in the text colour.
static void font_flush(int glyphs, int offset, const float color[4]) {
    int n = glyphs * 6;
    const int shifts[5][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {offset, -offset}};
    glColor4f(0, 0, 0, color[3] * font_shadow_alpha);
    int x = 0, y = 0;
    for (const auto& s : shifts) {
        font_shift(n, s[0] - x, s[1] - y);
        x = s[0], y = s[1];
        glDrawArrays(GL_TRIANGLES, 0, n);
    }
    font_shift(n, -x, -y);
    glColor4fv(color);
    glDrawArrays(GL_TRIANGLES, 0, n);
}

int font_draw(float x, float y, float size, const char* text) {
    font* f = font_find(size);
    if (!f || !text || !font_vertex_buffer)
        return 0;
    float color[4];
    glGetFloatv(GL_CURRENT_COLOR, color);
    int offset = font_shadow_offset(size);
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
            font_flush(glyphs, offset, color);
            glyphs = 0;
        }
    }
    if (glyphs > 0)
        font_flush(glyphs, offset, color);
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
