// Fuzzes the KV6 loader: any input either loads a model whose voxels all
// lie inside its box, or leaves it empty; nothing is read outside the input
// (which libFuzzer hands over in a buffer of exactly its size).
#include <cstdint>
#include <cstdlib>

#include "log.h"
#include "model_kv6.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        log_threshold(LOG_LEVEL_FATAL);
        ready = true;
    }
    kv6_data m = {};
    if (kv6_load(&m, data, size, "fuzz")) {
        for (int i = 0; i < m.voxel_count; i++) {
            const kv6_voxel& v = m.voxels[i];
            if (v.x < 0 || v.x >= m.xsiz || v.y < 0 || v.y >= m.ysiz)
                abort();
        }
    } else if (m.voxels || m.voxel_count || m.xsiz || m.ysiz || m.zsiz) {
        abort();
    }
    kv6_clear(&m);
    return 0;
}
