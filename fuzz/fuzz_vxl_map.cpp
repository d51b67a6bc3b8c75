// Fuzzes the whole-map decoder on small maps: the first input byte picks
// 1 to 16 rows of 512 columns (more than one group of rows, so several
// threads share the decode), the rest gives the leading columns, padded
// out to those rows with empty columns. When every leading column passes
// the column check the map must load, and each of those columns must come
// out of the store as the column decoder gives it.
// The map decodes into a store of its own: the live store's column locks
// would cost more than the decode.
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
constexpr int FUZZ_MAX_ROWS = 16;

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
    if (size < 1)
        return 0;
    // Most inputs are one row, which keeps the runs fast; first bytes below
    // 16 give more.
    int rows = data[0] < FUZZ_MAX_ROWS ? data[0] + 1 : 1;
    // Helper threads only where there is more than one group of rows for them.
    map_set_decode_threads(rows > 8 ? 3 : 1);
    buffer_reader r = buffer_reader_make(data + 1, size - 1);
    std::vector<uint32_t> expect;
    int columns = 0;
    while (columns < rows * 512 && buffer_remaining(&r) > 0) {
        buffer_reader start = r;
        if (map_vxl_check_column(&r))
            return 0;
        expect.resize(expect.size() + 64);
        map_vxl_decode_column(&start, expect.data() + expect.size() - 64, FUZZ_DIRT);
        columns++;
    }
    if (columns == 0 || buffer_remaining(&r) > 0)
        return 0;
    map.assign(data + 1, data + size);
    map.resize(size - 1 + (size_t)(rows * 512 - columns) * sizeof(filler));
    for (size_t at = size - 1; at < map.size(); at += sizeof(filler))
        memcpy(map.data() + at, filler, sizeof(filler));
    if (!map_load_vxl_rows(map.data(), map.size(), store.data(), rows))
        abort();
    // A byte more is data after the last column.
    map.push_back(0);
    if (map_load_vxl_rows(map.data(), map.size(), store.data(), rows))
        abort();
    for (int c = 0; c < columns; c++) {
        int x = c % 512, z = c / 512;
        for (int d = 0; d < 64; d++) {
            uint32_t want = expect[(size_t)c * 64 + d];
            uint32_t got = store[x + (size_t)512 * z + (size_t)512 * 512 * (63 - d)];
            bool dirt = want == FUZZ_DIRT;
            if (dirt ? (got >> 24) != 0 : got != want)
                abort();
        }
    }
    return 0;
}
