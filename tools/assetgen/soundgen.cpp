// Sounds from recipes: each sound is a sum of layers (noise or a tone with a
// pitch sweep), each with an envelope, filters, gain and pan; a layer may
// repeat. The mix is normalised to the sound's level and written as 16-bit PCM.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "assetgen.h"
#include "buffer.h"
#include "log.h"

// Renders text recipes to PCM clips and packs a clip as WAV bytes. soundgen_parse collects the
// layer statements after a "sound" line and renders that sound when the next one or the end of the
// script arrives. Rendering adds the triggers of the layers into one mix of doubles, then applies
// echo, peak scaling and a closing fade, in that order. Noise and random timing are seeded from
// the sound's name, the layer's position and its seed, so a recipe repeats exactly, while renaming
// a sound or reordering its layers alters the result.
constexpr double SOUNDGEN_MAX_SECONDS = 4.0;
constexpr int SOUNDGEN_MAX_REPEAT = 64;

enum soundgen_source { SRC_WHITE, SRC_PINK, SRC_BROWN, SRC_SINE, SRC_SQUARE, SRC_SAW, SRC_TRI, SRC_FM };

// The cutoff moves from f0 to f1, in Hz, over the layer; the two are equal when a recipe gives one
// number.
struct soundgen_filter {
    int kind;  // 0 low-pass, 1 high-pass, 2 band-pass
    double f0, f1, q;
};

// Times are in seconds and pitches in Hz. A layer describes one trigger plus how it repeats, and
// rendering does not change it.
struct soundgen_layer {
    soundgen_source source;
    double f0, f1;            // pitch at the start and at the end of the layer
    // The modulator runs at fm_ratio times the pitch; its depth fm_index follows the envelope, so
    // the tone grows plainer as it fades.
    double fm_ratio, fm_index;
    double at, gain, pan;
    double attack, hold, decay;
    bool linear;              // linear instead of exponential decay
    std::vector<soundgen_filter> filters;
    int repeat;               // triggers; 1 plays once
    double span;              // random triggers spread over this many seconds
    double interval;          // regular triggers this far apart (when span is 0)
    double vary;              // random pitch and gain spread of repeats
    double trem_rate, trem_depth;
    double drive;
    uint32_t seed;
};

struct soundgen_sound {
    sound_clip clip;
    double length;  // 0: from the layers
    // Peak of the finished clip as a fraction of full scale, not a gain on the layers.
    double level;
    double echo_delay, echo_feedback;
    std::vector<soundgen_layer> layers;
};

// Deterministic noise: xorshift32.
static double soundgen_random(uint32_t* state) {
    // Returns a value in -1..1 and advances the state, which must not be 0, because xorshift maps
    // 0 to itself.
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *state = x ? x : 1;
    return (x / 4294967295.0) * 2.0 - 1.0;
}

// Zero-delay state-variable filter, stable while its cutoff moves.
struct soundgen_svf {
    double ic1, ic2;
};

static double soundgen_svf_step(soundgen_svf* f, int kind, double in, double cutoff, double q, double rate) {
    // The tangent grows without bound as the cutoff nears half the rate, so sweeps are held below
    // it: at 22050 the limit is 9922.5 Hz.
    cutoff = std::clamp(cutoff, 10.0, rate * 0.45);
    double g = std::tan(M_PI * cutoff / rate);
    double k = 1.0 / q;
    double a1 = 1.0 / (1.0 + g * (g + k)), a2 = g * a1, a3 = g * a2;
    double v3 = in - f->ic2;
    double v1 = a1 * f->ic1 + a2 * v3;
    double v2 = f->ic2 + a2 * f->ic1 + a3 * v3;
    // The integrator states are updated after v1 and v2 have been worked out from the old ones;
    // swapping the order would break the filter.
    f->ic1 = 2 * v1 - f->ic1;
    f->ic2 = 2 * v2 - f->ic2;
    // v2 is the low-pass and v1 the band-pass output, and the high-pass is what remains of the
    // input. The band-pass gain at its centre equals q, so a high q also makes it louder.
    return kind == 0 ? v2 : kind == 2 ? v1 : in - k * v1 - v2;
}

