#include "map.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <shared_mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "buffer.h"
#include "chunk_queue.h"
#include "log.h"
#include "map_vxl.h"
#include "rand.h"
#include "window_clock.h"

int map_dim_x = 512;
int map_dim_y = 64;
int map_dim_z = 512;
uint32_t* map_voxels = nullptr;
uint32_t* map_overview = nullptr;

// A slot starts dead: a time of minus infinity is never within 10 s of now,
// even while the clock still reads less than 10.
constexpr float MAP_DAMAGE_DEAD = -std::numeric_limits<float>::infinity();
map_damage map_damage_table[8] = {
    {0, 0, 0, 0, MAP_DAMAGE_DEAD}, {0, 0, 0, 0, MAP_DAMAGE_DEAD}, {0, 0, 0, 0, MAP_DAMAGE_DEAD},
    {0, 0, 0, 0, MAP_DAMAGE_DEAD}, {0, 0, 0, 0, MAP_DAMAGE_DEAD}, {0, 0, 0, 0, MAP_DAMAGE_DEAD},
    {0, 0, 0, 0, MAP_DAMAGE_DEAD}, {0, 0, 0, 0, MAP_DAMAGE_DEAD},
};

void map_damage_reset(void) {
    for (map_damage& d : map_damage_table)
        d = map_damage{0, 0, 0, 0, MAP_DAMAGE_DEAD};
}

constexpr uint32_t MAP_AIR = 0xFFFFFFFFu;
constexpr int MAP_X = 512, MAP_Y = 64, MAP_Z = 512;
constexpr size_t MAP_LAYER = (size_t)MAP_X * MAP_Z;

// Never freed: chunk workers may still read while the process exits.
static std::shared_mutex* map_column_locks = nullptr;

// 0xRRGGBB, indexed by depth / 8.
static constexpr uint32_t map_dirt_gradient[9] = {
    0x506050, 0x605848, 0x705040, 0x804838, 0x704030, 0x603828, 0x503020, 0x402818, 0x302010,
};

void map_init(void) {
    if (!map_voxels) {
        map_voxels = (uint32_t*)malloc(MAP_LAYER * MAP_Y * sizeof(uint32_t));
        LOG_CHECK_ALLOC(map_voxels);
        map_overview = (uint32_t*)malloc(MAP_LAYER * sizeof(uint32_t));
        LOG_CHECK_ALLOC(map_overview);
        map_column_locks = new (std::nothrow) std::shared_mutex[MAP_LAYER];
        LOG_CHECK_ALLOC(map_column_locks);
    }
    memset(map_voxels, 0xFF, MAP_LAYER * MAP_Y * sizeof(uint32_t));
    memset(map_overview, 0xFF, MAP_LAYER * sizeof(uint32_t));
    map_damage_reset();
}

static bool map_inside(int x, int y, int z) {
    return x >= 0 && x < MAP_X && y >= 0 && y < MAP_Y && z >= 0 && z < MAP_Z;
}

static size_t map_index(int x, int y, int z) {
    return (size_t)x + MAP_X * ((size_t)z + MAP_Z * (size_t)y);
}

static std::shared_mutex& map_lock_of(int x, int z) {
    return map_column_locks[x + z * MAP_X];
}

int map_cell(float v) {
    return (v > -1e6f && v < 1e6f) ? (int)v : -1;
}

uint32_t map_get(int x, int y, int z) {
    if (!map_inside(x, y, z))
        return MAP_AIR;
    std::shared_lock guard(map_lock_of(x, z));
    return map_voxels[map_index(x, y, z)];
}

int map_is_air(int x, int y, int z) {
    return map_get(x, y, z) == MAP_AIR;
}

void map_column_copy(int x, int z, uint32_t out[64]) {
    if (!map_inside(x, 0, z)) {
        for (int y = 0; y < MAP_Y; y++)
            out[y] = MAP_AIR;
        return;
    }
    std::shared_lock guard(map_lock_of(x, z));
    for (int y = 0; y < MAP_Y; y++)
        out[y] = map_voxels[map_index(x, y, z)];
}

