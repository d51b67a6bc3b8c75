#pragma once
// The preview tool: a CPU renderer for KV6 models (z-buffered shaded cubes)
// and sheets of the generated images, flags and sounds, for looking at.
#include <string>
#include <vector>

#include "assetgen.h"

// Column-major 4 x 4 matrix with the engine's post-multiplying operations.
struct prev_mat {
    float m[16];
};

prev_mat prev_identity(void);
prev_mat prev_mul(const prev_mat& a, const prev_mat& b);
void prev_translate(prev_mat* m, float x, float y, float z);
void prev_rotate(prev_mat* m, float degrees, float x, float y, float z);
void prev_scale(prev_mat* m, float s);
// Turns the local +X axis onto the direction (two rotations).
void prev_point_to(prev_mat* m, float x, float y, float z);
// point_to followed by 90 degrees about y: the local +Z axis faces the direction.
void prev_face(prev_mat* m, float x, float y, float z);
void prev_transform(const prev_mat& m, const float in[3], float out[4]);

struct prev_model {
    std::string name;
    float scale;
    kv6file_model file;
    bool loaded;
};
bool prev_model_load(prev_model* m, const std::string& path, float scale);

struct prev_image {
    int w, h;
    std::vector<float> rgb;
    std::vector<float> depth;
};
prev_image prev_image_make(int w, int h, float r, float g, float b);

struct prev_camera {
    prev_mat view, projection;
    float light[3];  // towards the light, world frame
};
prev_camera prev_camera_look(const float eye[3], const float at[3], float fov_degrees, float aspect);

// Draws a model at the matrix; black voxels take 0.75 x the team colour.
void prev_draw_model(prev_image* img, const prev_camera* cam, const prev_mat& model_matrix, const prev_model* m,
                     const float team[3]);
// A flat square tile in the world, for floors.
void prev_draw_quad(prev_image* img, const prev_camera* cam, const float corners[4][3], const float rgb[3]);
void prev_draw_line(prev_image* img, const prev_camera* cam, const float a[3], const float b[3], const float rgb[3]);
// Screen-space box of a model's corners under the matrix, for fitting views.
void prev_model_bounds(const prev_model* m, const prev_mat& model_matrix, float lo[3], float hi[3]);

// Sheets: an RGB canvas written as PNG, text labels with the font.
struct prev_sheet {
    int w, h;
    std::vector<uint8_t> rgba;
};
prev_sheet prev_sheet_make(int w, int h, uint32_t rgb);
void prev_sheet_put(prev_sheet* s, const prev_image* img, int x, int y);
void prev_sheet_pixel(prev_sheet* s, int x, int y, uint32_t rgb, float alpha);
void prev_sheet_text(prev_sheet* s, const std::vector<uint8_t>& font, int x, int y, float size, uint32_t rgb,
                     const std::string& text);
bool prev_sheet_save(const prev_sheet* s, const std::string& path);
// Downsamples an image rendered at twice the size.
prev_image prev_image_half(const prev_image* img);

bool prev_images_sheet(const std::string& run, const std::string& out, const std::vector<uint8_t>& font);
bool prev_flags_sheet(const std::string& run, const std::string& out, const std::vector<uint8_t>& font);
bool prev_sounds_sheet(const std::string& run, const std::string& out, const std::vector<uint8_t>& font);
