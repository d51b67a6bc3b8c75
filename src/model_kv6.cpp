// KV6 files as read: the header, the voxel entries and the column table,
// checked against the file's length before anything is taken from them.
// No GL: the loader is core code.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "buffer.h"
#include "log.h"
#include "model_kv6.h"

// Built on the first call and kept. z climbs in equal steps of 2/255 from -0.99608 to 0.99608,
// crossing 0 at entry 127, while the angle advances by the golden angle, about 2.4 radians; r
// keeps the length at 1.
const std::array<std::array<float, 3>, 256>& kv6_normal_table(void) {
    static const std::array<std::array<float, 3>, 256> table = [] {
        std::array<std::array<float, 3>, 256> t{};
        const double golden = 3.14159265358979323846 * (3.0 - sqrt(5.0));
        auto round5 = [](double v) { return (float)(round(v * 100000.0) / 100000.0); };
        for (int i = 0; i < 255; i++) {
            double z = (2.0 * i + 1.0) / 255.0 - 1.0;
            double r = sqrt(1.0 - z * z);
            double angle = i * golden;
            t[i] = {round5(r * cos(angle)), round5(r * sin(angle)), round5(z)};
        }
        t[255] = {0, 0, 1};
        return t;
    }();
    return table;
}

static int8_t kv6_normal_byte(float v) {
    // 0.5 gives 64. 1.0 gives 128, which does not fit and would wrap to -128 in the cast, so the
    // clamp makes it 127.
    int b = (int)(v * 128.0f);
    return (int8_t)std::clamp(b, -128, 127);
}

// The file's z points down, so it is negated to become GL's height, and the file's y becomes
// depth. Entry 255, (0, 0, 1), comes out as (0, -128, 0).
void kv6_normal_bytes(int index, int8_t out[3]) {
    const auto& n = kv6_normal_table()[index & 255];
    out[0] = kv6_normal_byte(n[0]);
    out[1] = kv6_normal_byte(-n[2]);
    out[2] = kv6_normal_byte(n[1]);
}

// voxels must be null or come from malloc, so a model has to be zeroed before its first load.
void kv6_clear(kv6_data* m) {
    free(m->voxels);
    m->voxels = nullptr;
    m->voxel_count = 0;
    m->xsiz = m->ysiz = m->zsiz = 0;
    m->xpiv = m->ypiv = m->zpiv = 0;
}

// Sizes beyond what the int16 voxel coordinates can hold are not a model.
static constexpr uint32_t kv6_max_side = 32767;

// The sizes stay 32 bits wide until they have been checked, since kv6_data holds only 16. Here
// zpiv still counts from the top.
struct kv6_header {
    uint32_t xsiz, ysiz, zsiz;
    float xpiv, ypiv, zpiv;
    uint32_t numvoxs;
};

static bool kv6_fail(kv6_data* m, const char* name, const char* why) {
    LOG_WARN("%s: %s; the model stays empty", name, why);
    kv6_clear(m);
    return false;
}

// Sums the column counts; false when they claim more voxels than the entry
// table holds or than the box can.
static bool kv6_column_total(const uint8_t* columns, const kv6_header& h, uint64_t* total) {
    buffer_reader r = buffer_reader_make(columns, (size_t)h.xsiz * h.ysiz * 2);
    uint64_t sum = 0;
    for (uint64_t i = 0; i < (uint64_t)h.xsiz * h.ysiz; i++)
        sum += buffer_read_u16(&r);
    *total = sum;
    // The first limit keeps kv6_fill inside the entry table. Fewer voxels than numvoxs are
    // accepted, and the surplus entries go unread.
    return sum <= h.numvoxs && sum <= (uint64_t)h.xsiz * h.ysiz * h.zsiz;
}

