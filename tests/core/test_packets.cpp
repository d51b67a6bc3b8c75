// The wire format: exact bytes both ways, the length rules, short payloads,
// texts at their capacity, and the coordinate conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "network_packets.h"

namespace {

// Little-endian byte builder for expected packets, independent of buffer.h.
struct bytes {
    // Everything appended so far, id byte included, so it compares directly with what the encoder
    // wrote.
    std::vector<uint8_t> v;
    // The appenders return the builder itself, so an expected packet reads as one chain in wire
    // order.
    bytes& u8(uint8_t b) {
        v.push_back(b);
        return *this;
    }
    // Shifting keeps the order the same on a host of any endianness: 258 becomes 2, 1, 0, 0.
    // Signed fields are given as their two's complement.
    bytes& u32(uint32_t x) {
        for (int i = 0; i < 4; i++)
            v.push_back((uint8_t)(x >> (8 * i)));
        return *this;
    }
    // Copies the bit pattern instead of converting the value: 1.5f is 0x3FC00000 and goes out as
    // 0, 0, 0xC0, 0x3F.
    bytes& f32(float f) {
        uint32_t x;
        memcpy(&x, &f, 4);
        return u32(x);
    }
    // Pass false where the wire has no 0 byte after the text, as in the fixed-width team names and
    // the version text.
    bytes& text(const char* s, bool terminated = true) {
        v.insert(v.end(), s, s + strlen(s));
        if (terminated)
            v.push_back(0);
        return *this;
    }
    bytes& zeros(size_t n) {
        v.insert(v.end(), n, 0);
        return *this;
    }
};

// Drops the id byte, because the decoders take the payload alone. The packet must hold at least
// that byte, or size() - 1 wraps around, and it must outlive the span, which only points into it.
std::span<const uint8_t> payload_of(const std::vector<uint8_t>& packet) {
    return {packet.data() + 1, packet.size() - 1};
}

// Encodes to exactly `expected`, and decoding `expected` encodes back to it.
template <class T> void expect_wire(const T& record, const std::vector<uint8_t>& expected) {
    // Roomy enough for the records tested here. The count that the encoder returns includes the id
    // byte.
    std::vector<uint8_t> buf(8192);
    size_t n = network_encode(record, buf);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + n), expected) << typeid(T).name();
    T back{};
    // A failed ASSERT leaves only this helper; the calling test goes on with its next record.
    ASSERT_TRUE(network_decode(payload_of(expected), &back)) << typeid(T).name();
    // Encoding the decoded record again compares all that the wire carries without an equality
    // operator for each type. A field that the decoder dropped or swapped shows up as different
    // bytes.
    n = network_encode(back, buf);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + n), expected) << typeid(T).name();
}

}  // namespace