// Moves by equal ratios when both ends are positive: 100 to 400 is 200 halfway, one octave from
// either end. A zero or negative end has no usable ratio, so 0 to 300 runs linearly and is 150
// halfway.
static double soundgen_sweep(double a, double b, double t) {
    if (a > 0 && b > 0)
        return a * std::pow(b / a, t);
    return a + (b - a) * t;
}

// With attack 0.01, hold 0.1 and decay 0.2, t = 0.21 lies halfway through the decay: 0.5 if
// linear, about 0.032 if exponential.
static double soundgen_envelope(const soundgen_layer* l, double t) {
    if (t < l->attack)
        return t / l->attack;
    t -= l->attack;
    if (t < l->hold)
        return 1.0;
    t -= l->hold;
    if (t >= l->decay)
        return 0.0;
    // Exponential decay reaches -60 dB at the end of the decay time.
    return l->linear ? 1.0 - t / l->decay : std::exp(-6.907755 * t / l->decay);
}

static double soundgen_duration(const soundgen_layer* l) {
    return l->attack + l->hold + l->decay;
}

// One trigger of a layer added into the mix from sample `start`.
static void soundgen_trigger(const soundgen_layer* l, double pitch, double gain, uint32_t* noise, sound_clip* out,
                             std::vector<double>* mix, size_t start) {
    const double rate = out->rate;
    size_t n = (size_t)(soundgen_duration(l) * rate);
    // Filters and phases start afresh for a trigger, but the noise state belongs to the caller and
    // runs on, so repeats of a noise layer differ.
    std::vector<soundgen_svf> filters(l->filters.size(), soundgen_svf{0, 0});
    double phase = 0, mod_phase = 0, pink[3] = {0, 0, 0}, brown = 0;
    double left = 1, right = 1;
    if (out->channels == 2) {
        double a = (std::clamp(l->pan, -1.0, 1.0) + 1.0) * M_PI / 4.0;
        // Constant-power panning, scaled so that the centre gives 1 on both sides. Full right
        // gives 0 and about 1.41. Mono sounds ignore pan.
        left = std::cos(a) * M_SQRT2;
        right = std::sin(a) * M_SQRT2;
    }
    for (size_t i = 0; i < n; i++) {
        // The envelope runs on seconds, the sweeps on the fraction of the layer played.
        double t = i / rate, u = i / (double)n;
        double env = soundgen_envelope(l, t);
        double f = soundgen_sweep(l->f0, l->f1, u) * pitch;
        double s = 0;
        switch (l->source) {
        case SRC_WHITE: s = soundgen_random(noise); break;
        case SRC_PINK: {
            double w = soundgen_random(noise);
            // Three one-pole low-pass filters of the same white noise, summed to approximate a
            // spectrum falling as 1/f.
            pink[0] = 0.99765 * pink[0] + w * 0.0990460;
            pink[1] = 0.96300 * pink[1] + w * 0.2965164;
            pink[2] = 0.57000 * pink[2] + w * 1.0526913;
            s = (pink[0] + pink[1] + pink[2] + w * 0.1848) * 0.3;
            break;
        }
        case SRC_BROWN:
            // A running sum of noise; the factor 0.995 leaks it back towards 0 so that it does not
            // drift off to the clamp.
            brown = std::clamp(brown * 0.995 + soundgen_random(noise) * 0.06, -1.0, 1.0);
            s = brown * 2.5;
            break;
        case SRC_SINE: s = std::sin(2 * M_PI * phase); break;
        case SRC_SQUARE: s = phase < 0.5 ? 0.7 : -0.7; break;
        case SRC_SAW: s = (2 * phase - 1) * 0.7; break;
        case SRC_TRI: s = 1 - 4 * std::fabs(phase - 0.5); break;
        case SRC_FM: s = std::sin(2 * M_PI * phase + l->fm_index * env * std::sin(2 * M_PI * mod_phase)); break;
        }
        // Phase is accumulated in cycles instead of computed as f * t, so a sweep changes pitch
        // without jumps. Wrapping to 0..1 is what the square, saw and triangle formulas expect.
        phase += f / rate;
        phase -= std::floor(phase);
        mod_phase += f * l->fm_ratio / rate;
        mod_phase -= std::floor(mod_phase);
        for (size_t k = 0; k < filters.size(); k++) {
            const soundgen_filter& fl = l->filters[k];
            // The cutoff follows its own sweep and not the trigger's pitch, so vary does not shift
            // the filters.
            s = soundgen_svf_step(&filters[k], fl.kind, s, soundgen_sweep(fl.f0, fl.f1, u), fl.q, rate);
        }
        // Dividing by tanh(drive) keeps an input of 1 at 1; with drive 2, 0.5 rises to about 0.79.
        // It acts ahead of the envelope, so the distortion does not fade with the volume.
        if (l->drive > 0)
            s = std::tanh(s * l->drive) / std::tanh(l->drive);
        // A depth of 0.6 swings the gain between 0.4 and 1.
        if (l->trem_depth > 0)
            s *= 1.0 - l->trem_depth * 0.5 * (1 + std::sin(2 * M_PI * l->trem_rate * t));
        s *= env * gain * l->gain;
        size_t at = start + i;
        // The mix has a fixed length, so a tail that runs past it is cut off.
        if (at >= mix->size() / out->channels)
            break;
        if (out->channels == 2) {
            (*mix)[at * 2] += s * left;
            (*mix)[at * 2 + 1] += s * right;
        } else {
            (*mix)[at] += s;
        }
    }
}

