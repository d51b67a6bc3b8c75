#pragma once
// The game protocol's wire format, shared by the client, the server and the
// tests: one record per packet, encoders and decoders to the exact bytes,
// the two coordinate conversions, the disconnect reasons and the transport
// settings. No ENet here: the callers own the connection.
//
// Records hold the values as they stand on the wire: positions and
// directions in the protocol frame (x, y horizontal, z down, 0 at the top),
// colours as red, green, blue (the wire order blue, green, red is the
// encoder's business).
//
//   size_t network_encode(const PacketX& p, std::span<uint8_t> out)
//       writes the id byte followed by the payload: the whole ENet packet.
//       Returns the bytes written, or 0 when `out` is too small.
//   bool network_decode(std::span<const uint8_t> payload, PacketX* out)
//       reads a payload (the bytes after the id). A payload shorter than the
//       layout's fixed part gives false and leaves *out zeroed; nothing is
//       read past its end. Texts that end a packet run to the first 0 byte
//       or the end, cut to the record's capacity and terminated.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "vec3.h"

// Transport: one channel, range-coder compression, reliable sends on channel 0.
constexpr uint32_t NETWORK_PROTOCOL_VERSION = 3;
constexpr uint32_t NETWORK_PROTOCOL_FALLBACK = 4;
constexpr uint16_t NETWORK_DEFAULT_PORT = 32887;
constexpr size_t NETWORK_CLIENT_PEERS = 1;
constexpr size_t NETWORK_CHANNELS = 1;
constexpr uint8_t NETWORK_SEND_CHANNEL = 0;
constexpr uint32_t NETWORK_SEND_FLAGS = 1;  // ENET_PACKET_FLAG_RELIABLE
constexpr bool NETWORK_RANGE_CODER = true;
// Largest encoded packet other than map chunks, echoes and player updates.
constexpr size_t NETWORK_PACKET_MAX = 512;

enum : uint8_t {
    PACKET_POSITION_DATA = 0,
    PACKET_ORIENTATION_DATA = 1,
    PACKET_PLAYER_UPDATES = 2,
    PACKET_INPUT_DATA = 3,
    PACKET_WEAPON_INPUT = 4,
    PACKET_HEALTH = 5,  // server to client
    PACKET_HIT = 5,     // client to server
    PACKET_GRENADE = 6,
    PACKET_HELD_ITEM = 7,
    PACKET_BLOCK_COLOR = 8,
    PACKET_PLAYER_INFO = 9,
    PACKET_SHORT_PLAYER_DATA = 10,
    PACKET_OBJECT_POSITION = 11,
    PACKET_PLAYER_SPAWN = 12,
    PACKET_BLOCK_EDIT = 13,
    PACKET_BLOCK_LINE = 14,
    PACKET_STATE_DATA = 15,
    PACKET_KILL = 16,
    PACKET_CHAT = 17,
    PACKET_MAP_START = 18,
    PACKET_MAP_CHUNK = 19,
    PACKET_PLAYER_LEFT = 20,
    PACKET_TERRITORY_CAPTURE = 21,
    PACKET_CAPTURE_PROGRESS = 22,
    PACKET_INTEL_CAPTURE = 23,
    PACKET_INTEL_PICKUP = 24,
    PACKET_INTEL_DROP = 25,
    PACKET_RESTOCK = 26,
    PACKET_FOG_COLOR = 27,
    PACKET_WEAPON_RELOAD = 28,
    PACKET_CHANGE_TEAM = 29,
    PACKET_CHANGE_WEAPON = 30,
    PACKET_MAP_CACHED = 31,    // client to server
    PACKET_ECHO_REQUEST = 31,  // server to client
    PACKET_ECHO_REPLY = 32,
    PACKET_VERSION_REQUEST = 33,
    PACKET_VERSION_INFO = 34,
};

// Who sent a packet: ids 5 and 31 mean different packets in each direction.
enum network_direction : uint8_t {
    NETWORK_TO_CLIENT = 0,
    NETWORK_TO_SERVER = 1,
};

