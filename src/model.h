#pragma once
// KV6 voxel models: loading, the table of the 21 models, and drawing as
// shaded cubes or as point sprites. Render thread only.
#include <array>
#include <cstddef>
#include <cstdint>

#include "gfx.h"

struct kv6_voxel {
    int16_t x, y;
    int16_t z;          // 0 = bottom
    uint8_t visfaces;   // visible-face bits
    uint32_t color;     // low 24 bits 0xRRGGBB, high 8 bits the normal index
};

struct kv6_model {
    uint16_t xsiz, ysiz, zsiz;
    float xpiv, ypiv, zpiv;  // zpiv counts from the bottom
    uint8_t has_display_list;
    uint8_t built_points;  // the style the geometry was built in
    uint8_t colorize;  // recoloured from red, green, blue at every draw
    gfx_displaylist display_list[3];  // team 1, team 2, neutral
    kv6_voxel* voxels;
    int voxel_count;
    float scale;  // world units per voxel
    // Colorize models only: the arrays are kept; colors holds RGBA per
    // vertex followed by an equally long copy of the colours as built.
    uint8_t* colors;
    float* vertices;
    int8_t* normals;
    int size;
    float red, green, blue;
};

extern kv6_model model_playerdead, model_playerhead, model_playertorso, model_playertorsoc,
    model_playerarms, model_playerleg, model_playerlegc, model_intel, model_cp, model_semi,
    model_smg, model_shotgun, model_spade, model_block, model_grenade, model_semitracer,
    model_smgtracer, model_shotguntracer, model_semicasing, model_smgcasing, model_shotguncasing;

// The 256 unit normals of the format's normal index, in the file's axes (z
// down): an equal-area spiral rounded to five decimals, entry 255 (0, 0, 1).
const std::array<std::array<float, 3>, 256>& kv6_normal_table(void);

// Fills sizes, pivots and voxels from the file's bytes. A file that is
// truncated or whose tables do not add up leaves the model empty (sizes 0,
// no voxels) with one WARN line naming the file; returns whether it loaded.
// The magic is the caller's to check.
bool kv6_load(kv6_model* model, const uint8_t* data, size_t length, const char* name = "KV6 model");
// Frees the voxels; sizes and pivots 0 (an unloaded model).
void kv6_clear(kv6_model* model);
void kv6_init(void);
// Builds on first use (the cube style's building call draws nothing), then
// draws at the current GL matrices with the team's colours: (team & 255) mod 3.
void kv6_render(kv6_model* model, int team);
void kv6_set_light(int x, int y, int z);
void kv6_refresh(kv6_model* model);
void kv6_refresh_team(void);
void kv6_refresh_all(void);
// Widens box (min x, min y, min z, max x, max y, max z) in x and y by the
// model box's corners under projection x view x model. No GL call.
void kv6_screen_bounds(const kv6_model* model, float box[6]);
// Whether the ray (origin, direction) hits the world box around the model's
// corners under the current matrix. No GL call.
bool kv6_intersect(const kv6_model* model, const float ray[6]);
// Signed-byte normal of a voxel's normal index in the model's GL frame (y up).
void kv6_normal_bytes(int index, int8_t out[3]);
