// The ENet side of the server: the host (range coder, one channel), the
// protocol check on connect, player slots for peers, sends, the dispatch of
// received packets, flood control, and the plain datagrams ("HELLO",
// "HELLOLAN") answered on the game port through ENet's intercept hook.
#include <enet/enet.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "log.h"
#include "server.h"
#include "window_clock.h"

// server_send_raw and server_broadcast_raw hand NETWORK_SEND_FLAGS straight to enet_packet_create,
// so the build stops if the value ever differs from ENet's own reliable flag.
static_assert(NETWORK_SEND_FLAGS == ENET_PACKET_FLAG_RELIABLE);

// Program state: the host lives from init to deinit.
static ENetHost* net_host;

// Per-slot log limiter: a window start and the lines written in it.
static float net_warn_window[256];
// Suppressed lines are counted too, which is how the summary knows how many were held back.
static int net_warn_count[256];
constexpr int NET_WARN_PER_SECOND = 5;
// Packets a player may send per second before the rest are dropped unread.
constexpr int NET_FLOOD_LIMIT = 1500;

// Ids outside 0 to 255 share the limiter of slot 255, and text beyond 511 characters is cut. With
// 12 warnings in one window, 5 are written, and the first warning after the window has run out
// reports 7 suppressed. Without a later warning on that slot the summary never appears.
void server_warn(int id, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    int slot = id >= 0 && id < 256 ? id : 255;
    float now = window_clock();
    if (now - net_warn_window[slot] >= 1.0f) {
        if (net_warn_count[slot] > NET_WARN_PER_SECOND)
            LOG_WARN("player %d: %d more warnings suppressed", id,
                     net_warn_count[slot] - NET_WARN_PER_SECOND);
        net_warn_window[slot] = now;
        net_warn_count[slot] = 0;
    }
    if (++net_warn_count[slot] <= NET_WARN_PER_SECOND)
        LOG_WARN("player %d: %s", id, text);
}

// peer->data holds the slot plus one, so that a null pointer can mean "no slot": 1 gives slot 0,
// 256 gives slot 255, and 0 gives -1.
static int net_peer_slot(ENetPeer* peer) {
    intptr_t v = (intptr_t)peer->data;
    return v > 0 && v <= 256 ? (int)v - 1 : -1;
}

void server_send_raw(int id, std::span<const uint8_t> bytes) {
    if (id < 0 || id > 255 || !server_players[id].peer || bytes.empty())
        return;
    ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), NETWORK_SEND_FLAGS);
    LOG_CHECK_ALLOC(packet);
    // A successful send passes the packet to ENet, which frees it when done; after a failed one it
    // still belongs to this function.
    if (enet_peer_send(server_players[id].peer, NETWORK_SEND_CHANNEL, packet) < 0)
        enet_packet_destroy(packet);
}

// One packet is shared by all receivers, and it is created only when the first one is found, so a
// broadcast nobody qualifies for allocates nothing. The min_stage test relies on the stages being
// declared in ascending order.
void server_broadcast_raw(std::span<const uint8_t> bytes, int except, server_stage min_stage) {
    ENetPacket* packet = nullptr;
    for (int i = 0; i < 256; i++) {
        server_player& p = server_players[i];
        if (i == except || !p.peer || p.stage < min_stage)
            continue;
        if (!packet) {
            packet = enet_packet_create(bytes.data(), bytes.size(), NETWORK_SEND_FLAGS);
            LOG_CHECK_ALLOC(packet);
        }
        enet_peer_send(p.peer, NETWORK_SEND_CHANNEL, packet);
    }
    // Each accepted send adds a reference. A count of zero means that every send failed and ENet
    // will not free the packet.
    if (packet && packet->referenceCount == 0)
        enet_packet_destroy(packet);
}

// Packets already queued for the peer still go out before the disconnect, so a last message
// arrives ahead of it. The slot is not freed here; net_on_disconnect clears it when the event
// comes.
void server_disconnect(int id, uint32_t reason) {
    if (id >= 0 && id < 256 && server_players[id].peer)
        enet_peer_disconnect_later(server_players[id].peer, reason);
}