static void soundgen_render_layer(const soundgen_layer* l, int index, sound_clip* out, std::vector<double>* mix) {
    uint32_t noise = assetgen_hash(out->name) ^ (uint32_t)(index * 7919 + 1) ^ l->seed;
    // Timing, pitch and gain draw from a separate stream, so they do not depend on how many noise
    // samples the earlier triggers used.
    uint32_t chance = noise ^ 0xA5A5A5A5u;
    if (!noise)
        noise = 1;
    if (!chance)
        chance = 1;
    for (int r = 0; r < l->repeat; r++) {
        double at = l->at;
        double pitch = 1, gain = 1;
        // The first trigger of a layer without span plays exactly as written. With a span it is
        // placed at random like the others, and span takes precedence over interval.
        if (r > 0 || l->span > 0) {
            at += l->span > 0 ? (soundgen_random(&chance) * 0.5 + 0.5) * l->span : r * l->interval;
            // With vary 0.2 the pitch lies in 0.8..1.2 and the gain in 0.6..1. The gain floor of
            // 0.1 below matters near vary 0.5, where a repeat could otherwise vanish.
            pitch = 1 + soundgen_random(&chance) * l->vary;
            gain = 1 - (soundgen_random(&chance) * 0.5 + 0.5) * l->vary * 2;
        }
        soundgen_trigger(l, pitch, std::max(gain, 0.1), &noise, out, mix, (size_t)(at * out->rate));
    }
}

// For random triggers the whole span is counted, since one may land at its end. Starting at 0.1,
// four triggers 0.2 apart that last 0.3 end at 1.0.
static double soundgen_layer_end(const soundgen_layer* l) {
    double last = l->span > 0 ? l->span : (l->repeat - 1) * l->interval;
    return l->at + last + soundgen_duration(l);
}

