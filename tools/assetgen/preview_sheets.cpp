// Sheets for looking at the generated 2D assets and sounds: every image on a
// checkerboard, the flag atlas enlarged with its codes, waveforms and spectra.
#include <lodepng.h>
#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "buffer.h"
#include "file.h"
#include "log.h"
#include "preview.h"

// Builds contact sheets in memory and saves them as PNG files. The three sheet functions size a
// canvas with prev_sheet_make, load assets from the run directory, draw them into grid cells with
// a label and pass the canvas to prev_sheet_save. Drawing ends in prev_sheet_pixel, which clips to
// the canvas, so the drawing code may compute positions outside it. The canvas starts opaque and
// blending leaves its alpha at 255. In the image and sound sheets, an asset that fails to load
// leaves its cell empty and makes the result false, while the rest is still drawn.
prev_sheet prev_sheet_make(int w, int h, uint32_t rgb) {
    prev_sheet s{w, h, {}};
    s.rgba.resize((size_t)w * h * 4);
    for (size_t i = 0; i < (size_t)w * h; i++) {
        s.rgba[i * 4] = rgb >> 16 & 0xFF;
        s.rgba[i * 4 + 1] = rgb >> 8 & 0xFF;
        s.rgba[i * 4 + 2] = rgb & 0xFF;
        s.rgba[i * 4 + 3] = 255;
    }
    return s;
}

// Mixes rgb over the stored colour with weight alpha, which must lie in 0..1 because the sum is
// cast to a byte without a clamp. At alpha 0.5, 255 over 112 gives 183.5, stored as 184.
void prev_sheet_pixel(prev_sheet* s, int x, int y, uint32_t rgb, float alpha) {
    if (x < 0 || y < 0 || x >= s->w || y >= s->h)
        return;
    uint8_t* d = &s->rgba[((size_t)y * s->w + x) * 4];
    for (int c = 0; c < 3; c++) {
        float src = (rgb >> (16 - 8 * c) & 0xFF);
        d[c] = (uint8_t)std::lround(d[c] * (1 - alpha) + src * alpha);
    }
}

// Copies a float RGB image at its own size. Channels are clamped to 0..1 first, since a larger
// value would spill into the neighbouring byte of the packed colour; 0.5 becomes 128.
void prev_sheet_put(prev_sheet* s, const prev_image* img, int x, int y) {
    for (int j = 0; j < img->h; j++)
        for (int i = 0; i < img->w; i++) {
            const float* p = &img->rgb[((size_t)j * img->w + i) * 3];
            uint32_t rgb = 0;
            for (int c = 0; c < 3; c++)
                rgb = rgb << 8 | (uint32_t)std::lround(std::clamp(p[c], 0.0f, 1.0f) * 255);
            prev_sheet_pixel(s, x + i, y + j, rgb, 1);
        }
}

// The point (x, y) is the top left of the line; the baseline lies ascent * scale below it. Bytes
// are used directly as code points, so text outside ASCII does not come out as UTF-8. An empty or
// unusable font draws nothing, and the sheet goes on without labels.
void prev_sheet_text(prev_sheet* s, const std::vector<uint8_t>& font, int x, int y, float size, uint32_t rgb,
                     const std::string& text) {
    stbtt_fontinfo f;
    if (font.empty() || !stbtt_InitFont(&f, font.data(), 0))
        return;
    float scale = stbtt_ScaleForPixelHeight(&f, size);
    int ascent, descent, gap;
    stbtt_GetFontVMetrics(&f, &ascent, &descent, &gap);
    float pen = (float)x;
    for (char ch : text) {
        int c = (uint8_t)ch, w, h, xo, yo;
        unsigned char* bmp = stbtt_GetCodepointBitmap(&f, scale, scale, c, &w, &h, &xo, &yo);
        // The bitmap holds coverage from 0 to 255, used as alpha for smooth edges. A space has an
        // empty box, so just the pen moves.
        for (int j = 0; j < h; j++)
            for (int i = 0; i < w; i++)
                if (bmp[j * w + i])
                    prev_sheet_pixel(s, (int)pen + xo + i, y + (int)(ascent * scale) + yo + j, rgb, bmp[j * w + i] / 255.0f);
        stbtt_FreeBitmap(bmp, nullptr);
        int adv, lsb;
        stbtt_GetCodepointHMetrics(&f, c, &adv, &lsb);
        pen += adv * scale;
    }
}

