// Images from drawing statements: antialiased shapes (4 x 4 samples per
// pixel), gradients, stripes, text from a TrueType font. The same statements
// draw the flags of the atlas inside their 18 x 12 cells.
#include <lodepng.h>
#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "assetgen.h"
#include "log.h"

// Limits the sides of an image as well as the text size and glyph bitmaps, and so how much memory
// a line of the data file can ask for.
constexpr int RASTER_MAX_SIDE = 2048;
constexpr int RASTER_SAMPLES = 4;  // per axis

// Pixels are stored row by row as four floats, red, green, blue and alpha, and start as
// transparent black. The cast to size_t comes first so that the product is not computed in int.
raster raster_make(int w, int h) {
    raster r{w, h, {}};
    r.px.assign((size_t)w * h * 4, 0.0f);
    return r;
}

// Origin at zero and a clip as large as the image, so statement coordinates are plain pixels.
raster_view raster_whole(const raster* r) {
    return raster_view{0, 0, 0, 0, r->w, r->h};
}

std::vector<uint8_t> raster_rgba8(const raster* r) {
    std::vector<uint8_t> out(r->px.size());
    for (size_t i = 0; i < out.size(); i++) {
        float v = std::clamp(r->px[i], 0.0f, 1.0f);
        // Adding 0.5 rounds to the nearest step: 0.5 becomes 128, and 1.0 stays 255.
        out[i] = (uint8_t)(v * 255.0f + 0.5f);
    }
    return out;
}

struct raster_paint {
    // raster_blend walks the colour channels from the address of r, so r, g and b must stay next
    // to each other in this order.
    float r, g, b, a;
    bool erase;  // cut alpha away instead of painting
};

// Unpacks 0xAARRGGBB into fractions: 0x80FF0000 gives red 1.0 with alpha 128 / 255, about 0.5.
static raster_paint raster_paint_of(uint32_t argb, bool erase) {
    return raster_paint{(argb >> 16 & 0xFF) / 255.0f, (argb >> 8 & 0xFF) / 255.0f, (argb & 0xFF) / 255.0f,
                        (argb >> 24) / 255.0f, erase};
}

// Composites one pixel with coverage c ("over", straight alpha).
static void raster_blend(raster* r, int x, int y, const raster_paint* p, float c) {
    // There is no bounds check here; callers clip x and y to their view first.
    float* d = &r->px[((size_t)y * r->w + x) * 4];
    float sa = p->a * c;
    if (sa <= 0)
        return;
    if (p->erase) {
        // Erasing lowers only the alpha and leaves the colour: a pixel half covered by an opaque
        // eraser keeps half its alpha.
        d[3] *= 1.0f - sa;
        return;
    }
    float da = d[3] * (1.0f - sa);
    float oa = sa + da;
    // Dividing by the resulting alpha keeps colours unmixed with empty background. Opaque white at
    // half coverage over a transparent pixel gives white with alpha 0.5, not grey; over opaque
    // black it gives 0.5 grey with alpha 1.
    for (int i = 0; i < 3; i++)
        d[i] = oa > 0 ? ((&p->r)[i] * sa + d[i] * da) / oa : 0;
    d[3] = oa;
}

// Fills what `inside` covers within the box (view coordinates), with
// supersampled coverage. For a convex shape a pixel whose four corners are
// all inside is covered whole without sampling.
template <typename F>
static void raster_cover(raster* r, const raster_view* v, float bx0, float by0, float bx1, float by1,
                         const raster_paint* p, F inside, bool convex = false) {
    // The box is moved into image coordinates, widened to whole pixels and cut to the view. This
    // keeps the writes inside the view, and it also means a box smaller than its shape would cut
    // the shape off.
    int x0 = std::max(v->x0, (int)std::floor(bx0 + v->ox));
    int y0 = std::max(v->y0, (int)std::floor(by0 + v->oy));
    int x1 = std::min(v->x1, (int)std::ceil(bx1 + v->ox));
    int y1 = std::min(v->y1, (int)std::ceil(by1 + v->oy));
    const float step = 1.0f / RASTER_SAMPLES;
    for (int y = y0; y < y1; y++) {
        for (int x = x0; x < x1; x++) {
            // The shape test works in view coordinates, so the origin is taken off again.
            float cx = x - v->ox, cy = y - v->oy;
            // Only valid for convex shapes: a ring or a star can have all four corners inside and
            // still leave part of the pixel open. Most pixels of a large disc take this path and
            // skip the sixteen samples.
            if (convex && inside(cx, cy) && inside(cx + 1, cy) && inside(cx, cy + 1) && inside(cx + 1, cy + 1)) {
                raster_blend(r, x, y, p, 1.0f);
                continue;
            }
            int hits = 0;
            for (int sy = 0; sy < RASTER_SAMPLES; sy++) {
                for (int sx = 0; sx < RASTER_SAMPLES; sx++) {
                    // Samples sit at 0.125, 0.375, 0.625 and 0.875 along each axis. Eight hits out
                    // of sixteen give a coverage of 0.5.
                    float px = x - v->ox + (sx + 0.5f) * step;
                    float py = y - v->oy + (sy + 0.5f) * step;
                    hits += inside(px, py) ? 1 : 0;
                }
            }
            if (hits)
                raster_blend(r, x, y, p, hits / (float)(RASTER_SAMPLES * RASTER_SAMPLES));
        }
    }
}

