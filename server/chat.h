#pragma once
// Chat: a player's lines to everyone or the team, and the server's own.
#include <cstdint>

// A player's (or bot's) line of CHAT_ALL or CHAT_TEAM, cleaned of control
// bytes; a player's line that starts with '/' is a command (moderation.h).
void chat_say(int id, uint8_t type, const char* text);
// A line from the server to everyone (the console's "say").
void chat_system(const char* text);