// Disconnect reasons (the ENet disconnect data).
enum : uint32_t {
    NETWORK_REASON_BANNED = 1,
    NETWORK_REASON_CONNECTION_LIMIT = 2,
    NETWORK_REASON_WRONG_PROTOCOL = 3,
    NETWORK_REASON_SERVER_FULL = 4,
    NETWORK_REASON_SHUTDOWN = 5,
    NETWORK_REASON_KICKED = 10,
    NETWORK_REASON_INVALID_NAME = 20,
};
// "Banned", "Connection limit", ... and "Unknown" for any other code.
const char* network_reason_text(uint32_t code);

enum : uint8_t { TEAM_1 = 0, TEAM_2 = 1, TEAM_SPECTATOR = 255 };
enum : uint8_t { WEAPON_RIFLE = 0, WEAPON_SMG = 1, WEAPON_SHOTGUN = 2 };
enum : uint8_t { TOOL_SPADE = 0, TOOL_BLOCK = 1, TOOL_GUN = 2, TOOL_GRENADE = 3 };
enum : uint8_t { GAMEMODE_CTF = 0, GAMEMODE_TC = 1 };
enum : uint8_t { HIT_TORSO = 0, HIT_HEAD = 1, HIT_ARMS = 2, HIT_LEGS = 3, HIT_SPADE = 4 };
enum : uint8_t {
    KILL_WEAPON = 0,
    KILL_HEADSHOT = 1,
    KILL_SPADE = 2,
    KILL_GRENADE = 3,
    KILL_FALL = 4,
    KILL_TEAM_CHANGE = 5,
    KILL_WEAPON_CHANGE = 6,
};
enum : uint8_t { BLOCK_BUILD = 0, BLOCK_DESTROY = 1, BLOCK_DIG = 2, BLOCK_EXPLODE = 3 };
enum : uint8_t { CHAT_ALL = 0, CHAT_TEAM = 1, CHAT_SYSTEM = 2 };
// Input key bits and weapon button bits.
enum : uint8_t {
    INPUT_KEY_UP = 1 << 0,
    INPUT_KEY_DOWN = 1 << 1,
    INPUT_KEY_LEFT = 1 << 2,
    INPUT_KEY_RIGHT = 1 << 3,
    INPUT_KEY_JUMP = 1 << 4,
    INPUT_KEY_CROUCH = 1 << 5,
    INPUT_KEY_SNEAK = 1 << 6,
    INPUT_KEY_SPRINT = 1 << 7,
};
enum : uint8_t { INPUT_BUTTON_PRIMARY = 1 << 0, INPUT_BUTTON_SECONDARY = 1 << 1 };

// Render frame <-> protocol frame. A point: render (x, y, z) = protocol
// (x, 63 - z, y). A direction or velocity: render (x, y, z) = protocol (x, -z, y).
vec3 network_position_to_render(vec3 protocol);
vec3 network_position_from_render(vec3 render);
vec3 network_direction_to_render(vec3 protocol);
vec3 network_direction_from_render(vec3 render);
// A map cell, the same rule in whole numbers: render (x, y, z) = protocol
// (x, 63 - z, y). Every conversion of a cell between the frames goes through these.
struct network_cell {
    int x, y, z;
};
constexpr network_cell network_cell_to_render(network_cell protocol) {
    return {protocol.x, 63 - protocol.z, protocol.y};
}
constexpr network_cell network_cell_from_render(network_cell render) {
    return {render.x, render.z, 63 - render.y};
}

struct PacketColor {
    uint8_t r, g, b;
};

// Capacities of text fields, terminator included.
constexpr size_t NETWORK_NAME_CAPACITY = 20;   // player names: 19 characters
constexpr size_t NETWORK_TEAM_NAME_BYTES = 10;  // fixed, not terminated on the wire
constexpr size_t NETWORK_CHAT_CAPACITY = 256;
constexpr size_t NETWORK_MAP_NAME_CAPACITY = 64;
constexpr size_t NETWORK_VERSION_CAPACITY = 64;
constexpr size_t NETWORK_ECHO_CAPACITY = 256;
constexpr size_t NETWORK_TERRITORY_MAX = 16;
constexpr size_t NETWORK_UPDATES_MAX = 256;

