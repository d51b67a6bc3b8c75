// Recording: the server's packets as they arrive, the recorder's view a few
// times a second, and for a recording that starts mid-match a keyframe
// first. The main thread encodes records and queues them; the writer
// thread owns the file, compresses maps, keeps demos/ within its budget and
// closes the file with its end record and length.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include "camera.h"
#include "config.h"
#include "demo.h"
#include "file.h"
#include "hud_serverlist.h"
#include "log.h"
#include "main.h"
#include "map.h"
#include "network.h"
#include "paths.h"
#include "player.h"
#include "weapon.h"

const char* demo_dir(void) {
    return paths_dir(PATHS_DEMOS);
}

std::string demo_file_name(int64_t start_time, const char* map_name) {
    time_t t = (time_t)start_time;
    struct tm local;
    localtime_r(&t, &local);
    char date[32];
    strftime(date, sizeof(date), "%Y-%m-%d_%H-%M-%S", &local);
    std::string map;
    for (size_t i = 0; map_name && map_name[i] && map.size() < 32; i++) {
        char c = map_name[i];
        map += isalnum((unsigned char)c) || c == '-' || c == '_' ? c : '_';
    }
    if (map.empty())
        map = "map";
    return std::string(date) + "_" + map + ".qtdemo";
}

bool demo_name_is_ours(const char* name) {
    // YYYY-MM-DD_HH-MM-SS_ then a map part, then ".qtdemo".
    static const char shape[] = "dddd-dd-dd_dd-dd-dd_";
    size_t n = strlen(name);
    size_t prefix = sizeof(shape) - 1;
    if (n < prefix + 1 + 7 || strcmp(name + n - 7, ".qtdemo") != 0)
        return false;
    for (size_t i = 0; i < prefix; i++) {
        bool digit = name[i] >= '0' && name[i] <= '9';
        if (shape[i] == 'd' ? !digit : name[i] != shape[i])
            return false;
    }
    for (size_t i = prefix; i < n - 7; i++)
        if (!isalnum((unsigned char)name[i]) && name[i] != '-' && name[i] != '_')
            return false;
    return true;
}

// --- The writer ------------------------------------------------------------------------

struct demo_job {
    enum job_kind : uint8_t { BYTES, MAP, CLOSE } kind = BYTES;
    uint32_t time_ms = 0;
    std::vector<uint8_t> bytes;  // encoded records, or a map's VXL to compress
};

// One recording's writer. Its thread owns the file; the main thread only
// queues jobs and reads the two flags.
struct demo_writer {
    std::thread thread;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<demo_job> jobs;
    size_t queued = 0;  // bytes in jobs
    FILE* file = nullptr;
    std::string path;
    uint64_t budget = 0;
    uint64_t written = 0;
    uint64_t pruned_at = 0;
    std::atomic<bool> over_budget{false};
    std::atomic<bool> failed{false};
};

// Program: the writer of the last recording, until the next one starts or
// the program ends (it may still be closing its file).
static demo_writer* demo_out = nullptr;

static void demo_writer_put(demo_writer* w, const std::vector<uint8_t>& bytes) {
    if (w->failed || bytes.empty())
        return;
    if (fwrite(bytes.data(), 1, bytes.size(), w->file) != bytes.size()) {
        LOG_ERROR("demo: could not write %s: %s", w->path.c_str(), strerror(errno));
        w->failed = true;
        return;
    }
    w->written += bytes.size();
}

// The other demos go, oldest first, while this one grows; a recording
// larger than the whole budget is given up (the main thread stops it).
static void demo_writer_keep_budget(demo_writer* w) {
    if (w->written - w->pruned_at < ((uint64_t)4 << 20) && w->pruned_at != 0)
        return;
    w->pruned_at = w->written;
    file_prune_oldest(demo_dir(), demo_name_is_ours, w->budget, w->written, w->path.c_str(), "demos");
    if (w->written > w->budget)
        w->over_budget = true;
}

