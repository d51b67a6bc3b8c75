// KV6 loading: the file layout as read, files that do not add up, the
// normal table, and mutated files (a read outside the file stops the test
// under ASan).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/kv6_fixtures.h"
#include "log.h"
#include "model_kv6.h"

namespace {

TEST(ModelLoad, ColumnsInFileOrderHeightFlippedNormalInTheHighByte) {
    std::vector<uint8_t> file = kv6_fixture_small();
    kv6_data m = {};
    ASSERT_TRUE(kv6_load(&m, file.data(), file.size()));
    EXPECT_EQ(m.xsiz, 2);
    EXPECT_EQ(m.ysiz, 3);
    EXPECT_EQ(m.zsiz, 5);
    EXPECT_FLOAT_EQ(m.xpiv, 1.0f);
    EXPECT_FLOAT_EQ(m.ypiv, 1.5f);
    EXPECT_FLOAT_EQ(m.zpiv, 1.0f) << "counted from the bottom: zsiz - file pivot";
    ASSERT_EQ(m.voxel_count, 4);
    struct Expect {
        int x, y, z;
        uint32_t color;
        uint8_t faces;
    };
    const Expect expect[] = {
        {0, 0, 4, 0x07123456, 0x3F},  // file z 0 is the top
        {0, 0, 1, 0xFF000000, 0x10},  // the file's high byte is dropped, team black kept
        {1, 0, 2, 0x00000001, 0x01},
        {1, 2, 0, 0x09ABCDEF, 0x20},
    };
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(m.voxels[i].x, expect[i].x) << i;
        EXPECT_EQ(m.voxels[i].y, expect[i].y) << i;
        EXPECT_EQ(m.voxels[i].z, expect[i].z) << i;
        EXPECT_EQ(m.voxels[i].color, expect[i].color) << i;
        EXPECT_EQ(m.voxels[i].visfaces, expect[i].faces) << i;
    }
    free(m.voxels);
}

void put_u32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        f[at + i] = (uint8_t)(v >> (8 * i));
}

TEST(ModelLoad, FilesThatDoNotAddUpLeaveTheModelEmptyWithOneWarning) {
    const std::vector<uint8_t> good = kv6_fixture_small();
    const size_t columns = kv6_fixture_columns_at(good, 2, 4);
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
    };
    std::vector<Case> cases;
    auto with = [&](const char* what, auto edit) {
        std::vector<uint8_t> f = good;
        edit(f);
        cases.push_back({what, f});
    };
    with("columns claim more voxels than the table", [&](auto& f) { f[columns + 2] = 3; });
    with("numvoxs runs past the end", [&](auto& f) { put_u32(f, kv6_fixture_numvoxs_at, 0xFFFFFFFFu); });
    with("size out of range", [&](auto& f) { put_u32(f, 4, 100000); });
    with("column table past the end", [&](auto& f) { put_u32(f, 8, 30000); });
    // One column of a 1 x 1 x 1 box holding two voxels.
    cases.push_back({"more voxels than the box holds",
                     kv6_fixture_file(1, 1, 1, 0, 0, 0, {{0, 0, 0, 0x111111, 1, 0}, {0, 0, 0, 0x222222, 1, 0}})});
    for (size_t n = 0; n < good.size(); n += 3)
        cases.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.begin() + n)});

    for (const Case& c : cases) {
        // A model loaded before must not keep its old voxels.
        kv6_data m = {};
        ASSERT_TRUE(kv6_load(&m, good.data(), good.size()));
        model_log_capture log;
        EXPECT_FALSE(kv6_load(&m, c.file.data(), c.file.size())) << c.what << " " << c.file.size();
        EXPECT_EQ(m.voxel_count, 0) << c.what;
        EXPECT_EQ(m.voxels, nullptr) << c.what;
        EXPECT_EQ(m.xsiz + m.ysiz + m.zsiz, 0) << c.what;
        EXPECT_EQ(log.count("WARN"), 1) << c.what << "\n" << log.text();
    }
}

