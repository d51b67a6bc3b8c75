// Program-wide state of the server: the options, the player slots and the
// running flag, and the helpers every module shares.
#include "server.h"

#include <cstdlib>

server_options server_opts;
bool server_running = true;
server_player server_players[256];

bool server_number(const char* text, long min, long max, long* out) {
    char* end = nullptr;
    long v = text ? strtol(text, &end, 10) : 0;
    if (!text || !text[0] || *end || v < min || v > max)
        return false;
    *out = v;
    return true;
}

int server_player_count(void) {
    int n = 0;
    for (const server_player& p : server_players)
        n += p.stage != STAGE_FREE;
    return n;
}

bool server_playing(int id) {
    const server_player& p = server_players[id];
    return p.stage == STAGE_JOINED && p.alive && p.team < 2;
}
