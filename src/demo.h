#pragma once
// Demos: a match recorded as the server's packet stream into demos/, and
// played back through the same dispatcher and handlers as a live session,
// with no network. Recording writes on a background thread behind a bounded
// queue; everything else runs on the main thread.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "demo_file.h"
#include "hud.h"

// --- Recording (demo_record.cpp) -----------------------------------------------------

// The recorder's view goes into the file at most this often.
constexpr int DEMO_VIEW_RATE = 20;
// Where demos live, beside cache/.
const char* demo_dir(void);
// "YYYY-MM-DD_HH-MM-SS_<map>.qtdemo" for a start time (local time) and a map
// name: only letters, digits, '-' and '_' of the name are kept (others
// become '_'), at most 32 of them, "map" when none is left.
std::string demo_file_name(int64_t start_time, const char* map_name);
// Only the names demo_file_name makes are ours (the budget removes nothing else).
bool demo_name_is_ours(const char* name);

bool demo_recording(void);
// F8: starts recording the match (from a keyframe of it), or stops; a
// notice on screen either way. During a map download it starts once the
// map is in.
void demo_record_toggle(void);
// Ends a recording (the connection ends; `notice` puts it on screen too).
// The writer closes the file on its own.
void demo_record_stop(bool notice);
// Every packet the server sends, before it is dispatched. With
// record_demos set, a map start begins a recording.
void demo_record_packet(uint8_t channel, std::span<const uint8_t> packet);
// Once a frame, after drawing: the recorder's view (at most DEMO_VIEW_RATE a
// second, when it changed), and a recording waiting for its map.
void demo_record_frame(void);
// Waits until the writer has closed the file (program exit, tests).
void demo_record_shutdown(void);
// The bytes the writer may hold before the recording is given up.
constexpr size_t DEMO_QUEUE_MAX = (size_t)64 << 20;

// --- Keyframes (demo_keyframe.cpp) ---------------------------------------------------

// The map in the store as a VXL file (the map tools' encoder; main thread,
// the store's only writer), and zlib bytes of any data.
std::vector<uint8_t> demo_map_vxl(void);
std::vector<uint8_t> demo_zlib(std::span<const uint8_t> raw, int level);

// The game state as a keyframe record's payload: the match, the players,
// the local stock, the chat and the map. Takes about 50 ms (the map).
std::vector<uint8_t> demo_keyframe_capture(void);
// Puts the state of a keyframe in place: the map first, then a new map
// lifetime (session_begin_map) filled from the keyframe. False, with
// nothing changed, for a payload that does not read whole.
bool demo_keyframe_restore(std::span<const uint8_t> payload);

// --- Playback (demo_play.cpp) --------------------------------------------------------

enum demo_camera_mode { DEMO_CAMERA_RECORDER = 0, DEMO_CAMERA_FREE = 1, DEMO_CAMERA_FOLLOW = 2 };
// Seconds between the keyframes playback keeps in memory to go back quickly.
constexpr double DEMO_KEYFRAME_SECONDS = 30;
constexpr float DEMO_SPEEDS[] = {0.25f, 0.5f, 1.0f, 2.0f, 4.0f, 8.0f};

// Reads and checks a demo; false with the reason (a sentence) in `why`.
// `headless`: no camera, screen or interpolation (the check run).
bool demo_play_open(const char* path, bool headless, std::string* why);
bool demo_playing(void);
// Ends the playback: the clock runs on in real time, the camera is free again.
void demo_play_stop(void);
// Once a frame before drawing (the main loop): advances the demo by the
// real time times the speed, dispatches what is due, places the recorder
// and the camera, holds the clock at the demo's time; returns the game's
// step for this frame.
float demo_play_frame(float real_dt);
// Plays every record up to `seconds` (back by the nearest keyframe), without
// sound; effects of the skipped time are cleared.
void demo_play_seek(double seconds);
double demo_play_time(void);
double demo_play_length(void);
bool demo_play_paused(void);
void demo_play_set_paused(bool paused);
float demo_play_speed(void);
// One step along DEMO_SPEEDS (direction -1 or 1).
void demo_play_step_speed(int direction);
int demo_play_camera(void);
void demo_play_set_camera(int mode);
// The followed player: the next (1) or previous (-1) connected one, or 0 for the nearest.
void demo_play_follow_step(int direction);
// A sentence about the file shown as the playback starts ("cut short..."), or "".
const char* demo_play_message(void);
// This frame's real seconds: the viewer flies and turns in real time,
// whatever the demo's speed, also while it is paused.
float demo_play_real_step(void);
// Keyframes held in memory (tests).
int demo_play_keyframes(void);
// The view the screen's 3D pass leaves (free and follow cameras keep theirs).
void demo_play_keep_camera(void);

// Plays a demo without a window as fast as it can and logs the outcome
// (network_log_outcome "demo check"); 0 when the file read cleanly, 1
// otherwise, with the reason in the log.
int demo_check(const char* path);

// --- Screens (demo_screen.cpp) -------------------------------------------------------

// The browser's Demos tab: the files of demos/ (date, map, server, length).
extern hud demo_list_screen;
// Playback: the in-game HUD with the playback bar and controls.
extern hud demo_play_screen;
// Starts playing a file and shows it; a file that cannot play shows the
// Demos tab with the reason. Escape returns to `back`.
void demo_screen_open(const char* path, hud* back);
// One demo as the Demos tab lists it.
struct demo_list_entry {
    std::string path;
    demo_header header;
    demo_status status = DEMO_OK;  // the header's reading
    uint32_t length_ms = 0;        // from the header, or found by reading the file
};
// The demos of a folder, newest first (files that are not demos included,
// with their status).
std::vector<demo_list_entry> demo_list_read(const char* dir);
// "m:ss", or "h:mm:ss" from an hour.
std::string demo_format_length(uint32_t ms);
// The REC mark of the in-game screen while recording.
void demo_draw_recording(float w, float h, float sy);
