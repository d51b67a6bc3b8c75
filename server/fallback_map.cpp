// Stand-in for the core map store, built only while src/map.cpp does not
// exist yet (see server/CMakeLists.txt): the server and its tests need a
// voxel store and a bounds-checked VXL decoder. Same interface (map.h),
// no column locks (the server is single-threaded), no chunk marking.
#include <cstdlib>
#include <cstring>

#include "buffer.h"
#include "log.h"
#include "map.h"

// Keeps the voxel world as one flat array and fills it from VXL data. A voxel is 0x00BBGGRR or
// 0xFFFFFFFF for air, and y grows upward while VXL depth grows downward, so depth d is stored at y
// = 63 - d. map_init must run before map_set has any effect; until then map_get reports air.
// map_load_vxl works on the store its caller passes, decoding column by column into a scratch copy
// first.
int map_dim_x = 512;
int map_dim_y = 64;
int map_dim_z = 512;
uint32_t* map_voxels = nullptr;
uint32_t* map_overview = nullptr;
map_damage map_damage_table[8];

static bool map_inside(int x, int y, int z) {
    return x >= 0 && y >= 0 && z >= 0 && x < map_dim_x && y < map_dim_y && z < map_dim_z;
}

// x varies fastest, then z, then y: (1, 2, 3) gives 1 + 512 * (3 + 512 * 2) = 525825. Callers
// check the bounds first.
static size_t map_index(int x, int y, int z) {
    return (size_t)x + (size_t)map_dim_x * ((size_t)z + (size_t)map_dim_z * (size_t)y);
}

void map_init(void) {
    size_t voxels = (size_t)map_dim_x * map_dim_y * map_dim_z;
    // Later calls reuse both buffers and only clear them, so the dimensions must not grow after
    // the first call.
    if (!map_voxels) {
        map_voxels = (uint32_t*)malloc(voxels * 4);
        LOG_CHECK_ALLOC(map_voxels);
        map_overview = (uint32_t*)malloc((size_t)map_dim_x * map_dim_z * 4);
        LOG_CHECK_ALLOC(map_overview);
    }
    memset(map_voxels, 0xFF, voxels * 4);
    memset(map_overview, 0xFF, (size_t)map_dim_x * map_dim_z * 4);
}

uint32_t map_get(int x, int y, int z) {
    if (!map_voxels || !map_inside(x, y, z))
        return 0xFFFFFFFF;
    return map_voxels[map_index(x, y, z)];
}

int map_is_air(int x, int y, int z) {
    return map_get(x, y, z) == 0xFFFFFFFF;
}

void map_set(int x, int y, int z, uint32_t value) {
    if (map_voxels && map_inside(x, y, z))
        map_voxels[map_index(x, y, z)] = value;
}

void map_column_copy(int x, int z, uint32_t out[64]) {
    for (int y = 0; y < 64; y++)
        out[y] = map_get(x, y, z);
}

// Walks a diagonal, one up and one toward lower z per step, with nearer blocks costing more (18,
// 16, ... 2). All nine solid leave (127 - 90) / 127, about 0.29. Cells beyond the z edge count as
// air.
float map_sun_factor(int x, int y, int z) {
    if (y > 63)
        return 1.0f;
    float sum = 127, penalty = 18;
    for (int i = 0; i < 9; i++) {
        y++, z--;
        if (y > 63)
            break;
        if (!map_is_air(x, y, z))
            sum -= penalty;
        penalty -= 2;
    }
    return sum / 127.0f;
}

// Lists the face-connected cells from start to end, both included, at most 64. From (0,0,0) to
// (2,1,0) it gives (0,0,0), (1,0,0), (1,1,0), (2,1,0) and returns 4. A null out only counts;
// otherwise it needs room for 64 cells.
int map_block_line(int x1, int y1, int z1, int x2, int y2, int z2, int (*out)[3]) {
    int c[3] = {x1, y1, z1};
    int e[3] = {x2, y2, z2};
    int d[3], s[3], step[3], acc[3];
    for (int i = 0; i < 3; i++) {
        d[i] = e[i] - c[i];
        s[i] = d[i] < 0 ? -1 : 1;
    }
    int ad[3] = {abs(d[0]), abs(d[1]), abs(d[2])};
    int dom = ad[0] >= ad[1] && ad[0] >= ad[2] ? 0 : (ad[1] >= ad[2] ? 1 : 2);
    for (int i = 0; i < 3; i++) {
        if (i == dom) {
            step[i] = 1024, acc[i] = 512;
        } else if (d[i] == 0) {
            // Far above what the dominant axis can reach in 64 cells, so an axis without movement
            // is never picked.
            step[i] = 2097151, acc[i] = 1048575;
        } else {
            step[i] = abs((int)((long long)d[dom] * 1024 / d[i]));
            acc[i] = step[i] / 2;
        }
        if (s[i] > 0)
            acc[i] = step[i] - acc[i];
    }
    int count = 0;
    // The third axis is the 64-high one here, unlike in map_index.
    const int limits[3] = {512, 512, 64};
    for (;;) {
        if (out)
            out[count][0] = c[0], out[count][1] = c[1], out[count][2] = c[2];
        count++;
        if (count == 64 || (c[0] == e[0] && c[1] == e[1] && c[2] == e[2]))
            break;
        // acc holds the distance to each axis's next cell border; the nearest wins, and ties go to
        // the third axis, then the second.
        int axis = acc[2] <= acc[0] && acc[2] <= acc[1] ? 2 : (acc[0] < acc[1] ? 0 : 1);
        c[axis] += s[axis];
        if (c[axis] < 0 || c[axis] >= limits[axis])
            break;
        acc[axis] += step[axis];
    }
    return count;
}