// Rectangles get their exact pixel coverage: the overlap area.
static void raster_rect(raster* r, const raster_view* v, float x, float y, float w, float h, const raster_paint* p) {
    float ax = x + v->ox, ay = y + v->oy;
    int x0 = std::max(v->x0, (int)std::floor(ax)), y0 = std::max(v->y0, (int)std::floor(ay));
    int x1 = std::min(v->x1, (int)std::ceil(ax + w)), y1 = std::min(v->y1, (int)std::ceil(ay + h));
    for (int py = y0; py < y1; py++) {
        // A rectangle from 1.25 to 3.25 covers pixel 1 by 0.75, pixel 2 fully and pixel 3 by 0.25.
        // The two axes are multiplied below.
        float cover_y = std::min(py + 1.0f, ay + h) - std::max((float)py, ay);
        for (int px = x0; px < x1; px++) {
            float cover_x = std::min(px + 1.0f, ax + w) - std::max((float)px, ax);
            // A zero or negative width or height never gives a positive overlap, so such a
            // rectangle draws nothing.
            if (cover_x > 0 && cover_y > 0)
                raster_blend(r, px, py, p, cover_x * cover_y);
        }
    }
}

static void raster_ellipse(raster* r, const raster_view* v, float cx, float cy, float rx, float ry,
                           const raster_paint* p) {
    raster_cover(
        r, v, cx - rx, cy - ry, cx + rx, cy + ry, p,
        [=](float px, float py) {
            // Scaling by the radii turns the ellipse into a unit circle, so one comparison
            // decides. The shape is convex, which allows the shortcut in raster_cover.
            float dx = (px - cx) / rx, dy = (py - cy) / ry;
            return dx * dx + dy * dy <= 1.0f;
        },
        true);
}

// Angles in degrees clockwise from straight up; a full turn when a1 - a0 >= 360.
static bool raster_angle_in(float dx, float dy, float a0, float a1) {
    if (a1 - a0 >= 360)
        return true;
    // y grows downwards, so atan2 takes dx first and -dy second: straight up is 0 and a point to
    // the right is 90.
    float a = std::atan2(dx, -dy) * 180.0f / (float)M_PI;
    // Measures the angle from a0, wrapped into one turn. An arc from 350 to 370 contains a point
    // at 5 degrees: 5 - 350 + 720 = 375, which wraps to 15 and is within 20.
    a = std::fmod(a - a0 + 720.0f, 360.0f);
    return a <= a1 - a0;
}

static void raster_arc(raster* r, const raster_view* v, float cx, float cy, float r1, float r2, float a0,
                       float a1, const raster_paint* p) {
    // An inner radius of 0 makes a pie slice. The shape is not passed as convex, since a pixel
    // could reach across the hole.
    raster_cover(r, v, cx - r2, cy - r2, cx + r2, cy + r2, p, [=](float px, float py) {
        float dx = px - cx, dy = py - cy;
        float d2 = dx * dx + dy * dy;
        return d2 >= r1 * r1 && d2 <= r2 * r2 && raster_angle_in(dx, dy, a0, a1);
    });
}

// A disc with an offset disc taken out; the opening faces `angle` (degrees
// clockwise from up).
static void raster_crescent(raster* r, const raster_view* v, float cx, float cy, float outer, float inner,
                            float offset, float angle, const raster_paint* p) {
    float a = angle * (float)M_PI / 180.0f;
    // The centre of the cut-out disc moves by offset towards the angle. At 90 degrees it goes
    // right, to (cx + offset, cy), so the horns point right.
    float ix = cx + std::sin(a) * offset, iy = cy - std::cos(a) * offset;
    raster_cover(r, v, cx - outer, cy - outer, cx + outer, cy + outer, p, [=](float px, float py) {
        float dx = px - cx, dy = py - cy, ex = px - ix, ey = py - iy;
        return dx * dx + dy * dy <= outer * outer && ex * ex + ey * ey > inner * inner;
    });
}

// Even-odd polygon fill.
static void raster_poly(raster* r, const raster_view* v, const std::vector<float>& pts, const raster_paint* p) {
    // The box starts inside out and grows around the points; with no points it stays that way and
    // no pixel is visited.
    float bx0 = 1e9f, by0 = 1e9f, bx1 = -1e9f, by1 = -1e9f;
    size_t n = pts.size() / 2;
    for (size_t i = 0; i < n; i++) {
        bx0 = std::min(bx0, pts[2 * i]);
        bx1 = std::max(bx1, pts[2 * i]);
        by0 = std::min(by0, pts[2 * i + 1]);
        by1 = std::max(by1, pts[2 * i + 1]);
    }
    raster_cover(r, v, bx0, by0, bx1, by1, p, [&](float px, float py) {
        bool in = false;
        // j trails i by one and starts at the last point, so the closing edge is tested without
        // repeating the first point in the list.
        for (size_t i = 0, j = n - 1; i < n; j = i++) {
            float xi = pts[2 * i], yi = pts[2 * i + 1], xj = pts[2 * j], yj = pts[2 * j + 1];
            // Flips in for each edge crossed to the right of the sample. Comparing both ends the
            // same way counts a shared corner once, and a level edge is skipped, so the division
            // never has yj equal to yi.
            if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi)
                in = !in;
        }
        return in;
    });
}

