#pragma once
// Moderation from the game: chat lines that start with '/' are commands,
// answered to the sender alone and never relayed. "/login PASSWORD" makes
// a connection an admin (the password from the config file, compared in
// constant time, never logged or echoed; a few wrong tries per address a
// minute); admins kick, ban and unban, change the map and speak as the
// server; every player may call a vote to kick. The ban list refuses
// banned addresses at connect, with the reason.
#include <cstdint>
#include <string>

#include "bans.h"

// Program start: the admin password (empty: nobody can log in) and the ban list.
void moderation_init(const std::string& admin_password, const std::string& bans_path);
// Tests: no admins, no password, no tries counted, an empty ban list without a file.
void moderation_reset(void);
// A player's chat line: true when it was a command (handled here).
bool moderation_chat(int id, const char* text);
// True for a line whose text must not appear in a log: "/login ...".
bool moderation_secret_line(const char* text);
// A connecting address (host byte order): the ban that refuses it, or null.
const bans_entry* moderation_banned(uint32_t address);
// "Banned: REASON", cut to what a client shows of a disconnect reason.
std::string moderation_ban_notice(const bans_entry& ban);
// A slot that is freed: its admin rights and its part in a vote end.
void moderation_leave(int id);
// Once a tick: a vote that has run out of time ends.
void moderation_tick(double now);
bool moderation_is_admin(int id);
// Wall-clock Unix seconds for ban times (tests set it; 0 goes back to the clock).
void moderation_set_wall_clock(int64_t unix_seconds);
int64_t moderation_wall_clock(void);
