// Fuzzes the VXL reader two ways: the raw input as a whole map (nearly
// always a quick rejection), and the input as a run of columns, each
// accepted column decoded into a 64-cell heap array so that any write
// outside the column is caught. fuzz_vxl_map covers the whole-map decoder.
#include <cstdint>
#include <cstdlib>

#include "buffer.h"
#include "log.h"
#include "map.h"
#include "map_vxl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        log_threshold(LOG_LEVEL_FATAL);
        map_init();
        ready = true;
    }
    map_load_vxl(data, size, map_voxels);

    buffer_reader r = buffer_reader_make(data, size);
    int columns = 0;
    while (columns < MAP_VXL_COLUMNS && buffer_remaining(&r) > 0) {
        buffer_reader start = r;
        if (map_vxl_check_column(&r))
            break;
        uint32_t* col = new uint32_t[64];
        map_vxl_decode_column(&start, col, 0);
        if (start.pos != r.pos || start.overflow)
            abort();  // decoding must end where checking ended
        delete[] col;
        columns++;
    }
    return 0;
}