// A thick segment with round ends.
static void raster_line(raster* r, const raster_view* v, float x1, float y1, float x2, float y2, float w,
                        const raster_paint* p) {
    float h = w * 0.5f;
    float dx = x2 - x1, dy = y2 - y1;
    float len2 = dx * dx + dy * dy;
    raster_cover(r, v, std::min(x1, x2) - h, std::min(y1, y2) - h, std::max(x1, x2) + h, std::max(y1, y2) + h, p,
                 [=](float px, float py) {
                     // Finds the point of the segment nearest to the sample, as a fraction t of
                     // its length. Clamping t to the ends rounds them, and a segment of zero
                     // length becomes a dot of diameter w.
                     float t = len2 > 0 ? ((px - x1) * dx + (py - y1) * dy) / len2 : 0;
                     t = std::clamp(t, 0.0f, 1.0f);
                     float ex = px - x1 - dx * t, ey = py - y1 - dy * t;
                     return ex * ex + ey * ey <= h * h;
                 },
                 true);
}

static void raster_star(raster* r, const raster_view* v, float cx, float cy, float radius, float rotation,
                        int points, const raster_paint* p) {
    std::vector<float> pts;
    // For five points, 0.382 is the ratio at which the edges of neighbouring tips line up, as in a
    // pentagram.
    float inner = radius * (points == 5 ? 0.382f : 0.5f);
    // Tips and notches alternate, starting with a tip at the given rotation. With five points they
    // are 36 degrees apart, so rotation 0 points straight up.
    for (int i = 0; i < points * 2; i++) {
        float a = (rotation + i * 180.0f / points) * (float)M_PI / 180.0f;
        float rr = i % 2 ? inner : radius;
        pts.push_back(cx + std::sin(a) * rr);
        pts.push_back(cy - std::cos(a) * rr);
    }
    raster_poly(r, v, pts, p);
}

// Mixes all four bytes, alpha included. t must stay between 0 and 1, or a channel would run over
// into the next; halfway from 0 to 255 gives 128.
static uint32_t raster_lerp(uint32_t a, uint32_t b, float t) {
    uint32_t out = 0;
    for (int s = 0; s < 32; s += 8) {
        float va = (float)(a >> s & 0xFF), vb = (float)(b >> s & 0xFF);
        out |= (uint32_t)std::lround(va + (vb - va) * t) << s;
    }
    return out;
}

// Gradient from c1 to c2, top to bottom (vertical) or left to right.
static void raster_gradient(raster* r, const raster_view* v, float x, float y, float w, float h, uint32_t c1,
                            uint32_t c2, bool vertical, bool erase) {
    // Built from strips one pixel deep. A height of 2.5 takes three strips, the last 0.5 high.
    int steps = (int)std::ceil(vertical ? h : w);
    for (int i = 0; i < steps; i++) {
        // Dividing by steps - 1 makes the first strip exactly c1 and the last exactly c2; three
        // strips use 0, 0.5 and 1. A single strip takes c1, which also avoids dividing by zero.
        float t = steps > 1 ? i / (float)(steps - 1) : 0;
        raster_paint p = raster_paint_of(raster_lerp(c1, c2, t), erase);
        if (vertical)
            raster_rect(r, v, x, y + i, w, std::min(1.0f, h - i), &p);
        else
            raster_rect(r, v, x + i, y, std::min(1.0f, w - i), h, &p);
    }
}

// Per-pixel brightness noise, so large fills do not look flat.
static void raster_noise(raster* r, const raster_view* v, float x, float y, float w, float h, float amount,
                         uint32_t seed) {
    // Edges are cut to whole pixels, with no partial coverage as in raster_rect.
    int x0 = std::max(v->x0, (int)(x + v->ox)), y0 = std::max(v->y0, (int)(y + v->oy));
    int x1 = std::min(v->x1, (int)(x + w + v->ox)), y1 = std::min(v->y1, (int)(y + h + v->oy));
    for (int py = y0; py < y1; py++) {
        for (int px = x0; px < x1; px++) {
            // The remainder runs from 0 to 2000, so n lies between -1 and 1. An amount of 0.1 then
            // scales a pixel by 0.9 to 1.1, the same for its three colour channels; alpha is left
            // alone.
            float n = (assetgen_hash3(seed, px, py, 0) % 2001) / 1000.0f - 1.0f;
            float* d = &r->px[((size_t)py * r->w + px) * 4];
            for (int i = 0; i < 3; i++)
                d[i] = std::clamp(d[i] * (1.0f + n * amount), 0.0f, 1.0f);
        }
    }
}