struct PacketPositionData {
    static constexpr uint8_t id = PACKET_POSITION_DATA;
    float x, y, z;
};

struct PacketOrientationData {
    static constexpr uint8_t id = PACKET_ORIENTATION_DATA;
    float x, y, z;
};

struct PacketPlayerUpdatesEntry {
    uint8_t player_id;
    float x, y, z;     // position
    float ox, oy, oz;  // orientation
};

// Two forms by length: a multiple of 24 is one entry per player id from 0
// (read first when a length fits both); otherwise a multiple of 25 carries
// the id in each entry. Any other length, or 0, does not decode.
struct PacketPlayerUpdates {
    static constexpr uint8_t id = PACKET_PLAYER_UPDATES;
    bool with_ids;  // the 25-byte form
    uint16_t count;
    PacketPlayerUpdatesEntry entries[NETWORK_UPDATES_MAX];
};

struct PacketInputData {
    static constexpr uint8_t id = PACKET_INPUT_DATA;
    uint8_t player_id;
    uint8_t keys;
};

struct PacketWeaponInput {
    static constexpr uint8_t id = PACKET_WEAPON_INPUT;
    uint8_t player_id;
    uint8_t buttons;
};

struct PacketHealth {
    static constexpr uint8_t id = PACKET_HEALTH;
    uint8_t health;
    uint8_t damage_type;  // 1: a hit (sound and marker)
    float x, y, z;        // where the damage came from
};

struct PacketHit {
    static constexpr uint8_t id = PACKET_HIT;
    uint8_t player_id;  // the player who was hit
    uint8_t hit_type;
};

struct PacketGrenade {
    static constexpr uint8_t id = PACKET_GRENADE;
    uint8_t player_id;
    float fuse;
    float x, y, z;
    float vx, vy, vz;
};

struct PacketHeldItem {
    static constexpr uint8_t id = PACKET_HELD_ITEM;
    uint8_t player_id;
    uint8_t held_item;
};

struct PacketBlockColor {
    static constexpr uint8_t id = PACKET_BLOCK_COLOR;
    uint8_t player_id;
    PacketColor color;
};

struct PacketPlayerInfo {
    static constexpr uint8_t id = PACKET_PLAYER_INFO;
    uint8_t player_id;
    uint8_t team;
    uint8_t weapon;
    uint8_t held_item;
    uint32_t kills;
    PacketColor color;
    char name[NETWORK_NAME_CAPACITY];
};

// Not expected by the client: nothing is read.
struct PacketShortPlayerData {
    static constexpr uint8_t id = PACKET_SHORT_PLAYER_DATA;
    size_t length;
};

struct PacketObjectPosition {
    static constexpr uint8_t id = PACKET_OBJECT_POSITION;
    uint8_t object_id;
    uint8_t team;
    float x, y, z;
};

struct PacketPlayerSpawn {
    static constexpr uint8_t id = PACKET_PLAYER_SPAWN;
    uint8_t player_id;
    uint8_t weapon;
    uint8_t team;
    float x, y, z;
    char name[NETWORK_NAME_CAPACITY];
};

struct PacketBlockEdit {
    static constexpr uint8_t id = PACKET_BLOCK_EDIT;
    uint8_t player_id;
    uint8_t action;
    int32_t x, y, z;
};

struct PacketBlockLine {
    static constexpr uint8_t id = PACKET_BLOCK_LINE;
    uint8_t player_id;
    int32_t start_x, start_y, start_z;
    int32_t end_x, end_y, end_z;
};

// One team's intel in the CTF data: a carrier id when carried (intel flags),
// else where it lies.
struct PacketIntel {
    uint8_t carrier;
    float x, y, z;
};

struct PacketCtfState {
    uint8_t team_1_score;
    uint8_t team_2_score;
    uint8_t capture_limit;
    uint8_t intel_flags;  // bit 0: first team's intel carried, bit 1: second team's
    PacketIntel team_1_intel;
    PacketIntel team_2_intel;
    float team_1_base[3];
    float team_2_base[3];
};

