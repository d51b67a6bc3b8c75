// The fog gradient image (no GL needed to fill it).
#include <gtest/gtest.h>

#include <vector>

#include "gfx.h"
#include "texture.h"

namespace {

TEST(FogGradient, TransparentCentreOpaqueRimInTheFogColour) {
    gfx_fog_color[0] = 0.5f;
    gfx_fog_color[1] = 0.9098f;
    gfx_fog_color[2] = 1.0f;
    std::vector<uint32_t> pixels(512 * 512);
    texture_fill_fog_gradient(pixels.data());
    auto alpha = [&](int x, int y) { return pixels[y * 512 + x] >> 24; };
    struct Case {
        int x, y;
        uint32_t alpha;
    };
    const Case cases[] = {
        {256, 256, 0},    // centre
        {0, 0, 255},      // corners
        {511, 511, 255},
        {0, 256, 255},    // 256 pixels out: opaque
        {384, 256, 127},  // 128 out: trunc(0.25 x 2 x 255)
        {257, 256, 0},    // trunc(255 / 256) = 0
        {258, 256, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(alpha(c.x, c.y), c.alpha) << c.x << "," << c.y;
    EXPECT_EQ(pixels[0] & 0x00FFFFFF, 127u | 231u << 8 | 255u << 16) << "trunc(0.5 x 255), trunc(0.9098 x 255), 255";
}

}  // namespace