// Square tiles of side `size` with a gap, each a random mix of c1 and c2.
static void raster_tiles(raster* r, const raster_view* v, float x, float y, float w, float h, float size,
                         float gap, uint32_t c1, uint32_t c2, uint32_t seed) {
    // size must be above zero and larger than gap; imagegen_dispatch checks this before the call.
    int nx = (int)std::ceil(w / size), ny = (int)std::ceil(h / size);
    for (int j = 0; j < ny; j++) {
        for (int i = 0; i < nx; i++) {
            float t = (assetgen_hash3(seed, i, j, 1) % 1000) / 999.0f;
            raster_paint p = raster_paint_of(raster_lerp(c1, c2, t), false);
            // The gap is left at the right and bottom of each tile and shows what was drawn
            // before. Tiles are cut at the area's edge: width 20 with size 8 and gap 1 gives
            // widths 7, 7 and 4.
            float tw = std::min(size - gap, w - i * size), th = std::min(size - gap, h - j * size);
            raster_rect(r, v, x + i * size, y + j * size, tw, th, &p);
        }
    }
}

// A stepped skyline of blocks: random heights between y0 and y1 in cells of
// `cell`, filled down to the bottom of the view.
static void raster_steps(raster* r, const raster_view* v, float x0, float x1, float y0, float y1, float cell,
                         const raster_paint* p, uint32_t seed) {
    float bottom = (float)(v->y1 - v->oy);
    // The number of whole cells between y0 and y1, at least one. With y0 = 10, y1 = 30 and cell 5
    // there are 4 levels, level 4 reaching up to 10 and level 0 starting at 30.
    int levels = std::max(1, (int)((y1 - y0) / cell));
    int level = (int)(assetgen_hash3(seed, 0, 0, 2) % (uint32_t)(levels + 1));
    for (int i = 0; x0 + i * cell < x1; i++) {
        // Gives -2 to 2, and only the two extremes move the height. Neighbouring columns thus
        // differ by one level at most, and many stay level.
        int step = (int)(assetgen_hash3(seed, i, 0, 3) % 5) - 2;
        level = std::clamp(level + (step > 1 ? 1 : step < -1 ? -1 : 0), 0, levels);
        float top = y1 - level * cell;
        raster_rect(r, v, x0 + i * cell, top, std::min(cell, x1 - x0 - i * cell), bottom - top, p);
    }
}

// Adds up advances and kerning the same way raster_text moves its pen. The two have to stay in
// step, or centred text drifts to one side.
static float raster_text_width(const stbtt_fontinfo* f, float scale, std::string_view text) {
    float w = 0;
    for (size_t i = 0; i < text.size(); i++) {
        int adv, lsb;
        stbtt_GetCodepointHMetrics(f, (uint8_t)text[i], &adv, &lsb);
        w += adv * scale;
        if (i + 1 < text.size())
            w += stbtt_GetCodepointKernAdvance(f, (uint8_t)text[i], (uint8_t)text[i + 1]) * scale;
    }
    return w;
}

// Text with its top at y; centred on x when asked. Latin-1 bytes.
static bool raster_text(raster* r, const raster_view* v, imagegen_context* ctx, float x, float y, float size,
                        std::string_view text, bool centre, const raster_paint* p) {
    stbtt_fontinfo f;
    // Without a usable font nothing is drawn, and the caller turns the false into a script error.
    if (ctx->font.empty() || !stbtt_InitFont(&f, ctx->font.data(), stbtt_GetFontOffsetForIndex(ctx->font.data(), 0)))
        return false;
    float scale = stbtt_ScaleForPixelHeight(&f, size);
    int ascent, descent, gap;
    stbtt_GetFontVMetrics(&f, &ascent, &descent, &gap);
    float pen = centre ? x - raster_text_width(&f, scale, text) * 0.5f : x;
    // y is the top of the line and glyphs are placed from the baseline, so the scaled ascent is
    // added.
    float baseline = y + ascent * scale;
    for (size_t i = 0; i < text.size(); i++) {
        int c = (uint8_t)text[i];
        float fx = pen + v->ox, fy = baseline + v->oy;
        // The fraction of the position goes into the glyph's rendering and the whole part into its
        // placement below. At 10.3 the glyph is drawn shifted by 0.3 and placed from pixel 10;
        // using floor keeps the fraction positive left of zero too.
        float shift_x = fx - std::floor(fx), shift_y = fy - std::floor(fy);
        int bx0, by0, bx1, by1;
        stbtt_GetCodepointBitmapBoxSubpixel(&f, c, scale, scale, shift_x, shift_y, &bx0, &by0, &bx1, &by1);
        int gw = bx1 - bx0, gh = by1 - by0;
        // A space has an empty box and skips the bitmap, but still moves the pen below. The upper
        // limits bound the size of the buffer.
        if (gw > 0 && gh > 0 && gw <= RASTER_MAX_SIDE && gh <= RASTER_MAX_SIDE) {
            std::vector<uint8_t> glyph((size_t)gw * gh);
            stbtt_MakeCodepointBitmapSubpixel(&f, glyph.data(), gw, gh, gw, scale, scale, shift_x, shift_y, c);
            for (int gy = 0; gy < gh; gy++) {
                for (int gx = 0; gx < gw; gx++) {
                    int px = (int)std::floor(fx) + bx0 + gx, py = (int)std::floor(fy) + by0 + gy;
                    // Glyphs can stick out of the view, so each pixel is tested here before
                    // raster_blend, which does not check.
                    if (px >= v->x0 && px < v->x1 && py >= v->y0 && py < v->y1 && glyph[(size_t)gy * gw + gx])
                        raster_blend(r, px, py, p, glyph[(size_t)gy * gw + gx] / 255.0f);
                }
            }
        }
        int adv, lsb;
        stbtt_GetCodepointHMetrics(&f, c, &adv, &lsb);
        pen += adv * scale;
        if (i + 1 < text.size())
            pen += stbtt_GetCodepointKernAdvance(&f, c, (uint8_t)text[i + 1]) * scale;
    }
    return true;
}

