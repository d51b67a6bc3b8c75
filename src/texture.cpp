/*
 * Turns PNG files and generated pixels into OpenGL textures and draws them as flat quads. A file
 * goes through texture_load: read whole, decoded to 32-bit RGBA, resized to what the GL accepts,
 * then uploaded; generated images enter at texture_create and share the last two steps. The record
 * keeps its pixels in memory after the upload, and a resize replaces that buffer. Drawing sends
 * two triangles through client-side arrays, either with the texture state set around them or, in
 * the plain variants, with the state the caller has set. Two lookups, for flag cells and palette
 * colours, stand beside this, and texture_init builds the whole set once a GL context exists.
 */
#include "texture.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <lodepng.h>
#include <sys/stat.h>

#include "log.h"
#include "gfx.h"
#include "map.h"
#include "paths.h"

texture texture_splash, texture_health, texture_block, texture_grenade, texture_semiammo,
    texture_smgammo, texture_shotgunammo, texture_semi, texture_smg, texture_shotgun, texture_white,
    texture_target, texture_indicator, texture_player, texture_medical, texture_intel,
    texture_command, texture_tracer;
texture texture_ui_wait, texture_ui_join, texture_ui_reload, texture_ui_bg, texture_ui_input,
    texture_ui_box_empty, texture_ui_box_check, texture_ui_arrow, texture_ui_flags,
    texture_ui_alert;
texture texture_color_palette;
texture texture_minimap;
texture texture_gradient;

// `linear` is applied by texture_init after the load, because every upload sets the filter back to
// nearest.
struct texture_file {
    texture* record;
    const char* path;
    bool linear;
};

static const texture_file texture_files[] = {
    {&texture_splash, "png/splash.png", false},
    {&texture_health, "png/health.png", false},
    {&texture_block, "png/block.png", false},
    {&texture_grenade, "png/grenade.png", false},
    {&texture_semiammo, "png/semiammo.png", false},
    {&texture_smgammo, "png/smgammo.png", false},
    {&texture_shotgunammo, "png/shotgunammo.png", false},
    {&texture_semi, "png/semi.png", false},
    {&texture_smg, "png/smg.png", false},
    {&texture_shotgun, "png/shotgun.png", false},
    {&texture_white, "png/white.png", false},
    {&texture_target, "png/target.png", false},
    {&texture_indicator, "png/indicator.png", false},
    {&texture_player, "png/player.png", false},
    {&texture_medical, "png/medical.png", false},
    {&texture_intel, "png/intel.png", false},
    {&texture_command, "png/command.png", false},
    {&texture_tracer, "png/tracer.png", false},
    {&texture_ui_wait, "png/ui/wait.png", true},
    {&texture_ui_join, "png/ui/join.png", false},
    {&texture_ui_reload, "png/ui/reload.png", false},
    {&texture_ui_bg, "png/ui/bg.png", false},
    {&texture_ui_input, "png/ui/input.png", false},
    {&texture_ui_box_empty, "png/ui/box_empty.png", false},
    {&texture_ui_box_check, "png/ui/box_check.png", false},
    {&texture_ui_arrow, "png/ui/arrow.png", false},
    {&texture_ui_flags, "png/ui/flags.png", true},
    {&texture_ui_alert, "png/ui/alert.png", true},
};

// Sends the whole image again, so the size may differ from the last upload. Needs the context
// current and leaves no texture bound.
static void texture_upload(texture* t) {
    glBindTexture(GL_TEXTURE_2D, t->texture_id);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, (GLsizei)t->width, t->height, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, t->pixels);
    // No mipmaps are made, and GL's default minifying filter expects them; without this line the
    // texture would count as incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Keeps the given pointer, not a copy, and a resize frees it and puts a new buffer in its place,
