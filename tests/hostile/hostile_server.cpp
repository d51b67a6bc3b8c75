// qt-hostile-server --port N (0: any free port): a game server that misbehaves on purpose, for
// the client's robustness test. It accepts one client on 127.0.0.1 and sends
// every packet id with empty, short, random and oversize payloads, broken
// maps (garbage zlib, a valid stream of garbage VXL, half a map, a huge
// announced size, a stream inflating past any map), and well-formed packets
// with out-of-range ids, indices, coordinates and texts. Then it checks that
// the client still answers an echo and a version request, and waits for the
// client's polite disconnect. With --cache it sends instead valid maps of
// full columns that together pass the client's cache budget, a stream of
// map starts and a good map before the probes. With --flood it sends a good
// map and other players, then floods the client with 10,000 player updates of
// all 256 slots, unreliable so that ENet's window does not pace them
// ("hostile: flood sent"), before the probes. Progress goes to standard error:
//   "hostile: listening on port N", "hostile: <step>", "hostile: echo answered",
//   "hostile: version answered", "hostile: periodic sends seen",
//   "hostile: client disconnected".
// Exit code 0 when the client answered both probes, sent its held item,
// position and orientation once spawned, and then disconnected.
#include <enet/enet.h>
#include <libdeflate.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mapgen.h"
#include "network_packets.h"

namespace {

// The session state below is shared by all helpers. Only service() writes client, client_gone and
// received, so a connection, a reply or a disconnect goes unnoticed until service() runs. Sent
// packets also just wait in ENet's queue until then.
ENetHost* host;
ENetPeer* client;
bool client_gone;
// Each element is one whole packet with its id in byte 0. The list is never cleared, so a caller
// notes received.size() before a request and searches from that index.
std::vector<std::vector<uint8_t>> received;
// The fixed seed gives every run the same random payloads, as long as the order of the
// random_bytes() calls stays the same.
std::mt19937 rng(20240601);

void say(const char* text) {
    fprintf(stderr, "hostile: %s\n", text);
    fflush(stderr);
}

// Runs ENet for at least ms milliseconds, sending what is queued and recording what arrives. The
// outer loop tests the time after the work, so even 0 gives one round. The inner loop goes on
// while events keep coming and can therefore overrun ms.
void service(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    ENetEvent e;
    do {
        while (enet_host_service(host, &e, 1) > 0) {
            // The first connection becomes the client and a later one does not replace it. The
            // pointer also stays set after a disconnect, which is why client_gone exists.
            if (e.type == ENET_EVENT_TYPE_CONNECT && !client) {
                client = e.peer;
            } else if (e.type == ENET_EVENT_TYPE_RECEIVE) {
                received.emplace_back(e.packet->data, e.packet->data + e.packet->dataLength);
                enet_packet_destroy(e.packet);
            } else if (e.type == ENET_EVENT_TYPE_DISCONNECT && e.peer == client) {
                client_gone = true;
            }
        }
    } while (std::chrono::steady_clock::now() < until);
}

// Does nothing before a client has come or after it has left. On success ENet owns the packet and
// frees it; only a refused packet must be destroyed here.
void send_raw(const std::vector<uint8_t>& bytes) {
    if (!client || client_gone)
        return;
    ENetPacket* p = enet_packet_create(bytes.data(), bytes.size(), NETWORK_SEND_FLAGS);
    if (enet_peer_send(client, NETWORK_SEND_CHANNEL, p) < 0)
        enet_packet_destroy(p);
}

// The payload is taken by value, because the id is inserted in front of it and the caller's bytes
// must stay as they are.
void send_id(uint8_t id, std::vector<uint8_t> payload) {
    payload.insert(payload.begin(), id);
    send_raw(payload);
}

// Encodes a well-formed packet into a buffer with room for the largest one, then trims it to the
// length network_encode() returns, so no padding goes out.
template <class T> void send(const T& packet) {
    std::vector<uint8_t> buf(NETWORK_PACKET_MAX + NETWORK_ECHO_CAPACITY);
    buf.resize(network_encode(packet, buf));
    send_raw(buf);
}

std::vector<uint8_t> random_bytes(size_t n) {
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v)
        b = (uint8_t)rng();
    return v;
}

