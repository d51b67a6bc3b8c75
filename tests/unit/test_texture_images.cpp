// Textures without a GL context: the rescale, failed loads, the flag atlas
// lookup and the palette colours.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "model_fixtures.h"
#include "spine_fixtures.h"
#include "texture.h"

namespace {

texture make_texture(int w, int h, uint32_t fill) {
    texture t = {};
    t.width = (unsigned)w;
    t.height = h;
    // Exactly w x h pixels, so a read past the source shows under ASan.
    t.pixels = (uint32_t*)malloc((size_t)w * h * 4);
    for (int i = 0; i < w * h; i++)
        t.pixels[i] = fill;
    return t;
}

TEST(TextureRescale, PowerOfTwoTargetsAndTheLogLine) {
    struct Case {
        int w, h;
        bool npot;
        int limit;
        int neww, newh;
    };
    const Case cases[] = {
        {300, 200, false, 16384, 512, 256},  // rounded up without the extension
        {300, 200, true, 16384, 300, 200},   // taken as it is with it
        {64, 64, false, 16384, 64, 64},
        {64, 64, true, 16384, 64, 64},
        {1, 3, false, 16384, 1, 4},
        {300, 200, false, 256, 256, 256},    // clamped to the limit
        {3000, 20, true, 1024, 1024, 20},
    };
    for (const Case& c : cases) {
        texture t = make_texture(c.w, c.h, 0xFF336699);
        model_log_capture log;
        texture_rescale(&t, c.limit, c.npot);
        EXPECT_EQ((int)t.width, c.neww) << c.w << "x" << c.h;
        EXPECT_EQ(t.height, c.newh) << c.w << "x" << c.h;
        bool resized = c.neww != c.w || c.newh != c.h;
        EXPECT_EQ(log.count("texture original:"), resized ? 1 : 0) << log.text();
        if (resized) {
            char line[128];
            snprintf(line, sizeof(line), "texture original: %i:%i now: %i:%i limit: %i", c.w, c.h, c.neww, c.newh,
                     c.limit);
            EXPECT_EQ(log.count(line), 1) << log.text();
        }
        // A flat image stays flat: every sample comes from inside the source.
        for (int i = 0; i < c.neww * c.newh; i++)
            ASSERT_EQ(t.pixels[i], 0xFF336699u) << i;
        free(t.pixels);
    }
}

TEST(TextureRescale, EdgesRepeatTheLastRowAndPixel) {
    // Three rows: black on top, white below; stretched to 4 x 4 the bottom
    // rows must stay white instead of reading beyond the image.
    texture t = make_texture(3, 3, 0xFFFFFFFF);
    for (int x = 0; x < 3; x++)
        t.pixels[x] = 0xFF000000;
    texture_rescale(&t, 16384, false);
    ASSERT_EQ((int)t.width, 4);
    ASSERT_EQ(t.height, 4);
    EXPECT_EQ(t.pixels[0], 0xFF000000u);
    EXPECT_EQ(t.pixels[2 * 4 + 0], 0xFFFFFFFFu);  // first white row
    for (int x = 0; x < 4; x++)
        EXPECT_EQ(t.pixels[3 * 4 + x], 0xFFFFFFFFu) << x;
    free(t.pixels);
}

TEST(TextureLoad, UnreadableOrCorruptFilesWarnAndLeaveTheRecord) {
    spine_temp_dir dir;
    spine_write_file("broken.png", "\x89PNG\r\n\x1a\nnot really");
    std::filesystem::create_directory("folder.png");
    struct Case {
        const char* path;
        const char* line;
    };
    const Case cases[] = {
        {"png/ui/wait.png", "Could not load texture (78): failed to open file for reading"},
        {"folder.png", "Could not load texture (78): failed to open file for reading"},
        {"broken.png", "Could not load texture ("},
    };
    for (const Case& c : cases) {
        texture t = {};
        model_log_capture log;
        texture_load(&t, c.path);
        EXPECT_EQ(log.count("WARN"), 1) << c.path << "\n" << log.text();
        EXPECT_EQ(log.count(c.line), 1) << c.path << "\n" << log.text();
        EXPECT_EQ(t.pixels, nullptr);
        EXPECT_EQ(t.texture_id, 0u);
    }
}

TEST(TextureFlags, CellsOfTheAtlas) {
    struct Case {
        const char* code;
        float u, v;
    };
    const Case cases[] = {
        {"LAN", 0.0f, 0.421875f},                    // position 126: column 0, row 9
        {"AD", 0.0f, 0.0f},                          // the first
        {"LA", 13 * 0.0703125f, 8 * 0.046875f},      // 125, just before "LAN"
        {"ZW", 12 * 0.0703125f, 17 * 0.046875f},     // 250, the last
        {"QQ", 0.0f, 0.9375f},                       // unknown
        {"", 0.0f, 0.9375f},
        {"us", 0.0f, 0.9375f},                       // byte comparison: case matters
    };
    for (const Case& c : cases) {
        float u = -1, v = -1;
        texture_flag_cell(c.code, &u, &v);
        EXPECT_FLOAT_EQ(u, c.u) << c.code;
        EXPECT_FLOAT_EQ(v, c.v) << c.code;
    }
}

TEST(TexturePalette, ShadesOfEachHue) {
    struct Case {
        int shade, hue;
        uint32_t color;
    };
    const Case cases[] = {
        {3, 1, 0x000000DF},  // pure red 223
        {7, 0, 0x00EFEFEF},  // grey 239
        {0, 0, 0x000F0F0F},
        {0, 1, 0x0000001F},
        {7, 1, 0x00DFDFFF},  // light tint: red saturates, the others 223
        {4, 4, 0x001FFF1F},  // green at shade 4: 255 with the others 31
        {5, 2, 0x005FAFFF},  // orange: red 255, green 15 + 32 x 5, blue 5 x 64 - 225
    };
    for (const Case& c : cases)
        EXPECT_EQ(palette_color(c.shade, c.hue), c.color) << c.shade << "," << c.hue;
}

}  // namespace
