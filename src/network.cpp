#include "network.h"

#include <enet/enet.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "demo.h"
#include "file.h"
#include "gfx.h"
#include "log.h"
#include "main.h"
#include "map.h"
#include "model.h"
#include "paths.h"
#include "player.h"
#include "session.h"
#include "sound.h"
#include "window_clock.h"

static_assert(NETWORK_SEND_FLAGS == ENET_PACKET_FLAG_RELIABLE);

network_game_state game_state;
network_connection_state network_connection;
network_map_transfer network_map;
char network_server_address[48];
network_handler network_handlers[256];

// Connection: every attempt gets a new host, so a new local port.
// ENet does not check the session of packets reaching a peer that is still
// connecting, so a late resend from the previous connection (a server that
// refused us and stalled before reading our acknowledgement) would otherwise
// break the next attempt on the same port.
static ENetHost* network_host = nullptr;
// Program: ENet set up once.
static bool network_enet_ready = false;
// Connection: the peer of the current connection and the time the
// statistics last moved on by a second.
static ENetPeer* network_peer = nullptr;
static float network_last_shift = 0;
// Map: the transfer's compressed bytes, replaced by every map start and
// freed once the state data has used them.
static uint8_t* network_map_buffer = nullptr;
static size_t network_map_capacity = 0;
static void network_map_free(void);
// Map: set from a map start to its state data. The buffer is taken at the first
// chunk, so that a map start by itself costs no allocation.
static bool network_map_open = false;
// Frame: set once a frame has done one map's work (a cached map read and decoded,
// or a download inflated and decoded) or handled NETWORK_MAP_STARTS_PER_FRAME
// map starts: the rest of the frame's packets wait for the next frame, so
// that a stream of map starts cannot hold one frame for long.
static bool network_map_work_done = false;
static int network_map_starts = 0;
// Program state: how long one network_update may spend on packets, and the
// longest one took since the frame statistics last asked.
static double network_frame_budget_ms = NETWORK_FRAME_BUDGET_MS;
static double network_longest_update_ms = 0;
constexpr int NETWORK_MAP_STARTS_PER_FRAME = 32;

constexpr size_t NETWORK_MAP_STEP = 1048576;
// No valid map inflates to more: 512 x 512 columns, each of at most 64
// colours and 64 span headers of 4 bytes. Compressed data beyond that bound
// (plus zlib's worst-case overhead) cannot be a map either.
constexpr size_t NETWORK_MAP_RAW_MAX = (size_t)512 * 512 * (64 * 4 + 64 * 4);
constexpr size_t NETWORK_MAP_COMPRESSED_MAX = NETWORK_MAP_RAW_MAX + NETWORK_MAP_RAW_MAX / 256;
// Inflating starts over on every retry: 1 MiB more each time up to here
// (real maps are a few MiB), twice as much beyond, so that a stream that
// inflates past any map costs a few retries instead of a hundred.
constexpr size_t NETWORK_MAP_STEPPED_MAX = 16 * NETWORK_MAP_STEP;
// Seconds: the wait for the server's answer to each version, the connect
// window after it, and the time a polite disconnect gets to be acknowledged
// while the frames go on (at exit, where nothing else is left to draw, the
// exit wait in milliseconds).
constexpr float NETWORK_CONNECT_WAIT = 2.5f;
constexpr float NETWORK_CONNECT_WINDOW = 1.0f;
constexpr float NETWORK_DISCONNECT_WAIT = 3.0f;
constexpr int NETWORK_EXIT_WAIT_MS = 250;