// so read t->pixels afterwards rather than the old pointer. A GL name is made only while the
// record has no pixels, so a second call reuses the first name.
void texture_create(texture* t, int width, int height, uint32_t* pixels) {
    if (!t->pixels)
        glGenTextures(1, &t->texture_id);
    t->width = (unsigned int)width;
    t->height = height;
    t->pixels = pixels;
    // Passing the longer side as the least limit means that, where other sizes than powers of two
    // are supported, the image keeps its size whatever maximum the GL reports.
    texture_resize_pow2(t, std::max(width, height));
    texture_upload(t);
}

// Stops at the limit (the result is clamped to it anyway) and before int
// overflow: doubling on towards a huge side would never end.
static int texture_pow2_at_least(int n, int limit) {
    // For n = 300 and a limit of 2048 this gives 512; with a limit of 256 it stops at 256. A limit
    // that is no power of two can be passed, as 1024 for a limit of 1000, which is why callers
    // clamp the result.
    int p = 1;
    while (p < n && p < limit && p < (1 << 30))
        p *= 2;
    return p;
}

// A null string, as without a context, counts as no support, which leads to the power-of-two
// sizes.
static bool texture_has_npot(void) {
    const char* ext = (const char*)glGetString(GL_EXTENSIONS);
    return ext && strstr(ext, "ARB_texture_non_power_of_two");
}

// Bilinear resample. The right neighbour is the next pixel in memory (at a
// row's end, the next row's first); neighbours past the last row or the end
// of the buffer repeat the last row or pixel, so nothing outside is read.
static void texture_resample(const uint32_t* src, int oldw, int oldh, uint32_t* out, int neww,
                             int newh) {
    const uint8_t* s = (const uint8_t*)src;
    // Needs a non-empty image, which texture_rescale checks first; with zero pixels the
    // subtraction would wrap round to a huge index.
    const size_t last = (size_t)oldw * oldh - 1;
    auto at = [&](size_t i) { return s + std::min(i, last) * 4; };
    for (int y = 0; y < newh; y++) {
        // Maps the output row back to the source. Across, going from 3 pixels to 4, output 1 lands
        // at 0.75 and mixes a quarter of pixel 0 with three quarters of pixel 1.
        float sy = (float)y / newh * oldh;
        int y0 = (int)sy;
        float fy = sy - y0;
        // Zero on the last row, so the lower neighbours are taken from that same row.
        size_t below = y0 + 1 < oldh ? (size_t)oldw : 0;
        for (int x = 0; x < neww; x++) {
            float sx = (float)x / neww * oldw;
            int x0 = (int)sx;
            float fx = sx - x0;
            size_t i = (size_t)y0 * oldw + x0;
            const uint8_t *p00 = at(i), *p10 = at(i + 1), *p01 = at(i + below), *p11 = at(i + below + 1);
            uint8_t* d = (uint8_t*)(out + (size_t)y * neww + x);
            // Each byte is blended on its own, alpha included. The four weights add up to one, so
            // the result stays within a byte; the cast drops the fraction.
            for (int c = 0; c < 4; c++)
                d[c] = (uint8_t)((1 - fy) * (1 - fx) * p00[c] + (1 - fy) * fx * p10[c] +
                                 fy * (1 - fx) * p01[c] + fy * fx * p11[c]);
        }
    }
}

// With free sizes an image is only ever shrunk; otherwise each side grows to a power of two, so
// 300 by 200 under a limit of 2048 becomes 512 by 256. The sides are treated separately and
// proportions may change, which drawing does not notice because texture coordinates run from 0 to
// 1.
void texture_rescale(texture* t, int limit, bool non_power_of_two) {
    int w = (int)t->width, h = t->height;
    int neww, newh;
    if (non_power_of_two) {
        if (w <= limit && h <= limit)
            return;
        neww = std::min(w, limit);
        newh = std::min(h, limit);
    } else {
        neww = std::min(texture_pow2_at_least(w, limit), limit);
        newh = std::min(texture_pow2_at_least(h, limit), limit);
    }
    if (neww == w && newh == h)
        return;
    // The resample needs source pixels; without them the record keeps its size as it is.
    if (!t->pixels || w <= 0 || h <= 0)
        return;
    LOG_INFO("texture original: %i:%i now: %i:%i limit: %i", w, h, neww, newh, limit);
    uint32_t* resized = (uint32_t*)malloc((size_t)neww * newh * 4);
    if (!resized) {
        LOG_FATAL("Critical error: memory allocation failed (%s:%d)", "texture_resize_pow2", __LINE__);
        exit(1);
    }
    texture_resample(t->pixels, w, h, resized, neww, newh);
    // Freed only after the resample has read it. The buffer must therefore come from malloc or a
    // relative, and pointers to it held elsewhere are dead from here.
    free(t->pixels);
    t->pixels = resized;
    t->width = (unsigned int)neww;
    t->height = newh;
}