// ---- statements ----

struct imagegen_args {
    script* s;
    const colour_table* colours;
    const script_line* l;
    // Moved on by each reader; whatever is left over at the end is reported by imagegen_statement.
    int at;  // next token
    // The readers only ever set this to false. A statement can therefore read all its arguments
    // first and test it once before drawing.
    bool ok;
};

// Takes the next token as a number. When the line runs out it returns 0 and reports the shortage
// only if nothing has failed yet, so a short line gives one message and not one per missing
// number.
static double imagegen_num(imagegen_args* a) {
    double v = 0;
    if (a->at >= a->l->count) {
        if (a->ok)
            script_error(a->s, "'%.*s' needs more numbers", (int)a->l->tokens[0].size(), a->l->tokens[0].data());
        a->ok = false;
        return 0;
    }
    if (!script_number(a->s, a->l->tokens[a->at++], &v))
        a->ok = false;
    return v;
}

// Works like imagegen_num, but passes the colour table along so that names set by color lines can
// be used.
static uint32_t imagegen_colour(imagegen_args* a) {
    uint32_t c = 0;
    if (a->at >= a->l->count) {
        if (a->ok)
            script_error(a->s, "'%.*s' needs a colour", (int)a->l->tokens[0].size(), a->l->tokens[0].data());
        a->ok = false;
        return 0;
    }
    if (!colour_parse(a->s, a->colours, a->l->tokens[a->at++], &c))
        a->ok = false;
    return c;
}

// Stripes "h|v [W:]C ...": equal or weighted bands across the whole view.
static void imagegen_stripes(imagegen_args* a, raster* r, const raster_view* v, bool horizontal, bool erase) {
    std::vector<std::pair<double, uint32_t>> bands;
    double total = 0;
    for (; a->at < a->l->count && a->ok; a->at++) {
        std::string_view t = a->l->tokens[a->at];
        double weight = 1;
        // In "2:red" the part before the colon is the weight; without a colon the band weighs 1. A
        // zero or negative weight is refused, which keeps total above zero for the division below.
        size_t colon = t.find(':');
        if (colon != std::string_view::npos) {
            if (!script_number(a->s, t.substr(0, colon), &weight) || weight <= 0) {
                a->ok = false;
                break;
            }
            t = t.substr(colon + 1);
        }
        uint32_t c;
        if (!colour_parse(a->s, a->colours, t, &c)) {
            a->ok = false;
            break;
        }
        bands.emplace_back(weight, c);
        total += weight;
    }
    if (!a->ok || bands.empty()) {
        if (a->ok)
            script_error(a->s, "stripes need at least one colour");
        a->ok = false;
        return;
    }
    float w = (float)(v->x1 - v->x0), h = (float)(v->y1 - v->y0);
    double pos = 0;
    // Each band runs to the far edge and the next one covers the rest, so no
    // half-covered pixel is left see-through at a band boundary.
    for (const auto& b : bands) {
        raster_paint p = raster_paint_of(b.second, erase);
        // With weights 1, 2 and 1 the total is 4, and the bands start at 0, 0.25 and 0.75 of the
        // view.
        float from = (float)(pos / total);
        if (horizontal)
            raster_rect(r, v, 0, from * h, w, (1 - from) * h, &p);
        else
            raster_rect(r, v, from * w, 0, (1 - from) * w, h, &p);
        pos += b.first;
    }
}

