#pragma once
// KV6 model files: the voxels and pivots a file holds, decoded through the
// bounded reader. No GL: drawing is the client's (model.h).
#include <array>
#include <cstddef>
#include <cstdint>

struct kv6_voxel {
    int16_t x, y;
    int16_t z;          // 0 = bottom
    uint8_t visfaces;   // visible-face bits
    uint32_t color;     // low 24 bits 0xRRGGBB, high 8 bits the normal index
};

struct kv6_data {
    uint16_t xsiz, ysiz, zsiz;
    float xpiv, ypiv, zpiv;  // zpiv counts from the bottom
    kv6_voxel* voxels;
    int voxel_count;
};

// The 256 unit normals of the format's normal index, in the file's axes (z
// down): an equal-area spiral rounded to five decimals, entry 255 (0, 0, 1).
const std::array<std::array<float, 3>, 256>& kv6_normal_table(void);

// Fills sizes, pivots and voxels from the file's bytes. A file that is
// truncated or whose tables do not add up leaves the model empty (sizes 0,
// no voxels) with one WARN line naming the file; returns whether it loaded.
// The magic is the caller's to check.
bool kv6_load(kv6_data* model, const uint8_t* data, size_t length, const char* name = "KV6 model");
// Frees the voxels; sizes and pivots 0 (an unloaded model).
void kv6_clear(kv6_data* model);
// Signed-byte normal of a voxel's normal index in the model's GL frame (y up).
void kv6_normal_bytes(int index, int8_t out[3]);