size_t server_peer_backlog(int id) {
    ENetPeer* peer = id >= 0 && id < 256 ? server_players[id].peer : nullptr;
    if (!peer)
        return 0;
    // Each queued command is charged as a full MTU whatever its real size, so small packets make
    // the figure too high. With 2000 bytes in transit, 3 queued commands and an MTU of 1400 the
    // result is 6200.
    return peer->reliableDataInTransit + enet_list_size(&peer->outgoingCommands) * peer->mtu;
}

// --- Datagrams on the game port -------------------------------------------------------

static void net_send_datagram(ENetHost* host, const ENetAddress* to, const void* data, size_t n) {
    ENetBuffer buf;
    buf.data = (void*)data;
    buf.dataLength = n;
    // Sending through the host's own socket makes the answer come from the game port, the address
    // the asker wrote to.
    enet_socket_send(host->socket, to, &buf, 1);
}

// ENet calls this for each raw datagram before parsing it as its own protocol. Returning 1 marks
// the datagram as consumed, 0 lets ENet go on with it. The exact length tests keep "HELLOLAN" from
// matching "HELLO".
static int ENET_CALLBACK net_intercept(ENetHost* host, ENetEvent* event) {
    const uint8_t* d = host->receivedData;
    size_t n = host->receivedDataLength;
    if (n == 5 && memcmp(d, "HELLO", 5) == 0) {
        net_send_datagram(host, &host->receivedAddress, "HI", 2);
        return 1;
    }
    if (n == 8 && memcmp(d, "HELLOLAN", 8) == 0) {
        std::string json = info_lan_json();
        net_send_datagram(host, &host->receivedAddress, json.data(), json.size());
        return 1;
    }
    return 0;
}

// --- Host ---------------------------------------------------------------------------

bool server_net_init(void) {
    if (enet_initialize() != 0) {
        LOG_ERROR("ENet could not be initialised");
        return false;
    }
    ENetAddress address;
    if (enet_address_set_host_ip(&address, server_opts.bind) != 0) {
        LOG_ERROR("bind address %s is not an IPv4 address", server_opts.bind);
        return false;
    }
    address.port = server_opts.port;
    // Room for refused peers to be told why, beyond the player slots.
    size_t peers = (size_t)server_opts.max_players + 8;
    // The two zeros leave incoming and outgoing bandwidth unlimited.
    net_host = enet_host_create(&address, peers, NETWORK_CHANNELS, 0, 0);
    if (!net_host) {
        LOG_ERROR("cannot listen on %s:%u (port in use?)", server_opts.bind, server_opts.port);
        return false;
    }
    // Both ends must use the same compressor: a client without the range coder cannot read
    // compressed packets.
    if (NETWORK_RANGE_CODER && enet_host_compress_with_range_coder(net_host) != 0) {
        LOG_ERROR("ENet range coder unavailable");
        return false;
    }
    net_host->intercept = net_intercept;
    LOG_INFO("listening on %s:%u", server_opts.bind, server_opts.port);
    return true;
}

// enet_peer_disconnect only queues the notice, so the flush must come before the host is destroyed
// or players would never hear of the shutdown. No acknowledgement is awaited and game_leave is not
// run. A second call finds net_host null and does nothing.
void server_net_deinit(void) {
    if (!net_host)
        return;
    for (int i = 0; i < 256; i++)
        if (server_players[i].peer)
            enet_peer_disconnect(server_players[i].peer, NETWORK_REASON_SHUTDOWN);
    enet_host_flush(net_host);
    enet_host_destroy(net_host);
    net_host = nullptr;
    enet_deinitialize();
}

// The stage, not the peer pointer, decides whether a slot is free. The lowest free one is taken,
// and -1 means the server is full.
static int net_free_slot(void) {
    for (int i = 0; i < server_opts.max_players && i < SERVER_MAX_SLOTS; i++)
        if (server_players[i].stage == STAGE_FREE)
            return i;
    return -1;
}