// The client's column of the packet table, for the rows that reach the client.
static void network_fill_handlers(void) {
#define NETWORK_CLIENT_SLOT(ID, T, ROUTE, CLIENT, SERVER) \
    if (network_route_has(NETWORK_ROUTE_##ROUTE, NETWORK_TO_CLIENT)) \
        network_handlers[ID] = CLIENT;
    NETWORK_PACKETS(NETWORK_CLIENT_SLOT)
#undef NETWORK_CLIENT_SLOT
}

static bool network_host_renew(void) {
    if (network_host)
        enet_host_destroy(network_host);
    network_host = enet_host_create(nullptr, NETWORK_CLIENT_PEERS, NETWORK_CHANNELS, 0, 0);
    if (!network_host) {
        LOG_ERROR("Could not create the network host");
        return false;
    }
    if (NETWORK_RANGE_CODER && enet_host_compress_with_range_coder(network_host) != 0)
        LOG_ERROR("Could not enable the range coder");
    return true;
}

void network_init(void) {
    network_fill_handlers();
    if (network_enet_ready)
        return;
    if (enet_initialize() != 0) {
        LOG_ERROR("Could not initialise ENet");
        return;
    }
    network_enet_ready = true;
    network_host_renew();
}

void network_report_short(int id, size_t length) {
    LOG_WARN("Packet id %i dropped: %zu bytes do not fit its layout", id, length);
}

// --- Address ------------------------------------------------------------------------

// The decimal digits at the start of text; saturates just past 32 bits.
static uint64_t network_read_number(const char* text) {
    uint64_t n = 0;
    for (; *text >= '0' && *text <= '9'; text++)
        n = std::min<uint64_t>(n * 10 + (uint64_t)(*text - '0'), 0x100000000ull);
    return n;
}

int network_parse_address(const char* text, char* host, unsigned int* port) {
    const char* found = text ? strstr(text, "zorv://") : nullptr;
    if (!found)
        return 0;
    const char* t = found + 7;
    const char* colon = strchr(t, ':');
    uint64_t p = colon ? network_read_number(colon + 1) : NETWORK_DEFAULT_PORT;
    *port = (unsigned int)std::min<uint64_t>(p, 0xFFFFFFFFu);
    if (strchr(t, '.')) {
        size_t n = std::min<size_t>(colon ? (size_t)(colon - t) : strlen(t), 31);
        memcpy(host, t, n);
        host[n] = 0;
    } else {
        // One number: the address's bytes, lowest first (16777343 is 127.0.0.1).
        // LAN identifiers write it as a signed number, negative from a last
        // octet of 128 up, so a leading '-' reads back as the same bytes.
        bool negative = *t == '-';
        uint32_t v = (uint32_t)std::min<uint64_t>(network_read_number(t + negative), 0xFFFFFFFFu);
        if (negative)
            v = 0u - v;
        snprintf(host, 32, "%u.%u.%u.%u", v & 255, v >> 8 & 255, v >> 16 & 255, v >> 24);
    }
    return 1;
}

int network_address_well_formed(const char* text) {
    const char* found = text ? strstr(text, "zorv://") : nullptr;
    if (!found)
        return 0;
    const char* t = found + 7;
    size_t host = strspn(t, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.-");
    if (host == 0 || host > 31)
        return 0;
    t += host;
    if (*t == ':') {
        size_t digits = strspn(++t, "0123456789");
        if (digits == 0 || digits > 5 || network_read_number(t) == 0 || network_read_number(t) > 65535)
            return 0;
        t += digits;
    }
    if (*t == '/')
        t++;
    return *t == 0;
}

// --- Connection -----------------------------------------------------------------------
//
// Nothing here waits inside a frame: network_connect asks ENet to connect
// and returns, and network_update, every frame, waits for the answer (up to
// NETWORK_CONNECT_WAIT per version), then runs the connect window; a polite
// disconnect hands its host over to be finished by the frames that follow.

// Connection: the attempt of the last network_connect, from its first
// version to its outcome.
struct network_attempt_state {
    ENetAddress address = {};
    char host[32] = "";  // as given, for the log
    unsigned int port = 0;
    uint32_t version = 0;      // protocol version of the ENet connection in progress
    float answer_until = 0;    // WAITING: no connect event by then is no response
    float window_until = 0;    // WINDOW_OPEN: the end of the connect window
    int outcome = NETWORK_CONNECT_NONE;
};
static network_attempt_state network_attempt;
// Program: network_connect calls so far.
static unsigned int network_attempt_serial = 0;

// Program: the host of the last connection while its disconnect finishes
// (the server's acknowledgement, or NETWORK_DISCONNECT_WAIT); a new
// connection has a host of its own meanwhile.
struct network_leaving_state {
    ENetHost* host = nullptr;
    float until = 0;
};
static network_leaving_state network_leaving;

void network_connection_reset(void) {
    network_connection = network_connection_state{};
    network_last_shift = window_clock();
    // A transfer the previous connection left unfinished is dropped.
    network_map_free();
    network_map = network_map_transfer{};
}

static void network_drop_peer(void) {
    if (network_peer)
        enet_peer_reset(network_peer);
    network_peer = nullptr;
}

// Destroying the host resets a peer that never acknowledged.
static void network_leaving_end(void) {
    if (network_leaving.host)
        enet_host_destroy(network_leaving.host);
    network_leaving = network_leaving_state{};
}

// One frame's look at the leaving host: done at the disconnect event, or
// when its time is up.
static void network_leaving_update(void) {
    if (!network_leaving.host)
        return;
    ENetEvent e;
    int r;
    while ((r = enet_host_service(network_leaving.host, &e, 0)) > 0) {
        if (e.type == ENET_EVENT_TYPE_RECEIVE) {
            enet_packet_destroy(e.packet);
        } else if (e.type == ENET_EVENT_TYPE_DISCONNECT) {
            network_leaving_end();
            return;
        }
    }
    if (r < 0 || window_clock() >= network_leaving.until)
        network_leaving_end();
}

// Asks ENet to connect with `version`; the frames wait for the answer.
// False when ENet gives no peer (or no host).
static bool network_attempt_start(uint32_t version) {
    network_peer = nullptr;
    network_attempt.version = version;
    if (!network_host_renew())
        return false;
    network_peer = enet_host_connect(network_host, &network_attempt.address, NETWORK_CHANNELS, version);
    session_begin_connection();
    if (!network_peer)
        return false;
    network_attempt.answer_until = window_clock() + NETWORK_CONNECT_WAIT;
    network_attempt.outcome = NETWORK_CONNECT_WAITING;
    return true;
}

// The version in progress failed: the fallback gets its own attempt; after
// it the attempt has failed and the browser comes back.
static void network_attempt_failed(void) {
    if (network_attempt.version == NETWORK_PROTOCOL_VERSION && network_attempt_start(NETWORK_PROTOCOL_FALLBACK))
        return;
    network_connection.connected = 0;
    network_attempt.outcome = NETWORK_CONNECT_FAILED;
    session_end_connection();
}

static void network_no_response(void) {
    main_notice_show("No response", 3);
    LOG_WARN("No response from %s at port %u (protocol %u)", network_attempt.host, network_attempt.port,
             network_attempt.version);
    network_drop_peer();
    network_attempt_failed();
}

// WAITING, once a frame: the connect event opens the connect window; no
// event within NETWORK_CONNECT_WAIT (or ENet giving up on the peer) is no
// response.
static void network_wait_for_answer(void) {
    ENetEvent e;
    int r;
    while ((r = enet_host_service(network_host, &e, 0)) > 0) {
        if (e.type == ENET_EVENT_TYPE_CONNECT) {
            network_connection.connected = 1;
            network_connection.protocol = network_attempt.version;
            network_attempt.window_until = window_clock() + NETWORK_CONNECT_WINDOW;
            network_attempt.outcome = NETWORK_CONNECT_WINDOW_OPEN;
            return;
        }
        if (e.type == ENET_EVENT_TYPE_RECEIVE)
            enet_packet_destroy(e.packet);
        if (e.type == ENET_EVENT_TYPE_DISCONNECT)
            break;
    }
    if (r != 0 || window_clock() >= network_attempt.answer_until)
        network_no_response();
}

int network_connect(const char* address) {
    char host[32];
    unsigned int port = 0;
    if (!network_parse_address(address, host, &port))
        return 0;
    LOG_INFO("Connecting to %s at port %i", host, (int)std::min(port, 0x7FFFFFFFu));
    if (port > 65535) {
        LOG_ERROR("Port %u is out of range", port);
        return 0;
    }
    snprintf(network_server_address, sizeof(network_server_address), "%s:%u", host, port);
    network_disconnect();
    network_attempt_serial++;
    network_attempt = network_attempt_state{};
    network_attempt.outcome = NETWORK_CONNECT_FAILED;  // until an ENet connection is under way
    // A host that could not be made is tried again by the next attempt.
    if (!network_enet_ready) {
        LOG_ERROR("No network host: cannot connect");
        return 0;
    }
    // Resolved once: the fallback goes to the same address.
    if (enet_address_set_host(&network_attempt.address, host) != 0) {
        LOG_WARN("Could not resolve %s", host);
        return 0;
    }
    network_attempt.address.port = (enet_uint16)port;
    snprintf(network_attempt.host, sizeof(network_attempt.host), "%s", host);
    network_attempt.port = port;
    if (network_attempt_start(NETWORK_PROTOCOL_VERSION) || network_attempt_start(NETWORK_PROTOCOL_FALLBACK))
        return 1;
    network_connection.connected = 0;
    return 0;
}

int network_connect_outcome(void) {
    return network_attempt.outcome;
}

unsigned int network_connect_serial(void) {
    return network_attempt_serial;
}

int network_joining(void) {
    return network_map.downloading || network_attempt.outcome == NETWORK_CONNECT_WAITING;
}

// The player gave up before the server answered: one unsequenced
// disconnect goes out (ENet resets a connecting peer at once).
static void network_attempt_cancel(void) {
    LOG_INFO("Stopped connecting to %s at port %u", network_attempt.host, network_attempt.port);
    if (network_peer)
        enet_peer_disconnect(network_peer, 0);
    network_peer = nullptr;
    network_attempt.outcome = NETWORK_CONNECT_CANCELLED;
}

void network_disconnect(void) {
    if (network_attempt.outcome == NETWORK_CONNECT_WAITING) {
        network_attempt_cancel();
        return;
    }
    if (!network_connection.connected)
        return;
    if (network_connection.joined && map_voxels)  // a test may join without a map store
        network_log_outcome("leaving");
    // The recording holds everything up to here, the outcome just logged too.
    demo_record_stop(false);
    network_connection.connected = 0;
    network_connection.joined = 0;
    if (network_attempt.outcome == NETWORK_CONNECT_WINDOW_OPEN)
        network_attempt.outcome = NETWORK_CONNECT_CANCELLED;
    // After the server's own disconnect the peer is already gone: no wait.
    if (!network_peer || network_peer->state == ENET_PEER_STATE_DISCONNECTED) {
        network_peer = nullptr;
        return;
    }
    enet_peer_disconnect(network_peer, 0);
    enet_host_flush(network_host);
    // The frames finish it; one still unfinished from before gives way.
    network_leaving_end();
    network_leaving = network_leaving_state{network_host, window_clock() + NETWORK_DISCONNECT_WAIT};
    network_host = nullptr;
    network_peer = nullptr;
}

void network_shutdown(void) {
    network_disconnect();
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::milliseconds(NETWORK_EXIT_WAIT_MS);
    ENetEvent e;
    while (network_leaving.host) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0 || enet_host_service(network_leaving.host, &e, (enet_uint32)left) <= 0)
            break;
        if (e.type == ENET_EVENT_TYPE_RECEIVE)
            enet_packet_destroy(e.packet);
        else if (e.type == ENET_EVENT_TYPE_DISCONNECT)
            break;
    }
    network_leaving_end();
}

int network_ping(void) {
    return network_connection.connected && network_peer ? (int)network_peer->roundTripTime : 0;
}

void network_send(int id, const void* payload, size_t length) {
    if (!network_connection.connected || !network_peer)
        return;
    ENetPacket* packet = enet_packet_create(nullptr, length + 1, ENET_PACKET_FLAG_RELIABLE);
    LOG_CHECK_ALLOC(packet);
    packet->data[0] = (uint8_t)id;
    if (length)
        memcpy(packet->data + 1, payload, length);
    if (enet_peer_send(network_peer, NETWORK_SEND_CHANNEL, packet) < 0)
        enet_packet_destroy(packet);
    network_connection.history[0].sent += (int)(length + 1);
}

void network_send_block_color(void) {
    const player* p = &players[local_player_id];
    network_send_packet(PacketBlockColor{local_player_id, {p->block_color[0], p->block_color[1], p->block_color[2]}});
}

// --- Per-frame update -----------------------------------------------------------------

void network_dispatch(std::span<const uint8_t> packet) {
    if (packet.empty()) {
        LOG_WARN("Empty packet dropped");
        return;
    }
    uint8_t id = packet[0];
    std::span<const uint8_t> payload = packet.subspan(1);
    network_handler handler = network_handlers[id];
    if (!handler) {
        LOG_ERROR("Invalid packet id %i, length: %i", id, (int)payload.size());
        return;
    }
    LOG_DEBUG("Packet id %i", id);
    handler(payload);
}

static void network_shift_history(void) {
    float now = window_clock();
    if (now - network_last_shift < 1.0f)
        return;
    memmove(&network_connection.history[1], &network_connection.history[0], sizeof(network_stats) * (NETWORK_HISTORY - 1));
    network_connection.history[0] = network_stats{0, 0, network_ping()};
    network_last_shift = now;
}

void network_disconnect_reason(uint32_t code, const char* custom, char* out, size_t size) {
    if (!custom[0])
        snprintf(out, size, "%s", network_reason_text(code));
    else if (code == NETWORK_REASON_KICKED)
        snprintf(out, size, "%s: %s", network_reason_text(code), custom);
    else
        snprintf(out, size, "%s", custom);
}

static void network_on_disconnect(uint32_t code) {
    session_end_connection();
    char reason[sizeof(network_connection.custom_reason) + 32];
    network_disconnect_reason(code, network_connection.custom_reason, reason, sizeof(reason));
    main_notice_show(reason, 10);
    LOG_ERROR("server disconnected! reason: %s", reason);
    network_connection.connected = 0;
    network_connection.joined = 0;
    network_peer = nullptr;
}

// A refusal within the connect window: the fallback version gets its own
// attempt; a refusal of that one ends the attempt as a disconnect does.
static void network_on_window_refusal(uint32_t code) {
    char reason[sizeof(network_connection.custom_reason) + 32];
    network_disconnect_reason(code, network_connection.custom_reason, reason, sizeof(reason));
    LOG_ERROR("server disconnected! reason: %s", reason);
    network_connection.connected = 0;
    network_connection.joined = 0;
    network_peer = nullptr;
    if (network_attempt.version != NETWORK_PROTOCOL_VERSION)
        main_notice_show(reason, 10);
    network_attempt_failed();
}

static float network_turn_angle(vec3 a, vec3 b) {
    return acosf(std::clamp(vec3_dot(a, b), -1.0f, 1.0f));
}

// Inputs and held item on change; position at most once a second after a
// move of more than 0.1 block; orientation at most 20 times a second after
// a turn of about half a degree.
static void network_periodic_sends(void) {
    const player* p = &players[local_player_id];
    if (!network_connection.joined || p->team == TEAM_SPECTATOR || !p->alive)
        return;
    network_sent* last = &network_connection.last_sent;
    if (p->input_keys != last->keys) {
        last->keys = p->input_keys;
        network_send_packet(PacketInputData{local_player_id, p->input_keys});
    }
    uint8_t buttons = p->input_buttons & (INPUT_BUTTON_PRIMARY | INPUT_BUTTON_SECONDARY);
    if (buttons != last->buttons) {
        last->buttons = buttons;
        network_send_packet(PacketWeaponInput{local_player_id, buttons});
    }
    if (p->held_item != last->held_item) {
        last->held_item = p->held_item;
        network_send_packet(PacketHeldItem{local_player_id, p->held_item});
    }
    float now = window_clock();
    vec3 moved = vec3_sub(p->pos, last->pos);
    if (now - last->pos_time > 1.0f && vec3_dot(moved, moved) > 0.01f) {
        vec3 w = network_position_from_render(p->pos);
        network_send_packet(PacketPositionData{w.x, w.y, w.z});
        last->pos = p->pos;
        last->pos_time = now;
    }
    if (now - last->orientation_time > 0.05f &&
        network_turn_angle(p->orientation, last->orientation) > 0.008726389f) {
        vec3 w = network_direction_from_render(p->orientation);
        network_send_packet(PacketOrientationData{w.x, w.y, w.z});
        last->orientation = p->orientation;
        last->orientation_time = now;
    }
}

void network_set_frame_budget(double ms) {
    network_frame_budget_ms = ms;
}

double network_take_longest_update_ms(void) {
    double longest = network_longest_update_ms;
    network_longest_update_ms = 0;
    return longest;
}

static void network_note_update(std::chrono::steady_clock::time_point start) {
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    network_longest_update_ms = std::max(network_longest_update_ms, ms);
}

int network_update(void) {
    network_leaving_update();
    if (network_host && network_attempt.outcome == NETWORK_CONNECT_WAITING)
        network_wait_for_answer();
    if (!network_host || !network_connection.connected)
        return 1;
    network_shift_history();
    ENetEvent e;
    network_map_work_done = false;
    network_map_starts = 0;
    // Receiving (the range decoder) and the handlers together get the
    // frame's budget: a flood from the server is spread over frames instead
    // of holding one for seconds. ENet keeps the rest queued, in order.
    auto start = std::chrono::steady_clock::now();
    auto budget = std::chrono::duration<double, std::milli>(network_frame_budget_ms);
    while (!network_map_work_done && enet_host_service(network_host, &e, 0) > 0) {
        if (e.type == ENET_EVENT_TYPE_RECEIVE) {
            network_connection.history[0].received += (int)e.packet->dataLength;
            demo_record_packet(e.channelID, {e.packet->data, e.packet->dataLength});
            network_dispatch({e.packet->data, e.packet->dataLength});
            enet_packet_destroy(e.packet);
        } else if (e.type == ENET_EVENT_TYPE_DISCONNECT) {
            if (network_attempt.outcome != NETWORK_CONNECT_WINDOW_OPEN) {
                network_on_disconnect(e.data);
                network_note_update(start);
                return 0;
            }
            network_on_window_refusal(e.data);
            network_note_update(start);
            // The fallback, if any, waits for its answer from the next frame.
            return network_attempt.outcome != NETWORK_CONNECT_FAILED;
        }
        if (std::chrono::steady_clock::now() - start >= budget)
            break;
    }
    network_periodic_sends();
    if (network_attempt.outcome == NETWORK_CONNECT_WINDOW_OPEN && window_clock() >= network_attempt.window_until)
        network_attempt.outcome = NETWORK_CONNECT_ESTABLISHED;
    network_note_update(start);
    return 1;
}

// --- Match state helpers --------------------------------------------------------------

const char* network_team_name(int team) {
    if (team == TEAM_1)
        return game_state.team_1_name;
    if (team == TEAM_2)
        return game_state.team_2_name;
    return "";
}

int network_team_color(int team) {
    if (team != TEAM_1 && team != TEAM_2)
        return -1;
    const PacketColor& c = team == TEAM_1 ? game_state.team_1_color : game_state.team_2_color;
    return c.r + c.g * 256 + c.b * 65536;
}

static void network_log_scores(const char* when) {
    if (game_state.gamemode == GAMEMODE_CTF) {
        LOG_INFO("%s with scores %i to %i", when, game_state.ctf.team_1_score, game_state.ctf.team_2_score);
        return;
    }
    int owned[2] = {0, 0};
    for (int i = 0; i < game_state.tc.territory_count; i++)
        if (game_state.tc.territories[i].team < 2)
            owned[game_state.tc.territories[i].team]++;
    LOG_INFO("%s with territories %i to %i", when, owned[0], owned[1]);
}

void network_log_outcome(const char* when) {
    LOG_INFO("%s with map solid crc32 0x%08X, colour crc32 0x%08X", when, map_solid_crc(), map_color_crc());
    network_log_scores(when);
    for (int i = 0; i < 256; i++) {
        const player& p = players[i];
        if (!p.connected)
            continue;
        vec3 at = i == local_player_id ? p.pos : p.server_pos;
        LOG_INFO("%s with player #%i team %i score %i at (%.3f, %.3f, %.3f)", when, i, p.team, p.score, at.x, at.y,
                 at.z);
    }
}

// --- Map transfer ---------------------------------------------------------------------

static void network_map_free(void) {
    free(network_map_buffer);
    network_map_buffer = nullptr;
    network_map_capacity = 0;
    network_map_open = false;
}

// Cache files live only in the cache folder and are named by a CRC alone.
std::string network_cache_name(uint32_t crc) {
    char file[16];
    snprintf(file, sizeof(file), "%08X.vxl", crc);
    return paths_user(PATHS_CACHE, file);
}

// Only the names network_cache_name makes: 8 upper-case hex digits, ".vxl".
static bool network_cache_is_ours(const char* file) {
    for (int i = 0; i < 8; i++)
        if (!((file[i] >= '0' && file[i] <= '9') || (file[i] >= 'A' && file[i] <= 'F')))
            return false;
    return strcmp(file + 8, ".vxl") == 0;
}

// Writes a decoded map under its CRC's name, within the cache's budget.
static void network_cache_store(const uint8_t* raw, size_t length) {
    if (length > NETWORK_CACHE_FILE_MAX) {
        LOG_WARN("Map of %zu bytes is larger than any real map: it is not cached", length);
        return;
    }
    std::string name = network_cache_name((uint32_t)libdeflate_crc32(0, raw, length));
    // Only the oldest maps go, and never the one about to be rewritten.
    file_prune_oldest(paths_dir(PATHS_CACHE), network_cache_is_ours, NETWORK_CACHE_BUDGET, length, name.c_str(),
                      "map cache");
    // Named once the file is whole, so a reader of the log finds it complete;
    // a file that cannot be written is skipped (file_save logs why).
    if (file_save(name.c_str(), raw, length))
        LOG_INFO("map cache file: %s", name.c_str());
}

static bool network_cache_readable(const char* name) {
    struct stat st;
    return stat(name, &st) == 0 && S_ISREG(st.st_mode) && access(name, R_OK) == 0;
}

// A cached map is used only when its bytes match the announced CRC and
// decode; otherwise it is downloaded again (and the file rewritten).
static bool network_load_cached(const char* name, uint32_t crc) {
    if (!file_exists(name))
        return false;
    network_map_work_done = true;
    if (!network_cache_readable(name)) {
        LOG_ERROR("Cached map %s cannot be read: downloading the map", name);
        return false;
    }
    size_t length = 0;
    char* data = file_load(name, &length);
    if (!data) {
        LOG_ERROR("Cached map %s cannot be read: downloading the map", name);
        return false;
    }
    uint32_t actual = (uint32_t)libdeflate_crc32(0, data, length);
    bool ok = false;
    if (actual != crc)
        LOG_ERROR("Cached map %s is damaged (crc32 0x%08X): downloading the map", name, actual);
    else
        ok = map_install((const uint8_t*)data, length) != 0;
    free(data);
    if (ok)
        utimensat(AT_FDCWD, name, nullptr, 0);  // recently used: evicted last
    return ok;
}

// The server's map name as it goes into the log: control bytes (a line
// break, a terminal escape) shown as '?', so that the name cannot forge log
// lines or drive the console.
static void network_printable_name(const char* name, char* out, size_t size) {
    size_t n = 0;
    for (; name[n] && n + 1 < size; n++) {
        unsigned char c = (unsigned char)name[n];
        out[n] = c < 32 || c == 127 ? '?' : (char)c;
    }
    out[n] = 0;
}

void read_PacketMapStart(std::span<const uint8_t> payload) {
    PacketMapStart start;
    if (!network_read(payload, &start))
        return;
    network_map_free();
    network_map_open = true;
    network_map = network_map_transfer{};
    network_map.downloading = 1;
    network_map.size = start.map_size;
    network_connection.joined = 0;
    if (start.long_form) {
        char shown[sizeof(start.name)];
        network_printable_name(start.name, shown, sizeof(shown));
        LOG_INFO("map name: %s", shown);
        LOG_INFO("map crc32: 0x%08X", start.crc32);
        std::string name = network_cache_name(start.crc32);
        LOG_INFO("map cache file: %s", name.c_str());
        network_map.cached = network_load_cached(name.c_str(), start.crc32);
        if (network_connection.connected)
            network_send_packet(PacketMapCached{(uint8_t)network_map.cached});
    }
    session_begin_map();
    if (++network_map_starts >= NETWORK_MAP_STARTS_PER_FRAME)
        network_map_work_done = true;
}

void read_PacketMapChunk(std::span<const uint8_t> payload) {
    if (!network_map_open) {
        LOG_WARN("Map chunk of %zu bytes without a map start dropped", payload.size());
        return;
    }
    size_t need = (size_t)network_map.received + payload.size();
    if (need > NETWORK_MAP_COMPRESSED_MAX) {
        LOG_WARN("Map chunk of %zu bytes dropped: %zu bytes is more than any map", payload.size(), need);
        return;
    }
    if (need > network_map_capacity) {
        size_t capacity = network_map_capacity;
        while (capacity < need)
            capacity += NETWORK_MAP_STEP;
        auto* grown = (uint8_t*)realloc(network_map_buffer, capacity);
        LOG_CHECK_ALLOC(grown);
        network_map_buffer = grown;
        network_map_capacity = capacity;
    }
    if (!payload.empty())
        memcpy(network_map_buffer + network_map.received, payload.data(), payload.size());
    network_map.received = (uint32_t)need;
    network_map.last_byte_time = window_clock();
}

// The downloaded map inflated into a buffer grown 1 MiB at a time (doubled
// past 16 MiB); null (after one ERROR line) when the data does not inflate
// to a possible map.
static uint8_t* network_inflate(size_t* length) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    LOG_CHECK_ALLOC(d);
    size_t capacity = NETWORK_MAP_STEP;
    auto* out = (uint8_t*)malloc(capacity);
    LOG_CHECK_ALLOC(out);
    static const uint8_t nothing[1] = {0};
    const uint8_t* in = network_map_buffer ? network_map_buffer : nothing;  // no chunks came
    for (;;) {
        libdeflate_result r = libdeflate_zlib_decompress(d, in, network_map.received, out, capacity, length);
        if (r == LIBDEFLATE_SUCCESS)
            break;
        if (r != LIBDEFLATE_INSUFFICIENT_SPACE || capacity >= NETWORK_MAP_RAW_MAX) {
            LOG_ERROR("Map data of %u bytes could not be decompressed: the map stays as it was",
                      network_map.received);
            free(out);
            out = nullptr;
            break;
        }
        // Every retry starts over, so the old output need not be kept.
        capacity = capacity < NETWORK_MAP_STEPPED_MAX ? capacity + NETWORK_MAP_STEP
                                                      : std::min(capacity * 2, NETWORK_MAP_RAW_MAX);
        free(out);
        out = (uint8_t*)malloc(capacity);
        LOG_CHECK_ALLOC(out);
    }
    libdeflate_free_decompressor(d);
    return out;
}

