// The generated sounds: every listed WAV reads through libsndfile as 16-bit
// PCM with one or two channels, is short, audible and unlike the others.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "assets_test_util.h"

namespace {

// The sound table, in load order.
const char* const sound_names[40] = {
    "footstep1", "footstep2", "footstep3", "footstep4", "wade1",        "wade2",        "wade3",
    "wade4",     "jump",      "land",      "waterjump", "waterland",    "explode",      "waterexplode",
    "grenadebounce", "pin",   "fallhurt",  "pickup",    "horn",         "semishoot",    "semireload",
    "smgshoot",  "smgreload", "shotgunshoot", "shotgunreload", "cock",  "hitground",    "hitplayer",
    "build",     "woosh",     "whack",     "death",     "beep1",        "beep2",        "switch",
    "empty",     "intro",     "debris",    "bounce",    "impact",
};

struct clip {
    SF_INFO info{};
    std::vector<short> samples;
};

// Returns an empty string on success and otherwise a text naming the path, so a caller can compare
// the result with "" and a failed assertion prints the reason. On success the samples are
// interleaved: for a stereo file, even indices belong to one channel and odd ones to the other.
std::string clip_load(const std::string& name, clip* c) {
    std::string path = assets_run_dir() + "/wav/" + name + ".wav";
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &c->info);
    if (!f)
        return path + ": " + sf_strerror(nullptr);
    // One frame holds one sample per channel, so 1000 stereo frames need room for 2000 shorts. The
    // buffer must be sized before the read, which writes straight into it.
    c->samples.resize((size_t)c->info.frames * std::max(1, c->info.channels));
    // This variant counts in frames, not in samples, which is why the result is compared with
    // info.frames and not with the size of the vector.
    sf_count_t got = sf_readf_short(f, c->samples.data(), c->info.frames);
    sf_close(f);
    if (got != c->info.frames)
        return path + ": short read";
    return "";
}

TEST(AssetsSounds, EveryListedSoundIsShort16BitPcm) {
    ASSETS_REQUIRE_RUN_DIR();
    int stereo = 0;
    // Keeps the whole sample data of the clips seen so far, so a repeat is found by content
    // whatever the file is called.
    std::set<std::vector<short>> seen;
    for (const char* name : sound_names) {
        clip c;
        ASSERT_EQ(clip_load(name, &c), "");
        EXPECT_EQ(c.info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAV) << name;
        EXPECT_EQ(c.info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16) << name;
        EXPECT_TRUE(c.info.channels == 1 || c.info.channels == 2) << name;
        EXPECT_GT(c.info.frames, 0) << name;
        double seconds = (double)c.info.frames / c.info.samplerate;
        bool long_allowed = !strcmp(name, "intro") || !strcmp(name, "horn");
        EXPECT_LT(seconds, long_allowed ? 3.0 : 0.9) << name << " lasts " << seconds << " s";
        // Samples are widened to int before taking the absolute value, because -32768 has no
        // positive counterpart in 16 bits.
        int peak = 0;
        for (short v : c.samples)
            peak = std::max(peak, std::abs((int)v));
        EXPECT_GT(peak, 3000) << name << " is nearly silent";
        EXPECT_TRUE(seen.insert(c.samples).second) << name << " repeats another sound";
        stereo += c.info.channels == 2 ? 1 : 0;
    }
    EXPECT_GT(stereo, 0) << "no stereo file to exercise the mix-down";
}

// Loudness over time: a shot is a sharp burst; a footstep a soft short thud
// whose energy lies low; the spade's woosh swells instead of striking.
double rms(const clip& c, double from, double to) {
    // The times are in seconds. The product is cut to a whole frame before it is multiplied by the
    // channel count, so a window starts on a frame boundary: 0.5 s at 44100 Hz stereo is frame
    // 22050, index 44100.
    size_t a = (size_t)(from * c.info.samplerate) * c.info.channels;
    // A window reaching past the end is cut at the last sample, and one lying wholly past it is
    // empty and yields 0 below instead of dividing by zero.
    size_t b = std::min(c.samples.size(), (size_t)(to * c.info.samplerate) * c.info.channels);
    double sum = 0;
    for (size_t i = a; i < b; i++)
        sum += (double)c.samples[i] * c.samples[i];
    return b > a ? std::sqrt(sum / (b - a)) : 0;
}

TEST(AssetsSounds, EnvelopesFitWhatTheSoundsName) {
    ASSETS_REQUIRE_RUN_DIR();
    for (const char* shot : {"semishoot", "smgshoot", "shotgunshoot", "explode"}) {
        clip c;
        ASSERT_EQ(clip_load(shot, &c), "");
        double length = (double)c.info.frames / c.info.samplerate;
        size_t loudest = 0;
        for (size_t i = 0; i < c.samples.size(); i++)
            loudest = std::abs(c.samples[i]) > std::abs(c.samples[loudest]) ? i : loudest;
        // The index counts interleaved samples, so it is divided by the channels to get a frame.
        // At 44100 Hz the peak must fall within the first 661 frames. Of several equal peaks the
        // first one counts, since the search replaces it only by a larger value.
        EXPECT_LT(loudest / c.info.channels, (size_t)(0.015 * c.info.samplerate)) << shot << " does not strike at once";
        EXPECT_GT(rms(c, 0, 0.02), 4 * rms(c, length / 2, length)) << shot << " does not die away";
    }
    clip woosh;
    ASSERT_EQ(clip_load("woosh", &woosh), "");
    // A clip shorter than 60 ms has an empty first window, whose loudness of 0 fails this check
    // too.
    EXPECT_GT(rms(woosh, 0.06, 0.1), 2 * rms(woosh, 0, 0.01)) << "the woosh should swell, not strike";
    clip step;
    ASSERT_EQ(clip_load("footstep1", &step), "");
    // Low-passed: neighbouring samples move little compared with the signal.
    double diff = 0, level = 0;
    // Starts at 1 because each step looks back one sample. For a mono sine the ratio of the two
    // sums is roughly 2 pi times frequency over sample rate, so the limit of 0.25 corresponds to
    // about 1.75 kHz at 44100 Hz. Samples alternating between plus and minus would reach 2.
    for (size_t i = 1; i < step.samples.size(); i++) {
        diff += std::fabs((double)step.samples[i] - step.samples[i - 1]);
        level += std::fabs((double)step.samples[i]);
    }
    // The comparison is strict, so a silent clip, with both sums 0, fails as well.
    EXPECT_LT(diff, level * 0.25) << "the footstep is not a soft thud";
}

}  // namespace