// The union flag fitted into a rectangle.
static void imagegen_union(raster* r, const raster_view* v, float x, float y, float w, float h) {
    raster_paint blue = raster_paint_of(0xFF012169, false), white = raster_paint_of(0xFFFFFFFF, false),
                 red = raster_paint_of(0xFFC8102E, false);
    // The round ends and edges of the diagonals reach past the rectangle, so drawing is clipped to
    // it. Only the clip is narrowed; the origin stays, so coordinates mean the same as before.
    raster_view clip = *v;
    clip.x0 = std::max(v->x0, (int)std::floor(x + v->ox));
    clip.y0 = std::max(v->y0, (int)std::floor(y + v->oy));
    clip.x1 = std::min(v->x1, (int)std::ceil(x + w + v->ox));
    clip.y1 = std::min(v->y1, (int)std::ceil(y + h + v->oy));
    float u = h / 30.0f;  // the union's own unit: 60 x 30
    // The order makes the picture: field, then white diagonals under red ones, then the upright
    // cross over both, again white under red. At height 12 a unit is 0.4, so the white cross is 4
    // wide and the red one 2.4.
    raster_rect(r, &clip, x, y, w, h, &blue);
    raster_line(r, &clip, x, y, x + w, y + h, 6 * u, &white);
    raster_line(r, &clip, x, y + h, x + w, y, 6 * u, &white);
    raster_line(r, &clip, x, y, x + w, y + h, 2 * u, &red);
    raster_line(r, &clip, x, y + h, x + w, y, 2 * u, &red);
    raster_rect(r, &clip, x + w / 2 - 5 * u, y, 10 * u, h, &white);
    raster_rect(r, &clip, x, y + h / 2 - 5 * u, w, 10 * u, &white);
    raster_rect(r, &clip, x + w / 2 - 3 * u, y, 6 * u, h, &red);
    raster_rect(r, &clip, x, y + h / 2 - 3 * u, w, 6 * u, &red);
}

static void imagegen_poly_statement(imagegen_args* a, raster* r, const raster_view* v, bool erase) {
    // The colour comes before the points, so that the numbers can run to the end of the line.
    raster_paint p = raster_paint_of(imagegen_colour(a), erase);
    std::vector<float> pts;
    while (a->at < a->l->count && a->ok)
        pts.push_back((float)imagegen_num(a));
    if (a->ok && (pts.size() < 6 || pts.size() % 2)) {
        script_error(a->s, "poly needs a colour and at least 3 points");
        a->ok = false;
    }
    if (a->ok)
        raster_poly(r, v, pts, &p);
}

static void imagegen_text_statement(imagegen_args* a, raster* r, const raster_view* v, imagegen_context* ctx,
                                    bool erase) {
    // Separate declarators are evaluated from left to right, so the numbers are read in the order
    // of the line. As arguments of a single call they would have no fixed order.
    float x = (float)imagegen_num(a), y = (float)imagegen_num(a), size = (float)imagegen_num(a);
    raster_paint p = raster_paint_of(imagegen_colour(a), erase);
    if (a->ok && a->at >= a->l->count) {
        script_error(a->s, "text needs the text");
        a->ok = false;
    }
    if (!a->ok)
        return;
    std::string_view text = a->l->tokens[a->at++];
    // Any other word here is not consumed, and imagegen_statement reports it as unexpected.
    bool centre = a->at < a->l->count && a->l->tokens[a->at] == "center";
    a->at += centre ? 1 : 0;
    if (size <= 0 || size > RASTER_MAX_SIDE || !raster_text(r, v, ctx, x, y, size, text, centre, &p)) {
        script_error(a->s, "text cannot be drawn (size or font)");
        a->ok = false;
    }
}

// Shapes that take only numbers and one colour: name, count of numbers.
static void imagegen_simple(imagegen_args* a, std::string_view op, raster* r, const raster_view* v, bool erase) {
    double n[7] = {};
    // How many numbers come before the colour. The names without a case of their own, saltire,
    // diag, diag2 and tri, take one.
    int count = op == "rect" || op == "ellipse" ? 4 : op == "disc" ? 3 : op == "ring" ? 4 : op == "arc" ? 6
              : op == "line" ? 5 : op == "cross" ? 3 : 1;
    for (int i = 0; i < count; i++)
        n[i] = imagegen_num(a);
    raster_paint p = raster_paint_of(imagegen_colour(a), erase);
    if (!a->ok)
        return;
    float f[7];
    for (int i = 0; i < 7; i++)
        f[i] = (float)n[i];
    float w = (float)(v->x1 - v->x0), h = (float)(v->y1 - v->y0);
    if (op == "rect")
        raster_rect(r, v, f[0], f[1], f[2], f[3], &p);
    else if (op == "ellipse")
        raster_ellipse(r, v, f[0], f[1], f[2], f[3], &p);
    else if (op == "disc")
        raster_ellipse(r, v, f[0], f[1], f[2], f[2], &p);
    else if (op == "ring")
        raster_arc(r, v, f[0], f[1], f[2], f[3], 0, 360, &p);
    else if (op == "arc")
        raster_arc(r, v, f[0], f[1], f[2], f[3], f[4], f[5], &p);
    else if (op == "line")
        raster_line(r, v, f[0], f[1], f[2], f[3], f[4], &p);
    else if (op == "cross") {
        // Both bars cross the whole view and are centred on the given point, with the third number
        // as their thickness.
        raster_rect(r, v, f[0] - f[2] / 2, 0, f[2], h, &p);
        raster_rect(r, v, 0, f[1] - f[2] / 2, w, f[2], &p);
    } else if (op == "saltire") {
        // The lines run from corner to corner; their round ends fall outside the view and are
        // clipped away.
        raster_line(r, v, 0, 0, w, h, f[0], &p);
        raster_line(r, v, 0, h, w, 0, f[0], &p);
    } else if (op == "diag") {
        raster_line(r, v, 0, h, w, 0, f[0], &p);
    } else if (op == "diag2") {
        raster_line(r, v, 0, 0, w, h, f[0], &p);
    } else if (op == "tri") {
        // A triangle on the left edge with its tip at half height. In an 18 x 12 cell, tri 6 has
        // the corners (0, 0), (6, 6) and (0, 12).
        std::vector<float> pts = {0, 0, f[0], h / 2, 0, h};
        raster_poly(r, v, pts, &p);
    }
}

