#include "map.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "buffer.h"
#include "chunk_queue.h"
#include "log.h"
#include "map_lock.h"
#include "map_vxl.h"
#include "rand.h"
#include "sim_clock.h"

int map_dim_x = 512;
int map_dim_y = 64;
int map_dim_z = 512;
uint32_t* map_voxels = nullptr;
uint32_t* map_overview = nullptr;

// A slot starts dead: a time of minus infinity is never within 10 s of now,
// even while the clock still reads less than 10.
constexpr double MAP_DAMAGE_DEAD = -std::numeric_limits<double>::infinity();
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
static map_rwlock* map_column_locks = nullptr;
// Bit y of column x + z * 512 is set when (x, y, z) is solid; kept with the
// store by every writer, under the column's write lock.
static uint64_t* map_solid = nullptr;
// Set while map_load_vxl owns every column: it stands for all 262144 write
// locks, taken in index order by waiting for each column to be free.
static std::atomic<uint32_t> map_load_gate{0};
// Off for a single-threaded user of the store (the server).
static bool map_locking = true;
// Threads of a whole-map decode; 0: half the processors, 1 to 8.
static int map_decode_threads = 0;

// 0xRRGGBB, indexed by depth / 8.
static constexpr uint32_t map_dirt_gradient[9] = {
    0x506050, 0x605848, 0x705040, 0x804838, 0x704030, 0x603828, 0x503020, 0x402818, 0x302010,
};

void map_init(void) {
    if (!map_voxels) {
        // Aligned to a cache line so that the decoder writes whole lines.
        map_voxels = (uint32_t*)aligned_alloc(64, MAP_LAYER * MAP_Y * sizeof(uint32_t));
        LOG_CHECK_ALLOC(map_voxels);
        map_overview = (uint32_t*)malloc(MAP_LAYER * sizeof(uint32_t));
        LOG_CHECK_ALLOC(map_overview);
        map_column_locks = new (std::nothrow) map_rwlock[MAP_LAYER];
        LOG_CHECK_ALLOC(map_column_locks);
        map_solid = (uint64_t*)malloc(MAP_LAYER * sizeof(uint64_t));
        LOG_CHECK_ALLOC(map_solid);
    }
    memset(map_voxels, 0xFF, MAP_LAYER * MAP_Y * sizeof(uint32_t));
    memset(map_overview, 0xFF, MAP_LAYER * sizeof(uint32_t));
    memset(map_solid, 0, MAP_LAYER * sizeof(uint64_t));
    map_damage_reset();
}

void map_set_locking(bool on) {
    map_locking = on;
}

void map_set_decode_threads(int n) {
    map_decode_threads = n < 0 ? 0 : n;
}

static bool map_inside(int x, int y, int z) {
    return x >= 0 && x < MAP_X && y >= 0 && y < MAP_Y && z >= 0 && z < MAP_Z;
}

static size_t map_index(int x, int y, int z) {
    return (size_t)x + MAP_X * ((size_t)z + MAP_Z * (size_t)y);
}

// A column's read lock, which also waits out a whole-map load.
struct map_read_guard {
    map_rwlock* lock = nullptr;
    map_read_guard(int x, int z) {
        if (!map_locking)
            return;
        lock = &map_column_locks[x + z * MAP_X];
        for (;;) {
            lock->lock_shared();
            if (map_load_gate.load(std::memory_order_seq_cst) == 0)
                return;
            lock->unlock_shared();
            map_load_gate.wait(1, std::memory_order_acquire);
        }
    }
    ~map_read_guard() {
        if (lock)
            lock->unlock_shared();
    }
    map_read_guard(const map_read_guard&) = delete;
    map_read_guard& operator=(const map_read_guard&) = delete;
};

struct map_write_guard {
    map_rwlock* lock = nullptr;
    map_write_guard(int x, int z) {
        if (!map_locking)
            return;
        lock = &map_column_locks[x + z * MAP_X];
        for (;;) {
            lock->lock();
            if (map_load_gate.load(std::memory_order_seq_cst) == 0)
                return;
            lock->unlock();
            map_load_gate.wait(1, std::memory_order_acquire);
        }
    }
    ~map_write_guard() {
        if (lock)
            lock->unlock();
    }
    map_write_guard(const map_write_guard&) = delete;
    map_write_guard& operator=(const map_write_guard&) = delete;
};

