// The generated PNG images: each decodes to RGBA at a size that fits where
// the screens draw it; the gun sights leave the view clear, the input field
// stretches cleanly, and the flag atlas follows the country-code order.
#include <gtest/gtest.h>
#include <lodepng.h>

#include <cstring>
#include <sstream>

#include "assets_test_util.h"

namespace {

// The shape is a rule on the proportions, except for EXACT, which fixes both sides in pixels. ANY
// leaves the proportions unchecked.
enum image_shape { ANY, SQUARE, FOUR_THREE, EXACT };

struct image_row {
    const char* path;
    image_shape shape;
    unsigned w, h;  // EXACT only
};

// The 28 images of the texture table and the shape each screen draws them in.
const image_row image_table[28] = {
    {"png/splash.png", FOUR_THREE, 0, 0},  {"png/health.png", SQUARE, 0, 0},
    {"png/block.png", SQUARE, 0, 0},       {"png/grenade.png", SQUARE, 0, 0},
    {"png/semiammo.png", SQUARE, 0, 0},    {"png/smgammo.png", SQUARE, 0, 0},
    {"png/shotgunammo.png", SQUARE, 0, 0}, {"png/semi.png", FOUR_THREE, 0, 0},
    {"png/smg.png", FOUR_THREE, 0, 0},     {"png/shotgun.png", FOUR_THREE, 0, 0},
    {"png/white.png", ANY, 0, 0},          {"png/target.png", EXACT, 16, 16},
    {"png/indicator.png", SQUARE, 0, 0},   {"png/player.png", SQUARE, 0, 0},
    {"png/medical.png", SQUARE, 0, 0},     {"png/intel.png", SQUARE, 0, 0},
    {"png/command.png", SQUARE, 0, 0},     {"png/tracer.png", SQUARE, 0, 0},
    {"png/ui/wait.png", SQUARE, 0, 0},     {"png/ui/join.png", SQUARE, 0, 0},
    {"png/ui/reload.png", SQUARE, 0, 0},   {"png/ui/bg.png", SQUARE, 0, 0},
    {"png/ui/input.png", ANY, 0, 0},       {"png/ui/box_empty.png", SQUARE, 0, 0},
    {"png/ui/box_check.png", SQUARE, 0, 0}, {"png/ui/arrow.png", SQUARE, 0, 0},
    {"png/ui/flags.png", EXACT, 256, 256}, {"png/ui/alert.png", SQUARE, 0, 0},
};

// Pixels lie row by row, four bytes each in the order R, G, B, A. In an image 16 wide, at(2, 1)
// points to byte (16 + 2) * 4 = 72. Nothing checks the bounds, so callers must keep x below w and
// y below h.
struct image {
    unsigned w = 0, h = 0;
    std::vector<uint8_t> rgba;
    const uint8_t* at(unsigned x, unsigned y) const { return &rgba[((size_t)y * w + x) * 4]; }
};

// Returns an empty string on success and the reason otherwise, so that comparing the result with
// "" prints the reason when a test fails.
std::string image_load(const std::string& name, image* out) {
    std::vector<uint8_t> file;
    if (!assets_read(assets_run_dir() + "/" + name, &file))
        return name + " is missing";
    // lodepng converts whatever colour type the file has to 8-bit RGBA and allocates the buffer
    // itself. The pixels are copied into the vector, after which the buffer has to be released
    // here.
    unsigned char* data = nullptr;
    unsigned error = lodepng_decode32(&data, &out->w, &out->h, file.data(), file.size());
    if (error)
        return name + ": " + lodepng_error_text(error);
    out->rgba.assign(data, data + (size_t)out->w * out->h * 4);
    free(data);
    return "";
}

TEST(AssetsImages, EveryImageDecodesToTheShapeItIsDrawnIn) {
    ASSETS_REQUIRE_RUN_DIR();
    for (const image_row& row : image_table) {
        image img;
        ASSERT_EQ(image_load(row.path, &img), "");
        EXPECT_GT(img.w * img.h, 0u) << row.path;
        EXPECT_LE(std::max(img.w, img.h), 2048u) << row.path << " is larger than any GPU needs";
        // The 4:3 rule is cross-multiplied to stay in whole numbers: 800 x 600 gives 2400 on both
        // sides, while a division could round a near miss into a match.
        switch (row.shape) {
        case SQUARE: EXPECT_EQ(img.w, img.h) << row.path; break;
        case FOUR_THREE: EXPECT_EQ(img.w * 3, img.h * 4) << row.path << " is drawn at 4:3"; break;
        case EXACT:
            EXPECT_EQ(img.w, row.w) << row.path;
            EXPECT_EQ(img.h, row.h) << row.path;
            break;
        case ANY: break;
        }
        // Alpha is the fourth byte of each pixel, hence the start at 3 and the step of 4. A single
        // pixel with non-zero alpha is enough, and the search ends there.
        bool visible = false;
        for (size_t i = 3; i < img.rgba.size() && !visible; i += 4)
            visible = img.rgba[i] > 0;
        EXPECT_TRUE(visible) << row.path << " is fully transparent";
    }
}

TEST(AssetsImages, PlainQuadsAndSightsHaveTheRightTransparency) {
    ASSETS_REQUIRE_RUN_DIR();
    image white;
    ASSERT_EQ(image_load("png/white.png", &white), "");
    for (size_t i = 0; i < white.rgba.size(); i++)
        ASSERT_EQ(white.rgba[i], 255) << "png/white.png must be opaque white: it tints bars";
    // A sight covers the screen: the middle of the view must stay see-through.
    for (const char* sight : {"png/semi.png", "png/smg.png", "png/shotgun.png"}) {
        image img;
        ASSERT_EQ(image_load(sight, &img), "");
        // Samples a 20 x 20 grid, 6 pixels apart, from 60 before the centre to 54 past it. More
        // than 300 of the 400 samples must have alpha below 32, which leaves room for the sight's
        // own marks. The coordinates are unsigned, so the image must be at least 120 pixels on
        // each side or the subtraction wraps.
        int clear = 0;
        for (unsigned dy = 0; dy < 20; dy++)
            for (unsigned dx = 0; dx < 20; dx++)
                clear += img.at(img.w / 2 - 60 + dx * 6, img.h / 2 - 60 + dy * 6)[3] < 32 ? 1 : 0;
        EXPECT_GT(clear, 300) << sight << ": the view around the centre is covered";
    }
}

TEST(AssetsImages, InputFieldMiddleSliceStretchesCleanly) {
    ASSETS_REQUIRE_RUN_DIR();
    image img;
    ASSERT_EQ(image_load("png/ui/input.png", &img), "");
    // The slice limits below rely on this division being exact. For a width of 64 they cover
    // columns 16 to 47, each compared with column 16 of the same row, so the colour may still
    // change from row to row.
    ASSERT_EQ(img.w % 4, 0u) << "the caps are a quarter of the width each";
    // The middle half is stretched to any width: every column must be the same.
    for (unsigned y = 0; y < img.h; y++)
        for (unsigned x = img.w / 4; x < img.w * 3 / 4; x++)
            ASSERT_EQ(memcmp(img.at(x, y), img.at(img.w / 4, y), 4), 0) << "column " << x << " row " << y;
}

// The codes in atlas order, as the server browser looks them up.
const char* const flag_order =
    "AD AE AF AG AI AL AM AN AO AQ AR AS AT AU AW AX AZ BA BB BD BE BF BG BH BI BJ BL BM BN BO BR BS BT BV BW BY "
    "BZ CA CC CD CF CG CH CI CK CL CM CN CO CR CS CU CV CX CY CZ DE DJ DK DM DO DZ EC EE EG EH ER ES ET FI FJ FK "
    "FM FO FR FX GA GB GD GE GF GG GH GI GL GM GN GP GQ GR GS GT GU GW GY HK HM HN HR HT HU ID IE IL IN IO IQ IR "
    "IS IT JE JM JO JP KE KG KH KI KM KN KP KR KW KY KZ LA LAN LB LC LI LK LR LS LT LU LV LY MA MC MD ME MF MG MH "
    "MK ML MM MN MO MP MQ MR MS MT MU MV MW MX MY MZ NA NC NE NF NG NI NL NO NP NR NU NZ OM PA PE PF PG PH PK PL "
    "PM PN PR PS PT PW PY QA RE RO RS RU RW SA SB SC SD SE SG SH SI SJ SK SL SM SN SO SR ST SV SY SZ TC TD TF TG "
    "TH TJ TK TL TM TN TO TP TR TT TV TW TZ UA UG UM US UY UZ VA VC VE VG VI VN VU WF WS XT YE YT YU ZA ZM ZW";

// Cells are 18 x 12 pixels, 14 to a row, in the order of codes, which must be filled before
// pixel() is called. BD has index 19, so its cell is in column 5 of row 1 and starts at (90, 12).
// The 251 codes end at y = 216, clear of the unknown cell at y = 240. The image must measure at
// least 252 pixels each way.
struct flag_atlas {
    image img;
    std::vector<std::string> codes;
    // Pixel (x, y) of the cell of `code`, or of the unknown cell.
    const uint8_t* pixel(const std::string& code, unsigned x, unsigned y) const {
        // A code that isn't in the list falls through to the unknown cell without any error. Keep
        // x below 18 and y below 12, or the pixel belongs to a neighbouring cell.
        for (size_t i = 0; i < codes.size(); i++)
            if (codes[i] == code)
                return img.at((unsigned)(i % 14) * 18 + x, (unsigned)(i / 14) * 12 + y);
        return img.at(x, 240 + y);
    }
};

// Each channel may be off by up to 39, which allows for shading, but alpha must be exactly 255.
// For a red of 188, values from 149 to 227 pass.
bool near_colour(const uint8_t* p, int r, int g, int b) {
    return std::abs(p[0] - r) < 40 && std::abs(p[1] - g) < 40 && std::abs(p[2] - b) < 40 && p[3] == 255;
}

TEST(AssetsImages, FlagAtlasFollowsTheCodeOrder) {
    ASSETS_REQUIRE_RUN_DIR();
    flag_atlas atlas;
    ASSERT_EQ(image_load("png/ui/flags.png", &atlas.img), "");
    std::istringstream words(flag_order);
    for (std::string code; words >> code;)
        atlas.codes.push_back(code);
    // The list is built from adjacent string literals, so a lost space at the end of one would
    // merge two codes into one word. The count catches that before cells are looked up by index.
    ASSERT_EQ(atlas.codes.size(), 251u);
    for (const std::string& code : atlas.codes)
        EXPECT_EQ(atlas.pixel(code, 9, 6)[3], 255) << code << ": the cell is empty in the middle";
    EXPECT_EQ(atlas.pixel("unknown", 9, 6)[3], 255) << "the unknown cell at (0, 240) is empty";

    // Coordinates are relative to the flag's cell. Flags with stripes get two spots, which shows
    // their direction as well: FR differs from left to right, DE from top to bottom. ZW is the
    // last code, so a cell missing or added anywhere earlier in the atlas would shift it.
    struct spot {
        const char* code;
        unsigned x, y;
        int r, g, b;
    } spots[] = {
        {"JP", 9, 6, 188, 0, 45},    {"JP", 1, 1, 255, 255, 255}, {"FR", 2, 6, 0, 35, 149},
        {"FR", 15, 6, 237, 41, 57},  {"DE", 9, 1, 0, 0, 0},       {"DE", 9, 10, 255, 206, 0},
        {"IT", 2, 6, 0, 146, 70},    {"UA", 9, 2, 0, 87, 183},    {"UA", 9, 9, 255, 215, 0},
        {"ZW", 17, 0, 0, 100, 0},      {"AD", 2, 6, 0, 24, 168},    {"ZA", 16, 1, 222, 56, 49},
    };
    for (const spot& s : spots)
        EXPECT_TRUE(near_colour(atlas.pixel(s.code, s.x, s.y), s.r, s.g, s.b))
            << s.code << " at (" << s.x << ", " << s.y << ") is not the colour of its flag";

    // The local-network sign and the unknown cell must not look alike.
    int differ = 0;
    // Compares all 18 x 12 = 216 pixels, alpha included. More than 100 must differ, so a few stray
    // pixels don't count as a different sign.
    for (unsigned y = 0; y < 12; y++)
        for (unsigned x = 0; x < 18; x++)
            differ += memcmp(atlas.pixel("LAN", x, y), atlas.pixel("unknown", x, y), 4) ? 1 : 0;
    EXPECT_GT(differ, 100);
}

}  // namespace
