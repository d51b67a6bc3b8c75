// The sound module on openal-soft's null device (ALSOFT_DRIVERS=null in the
// test environment): the asset list loads, channels are taken, followed and
// recycled, and the silent path when no device opens.
#include <AL/al.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "assets_test_util.h"
#include "camera.h"
#include "config.h"
#include "player.h"
#include "sound.h"

namespace {

// The average is taken in something wider than a sample: 32767 + 32767 is 65534, past int16_t, yet
// comes back as 32767. The division cuts toward zero, so -5 and -6 give -11 / 2 = -5, not -6.
TEST(SoundMixDown, StereoFramesBecomeOneSampleEach) {
    const struct {
        std::vector<int16_t> in;
        int channels;
        std::vector<int16_t> out;
    } cases[] = {
        {{100, 300, -5, -6, 32767, 32767, -32768, -32768}, 2, {200, -5, 32767, -32768}},
        {{7, 8, 9}, 1, {7, 8, 9}},
        {{10, 20, 99, 30, 40, 99}, 3, {15, 35}},  // the first two samples of each frame
    };
    for (const auto& c : cases) {
        // A frame holds one sample per channel, so 6 samples at 3 channels are 2 frames and two
        // output samples.
        int frames = (int)(c.in.size() / c.channels);
        std::vector<int16_t> out(frames);
        EXPECT_EQ(sound_mix_down(c.in.data(), frames, c.channels, out.data()), frames);
        EXPECT_EQ(out, c.out);
    }
}

// The limit is inclusive and round: 228 - 100 is 128 and still counts, while 91 blocks along both
// axes would pass a per-axis check but fails as a distance.
TEST(SoundReach, WorldSoundsStopExactlyBeyond128Blocks) {
    camera.x = 100;
    camera.z = 200;
    EXPECT_TRUE(sound_in_reach(228, 200));
    EXPECT_TRUE(sound_in_reach(100, 72));
    EXPECT_FALSE(sound_in_reach(228.01f, 200));
    EXPECT_FALSE(sound_in_reach(191, 291));  // 128.7 diagonally
}

// Started in the run directory (the sound list is read from wav/).
struct Sound : testing::Test {
    // Stays empty when SetUp ends before the directory is read, which tells TearDown that there is
    // nothing to go back to.
    std::filesystem::path previous;
    void SetUp() override {
        ASSETS_REQUIRE_RUN_DIR();
        previous = std::filesystem::current_path();
        std::filesystem::current_path(assets_run_dir());
        // Globals keep their values between tests. The 128-block test needs the camera at the
        // origin, where x = 128 is exactly at the limit.
        settings.volume = 10;
        camera.x = camera.y = camera.z = 0;
        player_init();
        sound_init();
        // A fatal check: without a device the test body, which reads OpenAL sources, is not run.
        ASSERT_TRUE(sound_enabled) << "the null device should open";
    }
    void TearDown() override {
        // googletest calls TearDown even after a SetUp that stopped early, so this can run without
        // sound_init before it.
        sound_shutdown();
        if (!previous.empty())
            std::filesystem::current_path(previous);
    }
};

TEST_F(Sound, EveryListedFileLoadsIntoABuffer) {
    for (const sound* s : {&sound_fx.footstep1, &sound_fx.semishoot, &sound_fx.impact, &sound_fx.intro}) {
        EXPECT_NE(s->buffer, 0u);
        EXPECT_FLOAT_EQ(s->min, 0.1f);
    }
    EXPECT_FLOAT_EQ(sound_fx.explode.max, 53);
    EXPECT_FLOAT_EQ(sound_fx.semireload.max, 16);
    EXPECT_EQ(sound_find("wav/cock.wav"), &sound_fx.cock);
    EXPECT_EQ(sound_find("wav/nothing.wav"), nullptr);
}

TEST_F(Sound, WorldSoundAtExactly128BlocksPlaysAndBeyondDoesNot) {
    // With the height of 5 counted, the distance would be about 128.1 and out of reach. The sound
    // plays because reach is measured over x and z.
    sound_source* near = sound_play(nullptr, SOUND_IN_WORLD, &sound_fx.horn, 128, 5, 0);
    EXPECT_EQ(near->active, 1);
    EXPECT_EQ(sound_channels_in_use(), 1);
    // A refused sound returns an inactive record rather than null, and takes no channel.
    sound_source* far = sound_play(nullptr, SOUND_IN_WORLD, &sound_fx.horn, 128.1f, 5, 0);
    EXPECT_EQ(far->active, 0) << "the spare record";
    EXPECT_EQ(sound_channels_in_use(), 1);
    sound_play(nullptr, SOUND_AT_LISTENER, &sound_fx.horn, 5000, 0, 5000);
    EXPECT_EQ(sound_channels_in_use(), 2) << "a local sound has no reach";
}

TEST_F(Sound, WorldSoundIsPlacedScaledAndLocalAtTheListener) {
    sound_source out = {};
    // World units are multiplied by 0.6 on their way to OpenAL: x 10 becomes 6, z 30 becomes 18,
    // and the speed and both distances shrink alike, so that falloff matches the scaled positions.
    sound_source* c = sound_play_moving(&out, SOUND_IN_WORLD, &sound_fx.explode, 10, 20, 30, 1, 0, 0);
    EXPECT_EQ(out.openal_handle, c->openal_handle);
    float x, y, z, vx, vy, vz, ref, max;
    alGetSource3f(c->openal_handle, AL_POSITION, &x, &y, &z);
    alGetSource3f(c->openal_handle, AL_VELOCITY, &vx, &vy, &vz);
    alGetSourcef(c->openal_handle, AL_REFERENCE_DISTANCE, &ref);
    alGetSourcef(c->openal_handle, AL_MAX_DISTANCE, &max);
    EXPECT_FLOAT_EQ(x, 6);
    EXPECT_FLOAT_EQ(z, 18);
    EXPECT_FLOAT_EQ(vx, 0.6f);
    EXPECT_FLOAT_EQ(ref, 0.06f);
    EXPECT_FLOAT_EQ(max, 53 * 0.6f);
    sound_source* l = sound_play(nullptr, SOUND_AT_LISTENER, &sound_fx.switch_item, 10, 20, 30);
    int relative = 0;
    alGetSourcei(l->openal_handle, AL_SOURCE_RELATIVE, &relative);
    alGetSource3f(l->openal_handle, AL_POSITION, &x, &y, &z);
    EXPECT_EQ(relative, AL_TRUE);
    EXPECT_FLOAT_EQ(x, 0);
    EXPECT_EQ(l->local, 1);
}

TEST_F(Sound, VolumeZeroSilencesTheListenerButSourcesAreStillMade) {
    sound_volume(0);
    // Starts at 1 so that a failed query cannot pass for silence.
    float gain = 1;
    alGetListenerf(AL_GAIN, &gain);
    EXPECT_EQ(gain, 0);
    sound_play(nullptr, SOUND_AT_LISTENER, &sound_fx.switch_item, 0, 0, 0);
    EXPECT_EQ(sound_channels_in_use(), 1);
}

TEST_F(Sound, FollowedSoundMovesWithItsPlayerAndStopsWhenItLeaves) {
    player& p = players[7];
    p.connected = 1;
    p.pos = {10, 20, 30};
    sound_source* c = sound_play(nullptr, SOUND_IN_WORLD, &sound_fx.horn, 0, 0, 0);
    c->player = 7;
    // Kept apart from the channel record, because the name is still needed after the channel has
    // been given up.
    ALuint handle = c->openal_handle;
    // The sound was started at the origin, so x = 30 (50 * 0.6) can only come from the player's
    // position at the time of sound_update.
    p.pos = {50, 20, 30};
    sound_update();
    float x, y, z;
    alGetSource3f(handle, AL_POSITION, &x, &y, &z);
    EXPECT_FLOAT_EQ(x, 30);
    p.connected = 0;
    sound_update();
    EXPECT_EQ(sound_channels_in_use(), 0);
    EXPECT_FALSE(alIsSource(handle)) << "the source is deleted";
}

TEST_F(Sound, AllChannelsBusyTakesOverChannelZeroWithoutLeakingItsSource) {
    std::vector<ALuint> handles;
    for (int i = 0; i < 256; i++)
        handles.push_back(sound_play(nullptr, SOUND_AT_LISTENER, &sound_fx.horn, 0, 0, 0)->openal_handle);
    EXPECT_EQ(sound_channels_in_use(), 256);
    testing::internal::CaptureStderr();
    sound_source* c = sound_play(nullptr, SOUND_AT_LISTENER, &sound_fx.intro, 0, 0, 0);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Could not find free sound channel!"), std::string::npos);
    EXPECT_EQ(sound_channels_in_use(), 256);
    // The old source was deleted (its name may be handed out again).
    if (handles[0] != c->openal_handle) {
        EXPECT_FALSE(alIsSource(handles[0]));
    }
    ALint buffer = 0;
    alGetSourcei(c->openal_handle, AL_BUFFER, &buffer);
    EXPECT_EQ((ALuint)buffer, sound_fx.intro.buffer);
    // Just one channel is sacrificed; its neighbour keeps playing.
    EXPECT_TRUE(alIsSource(handles[1]));
}

}  // namespace
