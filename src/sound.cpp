/*
 * Loads a fixed list of sounds into OpenAL buffers and plays each request on one of 256 channels,
 * every channel owning one source while it is busy. sound_init opens the device and fills the
 * buffers, and until then sound_live turns playing away. sound_play goes through
 * sound_play_moving, which takes a channel, sets up its source and returns the channel's record.
 * sound_update then moves the listener and the sources that follow a player, and frees channels
 * whose sound has ended, so it has to run regularly. The channel records, the busy flags and the
 * device and context are shared by all of these.
 */
#include "sound.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "camera.h"
#include "config.h"
#include "log.h"
#include "paths.h"
#include "player.h"

bool sound_enabled = true;
const sound* sound_last_requested = nullptr;

sound_effects sound_fx;

constexpr int SOUND_CHANNELS = 256;
// Applied alike to positions, velocities and both distances, so fading by distance comes out the
// same as if it were counted in blocks. Scaling only some of them would change how far sounds
// carry.
constexpr float SOUND_SCALE = 0.6f;

// Ties a record in sound_fx to its file and its reach in blocks. Start-up, lookup by path and
// shutdown all walk this one list, so a sound left out of it is neither loaded nor freed.
struct sound_entry {
    sound* record;
    const char* path;
    float max;
};

// The list in its loading order.
static const sound_entry sound_list[] = {
    {&sound_fx.footstep1, "wav/footstep1.wav", 32},         {&sound_fx.footstep2, "wav/footstep2.wav", 32},
    {&sound_fx.footstep3, "wav/footstep3.wav", 32},         {&sound_fx.footstep4, "wav/footstep4.wav", 32},
    {&sound_fx.wade1, "wav/wade1.wav", 32},                 {&sound_fx.wade2, "wav/wade2.wav", 32},
    {&sound_fx.wade3, "wav/wade3.wav", 32},                 {&sound_fx.wade4, "wav/wade4.wav", 32},
    {&sound_fx.jump, "wav/jump.wav", 32},                   {&sound_fx.land, "wav/land.wav", 32},
    {&sound_fx.waterjump, "wav/waterjump.wav", 32},         {&sound_fx.waterland, "wav/waterland.wav", 32},
    {&sound_fx.explode, "wav/explode.wav", 53},             {&sound_fx.waterexplode, "wav/waterexplode.wav", 53},
    {&sound_fx.grenadebounce, "wav/grenadebounce.wav", 48}, {&sound_fx.pin, "wav/pin.wav", 48},
    {&sound_fx.fallhurt, "wav/fallhurt.wav", 32},           {&sound_fx.pickup, "wav/pickup.wav", 1024},
    {&sound_fx.horn, "wav/horn.wav", 1024},                 {&sound_fx.semishoot, "wav/semishoot.wav", 96},
    {&sound_fx.semireload, "wav/semireload.wav", 16},       {&sound_fx.smgshoot, "wav/smgshoot.wav", 96},
    {&sound_fx.smgreload, "wav/smgreload.wav", 16},         {&sound_fx.shotgunshoot, "wav/shotgunshoot.wav", 96},
    {&sound_fx.shotgunreload, "wav/shotgunreload.wav", 16}, {&sound_fx.cock, "wav/cock.wav", 16},
    {&sound_fx.hitground, "wav/hitground.wav", 32},         {&sound_fx.hitplayer, "wav/hitplayer.wav", 32},
    {&sound_fx.build, "wav/build.wav", 32},                 {&sound_fx.woosh, "wav/woosh.wav", 32},
    {&sound_fx.whack, "wav/whack.wav", 32},                 {&sound_fx.death, "wav/death.wav", 24},
    {&sound_fx.beep1, "wav/beep1.wav", 1024},               {&sound_fx.beep2, "wav/beep2.wav", 1024},
    {&sound_fx.switch_item, "wav/switch.wav", 1024},        {&sound_fx.empty, "wav/empty.wav", 1024},
    {&sound_fx.intro, "wav/intro.wav", 1024},               {&sound_fx.debris, "wav/debris.wav", 53},
    {&sound_fx.bounce, "wav/bounce.wav", 32},               {&sound_fx.impact, "wav/impact.wav", 53},
};