// Takes every column's write lock at once: new readers and writers wait at
// the gate, and each column in index order is waited for until the one
// holding it lets go.
static void map_load_gate_close(void) {
    map_load_gate.store(1, std::memory_order_seq_cst);
    for (size_t i = 0; i < MAP_LAYER; i++)
        while (map_column_locks[i].held())
            std::this_thread::yield();
}

static void map_load_gate_open(void) {
    map_load_gate.store(0, std::memory_order_seq_cst);
    map_load_gate.notify_all();
}

static void map_store_cell(int x, int y, int z, uint32_t value) {
    map_voxels[map_index(x, y, z)] = value;
    uint64_t bit = (uint64_t)1 << y;
    std::atomic_ref<uint64_t> m(map_solid[x + z * MAP_X]);
    uint64_t old = m.load(std::memory_order_relaxed);
    m.store(value == MAP_AIR ? old & ~bit : old | bit, std::memory_order_release);
}

int map_cell(float v) {
    return (v > -1e6f && v < 1e6f) ? (int)v : -1;
}

uint32_t map_get(int x, int y, int z) {
    if (!map_inside(x, y, z))
        return MAP_AIR;
    map_read_guard guard(x, z);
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
    map_read_guard guard(x, z);
    for (int y = 0; y < MAP_Y; y++)
        out[y] = map_voxels[map_index(x, y, z)];
}

uint64_t map_column_solid(int x, int z) {
    if (!map_inside(x, 0, z))
        return 0;
    // One atomic word, written under the column's write lock: no lock needed
    // to read it. A mask read during an edit or a load may be a moment old;
    // every such change queues the chunks that read it again.
    return std::atomic_ref<uint64_t>(map_solid[x + z * MAP_X]).load(std::memory_order_acquire);
}

uint32_t map_solid_crc(void) {
    uint32_t crc = 0;
    for (int z = 0; z < map_dim_z; z++)
        for (int x = 0; x < map_dim_x; x++) {
            uint64_t m = map_column_solid(x, z);
            uint8_t b[8];
            for (int i = 0; i < 8; i++)
                b[i] = (uint8_t)(m >> (8 * i));
            crc = (uint32_t)libdeflate_crc32(crc, b, sizeof(b));
        }
    return crc;
}

// A voxel shows when one of its six neighbours inside the map is air; the
// map's bottom and outside count as solid.
static uint64_t map_column_showing(int x, int z) {
    uint64_t m = map_column_solid(x, z);
    uint64_t covered = m & (m >> 1) & ((m << 1) | 1);
    if (x > 0)
        covered &= map_column_solid(x - 1, z);
    if (x + 1 < map_dim_x)
        covered &= map_column_solid(x + 1, z);
    if (z > 0)
        covered &= map_column_solid(x, z - 1);
    if (z + 1 < map_dim_z)
        covered &= map_column_solid(x, z + 1);
    return m & ~covered;
}

uint32_t map_color_crc(void) {
    uint32_t crc = 0;
    uint32_t colors[64];
    uint8_t bytes[64 * 3];
    for (int z = 0; z < map_dim_z; z++)
        for (int x = 0; x < map_dim_x; x++) {
            uint64_t m = map_column_showing(x, z);
            map_column_colors(x, z, m, colors);
            size_t n = 0;
            for (uint64_t cells = m; cells; cells &= cells - 1) {
                uint32_t c = colors[__builtin_ctzll(cells)];
                bytes[n++] = (uint8_t)c;
                bytes[n++] = (uint8_t)(c >> 8);
                bytes[n++] = (uint8_t)(c >> 16);
            }
            crc = (uint32_t)libdeflate_crc32(crc, bytes, n);
        }
    return crc;
}

