// Fuzzes the map download as the handlers run it: a map start (short form,
// announcing the input's size), the input in map chunks of 8 KiB, then a
// state data that inflates the chunks, decodes the map and caches it. Any
// input leaves the download finished and its buffer released.
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "fuzz_support.h"
#include "map.h"
#include "network.h"

namespace {

std::vector<uint8_t> fuzz_packet_bytes(const auto& record) {
    std::vector<uint8_t> out(1024);
    out.resize(network_encode(record, out));
    if (out.empty())
        abort();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    static std::vector<uint8_t> start, state;
    if (!ready) {
        fuzz_enter_private_dir();
        map_init();
        // The decoder's threads have a target of their own (fuzz_vxl_map);
        // here they would only cost two thread starts a run.
        map_set_decode_threads(1);
        network_init();
        PacketStateData s = {};
        s.player_id = 0;
        s.fog_color = {128, 200, 255};
        s.gamemode = GAMEMODE_CTF;
        state = fuzz_packet_bytes(s);
        ready = true;
    }
    PacketMapStart m = {};
    m.map_size = (uint32_t)size;
    start = fuzz_packet_bytes(m);
    network_dispatch(start);
    constexpr size_t chunk = 8192;
    for (size_t at = 0; at < size; at += chunk) {
        size_t n = std::min(chunk, size - at);
        std::vector<uint8_t> packet(n + 1);
        packet[0] = PACKET_MAP_CHUNK;
        memcpy(packet.data() + 1, data + at, n);
        network_dispatch(packet);
    }
    if (network_map.received != size)
        abort();
    network_dispatch(state);
    if (network_map.downloading)
        abort();
    return 0;
}