// This list and the branches in imagegen_simple must change together: a name added only here would
// read one number and a colour and then draw nothing.
static bool imagegen_is_simple(std::string_view op) {
    for (const char* name : {"rect", "ellipse", "disc", "ring", "arc", "line", "cross", "saltire", "diag", "diag2", "tri"})
        if (op == name)
            return true;
    return false;
}

static void imagegen_dispatch(imagegen_args* a, std::string_view op, raster* r, const raster_view* v,
                              imagegen_context* ctx, bool erase) {
    float w = (float)(v->x1 - v->x0), h = (float)(v->y1 - v->y0);
    // Each branch reads its arguments in the order of the line, and draws only if all of them were
    // valid.
    if (imagegen_is_simple(op)) {
        imagegen_simple(a, op, r, v, erase);
    } else if (op == "fill") {
        raster_paint p = raster_paint_of(imagegen_colour(a), erase);
        if (a->ok)
            raster_rect(r, v, 0, 0, w, h, &p);
    } else if (op == "h" || op == "v") {
        imagegen_stripes(a, r, v, op == "h", erase);
    } else if (op == "poly") {
        imagegen_poly_statement(a, r, v, erase);
    } else if (op == "crescent") {
        float n[5];
        for (float& f : n)
            f = (float)imagegen_num(a);
        raster_paint p = raster_paint_of(imagegen_colour(a), erase);
        // The optional angle follows the colour, so its absence is simply the end of the line. The
        // default of 90 opens the crescent to the right.
        float angle = a->at < a->l->count ? (float)imagegen_num(a) : 90;
        if (a->ok)
            raster_crescent(r, v, n[0], n[1], n[2], n[3], n[4], angle, &p);
    } else if (op == "star") {
        float cx = (float)imagegen_num(a), cy = (float)imagegen_num(a), rad = (float)imagegen_num(a);
        raster_paint p = raster_paint_of(imagegen_colour(a), erase);
        // Without a rotation the star has one tip straight up.
        float rot = a->at < a->l->count ? (float)imagegen_num(a) : 0;
        if (a->ok)
            raster_star(r, v, cx, cy, rad, rot, 5, &p);
    } else if (op == "vgrad" || op == "hgrad") {
        float x = (float)imagegen_num(a), y = (float)imagegen_num(a), gw = (float)imagegen_num(a),
              gh = (float)imagegen_num(a);
        uint32_t c1 = imagegen_colour(a), c2 = imagegen_colour(a);
        if (a->ok)
            raster_gradient(r, v, x, y, gw, gh, c1, c2, op == "vgrad", erase);
    } else if (op == "text") {
        imagegen_text_statement(a, r, v, ctx, erase);
    } else if (op == "uj") {
        float x = (float)imagegen_num(a), y = (float)imagegen_num(a), uw = (float)imagegen_num(a),
              uh = (float)imagegen_num(a);
        if (a->ok)
            imagegen_union(r, v, x, y, uw, uh);
    } else if (op == "noise") {
        float x = (float)imagegen_num(a), y = (float)imagegen_num(a), nw = (float)imagegen_num(a),
              nh = (float)imagegen_num(a), amount = (float)imagegen_num(a);
        uint32_t seed = (uint32_t)imagegen_num(a);
        if (a->ok)
            raster_noise(r, v, x, y, nw, nh, amount, seed);
    } else if (op == "tiles") {
        double n[6];
        for (double& d : n)
            d = imagegen_num(a);
        uint32_t c1 = imagegen_colour(a), c2 = imagegen_colour(a);
        uint32_t seed = (uint32_t)imagegen_num(a);
        // A size above the gap gives tiles a positive width, and the minimum of 1 keeps the
        // division in raster_tiles away from zero and limits the number of tiles.
        if (a->ok && n[4] > n[5] && n[4] >= 1)
            raster_tiles(r, v, (float)n[0], (float)n[1], (float)n[2], (float)n[3], (float)n[4], (float)n[5], c1, c2, seed);
        else if (a->ok) {
            script_error(a->s, "tiles need a size above the gap");
            a->ok = false;
        }
    } else if (op == "steps") {
        double n[5];
        for (double& d : n)
            d = imagegen_num(a);
        raster_paint p = raster_paint_of(imagegen_colour(a), erase);
        uint32_t seed = (uint32_t)imagegen_num(a);
        // A cell below 1 could make the loop over columns very long or, at zero, endless.
        if (a->ok && n[4] >= 1)
            raster_steps(r, v, (float)n[0], (float)n[1], (float)n[2], (float)n[3], (float)n[4], &p, seed);
        else if (a->ok) {
            script_error(a->s, "steps need a cell of at least 1");
            a->ok = false;
        }
    } else {
        script_error(a->s, "unknown drawing statement '%.*s'", (int)op.size(), op.data());
        a->ok = false;
    }
    (void)h;
}

