// The KV6 layout as the engine reads it: header, surface voxels column by
// column (x outer, y inner, top first), per-slice and per-column counts.
#include <cmath>

#include "assetgen.h"
#include "buffer.h"
#include "log.h"

// Converts voxel models to KV6 bytes and back, and holds the normal table both directions share.
// Encoding drops air and fully enclosed cells, estimates an outward direction for the rest and
// stores it as the index of the closest table entry. The model's z points up while the file's
// points down, so depth, pivot and normal are each flipped on the way out. Stored voxels carry no
// x or y: decoding recovers them from the column counts, so voxels and counts must be written in
// the same x, then y order.
static std::array<kv6_normal, 256> kv6file_build_normals(void) {
    std::array<kv6_normal, 256> t{};
    const double golden = M_PI * (3.0 - std::sqrt(5.0));
    // A golden-angle spiral: z climbs in even steps from -254/255 at i = 0 through 0 at i = 127 to
    // 254/255, so r never reaches zero.
    for (int i = 0; i < 255; i++) {
        double z = (2.0 * i + 1.0) / 255.0 - 1.0;
        double r = std::sqrt(1.0 - z * z);
        double a = i * golden;
        // Rounded to five decimals as the engine's table is.
        t[i] = {(float)(std::round(r * std::cos(a) * 1e5) / 1e5), (float)(std::round(r * std::sin(a) * 1e5) / 1e5),
                (float)(std::round(z * 1e5) / 1e5)};
    }
    // The spiral stops short of the pole, so the last index holds exact +z, which is straight down
    // in the file's frame.
    t[255] = {0, 0, 1};
    return t;
}

const std::array<kv6_normal, 256>& kv6file_normals(void) {
    static const std::array<kv6_normal, 256> table = kv6file_build_normals();
    return table;
}

static bool kv6file_solid(const voxel_model* m, int x, int y, int z) {
    return voxel_get(m, x, y, z) != VOXEL_AIR;
}

// Face bits in the engine's order; z is up here, the file's z points down.
static uint8_t kv6file_faces(const voxel_model* m, int x, int y, int z) {
    // A set bit means the neighbour on that side is air: a lone voxel gives 0x3F, an enclosed one
    // 0.
    uint8_t f = 0;
    f |= kv6file_solid(m, x - 1, y, z) ? 0 : 0x01;
    f |= kv6file_solid(m, x + 1, y, z) ? 0 : 0x02;
    f |= kv6file_solid(m, x, y - 1, z) ? 0 : 0x04;
    f |= kv6file_solid(m, x, y + 1, z) ? 0 : 0x08;
    f |= kv6file_solid(m, x, y, z + 1) ? 0 : 0x10;
    f |= kv6file_solid(m, x, y, z - 1) ? 0 : 0x20;
    return f;
}

// The surface direction: away from the solid cells around, weighted by
// nearness; thin plates fall back to their open faces.
static void kv6file_estimate(const voxel_model* m, int x, int y, int z, uint8_t faces, double n[3]) {
    n[0] = n[1] = n[2] = 0;
    for (int dx = -2; dx <= 2; dx++) {
        for (int dy = -2; dy <= 2; dy++) {
            for (int dz = -2; dz <= 2; dz++) {
                int d2 = dx * dx + dy * dy + dz * dz;
                // Dividing the offset by its squared length leaves a pull of 1/distance: a
                // neighbour one cell away counts 1, one two cells away 0.5.
                if (d2 == 0 || !kv6file_solid(m, x + dx, y + dy, z + dz))
                    continue;
                n[0] -= dx / (double)d2;
                n[1] -= dy / (double)d2;
                n[2] -= dz / (double)d2;
            }
        }
    }
    // Opposite open faces cancel per axis. With faces 0x12, +x and up are open and the result is
    // (1, 0, 1).
    double face[3] = {(double)((faces >> 1 & 1) - (faces & 1)), (double)((faces >> 3 & 1) - (faces >> 2 & 1)),
                      (double)((faces >> 4 & 1) - (faces >> 5 & 1))};
    double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // A direction pointing into the model (or none) is replaced by the open faces.
    if (len < 0.5 || n[0] * face[0] + n[1] * face[1] + n[2] * face[2] < 0) {
        n[0] = face[0];
        n[1] = face[1];
        n[2] = face[2];
    }
    // In a one-cell plate the neighbours and the two open sides both cancel, so straight up is
    // chosen.
    if (n[0] == 0 && n[1] == 0 && n[2] == 0)
        n[2] = 1;
}

static uint8_t kv6file_nearest_normal(const double up_frame[3]) {
    // The table's z points down.
    double v[3] = {up_frame[0], up_frame[1], -up_frame[2]};
    const auto& table = kv6file_normals();
    int best = 0;
    // The largest dot product wins, and ties keep the lower index. The input needs no normalising,
    // since its length scales every product alike.
    double best_dot = -1e9;
    for (int i = 0; i < 256; i++) {
        double d = v[0] * table[i].x + v[1] * table[i].y + v[2] * table[i].z;
        if (d > best_dot) {
            best_dot = d;
            best = i;
        }
    }
    return (uint8_t)best;
}

