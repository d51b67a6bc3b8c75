// The ENet side of the server: the host (range coder, one channel), the
// protocol check on connect, player slots for peers, sends, the dispatch of
// received packets, flood control, and the plain datagrams ("HELLO",
// "HELLOLAN") answered on the game port through ENet's intercept hook.
#include <arpa/inet.h>
#include <enet/enet.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "log.h"
#include "clock.h"
#include "info.h"
#include "receive.h"
#include "join.h"
#include "moderation.h"
#include "net.h"
#include "server.h"

static_assert(NETWORK_SEND_FLAGS == ENET_PACKET_FLAG_RELIABLE);

// Program state: the host lives from init to deinit.
static ENetHost* net_host;

// Per-slot log limiter: a window start and the lines written in it.
static double net_warn_window[256];
static int net_warn_count[256];
constexpr int NET_WARN_PER_SECOND = 5;

// Connections not (yet) in a player slot, by peer index: when each was
// first seen in its current state, so that half-open ones are dropped.
static std::vector<double> net_peer_since;
static std::vector<int> net_peer_state;

// "HELLO" and "HELLOLAN" answers per source address; the LAN answer is also
// capped for all sources together, since a forged source costs nothing.
static rules_sources net_hello_sources, net_lan_sources;
constexpr double NET_HELLO_INTERVAL = 0.2, NET_HELLO_TOLERANCE = 1.0;
constexpr double NET_LAN_INTERVAL = 1.0, NET_LAN_TOLERANCE = 2.0;
constexpr double NET_LAN_ALL_INTERVAL = 1.0 / 20, NET_LAN_ALL_TOLERANCE = 1.0;
// ENet's one limit for both directions: the largest packet sent is a map
// chunk (8 KiB); no client packet needs more than a few hundred bytes.
constexpr size_t NET_MAX_PACKET = 16 * 1024;
constexpr size_t NET_MAX_WAITING = 64 * 1024;

void net_warn(int id, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    int slot = id >= 0 && id < 256 ? id : 255;
    double now = clock_now();
    if (now - net_warn_window[slot] >= 1.0) {
        if (net_warn_count[slot] > NET_WARN_PER_SECOND)
            LOG_WARN("player %d: %d more warnings suppressed", id,
                     net_warn_count[slot] - NET_WARN_PER_SECOND);
        net_warn_window[slot] = now;
        net_warn_count[slot] = 0;
    }
    if (++net_warn_count[slot] <= NET_WARN_PER_SECOND)
        LOG_WARN("player %d: %s", id, text);
}

static int net_peer_slot(ENetPeer* peer) {
    intptr_t v = (intptr_t)peer->data;
    return v > 0 && v <= 256 ? (int)v - 1 : -1;
}

void net_send_raw(int id, std::span<const uint8_t> bytes) {
    if (id < 0 || id > 255 || !server_players[id].peer || bytes.empty())
        return;
    ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), NETWORK_SEND_FLAGS);
    LOG_CHECK_ALLOC(packet);
    if (enet_peer_send(server_players[id].peer, NETWORK_SEND_CHANNEL, packet) < 0)
        enet_packet_destroy(packet);
}

void net_broadcast_raw(std::span<const uint8_t> bytes, int except, server_stage min_stage) {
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
    if (packet && packet->referenceCount == 0)
        enet_packet_destroy(packet);
}

void net_disconnect(int id, uint32_t reason) {
    if (id >= 0 && id < 256 && server_players[id].peer)
        enet_peer_disconnect_later(server_players[id].peer, reason);
}

size_t net_backlog(int id) {
    ENetPeer* peer = id >= 0 && id < 256 ? server_players[id].peer : nullptr;
    if (!peer)
        return 0;
    return peer->reliableDataInTransit + enet_list_size(&peer->outgoingCommands) * peer->mtu;
}

// --- Datagrams on the game port -------------------------------------------------------

static void net_send_datagram(ENetHost* host, const ENetAddress* to, const void* data, size_t n) {
    ENetBuffer buf;
    buf.data = (void*)data;
    buf.dataLength = n;
    enet_socket_send(host->socket, to, &buf, 1);
}

