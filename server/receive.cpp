// The server's column of the packet table: a handler per packet a client
// sends, the decode before it, and the rule of which packets a player may
// send before joining the match.
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "blocks.h"
#include "chat.h"
#include "clock.h"
#include "combat.h"
#include "join.h"
#include "log.h"
#include "movement.h"
#include "net.h"
#include "receive.h"
#include "server.h"
#include "world.h"

static void receive_position(int id, const PacketPositionData& d) {
    movement_report(id, {d.x, d.y, d.z});
}

// Stores the look as a unit vector: 0, 3, 4 has length 5 and becomes 0, 0.6, 0.8. A vector shorter
// than 0.001 is refused before the division, which would blow up near zero; the last orientation
// then stays.
static void receive_orientation(int id, const PacketOrientationData& d) {
    vec3 o = {d.x, d.y, d.z};
    float len = vec3_length(o);
    if (!server_finite(o) || len < 1e-3f) {
        net_warn(id, "orientation %.2f, %.2f, %.2f is not a direction", d.x, d.y, d.z);
        return;
    }
    server_players[id].orientation = vec3_scale(o, 1.0f / len);
}

static void receive_input(int id, const PacketInputData& d) {
    if (server_players[id].alive)
        movement_set_keys(id, d.keys);
}

static void receive_weapon_input(int id, const PacketWeaponInput& d) {
    // Only the two lowest bits pass on: 7 becomes 3, and 4 becomes 0.
    if (server_players[id].alive)
        movement_set_buttons(id, d.buttons & 3);
}

static void receive_hit(int id, const PacketHit& d) {
    combat_fire(id, d.player_id, d.hit_type);
}

static void receive_held_item(int id, const PacketHeldItem& d) {
    if (d.held_item > TOOL_GRENADE) {
        net_warn(id, "held item %u does not exist", d.held_item);
        return;
    }
    movement_set_held_item(id, d.held_item);
}

static void receive_block_color(int id, const PacketBlockColor& d) {
    movement_set_color(id, d.color);
}

static void receive_reload(int id, const PacketWeaponReload& d) {
    combat_reload(id, d.magazine, d.reserve);
}

static void receive_change_team(int id, const PacketChangeTeam& d) {
    server_player* p = &server_players[id];
    if (d.team != TEAM_1 && d.team != TEAM_2 && d.team != TEAM_SPECTATOR) {
        net_warn(id, "change to invalid team %u", d.team);
        return;
    }
    // Choosing the team one already has must not cost a life or start a wait.
    if (d.team == p->team)
        return;
    // Into or out of watching takes a spectator's second, from team to team
    // the whole delay; the dead keep the wait they have.
    bool watching = d.team == TEAM_SPECTATOR || p->team == TEAM_SPECTATOR;
    int delay = combat_respawn_delay(watching ? (uint8_t)TEAM_SPECTATOR : d.team);
    // The kill comes before the assignment below, so combat_kill still finds the player on the old
    // team.
    if (p->alive)
        combat_kill(id, id, KILL_TEAM_CHANGE, delay);
    p->team = d.team;
    // Zero means no respawn is set. A time already there is kept, so changing teams while dead
    // neither shortens nor lengthens the wait.
    if (p->respawn_at == 0)
        p->respawn_at = clock_now() + delay;
}

static void receive_change_weapon(int id, const PacketChangeWeapon& d) {
    server_player* p = &server_players[id];
    if (d.weapon > WEAPON_SHOTGUN) {
        net_warn(id, "change to invalid weapon %u", d.weapon);
        return;
    }
    if (d.weapon == p->weapon)
        return;
    // Only a living player on team 0 or 1 dies for the change; for anyone else the weapon is just
    // replaced. The old weapon is still in place during the kill.
    if (p->alive && p->team < 2)
        combat_kill(id, id, KILL_WEAPON_CHANGE);
    p->weapon = d.weapon;
}

// Chat passes the join check in receive_packet, so an early message ends here without a warning.
static void receive_chat(int id, const PacketChat& d) {
    if (server_players[id].stage == STAGE_JOINED)
        chat_say(id, d.chat_type, d.text);
}

static void receive_map_cached(int id, const PacketMapCached& d) {
    server_player* p = &server_players[id];
    if (d.cached == 1 && p->stage == STAGE_LOADING) {
        LOG_INFO("player %d has the map in its cache", id);
        // Counting the whole snapshot as sent leaves no map bytes to send to this player.
        p->map_sent = world_snapshot_size(p->snapshot);
    }
}