bool imagegen_statement(script* s, const colour_table* colours, const script_line* line, int first, raster* r,
                        const raster_view* view, imagegen_context* ctx) {
    // first has to be a valid token index, since that token is read on the next line without a
    // check.
    imagegen_args a{s, colours, line, first, true};
    bool erase = line->tokens[a.at] == "erase";
    // erase is a prefix: the shape after it is read as usual, but its paint takes alpha away.
    if (erase && ++a.at >= line->count) {
        script_error(s, "erase needs a shape");
        return false;
    }
    std::string_view op = line->tokens[a.at++];
    imagegen_dispatch(&a, op, r, view, ctx, erase);
    // By now the shape is already on the raster. The error still matters, because it keeps the
    // image or atlas from being saved.
    if (a.ok && a.at < line->count) {
        script_error(s, "unexpected '%.*s'", (int)line->tokens[a.at].size(), line->tokens[a.at].data());
        a.ok = false;
    }
    return a.ok;
}

// Output names come from the data file: only plain relative names under png/.
static bool imagegen_safe_name(std::string_view name) {
    // Nine characters are the four of png/, the four of .png and at least one between them.
    if (name.size() < 9 || name.substr(0, 4) != "png/" || name.substr(name.size() - 4) != ".png")
        return false;
    // Two dots in a row could lead out of the output directory, so they are refused anywhere in
    // the name.
    if (name.find("..") != std::string_view::npos || name.find("//") != std::string_view::npos)
        return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '/' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

bool imagegen_encode(const raster* r, const std::string& path) {
    std::vector<uint8_t> rgba = raster_rgba8(r);
    unsigned char* png = nullptr;
    size_t png_size = 0;
    // The buffer is allocated by lodepng and belongs to this function, so it is freed on both
    // paths. The file is written only after the encoding has succeeded.
    unsigned error = lodepng_encode32(&png, &png_size, rgba.data(), (unsigned)r->w, (unsigned)r->h);
    if (error) {
        LOG_ERROR("%s: PNG encoding failed: %s", path.c_str(), lodepng_error_text(error));
        free(png);
        return false;
    }
    std::vector<uint8_t> bytes(png, png + png_size);
    free(png);
    return assetgen_write(path, bytes);
}

static bool imagegen_begin(script* s, const script_line* l, std::string* name, raster* r) {
    int w, h;
    // name and r are set only once the whole line has passed, and the size limits are checked
    // before memory is taken for the pixels.
    if (l->count != 4 || !imagegen_safe_name(l->tokens[1])) {
        script_error(s, "image needs a name under png/ (a-z, 0-9, _) and a size");
        return false;
    }
    if (!script_int(s, l->tokens[2], 1, RASTER_MAX_SIDE, &w) || !script_int(s, l->tokens[3], 1, RASTER_MAX_SIDE, &h))
        return false;
    *name = std::string(l->tokens[1]);
    *r = raster_make(w, h);
    return true;
}

bool imagegen_run(script* s, const std::string& out_dir, imagegen_context* ctx) {
    colour_table colours;
    std::string name;
    raster r{};
    bool open = false, ok = true;
    // The error count when the current image began. If it has grown by the end, that image is left
    // out, while the others are still written.
    int count = 0, errors_at_image = 0;
    script_line l;
    // A broken image is left out, so the game reports it missing.
    auto finish = [&]() {
        if (open && s->errors == errors_at_image) {
            ok = imagegen_encode(&r, out_dir + "/" + name) && ok;
            count++;
        }
        open = false;
    };
    while (script_next(s, &l)) {
        if (l.tokens[0] == "image") {
            // The previous image has to be saved before imagegen_begin replaces name and r. The
            // error count is taken after that and before the new line is checked, so a bad header
            // counts against the new image.
            finish();
            errors_at_image = s->errors;
            open = imagegen_begin(s, &l, &name, &r);
            ok = ok && open;
        } else if (l.tokens[0] == "color") {
            uint32_t c;
            if (l.count == 3 && colour_parse(s, nullptr, l.tokens[2], &c))
                colour_define(&colours, l.tokens[1], c);
            else if (l.count != 3)
                script_error(s, "color needs a name and a hex value");
        } else if (!open) {
            script_error(s, "drawing statement outside an image");
        } else {
            raster_view v = raster_whole(&r);
            imagegen_statement(s, &colours, &l, 0, &r, &v, ctx);
        }
    }
    // The last image has no image line after it to trigger its saving.
    finish();
    LOG_INFO("assetgen: %d images", count);
    // One error anywhere makes the run fail, even though the images without errors have been
    // written.
    return ok && s->errors == 0;
}
