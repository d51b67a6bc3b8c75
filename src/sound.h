#pragma once
// Positional sound through OpenAL: the sound list decoded once at start-up,
// one source per playing sound on 256 channels. Without a device every call
// returns at once (playing hands back a spare record). Positions are the
// render frame; OpenAL sees them scaled by 0.6.
#include <cstdint>

enum { SOUND_IN_WORLD = 0, SOUND_AT_LISTENER = 1 };

struct sound {
    unsigned int buffer;  // OpenAL buffer name, 16-bit mono
    float min;            // full gain up to here (blocks)
    float max;            // silent beyond here (blocks)
};

struct sound_source {
    unsigned int openal_handle;
    char active;
    char local;
    int player;  // the player whose position the sound follows, -1 for none
};

// Program: false once no device could be opened (every call then returns at once).
extern bool sound_enabled;
// Frame: the record of the last sound asked for, played or not (tests, statistics).
extern const sound* sound_last_requested;

// Every sound of the list, by its file's name (wav/<name>.wav; switch.wav
// is switch_item).
struct sound_effects {
    sound footstep1, footstep2, footstep3, footstep4;
    sound wade1, wade2, wade3, wade4;
    sound jump, land, waterjump, waterland;
    sound explode, waterexplode, grenadebounce, pin, fallhurt;
    sound pickup, horn;
    sound semishoot, semireload, smgshoot, smgreload;
    sound shotgunshoot, shotgunreload, cock;
    sound hitground, hitplayer, build, woosh, whack, death;
    sound beep1, beep2, switch_item, empty, intro;
    sound debris, bounce, impact;
};
// Program: decoded once at start-up.
extern sound_effects sound_fx;

// Opens the default device and a context (or switches sound off with one
// WARN line), sets the distance model and the listener gain, loads the list.
void sound_init(void);
// Stops every channel, frees the buffers, closes the context and device.
void sound_shutdown(void);
// Decodes one WAV file into `s`; a file that cannot be read ends the program.
void sound_load(sound* s, const char* path, float min, float max);
// The record of a listed file ("wav/semishoot.wav"), or null.
sound* sound_find(const char* path);
// Starts a sound; out (may be null) receives a copy of the channel record.
// The caller may set the returned channel's `player` to make it follow.
sound_source* sound_play(sound_source* out, int kind, const sound* s, float x, float y, float z);
sound_source* sound_play_moving(sound_source* out, int kind, const sound* s, float x, float y, float z,
                                float vx, float vy, float vz);
// While silent, sounds asked for are not started (a demo skipping ahead
// would start every sound of the minutes it skips); playing ones go on.
void sound_set_silent(bool silent);
// Listener gain, 0..1 (the volume setting / 10).
void sound_volume(float gain);
// Moves the listener to the camera and recycles finished channels.
void sound_update(void);
// Channels in use (tests and statistics).
int sound_channels_in_use(void);
// Stereo (or more) to mono: the integer average of a frame's first two
// samples, one output sample per frame. Returns the frame count.
int sound_mix_down(const int16_t* samples, int frames, int channels, int16_t* out);
// A world sound at (x, z) starts only within 128 blocks of the camera, horizontally.
bool sound_in_reach(float x, float z);
