/*
 * Writes and reads the demo file format: one header, then timed records that each carry their
 * kind, channel, length and payload. The writing functions append to a byte vector given by the
 * caller, and the reading ones take the same fields in the same order from a buffer_reader, so
 * each pair has to change together. Readers check lengths and ranges and answer with a status. The
 * scan runs the header and record readers over a whole file and builds an index up to the end
 * record or the first record that does not read.
 */
#include "demo_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>

const char* demo_status_text(demo_status status) {
    switch (status) {
        case DEMO_OK: return "the demo reads cleanly";
        case DEMO_END: return "the demo reads cleanly";
        case DEMO_NOT_A_DEMO: return "the file is not a demo";
        case DEMO_NEWER_FORMAT: return "the demo was made by a newer version of the game";
        case DEMO_BAD_HEADER: return "the demo's header is damaged";
        case DEMO_TRUNCATED: return "the demo is cut short";
        case DEMO_CORRUPT: return "the demo is damaged";
    }
    // Reached for a value outside the listed ones.
    return "the demo cannot be read";
}

void demo_file_write_header(const demo_header& h, std::vector<uint8_t>* out) {
    demo_bytes b{*out};
    b.bytes(DEMO_MAGIC, sizeof(DEMO_MAGIC));
    b.u16(h.format);
    b.u32(h.protocol);
    b.u32(h.map_crc);
    // The 64-bit time is stored as two halves, the low one first: 0x100000002 is written as 2 and
    // then 1.
    b.u32((uint32_t)h.start_time);
    b.u32((uint32_t)(h.start_time >> 32));
    b.u32(h.length_ms);
    b.text(h.server_name, DEMO_TEXT_MAX);
    b.text(h.server_address, DEMO_TEXT_MAX);
    b.text(h.map_name, DEMO_TEXT_MAX);
}

// A length-prefixed text into a field of DEMO_TEXT_MAX + 1 bytes; false
// for a length the writer never makes. Control bytes become '?', so that a
// name from a file cannot forge log lines or drive the console.
static bool demo_read_text(buffer_reader* r, char* out) {
    size_t n = buffer_read_u8(r);
    if (n > DEMO_TEXT_MAX)
        return false;
    // The overflow flag is looked at only at the end, so `out` is meaningful only when the result
    // is true.
    buffer_read_bytes(r, out, n);
    out[n] = 0;
    for (size_t i = 0; i < n; i++)
        if ((unsigned char)out[i] < 32 || out[i] == 127)
            out[i] = '?';
    return !r->overflow;
}

// Checks run from the outside in, so the status names the first thing that is wrong. `out` is
// reset first and then filled as reading goes on; after a failure it may hold part of a header.
demo_status demo_file_read_header(buffer_reader* r, demo_header* out) {
    *out = demo_header{};
    uint8_t magic[sizeof(DEMO_MAGIC)];
    buffer_read_bytes(r, magic, sizeof(magic));
    if (r->overflow || memcmp(magic, DEMO_MAGIC, sizeof(magic)) != 0)
        return DEMO_NOT_A_DEMO;
    out->format = buffer_read_u16(r);
    // Format numbers start at 1; 0 counts as damage.
    if (r->overflow || out->format == 0)
        return DEMO_BAD_HEADER;
    // Stops before the remaining fields, since a newer format may lay them out differently.
    if (out->format > DEMO_FORMAT_VERSION)
        return DEMO_NEWER_FORMAT;
    out->protocol = buffer_read_u32(r);
    out->map_crc = buffer_read_u32(r);
    // The two halves are read in separate statements because their order in the file is fixed, low
    // half first.
    uint64_t low = buffer_read_u32(r);
    out->start_time = low | (uint64_t)buffer_read_u32(r) << 32;
    out->length_ms = buffer_read_u32(r);
    if (r->overflow)
        return DEMO_BAD_HEADER;
    if (!demo_read_text(r, out->server_name) || !demo_read_text(r, out->server_address) ||
        !demo_read_text(r, out->map_name))
        return DEMO_BAD_HEADER;
    return DEMO_OK;
}

void demo_file_write_record(std::vector<uint8_t>* out, uint32_t time_ms, uint8_t kind, uint8_t channel,
                            std::span<const uint8_t> payload) {
    demo_bytes b{*out};
    b.u32(time_ms);
    b.u8(kind);
    b.u8(channel);
    b.u32((uint32_t)payload.size());
    b.bytes(payload.data(), payload.size());
}

// The payload of a view record: 14 floats and 13 single bytes, in the order demo_file_read_view
// expects.
void demo_file_write_view(const demo_view& v, std::vector<uint8_t>* out) {
    demo_bytes b{*out};
    b.u8(v.camera_mode);
    b.u8(v.follow_id);
    for (float f : v.camera)
        b.f32(f);
    b.f32(v.rot_x);
    b.f32(v.rot_y);
    for (const float* triple : {v.pos, v.eye, v.orientation})
        for (int i = 0; i < 3; i++)
            b.f32(triple[i]);
    for (uint8_t x : {v.held_item, v.keys, v.buttons})
        b.u8(x);
    b.bytes(v.block_color, 3);
    for (uint8_t x : {v.health, v.blocks, v.grenades, v.magazine, v.reserve})
        b.u8(x);
}