static void demo_writer_close(demo_writer* w, uint32_t time_ms) {
    std::vector<uint8_t> end;
    demo_file_write_record(&end, time_ms, DEMO_RECORD_END, 0, {});
    demo_writer_put(w, end);
    uint8_t length[4] = {(uint8_t)time_ms, (uint8_t)(time_ms >> 8), (uint8_t)(time_ms >> 16), (uint8_t)(time_ms >> 24)};
    if (!w->failed && (fseek(w->file, (long)DEMO_LENGTH_OFFSET, SEEK_SET) != 0 || fwrite(length, 1, 4, w->file) != 4))
        w->failed = true;
    if (fclose(w->file) != 0)
        w->failed = true;
    w->file = nullptr;
    if (w->failed) {
        LOG_ERROR("demo: %s could not be written completely", w->path.c_str());
        return;
    }
    LOG_INFO("demo: saved %s (%llu bytes, %s of play)", w->path.c_str(), (unsigned long long)w->written,
             demo_format_length(time_ms).c_str());
    w->pruned_at = 0;
    demo_writer_keep_budget(w);
}

static void demo_writer_run(demo_writer* w) {
    for (;;) {
        demo_job job;
        {
            std::unique_lock<std::mutex> guard(w->lock);
            w->wake.wait(guard, [w] { return !w->jobs.empty(); });
            job = std::move(w->jobs.front());
            w->jobs.pop_front();
            w->queued -= job.bytes.size();
        }
        if (job.kind == demo_job::CLOSE) {
            demo_writer_close(w, job.time_ms);
            return;
        }
        if (job.kind == demo_job::MAP) {
            std::vector<uint8_t> record;
            demo_file_write_record(&record, job.time_ms, DEMO_RECORD_MAP, 0, demo_zlib(job.bytes, 6));
            demo_writer_put(w, record);
        } else {
            demo_writer_put(w, job.bytes);
        }
        demo_writer_keep_budget(w);
    }
}

// False when the queue is full: the disk cannot keep up.
static bool demo_queue(demo_job job) {
    demo_writer* w = demo_out;
    {
        std::lock_guard<std::mutex> guard(w->lock);
        if (job.kind != demo_job::CLOSE && w->queued + job.bytes.size() > DEMO_QUEUE_MAX)
            return false;
        w->queued += job.bytes.size();
        w->jobs.push_back(std::move(job));
    }
    w->wake.notify_one();
    return true;
}

void demo_record_shutdown(void) {
    if (!demo_out)
        return;
    if (demo_out->thread.joinable())
        demo_out->thread.join();
    delete demo_out;
    demo_out = nullptr;
}

// --- The recording -------------------------------------------------------------------

// Program: the recording being made, and the last map start the server
// sent (recording or not), which names a recording started later.
struct demo_recorder {
    bool active = false;
    bool armed = false;  // F8 during a map download: starts when the map is in
    std::chrono::steady_clock::time_point start;
    uint32_t last_ms = 0;
    uint32_t view_ms = 0;
    std::vector<uint8_t> last_view;
    bool map_follows = false;  // a map start went in: a map from the cache follows it
    uint32_t map_crc = 0;
    char map_name[DEMO_TEXT_MAX + 1] = "";
};
static demo_recorder demo_rec;

bool demo_recording(void) {
    return demo_rec.active;
}

static uint32_t demo_now_ms(void) {
    auto since = std::chrono::steady_clock::now() - demo_rec.start;
    int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    uint32_t t = (uint32_t)std::clamp<int64_t>(ms, demo_rec.last_ms, UINT32_MAX);
    demo_rec.last_ms = t;
    return t;
}

static void demo_give_up(const char* why) {
    LOG_ERROR("demo: recording stopped: %s", why);
    demo_queue({demo_job::CLOSE, demo_now_ms(), {}});
    demo_rec.active = false;
    char text[128];
    snprintf(text, sizeof(text), "Recording stopped: %s", why);
    main_notice_show(text, 4);
}

static void demo_queue_record(uint8_t kind, uint8_t channel, std::span<const uint8_t> payload) {
    demo_job job;
    demo_file_write_record(&job.bytes, demo_now_ms(), kind, channel, payload);
    if (!demo_queue(std::move(job)))
        demo_give_up("the disk is not keeping up");
}