struct PacketTerritory {
    float x, y, z;
    uint8_t team;
};

struct PacketTcState {
    // As received, but never above NETWORK_TERRITORY_MAX after decoding.
    uint8_t territory_count;
    PacketTerritory territories[NETWORK_TERRITORY_MAX];
};

struct PacketStateData {
    static constexpr uint8_t id = PACKET_STATE_DATA;
    uint8_t player_id;
    PacketColor fog_color;
    PacketColor team_1_color;
    PacketColor team_2_color;
    char team_1_name[NETWORK_TEAM_NAME_BYTES + 1];
    char team_2_name[NETWORK_TEAM_NAME_BYTES + 1];
    uint8_t gamemode;  // another value decodes with no mode data
    PacketCtfState ctf;
    PacketTcState tc;
};

struct PacketKill {
    static constexpr uint8_t id = PACKET_KILL;
    uint8_t victim_id;
    uint8_t killer_id;
    uint8_t kill_type;  // above 6 decodes; the client ignores it
    uint8_t respawn_time;
};

struct PacketChat {
    static constexpr uint8_t id = PACKET_CHAT;
    uint8_t player_id;
    uint8_t chat_type;
    char text[NETWORK_CHAT_CAPACITY];
};

// Short form (4 bytes): size only. Long form: the CRC-32 of the uncompressed
// map, most significant byte first on the wire, and the map name.
struct PacketMapStart {
    static constexpr uint8_t id = PACKET_MAP_START;
    uint32_t map_size;
    bool long_form;
    uint32_t crc32;  // read most significant byte first: "%08X" names the cache file
    char name[NETWORK_MAP_NAME_CAPACITY];
};

// A view of the payload: valid only while the payload is.
struct PacketMapChunk {
    static constexpr uint8_t id = PACKET_MAP_CHUNK;
    std::span<const uint8_t> data;
};

struct PacketPlayerLeft {
    static constexpr uint8_t id = PACKET_PLAYER_LEFT;
    uint8_t player_id;
};

struct PacketTerritoryCapture {
    static constexpr uint8_t id = PACKET_TERRITORY_CAPTURE;
    uint8_t territory;
    uint8_t winning;
    uint8_t team;
};

struct PacketCaptureProgress {
    static constexpr uint8_t id = PACKET_CAPTURE_PROGRESS;
    uint8_t territory;
    uint8_t team;
    int8_t rate;
    float progress;
};

struct PacketIntelCapture {
    static constexpr uint8_t id = PACKET_INTEL_CAPTURE;
    uint8_t player_id;
    uint8_t winning;
};

struct PacketIntelPickup {
    static constexpr uint8_t id = PACKET_INTEL_PICKUP;
    uint8_t player_id;
};

struct PacketIntelDrop {
    static constexpr uint8_t id = PACKET_INTEL_DROP;
    uint8_t player_id;
    float x, y, z;
};

struct PacketRestock {
    static constexpr uint8_t id = PACKET_RESTOCK;
    size_t length;  // bytes received; nothing is read
};

struct PacketFogColor {
    static constexpr uint8_t id = PACKET_FOG_COLOR;
    uint8_t unused;
    PacketColor color;
};

struct PacketWeaponReload {
    static constexpr uint8_t id = PACKET_WEAPON_RELOAD;
    uint8_t player_id;
    uint8_t magazine;
    uint8_t reserve;
};

struct PacketChangeTeam {
    static constexpr uint8_t id = PACKET_CHANGE_TEAM;
    uint8_t player_id;
    uint8_t team;
};

struct PacketChangeWeapon {
    static constexpr uint8_t id = PACKET_CHANGE_WEAPON;
    uint8_t player_id;
    uint8_t weapon;
};

struct PacketMapCached {
    static constexpr uint8_t id = PACKET_MAP_CACHED;
    uint8_t cached;
};

// Any bytes; longer payloads keep their first NETWORK_ECHO_CAPACITY bytes.
struct PacketEchoRequest {
    static constexpr uint8_t id = PACKET_ECHO_REQUEST;
    uint16_t length;
    uint8_t data[NETWORK_ECHO_CAPACITY];
};

