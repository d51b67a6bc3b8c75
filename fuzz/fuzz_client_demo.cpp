// Fuzzes demo files through the client's reader and playback loop: the
// header, the records, the recorder's views, keyframes and the packets
// they carry through the real dispatcher and handlers, played to the end,
// then back to the middle (which starts over). The first byte picks what
// the rest is: even, a whole demo file; odd, a keyframe's payload restored
// on its own. Afterwards every text the playback fills must be terminated,
// every held item one the tables have, the territory count at most 16, the
// camera in one of its modes and the demo's time within its length.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "camera.h"
#include "demo.h"
#include "fuzz_support.h"
#include "main.h"
#include "map.h"
#include "network.h"
#include "player.h"
#include "session.h"
#include "window_clock.h"

namespace {

void fuzz_check_terminated(const char* text, size_t capacity) {
    if (strnlen(text, capacity) >= capacity)
        abort();
}

void fuzz_check_state(void) {
    if (game_state.tc.territory_count > NETWORK_TERRITORY_MAX || camera.mode > CAM_DEATH)
        abort();
    fuzz_check_terminated(game_state.team_1_name, sizeof(game_state.team_1_name));
    fuzz_check_terminated(game_state.team_2_name, sizeof(game_state.team_2_name));
    for (const auto& channel : main_chat.lines)
        for (const auto& line : channel)
            fuzz_check_terminated(line, sizeof(line));
    for (const player& p : players) {
        fuzz_check_terminated(p.name, sizeof(p.name));
        if (p.held_item > TOOL_GRENADE)
            abort();
    }
}

void fuzz_play_file(const uint8_t* data, size_t size) {
    fuzz_write_file("input.qtdemo", data, size);
    std::string why;
    if (!demo_play_open("input.qtdemo", true, &why)) {
        if (why.empty())
            abort();  // a refusal always says why
        return;
    }
    double length = demo_play_length();
    demo_play_seek(length);
    demo_play_seek(length / 2);
    if (demo_play_time() < 0 || demo_play_time() > length)
        abort();
    demo_play_stop();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        fuzz_enter_private_dir();
        session_begin_headless();
        ready = true;
    }
    if (size < 1)
        return 0;
    if (data[0] % 2 == 0)
        fuzz_play_file(data + 1, size - 1);
    else
        demo_keyframe_restore(std::span<const uint8_t>(data + 1, size - 1));
    fuzz_check_state();
    window_clock_release();
    return 0;
}