bool prev_sheet_save(const prev_sheet* s, const std::string& path) {
    unsigned char* png = nullptr;
    size_t size = 0;
    unsigned err = lodepng_encode32(&png, &size, s->rgba.data(), (unsigned)s->w, (unsigned)s->h);
    if (err) {
        LOG_ERROR("preview: %s: %s", path.c_str(), lodepng_error_text(err));
        return false;
    }
    // lodepng allocates its output with malloc, so it is copied into the vector that
    // assetgen_write takes and then released with free.
    std::vector<uint8_t> bytes(png, png + size);
    free(png);
    return assetgen_write(path, bytes);
}

struct prev_png {
    unsigned w, h;
    std::vector<uint8_t> rgba;
};

// Decodes to 8-bit RGBA whatever colour type the file uses, so callers can index four bytes per
// pixel. On failure the pixels in out are not filled.
static bool prev_png_load(const std::string& path, prev_png* out) {
    unsigned char* data = nullptr;
    unsigned err = lodepng_decode32_file(&data, &out->w, &out->h, path.c_str());
    if (err) {
        LOG_ERROR("preview: %s: %s", path.c_str(), lodepng_error_text(err));
        return false;
    }
    out->rgba.assign(data, data + (size_t)out->w * out->h * 4);
    free(data);
    return true;
}

// Draws the image scaled by an integer (or shrunk to fit) on a checkerboard.
static void prev_put_png(prev_sheet* s, const prev_png* p, int x, int y, int box, uint32_t tint) {
    // Fits the image into the box and rounds enlargement down to a whole factor, so source pixels
    // stay equal squares. In a 252 box, a 100x50 image has zoom 2.52 and is drawn at 2, or
    // 200x100; a 1024x512 image shrinks to 252x126.
    float zoom = std::min(box / (float)p->w, box / (float)p->h);
    if (zoom >= 1)
        zoom = std::floor(zoom);
    int w = (int)(p->w * zoom), h = (int)(p->h * zoom);
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) {
            bool dark = ((i / 8) + (j / 8)) % 2;
            prev_sheet_pixel(s, x + i, y + j, dark ? 0x505050 : 0x707070, 1);
            // Nearest-pixel lookup. The tint then multiplies each channel: 200 under a tint of
            // 0x40 gives 200 * 64 / 255 = 50, and a white tint changes nothing.
            const uint8_t* px = &p->rgba[((size_t)(j / zoom) * p->w + (size_t)(i / zoom)) * 4];
            uint32_t rgb = 0;
            for (int c = 0; c < 3; c++)
                rgb = rgb << 8 | (uint32_t)(px[c] * (tint >> (16 - 8 * c) & 0xFF) / 255);
            prev_sheet_pixel(s, x + i, y + j, rgb, px[3] / 255.0f);
        }
}

bool prev_images_sheet(const std::string& run, const std::string& out, const std::vector<uint8_t>& font) {
    static const char* const names[] = {
        "png/splash.png", "png/health.png", "png/block.png", "png/grenade.png", "png/semiammo.png",
        "png/smgammo.png", "png/shotgunammo.png", "png/semi.png", "png/smg.png", "png/shotgun.png",
        "png/white.png", "png/target.png", "png/indicator.png", "png/player.png", "png/medical.png",
        "png/intel.png", "png/command.png", "png/tracer.png", "png/ui/wait.png", "png/ui/join.png",
        "png/ui/reload.png", "png/ui/bg.png", "png/ui/input.png", "png/ui/box_empty.png",
        "png/ui/box_check.png", "png/ui/arrow.png", "png/ui/flags.png", "png/ui/alert.png"};
    const int cell = 260, cols = 6;
    // Five rows of six cells hold the 28 names; the row count here and the loop bound below must
    // follow the list. The extra 20 pixels per row make room for the label.
    prev_sheet s = prev_sheet_make(cols * cell, 5 * (cell + 20), 0x202428);
    bool ok = true;
    for (int i = 0; i < 28; i++) {
        prev_png p;
        int x = i % cols * cell + 2, y = i / cols * (cell + 20) + 2;
        if (!prev_png_load(run + "/" + names[i], &p)) {
            ok = false;
            continue;
        }
        // Minimap markers are tinted by team colour in the game; show one tint.
        bool tinted = strstr(names[i], "player.") || strstr(names[i], "intel.") || strstr(names[i], "command.");
        prev_put_png(&s, &p, x, y, cell - 8, tinted ? 0x40C0FF : 0xFFFFFF);
        char label[96];
        snprintf(label, sizeof(label), "%s %ux%u", names[i] + 4, p.w, p.h);
        prev_sheet_text(&s, font, x, y + cell - 6, 14, 0xFFFFFF, label);
    }
    // Saving comes first in the expression, so the sheet is written even when an image was
    // missing.
    return prev_sheet_save(&s, out + "/images.png") && ok;
}

