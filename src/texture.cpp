#include "texture.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "log.h"
#include "main.h"
#include "map.h"

texture texture_minimap;
texture texture_gradient;

static void texture_upload(texture* t) {
    glBindTexture(GL_TEXTURE_2D, t->texture_id);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, (GLsizei)t->width, t->height, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, t->pixels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void texture_create(texture* t, int width, int height, uint32_t* pixels) {
    if (!t->pixels)
        glGenTextures(1, &t->texture_id);
    t->width = (unsigned int)width;
    t->height = height;
    t->pixels = pixels;
    texture_resize_pow2(t, std::max(width, height));
    texture_upload(t);
}

static int texture_pow2_at_least(int n) {
    int p = 1;
    while (p < n)
        p *= 2;
    return p;
}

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
    const size_t last = (size_t)oldw * oldh - 1;
    auto at = [&](size_t i) { return s + std::min(i, last) * 4; };
    for (int y = 0; y < newh; y++) {
        float sy = (float)y / newh * oldh;
        int y0 = (int)sy;
        float fy = sy - y0;
        size_t below = y0 + 1 < oldh ? (size_t)oldw : 0;
        for (int x = 0; x < neww; x++) {
            float sx = (float)x / neww * oldw;
            int x0 = (int)sx;
            float fx = sx - x0;
            size_t i = (size_t)y0 * oldw + x0;
            const uint8_t *p00 = at(i), *p10 = at(i + 1), *p01 = at(i + below), *p11 = at(i + below + 1);
            uint8_t* d = (uint8_t*)(out + (size_t)y * neww + x);
            for (int c = 0; c < 4; c++)
                d[c] = (uint8_t)((1 - fy) * (1 - fx) * p00[c] + (1 - fy) * fx * p10[c] +
                                 fy * (1 - fx) * p01[c] + fy * fx * p11[c]);
        }
    }
}

void texture_resize_pow2(texture* t, int minimum_limit) {
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    int limit = std::max((int)max_size, minimum_limit);
    int w = (int)t->width, h = t->height;
    int neww, newh;
    if (texture_has_npot()) {
        if (w <= limit && h <= limit)
            return;
        neww = std::min(w, limit);
        newh = std::min(h, limit);
    } else {
        neww = std::min(texture_pow2_at_least(w), limit);
        newh = std::min(texture_pow2_at_least(h), limit);
    }
    if (neww == w && newh == h)
        return;
    if (!t->pixels || w <= 0 || h <= 0)
        return;
    LOG_INFO("texture original: %i:%i now: %i:%i limit: %i", w, h, neww, newh, limit);
    uint32_t* resized = (uint32_t*)malloc((size_t)neww * newh * 4);
    LOG_CHECK_ALLOC(resized);
    texture_resample(t->pixels, w, h, resized, neww, newh);
    free(t->pixels);
    t->pixels = resized;
    t->width = (unsigned int)neww;
    t->height = newh;
}

void texture_fill_fog_gradient(uint32_t* pixels) {
    uint32_t r = (uint32_t)(main_fog_color[0] * 255.0f) & 0xFF;
    uint32_t g = (uint32_t)(main_fog_color[1] * 255.0f) & 0xFF;
    uint32_t b = (uint32_t)(main_fog_color[2] * 255.0f) & 0xFF;
    for (int dy = -256; dy < 256; dy++)
        for (int dx = -256; dx < 256; dx++) {
            float d = sqrtf((float)(dx * dx + dy * dy)) / 512.0f;
            float a = d * 2.0f * 255.0f;
            uint32_t alpha = a >= 255.0f ? 255 : (uint32_t)a;
            pixels[(dy + 256) * 512 + (dx + 256)] = r | g << 8 | b << 16 | alpha << 24;
        }
}

void texture_init(void) {
    texture_create(&texture_minimap, map_dim_x, map_dim_z, map_overview);
    uint32_t* gradient = (uint32_t*)malloc(512 * 512 * 4);
    LOG_CHECK_ALLOC(gradient);
    texture_fill_fog_gradient(gradient);
    texture_create(&texture_gradient, 512, 512, gradient);
}