// Ids 5 and 31 each appear with two record types. The direction of travel tells those apart, so
// the id byte alone does not identify a packet.
TEST(Packets, ExactBytesBothWays) {
    expect_wire(PacketPositionData{1.5f, -2, 60}, bytes{}.u8(0).f32(1.5f).f32(-2).f32(60).v);
    expect_wire(PacketOrientationData{0, 1, 0}, bytes{}.u8(1).f32(0).f32(1).f32(0).v);
    expect_wire(PacketInputData{7, 0x91}, bytes{}.u8(3).u8(7).u8(0x91).v);
    expect_wire(PacketWeaponInput{7, 3}, bytes{}.u8(4).u8(7).u8(3).v);
    expect_wire(PacketHealth{55, 1, 1, 2, 3}, bytes{}.u8(5).u8(55).u8(1).f32(1).f32(2).f32(3).v);
    expect_wire(PacketHit{9, HIT_HEAD}, bytes{}.u8(5).u8(9).u8(1).v);
    expect_wire(PacketGrenade{2, 2.5f, 10, 20, 30, 0.5f, -0.5f, 0},
                bytes{}.u8(6).u8(2).f32(2.5f).f32(10).f32(20).f32(30).f32(0.5f).f32(-0.5f).f32(0).v);
    expect_wire(PacketHeldItem{4, TOOL_GRENADE}, bytes{}.u8(7).u8(4).u8(3).v);
    // Colours go blue, green, red.
    expect_wire(PacketBlockColor{1, {10, 20, 30}}, bytes{}.u8(8).u8(1).u8(30).u8(20).u8(10).v);
    expect_wire(PacketPlayerInfo{3, TEAM_2, WEAPON_SMG, TOOL_GUN, 258, {1, 2, 3}, "Deuce"},
                bytes{}.u8(9).u8(3).u8(1).u8(1).u8(2).u32(258).u8(3).u8(2).u8(1).text("Deuce").v);
    expect_wire(PacketObjectPosition{2, 1, 5, 6, 7}, bytes{}.u8(11).u8(2).u8(1).f32(5).f32(6).f32(7).v);
    // Weapon comes before team here, the reverse of PacketPlayerInfo above, so the two layouts
    // cannot share one reader for these bytes.
    expect_wire(PacketPlayerSpawn{4, WEAPON_SHOTGUN, TEAM_1, 1, 2, 3, "Zed"},
                bytes{}.u8(12).u8(4).u8(2).u8(0).f32(1).f32(2).f32(3).text("Zed").v);
    // Coordinates are signed 32-bit values and are encoded without a range check: 511 and -1 both
    // go out as they are.
    expect_wire(PacketBlockEdit{1, BLOCK_DIG, 511, -1, 61},
                bytes{}.u8(13).u8(1).u8(2).u32(511).u32(0xFFFFFFFF).u32(61).v);
    expect_wire(PacketBlockLine{1, 1, 2, 3, 4, 5, 6},
                bytes{}.u8(14).u8(1).u32(1).u32(2).u32(3).u32(4).u32(5).u32(6).v);
    expect_wire(PacketKill{1, 2, KILL_HEADSHOT, 5}, bytes{}.u8(16).u8(1).u8(2).u8(1).u8(5).v);
    // "hi": own id, type, 'h', 'i', 0.
    expect_wire(PacketChat{6, CHAT_ALL, "hi"}, bytes{}.u8(17).u8(6).u8(0).u8('h').u8('i').u8(0).v);
    // The CRC's most significant byte first.
    expect_wire(PacketMapStart{1000, true, 0x12345678, "arena"},
                bytes{}.u8(18).u32(1000).u8(0x12).u8(0x34).u8(0x56).u8(0x78).text("arena").v);
    // With the flag false, the CRC and the name are both left out and the payload ends after the
    // 4-byte size. The decoder has to recover the flag from the length.
    expect_wire(PacketMapStart{1000, false, 0, ""}, bytes{}.u8(18).u32(1000).v);
    expect_wire(PacketPlayerLeft{9}, bytes{}.u8(20).u8(9).v);
    expect_wire(PacketTerritoryCapture{3, 1, 0}, bytes{}.u8(21).u8(3).u8(1).u8(0).v);
    // The third byte is signed, so -2 travels as 0xFE.
    expect_wire(PacketCaptureProgress{3, 1, -2, 0.25f}, bytes{}.u8(22).u8(3).u8(1).u8(0xFE).f32(0.25f).v);
    expect_wire(PacketIntelCapture{4, 1}, bytes{}.u8(23).u8(4).u8(1).v);
    expect_wire(PacketIntelPickup{4}, bytes{}.u8(24).u8(4).v);
    expect_wire(PacketIntelDrop{4, 1, 2, 3}, bytes{}.u8(25).u8(4).f32(1).f32(2).f32(3).v);
    expect_wire(PacketRestock{}, bytes{}.u8(26).v);
    expect_wire(PacketFogColor{0, {255, 128, 1}}, bytes{}.u8(27).u8(0).u8(1).u8(128).u8(255).v);
    expect_wire(PacketWeaponReload{2, 10, 40}, bytes{}.u8(28).u8(2).u8(10).u8(40).v);
    expect_wire(PacketChangeTeam{2, TEAM_SPECTATOR}, bytes{}.u8(29).u8(2).u8(255).v);
    expect_wire(PacketChangeWeapon{2, WEAPON_SMG}, bytes{}.u8(30).u8(2).u8(1).v);
    expect_wire(PacketMapCached{1}, bytes{}.u8(31).u8(1).v);
    expect_wire(PacketVersionRequest{}, bytes{}.u8(33).v);
    // The version text has no terminator.
    expect_wire(PacketVersionInfo{'Q', 0, 1, 3, "Quarrytide (Windows)"},
                bytes{}.u8(34).u8('Q').u8(0).u8(1).u8(3).text("Quarrytide (Windows)", false).v);

    PacketEchoRequest echo{};
    expect_wire(echo, bytes{}.u8(31).v);  // an empty echo is a 1-byte packet
    // The count of 3 is not on the wire: the payload length carries it, as it does for the map
    // chunk below.
    PacketEchoReply reply{3, {7, 8, 9}};
    expect_wire(reply, bytes{}.u8(32).u8(7).u8(8).u8(9).v);
    const uint8_t chunk[3] = {1, 2, 3};
    expect_wire(PacketMapChunk{chunk}, bytes{}.u8(19).u8(1).u8(2).u8(3).v);
}