// Program: the device and context (null without sound), the channels.
static ALCdevice* sound_device = nullptr;
static ALCcontext* sound_context = nullptr;
static sound_source sound_channels[SOUND_CHANNELS];
// Zero-initialised: every channel starts free.
static bool sound_channel_busy[SOUND_CHANNELS];
// Handed out whenever nothing plays, so callers may still write `player`.
static sound_source sound_spare = {0, 0, 0, -1};

// Program: set while a demo skips ahead.
static bool sound_silent = false;

// Only the start of a sound reads this flag; the listener, the followed sources and the recycling
// of channels carry on while it is set.
void sound_set_silent(bool silent) {
    sound_silent = silent;
}

// Sound is on and started: before sound_init (config loading) nothing plays.
static bool sound_live(void) {
    return sound_enabled && sound_context;
}

// The -1 matters: a zeroed record would name player 0, which is a real slot to follow.
static void sound_free_all_channels(void) {
    for (int i = 0; i < SOUND_CHANNELS; i++) {
        sound_channel_busy[i] = false;
        sound_channels[i] = {0, 0, 0, -1};
    }
}

void sound_init(void) {
    sound_enabled = true;
    sound_device = alcOpenDevice(nullptr);
    if (!sound_device) {
        sound_enabled = false;
        LOG_WARN("Could not open sound device!");
        return;
    }
    sound_context = alcCreateContext(sound_device, nullptr);
    // If either step fails, what was opened is closed in reverse order and both pointers go back
    // to null, which is what sound_live tests.
    if (!sound_context || !alcMakeContextCurrent(sound_context)) {
        sound_enabled = false;
        if (sound_context)
            alcDestroyContext(sound_context);
        sound_context = nullptr;
        alcCloseDevice(sound_device);
        sound_device = nullptr;
        LOG_WARN("Could not enter sound device context!");
        return;
    }
    const ALCchar* name = alcGetString(sound_device, ALC_DEVICE_SPECIFIER);
    LOG_INFO("Sound device: %s", name ? name : "(unknown)");
    // Gain falls in a straight line between the two distances of a source. With 0.1 and 32 blocks,
    // a sound 16 blocks away plays at about half gain.
    alDistanceModel(AL_LINEAR_DISTANCE_CLAMPED);
    alListenerf(AL_GAIN, settings.volume / 10.0f);
    for (const sound_entry& e : sound_list)
        sound_load(e.record, e.path, 0.1f, e.max);
    sound_free_all_channels();
}

// Only an active record owns a source, so the handle is deleted just in that case. The record is
// then reset, which also ends any following of a player.
static void sound_stop_channel(int i) {
    sound_source& c = sound_channels[i];
    if (c.active) {
        alSourceStop(c.openal_handle);
        alDeleteSources(1, &c.openal_handle);
    }
    c = {0, 0, 0, -1};
    sound_channel_busy[i] = false;
}

void sound_shutdown(void) {
    if (!sound_live())
        return;
    // Sources go before buffers, because OpenAL refuses to delete a buffer that is still attached
    // to a source.
    for (int i = 0; i < SOUND_CHANNELS; i++)
        if (sound_channel_busy[i])
            sound_stop_channel(i);
    for (const sound_entry& e : sound_list)
        if (e.record->buffer) {
            alDeleteBuffers(1, &e.record->buffer);
            e.record->buffer = 0;
        }
    // The context is released first, since a current context must not be destroyed, and the device
    // closes last because the context belongs to it.
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(sound_context);
    // Closing the device lets a file-writing backend finish its file.
    alcCloseDevice(sound_device);
    sound_context = nullptr;
    sound_device = nullptr;
    sound_enabled = false;
}