static void soundgen_render(soundgen_sound* snd) {
    sound_clip* c = &snd->clip;
    double length = snd->length;
    // A length of 0 means the latest layer end plus 10 ms. Echoes are not counted, so a recipe
    // that should ring out needs its own length.
    if (length <= 0) {
        for (const auto& l : snd->layers)
            length = std::max(length, soundgen_layer_end(&l));
        length += 0.01;
    }
    length = std::min(length, SOUNDGEN_MAX_SECONDS);
    size_t frames = std::max<size_t>(1, (size_t)(length * c->rate));
    std::vector<double> mix(frames * c->channels, 0.0);
    for (size_t i = 0; i < snd->layers.size(); i++)
        soundgen_render_layer(&snd->layers[i], (int)i, c, &mix);
    // Counted in whole frames and then multiplied by the channels, so left echoes into left. 0.5 s
    // at 22050 in stereo is 22050 samples.
    size_t delay = (size_t)(snd->echo_delay * c->rate) * c->channels;
    if (delay > 0) {
        // Working forwards in place reads samples that already hold echoes, which makes them
        // repeat: feedback 0.5 gives 0.5, 0.25, 0.125.
        for (size_t i = delay; i < mix.size(); i++)
            mix[i] += mix[i - delay] * snd->echo_feedback;
    }
    double peak = 0;
    for (double v : mix)
        peak = std::max(peak, std::fabs(v));
    // Measured after the echo, so echoes cannot push the clip above its level. A silent mix gets
    // scale 0 and avoids a division by zero.
    double scale = peak > 0 ? snd->level / peak : 0;
    // A short fade at the end, so a cut tail does not click.
    size_t fade = std::min(frames, (size_t)(0.005 * c->rate));
    c->samples.resize(mix.size());
    for (size_t f = 0; f < frames; f++) {
        // At 22050 the fade covers 110 frames, falling from 110/111 to 1/111.
        double g = f + fade >= frames ? (frames - f) / (double)(fade + 1) : 1.0;
        for (int ch = 0; ch < c->channels; ch++) {
            double v = std::clamp(mix[f * c->channels + ch] * scale * g, -1.0, 1.0);
            c->samples[f * c->channels + ch] = (int16_t)std::lround(v * 32767.0);
        }
    }
}

// ---- parsing ----

static bool soundgen_is_number(std::string_view t) {
    // Looks at the first character to tell a number from the next keyword; script_number does the
    // full check. A leading "+" is not taken as a number.
    return !t.empty() && (std::isdigit((unsigned char)t[0]) || t[0] == '-' || t[0] == '.');
}

// Reads between `min` and `max` numbers from token *i on.
static int soundgen_numbers(script* s, const script_line* l, int* i, double* out, int min, int max) {
    // Returns how many numbers were read, or -1 once an error has been reported. In "lp 800 200
    // gain 0.5" it stops at "gain" with 2, which is how optional numbers work.
    int n = 0;
    while (n < max && *i < l->count && soundgen_is_number(l->tokens[*i])) {
        if (!script_number(s, l->tokens[*i], &out[n]))
            return -1;
        n++;
        (*i)++;
    }
    if (n < min) {
        // Steps back over the numbers read to name the keyword, so callers must have moved *i just
        // past it.
        script_error(s, "expected %d numbers after '%.*s'", min, (int)l->tokens[*i - n - 1].size(),
                     l->tokens[*i - n - 1].data());
        return -1;
    }
    return n;
}