// The fixed part is 31 bytes: the player id, three colours of 3, two names of 10 and the mode. The
// mode byte, last of these, decides what follows.
TEST(Packets, StateDataInBothModes) {
    PacketStateData s{};
    s.player_id = 5;
    s.fog_color = {1, 2, 3};
    s.team_1_color = {4, 5, 6};
    s.team_2_color = {7, 8, 9};
    strcpy(s.team_1_name, "Blue");
    strcpy(s.team_2_name, "ABCDEFGHIJ");  // 10 characters: no terminator on the wire
    s.gamemode = GAMEMODE_CTF;
    // The fourth value, 2, is a set of bits: bit 0 is clear, so the first intel has a position,
    // and bit 1 is set, so the second has a carrier.
    s.ctf = {1, 2, 3, 2, {0, 10, 20, 30}, {7, 0, 0, 0}, {1, 2, 3}, {4, 5, 6}};
    bytes head;
    head.u8(15).u8(5).u8(3).u8(2).u8(1).u8(6).u8(5).u8(4).u8(9).u8(8).u8(7);
    head.text("Blue", false).zeros(6).text("ABCDEFGHIJ", false);
    bytes ctf = head;
    ctf.u8(0).u8(1).u8(2).u8(3).u8(2);
    ctf.f32(10).f32(20).f32(30);  // first intel lies on the ground
    // A carried intel is padded to the 12 bytes that a position takes, so the fields after it stay
    // at the same offset in either case.
    ctf.u8(7).zeros(11);          // second intel carried by player 7
    ctf.f32(1).f32(2).f32(3).f32(4).f32(5).f32(6);
    // The id, the fixed part, then 4 single bytes, two intel slots of 12 and six floats: 4 + 24 +
    // 24 = 52.
    ASSERT_EQ(ctf.v.size(), 1u + 31 + 52);
    expect_wire(s, ctf.v);
    PacketStateData back;
    ASSERT_TRUE(network_decode(payload_of(ctf.v), &back));
    // Ten characters fill the wire field completely, so the decoder has to add the terminator
    // itself.
    EXPECT_STREQ(back.team_2_name, "ABCDEFGHIJ");
    EXPECT_EQ(back.ctf.team_2_intel.carrier, 7);

    s.gamemode = GAMEMODE_TC;
    s.tc = {};
    s.tc.territory_count = 2;
    s.tc.territories[1] = {64, 128, 30, 1};
    bytes tc = head;
    tc.u8(1).u8(2);
    // All 16 slots are sent whatever the count says, 13 bytes each with zeros for the unused ones:
    // 1 + 16 * 13 = 209.
    for (int i = 0; i < 16; i++)
        i == 1 ? tc.f32(64).f32(128).f32(30).u8(1) : tc.zeros(13);
    ASSERT_EQ(tc.v.size(), 1u + 31 + 209);
    expect_wire(s, tc.v);

    // A territory count beyond the 16 slots is held at 16.
    std::vector<uint8_t> many = tc.v;
    // Index 32 is the territory count: index 0 is the id and 1 to 31 are the fixed part. Without
    // the limit, a reader looping to 200 would run past the 16 slots.
    many[32] = 200;
    ASSERT_TRUE(network_decode(payload_of(many), &back));
    EXPECT_EQ(back.tc.territory_count, 16);
    // An unknown mode decodes with no mode data; CTF data cut short does not decode.
    std::vector<uint8_t> other = head.v;
    other.push_back(9);
    ASSERT_TRUE(network_decode(payload_of(other), &back));
    EXPECT_EQ(back.gamemode, 9);
    // Skips the id and stops one byte before the end: 51 of the 52 CTF bytes.
    EXPECT_FALSE(network_decode(std::span<const uint8_t>(ctf.v).subspan(1, 31 + 51), &back));
}