// Entries carry no x or y: their place follows from the column counts, with y running fastest. The
// loops must keep that order, and voxels must already have room for the sum of the counts.
static void kv6_fill(kv6_data* m, const uint8_t* entries, const uint8_t* columns, const kv6_header& h) {
    buffer_reader e = buffer_reader_make(entries, (size_t)h.numvoxs * 8);
    buffer_reader c = buffer_reader_make(columns, (size_t)h.xsiz * h.ysiz * 2);
    int n = 0;
    for (uint32_t x = 0; x < h.xsiz; x++)
        for (uint32_t y = 0; y < h.ysiz; y++) {
            int count = buffer_read_u16(&c);
            for (int k = 0; k < count; k++) {
                uint32_t color = buffer_read_u32(&e);
                uint16_t z = buffer_read_u16(&e);
                uint8_t visfaces = buffer_read_u8(&e);
                uint8_t normal = buffer_read_u8(&e);
                kv6_voxel* v = &m->voxels[n++];
                v->x = (int16_t)x;
                v->y = (int16_t)y;
                // Turns the file's z, counted from the top, into one from the bottom: with zsiz
                // 10, 0 becomes 9 and 9 becomes 0.
                v->z = (int16_t)((int)h.zsiz - 1 - (int)z);
                v->visfaces = visfaces;
                // The colour's own high byte is dropped to make room for the normal index.
                v->color = (uint32_t)normal << 24 | (color & 0xFFFFFF);
            }
        }
    m->voxel_count = n;
}

bool kv6_load(kv6_data* m, const uint8_t* data, size_t length, const char* name) {
    // Clearing first releases the voxels of an earlier load.
    kv6_clear(m);
    buffer_reader r = buffer_reader_make(data, data ? length : 0);
    buffer_skip(&r, 4);
    kv6_header h;
    h.xsiz = buffer_read_u32(&r);
    h.ysiz = buffer_read_u32(&r);
    h.zsiz = buffer_read_u32(&r);
    h.xpiv = buffer_read_f32(&r);
    h.ypiv = buffer_read_f32(&r);
    h.zpiv = buffer_read_f32(&r);
    h.numvoxs = buffer_read_u32(&r);
    if (r.overflow)
        return kv6_fail(m, name, "file ends inside the header");
    // Checked before the sizes are multiplied: at the limit a column table is 32767 x 32767 x 2
    // bytes, just under 2 GiB.
    if (h.xsiz > kv6_max_side || h.ysiz > kv6_max_side || h.zsiz > kv6_max_side)
        return kv6_fail(m, name, "model size out of range");
    const uint8_t* entries = buffer_read_view(&r, (size_t)h.numvoxs * 8);
    // Steps over one 4-byte value per x; the column counts alone are enough to place the voxels.
    buffer_skip(&r, (size_t)h.xsiz * 4);
    const uint8_t* columns = buffer_read_view(&r, (size_t)h.xsiz * h.ysiz * 2);
    if (r.overflow || !entries || !columns)
        return kv6_fail(m, name, "file ends inside the voxel tables");
    uint64_t total = 0;
    if (!kv6_column_total(columns, h, &total))
        return kv6_fail(m, name, "column counts do not match the voxel table");
    // A model without voxels still gets a non-null block, so the allocation check does not take it
    // for a failure.
    m->voxels = (kv6_voxel*)malloc(std::max<size_t>((size_t)total, 1) * sizeof(kv6_voxel));
    LOG_CHECK_ALLOC(m->voxels);
    m->xsiz = (uint16_t)h.xsiz;
    m->ysiz = (uint16_t)h.ysiz;
    m->zsiz = (uint16_t)h.zsiz;
    m->xpiv = h.xpiv;
    m->ypiv = h.ypiv;
    // The pivot is flipped to match the voxels. With zsiz 20 and a file pivot of 5 it becomes 15;
    // the top voxel, now z 19, starts 4 above it, just as in the file.
    m->zpiv = (float)h.zsiz - h.zpiv;
    kv6_fill(m, entries, columns, h);
    return true;
}

