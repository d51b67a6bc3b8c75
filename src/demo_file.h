#pragma once
// The demo file: a recorded match as the server's packet stream with arrival
// times. A versioned header, then records of (time, kind, channel, payload)
// until an end record. Every field is read through the bounded reader; a
// file that stops early or holds a bad record reads as far as it is sound.
// Core: no client code, so that the format's tests, the fuzzer and the
// benchmark need nothing else.
//
//   header   8  magic "QTDEMO\r\n"
//            2  format version (DEMO_FORMAT_VERSION)
//            4  protocol version of the connection
//            4  CRC-32 of the map as the server announced it (0 unknown)
//            8  start, seconds since 1970 (UTC)
//            4  length in milliseconds (0 while recording: the end record knows)
//            1+n server name, 1+n server address, 1+n map name (n below 64)
//   record   4  milliseconds since the start, never decreasing
//            1  kind (DEMO_RECORD_*)
//            1  channel (the ENet channel of a packet, else 0)
//            4  payload length
//            n  payload
//
// All integers little-endian.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "buffer.h"

// Little-endian fields appended to a growing buffer: every demo writer's
// (the header and records, views, keyframes, the fuzz seeds).
struct demo_bytes {
    std::vector<uint8_t>& out;
    void u8(uint8_t x) { out.push_back(x); }
    void u16(uint16_t x) { u8((uint8_t)x), u8((uint8_t)(x >> 8)); }
    void u32(uint32_t x) { u16((uint16_t)x), u16((uint16_t)(x >> 16)); }
    void f32(float x) {
        uint32_t bits;
        memcpy(&bits, &x, 4);
        u32(bits);
    }
    void bytes(const void* data, size_t n) {
        out.insert(out.end(), (const uint8_t*)data, (const uint8_t*)data + n);
    }
    // A length byte and at most `max` (below 256) bytes of the text.
    void text(const char* t, size_t max) {
        size_t n = strnlen(t, max);
        u8((uint8_t)n);
        bytes(t, n);
    }
};

constexpr uint8_t DEMO_MAGIC[8] = {'Q', 'T', 'D', 'E', 'M', 'O', '\r', '\n'};
constexpr uint16_t DEMO_FORMAT_VERSION = 1;
constexpr size_t DEMO_TEXT_MAX = 63;
// Where the length field sits, for the writer to fill in at the end.
constexpr size_t DEMO_LENGTH_OFFSET = 26;
constexpr size_t DEMO_RECORD_HEAD = 10;

enum demo_record_kind : uint8_t {
    DEMO_RECORD_PACKET = 1,    // one ENet packet from the server: id byte, then its payload
    DEMO_RECORD_VIEW = 2,      // the recorder's camera, body and stock (demo_view)
    DEMO_RECORD_KEYFRAME = 3,  // the whole game state, where a recording starts mid-match
    DEMO_RECORD_MAP = 4,       // a map the client had cached: zlib bytes, as chunks would carry
    DEMO_RECORD_END = 5,       // the recording was closed cleanly; nothing follows
};

// Largest payload of each kind: a packet (ENet's own limit is larger, but
// no server packet comes near), a keyframe or map (a compressed map never
// reaches this), a view record.
constexpr size_t DEMO_PACKET_MAX = (size_t)4 << 20;
constexpr size_t DEMO_BULK_MAX = (size_t)96 << 20;
constexpr size_t DEMO_VIEW_MAX = 256;

enum demo_status {
    DEMO_OK = 0,
    DEMO_END,            // the end record: the file is complete
    DEMO_NOT_A_DEMO,     // no magic
    DEMO_NEWER_FORMAT,   // a format version this program does not read
    DEMO_BAD_HEADER,     // the header ends early or holds impossible values
    DEMO_TRUNCATED,      // the data stops inside a record, or before the end record
    DEMO_CORRUPT,        // a record with an unknown kind, a bad length or time
};
// A sentence for the player: "the file is cut short", ...
const char* demo_status_text(demo_status status);

struct demo_header {
    uint16_t format = DEMO_FORMAT_VERSION;
    uint32_t protocol = 0;
    uint32_t map_crc = 0;
    uint64_t start_time = 0;
    uint32_t length_ms = 0;
    char server_name[DEMO_TEXT_MAX + 1] = "";
    char server_address[DEMO_TEXT_MAX + 1] = "";
    char map_name[DEMO_TEXT_MAX + 1] = "";
};

struct demo_record {
    uint32_t time_ms = 0;
    uint8_t kind = 0;
    uint8_t channel = 0;
    std::span<const uint8_t> payload;  // a view into the file's bytes
};

// Appends the header's bytes (texts cut to DEMO_TEXT_MAX).
void demo_file_write_header(const demo_header& h, std::vector<uint8_t>* out);
// Reads a header from the start of the data: DEMO_OK with the reader past
// it, or why not.
demo_status demo_file_read_header(buffer_reader* r, demo_header* out);

void demo_file_write_record(std::vector<uint8_t>* out, uint32_t time_ms, uint8_t kind, uint8_t channel,
                            std::span<const uint8_t> payload);
// The next record: DEMO_OK, DEMO_END at the end record, DEMO_TRUNCATED when
// the data stops first, DEMO_CORRUPT for a record that cannot be one (an
// unknown kind, a length beyond its kind's limit, an empty packet, a time
// before `previous_ms`). On anything but DEMO_OK and DEMO_END the reader
// stays at the record's start.
demo_status demo_file_read_record(buffer_reader* r, uint32_t previous_ms, demo_record* out);

// What the recorder saw and held, a few times a second: enough to show the
// match through the recorder's eyes with the in-game HUD. Positions and
// directions in the render frame.
struct demo_view {
    uint8_t camera_mode = 0;  // 0 overview, 1 first person, 2 spectator, 3 death camera
    uint8_t follow_id = 0;    // whom the death camera follows
    float camera[3] = {0, 0, 0};
    float rot_x = 0, rot_y = 0;
    float pos[3] = {0, 0, 0};
    float eye[3] = {0, 0, 0};
    float orientation[3] = {0, 0, 0};
    uint8_t held_item = 0;  // 0 spade .. 3 grenade
    uint8_t keys = 0, buttons = 0;
    uint8_t block_color[3] = {0, 0, 0};
    uint8_t health = 0, blocks = 0, grenades = 0, magazine = 0, reserve = 0;
};
// Two bytes, 14 floats, then held item, keys, buttons, colour and stock.
constexpr size_t DEMO_VIEW_BYTES = 2 + 4 * 14 + 3 + 3 + 5;
void demo_file_write_view(const demo_view& v, std::vector<uint8_t>* out);
// False for a payload shorter than the record, a number that is not finite,
// a camera mode above 3 or a held item above 3 (longer payloads read their
// known part).
bool demo_file_read_view(std::span<const uint8_t> payload, demo_view* out);

// A whole file read once: the header, where each record starts, and how
// the records end.
struct demo_index {
    demo_header header;
    std::vector<size_t> offsets;  // of every record before the end, in order
    std::vector<uint32_t> times;  // their times
    demo_status ending = DEMO_TRUNCATED;  // DEMO_END when complete, else why it stops
    size_t sound_bytes = 0;        // the bytes up to the last whole record
    uint32_t length_ms = 0;        // the last record's time
};
// DEMO_OK when the header reads (the records may still end badly: see
// `ending`), else the header's problem.
demo_status demo_file_scan(std::span<const uint8_t> data, demo_index* out);
