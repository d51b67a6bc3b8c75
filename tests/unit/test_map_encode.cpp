// The map tools: the VXL encoder on hand-built stores and on generated
// terrain (decode gives back the solid/air layout and every surface colour),
// the generator's determinism and features, and the decoder's answer to
// truncated and damaged copies of a real map.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "map.h"
#include "map_vxl.h"
#include "mapgen.h"
#include "rand.h"
#include "core/map_vxl_model.h"

constexpr uint32_t AIR = 0xFFFFFFFFu;
constexpr size_t VOXELS = (size_t)512 * 64 * 512;

struct store {
    std::vector<uint32_t> v = std::vector<uint32_t>(VOXELS, AIR);
    uint32_t& at(int x, int y, int z) { return v[(size_t)x + 512 * ((size_t)z + 512 * (size_t)y)]; }
    uint32_t get(int x, int y, int z) const {
        x = (x + 512) % 512;
        z = (z + 512) % 512;
        return v[(size_t)x + 512 * ((size_t)z + 512 * (size_t)y)];
    }
    bool solid(int x, int y, int z) const { return y >= 0 && y < 64 && get(x, y, z) != AIR; }
};

// What the world shows: open above the top, closed below the bottom, x and z wrap.
static bool surface(const store& s, int x, int y, int z) {
    return s.solid(x, y, z) &&
           (y == 63 || !s.solid(x, y + 1, z) || (y > 0 && !s.solid(x, y - 1, z)) || !s.solid(x - 1, y, z) ||
            !s.solid(x + 1, y, z) || !s.solid(x, y, z - 1) || !s.solid(x, y, z + 1));
}

// Decodes the encoding of `in` and compares: same solids, same surface colours.
static void expect_round_trip(const store& in, const char* what) {
    SCOPED_TRACE(what);
    std::vector<uint8_t> vxl = mapgen_encode_vxl(in.v.data());
    store out;
    ASSERT_EQ(map_load_vxl(vxl.data(), vxl.size(), out.v.data()), 1);
    size_t wrong_solid = 0, wrong_color = 0;
    for (int y = 0; y < 64; y++)
        for (int z = 0; z < 512; z++)
            for (int x = 0; x < 512; x++) {
                wrong_solid += in.solid(x, y, z) != out.solid(x, y, z);
                wrong_color += surface(in, x, y, z) && in.get(x, y, z) != out.get(x, y, z);
            }
    EXPECT_EQ(wrong_solid, 0u);
    EXPECT_EQ(wrong_color, 0u);
    EXPECT_EQ(mapgen_encode_vxl(out.v.data()), vxl) << "encoding the decoded map gives the same bytes";
}

static uint32_t paint(int x, int y, int z) {
    return (uint32_t)((x * 7 + y * 13 + z * 3) & 0xFF) | 0x00FF0000u;  // blue 255: never dirt
}

static void fill(store* s, int x0, int x1, int z0, int z1, int y0, int y1) {
    for (int x = x0; x <= x1; x++)
        for (int z = z0; z <= z1; z++)
            for (int y = y0; y <= y1; y++)
                s->at((x + 512) % 512, y, z) = paint(x, y, z);
}

TEST(MapEncode, EmptyStoreIsOneAirSpanPerColumn) {
    store s;
    std::vector<uint8_t> vxl = mapgen_encode_vxl(s.v.data());
    ASSERT_EQ(vxl.size(), 4u * 512 * 512);
    for (size_t i = 0; i < vxl.size(); i += 4)
        ASSERT_EQ(memcmp(&vxl[i], "\x00\x40\x3F\x00", 4), 0) << "column " << i / 4;
}

