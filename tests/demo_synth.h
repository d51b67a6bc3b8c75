#pragma once
// A recorded bot match made up from scratch, for the demo tests and the
// replay benchmark: the generated map (seed 1) downloaded in 8 KiB chunks,
// the match state, bots joining and spawning, then every second what a bot
// match of our server sends (measured on a real recording): player updates
// ten times a second, inputs and fire buttons, blocks dug and built, kills
// and respawns, chat; and the recorder's view twenty times a second.
// Deterministic: the same options give the same bytes.
#include <libdeflate.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "demo_file.h"
#include "map.h"
#include "mapgen.h"
#include "network_packets.h"

struct demo_synth_options {
    int seconds = 60;
    int bots = 8;  // the recorder's id is `bots`
    bool end = true;
};

// The generated map as the server sends it: VXL bytes and their zlib form.
struct demo_synth_map {
    std::vector<uint8_t> vxl;
    std::vector<uint8_t> zlib;
    std::vector<int> surface;  // protocol z of the top block of each column (x + 512 y)
};

inline const demo_synth_map& demo_synth_the_map(void) {
    static demo_synth_map m = [] {
        demo_synth_map out;
        std::vector<uint32_t> store((size_t)512 * 64 * 512);
        mapgen_generate(1, store.data());
        out.vxl = mapgen_encode_vxl(store.data());
        libdeflate_compressor* c = libdeflate_alloc_compressor(6);
        out.zlib.resize(libdeflate_zlib_compress_bound(c, out.vxl.size()));
        out.zlib.resize(libdeflate_zlib_compress(c, out.vxl.data(), out.vxl.size(), out.zlib.data(), out.zlib.size()));
        libdeflate_free_compressor(c);
        out.surface.resize(512 * 512);
        for (int y = 0; y < 512; y++)
            for (int x = 0; x < 512; x++) {
                int h = 63;
                while (h > 0 && store[x + 512 * ((size_t)y + 512 * (size_t)h)] == 0xFFFFFFFFu)
                    h--;
                out.surface[x + 512 * y] = 63 - h;  // protocol z counts down from the top
            }
        return out;
    }();
    return m;
}

struct demo_synth_writer {
    std::vector<uint8_t> bytes;
    uint32_t last = 0;
    template <class T> void packet(uint32_t ms, const T& p) {
        uint8_t buf[NETWORK_PACKET_MAX + 8192];
        size_t n = network_encode(p, buf);
        raw(ms, DEMO_RECORD_PACKET, std::span<const uint8_t>(buf, n));
    }
    void raw(uint32_t ms, uint8_t kind, std::span<const uint8_t> payload) {
        last = std::max(last, ms);
        demo_file_write_record(&bytes, last, kind, 0, payload);
    }
};

// Where bot i walks at time t: a circle of its own, on the map's surface.
inline void demo_synth_walk(int i, double t, const demo_synth_map& m, float out[3]) {
    double a = t * (0.15 + 0.01 * i) + i;
    float x = (float)(256 + (60 + 10 * i) * std::cos(a));
    float y = (float)(256 + (60 + 10 * i) * std::sin(a));
    int column = (int)x + 512 * (int)y;
    out[0] = x, out[1] = y, out[2] = (float)m.surface[column] - 2.4f;
}