static void net_on_connect(ENetEvent* e) {
    char ip[64] = "?";
    enet_address_get_host_ip(&e->peer->address, ip, sizeof(ip));
    // A refused peer keeps this null, so net_peer_slot gives -1 and its later events touch no
    // player.
    e->peer->data = nullptr;
    // A nonzero refuse_reason turns everybody away, whatever protocol they speak.
    if (server_opts.refuse_reason) {
        LOG_INFO("refusing %s:%u (reason %u)", ip, e->peer->address.port, server_opts.refuse_reason);
        enet_peer_disconnect(e->peer, server_opts.refuse_reason);
        return;
    }
    // e->data is the number the client passed along with its connect request.
    if (e->data != server_opts.protocol) {
        LOG_INFO("refusing %s:%u: protocol version %u, this server speaks %u", ip,
                 e->peer->address.port, e->data, server_opts.protocol);
        enet_peer_disconnect(e->peer, NETWORK_REASON_WRONG_PROTOCOL);
        return;
    }
    int id = net_free_slot();
    if (id < 0) {
        LOG_INFO("refusing %s:%u: server full", ip, e->peer->address.port);
        enet_peer_disconnect(e->peer, NETWORK_REASON_SERVER_FULL);
        return;
    }
    e->peer->data = (void*)(intptr_t)(id + 1);
    // The peer must be stored before game_connect runs, because server_send_raw drops anything for
    // a slot without one.
    server_players[id].peer = e->peer;
    LOG_INFO("player %d connected from %s:%u (protocol %u)", id, ip, e->peer->address.port, e->data);
    game_connect(id);
}

static void net_on_disconnect(ENetEvent* e) {
    int id = net_peer_slot(e->peer);
    // ENet reuses its peer structures, so the old slot number must not stay behind.
    e->peer->data = nullptr;
    if (id < 0)
        return;
    LOG_INFO("player %d (%s) disconnected", id, server_players[id].name);
    game_leave(id);
    // Cleared only after game_leave, which therefore still finds the peer in the slot.
    server_players[id].peer = nullptr;
}

// Too many packets in one second: the rest of the second is dropped unread.
static bool net_flooding(server_player* p, int id) {
    float now = window_clock();
    if (now - p->flood_window >= 1.0f) {
        p->flood_window = now;
        p->flood_count = 0;
        p->flood_warned = false;
    }
    if (++p->flood_count <= NET_FLOOD_LIMIT)
        return false;
    if (!p->flood_warned) {
        p->flood_warned = true;
        LOG_WARN("player %d: more than %d packets in a second, dropping the rest", id, NET_FLOOD_LIMIT);
    }
    return true;
}

static void net_on_receive(ENetEvent* e) {
    int id = net_peer_slot(e->peer);
    // Packets may still arrive from a peer whose slot has already gone back to STAGE_FREE.
    if (id < 0 || server_players[id].stage == STAGE_FREE)
        return;
    if (net_flooding(&server_players[id], id))
        return;
    std::span<const uint8_t> bytes(e->packet->data, e->packet->dataLength);
    if (bytes.empty()) {
        server_warn(id, "empty packet");
        return;
    }
    uint8_t packet_id = bytes[0];
    // This view points into the ENet packet, which server_net_service destroys right after the
    // handler returns, so nothing may hold on to it.
    std::span<const uint8_t> payload = bytes.subspan(1);
    // The level is tested first to spare formatting every packet when the text would not be
    // logged.
    if (server_opts.log_level <= LOG_LEVEL_DEBUG) {
        std::string text;
        network_format_payload(packet_id, NETWORK_TO_SERVER, payload, &text);
        LOG_DEBUG("player %d sent %s", id, text.c_str());
    }
    game_receive(id, packet_id, payload);
}

// Only the first call waits, for up to timeout_ms; the following ones use 0 and drain what is
// pending, so one call handles a whole burst. The host must exist.
void server_net_service(int timeout_ms) {
    ENetEvent e;
    int r = enet_host_service(net_host, &e, (enet_uint32)timeout_ms);
    while (r > 0) {
        switch (e.type) {
            case ENET_EVENT_TYPE_CONNECT: net_on_connect(&e); break;
            case ENET_EVENT_TYPE_DISCONNECT: net_on_disconnect(&e); break;
            case ENET_EVENT_TYPE_RECEIVE:
                net_on_receive(&e);
                // A received packet belongs to the receiver. Freeing it here covers all the early
                // returns in net_on_receive.
                enet_packet_destroy(e.packet);
                break;
            default: break;
        }
        r = enet_host_service(net_host, &e, 0);
    }
    if (r < 0)
        LOG_WARN("ENet service error");
}

// Sends what is queued without waiting for the next service call and without dispatching events.
void server_net_flush(void) {
    if (net_host)
        enet_host_flush(net_host);
}
