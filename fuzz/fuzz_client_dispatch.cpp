// Fuzzes the client's packet dispatch through the real handlers, with a
// generated map loaded and a cast of players on both teams. The input is a
// run of packets, each an id byte, a length (one byte below 128, else two:
// 15 bits) and the payload. Afterwards the texts the handlers fill from
// outside bytes must still be terminated inside their fields and the
// territory count held at its maximum.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "fuzz_support.h"
#include "main.h"
#include "map.h"
#include "mapgen.h"
#include "network.h"
#include "player.h"
#include "window_clock.h"

namespace {

void fuzz_player(int id, const char* name, uint8_t team, uint8_t weapon) {
    player& p = players[id];
    snprintf(p.name, sizeof(p.name), "%s", name);
    p.connected = 1;
    p.alive = 1;
    p.team = team;
    p.weapon = weapon;
    p.pos = vec3{100.0f + id, 40.0f, 256.0f};
}

// The same start for every input, so that a finding replays alone. The map
// is the one thing kept: restoring 64 MiB per input would cost more than
// the handlers themselves.
void fuzz_cast(void) {
    player_init();
    game_state = network_game_state{};
    window_clock_set(100);
    local_player_id = 0;
    network_connection.joined = 1;
    fuzz_player(0, "Me", TEAM_1, WEAPON_RIFLE);
    fuzz_player(1, "Alice", TEAM_1, WEAPON_SHOTGUN);
    fuzz_player(2, "Bob", TEAM_2, WEAPON_SMG);
    fuzz_player(3, "Spec", TEAM_SPECTATOR, WEAPON_RIFLE);
    snprintf(game_state.team_1_name, sizeof(game_state.team_1_name), "Blue");
    snprintf(game_state.team_2_name, sizeof(game_state.team_2_name), "Green");
    game_state.team_1_color = {0x10, 0x20, 0xE0};
    game_state.team_2_color = {0x20, 0xC0, 0x30};
    game_state.gamemode = GAMEMODE_CTF;
    for (auto& channel : main_chat.lines)
        for (auto& line : channel)
            line[0] = 0;
}

void fuzz_check_terminated(const char* text, size_t capacity) {
    if (strnlen(text, capacity) >= capacity)
        abort();
}

void fuzz_check_state(void) {
    if (game_state.tc.territory_count > NETWORK_TERRITORY_MAX)
        abort();
    fuzz_check_terminated(game_state.team_1_name, sizeof(game_state.team_1_name));
    fuzz_check_terminated(game_state.team_2_name, sizeof(game_state.team_2_name));
    fuzz_check_terminated(network_connection.custom_reason, sizeof(network_connection.custom_reason));
    for (const auto& channel : main_chat.lines)
        for (const auto& line : channel)
            fuzz_check_terminated(line, sizeof(line));
    for (const player& p : players)
        fuzz_check_terminated(p.name, sizeof(p.name));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        fuzz_enter_private_dir();
        map_init();
        mapgen_generate(1, map_voxels);
        network_init();
        ready = true;
    }
    fuzz_cast();
    size_t at = 0;
    while (at + 2 <= size) {
        uint8_t id = data[at];
        size_t length = data[at + 1];
        at += 2;
        if (length >= 128) {
            if (at >= size)
                break;
            length = (length & 127) << 8 | data[at++];
        }
        length = std::min(length, size - at);
        // A packet of its own, so that a read past the payload is caught.
        uint8_t* packet = (uint8_t*)malloc(length + 1);
        packet[0] = id;
        memcpy(packet + 1, data + at, length);
        network_dispatch(std::span<const uint8_t>(packet, length + 1));
        free(packet);
        at += length;
    }
    fuzz_check_state();
    return 0;
}
