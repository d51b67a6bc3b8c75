#pragma once
// Every 2D image the program shows, as a GL texture with its pixels kept in
// memory. Render thread only.
#include <cstdint>

struct texture {
    unsigned int width;  // after any rescale
    int height;
    unsigned int texture_id;  // 0 until created
    uint32_t* pixels;         // RGBA bytes (R lowest), first row = top of the image
};

// The map's top view; its pixels are the map's own overview buffer, which
// the chunk workers keep writing and the chunk module re-uploads per chunk.
extern texture texture_minimap;
// Radial fog gradient (512 x 512) sampled by the spherical fog.
extern texture texture_gradient;

// Builds the computed images. Needs a GL context and the map's overview.
void texture_init(void);
// (Re)uploads from memory; ownership of pixels passes to the record. The GL
// name is made on the first call for a record and kept afterwards.
void texture_create(texture* t, int width, int height, uint32_t* pixels);
// Rescales the pixels if the GPU cannot take the size (never below
// minimum_limit; the extension-less path rounds up to powers of two).
void texture_resize_pow2(texture* t, int minimum_limit);
// Fills 512 x 512 pixels: the current fog colour, transparent at the centre,
// opaque from 256 pixels out.
void texture_fill_fog_gradient(uint32_t* pixels);