// Marks every chunk whose mesh reads (x, z): the mesher samples one voxel
// beyond its chunk and wraps at the map edges, but corners across the edge
// are never sampled.
static void map_mark_neighbours(int x, int z) {
    bool low_x = x % 16 == 0 && x > 0, high_x = x % 16 == 15 && x < MAP_X - 1;
    bool low_z = z % 16 == 0 && z > 0, high_z = z % 16 == 15 && z < MAP_Z - 1;
    chunk_mark_dirty(x, 0, z);
    if (low_x)
        chunk_mark_dirty(x - 1, 0, z);
    if (low_z)
        chunk_mark_dirty(x, 0, z - 1);
    if (high_x)
        chunk_mark_dirty(x + 1, 0, z);
    if (high_z)
        chunk_mark_dirty(x, 0, z + 1);
    if (low_x && low_z)
        chunk_mark_dirty(x - 1, 0, z - 1);
    if (high_x && high_z)
        chunk_mark_dirty(x + 1, 0, z + 1);
    if (low_x && high_z)
        chunk_mark_dirty(x - 1, 0, z + 1);
    if (high_x && low_z)
        chunk_mark_dirty(x + 1, 0, z - 1);
    if (x == 0)
        chunk_mark_dirty(MAP_X - 1, 0, z);
    if (x == MAP_X - 1)
        chunk_mark_dirty(0, 0, z);
    if (z == 0)
        chunk_mark_dirty(x, 0, MAP_Z - 1);
    if (z == MAP_Z - 1)
        chunk_mark_dirty(x, 0, 0);
}

void map_set(int x, int y, int z, uint32_t value) {
    if (!map_inside(x, y, z))
        return;
    {
        std::unique_lock guard(map_lock_of(x, z));
        map_voxels[map_index(x, y, z)] = value;
    }
    map_mark_neighbours(x, z);
}

float map_sun_factor(int x, int y, int z) {
    if (y > MAP_Y - 1)
        return 1.0f;
    int penalty = 18, sum = 127;
    for (int i = 0; i < 9; i++) {
        y++;
        z--;
        if (y > MAP_Y - 1)
            break;
        if (!map_is_air(x, y, z))
            sum -= penalty;
        penalty -= 2;
    }
    return (float)sum / 127.0f;
}

// ---- block lines (protocol frame, 10 fraction bits) ----

struct map_line_axis {
    int pos, end, dir, step, acc, limit;
};

static map_line_axis map_line_axis_make(int from, int to, int dominant_delta, bool dominant, int limit) {
    int d = to - from;
    map_line_axis a{from, to, d < 0 ? -1 : 1, 0, 0, limit};
    if (dominant) {
        a.step = 1024;
        a.acc = 512;
    } else if (d == 0) {
        a.step = 2097151;
        a.acc = 1048575;
    } else {
        a.step = std::abs(dominant_delta * 1024 / d);
        a.acc = a.step / 2;
    }
    if (a.dir > 0)
        a.acc = a.step - a.acc;
    return a;
}

// Steps one axis; false when it leaves its range.
static bool map_line_step(map_line_axis* a) {
    a->pos += a->dir;
    if (a->pos < 0 || a->pos > a->limit)
        return false;
    a->acc += a->step;
    return true;
}

int map_block_line(int x1, int y1, int z1, int x2, int y2, int z2, int (*out)[3]) {
    int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1), dz = std::abs(z2 - z1);
    int dominant = (dx >= dy && dx >= dz) ? 0 : (dy >= dz ? 1 : 2);
    int dd = dominant == 0 ? x2 - x1 : (dominant == 1 ? y2 - y1 : z2 - z1);
    map_line_axis ax = map_line_axis_make(x1, x2, dd, dominant == 0, 511);
    map_line_axis ay = map_line_axis_make(y1, y2, dd, dominant == 1, 511);
    map_line_axis az = map_line_axis_make(z1, z2, dd, dominant == 2, 63);
    int count = 0;
    for (;;) {
        if (out) {
            out[count][0] = ax.pos;
            out[count][1] = ay.pos;
            out[count][2] = az.pos;
        }
        count++;
        if (count == 64)
            return 64;
        if (ax.pos == x2 && ay.pos == y2 && az.pos == z2)
            return count;
        map_line_axis* next = (az.acc <= ax.acc && az.acc <= ay.acc) ? &az : (ax.acc < ay.acc ? &ax : &ay);
        if (!map_line_step(next))
            return count;
    }
}