TEST(MapEncode, HandBuiltColumnsRoundTrip) {
    store s;
    fill(&s, 100, 102, 100, 102, 0, 63);     // solid column inside a solid block
    fill(&s, 300, 300, 10, 10, 0, 1);        // many spans: two solid, one air, ...
    for (int y = 3; y < 64; y += 3)
        fill(&s, 300, 300, 10, 10, y, std::min(y + 1, 63));
    fill(&s, 10, 10, 300, 300, 40, 63);      // touching the top
    fill(&s, 20, 20, 20, 20, 0, 30);         // a one-voxel gap at y = 31
    fill(&s, 20, 20, 20, 20, 32, 40);
    fill(&s, 400, 402, 400, 402, 0, 50);     // side openings in the middle of a solid run
    s.at(401, 20, 400) = s.at(401, 21, 400) = AIR;
    s.at(402, 10, 401) = AIR;
    fill(&s, 50, 50, 450, 450, 20, 30);      // floating: air down to the bottom
    fill(&s, 511, 513, 250, 252, 0, 63);     // solid across the x edge
    // 200, 200 stays empty.
    expect_round_trip(s, "hand-built");

    std::vector<uint8_t> vxl = mapgen_encode_vxl(s.v.data());
    store out;
    ASSERT_EQ(map_load_vxl(vxl.data(), vxl.size(), out.v.data()), 1);
    EXPECT_NE(out.get(101, 30, 101), paint(101, 30, 101)) << "interior is left to dirt";
    EXPECT_EQ(out.get(401, 21, 401), paint(401, 21, 401)) << "a side opening keeps its colour";
    EXPECT_NE(out.get(401, 30, 401), paint(401, 30, 401));
    EXPECT_NE(out.get(0, 30, 251), paint(0, 30, 251)) << "the edge wraps: x = 511 covers x = 0";
    EXPECT_EQ(out.get(0, 63, 251), paint(0, 63, 251));
    EXPECT_EQ(out.get(200, 10, 200), AIR);
}

TEST(MapGenerate, IsDeterministicAndRoundTrips) {
    store a, b;
    mapgen_generate(1, a.v.data());
    mapgen_generate(1, b.v.data());
    EXPECT_TRUE(a.v == b.v) << "same seed, same map";
    mapgen_generate(2, b.v.data());
    EXPECT_FALSE(a.v == b.v) << "another seed, another map";
    expect_round_trip(a, "generated, seed 1");
}

static int ground_height(const store& s, int x, int z) {
    for (int y = 63; y >= 0; y--)
        if (s.solid(x, y, z))
            return y;
    return -1;
}

TEST(MapGenerate, HasWaterOpenBasesAndItsLandmarks) {
    store s;
    mapgen_generate(1, s.v.data());
    size_t dry = 0;
    for (int z = 0; z < 512; z++)
        for (int x = 0; x < 512; x++) {
            uint32_t w = s.get(x, 0, z);
            ASSERT_NE(w, AIR) << "the bottom layer is water everywhere";
            EXPECT_GT((int)(w >> 16 & 0xFF), (int)(w & 0xFF)) << "water is blue";
            dry += ground_height(s, x, z) > 0;
        }
    EXPECT_GT(dry, 512u * 512 / 2) << "mostly land";
    // Each team side has open level ground around its base.
    for (int base_x : {80, 432}) {
        int open = 0;
        for (int z = 226; z < 286; z++)
            for (int x = base_x - 30; x < base_x + 30; x++)
                open += ground_height(s, x, z) == 6;
        EXPECT_GT(open, 60 * 60 / 2) << "base at x " << base_x;
    }
    EXPECT_FALSE(s.solid(256, 9, 256)) << "tunnel through the ridge";
    EXPECT_TRUE(s.solid(256, 14, 256));
    EXPECT_FALSE(s.solid(195, 12, 300)) << "under the overhang";
    EXPECT_TRUE(s.solid(195, 18, 300));
    EXPECT_TRUE(s.solid(300, 46, 56)) << "floating island";
    EXPECT_FALSE(s.solid(300, 30, 56));
}