static bool soundgen_layer_option(script* s, const script_line* l, int* i, soundgen_layer* layer) {
    std::string_view key = l->tokens[(*i)++];
    double v[3] = {0, 0, 0};
    int n = 0;
    // want records the count in n, so when a known key has bad numbers the chain falls through to
    // the last branch with n at -1, and no second error is reported there.
    auto want = [&](int min, int max) { return (n = soundgen_numbers(s, l, i, v, min, max)) >= 0; };
    if (key == "at" && want(1, 1))
        layer->at = v[0];
    else if (key == "gain" && want(1, 1))
        layer->gain = v[0];
    else if (key == "pan" && want(1, 1))
        layer->pan = v[0];
    else if (key == "env" && want(3, 3)) {
        layer->attack = std::max(v[0], 1e-4);
        layer->hold = std::max(v[1], 0.0);
        layer->decay = std::max(v[2], 1e-3);
    } else if (key == "lin")
        layer->linear = true;
    else if ((key == "lp" || key == "hp" || key == "bp") && want(1, 3))
        layer->filters.push_back({key == "lp" ? 0 : key == "hp" ? 1 : 2, v[0], n > 1 ? v[1] : v[0],
                                  n > 2 ? std::max(v[2], 0.1) : 0.707});
    else if (key == "repeat" && want(2, 2)) {
        // Clamped before the cast to int: 0 plays once and 100 becomes 64.
        layer->repeat = (int)std::clamp(v[0], 1.0, (double)SOUNDGEN_MAX_REPEAT);
        layer->span = std::max(v[1], 0.0);
    } else if (key == "every" && want(2, 2)) {
        layer->repeat = (int)std::clamp(v[0], 1.0, (double)SOUNDGEN_MAX_REPEAT);
        layer->interval = std::max(v[1], 0.0);
    } else if (key == "vary" && want(1, 1))
        layer->vary = std::clamp(v[0], 0.0, 0.5);
    else if (key == "trem" && want(2, 2)) {
        layer->trem_rate = v[0];
        layer->trem_depth = std::clamp(v[1], 0.0, 1.0);
    } else if (key == "drive" && want(1, 1))
        layer->drive = std::max(v[0], 0.0);
    else if (key == "seed" && want(1, 1))
        layer->seed = (uint32_t)v[0];
    else {
        if (n >= 0)
            script_error(s, "unknown layer option '%.*s'", (int)key.size(), key.data());
        return false;
    }
    return true;
}

static bool soundgen_layer_source(script* s, const script_line* l, int* i, soundgen_layer* layer) {
    std::string_view kind = l->tokens[(*i)++];
    double v[4] = {0, 0, 0, 0};
    if (kind == "noise") {
        // Noise without a colour leaves this empty, which the check below rejects.
        std::string_view colour = *i < l->count ? l->tokens[(*i)++] : std::string_view();
        layer->source = colour == "pink" ? SRC_PINK : colour == "brown" ? SRC_BROWN : SRC_WHITE;
        if (colour != "white" && colour != "pink" && colour != "brown") {
            script_error(s, "noise must be white, pink or brown");
            return false;
        }
        return true;
    }
    if (kind == "fm") {
        int n = soundgen_numbers(s, l, i, v, 3, 4);
        if (n < 0)
            return false;
        // The order is pitch, ratio, index and an optional end pitch, so "fm 200 2 3 100" falls
        // from 200 to 100 Hz.
        layer->source = SRC_FM;
        layer->f0 = v[0];
        layer->fm_ratio = v[1];
        layer->fm_index = v[2];
        layer->f1 = n > 3 ? v[3] : v[0];
        return true;
    }
    soundgen_source src = kind == "sine" ? SRC_SINE : kind == "square" ? SRC_SQUARE : kind == "saw" ? SRC_SAW
                        : kind == "tri" ? SRC_TRI : SRC_WHITE;
    // SRC_WHITE stands for "no match" here, which works because noise was handled above.
    if (src == SRC_WHITE) {
        script_error(s, "unknown layer source '%.*s'", (int)kind.size(), kind.data());
        return false;
    }
    int n = soundgen_numbers(s, l, i, v, 1, 2);
    if (n < 0)
        return false;
    layer->source = src;
    layer->f0 = v[0];
    layer->f1 = n > 1 ? v[1] : v[0];
    return true;
}

// Starts from defaults, reads the source and then options until the tokens run out. An error drops
// the layer, and its count makes soundgen_parse leave out the whole sound.
static void soundgen_layer_statement(script* s, soundgen_sound* snd, const script_line* l) {
    soundgen_layer layer{};
    layer.gain = 1;
    layer.attack = 0.001;
    layer.decay = 0.2;
    layer.repeat = 1;
    int i = 0;
    if (!soundgen_layer_source(s, l, &i, &layer))
        return;
    while (i < l->count) {
        if (!soundgen_layer_option(s, l, &i, &layer))
            return;
    }
    snd->layers.push_back(layer);
}