// Reads all n values even after one that is not finite, so the reader always moves on by the same
// amount.
static bool demo_read_floats(buffer_reader* r, float* out, int n) {
    bool finite = true;
    for (int i = 0; i < n; i++) {
        out[i] = buffer_read_f32(r);
        finite = finite && std::isfinite(out[i]);
    }
    return finite;
}

bool demo_file_read_view(std::span<const uint8_t> payload, demo_view* out) {
    *out = demo_view{};
    // A longer payload is accepted and its extra bytes are ignored.
    if (payload.size() < DEMO_VIEW_BYTES)
        return false;
    buffer_reader r = buffer_reader_make(payload);
    // Filled apart from `out`, which keeps its default values unless the whole view passes the
    // checks.
    demo_view v;
    v.camera_mode = buffer_read_u8(&r);
    v.follow_id = buffer_read_u8(&r);
    // The && stops at the first group with a bad float, which leaves the later fields misaligned;
    // that does no harm, because the view is then rejected below.
    bool finite = demo_read_floats(&r, v.camera, 3) && demo_read_floats(&r, &v.rot_x, 1) &&
                  demo_read_floats(&r, &v.rot_y, 1) && demo_read_floats(&r, v.pos, 3) &&
                  demo_read_floats(&r, v.eye, 3) && demo_read_floats(&r, v.orientation, 3);
    v.held_item = buffer_read_u8(&r);
    v.keys = buffer_read_u8(&r);
    v.buttons = buffer_read_u8(&r);
    buffer_read_bytes(&r, v.block_color, 3);
    v.health = buffer_read_u8(&r);
    v.blocks = buffer_read_u8(&r);
    v.grenades = buffer_read_u8(&r);
    v.magazine = buffer_read_u8(&r);
    v.reserve = buffer_read_u8(&r);
    if (r.overflow || !finite || v.camera_mode > 3 || v.held_item > 3)
        return false;
    *out = v;
    return true;
}

// The largest payload a kind may have. The end record's limit of 0 means that one with a payload
// counts as damaged.
static size_t demo_kind_limit(uint8_t kind) {
    switch (kind) {
        case DEMO_RECORD_PACKET: return DEMO_PACKET_MAX;
        case DEMO_RECORD_VIEW: return DEMO_VIEW_MAX;
        case DEMO_RECORD_KEYFRAME:
        case DEMO_RECORD_MAP: return DEMO_BULK_MAX;
        case DEMO_RECORD_END: return 0;
        default: return SIZE_MAX;  // not a kind
    }
}

// Reads one record, or puts the reader back at its start, so that after a failure the position
// still marks the end of the good data. A file that stops without an end record gives
// DEMO_TRUNCATED, even when it stops exactly between two records.
demo_status demo_file_read_record(buffer_reader* r, uint32_t previous_ms, demo_record* out) {
    size_t start = r->pos;
    if (buffer_remaining(r) < DEMO_RECORD_HEAD) {
        r->pos = start;
        return DEMO_TRUNCATED;
    }
    demo_record rec;
    rec.time_ms = buffer_read_u32(r);
    rec.kind = buffer_read_u8(r);
    rec.channel = buffer_read_u8(r);
    uint32_t length = buffer_read_u32(r);
    size_t limit = demo_kind_limit(rec.kind);
    // Times may repeat but not go back: after 500, another 500 is fine and 499 is corrupt. Testing
    // the length against the kind's limit before the bytes left makes an absurd length count as
    // damage, not as a file cut short.
    bool bad = limit == SIZE_MAX || length > limit || rec.time_ms < previous_ms ||
               (rec.kind == DEMO_RECORD_PACKET && length == 0);
    if (bad) {
        r->pos = start;
        return DEMO_CORRUPT;
    }
    if (length > buffer_remaining(r)) {
        r->pos = start;
        return DEMO_TRUNCATED;
    }
    // The payload is not copied into the record: the span uses the pointer from buffer_read_view.
    rec.payload = std::span<const uint8_t>(buffer_read_view(r, length), length);
    *out = rec;
    return rec.kind == DEMO_RECORD_END ? DEMO_END : DEMO_OK;
}

// The return value speaks only for the header; how the records ended is in `ending`. A damaged
// demo with a good header thus still returns DEMO_OK, with the records before the damage indexed.
demo_status demo_file_scan(std::span<const uint8_t> data, demo_index* out) {
    *out = demo_index{};
    buffer_reader r = buffer_reader_make(data);
    demo_status s = demo_file_read_header(&r, &out->header);
    if (s != DEMO_OK)
        return s;
    out->sound_bytes = r.pos;
    uint32_t previous = 0;
    for (;;) {
        size_t at = r.pos;
        demo_record rec;
        s = demo_file_read_record(&r, previous, &rec);
        if (s != DEMO_OK && s != DEMO_END) {
            out->ending = s;
            break;
        }
        // Moves on only past records that read whole, the end record included, so it marks how
        // much of the file is usable.
        out->sound_bytes = r.pos;
        out->length_ms = rec.time_ms;
        if (s == DEMO_END) {
            out->ending = DEMO_END;
            break;
        }
        // The two vectors grow together: times[i] belongs to the record at offsets[i]. The end
        // record adds to the length but gets no place in them.
        out->offsets.push_back(at);
        out->times.push_back(rec.time_ms);
        previous = rec.time_ms;
    }
    return DEMO_OK;
}