// The limit is the larger of the GL's maximum and the caller's; texture_load passes 0 and so
// leaves it to the GL.
void texture_resize_pow2(texture* t, int minimum_limit) {
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    texture_rescale(t, std::max((int)max_size, minimum_limit), texture_has_npot());
}

// Writes 512 * 512 pixels of the fog colour, clear at the centre and opaque from 256 pixels
// outward. The caller provides the full buffer.
void texture_fill_fog_gradient(uint32_t* pixels) {
    // The mask keeps each channel inside its own byte of the packed pixel.
    uint32_t r = (uint32_t)(gfx_fog_color[0] * 255.0f) & 0xFF;
    uint32_t g = (uint32_t)(gfx_fog_color[1] * 255.0f) & 0xFF;
    uint32_t b = (uint32_t)(gfx_fog_color[2] * 255.0f) & 0xFF;
    for (int dy = -256; dy < 256; dy++)
        for (int dx = -256; dx < 256; dx++) {
            float d = sqrtf((float)(dx * dx + dy * dy)) / 512.0f;
            // At 128 pixels from the centre d is 0.25, so a is 127.5 and alpha 127.
            float a = d * 2.0f * 255.0f;
            // The corners, some 362 pixels out, would give about 360, which does not fit the top
            // byte.
            uint32_t alpha = a >= 255.0f ? 255 : (uint32_t)a;
            pixels[(dy + 256) * 512 + (dx + 256)] = r | g << 8 | b << 16 | alpha << 24;
        }
}