// ---- damage marks ----

static bool map_damage_live(const map_damage* d) {
    return window_clock() - d->time <= 10.0f;
}

static map_damage* map_damage_find(int x, int y, int z) {
    for (map_damage& d : map_damage_table)
        if (map_damage_live(&d) && d.x == x && d.y == y && d.z == z)
            return &d;
    return nullptr;
}

// Damage is kept in 0..100 so that a large hit cannot wrap the 8-bit field.
static int map_damage_clamp(int amount) {
    return amount < 0 ? 0 : (amount > 100 ? 100 : amount);
}

int map_damage_add(int x, int y, int z, int amount) {
    map_damage* d = map_damage_find(x, y, z);
    if (d) {
        d->damage = (int8_t)map_damage_clamp(d->damage + amount);
        d->time = window_clock();
        return d->damage;
    }
    d = &map_damage_table[0];
    for (map_damage& slot : map_damage_table) {
        if (!map_damage_live(&slot)) {
            d = &slot;
            break;
        }
    }
    *d = map_damage{x, y, z, (int8_t)map_damage_clamp(amount), window_clock()};
    return d->damage;
}

int map_damage_level(int x, int y, int z) {
    map_damage* d = map_damage_find(x, y, z);
    return d ? d->damage : 0;
}

void map_damage_kill(int slot) {
    if (slot >= 0 && slot < 8)
        map_damage_table[slot].time = MAP_DAMAGE_DEAD;
}

// ---- VXL ----

uint32_t map_vxl_dirt(int x, int z, int d, int r) {
    uint32_t lo = map_dirt_gradient[d / 8], hi = map_dirt_gradient[d / 8 + 1];
    int t = d % 8;
    auto channel = [&](int shift) { return (int)((lo >> shift) & 0xFF); };
    auto channel_hi = [&](int shift) { return (int)((hi >> shift) & 0xFF); };
    auto floor_div8 = [](int v) { return v >= 0 ? v / 8 : -((-v + 7) / 8); };
    int red = channel(16) + floor_div8((channel_hi(16) - channel(16)) * t);
    int green = channel(8) + floor_div8((channel_hi(8) - channel(8)) * t);
    int blue = channel(0) + (channel_hi(0) - channel(0)) * t / 8;
    red += r + std::abs(x % 8 - 4) * 4;
    green += r + std::abs(z % 8 - 4) * 4;
    blue += r + std::abs(d % 8 - 4) * 4;
    return (uint32_t)red | (uint32_t)green << 8 | (uint32_t)blue << 16;
}

// Blue, green, red, unused -> 0x00BBGGRR.
static uint32_t map_vxl_color(const uint8_t* p) {
    return (uint32_t)p[2] | (uint32_t)p[1] << 8 | (uint32_t)p[0] << 16;
}

struct map_vxl_span {
    int n, s, e, a;
};

// The span header at the reader, or false when it is not all there.
static bool map_vxl_read_span(buffer_reader* r, map_vxl_span* sp) {
    const uint8_t* h = buffer_read_view(r, 4);
    if (!h)
        return false;
    *sp = map_vxl_span{h[0], h[1], h[2], h[3]};
    return true;
}

static bool map_vxl_skip(buffer_reader* r, size_t n) {
    buffer_read_view(r, n);
    return !r->overflow;
}