int sound_mix_down(const int16_t* samples, int frames, int channels, int16_t* out) {
    if (channels < 1 || frames < 0)
        return 0;
    for (int i = 0; i < frames; i++) {
        // The stride is the full channel count, so channels past the second are skipped. The sum
        // is made as int because two loud samples, such as 30000 and 30000, do not fit 16 bits;
        // halving rounds toward zero, so 3 and -6 give -1.
        const int16_t* f = samples + (size_t)i * channels;
        out[i] = channels == 1 ? f[0] : (int16_t)(((int)f[0] + (int)f[1]) / 2);
    }
    return frames;
}

// Does not return, so sound_load goes on after its checks without a return of its own.
static void sound_fail(const char* path) {
    LOG_FATAL("Could not load sound %s", path);
    exit(1);
}

void sound_load(sound* s, const char* path, float min, float max) {
    if (!sound_enabled)
        return;
    // libsndfile wants the format field zero when it opens a file for reading, hence the cleared
    // struct.
    SF_INFO info = {};
    SNDFILE* file = sf_open(paths_asset(path).c_str(), SFM_READ, &info);
    if (!file)
        sound_fail(path);
    // The frame limit of 1 << 26 keeps the later casts in range: at two bytes a frame the buffer
    // is at most 134217728 bytes, which fits ALsizei.
    if (info.channels < 1 || info.frames < 0 || info.frames > (1 << 26) || info.samplerate <= 0) {
        sf_close(file);
        sound_fail(path);
    }
    int frames = (int)info.frames;
    std::vector<int16_t> samples((size_t)frames * info.channels);
    sf_count_t got = sf_readf_short(file, samples.data(), frames);
    sf_close(file);
    if (got < 0)
        sound_fail(path);
    // The file may hold fewer frames than its header says, so the count really read sets the
    // length from here on.
    frames = (int)got;
    std::vector<int16_t> mono((size_t)frames);
    sound_mix_down(samples.data(), frames, info.channels, mono.data());
    alGenBuffers(1, &s->buffer);
    alBufferData(s->buffer, AL_FORMAT_MONO16, mono.data(), (ALsizei)(frames * 2), info.samplerate);
    s->min = min;
    s->max = max;
}

// The match is exact, folder and case included; a null path finds nothing.
sound* sound_find(const char* path) {
    for (const sound_entry& e : sound_list)
        if (path && strcmp(path, e.path) == 0)
            return e.record;
    return nullptr;
}

bool sound_in_reach(float x, float z) {
    float dx = x - camera.x, dz = z - camera.z;
    // Compares squares to spare the root: 16384 is 128 * 128. An offset of (128, 0) still passes,
    // while (100, 100) gives 20000 and fails. Height plays no part.
    return dx * dx + dz * dz <= 16384.0f;
}

// Picks the lowest free index but does not mark it busy; the caller does. With all 256 taken,
// channel 0 is cut off and reused, so a pointer kept from an earlier play may come to describe
// another sound.
static int sound_take_channel(void) {
    for (int i = 0; i < SOUND_CHANNELS; i++)
        if (!sound_channel_busy[i])
            return i;
    LOG_WARN("Could not find free sound channel!");
    // The source playing there is stopped first, so none is left untracked.
    sound_stop_channel(0);
    return 0;
}

