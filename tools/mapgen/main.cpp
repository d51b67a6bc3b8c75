// qt-mapgen --seed N --out file.vxl: writes a generated map.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <lodepng.h>

#include <algorithm>

#include "file.h"
#include "log.h"
#include "mapgen.h"

// Turns a seed into a map file: main reads the options, has mapgen_generate fill a 512 x 64 x 512
// store, encodes that store and saves the bytes. A preview is drawn from the same store, so it has
// to happen before the store is freed. Bad arguments exit with 2, a failed map save with 1.
static void mapgen_usage(void) {
    fprintf(stderr, "usage: qt-mapgen [--seed N] --out file.vxl [--preview file.png]\n");
}

// Top-down picture: the highest voxel of each column, lit from the
// north-west by the height difference to its neighbour.
static bool mapgen_preview(const uint32_t* store, const char* path) {
    std::vector<uint8_t> rgba((size_t)512 * 512 * 4);
    // -1 marks a column with no voxel, which is drawn black.
    std::vector<int> top((size_t)512 * 512, -1);
    for (int z = 0; z < 512; z++)
        for (int x = 0; x < 512; x++)
            for (int y = 63; y >= 0; y--)
                if (store[x + 512 * (z + 512 * (size_t)y)] != 0xFFFFFFFFu) {
                    top[x + z * 512] = y;
                    break;
                }
    for (int z = 0; z < 512; z++) {
        for (int x = 0; x < 512; x++) {
            int y = top[x + z * 512];
            uint32_t c = y < 0 ? 0 : store[x + 512 * (z + 512 * (size_t)y)];
            // A column 3 voxels higher than its north-west neighbour gets +36 on each channel, a
            // lower one gets darker. The first row and column have no such neighbour and stay
            // unlit.
            int lit = x > 0 && z > 0 ? (y - top[x - 1 + (z - 1) * 512]) * 12 : 0;
            uint8_t* p = &rgba[(x + (size_t)z * 512) * 4];
            for (int i = 0; i < 3; i++)
                p[i] = (uint8_t)std::clamp((int)((c >> (8 * i)) & 0xFF) + lit, 0, 255);
            p[3] = 255;
        }
    }
    return lodepng_encode32_file(path, rgba.data(), 512, 512) == 0;
}

static bool mapgen_parse_seed(const char* text, uint32_t* seed) {
    char* end = nullptr;
    errno = 0;
    unsigned long v = strtoul(text, &end, 10);
    // Rejects overflow, empty text, trailing characters and values above 32 bits, which matter
    // where long has 64. The minus sign needs its own test because strtoul accepts it and wraps
    // the value.
    if (errno || end == text || *end || v > 0xFFFFFFFFul || text[0] == '-')
        return false;
    *seed = (uint32_t)v;
    return true;
}

int main(int argc, char** argv) {
    uint32_t seed = 1;
    const char* out = nullptr;
    const char* preview = nullptr;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--seed") && i + 1 < argc) {
            if (!mapgen_parse_seed(argv[++i], &seed)) {
                fprintf(stderr, "qt-mapgen: bad seed \"%s\"\n", argv[i]);
                return 2;
            }
        } else if (!strcmp(argv[i], "--out") && i + 1 < argc) {
            out = argv[++i];
        } else if (!strcmp(argv[i], "--preview") && i + 1 < argc) {
            preview = argv[++i];
        } else {
            mapgen_usage();
            return 2;
        }
    }
    if (!out) {
        mapgen_usage();
        return 2;
    }
    uint32_t* store = (uint32_t*)malloc((size_t)512 * 64 * 512 * sizeof(uint32_t));
    LOG_CHECK_ALLOC(store);
    mapgen_generate(seed, store);
    std::vector<uint8_t> vxl = mapgen_encode_vxl(store);
    // A failed preview is logged, but the map is still written and the exit code does not change.
    if (preview && !mapgen_preview(store, preview))
        LOG_ERROR("Could not write %s", preview);
    free(store);
    if (!file_save(out, vxl.data(), vxl.size()))
        return 1;
    LOG_INFO("Wrote %s: seed %u, %zu bytes", out, seed, vxl.size());
    return 0;
}
