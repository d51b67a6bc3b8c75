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

// The back buffer, top row first and opaque, as a screenshot shows it.
inline gl_frame gl_read_frame(int w, int h) {
    glFinish();
    gl_frame bottom_up((size_t)w * h * 4), f((size_t)w * h * 4);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
    for (int y = 0; y < h; y++)
        memcpy(&f[(size_t)y * w * 4], &bottom_up[(size_t)(h - 1 - y) * w * 4], (size_t)w * 4);
    for (size_t i = 3; i < f.size(); i += 4)
        f[i] = 255;
    return f;
}
