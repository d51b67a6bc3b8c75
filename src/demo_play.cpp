// Playback: the records of a demo go through the same dispatcher and
// handlers as a live session, at the demo's own time, with no network. The
// program's clock is held at the demo's time, so every timer of the match
// (chat lines, respawns, animations) runs at the playback's speed. Going
// forward plays the records in between without drawing or sound; going back
// restores the nearest keyframe (kept in memory every half minute as the
// demo first plays) and plays on from there.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "camera.h"
#include "demo.h"
#include "file.h"
#include "hud.h"
#include "log.h"
#include "map.h"
#include "network.h"
#include "player.h"
#include "session.h"
#include "sound.h"
#include "weapon.h"
#include "window_clock.h"

struct demo_keyframe {
    uint32_t time_ms;
    size_t next;  // the record to play after restoring it
    std::vector<uint8_t> bytes;
};

// The recorder's view at a moment, read from a view record.
struct demo_view_at {
    demo_view view;
    uint32_t time_ms = 0;
    bool valid = false;
};

// The demo being played.
struct demo_playback {
    // The whole file, as file_load gives it (a long demo is large: no copy).
    std::unique_ptr<char, decltype(&free)> file{nullptr, free};
    std::span<const uint8_t> data;
    demo_index index;
    std::vector<uint8_t> kinds;  // of each record in index.offsets
    bool headless = false;
    size_t next = 0;  // the next record to play
    double time = 0;  // seconds from the start
    int speed = 2;    // index into DEMO_SPEEDS
    bool paused = false;
    bool match_seen = false;  // a match state or keyframe has been played
    std::vector<demo_keyframe> keyframes;  // by time
    demo_view_at view;      // the last view record played
    demo_view_at upcoming;  // the next one in the file (interpolation)
    size_t upcoming_from = 0;
    int camera_mode = DEMO_CAMERA_RECORDER;
    int rejected = 0;  // view and keyframe records that did not read
    float real_step = 0;  // this frame's real seconds, for the viewer's own camera
    camera_state kept;  // the free or follow camera between frames
    std::string message;
};
// Program: the demo being played, or null.
static demo_playback* demo_pb = nullptr;