inline std::vector<uint8_t> demo_synth_file(const demo_synth_options& o) {
    const demo_synth_map& m = demo_synth_the_map();
    demo_synth_writer w;
    demo_header h;
    h.protocol = NETWORK_PROTOCOL_VERSION;
    h.map_crc = (uint32_t)libdeflate_crc32(0, m.vxl.data(), m.vxl.size());
    h.start_time = 1700000000;
    h.length_ms = (uint32_t)o.seconds * 1000;
    snprintf(h.server_address, sizeof(h.server_address), "127.0.0.1:32887");
    snprintf(h.server_name, sizeof(h.server_name), "synthetic");
    snprintf(h.map_name, sizeof(h.map_name), "seed 1");
    demo_file_write_header(h, &w.bytes);

    PacketMapStart start{(uint32_t)m.zlib.size(), true, h.map_crc, "seed 1"};
    w.packet(0, start);
    for (size_t at = 0; at < m.zlib.size(); at += 8192) {
        std::vector<uint8_t> chunk = {PACKET_MAP_CHUNK};
        chunk.insert(chunk.end(), m.zlib.begin() + (long)at, m.zlib.begin() + (long)std::min(at + 8192, m.zlib.size()));
        w.raw(1 + (uint32_t)(at / 8192) / 8, DEMO_RECORD_PACKET, chunk);
    }
    int me = o.bots;
    PacketStateData s{};
    s.player_id = (uint8_t)me;
    s.fog_color = {128, 232, 255};
    s.team_1_color = {44, 117, 179};
    s.team_2_color = {137, 179, 44};
    snprintf(s.team_1_name, sizeof(s.team_1_name), "Blue");
    snprintf(s.team_2_name, sizeof(s.team_2_name), "Green");
    s.gamemode = GAMEMODE_CTF;
    s.ctf.capture_limit = 5;
    s.ctf.team_1_intel = {0, 100, 256, 30};
    s.ctf.team_2_intel = {0, 412, 256, 30};
    w.packet(20, s);
    for (int i = 0; i <= o.bots; i++) {
        float p[3];
        demo_synth_walk(i, 0, m, p);
        PacketPlayerSpawn spawn{(uint8_t)i, (uint8_t)(i % 3), (uint8_t)(i % 2), p[0], p[1], p[2], ""};
        snprintf(spawn.name, sizeof(spawn.name), i == me ? "recorder" : "Bot%d", i);
        w.packet(30 + (uint32_t)i, spawn);
    }
    bool alive[256];
    for (bool& a : alive)
        a = true;
    int dead_since[256] = {};
    for (uint32_t ms = 100; ms <= (uint32_t)o.seconds * 1000; ms += 50) {
        double t = ms / 1000.0;
        int tick = (int)(ms / 50);
        // The recorder's view, every 50 ms.
        demo_view v;
        v.camera_mode = 1;
        demo_synth_walk(me, t, m, v.camera);
        float pos[3];
        demo_synth_walk(me, t, m, pos);
        v.pos[0] = pos[0], v.pos[1] = 63 - pos[2], v.pos[2] = pos[1];
        v.eye[0] = v.pos[0], v.eye[1] = v.pos[1], v.eye[2] = v.pos[2];
        v.camera[0] = v.pos[0], v.camera[1] = v.pos[1] + 1.1f, v.camera[2] = v.pos[2];
        v.rot_x = 1.6f, v.rot_y = (float)std::fmod(t, 6.28);
        v.orientation[0] = 1;
        v.held_item = 2, v.health = 100, v.magazine = 10, v.reserve = 50, v.blocks = 50, v.grenades = 3;
        std::vector<uint8_t> view;
        demo_file_write_view(v, &view);
        w.raw(ms, DEMO_RECORD_VIEW, view);
        if (tick % 2 == 0) {
            PacketPlayerUpdates u{};
            u.with_ids = true;
            for (int i = 0; i < o.bots; i++) {
                if (!alive[i])
                    continue;
                float p[3];
                demo_synth_walk(i, t, m, p);
                u.entries[u.count++] = {(uint8_t)i, p[0], p[1], p[2], 1, 0, 0};
            }
            if (u.count)
                w.packet(ms, u);
        }
        int who = tick % o.bots;
        if (tick % 10 == 3)
            w.packet(ms, PacketInputData{(uint8_t)who, (uint8_t)(1 << (tick % 5))});
        if (tick % 20 == 7)
            w.packet(ms, PacketWeaponInput{(uint8_t)who, (uint8_t)(tick / 20 % 2)});
        if (tick % 40 == 11 || tick % 40 == 31) {
            // A bot digs into the ground beside it, or builds a block on it.
            float p[3];
            demo_synth_walk(who, t, m, p);
            int x = (int)p[0] + 2, y = (int)p[1];
            int top = m.surface[x + 512 * y];
            uint8_t action = tick % 40 == 11 ? 1 : 0;
            int z = action == 1 ? std::min(top, 61) : std::max(top - 1, 1);
            w.packet(ms, PacketBlockEdit{(uint8_t)who, action, x, y, z});
        }
        if (tick % 200 == 100 && alive[who] && who != (who + 1) % o.bots) {
            w.packet(ms, PacketKill{(uint8_t)who, (uint8_t)((who + 1) % o.bots), 0, 5});
            alive[who] = false;
            dead_since[who] = tick;
        }
        for (int i = 0; i < o.bots; i++)
            if (!alive[i] && tick - dead_since[i] == 100) {
                float p[3];
                demo_synth_walk(i, t, m, p);
                PacketPlayerSpawn spawn{(uint8_t)i, (uint8_t)(i % 3), (uint8_t)(i % 2), p[0], p[1], p[2], ""};
                snprintf(spawn.name, sizeof(spawn.name), "Bot%d", i);
                w.packet(ms, spawn);
                alive[i] = true;
            }
        if (tick % 400 == 150) {
            PacketChat chat{(uint8_t)who, CHAT_ALL, "nice shot"};
            w.packet(ms, chat);
        }
    }
    if (o.end)
        w.raw((uint32_t)o.seconds * 1000, DEMO_RECORD_END, {});
    return w.bytes;
}