void map_column_colors(int x, int z, uint64_t cells, uint32_t out[64]) {
    if (!map_inside(x, 0, z)) {
        for (; cells; cells &= cells - 1)
            out[__builtin_ctzll(cells)] = MAP_AIR;
        return;
    }
    map_read_guard guard(x, z);
    const uint32_t* column = map_voxels + map_index(x, 0, z);
    for (; cells; cells &= cells - 1) {
        int y = __builtin_ctzll(cells);
        out[y] = column[(size_t)y * MAP_LAYER];
    }
}

void map_solid_rebuild(void) {
    for (size_t c = 0; c < MAP_LAYER; c++) {
        uint64_t m = 0;
        for (int y = 0; y < MAP_Y; y++)
            m |= (uint64_t)(map_voxels[c + (size_t)y * MAP_LAYER] != MAP_AIR) << y;
        std::atomic_ref<uint64_t>(map_solid[c]).store(m, std::memory_order_release);
    }
}

// Marks every chunk whose mesh reads (x, z): the mesher samples one voxel
// beyond its chunk, diagonals too (the occlusion of faces' corners), and
// wraps at the map edges.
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
    // The diagonal neighbours across the map edges.
    int wrap_x = x == 0 ? MAP_X - 1 : x == MAP_X - 1 ? 0 : -1;
    int wrap_z = z == 0 ? MAP_Z - 1 : z == MAP_Z - 1 ? 0 : -1;
    if (wrap_x >= 0 && wrap_z >= 0)
        chunk_mark_dirty(wrap_x, 0, wrap_z);
    if (wrap_x >= 0 && low_z)
        chunk_mark_dirty(wrap_x, 0, z - 1);
    if (wrap_x >= 0 && high_z)
        chunk_mark_dirty(wrap_x, 0, z + 1);
    if (wrap_z >= 0 && low_x)
        chunk_mark_dirty(x - 1, 0, wrap_z);
    if (wrap_z >= 0 && high_x)
        chunk_mark_dirty(x + 1, 0, wrap_z);
}

void map_set(int x, int y, int z, uint32_t value) {
    if (!map_inside(x, y, z))
        return;
    {
        map_write_guard guard(x, z);
        map_store_cell(x, y, z, value);
    }
    map_mark_neighbours(x, z);
}

void map_set_many(const int (*cells)[3], int count, uint32_t value) {
    for (int i = 0; i < count; i++)
        map_set(cells[i][0], cells[i][1], cells[i][2], value);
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

// ---- damage marks ----

bool map_damage_live(const map_damage* d) {
    return sim_clock_since(d->time) <= 10.0f;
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
        d->time = sim_clock_now();
        return d->damage;
    }
    d = &map_damage_table[0];
    for (map_damage& slot : map_damage_table) {
        if (!map_damage_live(&slot)) {
            d = &slot;
            break;
        }
    }
    *d = map_damage{x, y, z, (int8_t)map_damage_clamp(amount), sim_clock_now()};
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
    int depth = 0;      // where this span's air starts
    int bottom = 0;     // bottom colours the previous span puts above this one
    for (bool first = true;; first = false) {
        map_vxl_span sp;
        if (!map_vxl_read_span(r, &sp))
            return "span header past the end of the data";
        if (!first) {
            // Bottom colours end just above A; those above depth 0 are skipped.
            if (bottom > 0 && sp.a > MAP_Y)
                return "bottom colours below the bottom of the column";
            depth = sp.a;
        }
        int count = sp.e - sp.s + 1;
        if (count < 0)
            return "top run out of order";
        if (sp.s > depth && sp.s > MAP_Y)
            return "air below the bottom of the column";
        if (count > 0 && sp.e > MAP_Y - 1)
            return "top run below the bottom of the column";
        if (sp.n == 0)
            return map_vxl_skip(r, 4 * (size_t)count) ? nullptr : "colours past the end of the data";
        if (sp.n < 1 + count)
            return "span length shorter than its top colours";
        bottom = sp.n - 1 - count;
        if (!map_vxl_skip(r, 4 * (size_t)(sp.n - 1)))
            return "span runs past the end of the data";
    }
}