// An entry is two vectors, 24 bytes, with or without a player id in front. No field says which
// form was sent, so the decoder tries the length against 24 first and then 25.
TEST(Packets, PlayerUpdatesChooseTheirFormByLength) {
    struct length_case {
        size_t length;
        bool decodes;
        bool with_ids;
        size_t count;
    };
    const length_case cases[] = {
        {24, true, false, 1},   {48, true, false, 2},  {25, true, true, 1}, {50, true, true, 2},
        {600, true, false, 25},  // a multiple of both: the 24-byte form
        {0, false, false, 0},   {23, false, false, 0}, {601, false, false, 0},
    };
    for (const length_case& c : cases) {
        std::vector<uint8_t> payload(c.length, 0);
        for (size_t i = 0; i < c.length; i++)
            payload[i] = (uint8_t)(i * 7);
        // Being static, the record keeps the values of the case before. The 0-byte case follows
        // one that left count at 25, so a failed decode must clear the count too.
        static PacketPlayerUpdates u;
        EXPECT_EQ(network_decode(payload, &u), c.decodes) << c.length;
        EXPECT_EQ(u.with_ids, c.with_ids) << c.length;
        EXPECT_EQ(u.count, c.count) << c.length;
    }
    // The entries themselves, in the 25-byte form.
    static PacketPlayerUpdates u;
    u.with_ids = true;
    u.count = 1;
    u.entries[0] = {9, 1, 2, 3, 0, 0, 1};
    expect_wire(u, bytes{}.u8(2).u8(9).f32(1).f32(2).f32(3).f32(0).f32(0).f32(1).v);
    // 24 entries of 25 bytes would read as 25 of 24: one entry is repeated.
    u.count = 24;
    for (int i = 0; i < 24; i++)
        u.entries[i] = {(uint8_t)(i + 100), (float)i, 0, 0, 1, 0, 0};
    std::vector<uint8_t> buf(8192);
    size_t n = network_encode(u, buf);
    // 24 * 25 = 600 is also 25 * 24 and would be read as the form without ids. A 25th entry makes
    // it 625, which 24 does not divide.
    ASSERT_EQ(n, 1u + 25 * 25);
    static PacketPlayerUpdates back;
    ASSERT_TRUE(network_decode(std::span<const uint8_t>(buf).subspan(1, n - 1), &back));
    EXPECT_TRUE(back.with_ids);
    // Index 23 is the last real entry, id 100 + 23, and index 24 is its copy, so the padding
    // brings in no player that was not there.
    EXPECT_EQ(back.entries[23].player_id, 123);
    EXPECT_EQ(back.entries[24].player_id, 123);
}

// Each packet must decode at exactly its fixed length and fail one byte below it. Trailing texts
// are not counted, so a length such as 15 for id 12 means an empty name. PacketRestock and
// PacketVersionRequest have no payload to shorten.
TEST(Packets, PayloadsShorterThanTheFixedPartDoNotDecode) {
    struct fixed_part {
        uint8_t id;
        network_direction direction;
        size_t length;
    };
    const fixed_part parts[] = {
        {0, NETWORK_TO_SERVER, 12},  {1, NETWORK_TO_CLIENT, 12}, {3, NETWORK_TO_SERVER, 2},
        {4, NETWORK_TO_CLIENT, 2},   {5, NETWORK_TO_CLIENT, 14}, {5, NETWORK_TO_SERVER, 2},
        {6, NETWORK_TO_SERVER, 29},  {7, NETWORK_TO_CLIENT, 2},  {8, NETWORK_TO_SERVER, 4},
        {9, NETWORK_TO_SERVER, 11},  {11, NETWORK_TO_CLIENT, 14}, {12, NETWORK_TO_CLIENT, 15},
        {13, NETWORK_TO_SERVER, 14}, {14, NETWORK_TO_SERVER, 25}, {15, NETWORK_TO_CLIENT, 31},
        {16, NETWORK_TO_CLIENT, 4},  {17, NETWORK_TO_SERVER, 2},  {18, NETWORK_TO_CLIENT, 4},
        {20, NETWORK_TO_CLIENT, 1},  {21, NETWORK_TO_CLIENT, 3},  {22, NETWORK_TO_CLIENT, 7},
        {23, NETWORK_TO_CLIENT, 2},  {24, NETWORK_TO_CLIENT, 1},  {25, NETWORK_TO_CLIENT, 13},
        {27, NETWORK_TO_CLIENT, 4},  {28, NETWORK_TO_SERVER, 3},  {29, NETWORK_TO_SERVER, 2},
        {30, NETWORK_TO_SERVER, 2},  {31, NETWORK_TO_SERVER, 1},  {34, NETWORK_TO_SERVER, 4},
    };
    for (const fixed_part& p : parts) {
        std::vector<uint8_t> full(p.length, 1);
        // The filler 1 would be read as GAMEMODE_TC here, which needs 209 more bytes, and the
        // 31-byte payload would then fail.
        if (p.id == 15)
            full[30] = 7;  // an unknown mode: nothing after the fixed part
        std::string text;
        EXPECT_TRUE(network_format_payload(p.id, p.direction, std::span<const uint8_t>(full).first(p.length),
                                           &text))
            << (int)p.id << " " << text;
        EXPECT_FALSE(network_format_payload(p.id, p.direction, std::span<const uint8_t>(full).first(p.length - 1),
                                            &text))
            << (int)p.id;
    }
    // A map start with a CRC cut short is broken, not the short form.
    PacketMapStart m;
    // A whole 4-byte size and half a CRC. The size alone would decode, so a length between the two
    // forms has to be refused explicitly.
    const uint8_t six[6] = {1, 0, 0, 0, 0xAB, 0xCD};
    EXPECT_FALSE(network_decode(six, &m));
    // Ids with no packet at all.
    std::string text;
    // The empty payload is not what makes these fail, since some known ids need no payload; the id
    // itself is refused.
    EXPECT_FALSE(network_format_payload(35, NETWORK_TO_SERVER, {}, &text));
    EXPECT_FALSE(network_format_payload(255, NETWORK_TO_CLIENT, {}, &text));
}