// A map that does not inflate or decode leaves the previous one in place
// and writes no cache file.
static void network_install_download(void) {
    if (!network_map_open) {
        LOG_WARN("State data without a map download: the map stays as it was");
        return;
    }
    network_map_work_done = true;
    size_t length = 0;
    uint8_t* raw = network_inflate(&length);
    if (!raw)
        return;
    if (map_install(raw, length))
        network_cache_store(raw, length);
    free(raw);
}

void network_apply_state(const PacketStateData& s) {
    memcpy(game_state.team_1_name, s.team_1_name, sizeof(game_state.team_1_name));
    memcpy(game_state.team_2_name, s.team_2_name, sizeof(game_state.team_2_name));
    game_state.team_1_name[NETWORK_TEAM_NAME_BYTES] = 0;
    game_state.team_2_name[NETWORK_TEAM_NAME_BYTES] = 0;
    game_state.team_1_color = s.team_1_color;
    game_state.team_2_color = s.team_2_color;
    game_state.gamemode = s.gamemode;
    if (s.gamemode == GAMEMODE_CTF)
        game_state.ctf = s.ctf;
    else if (s.gamemode == GAMEMODE_TC)
        game_state.tc = s.tc;
    else
        LOG_ERROR("Unknown gamemode!");
    game_state.tc.territory_count = std::min<uint8_t>(game_state.tc.territory_count, NETWORK_TERRITORY_MAX);
}

// The end of the map transfer: a downloaded map installed (a cached one
// already is), the compressed bytes freed.
static void network_map_finish(void) {
    network_map.downloading = 0;
    LOG_INFO("map data was %i bytes", (int)network_map.received);
    if (!network_map.cached)
        network_install_download();
    network_map_free();
}

// What the match state shows besides the record: the fog, and the team
// colours the player models are built with.
void network_show_state(const PacketStateData& s) {
    gfx_set_fog_color(s.fog_color.r, s.fog_color.g, s.fog_color.b);
    const PacketColor& a = s.team_1_color;
    const PacketColor& b = s.team_2_color;
    const uint8_t first[3] = {a.r, a.g, a.b}, second[3] = {b.r, b.g, b.b};
    kv6_set_team_colors(first, second);
    kv6_refresh_team();
}

void read_PacketStateData(std::span<const uint8_t> payload) {
    PacketStateData s;
    if (!network_read(payload, &s))
        return;
    network_apply_state(s);
    network_show_state(s);
    sound_play(nullptr, SOUND_AT_LISTENER, &sound_fx.intro, 0, 0, 0);
    session_begin_match(s.player_id);
    network_map_finish();
}