TEST(MapVxlReal, TruncatedAndDamagedMapsAreRejectedWithoutHarm) {
    store s;
    mapgen_generate(3, s.v.data());
    std::vector<uint8_t> vxl = mapgen_encode_vxl(s.v.data());
    map_init();
    ASSERT_EQ(map_load_vxl(vxl.data(), vxl.size(), map_voxels), 1);
    std::vector<uint32_t> kept(map_voxels, map_voxels + VOXELS);
    std::mt19937 rng(99);
    std::vector<size_t> lengths = {0, 1, 4, vxl.size() / 2};
    for (size_t cut = 1; cut <= 48; cut++)
        lengths.push_back(vxl.size() - cut);
    for (int i = 0; i < 40; i++)
        lengths.push_back(rng() % vxl.size());
    for (size_t len : lengths) {
        int seed = rand_seed;
        ASSERT_EQ(map_load_vxl(vxl.data(), len, map_voxels), 0) << "cut to " << len << " bytes";
        ASSERT_EQ(rand_seed, seed);
        ASSERT_EQ(memcmp(map_voxels, kept.data(), VOXELS * 4), 0) << "cut to " << len << " bytes";
    }
    // A damaged byte may still leave a sound map; the decoder must agree
    // with the model on which.
    int accepted = 0;
    for (int i = 0; i < 30; i++) {
        std::vector<uint8_t> bad = vxl;
        size_t at = rng() % bad.size();
        bad[at] = (uint8_t)(i < 10 ? bad[at] ^ 0x80 : rng());
        bool sound = model_map(bad.data(), bad.size());
        int got = map_load_vxl(bad.data(), bad.size(), map_voxels);
        ASSERT_EQ(got, sound ? 1 : 0) << "byte " << at;
        if (got) {
            accepted++;
            memcpy(kept.data(), map_voxels, VOXELS * 4);
        } else {
            ASSERT_EQ(memcmp(map_voxels, kept.data(), VOXELS * 4), 0) << "byte " << at;
        }
    }
    RecordProperty("damaged_maps_accepted", accepted);
}

// A map of the first rows only decodes as those rows of the whole map do,
// whatever groups of rows the threads split it into, leaves the other rows
// alone and moves the random generator on by exactly its voxels.
TEST(MapVxlRows, LeadingRowsDecodeAsInTheWholeMap) {
    store s;
    mapgen_generate(5, s.v.data());
    std::vector<uint8_t> vxl = mapgen_encode_vxl(s.v.data());
    rand_seed = 1234;
    store whole;
    ASSERT_EQ(map_load_vxl(vxl.data(), vxl.size(), whole.v.data()), 1);
    constexpr uint32_t UNTOUCHED = 0x5A5A5A5Au;
    std::vector<uint32_t> part(VOXELS);
    for (int rows : {1, 7, 8, 9, 17}) {
        SCOPED_TRACE(rows);
        buffer_reader r = buffer_reader_make(vxl.data(), vxl.size());
        for (int c = 0; c < rows * 512; c++)
            ASSERT_EQ(map_vxl_check_column(&r), nullptr);
        std::fill(part.begin(), part.end(), UNTOUCHED);
        for (int threads : {1, 3}) {
            map_set_decode_threads(threads);
            rand_seed = 1234;
            ASSERT_EQ(map_load_vxl_rows(vxl.data(), r.pos, part.data(), rows), 1);
            int after = rand_seed;
            rand_seed = 1234;
            for (int i = 0; i < rows * 512 * 64; i++)
                rand_next();
            EXPECT_EQ(after, rand_seed);
            size_t wrong = 0, touched = 0;
            for (int y = 0; y < 64; y++)
                for (int z = 0; z < 512; z++)
                    for (int x = 0; x < 512; x++) {
                        size_t i = (size_t)x + 512 * ((size_t)z + 512 * (size_t)y);
                        if (z < rows)
                            wrong += part[i] != whole.v[i];
                        else
                            touched += part[i] != UNTOUCHED;
                    }
            EXPECT_EQ(wrong, 0u);
            EXPECT_EQ(touched, 0u);
        }
        // One byte more than the rows hold, or rows the store has not: refused.
        EXPECT_EQ(map_load_vxl_rows(vxl.data(), r.pos + 1, part.data(), rows), 0);
    }
    EXPECT_EQ(map_load_vxl_rows(vxl.data(), vxl.size(), part.data(), 0), 0);
    EXPECT_EQ(map_load_vxl_rows(vxl.data(), vxl.size(), part.data(), 513), 0);
    map_set_decode_threads(0);
}