// The server's name as the browser listed it, when we joined from its list.
static void demo_server_name(char* out, size_t size) {
    out[0] = 0;
    for (const serverlist_entry& e : hud_serverlist_entries()) {
        char host[32];
        unsigned int port = 0;
        if (!network_parse_address(e.identifier, host, &port))
            continue;
        char address[48];
        snprintf(address, sizeof(address), "%s:%u", host, port);
        if (strcmp(address, network_server_address) == 0) {
            snprintf(out, size, "%s", e.name);
            return;
        }
    }
}

static demo_header demo_new_header(void) {
    demo_header h;
    h.protocol = network_connection.protocol;
    h.map_crc = demo_rec.map_crc;
    h.start_time = (uint64_t)time(nullptr);
    demo_server_name(h.server_name, sizeof(h.server_name));
    snprintf(h.server_address, sizeof(h.server_address), "%s", network_server_address);
    snprintf(h.map_name, sizeof(h.map_name), "%s", demo_rec.map_name);
    return h;
}

// A new file that nothing else has: two recordings in one second get "-2" and on.
static FILE* demo_create(const demo_header& h, std::string* path) {
    std::string name = demo_file_name((int64_t)h.start_time, h.map_name);
    for (int n = 1; n < 100; n++) {
        std::string stem = name.substr(0, name.size() - 7);
        *path = std::string(demo_dir()) + "/" + (n == 1 ? name : stem + "-" + std::to_string(n) + ".qtdemo");
        FILE* f = fopen(path->c_str(), "wbx");
        if (f || errno != EEXIST)
            return f;
    }
    return nullptr;
}

static uint64_t demo_budget_bytes(void) {
    return (uint64_t)std::max(settings.demo_budget_mb, 1) << 20;
}

static void demo_queue_view(bool always);

static bool demo_record_begin(bool keyframe) {
    demo_record_shutdown();
    paths_make_dirs(demo_dir());
    demo_header h = demo_new_header();
    std::string path;
    FILE* f = demo_create(h, &path);
    if (!f) {
        LOG_ERROR("demo: could not create a file in %s/: %s", demo_dir(), strerror(errno));
        main_notice_show("Could not start recording", 3);
        return false;
    }
    demo_out = new demo_writer;
    demo_out->file = f;
    demo_out->path = path;
    demo_out->budget = demo_budget_bytes();
    demo_out->thread = std::thread(demo_writer_run, demo_out);
    demo_rec.active = true;
    demo_rec.start = std::chrono::steady_clock::now();
    demo_rec.last_ms = 0;
    demo_rec.last_view.clear();
    demo_rec.map_follows = false;
    demo_job header;
    demo_file_write_header(h, &header.bytes);
    demo_queue(std::move(header));
    if (keyframe) {
        std::vector<uint8_t> state = demo_keyframe_capture();
        demo_queue_record(DEMO_RECORD_KEYFRAME, 0, state);
        demo_queue_view(true);
    }
    LOG_INFO("demo: recording %s", path.c_str());
    main_notice_show("Recording demo", 2);
    return true;
}

void demo_record_toggle(void) {
    if (demo_rec.active) {
        demo_record_stop(true);
        return;
    }
    if (demo_rec.armed) {
        demo_rec.armed = false;
        main_notice_show("Recording cancelled", 2);
        return;
    }
    if (!network_connection.connected) {
        main_notice_show("Nothing to record", 2);
        return;
    }
    if (network_map.downloading) {
        demo_rec.armed = true;
        main_notice_show("Recording when the map is in", 2);
        return;
    }
    demo_record_begin(true);
}

void demo_record_stop(bool notice) {
    demo_rec.armed = false;
    if (!demo_rec.active)
        return;
    demo_queue_view(true);
    demo_queue({demo_job::CLOSE, demo_now_ms(), {}});
    demo_rec.active = false;
    LOG_INFO("demo: recording stopped");
    if (notice)
        main_notice_show("Demo saved", 2);
}

static void demo_note_map(std::span<const uint8_t> payload) {
    PacketMapStart start;
    if (!network_decode(payload, &start))
        return;
    demo_rec.map_crc = start.long_form ? start.crc32 : 0;
    snprintf(demo_rec.map_name, sizeof(demo_rec.map_name), "%s", start.long_form ? start.name : "");
}