bool prev_flags_sheet(const std::string& run, const std::string& out, const std::vector<uint8_t>& font) {
    prev_png p;
    if (!prev_png_load(run + "/png/ui/flags.png", &p))
        return false;
    // An enlarged flag has 6 pixels of margin on either side and 20 pixels of height shared by the
    // top margin and the code below it.
    const int zoom = 4, cw = FLAG_W * zoom + 12, ch = FLAG_H * zoom + 20;
    prev_sheet s = prev_sheet_make(FLAG_PER_ROW * cw, 19 * ch, 0x303030);
    for (int i = 0; i <= FLAG_COUNT; i++) {
        // The last entry shows the unknown cell.
        int sx = i < FLAG_COUNT ? i % FLAG_PER_ROW * FLAG_W : 0, sy = i < FLAG_COUNT ? i / FLAG_PER_ROW * FLAG_H : 240;
        int dx = i % FLAG_PER_ROW * cw + 6, dy = i / FLAG_PER_ROW * ch + 4;
        for (int j = 0; j < FLAG_H * zoom; j++)
            for (int k = 0; k < FLAG_W * zoom; k++) {
                // Integer division repeats a source pixel over a 4x4 block: k from 0 to 3 reads
                // column sx, k from 4 to 7 reads sx + 1.
                const uint8_t* px = &p.rgba[((size_t)(sy + j / zoom) * p.w + sx + k / zoom) * 4];
                prev_sheet_pixel(&s, dx + k, dy + j, (uint32_t)px[0] << 16 | px[1] << 8 | px[2], px[3] / 255.0f);
            }
        prev_sheet_text(&s, font, dx, dy + FLAG_H * zoom + 1, 13, 0xFFFFFF, i < FLAG_COUNT ? flag_codes[i] : "unknown");
    }
    return prev_sheet_save(&s, out + "/flags.png");
}

struct prev_wav {
    int channels = 0, rate = 1;
    std::vector<float> mono;
};

// A RIFF walk with the bounded reader: "fmt " then "data".
static bool prev_wav_load(const std::string& path, prev_wav* w) {
    if (!file_exists(path.c_str()))
        return false;
    size_t length = 0;
    char* data = file_load_required(path.c_str(), &length);
    buffer_reader r = buffer_reader_make(data, length);
    char id[4];
    buffer_read_bytes(&r, id, 4);
    // Steps over the RIFF size and the form type, which puts the reader on the first chunk header.
    buffer_skip(&r, 8);
    w->channels = 0;
    bool ok = !memcmp(id, "RIFF", 4);
    while (ok && buffer_remaining(&r) >= 8) {
        buffer_read_bytes(&r, id, 4);
        uint32_t size = buffer_read_u32(&r);
        if (size > buffer_remaining(&r))
            break;
        if (!memcmp(id, "fmt ", 4)) {
            buffer_skip(&r, 2);
            w->channels = buffer_read_u16(&r);
            w->rate = (int)buffer_read_u32(&r);
            buffer_skip(&r, size - 8);
        } else if (!memcmp(id, "data", 4) && w->channels > 0) {
            // Samples are read as signed 16-bit, the format soundgen_wav writes, and a frame is
            // averaged to one value. 8820 bytes of stereo give 2205 frames. A data chunk ahead of
            // "fmt " is skipped instead, because the channel count is still 0.
            size_t frames = size / 2 / w->channels;
            for (size_t i = 0; i < frames; i++) {
                float sum = 0;
                for (int c = 0; c < w->channels; c++)
                    sum += (int16_t)buffer_read_u16(&r) / 32768.0f;
                w->mono.push_back(sum / w->channels);
            }
            break;
        } else {
            // RIFF chunks are padded to an even length, so a 5-byte chunk takes up 6.
            buffer_skip(&r, size + (size & 1));
        }
    }
    free(data);
    return ok && !w->mono.empty();
}

