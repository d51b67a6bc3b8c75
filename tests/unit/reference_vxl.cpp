// The VXL decoder as a plain serial walk: the whole column gets dirt first
// (one rand_next per voxel, z then x then depth), then the spans overwrite
// it. Only for data map_load_vxl accepted; reads stay inside the data.
#include "map_vxl.h"
#include "rand.h"
#include "reference.h"

void reference_decode_vxl(const uint8_t* data, size_t length, uint32_t* store) {
    auto at = [&](int z, int x, int d) -> uint32_t& {
        return store[(size_t)x + 512 * ((size_t)z + 512 * (size_t)(63 - d))];
    };
    auto color = [&](size_t p) {
        return p + 4 <= length ? (uint32_t)data[p + 2] | (uint32_t)data[p + 1] << 8 | (uint32_t)data[p] << 16
                               : 0u;
    };
    size_t pos = 0;
    for (int z = 0; z < 512; z++)
        for (int x = 0; x < 512; x++) {
            for (int d = 0; d < 64; d++)
                at(z, x, d) = map_vxl_dirt(x, z, d, rand_next() % 8);
            int depth = 0;
            while (pos + 4 <= length) {
                int n = data[pos], s = data[pos + 1], e = data[pos + 2];
                for (int d = depth; d < s && d < 64; d++)
                    at(z, x, d) = 0xFFFFFFFFu;
                for (int d = s; d <= e; d++)
                    if (d >= 0 && d < 64)
                        at(z, x, d) = color(pos + 4 + 4 * (size_t)(d - s));
                if (n == 0) {
                    pos += 4 + 4 * (size_t)(e - s + 1);
                    break;
                }
                size_t next = pos + 4 * (size_t)n;
                int a = next + 4 <= length ? data[next + 3] : 0;
                int k = n - 1 - (e - s + 1);
                for (int i = 0; i < k; i++) {
                    int d = a - k + i;
                    if (d >= 0 && d < 64)
                        at(z, x, d) = color(pos + 4 + 4 * (size_t)(e - s + 1 + i));
                }
                depth = a;
                pos = next;
            }
        }
}