// Stops a recording whose writer failed or outgrew the budget.
static bool demo_writer_fine(void) {
    if (demo_out->failed) {
        demo_give_up("the file could not be written");
        return false;
    }
    if (demo_out->over_budget) {
        demo_give_up("demo_budget_mb is reached");
        return false;
    }
    return true;
}

// A map the client had cached never crosses the network: it goes into the
// file as the server would have sent it, right after its map start: the
// cache file's own bytes (the store's encoding would lose the colours
// hidden inside the terrain), or the store's if the file is gone.
static void demo_record_cached_map(void) {
    if (!demo_rec.map_follows)
        return;
    demo_rec.map_follows = false;
    if (!network_map.cached)
        return;
    size_t length = 0;
    char* file = file_load(network_cache_name(demo_rec.map_crc).c_str(), &length);
    std::vector<uint8_t> vxl = file ? std::vector<uint8_t>(file, file + length) : demo_map_vxl();
    free(file);
    demo_job job{demo_job::MAP, demo_now_ms(), std::move(vxl)};
    if (!demo_queue(std::move(job)))
        demo_give_up("the disk is not keeping up");
}

void demo_record_packet(uint8_t channel, std::span<const uint8_t> packet) {
    if (packet.empty())
        return;
    bool map_start = packet[0] == PACKET_MAP_START;
    if (map_start)
        demo_note_map(packet.subspan(1));
    if (!demo_rec.active && !(map_start && settings.record_demos && demo_record_begin(false)))
        return;
    if (!demo_writer_fine())
        return;
    demo_record_cached_map();
    if (packet.size() > DEMO_PACKET_MAX) {
        LOG_WARN("demo: a packet of %zu bytes is too large to record and is left out", packet.size());
        return;
    }
    demo_queue_record(DEMO_RECORD_PACKET, channel, packet);
    if (map_start)
        demo_rec.map_follows = true;
}

static demo_view demo_current_view(void) {
    const player& p = players[local_player_id];
    demo_view v;
    v.camera_mode = camera.mode <= CAM_DEATH ? camera.mode : (uint8_t)CAM_SPECTATOR;
    v.follow_id = (uint8_t)camera.follow_id;
    v.camera[0] = camera.x, v.camera[1] = camera.y, v.camera[2] = camera.z;
    v.rot_x = camera.rot_x, v.rot_y = camera.rot_y;
    v.pos[0] = p.pos.x, v.pos[1] = p.pos.y, v.pos[2] = p.pos.z;
    v.eye[0] = p.eye.x, v.eye[1] = p.eye.y, v.eye[2] = p.eye.z;
    v.orientation[0] = p.orientation.x, v.orientation[1] = p.orientation.y, v.orientation[2] = p.orientation.z;
    v.held_item = p.held_item <= TOOL_GRENADE ? p.held_item : (uint8_t)TOOL_GUN;
    v.keys = p.input_keys;
    v.buttons = p.input_buttons;
    memcpy(v.block_color, p.block_color, 3);
    v.health = weapon_stock.health;
    v.blocks = weapon_stock.blocks;
    v.grenades = weapon_stock.grenades;
    v.magazine = weapon_stock.magazine;
    v.reserve = weapon_stock.reserve;
    return v;
}

// The view when it changed, at most DEMO_VIEW_RATE a second (`always`:
// the first and the last view of a recording).
static void demo_queue_view(bool always) {
    uint32_t now = demo_now_ms();
    if (!always && now - demo_rec.view_ms < 1000 / DEMO_VIEW_RATE)
        return;
    std::vector<uint8_t> bytes;
    demo_file_write_view(demo_current_view(), &bytes);
    if (!always && bytes == demo_rec.last_view)
        return;
    demo_rec.last_view = bytes;
    demo_rec.view_ms = now;
    demo_queue_record(DEMO_RECORD_VIEW, 0, bytes);
}

void demo_record_frame(void) {
    if (demo_rec.armed && !network_map.downloading) {
        demo_rec.armed = false;
        if (network_connection.connected)
            demo_record_begin(true);
    }
    if (!demo_rec.active || !demo_writer_fine())
        return;
    demo_record_cached_map();
    if (demo_rec.active && network_connection.connected)
        demo_queue_view(false);
}