static int ENET_CALLBACK net_intercept(ENetHost* host, ENetEvent*) {
    const uint8_t* d = host->receivedData;
    size_t n = host->receivedDataLength;
    uint32_t from = host->receivedAddress.host;
    double now = clock_now();
    if (n == 5 && memcmp(d, "HELLO", 5) == 0) {
        if (rules_source_allow(&net_hello_sources, from, now, NET_HELLO_INTERVAL, NET_HELLO_TOLERANCE, 0, 0))
            net_send_datagram(host, &host->receivedAddress, "HI", 2);
        return 1;
    }
    if (n == 8 && memcmp(d, "HELLOLAN", 8) == 0) {
        if (rules_source_allow(&net_lan_sources, from, now, NET_LAN_INTERVAL, NET_LAN_TOLERANCE,
                               NET_LAN_ALL_INTERVAL, NET_LAN_ALL_TOLERANCE)) {
            std::string json = info_lan_json();
            net_send_datagram(host, &host->receivedAddress, json.data(), json.size());
        }
        return 1;
    }
    return 0;
}

// --- Host ---------------------------------------------------------------------------

bool net_init(void) {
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
    // Far more peers than slots: connects that never complete hold a peer
    // until the sweep drops them, and refused peers are told why.
    size_t peers = (size_t)server_opts.max_players + 512;
    net_host = enet_host_create(&address, peers, NETWORK_CHANNELS, 0, 0);
    if (!net_host) {
        LOG_ERROR("cannot listen on %s:%u (port in use?)", server_opts.bind, server_opts.port);
        return false;
    }
    if (NETWORK_RANGE_CODER && enet_host_compress_with_range_coder(net_host) != 0) {
        LOG_ERROR("ENet range coder unavailable");
        return false;
    }
    net_host->intercept = net_intercept;
    net_host->duplicatePeers = (size_t)server_opts.per_address * 2 + 4;
    net_host->maximumPacketSize = NET_MAX_PACKET;
    net_host->maximumWaitingData = NET_MAX_WAITING;
    net_peer_since.assign(peers, 0);
    net_peer_state.assign(peers, ENET_PEER_STATE_DISCONNECTED);
    // With --port 0 the system picked the port: that is the one to tell.
    ENetAddress bound;
    if (enet_socket_get_address(net_host->socket, &bound) == 0)
        server_opts.port = bound.port;
    LOG_INFO("listening on %s:%u", server_opts.bind, server_opts.port);
    return true;
}

