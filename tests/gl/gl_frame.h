#pragma once
// Frames read back from the GL tests' windows, and the folder their
// screenshots go to (build/tests/gl-shots/...).
#include <GL/glew.h>
#include <gtest/gtest.h>
#include <lodepng.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "font.h"
#include "gfx.h"
#include "map.h"
#include "model.h"
#include "texture.h"

using gl_frame = std::vector<uint8_t>;  // RGBA, first row = top of the image

inline std::string gl_shot_dir(const char* subfolder) {
    const char* build = getenv("QT_BUILD_DIR");
    std::string dir = std::string(build ? build : ".") + "/tests/gl-shots" + subfolder;
    std::filesystem::create_directories(dir);
    return dir;
}

inline void gl_save_png(const std::string& path, const uint8_t* rgba, int w, int h) {
    EXPECT_EQ(lodepng_encode32_file(path.c_str(), rgba, (unsigned)w, (unsigned)h), 0u) << path;
}

// A frame buffer of its own size (colour and depth), drawn into while it
// lives: a test window cannot be larger than the test's screen.
struct gl_offscreen {
    GLuint fbo = 0, color = 0, depth = 0;
    gl_offscreen(int w, int h) {
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glGenRenderbuffers(1, &color);
        glBindRenderbuffer(GL_RENDERBUFFER, color);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, w, h);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), (GLenum)GL_FRAMEBUFFER_COMPLETE);
    }
    ~gl_offscreen() {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteRenderbuffers(1, &depth);
        glDeleteRenderbuffers(1, &color);
        glDeleteFramebuffers(1, &fbo);
    }
    gl_offscreen(const gl_offscreen&) = delete;
    gl_offscreen& operator=(const gl_offscreen&) = delete;
};

// The back buffer (or the bound offscreen buffer), top row first and
// opaque, as a screenshot shows it.
inline gl_frame gl_read_frame(int w, int h) {
    glFinish();
    gl_frame bottom_up((size_t)w * h * 4), f((size_t)w * h * 4);
    GLint offscreen = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &offscreen);
    glReadBuffer(offscreen ? GL_COLOR_ATTACHMENT0 : GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
    for (int y = 0; y < h; y++)
        memcpy(&f[(size_t)y * w * 4], &bottom_up[(size_t)(h - 1 - y) * w * 4], (size_t)w * 4);
    for (size_t i = 3; i < f.size(); i += 4)
        f[i] = 255;
    return f;
}

// After window_init, with the asset folder as the current directory: the GL
// entry points, then what the screens draw with (the map store, the fonts,
// the images, the models).
inline void gl_start_screen_modules(void) {
    ASSERT_EQ(glewInit(), (GLenum)GLEW_OK);
    gfx_check_version();
    map_init();
    font_init();
    texture_init();
    kv6_init();
}
