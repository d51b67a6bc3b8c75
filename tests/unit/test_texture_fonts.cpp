// Font files the glyph baker cannot use: refused before baking (no GL
// context is needed to get that far), reported once, and no text drawn.
#include <gtest/gtest.h>
#include <stb_truetype.h>

#include <string>
#include <vector>

#include "font.h"
#include "model_fixtures.h"
#include "spine_fixtures.h"

namespace {

// A TrueType header listing the given (offset, length) tables, padded with
// zeros to the given file length.
std::string font_directory(std::vector<std::pair<uint32_t, uint32_t>> tables, size_t length) {
    std::string out;
    auto be = [&](uint64_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; i--)
            out.push_back((char)(v >> (8 * i)));
    };
    be(0x00010000, 4);
    be((uint32_t)tables.size(), 2);
    be(0, 6);
    for (auto [offset, size] : tables) {
        out += "cmap";
        be(0, 4);
        be(offset, 4);
        be(size, 4);
    }
    out.resize(std::max(out.size(), length), '\0');
    return out;
}

uint32_t be_at(const std::string& f, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; i++)
        v = v << 8 | (uint8_t)f.at(at + i);
    return v;
}

void be_put(std::string* f, size_t at, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; i--)
        f->at(at + (size_t)(bytes - 1 - i)) = (char)(v >> (8 * i));
}

// The real font with one structure damaged the way the fuzzer found:
// where the glyph baker would read far outside the file, stop on an
// assertion, or recurse without end.
struct font_damage {
    std::string real;
    size_t loca = 0, glyf = 0;
    bool long_loca = false;
    stbtt_fontinfo info;

    explicit font_damage(std::string bytes) : real(std::move(bytes)) {
        uint32_t tables = be_at(real, 4, 2);
        for (uint32_t i = 0; i < tables; i++) {
            std::string tag = real.substr(12 + 16 * i, 4);
            uint32_t offset = be_at(real, 12 + 16 * i + 8, 4);
            if (tag == "loca")
                loca = offset;
            if (tag == "glyf")
                glyf = offset;
            if (tag == "head")
                long_loca = be_at(real, offset + 50, 2) == 1;
        }
        stbtt_InitFont(&info, (const unsigned char*)real.data(), 0);
    }
    size_t loca_entry(int glyph) const {
        return loca + (size_t)glyph * (long_loca ? 4 : 2);
    }
    size_t glyph_at(int glyph) const {
        uint32_t v = be_at(real, loca_entry(glyph), long_loca ? 4 : 2);
        return glyf + (long_loca ? v : v * 2);
    }
    int glyph_of(int c) const {
        return stbtt_FindGlyphIndex(&info, c);
    }
    // The first baked character whose glyph is a composite, or -1.
    int composite(void) const {
        for (int c = 32; c < 255; c++)
            if ((int16_t)be_at(real, glyph_at(glyph_of(c)), 2) < 0)
                return glyph_of(c);
        return -1;
    }
};

TEST(FontFiles, UnusableFilesAreRefusedOnceAndDrawNothing) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::vector<Case> cases = {
        {"empty", ""},
        {"plain text", "this is not a font at all"},
        // A well-formed directory without the tables the baker needs: it
        // would fail at every atlas size up to the GPU's limit.
        {"no tables", font_directory({}, 12)},
        {"a table past the end", font_directory({{28, 4000}}, 200)},
        {"a table offset past the end", font_directory({{0xFFFFFF00u, 0x200}}, 200)},
    };
    if (model_assets_present()) {
        std::string real = spine_read_file(model_run_dir() + "/fonts/Fixedsys.ttf");
        ASSERT_GT(real.size(), 1000u);
        cases.push_back({"the real font cut in half", real.substr(0, real.size() / 2)});
        font_damage d(real);
        ASSERT_GT(d.loca, 0u);
        int a = d.glyph_of('A');
        std::string box = real;
        be_put(&box, d.glyph_at(a) + 2, 0x7FFF, 2);  // xMin past xMax
        cases.push_back({"a glyph box turned inside out", box});
        std::string wide = real;
        be_put(&wide, d.glyph_at(a) + 2, 0, 2);       // xMin
        be_put(&wide, d.glyph_at(a) + 6, 0x7FFF, 2);  // xMax: wider than any atlas here
        cases.push_back({"a glyph wider than the largest atlas", wide});
        std::string loca = real;
        be_put(&loca, d.loca_entry(a), d.long_loca ? 0x7FFFFFF0u : 0xFFF0u, d.long_loca ? 4 : 2);
        cases.push_back({"a glyph placed past the glyph table", loca});
        std::string cmap = real;
        be_put(&cmap, (size_t)d.info.index_map, 2, 2);
        cases.push_back({"a character map in a format the baker stops on", cmap});
        // The real font's map is format 12: groups of 12 bytes after a
        // 16-byte header, each start character, end character, start glyph.
        ASSERT_EQ(be_at(real, (size_t)d.info.index_map, 2), 12u);
        std::string negative = real;
        uint32_t groups = be_at(real, (size_t)d.info.index_map + 12, 4);
        for (uint32_t i = 0; i < groups; i++)
            be_put(&negative, (size_t)d.info.index_map + 16 + 12 * i + 8, 0x80000000u, 4);
        cases.push_back({"glyph indices past 2^31", negative});
        int composite = d.composite();
        if (composite >= 0) {
            size_t component = d.glyph_at(composite) + 10;
            std::string matched = real;
            be_put(&matched, component, be_at(real, component, 2) & ~2u, 2);
            cases.push_back({"a component placed by matched points", matched});
            std::string loop = real;
            be_put(&loop, component + 2, (uint32_t)composite, 2);
            cases.push_back({"a composite glyph made of itself", loop});
        }
    }
    spine_temp_dir dir;
    std::filesystem::create_directory("fonts");
    font_init();
    font_use(FONT_FIXEDSYS);
    for (const Case& c : cases) {
        font_free();
        spine_write_file("fonts/Fixedsys.ttf", c.bytes);
        model_log_capture log;
        EXPECT_EQ(font_find(16), nullptr) << c.what;
        EXPECT_EQ(font_find(24), nullptr) << c.what;
        EXPECT_EQ(font_width(16, "abc"), 0) << c.what;
        EXPECT_EQ(font_draw(0, 0, 16, "abc"), 0) << c.what;
        EXPECT_EQ(font_cache_count(), 0) << c.what;
        EXPECT_EQ(log.count("ERROR"), 1) << c.what << "\n" << log.text();
        EXPECT_EQ(log.count("fonts/Fixedsys.ttf is not a usable TrueType font"), 1) << c.what;
        EXPECT_EQ(log.count("font texsize"), 0) << c.what;
    }
}

}  // namespace
