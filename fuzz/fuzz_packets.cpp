// Fuzzes the wire format: the input (after one byte naming an id and a
// direction) is decoded as the payload of that id's record. A record
// that decodes must encode, with its own id first, into bytes that decode
// again and encode to the same bytes; formatting never fails on a decoded
// record. The input also goes through network_format_payload by id.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "network_packets.h"

namespace {

// Room for the largest encoding: 256 player updates of 25 bytes.
constexpr size_t FUZZ_OUT = 1 << 16;

template <class T> void fuzz_round_trip(std::span<const uint8_t> payload) {
    static std::vector<uint8_t> first(FUZZ_OUT), second(FUZZ_OUT);
    static T a, b;
    memset(&a, 0, sizeof(a));
    if (!network_decode(payload, &a))
        return;
    std::string text;
    network_format(a, &text);
    size_t n = network_encode(a, first);
    if (n == 0 || first[0] != T::id)
        abort();
    memset(&b, 0, sizeof(b));
    if (!network_decode(std::span<const uint8_t>(first).subspan(1, n - 1), &b))
        abort();
    size_t m = network_encode(b, second);
    if (m != n || memcmp(first.data(), second.data(), n) != 0)
        abort();
}

using fuzz_trip = void (*)(std::span<const uint8_t>);

// The record of each id as the client receives it; ids 5 and 31 sent to
// the server are the other records of those ids.
constexpr fuzz_trip fuzz_to_client[] = {
    fuzz_round_trip<PacketPositionData>, fuzz_round_trip<PacketOrientationData>,
    fuzz_round_trip<PacketPlayerUpdates>, fuzz_round_trip<PacketInputData>,
    fuzz_round_trip<PacketWeaponInput>, fuzz_round_trip<PacketHealth>, fuzz_round_trip<PacketGrenade>,
    fuzz_round_trip<PacketHeldItem>, fuzz_round_trip<PacketBlockColor>, fuzz_round_trip<PacketPlayerInfo>,
    fuzz_round_trip<PacketShortPlayerData>, fuzz_round_trip<PacketObjectPosition>,
    fuzz_round_trip<PacketPlayerSpawn>, fuzz_round_trip<PacketBlockEdit>, fuzz_round_trip<PacketBlockLine>,
    fuzz_round_trip<PacketStateData>, fuzz_round_trip<PacketKill>, fuzz_round_trip<PacketChat>,
    fuzz_round_trip<PacketMapStart>, fuzz_round_trip<PacketMapChunk>, fuzz_round_trip<PacketPlayerLeft>,
    fuzz_round_trip<PacketTerritoryCapture>, fuzz_round_trip<PacketCaptureProgress>,
    fuzz_round_trip<PacketIntelCapture>, fuzz_round_trip<PacketIntelPickup>,
    fuzz_round_trip<PacketIntelDrop>, fuzz_round_trip<PacketRestock>, fuzz_round_trip<PacketFogColor>,
    fuzz_round_trip<PacketWeaponReload>, fuzz_round_trip<PacketChangeTeam>,
    fuzz_round_trip<PacketChangeWeapon>, fuzz_round_trip<PacketEchoRequest>,
    fuzz_round_trip<PacketEchoReply>, fuzz_round_trip<PacketVersionRequest>,
    fuzz_round_trip<PacketVersionInfo>,
};
static_assert(sizeof(fuzz_to_client) / sizeof(fuzz_to_client[0]) == PACKET_VERSION_INFO + 1);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    std::span<const uint8_t> payload(data + 1, size - 1);
    std::string text;
    network_format_payload(data[0] >> 1, (data[0] & 1) ? NETWORK_TO_SERVER : NETWORK_TO_CLIENT, payload, &text);
    // Byte 0: the id in bits 1..7, the direction in bit 0 (1: to the server).
    uint8_t id = data[0] >> 1;
    bool to_server = data[0] & 1;
    if (to_server && id == PACKET_HIT)
        fuzz_round_trip<PacketHit>(payload);
    else if (to_server && id == PACKET_MAP_CACHED)
        fuzz_round_trip<PacketMapCached>(payload);
    else if (id <= PACKET_VERSION_INFO)
        fuzz_to_client[id](payload);
    return 0;
}
