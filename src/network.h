#pragma once
// The client's one game connection: ENet session, packet dispatch through a
// 256-slot handler table, map download and cache, the match state, the
// periodic sends of the local player's inputs and movement, and per-second
// traffic statistics. Main thread only.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "network_packets.h"

// Capture progress of one territory, as last reported by the server.
struct network_progressbar {
    uint8_t team;       // capturing team
    uint8_t territory;  // index into game_state.tc.territories
    float progress;     // 0..1
    float rate;
    float update_time;  // window_clock of the report
};

// The match. Team 0 is the first team, team 1 the second. Positions of
// intel, bases and territories are in the protocol frame, as received.
struct network_game_state {
    char team_1_name[NETWORK_TEAM_NAME_BYTES + 1];
    PacketColor team_1_color;
    char team_2_name[NETWORK_TEAM_NAME_BYTES + 1];
    PacketColor team_2_color;
    uint8_t gamemode;  // GAMEMODE_CTF or GAMEMODE_TC
    PacketCtfState ctf;
    PacketTcState tc;  // territory_count never above NETWORK_TERRITORY_MAX
    network_progressbar progressbar;
};
// Match: replaced by every PacketStateData, patched by the event packets.
extern network_game_state game_state;

// One second of traffic; entry 0 is the second in progress.
struct network_stats {
    int sent;      // bytes
    int received;  // bytes
    int ping;      // ms
};
constexpr int NETWORK_HISTORY = 40;

// The values last sent by the periodic sends (and by shooting, for the
// buttons), so that each goes out only on change.
struct network_sent {
    uint8_t keys;
    uint8_t buttons;
    uint8_t held_item;  // 255 before the first send
    vec3 pos;           // render frame
    float pos_time;
    vec3 orientation;  // render frame
    float orientation_time;
};

// What lives as long as one connection.
struct network_connection_state {
    int connected = 0;  // the ENet connection is up
    uint32_t protocol = 0;  // the version the server accepted
    // Set by the own PacketPlayerSpawn; cleared by a map start and any
    // disconnect. The periodic sends run only while it is set.
    int joined = 0;
    // Shown with the reason code at the next disconnect ("Kicked: ..." for a
    // kick, instead of it otherwise); set by a system chat line from player
    // id 255, which is how a server says why it kicks.
    char custom_reason[96] = "";
    network_stats history[NETWORK_HISTORY] = {};  // traffic by second
    network_sent last_sent = {0, 0, 255, {0, 0, 0}, 0, {0, 0, 0}, 0};
};
// Connection: wiped at every connection attempt.
extern network_connection_state network_connection;

// The transfer of the announced map.
struct network_map_transfer {
    int downloading = 0;    // set by PacketMapStart, cleared by PacketStateData
    int cached = 0;         // the announced map came from the local cache
    uint32_t size = 0;      // announced compressed size
    uint32_t received = 0;  // compressed bytes received so far
    float last_byte_time = -1;  // window_clock of the last chunk; -1 before the first
};
// Map: begun by every PacketMapStart, ended by the PacketStateData after it;
// a connection attempt drops an unfinished one.
extern network_map_transfer network_map;

// Program: "host:port" of the last connect attempt, for the map download screen.
extern char network_server_address[48];

using network_handler = void (*)(std::span<const uint8_t> payload);
// Program: receive handlers by packet id; empty slots are reported as invalid ids.
extern network_handler network_handlers[256];

// ENet, the host (1 peer, 1 channel, range coder) and the handler table.
void network_init(void);
// Host and port of a "zorv://" address (anything before it is skipped).
// host holds at least 32 bytes. Returns 0, without a log line, when the
// text holds no "zorv://". The port is not checked for range here.
int network_parse_address(const char* text, char* host, unsigned int* port);
// An address from outside the program (the command line, a clicked link):
// after "zorv://" (text before it is skipped, as above) a host of 1 to 31
// letters, digits, '.' or '-', an optional ":PORT" of 1 to 65535 and an
// optional final '/', nothing else. 0 for anything else.
int network_address_well_formed(const char* text);
// Starts connecting, protocol 3, then 4, and returns at once: 1 while an
// attempt is under way, 0 when none could start (no "zorv://", a bad port,
// a host that does not resolve). The frames (network_update) then wait up
// to 2.5 s per version for the server's answer ("No response" otherwise)
// and run the connect window, the first second of the connection, in which
// a refusal of version 3 moves on to version 4; network_connect_outcome
// tells how it stands.
int network_connect(const char* address);
enum {
    NETWORK_CONNECT_NONE = 0,         // no attempt yet
    NETWORK_CONNECT_WINDOW_OPEN = 1,  // connected, within the first second
    NETWORK_CONNECT_ESTABLISHED = 2,  // the first second passed without a refusal
    NETWORK_CONNECT_FAILED = 3,       // no answer or refused by every version (back to the browser)
    NETWORK_CONNECT_WAITING = 4,      // waiting for the server's answer to a version
    NETWORK_CONNECT_CANCELLED = 5,    // given up by the player (network_disconnect) before it was settled
};
// How the last connect attempt stands.
int network_connect_outcome(void);
// Counts network_connect calls: tells one attempt from the next.
unsigned int network_connect_serial(void);
// Joining a server: waiting for its answer or downloading its map (the
// frames show the download screen).
int network_joining(void);
// The connection's state back to its start (session_begin_connection): the
// record network_connection, the statistics' clock and an unfinished map
// transfer.
void network_connection_reset(void);
// The reason a disconnect shows: the code's text; with a reason the server
// sent before, "Kicked: <reason>" for a kick and the reason alone otherwise.
void network_disconnect_reason(uint32_t code, const char* custom, char* out, size_t size);
// Polite disconnect, without waiting: the disconnect goes out at once and
// the frames that follow (network_update) take the server's
// acknowledgement, for up to 3 s. An attempt still waiting for its answer
// is given up. Nothing when neither.
void network_disconnect(void);
// At exit: network_disconnect, then a short wait (250 ms at most) for the
// acknowledgement.
void network_shutdown(void);
// Once a frame, connected or not: finishes a disconnect, waits for the
// answer to a connect attempt; while connected, services ENet, dispatches
// the received packets and sends what changed. Never waits. Returns 0 if
// the server ended the connection during this call, else 1. A call handles
// packets for at most the frame budget (and at most one map's work); what
// is left waits in ENet for the next call, in order.
int network_update(void);
constexpr double NETWORK_FRAME_BUDGET_MS = 8;
// Tests: the budget (0: one packet a call); NETWORK_FRAME_BUDGET_MS otherwise.
void network_set_frame_budget(double ms);
// The longest network_update since the last call, in ms (the frame statistics).
double network_take_longest_update_ms(void);
// One reliable packet on channel 0: the id byte, then length payload bytes.
void network_send(int id, const void* payload, size_t length);
// Encodes a packet record and sends it.
template <class T> void network_send_packet(const T& packet) {
    uint8_t buf[NETWORK_PACKET_MAX];
    size_t n = network_encode(packet, buf);
    if (n)
        network_send(buf[0], buf + 1, n - 1);
}
// PacketBlockColor of the local player.
void network_send_block_color(void);
// Round-trip time in ms as ENet measures it; 0 when not connected.
int network_ping(void);
// One received ENet packet (id byte first): the handler of its id, or the
// invalid-id error line.
void network_dispatch(std::span<const uint8_t> packet);