void net_deinit(void) {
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

static int net_free_slot(void) {
    for (int i = 0; i < server_opts.max_players && i < SERVER_MAX_SLOTS; i++)
        if (server_players[i].stage == STAGE_FREE)
            return i;
    return -1;
}

uint32_t net_address(int id) {
    const server_player& p = server_players[id];
    return p.peer ? ntohl(p.peer->address.host) : 0;
}

// A refusal the client can show: the reason as a system line with id 255,
// then the disconnect once it has gone out.
static void net_refuse(ENetPeer* peer, uint32_t code, const std::string& text) {
    PacketChat c{};
    c.player_id = 255;
    c.chat_type = CHAT_SYSTEM;
    snprintf(c.text, sizeof(c.text), "%s", text.c_str());
    uint8_t buf[NETWORK_PACKET_MAX];
    size_t n = network_encode(c, buf);
    ENetPacket* packet = n ? enet_packet_create(buf, n, ENET_PACKET_FLAG_RELIABLE) : nullptr;
    if (packet && enet_peer_send(peer, 0, packet) != 0)
        enet_packet_destroy(packet);
    enet_peer_disconnect_later(peer, code);
}

static void net_on_connect(ENetEvent* e) {
    char ip[64] = "?";
    enet_address_get_host_ip(&e->peer->address, ip, sizeof(ip));
    e->peer->data = nullptr;
    if (server_opts.refuse_reason) {
        LOG_INFO("refusing %s:%u (reason %u)", ip, e->peer->address.port, server_opts.refuse_reason);
        enet_peer_disconnect(e->peer, server_opts.refuse_reason);
        return;
    }
    if (e->data != server_opts.protocol) {
        LOG_INFO("refusing %s:%u: protocol version %u, this server speaks %u", ip,
                 e->peer->address.port, e->data, server_opts.protocol);
        enet_peer_disconnect(e->peer, NETWORK_REASON_WRONG_PROTOCOL);
        return;
    }
    if (const bans_entry* ban = moderation_banned(ntohl(e->peer->address.host))) {
        LOG_INFO("refusing %s:%u: banned until %s (%s)", ip, e->peer->address.port, bans_time_text(ban->until).c_str(),
                 ban->reason.c_str());
        net_refuse(e->peer, NETWORK_REASON_BANNED, moderation_ban_notice(*ban));
        return;
    }
    int same = 0;
    for (const server_player& p : server_players)
        same += p.peer && p.peer->address.host == e->peer->address.host;
    if (same >= server_opts.per_address) {
        LOG_INFO("refusing %s:%u: %d connections from that address already", ip, e->peer->address.port, same);
        enet_peer_disconnect(e->peer, NETWORK_REASON_CONNECTION_LIMIT);
        return;
    }
    int id = net_free_slot();
    if (id < 0) {
        LOG_INFO("refusing %s:%u: server full", ip, e->peer->address.port);
        enet_peer_disconnect(e->peer, NETWORK_REASON_SERVER_FULL);
        return;
    }
    e->peer->data = (void*)(intptr_t)(id + 1);
    server_players[id].peer = e->peer;
    LOG_INFO("player %d connected from %s:%u (protocol %u)", id, ip, e->peer->address.port, e->data);
    join_connect(id);
}

static void net_on_disconnect(ENetEvent* e) {
    int id = net_peer_slot(e->peer);
    e->peer->data = nullptr;
    if (id < 0)
        return;
    LOG_INFO("player %d (%s) disconnected", id, server_players[id].name);
    join_leave(id);
    server_players[id].peer = nullptr;
}

// Over the rate for its kind: dropped unread, with one line a second.
static bool net_flooding(server_player* p, int id, uint8_t packet_id) {
    double now = clock_now();
    if (rules_flood_allow(&p->flood, packet_id, now))
        return false;
    p->flood_dropped++;
    if (now >= p->flood_next_warning) {
        const char* name = network_packet_name(packet_id, NETWORK_TO_SERVER);
        LOG_WARN("player %d: too many packets (%s), dropping the rest (%d dropped)", id, name ? name : "unknown",
                 p->flood_dropped);
        p->flood_next_warning = now + 1.0;
        p->flood_dropped = 0;
    }
    return true;
}

static void net_on_receive(ENetEvent* e) {
    int id = net_peer_slot(e->peer);
    if (id < 0 || server_players[id].stage == STAGE_FREE)
        return;
    std::span<const uint8_t> bytes(e->packet->data, e->packet->dataLength);
    if (net_flooding(&server_players[id], id, bytes.empty() ? 255 : bytes[0]))
        return;
    if (bytes.empty()) {
        net_warn(id, "empty packet");
        return;
    }
    uint8_t packet_id = bytes[0];
    std::span<const uint8_t> payload = bytes.subspan(1);
    if (server_opts.log_level <= LOG_LEVEL_DEBUG) {
        std::string text;
        network_format_payload(packet_id, NETWORK_TO_SERVER, payload, &text);
        // A login's password stays out of the packet trace.
        PacketChat chat;
        if (packet_id == PACKET_CHAT && network_decode(payload, &chat) && moderation_secret_line(chat.text))
            text = "PacketChat (a /login line, not shown)";
        LOG_DEBUG("player %d sent %s", id, text.c_str());
    }
    receive_packet(id, packet_id, payload);
}

// Connections that never complete (or never finish closing) are dropped
// after a few seconds, so forged connects cannot hold the peers.
static void net_sweep(void) {
    double now = clock_now();
    int dropped = 0;
    for (size_t i = 0; i < net_host->peerCount; i++) {
        ENetPeer* peer = &net_host->peers[i];
        int state = peer->state;
        bool lingering = state != ENET_PEER_STATE_DISCONNECTED && state != ENET_PEER_STATE_CONNECTED &&
                         state != ENET_PEER_STATE_ZOMBIE;
        if (state != net_peer_state[i]) {
            net_peer_state[i] = state;
            net_peer_since[i] = now;
        }
        if (!lingering || now - net_peer_since[i] < RULES_HALF_OPEN_SECONDS)
            continue;
        int id = net_peer_slot(peer);
        if (id >= 0) {
            join_leave(id);
            server_players[id].peer = nullptr;
        }
        peer->data = nullptr;
        enet_peer_reset(peer);
        net_peer_state[i] = ENET_PEER_STATE_DISCONNECTED;
        dropped++;
    }
    if (dropped)
        LOG_INFO("dropped %d connections that did not complete within %.0f s", dropped, RULES_HALF_OPEN_SECONDS);
}

void net_service(int timeout_ms) {
    ENetEvent e;
    int r = enet_host_service(net_host, &e, (enet_uint32)timeout_ms);
    while (r > 0) {
        switch (e.type) {
            case ENET_EVENT_TYPE_CONNECT: net_on_connect(&e); break;
            case ENET_EVENT_TYPE_DISCONNECT: net_on_disconnect(&e); break;
            case ENET_EVENT_TYPE_RECEIVE:
                net_on_receive(&e);
                enet_packet_destroy(e.packet);
                break;
            default: break;
        }
        r = enet_host_service(net_host, &e, 0);
    }
    if (r < 0)
        LOG_WARN("ENet service error");
    net_sweep();
}

void net_flush(void) {
    if (net_host)
        enet_host_flush(net_host);
}
