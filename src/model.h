#pragma once
// KV6 voxel models: loading, the table of the 21 models, and drawing as
// shaded cubes or as point sprites. Render thread only.
#include <array>
#include <cstddef>
#include <cstdint>

#include "gfx.h"
#include "model_kv6.h"

// A loaded model (sizes, pivots and voxels from kv6_data) with what drawing adds.
struct kv6_model : kv6_data {
    uint8_t has_display_list;
    uint8_t built_points;  // the style the geometry was built in
    uint8_t colorize;  // recoloured from red, green, blue at every draw
    gfx_displaylist display_list[3];  // team 1, team 2, neutral
    float scale;  // world units per voxel
    // Colorize models only: the arrays are kept; colors holds RGBA per
    // vertex followed by an equally long copy of the colours as built.
    uint8_t* colors;
    float* vertices;
    int8_t* normals;
    int size;
    float red, green, blue;
};

// Program: loaded once at start-up; the geometry is built on first use.
extern kv6_model model_playerdead, model_playerhead, model_playertorso, model_playertorsoc,
    model_playerarms, model_playerleg, model_playerlegc, model_intel, model_cp, model_semi,
    model_smg, model_shotgun, model_spade, model_block, model_grenade, model_semitracer,
    model_smgtracer, model_shotguntracer, model_semicasing, model_smgcasing, model_shotguncasing;

void kv6_init(void);
// What a weapon draws: its gun, its tracer, its casing. A weapon outside
// the table draws as the rifle.
enum { KV6_WEAPON_GUN = 0, KV6_WEAPON_TRACER = 1, KV6_WEAPON_CASING = 2 };
kv6_model* kv6_weapon_model(int weapon, int kind);
// Builds on first use (the cube style's building call draws nothing), then
// draws at the current GL matrices with the team's colours: (team & 255) mod 3.
void kv6_render(kv6_model* model, int team);
void kv6_set_light(int x, int y, int z);
void kv6_refresh(kv6_model* model);
// The team models' colours take effect at their next build (kv6_refresh_team).
void kv6_set_team_colors(const uint8_t first[3], const uint8_t second[3]);
void kv6_refresh_team(void);
void kv6_refresh_all(void);
// Widens box (min x, min y, min z, max x, max y, max z) in x and y by the
// model box's corners under projection x view x model. No GL call.
void kv6_screen_bounds(const kv6_model* model, float box[6]);
// Whether the ray (origin, direction) hits the world box around the model's
// corners under the current matrix. No GL call.
bool kv6_intersect(const kv6_model* model, const float ray[6]);
