// The server's receive path with a joined player: the input is a sequence of
// packets (id, length, payload) and clock steps on the virtual clock, each
// step running game ticks, so rules, relays, reloads, grenades and bots all
// meet whatever the packets leave behind.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bots.h"
#include "clock.h"
#include "log.h"
#include "match.h"
#include "receive.h"
#include "server.h"
#include "world.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log_threshold(LOG_LEVEL_FATAL);
    clock_set_virtual(30LL * 86400 * 1000000000LL);
    server_opts = server_options{};
    server_opts.max_players = 32;
    server_opts.per_address = 4;
    server_opts.join_seconds = 120;
    server_opts.respawn_seconds = 1;
    server_opts.capture_limit = 5;
    server_opts.capture_seconds = 20;
    return world_load("", 1) ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (server_player& p : server_players)
        p = server_player{};
    match_init();
    match_start();
    bots_add(1);  // an opponent on the other team
    server_player& me = server_players[1];
    me.stage = STAGE_CHOOSING;
    PacketPlayerInfo info{};
    info.player_id = 1;
    info.team = TEAM_1;
    info.weapon = size ? data[0] % 3 : 0;
    snprintf(info.name, sizeof(info.name), "Fuzz");
    uint8_t buf[NETWORK_PACKET_MAX];
    size_t n = network_encode(info, buf);
    receive_packet(1, buf[0], std::span<const uint8_t>(buf + 1, n - 1));

    size_t at = 1;
    while (at < size) {
        uint8_t op = data[at++];
        if (op & 1) {
            // Clock step of 0..1 s in 4 ms units, with the ticks it holds.
            int64_t ms = (int64_t)(op >> 1) * 8;
            for (int64_t t = 0; t < ms; t += 16) {
                clock_advance(16 * 1000000LL);
                match_tick(1.0f / 60);
                bots_tick(1.0f / 60);
            }
            continue;
        }
        if (at + 2 > size)
            break;
        uint8_t id = data[at], length = data[at + 1];
        at += 2;
        size_t len = length < size - at ? length : size - at;
        receive_packet(1, id, std::span<const uint8_t>(data + at, len));
        at += len;
    }
    return 0;
}