TEST(ModelLoad, TheTrailingPaletteIsIgnored) {
    std::vector<uint8_t> file = kv6_fixture_small();
    file.insert(file.end(), 768 + 4, 0x5A);
    kv6_data m = {};
    ASSERT_TRUE(kv6_load(&m, file.data(), file.size()));
    EXPECT_EQ(m.voxel_count, 4);
    free(m.voxels);
}

TEST(ModelNormals, SpiralEntriesAndTheByteNormals) {
    const auto& t = kv6_normal_table();
    EXPECT_FLOAT_EQ(t[0][0], 0.08847f);
    EXPECT_FLOAT_EQ(t[0][1], 0.0f);
    EXPECT_FLOAT_EQ(t[0][2], -0.99608f);
    EXPECT_FLOAT_EQ(t[255][2], 1.0f);
    for (int i = 0; i < 256; i++) {
        float len = sqrtf(t[i][0] * t[i][0] + t[i][1] * t[i][1] + t[i][2] * t[i][2]);
        EXPECT_NEAR(len, 1.0f, 2e-5f) << i;
        EXPECT_FLOAT_EQ(t[i][0] * 100000.0f, roundf(t[i][0] * 100000.0f)) << "five decimals " << i;
    }
    struct Case {
        int index;
        int8_t x, y, z;
    };
    // GL frame: (x, -z, y) of the file's axes, times 128, truncated.
    const Case cases[] = {{255, 0, -128, 0}, {0, 11, 127, 0}};
    for (const Case& c : cases) {
        int8_t n[3];
        kv6_normal_bytes(c.index, n);
        EXPECT_EQ(n[0], c.x) << c.index;
        EXPECT_EQ(n[1], c.y) << c.index;
        EXPECT_EQ(n[2], c.z) << c.index;
    }
}

// Mutations of a real model file with a fixed seed: every result either
// loads with its voxels inside the box or leaves the model empty. Under
// ASan (make asan) a read outside the exact-size copy would stop the test.
TEST(ModelFuzz, MutatedFilesLoadInsideTheirBoxOrNotAtAll) {
    std::vector<uint8_t> base = kv6_fixture_file(4, 3, 6, 2, 1.5f, 6,
                                                 {{0, 0, 0, 0x123456, 0x3F, 3}, {1, 2, 5, 0x000000, 0x10, 200},
                                                  {3, 1, 2, 0x808080, 0x01, 255}, {3, 1, 3, 0x404040, 0x02, 0}});
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    log_threshold(LOG_LEVEL_ERROR);
    int loaded = 0;
    for (int round = 0; round < 3000; round++) {
        std::vector<uint8_t> f = base;
        int edits = 1 + next() % 4;
        for (int e = 0; e < edits; e++) {
            switch (next() % 4) {
                case 0: f[next() % f.size()] ^= (uint8_t)(1 << (next() % 8)); break;
                case 1: f[next() % f.size()] = (uint8_t)next(); break;
                case 2: f.resize(next() % (f.size() + 1)); break;
                case 3:  // a header field set to something extreme
                    if (f.size() >= 32) {
                        uint32_t v = (next() % 2) ? 0xFFFFFFFFu : next() % 70000;
                        size_t at = 4 + 4 * (next() % 7);
                        for (int i = 0; i < 4; i++)
                            f[at + i] = (uint8_t)(v >> (8 * i));
                    }
                    break;
            }
            if (f.empty())
                break;
        }
        // An exact-size heap copy, so any read past the end is outside the allocation.
        uint8_t* copy = (uint8_t*)malloc(std::max<size_t>(f.size(), 1));
        memcpy(copy, f.data(), f.size());
        kv6_data m = {};
        bool ok = kv6_load(&m, copy, f.size());
        free(copy);
        if (ok) {
            loaded++;
            for (int i = 0; i < m.voxel_count; i++)
                ASSERT_TRUE(m.voxels[i].x < m.xsiz && m.voxels[i].y < m.ysiz) << round;
        } else {
            ASSERT_EQ(m.voxel_count, 0) << round;
            ASSERT_EQ(m.voxels, nullptr) << round;
        }
        kv6_clear(&m);
    }
    log_threshold(LOG_LEVEL_INFO);
    EXPECT_GT(loaded, 100) << "some mutations keep the file valid";
}

}  // namespace
