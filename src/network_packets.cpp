/*
 * Turns packet records into wire bytes, reads them back and prints them as one line of log text.
 * Most records go through one packet_fields template that lists their fields in wire order; an
 * encoder, a decoder or a formatter is passed in as the visitor, so the three cannot disagree
 * about order. Encoders write the id byte first, while decoders expect a payload with that byte
 * already removed. Bounds trouble is collected in the overflow flag of the buffer reader or writer
 * and tested after the fields have been visited. Records with an irregular layout have their own
 * functions, and two tables built at compile time lead from id and direction to a name and a
 * formatter.
 */
#include "network_packets.h"

#include <array>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "buffer.h"

// Returns string literals, so the caller must not free them, and the result is never null: a code
// without a case gives "Unknown".
const char* network_reason_text(uint32_t code) {
    switch (code) {
        case NETWORK_REASON_BANNED: return "Banned";
        case NETWORK_REASON_CONNECTION_LIMIT: return "Connection limit";
        case NETWORK_REASON_WRONG_PROTOCOL: return "Wrong protocol";
        case NETWORK_REASON_SERVER_FULL: return "Server full";
        case NETWORK_REASON_SHUTDOWN: return "Server shutdown";
        case NETWORK_REASON_KICKED: return "Kicked";
        case NETWORK_REASON_INVALID_NAME: return "Invalid name";
        default: return "Unknown";
    }
}

// Swaps the last two axes and flips the vertical one about 63, so a growing z means a falling
// render y. For example (10, 20, 5) becomes (10, 58, 20).
vec3 network_position_to_render(vec3 p) {
    return {p.x, 63.0f - p.z, p.y};
}

// Exact reverse of network_position_to_render: (10, 58, 20) gives back (10, 20, 5), since 63 - 58
// = 5. Change both together or a position will drift on a round trip.
vec3 network_position_from_render(vec3 r) {
    return {r.x, r.z, 63.0f - r.y};
}

// Same axis swap as for positions but without the 63, because a direction has no origin to shift.
// (0, 0, 1) becomes (0, -1, 0) and its length is kept.
vec3 network_direction_to_render(vec3 p) {
    return {p.x, -p.z, p.y};
}

vec3 network_direction_from_render(vec3 r) {
    return {r.x, r.z, -r.y};
}

// ---------------------------------------------------------------------------
// Field visitors: each record lists its fields once (packet_fields below) and
// the encoder, the decoder and the formatter walk that list.