// Compresses into a zlib stream. The output buffer has the worst-case size for the input, so the
// compressor cannot run out of room, and it is then cut to the real length.
std::vector<uint8_t> deflate(const std::vector<uint8_t>& raw) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, raw.size()));
    out.resize(libdeflate_zlib_compress(c, raw.data(), raw.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

// Callers pass the uncompressed map here, not the stream that travels.
uint32_t crc_of(const std::vector<uint8_t>& raw) {
    return (uint32_t)libdeflate_crc32(0, raw.data(), raw.size());
}

// Sends a map start and then the data in pieces of at most 8192 bytes: 40000 bytes become four
// full pieces and one of 7232. The size and CRC are passed on unchecked, which lets broken_maps()
// announce values that do not match the data.
void send_map(const std::vector<uint8_t>& compressed, uint32_t announced_size, uint32_t crc) {
    PacketMapStart start{announced_size, true, crc, "hostile"};
    send(start);
    for (size_t at = 0; at < compressed.size(); at += 8192) {
        size_t n = std::min<size_t>(8192, compressed.size() - at);
        send_id(PACKET_MAP_CHUNK, {compressed.begin() + (long)at, compressed.begin() + (long)(at + n)});
        // True for the first piece and then after every 64 more (512 KiB), so that a large map
        // leaves in portions instead of piling up in the send queue.
        if (at % (64 * 8192) == 0)
            service(2);
    }
}

// Builds the state packet that follows the maps. It gives the client player id 0, the id main()
// later spawns and periodic_sends_seen() expects. The mode is taken as a bare number, so values
// without a GAMEMODE name can be sent too.
PacketStateData state(uint8_t mode) {
    PacketStateData s{};
    s.player_id = 0;
    s.fog_color = {90, 100, 110};
    s.team_1_color = {200, 10, 10};
    s.team_2_color = {10, 10, 200};
    memcpy(s.team_1_name, "TenLetters", 10);
    memcpy(s.team_2_name, "Second", 6);
    s.gamemode = mode;
    s.tc.territory_count = 16;
    // The first value runs from 0 to 960 and passes the 512 blocks of the map from i = 8 on. The
    // last one wraps at 256: i = 7 gives 259, stored as 3.
    for (int i = 0; i < 16; i++)
        s.tc.territories[i] = {64.0f * i, 1e30f, NAN, (uint8_t)(i * 37)};
    s.ctf.capture_limit = 255;
    return s;
}

// The name is logged before the 30 ms of service, so packets still queued from the step before may
// go out under the new name.
void step(const char* name) {
    say(name);
    service(30);
}

// Every id with payloads of many lengths, random bytes.
void every_id_every_length(void) {
    // Payload lengths without the id byte. Twenty lengths for 256 ids make 5120 packets.
    static const size_t lengths[] = {0, 1, 2, 3, 4, 7, 8, 11, 12, 13, 14, 15, 24, 25, 29, 31, 83, 240, 600, 2000};
    for (int id = 0; id < 256; id++) {
        for (size_t n : lengths)
            send_id((uint8_t)id, random_bytes(n));
        // Lets ENet send after each 16 ids, which is 320 packets.
        if (id % 16 == 15)
            service(5);
    }
    // 70000 bytes are more than a 16-bit length can count.
    for (int id : {2, 9, 12, 15, 17, 18, 19, 31})
        send_id((uint8_t)id, random_bytes(70000));
}

// Each case damages one generated map, or replaces it, at a different layer: the zlib stream, the
// VXL inside it, or the announced size and CRC. The intact map comes last, so the steps after this
// function start from a usable world.
void broken_maps(void) {
    std::vector<uint32_t> store((size_t)512 * 64 * 512);
    mapgen_generate(7, store.data());
    std::vector<uint8_t> raw = mapgen_encode_vxl(store.data());
    std::vector<uint8_t> good = deflate(raw);

    step("garbage zlib");
    send_map(random_bytes(40000), 40000, 0x01020304);
    send(state(GAMEMODE_CTF));
    step("a valid stream of garbage VXL");
    // The stream inflates without error to 3000000 random bytes, while the start announces size 1
    // and the CRC of the good map.
    send_map(deflate(random_bytes(3000000)), 1, crc_of(raw));
    send(state(GAMEMODE_TC));
    step("half a map");
    // Here the compressed stream itself is cut, so inflating it cannot reach the end.
    send_map({good.begin(), good.begin() + (long)good.size() / 2}, (uint32_t)good.size(), crc_of(raw));
    send(state(GAMEMODE_CTF));
    step("half a map's VXL in a valid stream");
    // The opposite cut: the zlib stream is complete, but the columns inside stop halfway.
    send_map(deflate({raw.begin(), raw.begin() + (long)raw.size() / 2}), 0, 0);
    send(state(9));
    step("a huge announced size");
    send_map(random_bytes(1000), 0xFFFFFFFFu, 0xFFFFFFFFu);
    send(state(GAMEMODE_CTF));
    step("a stream inflating past any map");
    // 140 MiB of zeros compress to very little. Inflated they are more than twice the 68157440
    // bytes of a map from cache_filling_maps().
    send_map(deflate(std::vector<uint8_t>((size_t)140 << 20, 0)), 0, 0);
    send(state(GAMEMODE_CTF));
    step("a short map start and no map");
    send_id(PACKET_MAP_START, {1, 0, 0, 0});
    send(state(GAMEMODE_CTF));
    step("chunks after the state");
    send_id(PACKET_MAP_CHUNK, random_bytes(100));
    step("the good map");
    send_map(good, (uint32_t)good.size(), crc_of(raw));
    send(state(GAMEMODE_TC));
}

// The generated map of seed 7 and a match on it: what a test client joins
// once the hostile part is over.
void send_good_map(void) {
    std::vector<uint32_t> store((size_t)512 * 64 * 512);
    mapgen_generate(7, store.data());
    std::vector<uint8_t> raw = mapgen_encode_vxl(store.data());
    step("the good map");
    send_map(deflate(raw), 0, crc_of(raw));
    send(state(GAMEMODE_CTF));
}

// Valid maps as large as an encoder writes, each its own cache file and
// together more than the cache may hold, then a stream of map starts and
// the good map (--cache).
void cache_filling_maps(void) {
    for (int k = 0; k < 5; k++) {
        step("a map of full columns");
        std::vector<uint8_t> full;
        full.reserve((size_t)512 * 512 * 260);
        for (int c = 0; c < 512 * 512; c++) {
            const uint8_t header[4] = {0, 0, 63, 0};
            full.insert(full.end(), header, header + 4);
            for (int d = 0; d < 64; d++) {
                const uint8_t colour[4] = {(uint8_t)(40 * k), (uint8_t)d, 90, 0};
                full.insert(full.end(), colour, colour + 4);
            }
        }
        send_map(deflate(full), 0, crc_of(full));
        send(state(GAMEMODE_CTF));
    }
    step("a stream of map starts");
    for (int i = 0; i < 3000; i++) {
        send(PacketMapStart{100, true, 0xC0DE0000u + (uint32_t)i, "again"});
        if (i % 500 == 499)
            service(2);
    }
    send(state(GAMEMODE_CTF));
    send_good_map();
}

// A good map and 31 other players, then the flood (--flood).
void flood_updates(void) {
    send_good_map();
    // Others in the match for the updates to move (the client itself spawns later).
    for (uint8_t id = 1; id < 32; id++)
        send(PacketPlayerSpawn{id, WEAPON_SMG, TEAM_2, 260.0f + id, 250, 20, "x"});
    service(1000);
    step("a flood of player updates");
    PacketPlayerUpdates u{};
    u.count = 256;
    std::vector<uint8_t> buf(1 + 25 * 257);
    for (int i = 0; i < 10000 && !client_gone; i++) {
        for (int k = 0; k < 256; k++)
            u.entries[k] = {(uint8_t)k, 260.0f + (float)(i % 13), 250, 20, 1, 0, 0};
        buf.resize(1 + 25 * 257);
        buf.resize(network_encode(u, buf));
        ENetPacket* p = enet_packet_create(buf.data(), buf.size(), ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT);
        if (enet_peer_send(client, NETWORK_SEND_CHANNEL, p) < 0)
            enet_packet_destroy(p);
        if (i % 16 == 15)
            service(0);
    }
    say("flood sent");
}

void out_of_range_values(void) {
    // Values on both sides of the map's limits: 63 and 64 for the height, 511 and 512 for the
    // width, -1 and 0 for the lower edge, and the extremes of the type.
    const int32_t coords[] = {INT_MIN, -1, 0, 63, 64, 511, 512, INT_MAX};
    send(PacketPlayerSpawn{0, 7, TEAM_1, 256, 256, 30, "me"});  // we are joined: periodic sends run
    // Id 0 is the client itself, as state() told it.
    for (uint8_t id : {0, 1, 200, 254, 255}) {
        send(PacketPlayerSpawn{id, 200, 77, NAN, INFINITY, -1e30f, "x"});
        std::vector<uint8_t> spawn(NETWORK_PACKET_MAX);
        // With an empty name the last encoded byte is the terminator. Dropping it lets the 40
        // characters below follow as a name that never ends.
        spawn.resize(network_encode(PacketPlayerSpawn{id, 200, 77, 1e30f, -1e30f, 1e30f, ""}, spawn) - 1);
        for (char c : std::string("a name that is far too long for any slot"))
            spawn.push_back((uint8_t)c);  // and no terminator
        send_raw(spawn);
        send(PacketPlayerInfo{id, 99, 99, 99, 0xFFFFFFFFu, {1, 2, 3}, "info"});
        send(PacketKill{id, (uint8_t)(255 - id), 200, 255});
        send(PacketKill{id, (uint8_t)(255 - id), KILL_WEAPON, 255});
        send(PacketHeldItem{id, 255});
        send(PacketChangeWeapon{id, 255});
        send(PacketWeaponReload{id, 255, 255});
        send(PacketInputData{id, 0xFF});
        send(PacketWeaponInput{id, 0xFF});
        send(PacketIntelPickup{id});
        send(PacketIntelDrop{id, NAN, 1e30f, -1e30f});
        send(PacketIntelCapture{id, 1});
        // The text is filled up to its last byte, which stays zero, so this is the longest text
        // that is still terminated.
        PacketChat chat{id, 7, {}};
        memset(chat.text, 'Z', sizeof(chat.text) - 1);
        send(chat);
        send(PacketChat{id, CHAT_SYSTEM, "system"});
        send(PacketPlayerLeft{id});
    }
    // 8 x 8 x 6 = 384 edits; z serves as both the second and the third coordinate.
    for (int32_t x : coords)
        for (int32_t z : coords)
            for (uint8_t action = 0; action < 6; action++)
                send(PacketBlockEdit{1, action, x, z, z});
    for (int32_t a : coords)
        for (int32_t b : coords)
            send(PacketBlockLine{1, a, b, a, b, a, b});
    // A line within the map, from one corner to the opposite one.
    send(PacketBlockLine{1, 0, 0, 0, 511, 511, 63});
    // state() announces 16 territories, so 15 is the last valid index and 16 the first beyond.
    for (uint8_t object : {0, 1, 2, 3, 4, 15, 16, 17, 200, 255}) {
        send(PacketObjectPosition{object, 255, NAN, INFINITY, -1e30f});
        send(PacketTerritoryCapture{object, 1, 255});
        send(PacketCaptureProgress{object, 255, -128, NAN});
    }
    std::vector<uint8_t> updates = random_bytes(25 * 256);
    send_id(PACKET_PLAYER_UPDATES, updates);
    PacketPlayerUpdates u{};
    u.count = 256;
    for (int i = 0; i < 256; i++)
        u.entries[i] = {(uint8_t)i, NAN, 1e30f, -1e30f, INFINITY, NAN, 0};
    // The buffer is sized for the id and 256 entries of 24 bytes, 6145 bytes, instead of relying
    // on the fixed size in send().
    std::vector<uint8_t> buf(1 + 256 * 24);
    buf.resize(network_encode(u, buf));
    send_raw(buf);
    send(PacketGrenade{3, NAN, 1e30f, 0, 0, INFINITY, 0, 0});
    send(PacketHealth{0, 1, NAN, INFINITY, 0});
    send(PacketPositionData{NAN, 0, 0});
    send(PacketOrientationData{0, INFINITY, 0});
    send(PacketFogColor{0, {255, 255, 255}});
    send_id(PACKET_RESTOCK, random_bytes(3));
    send(state(GAMEMODE_CTF));
}

// What the client sends by itself once it is spawned: its held item (first
// send), its position and its look.
bool periodic_sends_seen(size_t from) {
    // The three packets may come in any order and among others; one match of each is enough.
    bool item = false, position = false, look = false;
    for (size_t i = from; i < received.size(); i++) {
        if (received[i].empty())
            continue;
        // The empty check above must come first, since size() - 1 would wrap around for an empty
        // packet.
        std::span<const uint8_t> payload(received[i].data() + 1, received[i].size() - 1);
        PacketHeldItem h;
        PacketPositionData p;
        PacketOrientationData o;
        if (received[i][0] == PACKET_HELD_ITEM && network_decode(payload, &h))
            item |= h.player_id == 0 && h.held_item == TOOL_GUN;
        // The position has to equal the spawn that main() sends last. Sends that still report the
        // earlier spawn at 256, 256, 30 do not count.
        if (received[i][0] == PACKET_POSITION_DATA && network_decode(payload, &p))
            position |= p.x == 300 && p.y == 310 && p.z == 20;
        if (received[i][0] == PACKET_ORIENTATION_DATA && network_decode(payload, &o))
            look |= o.x == -1 && o.y == 0 && o.z == 0;
    }
    return item && position && look;
}

// Looks for a packet with this id at or after index from. An empty payload accepts any content;
// otherwise all bytes must match. Each round scans from the start again, and the round in which
// the client leaves is still scanned.
bool wait_for_reply(uint8_t id, const std::vector<uint8_t>& payload, size_t from, int timeout_ms) {
    for (int waited = 0; waited < timeout_ms && !client_gone; waited += 20) {
        service(20);
        for (size_t i = from; i < received.size(); i++) {
            const std::vector<uint8_t>& p = received[i];
            if (!p.empty() && p[0] == id && (payload.empty() || std::vector<uint8_t>(p.begin() + 1, p.end()) == payload))
                return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    int port = argc >= 3 && !strcmp(argv[1], "--port") ? atoi(argv[2]) : 0;
    bool cache = argc == 4 && !strcmp(argv[3], "--cache");
    bool flood = argc == 4 && !strcmp(argv[3], "--flood");
    if (port < 0 || port > 65535 || (argc != 3 && !cache && !flood)) {
        fprintf(stderr, "usage: qt-hostile-server --port N [--cache|--flood]\n");
        return 2;
    }
    enet_initialize();
    ENetAddress address;
    enet_address_set_host_ip(&address, "127.0.0.1");
    address.port = (enet_uint16)port;
    host = enet_host_create(&address, 4, NETWORK_CHANNELS, 0, 0);
    if (!host || enet_host_compress_with_range_coder(host) != 0) {
        say("cannot listen");
        return 1;
    }
    // The port is the one ENet was given: a test starts us on 0.
    char listening[64];
    snprintf(listening, sizeof(listening), "listening on port %u", (unsigned)host->address.port);
    say(listening);
    for (int waited = 0; !client && waited < 30000; waited += 10)
        service(10);
    if (!client) {
        say("no client came");
        return 1;
    }
    say("client connected");
    if (cache) {
        cache_filling_maps();
    } else if (flood) {
        flood_updates();
    } else {
        step("every id, every length");
        every_id_every_length();
        step("broken maps");
        broken_maps();
        step("out-of-range values");
        out_of_range_values();
    }
    service(200);

    step("probes");
    size_t from = received.size();
    std::vector<uint8_t> token = {'h', 'o', 's', 't', 'i', 'l', 'e', 0, 1, 2};
    send_id(PACKET_ECHO_REQUEST, token);
    bool echo = wait_for_reply(PACKET_ECHO_REPLY, token, from, 20000);
    say(echo ? "echo answered" : "echo not answered");
    send(PacketVersionRequest{});
    bool version = wait_for_reply(PACKET_VERSION_INFO, {}, from, 20000);
    say(version ? "version answered" : "version not answered");

    step("spawn");
    from = received.size();
    send(PacketPlayerSpawn{0, WEAPON_SMG, TEAM_2, 300, 310, 20, "me"});
    bool periodic = false;
    for (int waited = 0; !periodic && !client_gone && waited < 10000; waited += 20) {
        service(20);
        periodic = periodic_sends_seen(from);
    }
    say(periodic ? "periodic sends seen" : "periodic sends missing");

    for (int waited = 0; !client_gone && waited < 60000; waited += 20)
        service(20);
    say(client_gone ? "client disconnected" : "client never disconnected");
    enet_host_destroy(host);
    enet_deinitialize();
    return echo && version && periodic && client_gone ? 0 : 1;
}