static double demo_real_seconds(void) {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool demo_playing(void) {
    return demo_pb != nullptr;
}

// --- Opening -----------------------------------------------------------------------------

static bool demo_protocol_known(uint32_t protocol) {
    return protocol == NETWORK_PROTOCOL_VERSION || protocol == NETWORK_PROTOCOL_FALLBACK;
}

static bool demo_read_file(const char* path, demo_playback* pb, std::string* why) {
    size_t length = 0;
    char* bytes = file_load(path, &length);
    if (!bytes) {
        *why = "the file cannot be read";
        return false;
    }
    pb->file.reset(bytes);
    pb->data = std::span<const uint8_t>((const uint8_t*)bytes, length);
    demo_status s = demo_file_scan(pb->data, &pb->index);
    if (s != DEMO_OK) {
        *why = demo_status_text(s);
        return false;
    }
    if (!demo_protocol_known(pb->index.header.protocol)) {
        *why = "the demo was recorded with protocol " + std::to_string(pb->index.header.protocol) +
               ", which this version does not play";
        return false;
    }
    if (pb->index.offsets.empty()) {
        *why = pb->index.ending == DEMO_END ? "the demo holds no match" : demo_status_text(pb->index.ending);
        return false;
    }
    return true;
}

// A file's name as it goes into the log: control bytes shown as '?'.
static std::string demo_printable(const char* path) {
    std::string out(path);
    for (char& c : out)
        if ((unsigned char)c < 32 || c == 127)
            c = '?';
    return out;
}

bool demo_play_open(const char* path, bool headless, std::string* why) {
    auto* pb = new demo_playback;
    if (!demo_read_file(path, pb, why)) {
        LOG_ERROR("demo: cannot play %s: %s", demo_printable(path).c_str(), why->c_str());
        delete pb;
        return false;
    }
    for (size_t at : pb->index.offsets)
        pb->kinds.push_back(pb->data[at + 4]);
    if (pb->index.ending != DEMO_END)
        pb->message = std::string(demo_status_text(pb->index.ending)) + ": it plays up to " +
                      demo_format_length(pb->index.length_ms);
    pb->headless = headless;
    demo_play_stop();
    demo_pb = pb;
    camera.follow_any = !headless;
    session_begin_playback();
    window_clock_hold(0);
    LOG_INFO("demo: playing %s (%s, %zu records, map %s)", demo_printable(path).c_str(),
             demo_format_length(pb->index.length_ms).c_str(),
             pb->index.offsets.size(), pb->index.header.map_name);
    return true;
}

void demo_play_stop(void) {
    if (!demo_pb)
        return;
    LOG_INFO("demo: playback ends at %s", demo_format_length((uint32_t)(demo_pb->time * 1000)).c_str());
    delete demo_pb;
    demo_pb = nullptr;
    window_clock_release();
    sound_set_silent(false);
    camera.driven = false;
    camera.follow_any = false;
}

// --- Playing records -----------------------------------------------------------------------

static demo_record demo_record_at(size_t i) {
    buffer_reader r = buffer_reader_make(demo_pb->data);
    r.pos = demo_pb->index.offsets[i];
    demo_record rec;
    demo_file_read_record(&r, 0, &rec);  // read once already by the scan
    return rec;
}

// The recorder's own slot: where it stands, what it holds, its stock.
static void demo_place_recorder(const demo_view& v) {
    player* p = &players[local_player_id];
    p->pos = {v.pos[0], v.pos[1], v.pos[2]};
    p->eye = {v.eye[0], v.eye[1], v.eye[2]};
    p->orientation = p->orientation_smooth = {v.orientation[0], v.orientation[1], v.orientation[2]};
    p->held_item = v.held_item;
    p->input_keys = v.keys;
    p->input_buttons = v.buttons;
    memcpy(p->block_color, v.block_color, 3);
    weapon_stock.health = v.health;
    weapon_stock.blocks = v.blocks;
    weapon_stock.grenades = v.grenades;
    weapon_stock.magazine = v.magazine;
    weapon_stock.reserve = v.reserve;
}

static void demo_play_view(const demo_record& rec) {
    demo_view v;
    if (!demo_file_read_view(rec.payload, &v)) {
        // Once a playback: a damaged file may hold thousands.
        if (demo_pb->rejected++ == 0)
            LOG_WARN("demo: a view record at %u ms does not read and is skipped (and any more like it)", rec.time_ms);
        return;
    }
    demo_pb->view = {v, rec.time_ms, true};
    demo_pb->upcoming.valid = false;
    if (demo_pb->headless)
        demo_place_recorder(v);
}

// A cached map in the file reaches the handlers as the chunks would have.
static void demo_play_map(const demo_record& rec) {
    std::vector<uint8_t> packet(rec.payload.size() + 1);
    packet[0] = PACKET_MAP_CHUNK;
    memcpy(packet.data() + 1, rec.payload.data(), rec.payload.size());
    network_dispatch(packet);
}

static void demo_play_record(size_t i) {
    demo_record rec = demo_record_at(i);
    window_clock_hold(rec.time_ms / 1000.0);
    switch (rec.kind) {
        case DEMO_RECORD_PACKET:
            network_dispatch(rec.payload);
            if (rec.payload[0] == PACKET_STATE_DATA)
                demo_pb->match_seen = true;
            break;
        case DEMO_RECORD_VIEW: demo_play_view(rec); break;
        case DEMO_RECORD_KEYFRAME:
            if (demo_keyframe_restore(rec.payload))
                demo_pb->match_seen = true;
            else
                demo_pb->rejected++;
            break;
        case DEMO_RECORD_MAP: demo_play_map(rec); break;
        default: break;
    }
}

// The latest keyframe at or before `ms`, or null.
static const demo_keyframe* demo_keyframe_before(uint32_t ms) {
    const demo_keyframe* best = nullptr;
    for (const demo_keyframe& k : demo_pb->keyframes)
        if (k.time_ms <= ms)
            best = &k;
    return best;
}

// Half a minute after the last keyframe (or the start), once a match is in
// and no map is on its way, the state goes into memory.
static void demo_keep_keyframe(uint32_t ms) {
    if (demo_pb->headless || !demo_pb->match_seen || network_map.downloading)
        return;
    const demo_keyframe* last = demo_keyframe_before(ms);
    uint32_t since = ms - (last ? last->time_ms : 0);
    if (since < (uint32_t)(DEMO_KEYFRAME_SECONDS * 1000))
        return;
    demo_keyframe k{ms, demo_pb->next, demo_keyframe_capture()};
    auto at = std::upper_bound(demo_pb->keyframes.begin(), demo_pb->keyframes.end(), ms,
                               [](uint32_t t, const demo_keyframe& e) { return t < e.time_ms; });
    demo_pb->keyframes.insert(at, std::move(k));
}

static void demo_play_until(uint32_t ms) {
    const std::vector<uint32_t>& times = demo_pb->index.times;
    while (demo_pb->next < times.size() && times[demo_pb->next] <= ms) {
        uint32_t t = times[demo_pb->next];
        demo_play_record(demo_pb->next++);
        demo_keep_keyframe(t);
    }
}

// --- Time -------------------------------------------------------------------------------

double demo_play_time(void) {
    return demo_pb ? demo_pb->time : 0;
}

double demo_play_length(void) {
    return demo_pb ? demo_pb->index.length_ms / 1000.0 : 0;
}

bool demo_play_paused(void) {
    return demo_pb && demo_pb->paused;
}

void demo_play_set_paused(bool paused) {
    if (!demo_pb)
        return;
    // At the end, playing again starts over.
    if (!paused && demo_pb->time >= demo_play_length())
        demo_play_seek(0);
    demo_pb->paused = paused;
    LOG_INFO("demo: %s at %s", paused ? "paused" : "playing",
             demo_format_length((uint32_t)(demo_pb->time * 1000)).c_str());
}

float demo_play_speed(void) {
    return demo_pb ? DEMO_SPEEDS[demo_pb->speed] : 1.0f;
}

void demo_play_step_speed(int direction) {
    if (!demo_pb)
        return;
    int last = (int)(sizeof(DEMO_SPEEDS) / sizeof(DEMO_SPEEDS[0])) - 1;
    demo_pb->speed = std::clamp(demo_pb->speed + (direction > 0 ? 1 : -1), 0, last);
    LOG_INFO("demo: speed %gx", DEMO_SPEEDS[demo_pb->speed]);
}

const char* demo_play_message(void) {
    return demo_pb ? demo_pb->message.c_str() : "";
}

float demo_play_real_step(void) {
    return demo_pb ? demo_pb->real_step : 0;
}

int demo_play_keyframes(void) {
    return demo_pb ? (int)demo_pb->keyframes.size() : 0;
}

// Back to the nearest keyframe at or before `ms`, or to the start; the
// time it went back to.
static uint32_t demo_rewind(uint32_t ms) {
    const demo_keyframe* k = demo_keyframe_before(ms);
    demo_pb->view.valid = demo_pb->upcoming.valid = false;
    if (k) {
        window_clock_hold(k->time_ms / 1000.0);
        if (demo_keyframe_restore(k->bytes)) {
            demo_pb->next = k->next;
            demo_pb->match_seen = true;
            return k->time_ms;
        }
    }
    window_clock_hold(0);
    session_begin_playback();
    demo_pb->next = 0;
    demo_pb->match_seen = false;
    return 0;
}

void demo_play_seek(double seconds) {
    if (!demo_pb)
        return;
    double length = demo_play_length();
    double target = std::clamp(seconds, 0.0, length);
    auto ms = (uint32_t)std::llround(target * 1000.0);
    double started = demo_real_seconds();
    sound_set_silent(true);
    char from[48] = "ahead";
    if (target < demo_pb->time) {
        uint32_t back = demo_rewind(ms);
        if (back)
            snprintf(from, sizeof(from), "from the keyframe at %s", demo_format_length(back).c_str());
        else
            snprintf(from, sizeof(from), "from the start");
    }
    demo_play_until(ms);
    session_clear_effects();
    sound_set_silent(false);
    demo_pb->time = target;
    window_clock_hold(target);
    LOG_INFO("demo: at %s, %s (%.0f ms)", demo_format_length(ms).c_str(), from,
             (demo_real_seconds() - started) * 1000.0);
}

// --- The view ------------------------------------------------------------------------------

// The next view record after the last one played, for the recorder's view
// between the two.
static void demo_find_upcoming(void) {
    demo_playback* pb = demo_pb;
    if (pb->upcoming.valid && pb->upcoming_from == pb->next)
        return;
    pb->upcoming.valid = false;
    pb->upcoming_from = pb->next;
    for (size_t i = pb->next; i < pb->kinds.size() && i < pb->next + 4096; i++) {
        if (pb->kinds[i] != DEMO_RECORD_VIEW)
            continue;
        demo_record rec = demo_record_at(i);
        demo_view v;
        if (demo_file_read_view(rec.payload, &v))
            pb->upcoming = {v, rec.time_ms, true};
        return;
    }
}

static float demo_lerp(float a, float b, float t) {
    return a + (b - a) * t;
}

// The recorder's view at the demo's time: between the last view record and
// the next, the yaw the short way round. A view is written only when it
// changes, so after a gap the old one holds until the last interval before
// the next.
static demo_view demo_view_now(void) {
    demo_find_upcoming();
    demo_view v = demo_pb->view.view;
    const demo_view_at& a = demo_pb->view;
    const demo_view_at& b = demo_pb->upcoming;
    if (!b.valid || b.time_ms <= a.time_ms)
        return v;
    double span = std::min<double>(b.time_ms - a.time_ms, 1000.0 / DEMO_VIEW_RATE);
    double from = b.time_ms - span;
    float t = std::clamp((float)((demo_pb->time * 1000.0 - from) / span), 0.0f, 1.0f);
    const demo_view& w = b.view;
    for (int i = 0; i < 3; i++) {
        v.camera[i] = demo_lerp(v.camera[i], w.camera[i], t);
        v.pos[i] = demo_lerp(v.pos[i], w.pos[i], t);
        v.eye[i] = demo_lerp(v.eye[i], w.eye[i], t);
        v.orientation[i] = demo_lerp(v.orientation[i], w.orientation[i], t);
    }
    v.rot_x = demo_lerp(v.rot_x, w.rot_x, t);
    float turn = std::remainder(w.rot_y - v.rot_y, 6.283f);
    v.rot_y = v.rot_y + turn * t;
    return v;
}

static void demo_camera_recorder(const demo_view& v) {
    camera.driven = true;
    if (!demo_pb->view.valid) {
        camera.mode = CAM_SELECTION;
        return;
    }
    camera.mode = v.camera_mode;
    camera.follow_id = v.follow_id;
    camera.x = v.camera[0], camera.y = v.camera[1], camera.z = v.camera[2];
    camera.rot_x = v.rot_x, camera.rot_y = v.rot_y;
    camera_clamp_angles();
}

// The free and follow cameras keep their place and angles from frame to
// frame, whatever the handlers did to the camera meanwhile.
static void demo_camera_kept(uint8_t mode) {
    const camera_state& k = demo_pb->kept;
    camera.driven = false;
    camera.mode = mode;
    camera.x = k.x, camera.y = k.y, camera.z = k.z;
    camera.rot_x = k.rot_x, camera.rot_y = k.rot_y;
    camera.movement_x = k.movement_x, camera.movement_y = k.movement_y, camera.movement_z = k.movement_z;
    camera.follow_id = k.follow_id;
    camera.follow_distance = k.follow_distance;
}

void demo_play_keep_camera(void) {
    if (demo_pb)
        demo_pb->kept = camera;
}

int demo_play_camera(void) {
    return demo_pb ? demo_pb->camera_mode : DEMO_CAMERA_RECORDER;
}

void demo_play_set_camera(int mode) {
    if (!demo_pb || mode < DEMO_CAMERA_RECORDER || mode > DEMO_CAMERA_FOLLOW)
        return;
    // The new camera starts where the view is.
    demo_pb->kept = camera;
    demo_pb->kept.movement_x = demo_pb->kept.movement_y = demo_pb->kept.movement_z = 0;
    if (mode == DEMO_CAMERA_FOLLOW && demo_pb->camera_mode != DEMO_CAMERA_FOLLOW) {
        demo_pb->kept.follow_id = local_player_id;
        demo_pb->camera_mode = mode;
        demo_play_follow_step(1);
    }
    demo_pb->camera_mode = mode;
    static const char* names[3] = {"the recorder's view", "the free camera", "following"};
    LOG_INFO("demo: camera: %s", names[mode]);
}

void demo_play_follow_step(int direction) {
    if (!demo_pb)
        return;
    int id = demo_pb->kept.follow_id & 255;
    if (direction == 0) {
        // The nearest connected player to the view, other than the one followed.
        float best = -1;
        for (int i = 0; i < 256; i++) {
            const player& p = players[i];
            if (!p.connected || i == (demo_pb->kept.follow_id & 255))
                continue;
            float dx = p.pos.x - camera.x, dy = p.pos.y - camera.y, dz = p.pos.z - camera.z;
            float d = dx * dx + dy * dy + dz * dz;
            if (best < 0 || d < best)
                best = d, id = i;
        }
    } else {
        for (int tries = 0; tries < 256; tries++) {
            id = (id + (direction < 0 ? 255 : 1)) & 255;
            if (players[id].connected)
                break;
        }
    }
    demo_pb->kept.follow_id = id;
    demo_pb->kept.follow_distance = 0;
    LOG_INFO("demo: following %s (#%d)", players[id].name, id);
}

// The recorder where the view records put it, and the camera the viewer chose.
static void demo_place_view(void) {
    demo_view v;
    if (demo_pb->view.valid) {
        v = demo_view_now();
        demo_place_recorder(v);
        player_view_height = v.eye[1];
    }
    switch (demo_pb->camera_mode) {
        case DEMO_CAMERA_FREE: demo_camera_kept(CAM_SPECTATOR); break;
        case DEMO_CAMERA_FOLLOW: demo_camera_kept(CAM_DEATH); break;
        default: demo_camera_recorder(v); break;
    }
}

float demo_play_frame(float real_dt) {
    if (!demo_pb)
        return real_dt;
    demo_pb->real_step = std::clamp(real_dt, 0.0f, 0.125f);
    float step = demo_pb->paused ? 0.0f : std::max(real_dt, 0.0f) * demo_play_speed();
    double length = demo_play_length();
    demo_pb->time = std::min(demo_pb->time + step, length);
    if (demo_pb->time >= length)
        demo_pb->paused = true;
    demo_play_until((uint32_t)std::llround(demo_pb->time * 1000.0));
    window_clock_hold(demo_pb->time);
    // The in-game screen's menus belong to the recorder's session, not to the viewer's.
    hud_play.select_menu = 0;
    hud_play.exit_prompt = 0;
    demo_place_view();
    // The recorder's shots, imitated as every other player's are.
    player* me = &players[local_player_id];
    me->ammo = weapon_stock.magazine;
    weapon_remote_shot(me, local_player_id);
    // The recorder's gun in front of its own eyes; its body otherwise (drawn by the screen).
    demo_play_screen.draws_local_player =
        camera.mode == CAM_FIRST_PERSON && demo_pb->camera_mode == DEMO_CAMERA_RECORDER && me->team != TEAM_SPECTATOR;
    return std::min(step, 0.125f);
}

// --- The check run ------------------------------------------------------------------------------

int demo_check(const char* path) {
    session_begin_headless();
    std::string why;
    if (!demo_play_open(path, true, &why)) {
        LOG_ERROR("demo check: %s: %s", demo_printable(path).c_str(), why.c_str());
        return 1;
    }
    double started = demo_real_seconds();
    demo_play_until(UINT32_MAX);
    double spent = demo_real_seconds() - started;
    network_log_outcome("demo check");
    uint32_t length = demo_pb->index.length_ms;
    LOG_INFO("demo check: %zu records, %s of play in %.0f ms (%.0fx real time)", demo_pb->index.offsets.size(),
             demo_format_length(length).c_str(), spent * 1000.0, spent > 0 ? length / 1000.0 / spent : 0.0);
    demo_status ending = demo_pb->index.ending;
    int rejected = demo_pb->rejected;
    demo_play_stop();
    if (ending != DEMO_END) {
        LOG_ERROR("demo check: %s: %s after %s", demo_printable(path).c_str(), demo_status_text(ending),
                  demo_format_length(length).c_str());
        return 1;
    }
    if (rejected) {
        LOG_ERROR("demo check: %s: %d records did not read and were skipped", demo_printable(path).c_str(), rejected);
        return 1;
    }
    LOG_INFO("demo check: %s read cleanly", demo_printable(path).c_str());
    return 0;
}
