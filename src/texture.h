#pragma once
// Every 2D image the program shows, as a GL texture with its pixels kept in
// memory: the PNG files of the asset set and three computed images. Render
// thread only.
#include <cstdint>

struct texture {
    unsigned int width;  // after any rescale
    int height;
    unsigned int texture_id;  // 0 until created
    uint32_t* pixels;         // RGBA bytes (R lowest), first row = top of the image
};

// Program: loaded once at start-up.
extern texture texture_splash, texture_health, texture_block, texture_grenade, texture_semiammo,
    texture_smgammo, texture_shotgunammo, texture_semi, texture_smg, texture_shotgun, texture_white,
    texture_target, texture_indicator, texture_player, texture_medical, texture_intel,
    texture_command, texture_tracer;
// Program: the menus' images, loaded once at start-up.
extern texture texture_ui_wait, texture_ui_join, texture_ui_reload, texture_ui_bg, texture_ui_input,
    texture_ui_box_empty, texture_ui_box_check, texture_ui_arrow, texture_ui_flags,
    texture_ui_alert;
// Program: block-colour palette, 64 x 64: 8 shades across, 8 hues down, 6 x 6 cells.
extern texture texture_color_palette;
// Program: the map's top view; its pixels are the map's own overview buffer,
// which the chunk workers keep writing and the chunk module re-uploads per chunk.
extern texture texture_minimap;
// Match: radial fog gradient (512 x 512) sampled by the spherical fog, made
// again with every new fog colour.
extern texture texture_gradient;

// Loads the 28 images, then builds the computed ones. Needs a GL context
// and the map's overview.
void texture_init(void);
// Decodes a PNG into the record and uploads it. A file that cannot be read
// or decoded gives one WARN line and leaves the record as it was.
void texture_load(texture* t, const char* path);
// (Re)uploads from memory; ownership of pixels passes to the record. The GL
// name is made on the first call for a record and kept afterwards.
void texture_create(texture* t, int width, int height, uint32_t* pixels);
// Rescales the pixels if the GPU cannot take the size (never below
// minimum_limit; the extension-less path rounds up to powers of two).
void texture_resize_pow2(texture* t, int minimum_limit);
// The rescale itself, with what the GPU offers given: the size limit and
// whether it takes sizes that are not powers of two. No GL call.
void texture_rescale(texture* t, int limit, bool non_power_of_two);
// 0: nearest, 1: linear, for minification and magnification; other modes change nothing.
void texture_filter(texture* t, int mode);
// Quads with the top-left corner at (x, y), w to the right and h downwards
// (y up); the colour is the current GL colour.
void texture_draw(texture* t, float x, float y, float w, float h);
void texture_draw_part(texture* t, float x, float y, float w, float h, float u, float v, float us, float vs);
// A w x h quad centred at (x, y), turned counter-clockwise by angle (radians).
void texture_draw_rotated(texture* t, float x, float y, float w, float h, float angle);
// The same quads with whatever texture and blending are in place.
void texture_draw_plain(float x, float y, float w, float h);
void texture_draw_plain_rotated(float x, float y, float w, float h, float angle);
// Texture coordinates of a country's cell in texture_ui_flags (cells of
// 0.0703125 x 0.046875); an unknown code gives the "unknown" cell (0, 0.9375).
void texture_flag_cell(const char* code, float* u, float* v);
// Palette cell colour, 0x00BBGGRR: shades 0..3 darken the hue, 4..7 lighten it.
uint32_t palette_color(int shade, int hue);
// Fills 512 x 512 pixels: the current fog colour, transparent at the centre,
// opaque from 256 pixels out.
void texture_fill_fog_gradient(uint32_t* pixels);