// Waveform on top, spectrogram (0 .. rate / 2, log magnitude) below.
static void prev_plot_sound(prev_sheet* s, const prev_wav* w, int x, int y, int pw, int ph) {
    int wave_h = ph / 3;
    for (int i = 0; i < pw; i++) {
        // A column covers its share of the samples and at least one, so a clip shorter than the
        // plot is wide still fills it.
        size_t a = w->mono.size() * i / pw, b = std::max(a + 1, w->mono.size() * (i + 1) / pw);
        float lo = 0, hi = 0;
        for (size_t k = a; k < b && k < w->mono.size(); k++) {
            lo = std::min(lo, w->mono[k]);
            hi = std::max(hi, w->mono[k]);
        }
        // lo and hi start at 0, so the bar touches the centre line. With wave_h 50, a swing of
        // -0.5 to 0.5 covers rows 12 to 37.
        for (int j = (int)((0.5f - hi * 0.5f) * wave_h); j <= (int)((0.5f - lo * 0.5f) * wave_h); j++)
            prev_sheet_pixel(s, x + i, y + j, 0x60E080, 1);
    }
    const int window = 256;
    int spec_h = ph - wave_h - 2;
    // Hann-windowed DFT rows, one table for all columns.
    std::vector<double> re((size_t)spec_h * window), im((size_t)spec_h * window);
    for (int j = 0; j < spec_h; j++) {
        // The bottom row is 0 and the top row falls just short of half the rate: with 98 rows it
        // is 97 / 98 * 0.5, or 10912.5 Hz at a rate of 22050.
        double freq = (spec_h - 1 - j) / (double)spec_h * 0.5;  // cycles per sample
        for (int k = 0; k < window; k++) {
            double hann = 0.5 - 0.5 * std::cos(2 * M_PI * k / (window - 1));
            re[(size_t)j * window + k] = hann * std::cos(2 * M_PI * freq * k);
            im[(size_t)j * window + k] = -hann * std::sin(2 * M_PI * freq * k);
        }
    }
    std::vector<double> frame(window);
    for (int i = 0; i < pw; i++) {
        size_t centre = w->mono.size() * i / pw;
        for (int k = 0; k < window; k++) {
            // The window is centred on the column's sample; positions before the start or past the
            // end count as silence.
            long at = (long)centre + k - window / 2;
            frame[k] = at < 0 || at >= (long)w->mono.size() ? 0 : w->mono[at];
        }
        for (int j = 0; j < spec_h; j++) {
            double a = 0, b = 0;
            for (int k = 0; k < window; k++) {
                a += frame[k] * re[(size_t)j * window + k];
                b += frame[k] * im[(size_t)j * window + k];
            }
            // A Hann-windowed sine of amplitude 1 sums to about window / 4, so this scaling puts
            // it near 0 dB. The 1e-6 keeps the logarithm finite for silence.
            double db = 20 * std::log10(std::sqrt(a * a + b * b) / window * 4 + 1e-6);
            float v = (float)std::clamp((db + 80) / 80, 0.0, 1.0);
            // Maps -80..0 dB from black through purple to yellow: -40 dB gives v = 0.5 and the
            // colour 127, 50, 63.
            uint32_t c = (uint32_t)(v * 255) << 16 | (uint32_t)(v * v * 200) << 8 | (uint32_t)((1 - v) * v * 255);
            prev_sheet_pixel(s, x + i, y + wave_h + 2 + j, c, 1);
        }
    }
}

bool prev_sounds_sheet(const std::string& run, const std::string& out, const std::vector<uint8_t>& font) {
    static const char* const names[] = {
        "footstep1", "footstep2", "footstep3", "footstep4", "wade1", "wade2", "wade3", "wade4", "jump", "land",
        "waterjump", "waterland", "explode", "waterexplode", "grenadebounce", "pin", "fallhurt", "pickup", "horn",
        "semishoot", "semireload", "smgshoot", "smgreload", "shotgunshoot", "shotgunreload", "cock", "hitground",
        "hitplayer", "build", "woosh", "whack", "death", "beep1", "beep2", "switch", "empty", "intro", "debris",
        "bounce", "impact"};
    const int pw = 300, ph = 150, cols = 5;
    // Eight rows of five hold the 40 names, and both numbers must follow the list. The 24 extra
    // pixels per row carry the label above the plot.
    prev_sheet s = prev_sheet_make(cols * (pw + 10), 8 * (ph + 24), 0x101418);
    bool ok = true;
    for (int i = 0; i < 40; i++) {
        prev_wav w;
        int x = i % cols * (pw + 10) + 5, y = i / cols * (ph + 24) + 20;
        if (!prev_wav_load(run + "/wav/" + names[i] + ".wav", &w)) {
            // prev_wav_load reports nothing itself, so a missing, malformed or empty sound is
            // logged here.
            LOG_ERROR("preview: wav/%s.wav unreadable", names[i]);
            ok = false;
            continue;
        }
        prev_plot_sound(&s, &w, x, y, pw, ph);
        char label[96];
        snprintf(label, sizeof(label), "%s  %.2fs  %dch", names[i], w.mono.size() / (double)w.rate, w.channels);
        prev_sheet_text(&s, font, x, y - 17, 14, 0xFFFFFF, label);
    }
    return prev_sheet_save(&s, out + "/sounds.png") && ok;
}
