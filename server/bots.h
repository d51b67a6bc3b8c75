#pragma once
// Server-side players: ordinary players to clients, driven by the server.

// Adds `count` bots on the smaller team (fewer if the slots run out).
void bots_add(int count);
// Once a tick: every bot thinks, walks, shoots, builds and chats.
void bots_tick(float dt);
