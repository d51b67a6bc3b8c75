// Fuzzes the whole-map decoder: the input's leading columns (at most one
// row) are padded out to 512 x 512 columns with empty columns. When every
// leading column passes the column check the map must load, and each of
// those columns must come out of the store as the column decoder gives it.
// The map decodes into a store of its own: the live store's 262144 column
// locks would cost more than the decode. The padded map is kept between
// runs and only the input's part of it rewritten.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "buffer.h"
#include "log.h"
#include "map.h"
#include "map_vxl.h"

// Marks what the column decoder leaves to dirt; dirt colours have a zero top byte.
constexpr uint32_t FUZZ_DIRT = 0x0BADF00Du;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    // One span, air from the top down to the bottom: the cheapest column.
    static const uint8_t filler[4] = {0, 64, 63, 0};
    static std::vector<uint32_t> store;
    static std::vector<uint8_t> map;
    if (!ready) {
        log_threshold(LOG_LEVEL_FATAL);
        store.resize((size_t)512 * 64 * 512);
        ready = true;
    }
    buffer_reader r = buffer_reader_make(data, size);
    std::vector<uint32_t> expect;
    int columns = 0;
    while (columns < 512 && buffer_remaining(&r) > 0) {
        buffer_reader start = r;
        if (map_vxl_check_column(&r))
            return 0;
        expect.resize(expect.size() + 64);
        map_vxl_decode_column(&start, expect.data() + expect.size() - 64, FUZZ_DIRT);
        columns++;
    }
    if (columns == 0 || buffer_remaining(&r) > 0)
        return 0;
    map.assign(data, data + size);
    map.resize(size + (size_t)(MAP_VXL_COLUMNS - columns) * sizeof(filler));
    for (size_t at = size; at < map.size(); at += sizeof(filler))
        memcpy(map.data() + at, filler, sizeof(filler));
    if (!map_load_vxl(map.data(), map.size(), store.data()))
        abort();
    for (int x = 0; x < columns; x++) {
        for (int d = 0; d < 64; d++) {
            uint32_t want = expect[(size_t)x * 64 + d];
            uint32_t got = store[x + (size_t)512 * 512 * (63 - d)];
            bool dirt = want == FUZZ_DIRT;
            if (dirt ? (got >> 24) != 0 : got != want)
                abort();
        }
    }
    return 0;
}