namespace {

// Values arrive as non-const references only because the same field lists also serve the decoder,
// which assigns to them; nothing here modifies a record. The name arguments are ignored. No method
// reports failure: whoever made the writer must test its overflow flag at the end.
struct packet_encoder {
    buffer_writer* w;
    void u8(const char*, uint8_t& v) { buffer_write_u8(w, v); }
    void i8(const char*, int8_t& v) { buffer_write_i8(w, v); }
    void u32(const char*, uint32_t& v) { buffer_write_u32(w, v); }
    void i32(const char*, int32_t& v) { buffer_write_i32(w, v); }
    void f32(const char*, float& v) { buffer_write_f32(w, v); }
    // Colors travel blue first, so r=1, g=2, b=3 goes out as the bytes 3, 2, 1. The decoder reads
    // them in the same order.
    void color(const char*, PacketColor& c) {
        uint8_t bgr[3] = {c.b, c.g, c.r};
        buffer_write_bytes(w, bgr, 3);
    }
    // A text that ends the packet: cut to capacity - 1, then a 0 byte if asked.
    void text(const char*, char* s, size_t capacity, bool terminated) {
        // strnlen stops at capacity - 1 even if the array holds no 0 byte, so an unterminated text
        // is not read past its end. Capacity must be at least 1, or the subtraction wraps around.
        size_t n = strnlen(s, capacity - 1);
        buffer_write_bytes(w, s, n);
        if (terminated)
            buffer_write_u8(w, 0);
    }
    // A fixed-width text: padded with 0 bytes, no terminator of its own.
    void fixed_text(const char*, char* s, size_t width) {
        // The zeroed buffer supplies the padding and also limits width to 64 bytes. A text that
        // fills the whole width is sent without a 0 byte, which is why the decoder adds one
        // itself.
        uint8_t field[64] = {};
        memcpy(field, s, strnlen(s, width));
        buffer_write_bytes(w, field, width);
    }
};

// Mirror of packet_encoder: each method must consume exactly the bytes its counterpart writes.
// Values are stored without a check, so a record is usable only once the reader's overflow flag
// has been found clear.
struct packet_decoder {
    buffer_reader* r;
    void u8(const char*, uint8_t& v) { v = buffer_read_u8(r); }
    void i8(const char*, int8_t& v) { v = buffer_read_i8(r); }
    void u32(const char*, uint32_t& v) { v = buffer_read_u32(r); }
    void i32(const char*, int32_t& v) { v = buffer_read_i32(r); }
    void f32(const char*, float& v) { v = buffer_read_f32(r); }
    void color(const char*, PacketColor& c) {
        c.b = buffer_read_u8(r);
        c.g = buffer_read_u8(r);
        c.r = buffer_read_u8(r);
    }
    // The terminated flag is ignored, so texts sent with and without a closing 0 byte go through
    // the same read.
    void text(const char*, char* s, size_t capacity, bool) { buffer_read_text(r, s, capacity); }
    void fixed_text(const char*, char* s, size_t width) {
        buffer_read_bytes(r, s, width);
        // The array behind s needs width + 1 bytes, because the terminator goes just past the
        // bytes taken from the wire.
        s[width] = 0;
    }
};

// Stops at the first 0 byte or after n bytes, whichever comes first, so s need not be terminated.
// Quotes and backslashes get a backslash, and bytes outside printable ASCII become hex: a newline
// is shown as \x0A. This keeps text from the network on one log line.
void format_text(std::string* out, const char* s, size_t n) {
    out->push_back('"');
    for (size_t i = 0; i < n && s[i]; i++) {
        // The unsigned copy matters where char is signed: byte 0xE9 would otherwise be negative
        // and sign-extend when printed as hex.
        unsigned char c = (unsigned char)s[i];
        if (c == '"' || c == '\\') {
            out->push_back('\\');
            out->push_back((char)c);
        } else if (c >= 32 && c < 127) {
            out->push_back((char)c);
        } else {
            char hex[8];
            snprintf(hex, sizeof(hex), "\\x%02X", c);
            *out += hex;
        }
    }
    out->push_back('"');
}

struct packet_formatter {
    std::string* out;
    // Puts the space in front of the field, so fields can be appended straight after the record
    // name without special handling of the first one. The name must not be null.
    void field(const char* name, const char* value) {
        out->push_back(' ');
        *out += name;
        out->push_back('=');
        *out += value;
    }
    // long long holds the full range of the integer types used here, signed and unsigned, so one
    // format serves them all.
    void number(const char* name, long long v) {
        char b[32];
        snprintf(b, sizeof(b), "%lld", v);
        field(name, b);
    }
    void u8(const char* n, uint8_t& v) { number(n, v); }
    void i8(const char* n, int8_t& v) { number(n, v); }
    void u32(const char* n, uint32_t& v) { number(n, v); }
    void i32(const char* n, int32_t& v) { number(n, v); }
    void f32(const char* n, float& v) {
        char b[32];
        snprintf(b, sizeof(b), "%.3f", v);
        field(n, b);
    }
    void color(const char* n, PacketColor& c) {
        char b[32];
        snprintf(b, sizeof(b), "%u,%u,%u", c.r, c.g, c.b);
        field(n, b);
    }
    // Builds the field by hand instead of calling field(), since the quoted text can be longer
    // than the small buffers used for numbers.
    void text(const char* n, char* s, size_t capacity, bool) {
        out->push_back(' ');
        *out += n;
        out->push_back('=');
        format_text(out, s, capacity);
    }
    // Passes width + 1 because the array has one more byte for the terminator that the decoder
    // puts there.
    void fixed_text(const char* n, char* s, size_t width) { text(n, s, width + 1, false); }
};

// --- Field lists, in wire order ---------------------------------------------

template <class V> void packet_fields(V& v, PacketPositionData& p) {
    v.f32("x", p.x), v.f32("y", p.y), v.f32("z", p.z);
}
template <class V> void packet_fields(V& v, PacketOrientationData& p) {
    v.f32("x", p.x), v.f32("y", p.y), v.f32("z", p.z);
}
template <class V> void packet_fields(V& v, PacketInputData& p) {
    v.u8("player_id", p.player_id), v.u8("keys", p.keys);
}
template <class V> void packet_fields(V& v, PacketWeaponInput& p) {
    v.u8("player_id", p.player_id), v.u8("buttons", p.buttons);
}
template <class V> void packet_fields(V& v, PacketHealth& p) {
    v.u8("health", p.health), v.u8("damage_type", p.damage_type);
    v.f32("x", p.x), v.f32("y", p.y), v.f32("z", p.z);
}
template <class V> void packet_fields(V& v, PacketHit& p) {
    v.u8("player_id", p.player_id), v.u8("hit_type", p.hit_type);
}
template <class V> void packet_fields(V& v, PacketGrenade& p) {
    v.u8("player_id", p.player_id), v.f32("fuse", p.fuse);
    v.f32("x", p.x), v.f32("y", p.y), v.f32("z", p.z);
    v.f32("vx", p.vx), v.f32("vy", p.vy), v.f32("vz", p.vz);
}
template <class V> void packet_fields(V& v, PacketHeldItem& p) {
    v.u8("player_id", p.player_id), v.u8("held_item", p.held_item);
}
template <class V> void packet_fields(V& v, PacketBlockColor& p) {
    v.u8("player_id", p.player_id), v.color("color", p.color);
}
// The name has to stay last: its length is not sent, so the text runs to the end of the packet and
// a field after it could not be found.
template <class V> void packet_fields(V& v, PacketPlayerInfo& p) {
    v.u8("player_id", p.player_id), v.u8("team", p.team), v.u8("weapon", p.weapon);
    v.u8("held_item", p.held_item), v.u32("kills", p.kills), v.color("color", p.color);
    v.text("name", p.name, sizeof(p.name), true);
}
template <class V> void packet_fields(V& v, PacketObjectPosition& p) {
    v.u8("object_id", p.object_id), v.u8("team", p.team);
    v.f32("x", p.x), v.f32("y", p.y), v.f32("z", p.z);
}
template <class V> void packet_fields(V& v, PacketPlayerSpawn& p) {
    v.u8("player_id", p.player_id), v.u8("weapon", p.weapon), v.u8("team", p.team);
    v.f32("x", p.x), v.f32("y", p.y), v.f32("z", p.z);
    v.text("name", p.name, sizeof(p.name), true);
}
template <class V> void packet_fields(V& v, PacketBlockEdit& p) {
    v.u8("player_id", p.player_id), v.u8("action", p.action);
    v.i32("x", p.x), v.i32("y", p.y), v.i32("z", p.z);
}
template <class V> void packet_fields(V& v, PacketBlockLine& p) {
    v.u8("player_id", p.player_id);
    v.i32("start_x", p.start_x), v.i32("start_y", p.start_y), v.i32("start_z", p.start_z);
    v.i32("end_x", p.end_x), v.i32("end_y", p.end_y), v.i32("end_z", p.end_z);
}
template <class V> void packet_fields(V& v, PacketKill& p) {
    v.u8("victim_id", p.victim_id), v.u8("killer_id", p.killer_id);
    v.u8("kill_type", p.kill_type), v.u8("respawn_time", p.respawn_time);
}
template <class V> void packet_fields(V& v, PacketChat& p) {
    v.u8("player_id", p.player_id), v.u8("chat_type", p.chat_type);
    v.text("text", p.text, sizeof(p.text), true);
}
template <class V> void packet_fields(V& v, PacketPlayerLeft& p) {
    v.u8("player_id", p.player_id);
}
template <class V> void packet_fields(V& v, PacketTerritoryCapture& p) {
    v.u8("territory", p.territory), v.u8("winning", p.winning), v.u8("team", p.team);
}
template <class V> void packet_fields(V& v, PacketCaptureProgress& p) {
    v.u8("territory", p.territory), v.u8("team", p.team), v.i8("rate", p.rate);
    v.f32("progress", p.progress);
}
template <class V> void packet_fields(V& v, PacketIntelCapture& p) {
    v.u8("player_id", p.player_id), v.u8("winning", p.winning);
}
template <class V> void packet_fields(V& v, PacketIntelPickup& p) {
    v.u8("player_id", p.player_id);
}
template <class V> void packet_fields(V& v, PacketIntelDrop& p) {
    v.u8("player_id", p.player_id);
    v.f32("x", p.x), v.f32("y", p.y), v.f32("z", p.z);
}
// The leading byte has no meaning for the color but must be visited to keep the offsets right.
// Having a name, it is also shown in the formatted line.
template <class V> void packet_fields(V& v, PacketFogColor& p) {
    v.u8("unused", p.unused), v.color("color", p.color);
}
template <class V> void packet_fields(V& v, PacketWeaponReload& p) {
    v.u8("player_id", p.player_id), v.u8("magazine", p.magazine), v.u8("reserve", p.reserve);
}
template <class V> void packet_fields(V& v, PacketChangeTeam& p) {
    v.u8("player_id", p.player_id), v.u8("team", p.team);
}
template <class V> void packet_fields(V& v, PacketChangeWeapon& p) {
    v.u8("player_id", p.player_id), v.u8("weapon", p.weapon);
}
template <class V> void packet_fields(V& v, PacketMapCached& p) {
    v.u8("cached", p.cached);
}
template <class V> void packet_fields(V& v, PacketVersionInfo& p) {
    v.u8("client_kind", p.client_kind), v.u8("major", p.major), v.u8("minor", p.minor);
    v.u8("revision", p.revision);
    // The one text in these lists sent without a closing 0 byte; the end of the packet marks its
    // end.
    v.text("text", p.text, sizeof(p.text), false);
}

// Both forms take 12 bytes: one carrier byte plus 11 filler bytes, or three floats of 4 bytes.
// What follows therefore sits at the same offset either way. When decoding, the fields of the form
// not sent keep the values they had from the record's reset.
template <class V> void intel_fields(V& v, PacketIntel& intel, bool carried) {
    if (carried) {
        uint8_t unused[11] = {};
        v.u8("carrier", intel.carrier);
        // A null name marks filler: encoder and decoder ignore names and still move 11 bytes,
        // while state_formatter leaves the bytes out of the text.
        for (uint8_t& b : unused)
            v.u8(nullptr, b);
    } else {
        v.f32("x", intel.x), v.f32("y", intel.y), v.f32("z", intel.z);
    }
}

template <class V> void ctf_fields(V& v, PacketCtfState& c) {
    v.u8("team_1_score", c.team_1_score), v.u8("team_2_score", c.team_2_score);
    // intel_flags must be visited before the two intels, because the decoder picks their form from
    // the value it has just read. With flags = 2, the first intel is read as a position and the
    // second as a carrier.
    v.u8("capture_limit", c.capture_limit), v.u8("intel_flags", c.intel_flags);
    intel_fields(v, c.team_1_intel, c.intel_flags & 1);
    intel_fields(v, c.team_2_intel, c.intel_flags & 2);
    for (float& f : c.team_1_base)
        v.f32("team_1_base", f);
    for (float& f : c.team_2_base)
        v.f32("team_2_base", f);
}

template <class V> void tc_fields(V& v, PacketTcState& t) {
    v.u8("territory_count", t.territory_count);
    // Walks the whole array whatever territory_count says, so this part has a fixed size of 13
    // bytes per slot after the count. A payload holding only the slots in use would run out of
    // bytes and be rejected.
    for (PacketTerritory& ter : t.territories) {
        v.f32("x", ter.x), v.f32("y", ter.y), v.f32("z", ter.z);
        v.u8("team", ter.team);
    }
}

template <class V> void packet_fields(V& v, PacketStateData& p) {
    v.u8("player_id", p.player_id), v.color("fog_color", p.fog_color);
    v.color("team_1_color", p.team_1_color), v.color("team_2_color", p.team_2_color);
    v.fixed_text("team_1_name", p.team_1_name, NETWORK_TEAM_NAME_BYTES);
    v.fixed_text("team_2_name", p.team_2_name, NETWORK_TEAM_NAME_BYTES);
    v.u8("gamemode", p.gamemode);
    // The decoder branches on the gamemode read one step earlier, so that byte must come before
    // the mode data. With any other mode the record ends here, and both mode structs stay as they
    // were.
    if (p.gamemode == GAMEMODE_CTF)
        ctf_fields(v, p.ctf);
    else if (p.gamemode == GAMEMODE_TC)
        tc_fields(v, p.tc);
}

// The formatter lists only the territories in use, and skips unused bytes.
struct state_formatter : packet_formatter {
    // Hides the base method rather than overriding it, which works because the field lists are
    // templates and call the visitor's static type. Without the test, a null name would reach the
    // string append in field().
    void u8(const char* n, uint8_t& v) {
        if (n)
            packet_formatter::u8(n, v);
    }
};

// --- Generic encode / decode / format ----------------------------------------

template <class T> size_t encode_record(const T& p, std::span<uint8_t> out) {
    // The result counts the id byte, so a PacketInputData gives 3. A return of 0 means the record
    // did not fit; the buffer may then hold a partial packet that must not be sent.
    buffer_writer w = buffer_writer_make(out.data(), out.size());
    buffer_write_u8(&w, T::id);
    packet_encoder e{&w};
    packet_fields(e, const_cast<T&>(p));  // the encoder only reads
    return w.overflow ? 0 : w.pos;
}

template <class T> bool decode_record(std::span<const uint8_t> payload, T* out) {
    *out = T{};
    buffer_reader r = buffer_reader_make(payload);
    packet_decoder d{&r};
    packet_fields(d, *out);
    // One test after all fields is enough, as nothing acts on the values before it. A short
    // payload leaves a blank record rather than a half-filled one. Bytes left over after the last
    // field are not an error.
    if (r.overflow) {
        *out = T{};
        return false;
    }
    return true;
}

template <class T> void format_record(const T& p, std::string* out, const char* name) {
    *out = name;
    // state_formatter is used for every generic record, not just the state data; it differs only
    // for null names. The inner braces initialize its packet_formatter base. The const_cast below
    // is sound because the formatter only reads.
    state_formatter f{{out}};
    packet_fields(f, const_cast<T&>(p));
}

// Encodes a record that is nothing but raw bytes after the id.
size_t encode_bytes(uint8_t id, std::span<const uint8_t> bytes, std::span<uint8_t> out) {
    buffer_writer w = buffer_writer_make(out.data(), out.size());
    buffer_write_u8(&w, id);
    buffer_write_bytes(&w, bytes.data(), bytes.size());
    return w.overflow ? 0 : w.pos;
}

void format_length(std::string* out, const char* name, size_t length) {
    char b[96];
    snprintf(b, sizeof(b), "%s length=%zu", name, length);
    *out = b;
}

}  // namespace

