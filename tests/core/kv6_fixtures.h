#pragma once
// KV6 files built in memory for the loader's tests, and the log captured
// into a string. Core only: the core tests use it, and so do the client's.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "log.h"
#include "unit/test_stream.h"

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

inline std::vector<uint8_t> kv6_fixture_small(void) {
    // 2 x 3 x 5; voxels listed out of order, the file sorts them into columns.
    return kv6_fixture_file(2, 3, 5, 1.0f, 1.5f, 4.0f,
                            {{1, 2, 4, 0x00ABCDEF, 0x20, 9},
                             {0, 0, 0, 0x00123456, 0x3F, 7},
                             {0, 0, 3, 0xFF000000, 0x10, 255},
                             {1, 0, 2, 0x00000001, 0x01, 0}});
}