// Must follow the upload, which sets nearest again. Modes other than 0 and 1 change nothing.
void texture_filter(texture* t, int mode) {
    if (mode != 0 && mode != 1)
        return;
    GLint filter = mode ? GL_LINEAR : GL_NEAREST;
    glBindTexture(GL_TEXTURE_2D, t->texture_id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// The whole file, or a LodePNG-style error: 78 unreadable, 83 out of memory.
static unsigned texture_read_file(const char* path, unsigned char** out, size_t* size) {
    *out = nullptr;
    *size = 0;
    FILE* f = fopen(path, "rb");
    if (!f)
        return 78;
    struct stat info;
    // Stays -1 unless every step succeeds, so one test below covers all the failures.
    long length = -1;
    // A directory opens but has no length worth reading.
    if (fstat(fileno(f), &info) == 0 && S_ISREG(info.st_mode) && fseek(f, 0, SEEK_END) == 0)
        length = ftell(f);
    if (length < 0 || fseek(f, 0, SEEK_SET) != 0) {
        fclose(f);
        return 78;
    }
    // An empty file still gets one byte, since malloc(0) may return null and would be taken for
    // lack of memory; the decoder then rejects the empty input. On success the caller owns the
    // buffer.
    unsigned char* data = (unsigned char*)malloc(length > 0 ? (size_t)length : 1);
    if (!data) {
        fclose(f);
        return 83;
    }
    size_t got = fread(data, 1, (size_t)length, f);
    bool failed = ferror(f) != 0;
    fclose(f);
    // A short read is an error too, so the decoder is not handed a partly filled buffer.
    if (got != (size_t)length || failed) {
        free(data);
        return 78;
    }
    *out = data;
    *size = (size_t)length;
    return 0;
}

// Words the two codes texture_read_file returns and leaves the decoder's own codes to LodePNG.
static const char* texture_error_text(unsigned code) {
    if (code == 78)
        return "failed to open file for reading";
    if (code == 83)
        return "memory allocation failed";
    const char* text = lodepng_error_text(code);
    return text ? text : "unknown error code";
}

// A failure only warns and leaves the record as it was, so an earlier image stays usable and
// start-up goes on.
void texture_load(texture* t, const char* path) {
    unsigned char* file = nullptr;
    size_t size = 0;
    unsigned char* image = nullptr;
    unsigned w = 0, h = 0;
    unsigned error = texture_read_file(paths_asset(path).c_str(), &file, &size);
    if (!error)
        error = lodepng_decode32(&image, &w, &h, file, size);
    // Freed on both paths; after a failed read the pointer is null, which free accepts.
    free(file);
    if (error) {
        free(image);
        LOG_WARN("Could not load texture (%u): %s", error, texture_error_text(error));
        return;
    }
    // The old pixels go only once the new image has decoded.
    free(t->pixels);
    t->pixels = (uint32_t*)image;
    t->width = w;
    t->height = (int)h;
    // Comes before the upload, which sends the size and pixels the record holds at that moment.
    texture_resize_pow2(t, 0);
    // Tests the name and not the pixels, as texture_create does, because the pixels are already
    // set at this point.
    if (!t->texture_id)
        glGenTextures(1, &t->texture_id);
    texture_upload(t);
}

// ---- Drawing ----

static void texture_emit(const float vertices[12], const float coords[12]) {
    // Six vertices, two floats each. The arrays live on the caller's stack, which works because
    // glDrawArrays reads client arrays before it returns; a bound array buffer would make GL take
    // the pointers as offsets.
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, vertices);
    glTexCoordPointer(2, GL_FLOAT, 0, coords);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

// (x, y) is the top left corner and the quad reaches down to y - h: with y = 100 and h = 20 it
// covers 80 to 100. v grows downward, so the first image row is on top. `us` and `vs` are extents,
// not end coordinates.
static void texture_quad(float x, float y, float w, float h, float u, float v, float us, float vs) {
    const float vertices[12] = {x, y, x, y - h, x + w, y - h, x, y, x + w, y - h, x + w, y};
    const float coords[12] = {u, v, u, v + vs, u + us, v + vs, u, v, u + us, v + vs, u + us, v};
    texture_emit(vertices, coords);
}

// Unlike texture_quad, (x, y) is the centre. The angle is in radians, counter-clockwise with y up:
// a quarter turn of a 4 by 2 quad takes its top left corner from (-2, 1) to (-1, -2).
static void texture_quad_rotated(float x, float y, float w, float h, float angle) {
    const float c = cosf(angle), s = sinf(angle);
    const float corners[4][2] = {{-w / 2, h / 2}, {-w / 2, -h / 2}, {w / 2, -h / 2}, {w / 2, h / 2}};
    float p[4][2];
    for (int i = 0; i < 4; i++) {
        p[i][0] = x + c * corners[i][0] - s * corners[i][1];
        p[i][1] = y + s * corners[i][0] + c * corners[i][1];
    }
    // Corners 0, 1, 2 and then 0, 2, 3, in step with the coordinates below.
    const float vertices[12] = {p[0][0], p[0][1], p[1][0], p[1][1], p[2][0], p[2][1],
                                p[0][0], p[0][1], p[2][0], p[2][1], p[3][0], p[3][1]};
    const float coords[12] = {0, 0, 0, 1, 1, 1, 0, 0, 1, 1, 1, 0};
    texture_emit(vertices, coords);
}

// Sets no colour, so the caller's current one stays in force.
static void texture_bind_begin(const texture* t) {
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBindTexture(GL_TEXTURE_2D, t->texture_id);
}

// Switches blending and texturing off rather than restoring them, so a caller that had either on
// must enable it again after a draw.
static void texture_bind_end(void) {
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
}

void texture_draw(texture* t, float x, float y, float w, float h) {
    texture_draw_part(t, x, y, w, h, 0, 0, 1, 1);
}

// u, v, us and vs are fractions of the texture. Uploads set wrapping to repeat, so an extent above
// 1 tiles the image.
void texture_draw_part(texture* t, float x, float y, float w, float h, float u, float v, float us, float vs) {
    texture_bind_begin(t);
    texture_quad(x, y, w, h, u, v, us, vs);
    texture_bind_end();
}

void texture_draw_rotated(texture* t, float x, float y, float w, float h, float angle) {
    texture_bind_begin(t);
    texture_quad_rotated(x, y, w, h, angle);
    texture_bind_end();
}

// Touches neither binding nor blending: the caller binds once and can draw many quads, with the
// state left for it to undo.
void texture_draw_plain(float x, float y, float w, float h) {
    texture_quad(x, y, w, h, 0, 0, 1, 1);
}

void texture_draw_plain_rotated(float x, float y, float w, float h, float angle) {
    texture_quad_rotated(x, y, w, h, angle);
}

// ---- Lookups ----

static const char* const texture_flag_codes[] = {
    "AD", "AE", "AF", "AG", "AI", "AL", "AM", "AN", "AO", "AQ", "AR", "AS", "AT", "AU", "AW", "AX",
    "AZ", "BA", "BB", "BD", "BE", "BF", "BG", "BH", "BI", "BJ", "BL", "BM", "BN", "BO", "BR", "BS",
    "BT", "BV", "BW", "BY", "BZ", "CA", "CC", "CD", "CF", "CG", "CH", "CI", "CK", "CL", "CM", "CN",
    "CO", "CR", "CS", "CU", "CV", "CX", "CY", "CZ", "DE", "DJ", "DK", "DM", "DO", "DZ", "EC", "EE",
    "EG", "EH", "ER", "ES", "ET", "FI", "FJ", "FK", "FM", "FO", "FR", "FX", "GA", "GB", "GD", "GE",
    "GF", "GG", "GH", "GI", "GL", "GM", "GN", "GP", "GQ", "GR", "GS", "GT", "GU", "GW", "GY", "HK",
    "HM", "HN", "HR", "HT", "HU", "ID", "IE", "IL", "IN", "IO", "IQ", "IR", "IS", "IT", "JE", "JM",
    "JO", "JP", "KE", "KG", "KH", "KI", "KM", "KN", "KP", "KR", "KW", "KY", "KZ", "LA", "LAN", "LB",
    "LC", "LI", "LK", "LR", "LS", "LT", "LU", "LV", "LY", "MA", "MC", "MD", "ME", "MF", "MG", "MH",
    "MK", "ML", "MM", "MN", "MO", "MP", "MQ", "MR", "MS", "MT", "MU", "MV", "MW", "MX", "MY", "MZ",
    "NA", "NC", "NE", "NF", "NG", "NI", "NL", "NO", "NP", "NR", "NU", "NZ", "OM", "PA", "PE", "PF",
    "PG", "PH", "PK", "PL", "PM", "PN", "PR", "PS", "PT", "PW", "PY", "QA", "RE", "RO", "RS", "RU",
    "RW", "SA", "SB", "SC", "SD", "SE", "SG", "SH", "SI", "SJ", "SK", "SL", "SM", "SN", "SO", "SR",
    "ST", "SV", "SY", "SZ", "TC", "TD", "TF", "TG", "TH", "TJ", "TK", "TL", "TM", "TN", "TO", "TP",
    "TR", "TT", "TV", "TW", "TZ", "UA", "UG", "UM", "US", "UY", "UZ", "VA", "VC", "VE", "VG", "VI",
    "VN", "VU", "WF", "WS", "XT", "YE", "YT", "YU", "ZA", "ZM", "ZW",
};
// Guards the fixed upper index 250 in the search below. The codes must also stay in strcmp order,
// with LAN between LA and LB, and a code's position picks its cell, so inserting one shifts the
// cells of all that follow.
static_assert(sizeof(texture_flag_codes) / sizeof(texture_flag_codes[0]) == 251);

// Binary search, exact in case. The cells lie 14 to a row: BA has index 17, so column 3 of row 1,
// which gives u = 0.2109375 and v = 0.046875. A null or unknown code gets the first cell of row
// 20, below the last listed code in row 17.
void texture_flag_cell(const char* code, float* u, float* v) {
    int lo = 0, hi = 250;
    while (code && lo <= hi) {
        int mid = (lo + hi) / 2;
        int c = strcmp(code, texture_flag_codes[mid]);
        if (c == 0) {
            *u = (mid % 14) * 0.0703125f;
            *v = (mid / 14) * 0.046875f;
            return;
        }
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    *u = 0;
    *v = 0.9375f;
}

// Base colours of the eight hues, channels in 0..31: grey, red, orange,
// yellow, green, cyan, blue, magenta.
static const uint8_t palette_hues[8][3] = {
    {15, 15, 15}, {31, 0, 0}, {31, 15, 0}, {31, 31, 0}, {0, 31, 0}, {0, 31, 31}, {0, 0, 31}, {31, 0, 31},
};

// Both arguments wrap to 0..7. The result has red in the lowest byte and alpha zero.
uint32_t palette_color(int shade, int hue) {
    const uint8_t* base = palette_hues[hue & 7];
    int a = shade & 7;
    uint32_t packed = 0;
    for (int i = 0; i < 3; i++) {
        int c = base[i];
        // A lit channel climbs with the shade and is cut at 255 below: 31 goes 31, 95, 159, 223,
        // then 255, while 15 climbs by 32 to 239.
        int value = c > 0 ? c + (2 * c + 2) * a : 0;
        // From shade 4 on, dark channels rise too, from 31 to 223, which turns the hue paler.
        // Orange at shade 5 is thus 255, 175, 95.
        if (a >= 4 && c == 0)
            value = a * 64 - 225;
        packed |= (uint32_t)std::min(value, 255) << (8 * i);
    }
    return packed;
}

static void texture_make_palette(void) {
    // Zeroed memory leaves the gaps between swatches fully transparent.
    uint32_t* pixels = (uint32_t*)calloc(64 * 64, 4);
    if (!pixels) {
        LOG_FATAL("Critical error: memory allocation failed (%s:%d)", "texture_init", __LINE__);
        exit(1);
    }
    for (int hue = 0; hue < 8; hue++)
        for (int shade = 0; shade < 8; shade++) {
            // palette_color returns no alpha, so it is made opaque here.
            uint32_t c = palette_color(shade, hue) | 0xFF000000u;
            for (int y = 0; y < 6; y++)
                for (int x = 0; x < 6; x++)
                    pixels[(hue * 8 + y) * 64 + shade * 8 + x] = c;
        }
    texture_create(&texture_color_palette, 64, 64, pixels);
}

// Needs the GL context, the map's size and overview pixels, and the fog colour in place
// beforehand, as the minimap and the gradient read them here.
void texture_init(void) {
    for (const texture_file& f : texture_files) {
        texture_load(f.record, f.path);
        if (f.linear)
            texture_filter(f.record, 1);
    }
    texture_make_palette();
    texture_create(&texture_minimap, map_dim_x, map_dim_z, map_overview);
    uint32_t* gradient = (uint32_t*)malloc(512 * 512 * 4);
    if (!gradient) {
        LOG_FATAL("Critical error: memory allocation failed (%s:%d)", "texture_init", __LINE__);
        exit(1);
    }
    texture_fill_fog_gradient(gradient);
    // The record keeps this buffer, so it is not freed here.
    texture_create(&texture_gradient, 512, 512, gradient);
}
