#pragma once
// Text from the two TrueType fonts, baked on demand into one alpha atlas per
// (font, size) and kept until the window changes size. Render thread only.

#include <stb_truetype.h>

struct font {
    stbtt_bakedchar* glyphs;  // characters 31 to 254
    int type;                 // 0 Fixedsys, 1 Terminal
    unsigned int texture_id;
    int width, height;
    float size;  // pixel height baked at (Terminal: 1.5 x the size asked for)
};

enum { FONT_FIXEDSYS = 0, FONT_TERMINAL = 1 };

void font_init(void);
void font_use(int type);
// The cached atlas for the current font and size, baked if needed; null
// for an unknown font type, or for a file that is not a usable TrueType
// font (one ERROR line until the cache is next dropped).
font* font_find(float size);
float font_width(float size, const char* text);
// Top-left of the line at (x, y), y up; the colour is the current GL colour,
// and a dark shadow lies under every glyph. Returns the number of glyphs drawn.
int font_draw(float x, float y, float size, const char* text);
void font_draw_centered(float x, float y, float size, const char* text);
// Pixels the shadow lies right of and below the text of this size.
int font_shadow_offset(float size);
// Drops every baked atlas (on a window resize).
void font_free(void);
// Atlases baked so far, for the log and tests.
int font_cache_count(void);