struct PacketEchoReply {
    static constexpr uint8_t id = PACKET_ECHO_REPLY;
    uint16_t length;
    uint8_t data[NETWORK_ECHO_CAPACITY];
};

struct PacketVersionRequest {
    static constexpr uint8_t id = PACKET_VERSION_REQUEST;
    size_t length;  // nothing is read
};

// The text is sent without a terminating 0 byte.
struct PacketVersionInfo {
    static constexpr uint8_t id = PACKET_VERSION_INFO;
    uint8_t client_kind;
    uint8_t major, minor, revision;
    char text[NETWORK_VERSION_CAPACITY];
};

// The packet table: one row per packet record, and the only place that ties
// an id to a record, a name, a direction and the receive handlers.
//
//   X(id, record, route, client handler, server handler)
//
// route: TO_CLIENT, TO_SERVER or BOTH, the ways the packet travels. The
// handler cells name each side's receive function (nullptr: that side
// ignores the packet); only the client and the server expand them, each
// with its own handler signature, so the core never sees either:
//   client (network.cpp):        void read_PacketX(std::span<const uint8_t> payload)
//   server (server/receive.cpp): void handler(int player_id, const PacketX& packet)
// The record's name ("PacketHealth") is the record's identifier.
// Ids 5 and 31 have one row per direction.
#define NETWORK_PACKETS(X)                                                                         \
    X(PACKET_POSITION_DATA, PacketPositionData, BOTH, read_PacketPositionData, receive_position)   \
    X(PACKET_ORIENTATION_DATA, PacketOrientationData, BOTH, read_PacketOrientationData,            \
      receive_orientation)                                                                         \
    X(PACKET_PLAYER_UPDATES, PacketPlayerUpdates, TO_CLIENT, read_PacketPlayerUpdates, nullptr)    \
    X(PACKET_INPUT_DATA, PacketInputData, BOTH, read_PacketInputData, receive_input)               \
    X(PACKET_WEAPON_INPUT, PacketWeaponInput, BOTH, read_PacketWeaponInput, receive_weapon_input)  \
    X(PACKET_HEALTH, PacketHealth, TO_CLIENT, read_PacketHealth, nullptr)                          \
    X(PACKET_HIT, PacketHit, TO_SERVER, nullptr, receive_hit)                                      \
    X(PACKET_GRENADE, PacketGrenade, BOTH, read_PacketGrenade, combat_grenade)                     \
    X(PACKET_HELD_ITEM, PacketHeldItem, BOTH, read_PacketHeldItem, receive_held_item)              \
    X(PACKET_BLOCK_COLOR, PacketBlockColor, BOTH, read_PacketBlockColor, receive_block_color)      \
    X(PACKET_PLAYER_INFO, PacketPlayerInfo, BOTH, read_PacketPlayerInfo, join_player_info)         \
    X(PACKET_SHORT_PLAYER_DATA, PacketShortPlayerData, TO_CLIENT, read_PacketShortPlayerData,      \
      nullptr)                                                                                     \
    X(PACKET_OBJECT_POSITION, PacketObjectPosition, TO_CLIENT, read_PacketObjectPosition, nullptr) \
    X(PACKET_PLAYER_SPAWN, PacketPlayerSpawn, TO_CLIENT, read_PacketPlayerSpawn, nullptr)          \
    X(PACKET_BLOCK_EDIT, PacketBlockEdit, BOTH, read_PacketBlockEdit, blocks_edit)                 \
    X(PACKET_BLOCK_LINE, PacketBlockLine, BOTH, read_PacketBlockLine, blocks_line)                 \
    X(PACKET_STATE_DATA, PacketStateData, TO_CLIENT, read_PacketStateData, nullptr)                \
    X(PACKET_KILL, PacketKill, TO_CLIENT, read_PacketKill, nullptr)                                \
    X(PACKET_CHAT, PacketChat, BOTH, read_PacketChat, receive_chat)                                \
    X(PACKET_MAP_START, PacketMapStart, TO_CLIENT, read_PacketMapStart, nullptr)                   \
    X(PACKET_MAP_CHUNK, PacketMapChunk, TO_CLIENT, read_PacketMapChunk, nullptr)                   \
    X(PACKET_PLAYER_LEFT, PacketPlayerLeft, TO_CLIENT, read_PacketPlayerLeft, nullptr)             \
    X(PACKET_TERRITORY_CAPTURE, PacketTerritoryCapture, TO_CLIENT, read_PacketTerritoryCapture,    \
      nullptr)                                                                                     \
    X(PACKET_CAPTURE_PROGRESS, PacketCaptureProgress, TO_CLIENT, read_PacketCaptureProgress,       \
      nullptr)                                                                                     \
    X(PACKET_INTEL_CAPTURE, PacketIntelCapture, TO_CLIENT, read_PacketIntelCapture, nullptr)       \
    X(PACKET_INTEL_PICKUP, PacketIntelPickup, TO_CLIENT, read_PacketIntelPickup, nullptr)          \
    X(PACKET_INTEL_DROP, PacketIntelDrop, TO_CLIENT, read_PacketIntelDrop, nullptr)                \
    X(PACKET_RESTOCK, PacketRestock, TO_CLIENT, read_PacketRestock, nullptr)                       \
    X(PACKET_FOG_COLOR, PacketFogColor, TO_CLIENT, read_PacketFogColor, nullptr)                   \
    X(PACKET_WEAPON_RELOAD, PacketWeaponReload, BOTH, read_PacketWeaponReload, receive_reload)     \
    X(PACKET_CHANGE_TEAM, PacketChangeTeam, TO_SERVER, nullptr, receive_change_team)               \
    X(PACKET_CHANGE_WEAPON, PacketChangeWeapon, BOTH, read_PacketChangeWeapon,                     \
      receive_change_weapon)                                                                       \
    X(PACKET_MAP_CACHED, PacketMapCached, TO_SERVER, nullptr, receive_map_cached)                  \
    X(PACKET_ECHO_REQUEST, PacketEchoRequest, TO_CLIENT, read_PacketEchoRequest, nullptr)          \
    X(PACKET_ECHO_REPLY, PacketEchoReply, TO_SERVER, nullptr, receive_echo_reply)                  \
    X(PACKET_VERSION_REQUEST, PacketVersionRequest, TO_CLIENT, read_PacketVersionRequest, nullptr) \
    X(PACKET_VERSION_INFO, PacketVersionInfo, TO_SERVER, nullptr, receive_version_info)