static void receive_echo_reply(int id, const PacketEchoReply& d) {
    server_player* p = &server_players[id];
    uint32_t token = 0;
    // A reply under four bytes copies nothing and leaves the token at 0; the length test below
    // then refuses it, even if the expected token is 0.
    memcpy(&token, d.data, d.length >= 4 ? 4 : 0);
    if (d.length == 4 && token == p->echo_token && p->echo_sent_time > 0) {
        LOG_DEBUG("player %d answered the echo in %.1f ms", id, (clock_now() - p->echo_sent_time) * 1000);
        // Zero marks the request as answered, so a second reply with the same token gets the
        // warning.
        p->echo_sent_time = 0;
    } else {
        net_warn(id, "echo reply of %u bytes does not match the request", d.length);
    }
}

static void receive_version_info(int id, const PacketVersionInfo& d) {
    LOG_INFO("player %d runs client '%c' %u.%u.%u \"%s\"", id,
             d.client_kind >= 32 && d.client_kind < 127 ? d.client_kind : '?', d.major, d.minor, d.revision,
             d.text);
    server_players[id].version_answered = true;
}

// Decodes the payload as a T and hands it on; a short one is dropped with a warning.
template <class T, class F> static void receive_decoded(int id, std::span<const uint8_t> payload, F handler) {
    // The handler sees d only after network_decode has succeeded, so it need not check for a short
    // payload itself.
    T d;
    if (network_decode(payload, &d))
        handler(id, d);
    else
        net_warn(id, "%s too short (%zu bytes); dropped", network_packet_name(T::id, NETWORK_TO_SERVER),
                 payload.size());
}

// The packets a player may send before joining the match; every other one
// only makes sense from a player in it.
template <class T> constexpr bool receive_before_join = false;
// A packet type without a line here is refused until its sender has joined. These lines must stand
// before receive_slots_make, which uses the values.
template <> constexpr bool receive_before_join<PacketPlayerInfo> = true;
template <> constexpr bool receive_before_join<PacketChat> = true;
template <> constexpr bool receive_before_join<PacketMapCached> = true;
template <> constexpr bool receive_before_join<PacketEchoReply> = true;
template <> constexpr bool receive_before_join<PacketVersionInfo> = true;

// One entry per packet id; a null receive means the server takes no packet under that id.
struct receive_slot {
    void (*receive)(int id, std::span<const uint8_t> payload);
    bool before_join;
};
using receive_slots = std::array<receive_slot, 256>;

// Handler is a template argument, so the lambda captures nothing and converts to the plain
// function pointer the slot holds. For a nullptr handler the body is discarded at compile time,
// and the slot stays empty.
template <class T, auto Handler> constexpr void receive_set_slot(receive_slots& slots) {
    if constexpr (!std::is_null_pointer_v<decltype(Handler)>)
        slots[T::id] = receive_slot{[](int id, std::span<const uint8_t> payload) {
                                        receive_decoded<T>(id, payload, Handler);
                                    },
                                    receive_before_join<T>};
}

// The server's column of the packet table, for the rows that reach the server.
static constexpr receive_slots receive_slots_make(void) {
    // The braces zero all 256 slots, so ids without a row that sets them keep a null receive.
    receive_slots slots{};
#define RECEIVE_SERVER_SLOT(ID, T, ROUTE, CLIENT, SERVER)            \
    if (network_route_has(NETWORK_ROUTE_##ROUTE, NETWORK_TO_SERVER)) \
        receive_set_slot<T, SERVER>(slots);
    NETWORK_PACKETS(RECEIVE_SERVER_SLOT)
#undef RECEIVE_SERVER_SLOT
    return slots;
}
static constexpr receive_slots receive_slots_by_id = receive_slots_make();

void receive_packet(int id, uint8_t packet_id, std::span<const uint8_t> payload) {
    // A uint8_t runs from 0 to 255, so each id has a slot and the index needs no range check.
    const receive_slot& r = receive_slots_by_id[packet_id];
    const char* name = network_packet_name(packet_id, NETWORK_TO_SERVER);
    if (!r.receive) {
        if (name)
            net_warn(id, "%s is not a client's packet (%zu bytes); ignored", name, payload.size());
        else
            net_warn(id, "unknown packet id %u (%zu bytes); ignored", packet_id, payload.size());
    } else if (!r.before_join && server_players[id].stage != STAGE_JOINED) {
        net_warn(id, "%s before joining; ignored", name);
    } else {
        r.receive(id, payload);
    }
}
