// The shipped fonts: both bake every text size the screens use into an atlas
// the GPU can take, the way the font module bakes them, and cover the
// printable Latin-1 bytes.
#include <gtest/gtest.h>
#include <stb_truetype.h>

#include "assets_test_util.h"

namespace {

// The font module's search: start at 64 x 64 and double the shorter side
// until every glyph of characters 31..254 fits. Returns the atlas side pair,
// or (0, 0) when not even 2048 x 2048 is enough.
std::pair<int, int> font_bake(const std::vector<uint8_t>& ttf, float size) {
    std::vector<stbtt_bakedchar> glyphs(224);
    int w = 64, h = 64;
    for (;;) {
        std::vector<unsigned char> atlas((size_t)w * h);
        int fit = stbtt_BakeFontBitmap(ttf.data(), 0, size, atlas.data(), w, h, 31, 224, glyphs.data());
        if (fit > 0)
            return {w, h};
        if (w >= 2048 && h >= 2048)
            return {0, 0};
        if (w >= h)
            h *= 2;
        else
            w *= 2;
    }
}

TEST(AssetsFonts, BothFontsBakeEverySizeIntoALegalAtlas) {
    ASSETS_REQUIRE_RUN_DIR();
    struct {
        const char* file;
        float factor;  // Terminal is baked half as large again
    } fonts[] = {{"fonts/Fixedsys.ttf", 1.0f}, {"fonts/Terminal.ttf", 1.5f}};
    for (const auto& font : fonts) {
        std::vector<uint8_t> ttf;
        ASSERT_TRUE(assets_read(assets_run_dir() + "/" + font.file, &ttf)) << font.file;
        stbtt_fontinfo info;
        ASSERT_TRUE(stbtt_InitFont(&info, ttf.data(), 0)) << font.file << " is not a TrueType font";
        for (float size : {8.0f, 12.0f, 16.0f, 18.0f, 24.0f, 36.0f, 53.0f, 64.0f}) {
            auto side = font_bake(ttf, size * font.factor);
            EXPECT_GT(side.first, 0) << font.file << " does not fit at size " << size * font.factor;
        }
        for (int c = 32; c <= 254; c++) {
            if (c >= 127 && c < 160)
                continue;  // not printable in Latin-1
            EXPECT_NE(stbtt_FindGlyphIndex(&info, c), 0) << font.file << " lacks character " << c;
        }
    }
}

}  // namespace