// The ways a row travels, as bits: a row's route cell R is NETWORK_ROUTE_##R.
enum network_route : uint8_t {
    NETWORK_ROUTE_TO_CLIENT = 1,
    NETWORK_ROUTE_TO_SERVER = 2,
    NETWORK_ROUTE_BOTH = 3,
};
// Whether a row with this route arrives at the side that receives `direction`.
constexpr bool network_route_has(network_route route, network_direction direction) {
    return route & (direction == NETWORK_TO_SERVER ? NETWORK_ROUTE_TO_SERVER : NETWORK_ROUTE_TO_CLIENT);
}

#define NETWORK_PACKET_API(ID, T, ROUTE, CLIENT, SERVER)                     \
    size_t network_encode(const T& p, std::span<uint8_t> out);               \
    bool network_decode(std::span<const uint8_t> payload, T* out);           \
    void network_format(const T& p, std::string* out);
NETWORK_PACKETS(NETWORK_PACKET_API)
#undef NETWORK_PACKET_API

// The packet's name for an id and a direction ("PacketHealth" for 5 to the
// client, "PacketHit" for 5 to the server), or null for an id without one.
const char* network_packet_name(uint8_t id, network_direction direction);

// Decodes a payload by id and direction and renders its fields as one line
// ("PacketBlockEdit player_id=3 action=1 x=10 y=20 z=30"). Returns false,
// with a short description in *out, when the id is unknown or the payload
// does not decode.
bool network_format_payload(uint8_t id, network_direction direction,
                            std::span<const uint8_t> payload, std::string* out);