sound_source* sound_play_moving(sound_source* out, int kind, const sound* s, float x, float y, float z,
                                float vx, float vy, float vz) {
    // Noted before any check, so a request counts even when it makes no sound.
    sound_last_requested = s;
    // On this path and the next, `out` is left untouched. The spare is outside the channel array,
    // so a player written to it has no effect.
    if (!sound_live() || !s || sound_silent)
        return &sound_spare;
    if (kind == SOUND_IN_WORLD && !sound_in_reach(x, z))
        return &sound_spare;
    int i = sound_take_channel();
    sound_source& c = sound_channels[i];
    sound_channel_busy[i] = true;
    c.player = -1;
    c.active = 1;
    c.local = kind == SOUND_AT_LISTENER;
    alGenSources(1, &c.openal_handle);
    ALuint h = c.openal_handle;
    alSourcef(h, AL_PITCH, 1.0f);
    alSourcef(h, AL_GAIN, 1.0f);
    alSourcei(h, AL_LOOPING, AL_FALSE);
    alSourcei(h, AL_BUFFER, (ALint)s->buffer);
    // A listener sound sits at distance zero relative to the listener, so it keeps full gain
    // wherever the camera goes, and the position and velocity passed in are ignored.
    if (c.local) {
        alSourcef(h, AL_REFERENCE_DISTANCE, 0.0f);
        alSourcef(h, AL_MAX_DISTANCE, 2048.0f);
        alSource3f(h, AL_POSITION, 0, 0, 0);
        alSource3f(h, AL_VELOCITY, 0, 0, 0);
        alSourcei(h, AL_SOURCE_RELATIVE, AL_TRUE);
    } else {
        alSourcef(h, AL_REFERENCE_DISTANCE, s->min * SOUND_SCALE);
        alSourcef(h, AL_MAX_DISTANCE, s->max * SOUND_SCALE);
        alSource3f(h, AL_POSITION, x * SOUND_SCALE, y * SOUND_SCALE, z * SOUND_SCALE);
        alSource3f(h, AL_VELOCITY, vx * SOUND_SCALE, vy * SOUND_SCALE, vz * SOUND_SCALE);
        alSourcei(h, AL_SOURCE_RELATIVE, AL_FALSE);
    }
    alSourcePlay(h);
    // The copy is taken before the caller can set `player`, so it holds -1; only the returned
    // pointer reaches the live channel.
    if (out)
        *out = c;
    return &c;
}

sound_source* sound_play(sound_source* out, int kind, const sound* s, float x, float y, float z) {
    return sound_play_moving(out, kind, s, x, y, z, 0, 0, 0);
}

// Does nothing before start-up; sound_init applies the volume setting itself.
void sound_volume(float gain) {
    if (sound_live())
        alListenerf(AL_GAIN, gain);
}

static void sound_place_listener(void) {
    alListener3f(AL_POSITION, camera.x * SOUND_SCALE, camera.y * SOUND_SCALE, camera.z * SOUND_SCALE);
    alListener3f(AL_VELOCITY, camera.velocity[0] * SOUND_SCALE, camera.velocity[1] * SOUND_SCALE,
                 camera.velocity[2] * SOUND_SCALE);
    vec3 at = camera_direction();
    // OpenAL takes the facing vector first and then the up vector, here always +y.
    const float orientation[6] = {at.x, at.y, at.z, 0, 1, 0};
    alListenerfv(AL_ORIENTATION, orientation);
}

void sound_update(void) {
    if (!sound_live())
        return;
    sound_place_listener();
    for (int i = 0; i < SOUND_CHANNELS; i++) {
        if (!sound_channel_busy[i])
            continue;
        sound_source& c = sound_channels[i];
        // Starts as stopped, so a query that writes nothing lets the channel be recycled instead
        // of holding it for ever.
        ALint state = AL_STOPPED;
        alGetSourcei(c.openal_handle, AL_SOURCE_STATE, &state);
        if (state == AL_STOPPED) {
            sound_stop_channel(i);
            continue;
        }
        // Keeps the index into `players` in range; a sound that follows nobody stays where it was
        // started.
        if (c.player < 0 || c.player > 255)
            continue;
        const player& p = players[c.player];
        // A player who leaves cuts off the sounds tied to that slot, listener sounds included, so
        // they cannot jump to whoever takes the slot next.
        if (!p.connected) {
            sound_stop_channel(i);
        } else if (!c.local) {
            alSource3f(c.openal_handle, AL_POSITION, p.pos.x * SOUND_SCALE, p.pos.y * SOUND_SCALE,
                       p.pos.z * SOUND_SCALE);
            alSource3f(c.openal_handle, AL_VELOCITY, p.velocity.x * SOUND_SCALE, p.velocity.y * SOUND_SCALE,
                       p.velocity.z * SOUND_SCALE);
        }
    }
}

// Counts a finished sound until the next sound_update frees its channel.
int sound_channels_in_use(void) {
    int n = 0;
    for (int i = 0; i < SOUND_CHANNELS; i++)
        n += sound_channel_busy[i];
    return n;
}
