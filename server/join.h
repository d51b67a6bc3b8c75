#pragma once
// A connection's way into the match and out: the map download, the match
// state, choosing team and weapon, the echo probe, the join timeout, leaving
// and kicks.
#include "network_packets.h"

// A new connection in slot `id` (peer already set): the map download starts.
void join_connect(int id);
// Downloads the map snapshot, a window at a time; the state follows once it is down.
void join_download_tick(int id);
// The player's choice of team, weapon, colour and name: checked, then joined.
void join_player_info(int id, const PacketPlayerInfo& info);
// A bot's or a player's join: team, weapon, name already set in the record.
void join_enter(int id);
void join_leave(int id);
void join_kick(int id, const char* reason);
// A kick with another disconnect code (NETWORK_REASON_BANNED); the reason
// is the text the client shows (its first 16 characters).
void join_refuse(int id, const char* reason, uint32_t code);
// Once a tick per slot: a connection that has not joined in time is dropped.
void join_timeout(int id, double now);
// Once a tick per joined player: an echo request every few seconds.
void join_probe(int id, double now);