static const uint32_t map_dirt_gradient[9] = {0x506050, 0x605848, 0x705040, 0x804838, 0x704030,
                                              0x603828, 0x503020, 0x402818, 0x302010};

// 0xRRGGBB gradient -> voxel 0x00BBGGRR with the dirt pattern.
static uint32_t map_dirt_color(int x, int z, int d, int r) {
    // d must stay in 0..63: 63 / 8 + 1 = 8 is the last gradient entry.
    uint32_t lo = map_dirt_gradient[d / 8], hi = map_dirt_gradient[d / 8 + 1];
    int t = d % 8;
    int channel[3];
    for (int i = 0; i < 3; i++) {
        int l = (int)(lo >> (16 - 8 * i)) & 255, h = (int)(hi >> (16 - 8 * i)) & 255;
        channel[i] = l + (h - l) * t / 8;
    }
    // The pattern adds 0 to 16. Nothing clamps the sum, so r must keep each channel within 0..255
    // or it spills into its neighbour.
    int red = channel[0] + r + abs((x % 8) - 4) * 4;
    int green = channel[1] + r + abs((z % 8) - 4) * 4;
    int blue = channel[2] + r + abs((d % 8) - 4) * 4;
    return (uint32_t)red | (uint32_t)green << 8 | (uint32_t)blue << 16;
}

static uint32_t map_read_color(buffer_reader* r) {
    uint8_t b = buffer_read_u8(r), g = buffer_read_u8(r), red = buffer_read_u8(r);
    buffer_read_u8(r);
    return (uint32_t)red | (uint32_t)g << 8 | (uint32_t)b << 16;
}

// Decodes one column at the reader; false when the spans do not add up.
static bool map_decode_column(buffer_reader* r, int x, int z, uint32_t* store) {
    auto put = [&](int depth, uint32_t v) {
        if (depth >= 0 && depth < 64)
            store[map_index(x, 63 - depth, z)] = v;
    };
    int depth = 0;
    for (int spans = 0; spans < 64; spans++) {
        size_t start = r->pos;
        // n counts 4-byte words including this header, and 0 marks the last span. e = s - 1 is a
        // valid empty top run.
        int n = buffer_read_u8(r), s = buffer_read_u8(r), e = buffer_read_u8(r);
        buffer_read_u8(r);
        if (r->overflow || s > 63 || e > 63 || (e + 1 < s))
            return false;
        for (int d = depth; d < s; d++)
            put(d, 0xFFFFFFFF);
        for (int d = s; d <= e; d++)
            put(d, map_read_color(r));
        if (n == 0)
            return !r->overflow;
        int top = e - s + 1;
        // What remains after header and top run are the bottom colours, which end just above the
        // next span's air. With n = 5, s = 10, e = 11 and air = 20, k is 2 and they land at depths
        // 18 and 19.
        int k = n - 1 - top;
        if (k < 0 || r->overflow)
            return false;
        size_t next = start + (size_t)n * 4;
        if (next + 4 > r->size)
            return false;
        // Peeks at the next header's fourth byte without moving the reader.
        int air = r->data[next + 3];
        for (int i = 0; i < k; i++)
            put(air - k + i, map_read_color(r));
        if (r->overflow || r->pos != next || air > 64)
            return false;
        depth = air;
    }
    return false;
}

int map_load_vxl(const uint8_t* data, size_t length, uint32_t* store) {
    if (!store)
        return 0;
    size_t voxels = (size_t)map_dim_x * map_dim_y * map_dim_z;
    uint32_t* scratch = (uint32_t*)malloc(voxels * 4);
    LOG_CHECK_ALLOC(scratch);
    buffer_reader r = buffer_reader_make(data, length);
    for (int z = 0; z < map_dim_z; z++) {
        for (int x = 0; x < map_dim_x; x++) {
            // Spans carry no colour for buried voxels, so the column starts as solid dirt and the
            // decoder overwrites the air and the listed colours.
            for (int d = 0; d < 64; d++)
                scratch[map_index(x, 63 - d, z)] = map_dirt_color(x, z, d, 0);
            if (!map_decode_column(&r, x, z, scratch)) {
                LOG_ERROR("Map data is malformed at column %d, %d (offset %zu of %zu)", x, z, r.pos,
                          length);
                free(scratch);
                return 0;
            }
        }
    }
    // Copied only once every column has decoded, so a failed load leaves store unchanged.
    memcpy(store, scratch, voxels * 4);
    free(scratch);
    return 1;
}

// No damage is stored, so repeated hits do not add up.
int map_damage_add(int x, int y, int z, int amount) {
    (void)x, (void)y, (void)z;
    return amount;
}

int map_damage_level(int x, int y, int z) {
    (void)x, (void)y, (void)z;
    return 0;
}