const char* map_vxl_check_column(buffer_reader* r) {
    int depth = 0;        // first depth this span may touch
    int above_end = -1;   // last depth of the previous span's top run
    int above_bottom = 0; // bottom colours the previous span puts above this one
    for (bool first = true;; first = false) {
        map_vxl_span sp;
        if (!map_vxl_read_span(r, &sp))
            return "span header past the end of the data";
        // A above 64 needs no test of its own: S >= A below, and S <= 64.
        if (!first) {
            if (sp.a - above_bottom <= above_end)
                return "bottom colours reach into the run above";
            depth = sp.a;
        }
        if (sp.s < depth)
            return "span starts above the air that precedes it";
        int count = sp.e - sp.s + 1;
        if (sp.e > MAP_Y - 1 || count < 0)
            return "top run out of order or below the bottom";
        if (sp.n == 0) {
            // The one empty top run: S = 64, E = 63, air down to the bottom.
            if (count == 0 && sp.s != MAP_Y)
                return "last span without colours";
            return map_vxl_skip(r, 4 * (size_t)count) ? nullptr : "colours past the end of the data";
        }
        if (count == 0)
            return "span without top colours";
        if (sp.n < 1 + count)
            return "span length shorter than its top colours";
        above_end = sp.e;
        above_bottom = sp.n - 1 - count;
        if (!map_vxl_skip(r, 4 * (size_t)(sp.n - 1)))
            return "span runs past the end of the data";
    }
}

// Walks a checked column and tells the sink, top to bottom, which depths
// are air, which take colours from the data and which are left to dirt.
// Every depth 0..63 is named exactly once.
template <class Sink>
static void map_vxl_walk_column(buffer_reader* r, Sink* sink) {
    int depth = 0;
    for (;;) {
        map_vxl_span sp{0, MAP_Y, MAP_Y - 1, 0};
        map_vxl_read_span(r, &sp);
        sink->air(depth, sp.s);
        int count = sp.e - sp.s + 1;
        sink->colors(sp.s, buffer_read_view(r, 4 * (size_t)count), count);
        if (sp.n == 0) {
            sink->dirt(sp.e + 1, MAP_Y);
            return;
        }
        int bottom = sp.n - 1 - count;
        const uint8_t* colors = buffer_read_view(r, 4 * (size_t)bottom);
        buffer_reader next = *r;
        int a = buffer_read_view(&next, 4)[3];  // checked: the next header follows
        sink->dirt(sp.e + 1, a - bottom);
        sink->colors(a - bottom, colors, bottom);
        depth = a;
    }
}

// Writes everything into a column indexed by depth, dirt as one value.
struct map_vxl_column_sink {
    uint32_t* col;
    uint32_t dirt_value;
    void air(int from, int to) {
        for (int d = from; d < to; d++)
            col[d] = MAP_AIR;
    }
    void colors(int from, const uint8_t* p, int count) {
        for (int i = 0; i < count; i++)
            col[from + i] = map_vxl_color(p + 4 * i);
    }
    void dirt(int from, int to) {
        for (int d = from; d < to; d++)
            col[d] = dirt_value;
    }
};

void map_vxl_decode_column(buffer_reader* r, uint32_t col[64], uint32_t dirt) {
    map_vxl_column_sink sink{col, dirt};
    map_vxl_walk_column(r, &sink);
}

// rand_next k steps ahead is seed * mul[k] + add[k]: every dirt voxel's
// draw is found without running the generator through the air and colours.
struct map_vxl_jump {
    uint32_t mul[MAP_Y + 1], add[MAP_Y + 1];
};

static map_vxl_jump map_vxl_jump_make(void) {
    map_vxl_jump j;
    j.mul[0] = 1;
    j.add[0] = 0;
    for (int k = 1; k <= MAP_Y; k++) {
        j.mul[k] = j.mul[k - 1] * 214013u;
        j.add[k] = j.add[k - 1] * 214013u + 2531011u;
    }
    return j;
}

// One row of columns is gathered by depth and leaves as 64 runs of 2 KiB,
// which can go to memory with streaming stores; writing a column straight
// into the store would touch 64 lines 1 MiB apart. The pitch is padded so
// that a column's 64 cells do not share cache sets.
constexpr int MAP_ROW_PITCH = MAP_X + 16;