// Defines the three public overloads for one record type. T needs an id constant and a
// packet_fields overload; #T makes the type name the first word of the formatted line.
#define NETWORK_PACKET_GENERIC(T)                                   \
    size_t network_encode(const T& p, std::span<uint8_t> out) {     \
        return encode_record(p, out);                               \
    }                                                               \
    bool network_decode(std::span<const uint8_t> payload, T* out) { \
        return decode_record(payload, out);                         \
    }                                                               \
    void network_format(const T& p, std::string* out) {             \
        format_record(p, out, #T);                                  \
    }

NETWORK_PACKET_GENERIC(PacketPositionData)
NETWORK_PACKET_GENERIC(PacketOrientationData)
NETWORK_PACKET_GENERIC(PacketInputData)
NETWORK_PACKET_GENERIC(PacketWeaponInput)
NETWORK_PACKET_GENERIC(PacketHealth)
NETWORK_PACKET_GENERIC(PacketHit)
NETWORK_PACKET_GENERIC(PacketGrenade)
NETWORK_PACKET_GENERIC(PacketHeldItem)
NETWORK_PACKET_GENERIC(PacketBlockColor)
NETWORK_PACKET_GENERIC(PacketPlayerInfo)
NETWORK_PACKET_GENERIC(PacketObjectPosition)
NETWORK_PACKET_GENERIC(PacketPlayerSpawn)
NETWORK_PACKET_GENERIC(PacketBlockEdit)
NETWORK_PACKET_GENERIC(PacketBlockLine)
NETWORK_PACKET_GENERIC(PacketKill)
NETWORK_PACKET_GENERIC(PacketChat)
NETWORK_PACKET_GENERIC(PacketPlayerLeft)
NETWORK_PACKET_GENERIC(PacketTerritoryCapture)
NETWORK_PACKET_GENERIC(PacketCaptureProgress)
NETWORK_PACKET_GENERIC(PacketIntelCapture)
NETWORK_PACKET_GENERIC(PacketIntelPickup)
NETWORK_PACKET_GENERIC(PacketIntelDrop)
NETWORK_PACKET_GENERIC(PacketFogColor)
NETWORK_PACKET_GENERIC(PacketWeaponReload)
NETWORK_PACKET_GENERIC(PacketChangeTeam)
NETWORK_PACKET_GENERIC(PacketChangeWeapon)
NETWORK_PACKET_GENERIC(PacketMapCached)
NETWORK_PACKET_GENERIC(PacketVersionInfo)

// --- State data: the mode data depends on the mode -----------------------------

size_t network_encode(const PacketStateData& p, std::span<uint8_t> out) {
    return encode_record(p, out);
}

bool network_decode(std::span<const uint8_t> payload, PacketStateData* out) {
    if (!decode_record(payload, out))
        return false;
    // The count is a raw byte from the wire and may be up to 255, while the array has
    // NETWORK_TERRITORY_MAX slots. Clamping lets callers use it as a loop bound; the decoding
    // itself did not depend on it.
    if (out->tc.territory_count > NETWORK_TERRITORY_MAX)
        out->tc.territory_count = NETWORK_TERRITORY_MAX;
    return true;
}

void network_format(const PacketStateData& p, std::string* out) {
    PacketStateData shown = p;
    if (shown.gamemode == GAMEMODE_TC) {
        // Only the territories in use are worth a line.
        format_record(shown, out, "PacketStateData");
        // The generic pass has already printed every slot, used or not. Everything from the count
        // onwards is cut off and written again, so this search string must match the field name in
        // tc_fields, including the space that field() puts before it.
        size_t cut = out->find(" territory_count=");
        if (cut != std::string::npos) {
            out->resize(cut);
            char b[64];
            snprintf(b, sizeof(b), " territory_count=%u", shown.tc.territory_count);
            *out += b;
            size_t n = shown.tc.territory_count;
            // The second bound is needed because the record may have been filled in by hand,
            // without the clamp done in decoding.
            for (size_t i = 0; i < n && i < NETWORK_TERRITORY_MAX; i++) {
                const PacketTerritory& t = shown.tc.territories[i];
                snprintf(b, sizeof(b), " t%zu=(%.1f,%.1f,%.1f team %u)", i, t.x, t.y, t.z, t.team);
                *out += b;
            }
        }
        return;
    }
    format_record(shown, out, "PacketStateData");
}

// --- Player updates ---------------------------------------------------------------

size_t network_encode(const PacketPlayerUpdates& p, std::span<uint8_t> out) {
    buffer_writer w = buffer_writer_make(out.data(), out.size());
    buffer_write_u8(&w, PacketPlayerUpdates::id);
    // Counts above the array size are cut, so the loop below cannot leave entries.
    size_t count = p.count < NETWORK_UPDATES_MAX ? p.count : NETWORK_UPDATES_MAX;
    // 25 x n with n a multiple of 24 would be read as the other form: one
    // extra copy of the last entry keeps the length unambiguous.
    size_t written = p.with_ids && count > 0 && count % 24 == 0 ? count + 1 : count;
    // With ids and count = 24, the payload would be 600 bytes, which is also 25 entries of 24
    // bytes. Writing the last entry twice gives 625, divisible by 25 but not by 24. The receiver
    // then sees 25 entries, the last two identical, so handling an entry must tolerate a repeat.
    for (size_t i = 0; i < written; i++) {
        const PacketPlayerUpdatesEntry& e = p.entries[i < count ? i : count - 1];
        if (p.with_ids)
            buffer_write_u8(&w, e.player_id);
        float f[6] = {e.x, e.y, e.z, e.ox, e.oy, e.oz};
        for (float v : f)
            buffer_write_f32(&w, v);
    }
    return w.overflow ? 0 : w.pos;
}

bool network_decode(std::span<const uint8_t> payload, PacketPlayerUpdates* out) {
    // Cleared first so that a rejected payload leaves an empty list. The entries array is not
    // reset: only the first count entries mean anything.
    out->with_ids = false;
    out->count = 0;
    size_t n = payload.size();
    size_t entry;
    // The form is not marked in the packet and has to be inferred from the length: 24 bytes are
    // six floats, 25 add an id. 24 is tried first, so 600 bytes count as the form without ids; the
    // encoder relies on this order. An empty payload is refused, so an update encoded with no
    // entries does not decode.
    if (n > 0 && n % 24 == 0)
        entry = 24;
    else if (n > 0 && n % 25 == 0)
        entry = 25;
    else
        return false;
    out->with_ids = entry == 25;
    buffer_reader r = buffer_reader_make(payload);
    size_t count = n / entry;
    // Entries beyond the array are dropped and the packet is still accepted.
    if (count > NETWORK_UPDATES_MAX)
        count = NETWORK_UPDATES_MAX;
    for (size_t i = 0; i < count; i++) {
        PacketPlayerUpdatesEntry& e = out->entries[i];
        // Without ids, the place in the packet is the player id: the third entry belongs to player
        // 2.
        e.player_id = entry == 25 ? buffer_read_u8(&r) : (uint8_t)i;
        e.x = buffer_read_f32(&r), e.y = buffer_read_f32(&r), e.z = buffer_read_f32(&r);
        e.ox = buffer_read_f32(&r), e.oy = buffer_read_f32(&r), e.oz = buffer_read_f32(&r);
    }
    out->count = (uint16_t)count;
    return !r.overflow;
}

void network_format(const PacketPlayerUpdates& p, std::string* out) {
    char b[128];
    snprintf(b, sizeof(b), "PacketPlayerUpdates form=%d count=%u", p.with_ids ? 25 : 24, p.count);
    *out = b;
    for (size_t i = 0; i < p.count && i < NETWORK_UPDATES_MAX; i++) {
        const PacketPlayerUpdatesEntry& e = p.entries[i];
        // In the form without ids, an entry at exactly (0, 0, 0) is left out of the text, though
        // the printed count still includes it. With ids, such an entry is listed.
        if (e.x == 0 && e.y == 0 && e.z == 0 && !p.with_ids)
            continue;
        snprintf(b, sizeof(b), " %u=(%.2f,%.2f,%.2f)", e.player_id, e.x, e.y, e.z);
        *out += b;
    }
}

// --- Map start: two forms, the CRC most significant byte first -----------------

size_t network_encode(const PacketMapStart& p, std::span<uint8_t> out) {
    buffer_writer w = buffer_writer_make(out.data(), out.size());
    buffer_write_u8(&w, PacketMapStart::id);
    buffer_write_u32(&w, p.map_size);
    // The short form ends after map_size. The CRC is split by hand to fix its byte order:
    // 0x12345678 goes out as 12 34 56 78.
    if (p.long_form) {
        uint8_t crc[4] = {(uint8_t)(p.crc32 >> 24), (uint8_t)(p.crc32 >> 16),
                          (uint8_t)(p.crc32 >> 8), (uint8_t)p.crc32};
        buffer_write_bytes(&w, crc, 4);
        packet_encoder e{&w};
        e.text("name", const_cast<char*>(p.name), sizeof(p.name), true);
    }
    return w.overflow ? 0 : w.pos;
}

bool network_decode(std::span<const uint8_t> payload, PacketMapStart* out) {
    *out = PacketMapStart{};
    buffer_reader r = buffer_reader_make(payload);
    out->map_size = buffer_read_u32(&r);
    if (r.overflow) {
        *out = PacketMapStart{};
        return false;
    }
    // Exactly 4 bytes is the short form, and long_form stays false from the reset. With 5 to 7
    // bytes the CRC read below overflows and the packet is refused; 8 or more make the long form.
    if (buffer_remaining(&r) == 0)
        return true;
    // Anything longer than the short form is the long one; a CRC cut short
    // is a broken packet.
    uint8_t crc[4];
    buffer_read_bytes(&r, crc, 4);
    if (r.overflow) {
        *out = PacketMapStart{};
        return false;
    }
    out->long_form = true;
    // The casts come before the shifts because a uint8_t is promoted to int, and a byte of 0x80 or
    // more shifted by 24 would not fit in it.
    out->crc32 = (uint32_t)crc[0] << 24 | (uint32_t)crc[1] << 16 | (uint32_t)crc[2] << 8 | crc[3];
    // The overflow flag is not tested after this read, so only map_size and the CRC decide whether
    // the packet is accepted.
    buffer_read_text(&r, out->name, sizeof(out->name));
    return true;
}

void network_format(const PacketMapStart& p, std::string* out) {
    char b[64];
    snprintf(b, sizeof(b), "PacketMapStart map_size=%" PRIu32, p.map_size);
    *out = b;
    if (p.long_form) {
        snprintf(b, sizeof(b), " crc32=0x%08" PRIX32 " name=", p.crc32);
        *out += b;
        format_text(out, p.name, sizeof(p.name));
    }
}

// --- Raw payloads ------------------------------------------------------------------

size_t network_encode(const PacketMapChunk& p, std::span<uint8_t> out) {
    return encode_bytes(PacketMapChunk::id, p.data, out);
}

bool network_decode(std::span<const uint8_t> payload, PacketMapChunk* out) {
    // Stores a view, not a copy: the record is valid only as long as the buffer behind payload.
    out->data = payload;
    return true;
}

void network_format(const PacketMapChunk& p, std::string* out) {
    format_length(out, "PacketMapChunk", p.data.size());
}

// For records that are sent as a bare id byte. Decoding accepts any payload and keeps just its
// size for the log; encoding ignores length, so a received record does not encode back to the same
// bytes.
#define NETWORK_PACKET_EMPTY(T)                                     \
    size_t network_encode(const T& p, std::span<uint8_t> out) {     \
        return encode_bytes(T::id, {}, out);                        \
    }                                                               \
    bool network_decode(std::span<const uint8_t> payload, T* out) { \
        out->length = payload.size();                               \
        return true;                                                \
    }                                                               \
    void network_format(const T& p, std::string* out) {             \
        format_length(out, #T, p.length);                           \
    }

NETWORK_PACKET_EMPTY(PacketShortPlayerData)
NETWORK_PACKET_EMPTY(PacketRestock)
NETWORK_PACKET_EMPTY(PacketVersionRequest)

#define NETWORK_PACKET_ECHO(T)                                                      \
    size_t network_encode(const T& p, std::span<uint8_t> out) {                     \
        size_t n = p.length < NETWORK_ECHO_CAPACITY ? p.length : NETWORK_ECHO_CAPACITY; \
        return encode_bytes(T::id, {p.data, n}, out);                               \
    }                                                                               \
    bool network_decode(std::span<const uint8_t> payload, T* out) {                 \
        size_t n = payload.size() < NETWORK_ECHO_CAPACITY ? payload.size()          \
                                                          : NETWORK_ECHO_CAPACITY;  \
        out->length = (uint16_t)n;                                                  \
        if (n)                                                                      \
            memcpy(out->data, payload.data(), n);                                   \
        return true;                                                                \
    }                                                                               \
    void network_format(const T& p, std::string* out) {                             \
        format_length(out, #T, p.length);                                           \
    }

NETWORK_PACKET_ECHO(PacketEchoRequest)
NETWORK_PACKET_ECHO(PacketEchoReply)

// --- By id -------------------------------------------------------------------------

namespace {

// Gives every record type the same function signature, so that one table can hold a pointer for
// each. The direction is needed only to look up the name for the error text. out is replaced on
// failure as well as on success.
template <class T> bool format_as(std::span<const uint8_t> payload, std::string* out,
                                  network_direction direction) {
    T record;
    if (!network_decode(payload, &record)) {
        char b[96];
        snprintf(b, sizeof(b), "%s too short (%zu bytes)", network_packet_name(T::id, direction),
                 payload.size());
        *out = b;
        return false;
    }
    network_format(record, out);
    return true;
}

// Per direction and id: the row that travels that way, else any row with the
// id (a packet sent the wrong way is still named and formatted).
struct packet_slot {
    const char* name;
    bool (*format)(std::span<const uint8_t>, std::string*, network_direction);
};
using packet_slots = std::array<packet_slot, 256>;

// Runs at compile time. An id can stand for different records depending on direction, so the first
// pass enters the rows that match and the second only fills gaps. Ids without a row keep a null
// name and a null format.
constexpr packet_slots packet_slots_for(network_direction direction) {
    packet_slots slots{};
    // First the rows that travel this way, then any row for ids still empty.
    for (int pass = 0; pass < 2; pass++) {
// Expanded once for each row of NETWORK_PACKETS. In the second pass the null test makes the first
// row for an id win and protects what the first pass entered.
#define PACKET_SLOT(ID, T, ROUTE, CLIENT, SERVER)                                       \
        if ((pass == 0 && network_route_has(NETWORK_ROUTE_##ROUTE, direction)) ||         \
            (pass == 1 && !slots[ID].name))                                               \
            slots[ID] = packet_slot{#T, format_as<T>};
        NETWORK_PACKETS(PACKET_SLOT)
#undef PACKET_SLOT
    }
    return slots;
}

// Stops the build if a row's id differs from the record's own. Otherwise the encoder would send
// one id while the tables formatted that id as another type.
#define PACKET_ID_MATCHES(ID, T, ROUTE, CLIENT, SERVER) static_assert(T::id == ID, #T " sits in another id's row");
NETWORK_PACKETS(PACKET_ID_MATCHES)
#undef PACKET_ID_MATCHES

constexpr packet_slots packet_slots_to_client = packet_slots_for(NETWORK_TO_CLIENT);
constexpr packet_slots packet_slots_to_server = packet_slots_for(NETWORK_TO_SERVER);

// Both tables have 256 slots, so no uint8_t can index outside them. Any direction other than
// NETWORK_TO_SERVER uses the client table.
const packet_slot& packet_slot_of(uint8_t id, network_direction direction) {
    return (direction == NETWORK_TO_SERVER ? packet_slots_to_server : packet_slots_to_client)[id];
}

}  // namespace

// Returns null for an id that has no row in either direction, so test the result before printing
// it.
const char* network_packet_name(uint8_t id, network_direction direction) {
    return packet_slot_of(id, direction).name;
}

// Fills out in every case, and the result tells whether the payload was decoded. False covers both
// an unknown id and a payload its decoder refused; the text then says which.
bool network_format_payload(uint8_t id, network_direction direction,
                            std::span<const uint8_t> payload, std::string* out) {
    const packet_slot& slot = packet_slot_of(id, direction);
    if (slot.format)
        return slot.format(payload, out, direction);
    char b[64];
    snprintf(b, sizeof(b), "unknown packet id %u (%zu bytes)", id, payload.size());
    *out = b;
    return false;
}