// A failed decode tells of a wrong length, not of an unknown value. Callers must check such fields
// themselves before they switch on them or use them as an index.
TEST(Packets, OutOfRangeValuesDecodeForTheCallerToJudge) {
    PacketKill kill;
    const uint8_t k[4] = {1, 2, 7, 5};
    ASSERT_TRUE(network_decode(k, &kill));
    EXPECT_EQ(kill.kill_type, 7);  // the client ignores it; the record keeps it
    PacketHeldItem held;
    // TOOL_GRENADE is 3 on the wire, so 4 lies just beyond it.
    const uint8_t h[2] = {1, 4};
    ASSERT_TRUE(network_decode(h, &held));
    EXPECT_EQ(held.held_item, 4);
}

TEST(Packets, TextsAreCutToTheirCapacityAndTerminated) {
    // Received: a trailing text without a 0 byte runs to the end; one longer
    // than the record keeps capacity - 1 characters.
    std::vector<uint8_t> chat = {1, 0};
    chat.insert(chat.end(), 300, 'x');
    PacketChat c;
    ASSERT_TRUE(network_decode(chat, &c));
    // The exact length checks both the cut and the terminator, as strlen would run on without a 0
    // byte.
    EXPECT_EQ(strlen(c.text), NETWORK_CHAT_CAPACITY - 1);
    // Eleven fixed bytes, then the name. The 'c' after the 0 byte must not reach the record.
    std::vector<uint8_t> named = {1, 0, 0, 2, 0, 0, 0, 0, 1, 2, 3, 'a', 'b', 0, 'c'};
    PacketPlayerInfo info;
    ASSERT_TRUE(network_decode(named, &info));
    EXPECT_STREQ(info.name, "ab");
    named.resize(13);  // "ab" with no terminator at the end of the payload
    ASSERT_TRUE(network_decode(named, &info));
    EXPECT_STREQ(info.name, "ab");
    // Sent: an unterminated record text goes out cut and terminated.
    PacketPlayerSpawn s{};
    // No 0 byte is left in the array, so the encoder must bound its search by the array size and
    // not rely on strlen.
    memset(s.name, 'n', sizeof(s.name));
    std::vector<uint8_t> buf(256);
    size_t n = network_encode(s, buf);
    // The name takes its full capacity on the wire: capacity - 1 characters and the terminator.
    ASSERT_EQ(n, 1u + 15 + NETWORK_NAME_CAPACITY);
    EXPECT_EQ(buf[n - 1], 0);
    // Team names longer than 10 characters are cut to 10.
    PacketStateData st{};
    strcpy(st.team_1_name, "ABCDEFGHIJ");
    // Mode 5 adds no data, so the length checked below is that of the fixed part alone.
    st.gamemode = 5;
    n = network_encode(st, buf);
    EXPECT_EQ(n, 1u + 31);
}