// Team name and colour lookups of the match state; any team other than 0
// and 1 has no name ("" here) and the colour -1.
const char* network_team_name(int team);
// red + green x 256 + blue x 65536, or -1.
int network_team_color(int team);

// Map cache: at most this many bytes of maps under cache/, the oldest
// files removed first; a map larger than an encoder storing each voxel's
// colour at most once can write (a span header and 64 colours in every
// column) is used but not cached.
// The cache file of a map by its CRC-32 ("<cache>/%08X.vxl").
std::string network_cache_name(uint32_t crc);
constexpr uint64_t NETWORK_CACHE_BUDGET = (uint64_t)256 << 20;
constexpr size_t NETWORK_CACHE_FILE_MAX = (size_t)512 * 512 * (4 + 64 * 4);

// The match record from a state packet (names, colours, mode and its data),
// and what it shows: the fog and the team colours of the models.
void network_apply_state(const PacketStateData& s);
void network_show_state(const PacketStateData& s);
// The match as this client holds it, in the log: the map's solid sum, the
// team scores and every connected player's score and position (where the
// server last put each remote player; the local player where it stands).
// "leaving" as a match is left, "demo check" after a replay.
void network_log_outcome(const char* when);

// Map transfer and match state.
void read_PacketMapStart(std::span<const uint8_t> payload);
void read_PacketMapChunk(std::span<const uint8_t> payload);
void read_PacketStateData(std::span<const uint8_t> payload);

// Game events (network_handlers.cpp).
void read_PacketPositionData(std::span<const uint8_t> payload);
void read_PacketOrientationData(std::span<const uint8_t> payload);
void read_PacketPlayerUpdates(std::span<const uint8_t> payload);
void read_PacketInputData(std::span<const uint8_t> payload);
void read_PacketWeaponInput(std::span<const uint8_t> payload);
void read_PacketHealth(std::span<const uint8_t> payload);
void read_PacketGrenade(std::span<const uint8_t> payload);
void read_PacketHeldItem(std::span<const uint8_t> payload);
void read_PacketBlockColor(std::span<const uint8_t> payload);
void read_PacketPlayerInfo(std::span<const uint8_t> payload);
void read_PacketShortPlayerData(std::span<const uint8_t> payload);
void read_PacketObjectPosition(std::span<const uint8_t> payload);
void read_PacketPlayerSpawn(std::span<const uint8_t> payload);
void read_PacketBlockEdit(std::span<const uint8_t> payload);
void read_PacketBlockLine(std::span<const uint8_t> payload);
void read_PacketKill(std::span<const uint8_t> payload);
void read_PacketChat(std::span<const uint8_t> payload);
void read_PacketPlayerLeft(std::span<const uint8_t> payload);
void read_PacketTerritoryCapture(std::span<const uint8_t> payload);
void read_PacketCaptureProgress(std::span<const uint8_t> payload);
void read_PacketIntelCapture(std::span<const uint8_t> payload);
void read_PacketIntelPickup(std::span<const uint8_t> payload);
void read_PacketIntelDrop(std::span<const uint8_t> payload);
void read_PacketRestock(std::span<const uint8_t> payload);
void read_PacketFogColor(std::span<const uint8_t> payload);
void read_PacketWeaponReload(std::span<const uint8_t> payload);
void read_PacketChangeWeapon(std::span<const uint8_t> payload);
void read_PacketEchoRequest(std::span<const uint8_t> payload);
void read_PacketVersionRequest(std::span<const uint8_t> payload);

// The WARN line of a payload that does not fit its layout.
void network_report_short(int id, size_t length);
// Decodes a payload; one that does not fit the layout is reported and
// dropped (false).
template <class T> bool network_read(std::span<const uint8_t> payload, T* out) {
    if (network_decode(payload, out))
        return true;
    network_report_short(T::id, payload.size());
    return false;
}