std::vector<uint8_t> kv6file_encode(const voxel_model* m) {
    struct entry {
        uint32_t colour;
        uint16_t z;
        uint8_t faces, normal;
    };
    std::vector<entry> voxels;
    std::vector<uint16_t> columns((size_t)m->sx * m->sy, 0);
    std::vector<uint32_t> slices(m->sx, 0);
    for (int x = 0; x < m->sx; x++) {
        for (int y = 0; y < m->sy; y++) {
            // Top first: the file's z counts down from the top.
            for (int z = m->sz - 1; z >= 0; z--) {
                uint32_t c = voxel_get(m, x, y, z);
                if (c == VOXEL_AIR)
                    continue;
                uint8_t faces = kv6file_faces(m, x, y, z);
                // Enclosed voxels can't be seen and are left out: a solid 3 x 3 x 3 cube stores 26
                // entries.
                if (!faces)
                    continue;
                double n[3];
                kv6file_estimate(m, x, y, z, faces, n);
                voxels.push_back({0x80000000u | (c & 0xFFFFFF), (uint16_t)(m->sz - 1 - z), faces, kv6file_nearest_normal(n)});
                columns[(size_t)x * m->sy + y]++;
                slices[x]++;
            }
        }
    }
    // The header takes 32 bytes: magic 4, sizes 12, pivots 12, count 4. A full 2 x 3 x 4 model has
    // 24 exposed voxels and needs 32 + 192 + 8 + 12 = 244.
    size_t size = 32 + 8 * voxels.size() + 4 * (size_t)m->sx + 2 * columns.size();
    std::vector<uint8_t> bytes(size);
    buffer_writer w = buffer_writer_make(bytes.data(), bytes.size());
    buffer_write_bytes(&w, "Kvxl", 4);
    buffer_write_u32(&w, (uint32_t)m->sx);
    buffer_write_u32(&w, (uint32_t)m->sy);
    buffer_write_u32(&w, (uint32_t)m->sz);
    buffer_write_f32(&w, m->px);
    buffer_write_f32(&w, m->py);
    // The pivot height is measured from the top in the file: sz 10 with pz 2 is written as 8.
    buffer_write_f32(&w, (float)m->sz - m->pz);
    buffer_write_u32(&w, (uint32_t)voxels.size());
    for (const entry& e : voxels) {
        buffer_write_u32(&w, e.colour);
        buffer_write_u16(&w, e.z);
        buffer_write_u8(&w, e.faces);
        buffer_write_u8(&w, e.normal);
    }
    for (uint32_t n : slices)
        buffer_write_u32(&w, n);
    for (uint16_t n : columns)
        buffer_write_u16(&w, n);
    if (w.overflow || w.pos != size)
        LOG_ERROR("%s: KV6 layout size mismatch", m->name.c_str());
    return bytes;
}

// The header fields of out are filled before they are checked, so its contents count only when
// this returns true.
bool kv6file_decode(const uint8_t* data, size_t size, kv6file_model* out) {
    buffer_reader r = buffer_reader_make(data, size);
    char magic[4];
    buffer_read_bytes(&r, magic, 4);
    out->xsiz = buffer_read_u32(&r);
    out->ysiz = buffer_read_u32(&r);
    out->zsiz = buffer_read_u32(&r);
    out->xpiv = buffer_read_f32(&r);
    out->ypiv = buffer_read_f32(&r);
    out->zpiv = buffer_read_f32(&r);
    uint32_t count = buffer_read_u32(&r);
    if (r.overflow || magic[0] != 'K' || magic[1] != 'v' || magic[2] != 'x' || magic[3] != 'l') {
        LOG_ERROR("KV6: not a KV6 header");
        return false;
    }
    // Dividing the remaining bytes avoids the 32-bit wrap that count * 8 could have, and bounds
    // the allocation below.
    if (out->xsiz > 1024 || out->ysiz > 1024 || out->zsiz > 1024 || count > buffer_remaining(&r) / 8) {
        LOG_ERROR("KV6: sizes or voxel count do not fit the file");
        return false;
    }
    std::vector<kv6file_voxel> entries(count);
    for (auto& v : entries) {
        v.colour = buffer_read_u32(&r) & 0xFFFFFF;
        v.z = buffer_read_u16(&r);
        v.visfaces = buffer_read_u8(&r);
        v.normal = buffer_read_u8(&r);
    }
    // The slice totals add nothing to the column counts, which alone place every voxel.
    buffer_skip(&r, 4 * (size_t)out->xsiz);
    out->voxels.clear();
    size_t next = 0;
    for (uint32_t x = 0; x < out->xsiz; x++) {
        for (uint32_t y = 0; y < out->ysiz; y++) {
            uint16_t n = buffer_read_u16(&r);
            // next never exceeds count, so the subtraction can't wrap, and the test keeps the
            // inner loop within entries.
            if (r.overflow || n > count - next) {
                LOG_ERROR("KV6: column counts exceed the voxel entries");
                return false;
            }
            for (uint16_t i = 0; i < n; i++) {
                kv6file_voxel v = entries[next++];
                v.x = (int)x;
                v.y = (int)y;
                out->voxels.push_back(v);
            }
        }
    }
    // Entries left over belong to no column, so the file is rejected.
    if (r.overflow || next != count) {
        LOG_ERROR("KV6: column counts do not add up to the voxel count");
        return false;
    }
    return true;
}
