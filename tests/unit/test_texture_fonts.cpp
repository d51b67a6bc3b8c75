// Font files the glyph baker cannot use: refused before baking (no GL
// context is needed to get that far), reported once, and no text drawn.
#include <gtest/gtest.h>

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
    auto be = [&](uint32_t v, int bytes) {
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