struct map_vxl_row_sink {
    uint32_t* row;    // [depth * MAP_ROW_PITCH + x], preset to air
    int x;
    uint32_t seed;    // rand state before this column's first draw
    uint32_t offset;  // the column's red and green jitter
    const uint32_t* base;
    const map_vxl_jump* jump;
    void air(int, int) {}
    void colors(int from, const uint8_t* p, int count) {
        for (int i = 0; i < count; i++)
            row[(from + i) * MAP_ROW_PITCH + x] = map_vxl_color(p + 4 * i);
    }
    void dirt(int from, int to) {
        for (int d = from; d < to; d++) {
            uint32_t s = seed * jump->mul[d + 1] + jump->add[d + 1];
            row[d * MAP_ROW_PITCH + x] = base[d] + offset + ((s >> 16) & 7) * 0x010101u;
        }
    }
};

static void map_vxl_flush_row(const uint32_t* row, uint32_t* out) {
    for (int d = 0; d < MAP_Y; d++) {
        uint32_t* to = out + (size_t)(MAP_Y - 1 - d) * MAP_LAYER;
        const uint32_t* from = row + d * MAP_ROW_PITCH;
#if defined(__SSE2__)
        if ((uintptr_t)to % 16 == 0) {
            for (int i = 0; i < MAP_X; i += 4)
                _mm_stream_si128((__m128i*)(to + i), _mm_load_si128((const __m128i*)(from + i)));
            continue;
        }
#endif
        memcpy(to, from, MAP_X * sizeof(uint32_t));
    }
}

static void map_vxl_decode(const uint8_t* data, size_t length, uint32_t* store) {
    static const map_vxl_jump jump = map_vxl_jump_make();
    uint32_t base[MAP_Y];
    for (int d = 0; d < MAP_Y; d++)
        base[d] = map_vxl_dirt(4, 4, d, 0);
    const size_t row_bytes = sizeof(uint32_t) * MAP_Y * MAP_ROW_PITCH;
    uint32_t* row = (uint32_t*)aligned_alloc(64, row_bytes);
    LOG_CHECK_ALLOC(row);
    map_vxl_row_sink sink{row, 0, (uint32_t)rand_seed, 0, base, &jump};
    buffer_reader r = buffer_reader_make(data, length);
    for (int z = 0; z < MAP_Z; z++) {
        memset(row, 0xFF, row_bytes);
        for (int x = 0; x < MAP_X; x++) {
            sink.x = x;
            sink.offset = (uint32_t)std::abs(x % 8 - 4) * 4 | (uint32_t)std::abs(z % 8 - 4) * 4 << 8;
            map_vxl_walk_column(&r, &sink);
            sink.seed = sink.seed * jump.mul[MAP_Y] + jump.add[MAP_Y];
        }
        map_vxl_flush_row(row, store + (size_t)z * MAP_X);
    }
#if defined(__SSE2__)
    _mm_sfence();
#endif
    free(row);
    rand_seed = (int)sink.seed;
}

static const char* map_vxl_check(const uint8_t* data, size_t length, int* column) {
    buffer_reader r = buffer_reader_make(data, length);
    for (*column = 0; *column < MAP_VXL_COLUMNS; (*column)++) {
        const char* why = map_vxl_check_column(&r);
        if (why)
            return why;
    }
    return buffer_remaining(&r) ? "data left after the last column" : nullptr;
}

int map_load_vxl(const uint8_t* data, size_t length, uint32_t* store) {
    if (!store) {
        LOG_ERROR("Rejected VXL map: no store to decode into");
        return 0;
    }
    int column = 0;
    const char* why = map_vxl_check(data, length, &column);
    if (why && column == MAP_VXL_COLUMNS) {
        // Every column was sound: there is no column to name.
        LOG_ERROR("Rejected VXL map (%zu bytes): %s", length, why);
        return 0;
    }
    if (why) {
        LOG_ERROR("Rejected VXL map (%zu bytes): column %d (x %d, z %d): %s", length, column,
                  column % MAP_X, column / MAP_X, why);
        return 0;
    }
    // Only the live store has locks; tools decode into their own buffers.
    bool locked = store == map_voxels && map_column_locks;
    if (locked)
        for (size_t i = 0; i < MAP_LAYER; i++)
            map_column_locks[i].lock();
    map_vxl_decode(data, length, store);
    if (locked)
        for (size_t i = 0; i < MAP_LAYER; i++)
            map_column_locks[i].unlock();
    return 1;
}