// A cell converts by the same rule as a point, and back to itself: the top
// layer (protocol z 0) is render y 63, the water layer (z 63) render y 0.
TEST(Packets, CellConversions) {
    // The rule is render (x, 63 - z, y): protocol (10, 20, 30) becomes (10, 33, 20). The last case
    // lies outside the map and shows that nothing is clamped, which keeps the conversion
    // reversible.
    const struct {
        network_cell protocol, render;
    } cases[] = {{{0, 0, 0}, {0, 63, 0}}, {{511, 511, 63}, {511, 0, 511}}, {{10, 20, 30}, {10, 33, 20}},
                 {{-1, 600, 64}, {-1, -1, 600}}};
    for (const auto& c : cases) {
        network_cell r = network_cell_to_render(c.protocol);
        EXPECT_EQ(r.x, c.render.x);
        EXPECT_EQ(r.y, c.render.y);
        EXPECT_EQ(r.z, c.render.z);
        vec3 point = network_position_to_render({(float)c.protocol.x, (float)c.protocol.y, (float)c.protocol.z});
        EXPECT_EQ(point.y, (float)r.y) << "the cell and the point rules agree";
        network_cell back = network_cell_from_render(r);
        EXPECT_EQ(back.x, c.protocol.x);
        EXPECT_EQ(back.y, c.protocol.y);
        EXPECT_EQ(back.z, c.protocol.z);
    }
}

// Positions and directions differ only in the offset of 63: (10, 20, 30.5) becomes (10, 32.5, 20)
// as a position but (10, -30.5, 20) as a direction. Mixing the two up shifts a vector by the
// height of the map.
TEST(Packets, CoordinateConversions) {
    const vec3 points[] = {{0, 0, 0}, {511.5f, 3.25f, 63}, {10, 20, 30.5f}, {-1, 600, -4}};
    for (vec3 p : points) {
        vec3 r = network_position_to_render(p);
        EXPECT_FLOAT_EQ(r.x, p.x);
        EXPECT_FLOAT_EQ(r.y, 63 - p.z);
        EXPECT_FLOAT_EQ(r.z, p.y);
        vec3 back = network_position_from_render(r);
        EXPECT_FLOAT_EQ(back.x, p.x);
        EXPECT_FLOAT_EQ(back.y, p.y);
        EXPECT_FLOAT_EQ(back.z, p.z);
        vec3 d = network_direction_to_render(p);
        EXPECT_FLOAT_EQ(d.y, -p.z);
        EXPECT_FLOAT_EQ(d.z, p.y);
        vec3 dback = network_direction_from_render(d);
        EXPECT_FLOAT_EQ(dback.z, p.z);
        EXPECT_FLOAT_EQ(dback.y, p.y);
    }
    // A direction straight up in the render frame points to protocol z -1.
    vec3 up = network_direction_from_render({0, 1, 0});
    EXPECT_FLOAT_EQ(up.z, -1);
}

TEST(Packets, ReasonTextsAndNames) {
    const std::pair<uint32_t, const char*> reasons[] = {
        {1, "Banned"}, {2, "Connection limit"}, {3, "Wrong protocol"}, {4, "Server full"},
        {5, "Server shutdown"}, {10, "Kicked"}, {20, "Invalid name"}, {0, "Unknown"}, {6, "Unknown"},
    };
    for (auto [code, text] : reasons)
        EXPECT_STREQ(network_reason_text(code), text) << code;
    // The same id names different packets by direction, so a log line needs both to be right.
    EXPECT_STREQ(network_packet_name(5, NETWORK_TO_CLIENT), "PacketHealth");
    EXPECT_STREQ(network_packet_name(5, NETWORK_TO_SERVER), "PacketHit");
    EXPECT_STREQ(network_packet_name(31, NETWORK_TO_CLIENT), "PacketEchoRequest");
    EXPECT_STREQ(network_packet_name(31, NETWORK_TO_SERVER), "PacketMapCached");
    // An id without a packet gives a null name, which a caller must test before printing.
    EXPECT_EQ(network_packet_name(35, NETWORK_TO_CLIENT), nullptr);
    std::string text;
    // Player id, action, then three little-endian integers. The text lists the fields in wire
    // order.
    const uint8_t edit[14] = {3, 1, 10, 0, 0, 0, 20, 0, 0, 0, 30, 0, 0, 0};
    ASSERT_TRUE(network_format_payload(13, NETWORK_TO_SERVER, edit, &text));
    EXPECT_EQ(text, "PacketBlockEdit player_id=3 action=1 x=10 y=20 z=30");
}