static bool soundgen_begin(script* s, const script_line* l, soundgen_sound* snd) {
    if (l->count < 2) {
        script_error(s, "sound needs a name");
        return false;
    }
    std::string_view name = l->tokens[1];
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            script_error(s, "sound names are lower-case letters and digits");
            return false;
        }
    }
    *snd = soundgen_sound{};
    snd->clip = sound_clip{std::string(name), 22050, 1, {}};
    snd->level = 0.8;
    for (int i = 2; i < l->count;) {
        std::string_view key = l->tokens[i++];
        double v[2];
        if (key == "stereo") {
            snd->clip.channels = 2;
        } else if (key == "rate" && soundgen_numbers(s, l, &i, v, 1, 1) == 1 && v[0] >= 8000 && v[0] <= 48000) {
            snd->clip.rate = (int)v[0];
        } else if (key == "length" && soundgen_numbers(s, l, &i, v, 1, 1) == 1) {
            snd->length = std::clamp(v[0], 0.0, SOUNDGEN_MAX_SECONDS);
        } else if (key == "level" && soundgen_numbers(s, l, &i, v, 1, 1) == 1) {
            snd->level = std::clamp(v[0], 0.01, 1.0);
        } else if (key == "echo" && soundgen_numbers(s, l, &i, v, 2, 2) == 2) {
            snd->echo_delay = std::clamp(v[0], 0.0, 1.0);
            snd->echo_feedback = std::clamp(v[1], 0.0, 0.9);
        } else {
            // Reached for unknown keys, for missing numbers and for a rate outside 8000..48000.
            script_error(s, "bad sound option '%.*s'", (int)key.size(), key.data());
            return false;
        }
    }
    return true;
}

bool soundgen_parse(script* s, std::vector<sound_clip>* clips) {
    soundgen_sound snd;
    bool open = false;
    int errors_at_sound = 0;
    // A broken sound is left out, so the game reports it missing.
    auto finish = [&]() {
        if (!open)
            return;
        open = false;
        if (snd.layers.empty())
            script_error(s, "sound '%s' has no layers", snd.clip.name.c_str());
        // Compares with the count taken at the sound line, so errors in earlier sounds do not hold
        // this one back.
        if (s->errors != errors_at_sound)
            return;
        soundgen_render(&snd);
        clips->push_back(std::move(snd.clip));
    };
    script_line l;
    while (script_next(s, &l)) {
        if (l.tokens[0] == "sound") {
            finish();
            // Taken after finish, which still needs the old count, and before soundgen_begin,
            // whose errors belong to the new sound.
            errors_at_sound = s->errors;
            open = soundgen_begin(s, &l, &snd);
        } else if (open) {
            soundgen_layer_statement(s, &snd, &l);
        } else {
            // Layers that follow a rejected sound line also end up here.
            script_error(s, "layer outside a sound");
        }
    }
    // The last sound has no "sound" line after it to close it. Sounds without errors are in clips
    // even when the result is false.
    finish();
    return s->errors == 0;
}

std::vector<uint8_t> soundgen_wav(const sound_clip* clip) {
    uint32_t data_bytes = (uint32_t)(clip->samples.size() * 2);
    std::vector<uint8_t> bytes(44 + data_bytes);
    buffer_writer w = buffer_writer_make(bytes.data(), bytes.size());
    buffer_write_bytes(&w, "RIFF", 4);
    // The RIFF size leaves out its own 8-byte header. One second of mono at 22050 has 44100 data
    // bytes, so this field is 44136 and the file 44144 bytes long.
    buffer_write_u32(&w, 36 + data_bytes);
    buffer_write_bytes(&w, "WAVEfmt ", 8);
    buffer_write_u32(&w, 16);
    buffer_write_u16(&w, 1);  // PCM
    buffer_write_u16(&w, (uint16_t)clip->channels);
    buffer_write_u32(&w, (uint32_t)clip->rate);
    buffer_write_u32(&w, (uint32_t)(clip->rate * clip->channels * 2));
    buffer_write_u16(&w, (uint16_t)(clip->channels * 2));
    buffer_write_u16(&w, 16);
    buffer_write_bytes(&w, "data", 4);
    buffer_write_u32(&w, data_bytes);
    for (int16_t v : clip->samples)
        buffer_write_u16(&w, (uint16_t)v);
    return bytes;
}