// The decoder's fast walk takes columns whose writes fall in order (air, top
// run, dirt, bottom run, next air), each depth once: the standard layout.
// Any other sound column is decoded as the plain serial algorithm does it:
// dirt everywhere, then every write in file order, the later one winning.

// Walks a column in the standard layout and tells the sink, top to bottom,
// which depths are air, which take colours from the data and which are left
// to dirt, each depth once. Returns false (the sink may have been told part
// of the column) when the column is not in that layout.
template <class Sink>
static bool map_vxl_walk_column(buffer_reader* r, Sink* sink) {
    int depth = 0;
    for (;;) {
        map_vxl_span sp{0, MAP_Y, MAP_Y - 1, 0};
        map_vxl_read_span(r, &sp);
        int count = sp.e - sp.s + 1;
        if (sp.s < depth || (count == 0 && !(sp.n == 0 && sp.s == MAP_Y)))
            return false;
        sink->air(depth, sp.s);
        sink->colors(sp.s, buffer_read_view(r, 4 * (size_t)count), count);
        if (sp.n == 0) {
            sink->dirt(sp.e + 1, MAP_Y);
            return true;
        }
        int bottom = sp.n - 1 - count;
        const uint8_t* colors = buffer_read_view(r, 4 * (size_t)bottom);
        buffer_reader next = *r;
        int a = buffer_read_view(&next, 4)[3];  // checked: the next header follows
        if (a - bottom <= sp.e || a > MAP_Y)
            return false;
        sink->dirt(sp.e + 1, a - bottom);
        sink->colors(a - bottom, colors, bottom);
        depth = a;
    }
}

// The serial algorithm on a checked column of any shape; `dirt` has already
// filled col. Depths outside 0..63 are skipped (the check lets through only
// the bottom colours above depth 0 of those).
static void map_vxl_serial_column(buffer_reader* r, uint32_t col[64], uint64_t* solid) {
    int depth = 0;
    for (;;) {
        map_vxl_span sp{0, MAP_Y, MAP_Y - 1, 0};
        map_vxl_read_span(r, &sp);
        for (int d = depth; d < sp.s && d < MAP_Y; d++)
            col[d] = MAP_AIR;
        int count = sp.e - sp.s + 1;
        const uint8_t* p = buffer_read_view(r, 4 * (size_t)count);
        for (int i = 0; i < count; i++)
            col[sp.s + i] = map_vxl_color(p + 4 * i);
        if (sp.n == 0)
            break;
        int bottom = sp.n - 1 - count;
        p = buffer_read_view(r, 4 * (size_t)bottom);
        buffer_reader next = *r;
        int a = buffer_read_view(&next, 4)[3];
        for (int i = 0; i < bottom; i++)
            if (a - bottom + i >= 0)
                col[a - bottom + i] = map_vxl_color(p + 4 * i);
        depth = a;
    }
    uint64_t m = 0;
    for (int d = 0; d < MAP_Y; d++)
        m |= (uint64_t)(col[d] != MAP_AIR) << (MAP_Y - 1 - d);
    *solid = m;
}

