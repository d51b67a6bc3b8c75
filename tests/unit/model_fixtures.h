#pragma once
// Helpers of the model tests: KV6 files built in memory, the asset folders
// of the run directory, and the log captured into a string.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "log.h"
#include "network.h"
#include "test_stream.h"

struct kv6_fixture_voxel {
    int x, y, z;  // z counted from the top, as in the file
    uint32_t color;
    uint8_t visfaces, normal;
};

// A KV6 file: header, voxel entries sorted into columns (x outer, y inner),
// the x-slice counts and the column counts.
inline std::vector<uint8_t> kv6_fixture_file(int xs, int ys, int zs, float px, float py, float pz,
                                             std::vector<kv6_fixture_voxel> voxels) {
    std::vector<uint8_t> out;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; i++)
            out.push_back((uint8_t)(v >> (8 * i)));
    };
    auto f32 = [&](float f) {
        uint32_t v;
        memcpy(&v, &f, 4);
        u32(v);
    };
    auto u16 = [&](uint16_t v) {
        out.push_back((uint8_t)v);
        out.push_back((uint8_t)(v >> 8));
    };
    std::vector<std::vector<kv6_fixture_voxel>> columns((size_t)xs * ys);
    for (const auto& v : voxels)
        columns[(size_t)v.x * ys + v.y].push_back(v);
    out.insert(out.end(), {'K', 'v', 'x', 'l'});
    u32(xs);
    u32(ys);
    u32(zs);
    f32(px);
    f32(py);
    f32(pz);
    u32((uint32_t)voxels.size());
    for (const auto& column : columns)
        for (const auto& v : column) {
            u32(v.color);
            u16((uint16_t)v.z);
            out.push_back(v.visfaces);
            out.push_back(v.normal);
        }
    for (int x = 0; x < xs; x++) {
        uint32_t n = 0;
        for (int y = 0; y < ys; y++)
            n += (uint32_t)columns[(size_t)x * ys + y].size();
        u32(n);
    }
    for (const auto& column : columns)
        u16((uint16_t)column.size());
    return out;
}

// Offsets into a fixture file.
constexpr size_t kv6_fixture_numvoxs_at = 28;
inline size_t kv6_fixture_columns_at(const std::vector<uint8_t>& file, int xs, int nvox) {
    return 32 + 8 * (size_t)nvox + 4 * (size_t)xs;
}

inline std::string model_run_dir() {
    const char* dir = getenv("QT_RUN_DIR");
    return dir ? dir : "";
}

// Whether the generated asset set is in the run directory. A run directory
// that is named but lacks it is a failed build, not a reason to skip.
inline bool model_assets_present() {
    std::string dir = model_run_dir();
    if (dir.empty())
        return false;
    bool present = std::filesystem::exists(dir + "/kv6/playertorso.kv6") &&
                   std::filesystem::exists(dir + "/fonts/Fixedsys.ttf");
    EXPECT_TRUE(present) << "no generated asset set in " << dir;
    return present;
}

// Lines logged while it lives.
struct model_log_capture {
    FILE* file = tmpfile();
    model_log_capture() {
        log_threshold(LOG_LEVEL_INFO);
        log_to_file(file);
    }
    std::string text() {
        std::string out = test_read_stream(file);
        fseek(file, 0, SEEK_END);
        return out;
    }
    int count(const std::string& needle) {
        std::string t = text();
        int n = 0;
        for (size_t at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1))
            n++;
        return n;
    }
    ~model_log_capture() {
        log_to_file(nullptr);
        fclose(file);
    }
};

// The match's team colours as the models read them.
inline void model_set_team_colors(uint8_t r1, uint8_t g1, uint8_t b1, uint8_t r2, uint8_t g2, uint8_t b2) {
    game_state.team_1_color = {r1, g1, b1};
    game_state.team_2_color = {r2, g2, b2};
}