// Writes into a column indexed by depth (dirt as given) and keeps its
// solid mask (bit y = 63 - depth).
struct map_vxl_column_sink {
    uint32_t* col;
    uint32_t dirt_value;
    uint64_t solid;
    void air(int from, int to) {
        for (int d = from; d < to; d++)
            col[d] = MAP_AIR;
        if (to > from)
            solid &= ~(((~0ull) >> (MAP_Y - (to - from))) << (MAP_Y - to));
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
    buffer_reader start = *r;
    map_vxl_column_sink sink{col, dirt, ~0ull};
    if (map_vxl_walk_column(r, &sink))
        return;
    *r = start;
    for (int d = 0; d < MAP_Y; d++)
        col[d] = dirt;
    uint64_t solid;
    map_vxl_serial_column(r, col, &solid);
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

// Dirt with the draws of one column: the sink of the decoder.
struct map_vxl_dirt_sink : map_vxl_column_sink {
    uint32_t seed;    // rand state before this column's first draw
    uint32_t offset;  // the column's red and green jitter
    const uint32_t* base;
    const map_vxl_jump* jump;
    uint32_t at(int d) const {
        uint32_t s = seed * jump->mul[d + 1] + jump->add[d + 1];
        return base[d] + offset + ((s >> 16) & 7) * 0x010101u;
    }
    void dirt(int from, int to) {
        for (int d = from; d < to; d++)
            col[d] = at(d);
    }
};

// Columns are decoded 16 at a time into a small block (one column's depths
// contiguous), turned around in 4 x 4 pieces into a row buffer by depth,
// and each row leaves as 64 runs of 2 KiB, which go to memory with
// streaming stores. Writing a column straight into the store would touch
// 64 lines 1 MiB apart, all in the same cache sets; the row's pitch is
// padded for the same reason.
constexpr int MAP_VXL_BLOCK = 16;
constexpr int MAP_ROW_PITCH = MAP_X + 16;

static void map_vxl_block_to_row(const uint32_t (*block)[MAP_Y], uint32_t* row) {
#if defined(__SSE2__)
    for (int d = 0; d < MAP_Y; d += 4)
        for (int c = 0; c < MAP_VXL_BLOCK; c += 4) {
            __m128i r0 = _mm_load_si128((const __m128i*)&block[c][d]);
            __m128i r1 = _mm_load_si128((const __m128i*)&block[c + 1][d]);
            __m128i r2 = _mm_load_si128((const __m128i*)&block[c + 2][d]);
            __m128i r3 = _mm_load_si128((const __m128i*)&block[c + 3][d]);
            __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpackhi_epi32(r0, r1);
            __m128i t2 = _mm_unpacklo_epi32(r2, r3), t3 = _mm_unpackhi_epi32(r2, r3);
            _mm_store_si128((__m128i*)(row + (d + 0) * MAP_ROW_PITCH + c), _mm_unpacklo_epi64(t0, t2));
            _mm_store_si128((__m128i*)(row + (d + 1) * MAP_ROW_PITCH + c), _mm_unpackhi_epi64(t0, t2));
            _mm_store_si128((__m128i*)(row + (d + 2) * MAP_ROW_PITCH + c), _mm_unpacklo_epi64(t1, t3));
            _mm_store_si128((__m128i*)(row + (d + 3) * MAP_ROW_PITCH + c), _mm_unpackhi_epi64(t1, t3));
        }
#else
    for (int d = 0; d < MAP_Y; d++)
        for (int c = 0; c < MAP_VXL_BLOCK; c++)
            row[d * MAP_ROW_PITCH + c] = block[c][d];
#endif
}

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

// rand_next k steps ahead of any state, for the first draw of a row.
static void map_vxl_jump_far(uint64_t k, uint32_t* mul, uint32_t* add) {
    uint32_t m = 1, a = 0, bm = 214013u, ba = 2531011u;
    for (; k; k >>= 1) {
        if (k & 1) {
            m *= bm;
            a = a * bm + ba;
        }
        ba = ba * bm + ba;
        bm *= bm;
    }
    *mul = m;
    *add = a;
}

// Rows z0 .. z1 - 1, the first starting at byte `start` with rand state
// `seed`, through the caller's row buffer (MAP_Y x MAP_ROW_PITCH, aligned to
// 64). `solid` (one mask per column) may be null.
static void map_vxl_decode_rows(const uint8_t* data, size_t length, size_t start, int z0, int z1, uint32_t seed,
                                uint32_t* store, uint64_t* solid, uint32_t* row) {
    static const map_vxl_jump jump = map_vxl_jump_make();
    uint32_t base[MAP_Y];
    for (int d = 0; d < MAP_Y; d++)
        base[d] = map_vxl_dirt(4, 4, d, 0);
    alignas(64) uint32_t block[MAP_VXL_BLOCK][MAP_Y];
    map_vxl_dirt_sink sink;
    sink.seed = seed;
    sink.base = base;
    sink.jump = &jump;
    buffer_reader r = buffer_reader_make(data, length);
    r.pos = start;
    for (int z = z0; z < z1; z++) {
        for (int x0 = 0; x0 < MAP_X; x0 += MAP_VXL_BLOCK) {
            for (int c = 0; c < MAP_VXL_BLOCK; c++) {
                int x = x0 + c;
                sink.col = block[c];
                sink.solid = ~0ull;
                sink.offset = (uint32_t)std::abs(x % 8 - 4) * 4 | (uint32_t)std::abs(z % 8 - 4) * 4 << 8;
                buffer_reader column = r;
                if (!map_vxl_walk_column(&r, &sink)) {
                    r = column;
                    for (int d = 0; d < MAP_Y; d++)
                        block[c][d] = sink.at(d);
                    map_vxl_serial_column(&r, block[c], &sink.solid);
                }
                sink.seed = sink.seed * jump.mul[MAP_Y] + jump.add[MAP_Y];
                if (solid)
                    std::atomic_ref<uint64_t>(solid[(size_t)z * MAP_X + x]).store(sink.solid, std::memory_order_relaxed);
            }
            map_vxl_block_to_row(block, row + x0);
        }
        map_vxl_flush_row(row, store + (size_t)z * MAP_X);
    }
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

// A whole-map decode on several threads. The helpers start before the check
// so that they are running by the time it ends; then every thread, the
// caller included, takes groups of rows from one counter until none are
// left, so a thread the system holds back delays only the group it holds.
// Each group's first draw is found by jumping the generator, so the colours
// are those of one serial pass.
constexpr int MAP_VXL_GROUP_ROWS = 8;

struct map_vxl_job {
    const uint8_t* data = nullptr;
    size_t length = 0;
    const size_t* row_start = nullptr;
    uint32_t* store = nullptr;
    uint64_t* solid = nullptr;
    uint32_t seed0 = 0;
    int rows = MAP_Z;
    std::atomic<int> next_group{0};
    // 0 waiting for the check, 1 decode, 2 nothing to do (map rejected).
    std::atomic<int> state{0};
    std::thread helpers[8];
    int helper_count = 0;
};

static void map_vxl_job_work(map_vxl_job* job) {
    job->state.wait(0, std::memory_order_acquire);
    if (job->state.load(std::memory_order_acquire) != 1)
        return;
    alignas(64) uint32_t row[MAP_Y * MAP_ROW_PITCH];
    for (;;) {
        int g = job->next_group.fetch_add(1, std::memory_order_relaxed);
        int z0 = g * MAP_VXL_GROUP_ROWS;
        if (z0 >= job->rows)
            return;
        uint32_t mul, add;
        map_vxl_jump_far((uint64_t)z0 * MAP_X * MAP_Y, &mul, &add);
        map_vxl_decode_rows(job->data, job->length, job->row_start[z0], z0,
                            std::min(z0 + MAP_VXL_GROUP_ROWS, job->rows),
                            job->seed0 * mul + add, job->store, job->solid, row);
    }
}

static int map_vxl_thread_count(void) {
    unsigned cores = std::thread::hardware_concurrency();
    return map_decode_threads > 0 ? std::min(8, map_decode_threads) : (cores >= 4 ? (int)std::min(8u, cores / 2) : 1);
}

static void map_vxl_job_start(map_vxl_job* job) {
    int threads = map_vxl_thread_count();
    for (int i = 0; i < threads - 1; i++) {
        try {
            job->helpers[i] = std::thread(map_vxl_job_work, job);
            job->helper_count = i + 1;
        } catch (const std::system_error&) {
            break;  // no thread to be had: the caller does the rest
        }
    }
}

// state 1 decodes (the caller's arguments set first), 2 sends the helpers home.
static void map_vxl_job_finish(map_vxl_job* job, int state) {
    job->state.store(state, std::memory_order_release);
    job->state.notify_all();
    if (state == 1)
        map_vxl_job_work(job);
    for (int i = 0; i < job->helper_count; i++)
        job->helpers[i].join();
    if (state == 1) {
        uint32_t mul, add;
        map_vxl_jump_far((uint64_t)job->rows * MAP_X * MAP_Y, &mul, &add);
        rand_seed = (int)(job->seed0 * mul + add);
    }
}

// The check's walk over one column without the reader's bookkeeping: the new
// offset when map_vxl_check_column accepts the column at `pos`, or SIZE_MAX
// when it might not (then that function decides, and names the reason).
static size_t map_vxl_check_column_fast(const uint8_t* data, size_t length, size_t pos) {
    constexpr size_t FAIL = SIZE_MAX;
    int depth = 0, bottom = 0;
    for (bool first = true;; first = false) {
        if (length - pos < 4)
            return FAIL;
        const uint8_t* h = data + pos;
        pos += 4;
        int n = h[0], s = h[1], e = h[2];
        if (!first) {
            if (bottom > 0 && h[3] > MAP_Y)
                return FAIL;
            depth = h[3];
        }
        int count = e - s + 1;
        if (count < 0 || (s > depth && s > MAP_Y) || (count > 0 && e > MAP_Y - 1))
            return FAIL;
        if (n == 0)
            return length - pos < 4 * (size_t)count ? FAIL : pos + 4 * (size_t)count;
        if (n < 1 + count || length - pos < 4 * (size_t)(n - 1))
            return FAIL;
        bottom = n - 1 - count;
        pos += 4 * (size_t)(n - 1);
    }
}

// row_start (may be null) gets the byte offset of each row of columns.
static const char* map_vxl_check(const uint8_t* data, size_t length, int rows, int* column, size_t* row_start) {
    buffer_reader r = buffer_reader_make(data, length);
    for (*column = 0; *column < rows * MAP_X; (*column)++) {
        if (row_start && *column % MAP_X == 0)
            row_start[*column / MAP_X] = r.pos;
        size_t next = map_vxl_check_column_fast(r.data, r.size, r.pos);
        if (next != SIZE_MAX) {
            r.pos = next;
            continue;
        }
        const char* why = map_vxl_check_column(&r);
        if (why)
            return why;
    }
    return buffer_remaining(&r) ? "data left after the last column" : nullptr;
}

int map_load_vxl(const uint8_t* data, size_t length, uint32_t* store) {
    return map_load_vxl_rows(data, length, store, MAP_Z);
}

int map_install(const uint8_t* data, size_t length) {
    if (!map_load_vxl(data, length, map_voxels))
        return 0;
    chunk_remesh_all();
    return 1;
}

int map_load_vxl_rows(const uint8_t* data, size_t length, uint32_t* store, int rows) {
    if (rows < 1 || rows > MAP_Z) {
        LOG_ERROR("Rejected VXL map: %d rows of columns", rows);
        return 0;
    }
    if (!store) {
        LOG_ERROR("Rejected VXL map: no store to decode into");
        return 0;
    }
    // Only the live store has locks and solid masks; tools decode into
    // their own buffers.
    bool live = store == map_voxels && map_column_locks;
    bool locked = live && map_locking;
    map_vxl_job job;
    map_vxl_job_start(&job);
    int column = 0;
    size_t row_start[MAP_Z];
    const char* why = map_vxl_check(data, length, rows, &column, row_start);
    if (why)
        map_vxl_job_finish(&job, 2);
    if (why && column == rows * MAP_X) {
        // Every column was sound: there is no column to name.
        LOG_ERROR("Rejected VXL map (%zu bytes): %s", length, why);
        return 0;
    }
    if (why) {
        LOG_ERROR("Rejected VXL map (%zu bytes): column %d (x %d, z %d): %s", length, column,
                  column % MAP_X, column / MAP_X, why);
        return 0;
    }
    if (locked)
        map_load_gate_close();
    job.data = data;
    job.length = length;
    job.row_start = row_start;
    job.store = store;
    job.solid = live ? map_solid : nullptr;
    job.seed0 = (uint32_t)rand_seed;
    job.rows = rows;
    map_vxl_job_finish(&job, 1);
    if (locked)
        map_load_gate_open();
    return 1;
}
