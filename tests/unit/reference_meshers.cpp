// The meshers as they were before the solid masks: each copies its 18 x 18
// columns and tests every cell; the naive one reads sunlight from the map.
#include <cstdlib>
#include <cstring>

#include "map.h"
#include "reference.h"

namespace {

constexpr int CHUNK_SIZE = 16;
constexpr int CHUNK_MAP = 512;
constexpr int CHUNK_HEIGHT = 64;
// Air is a match of the whole 32-bit word, so white with another top byte, such as 0x00FFFFFF, is
// still solid.
constexpr uint32_t CHUNK_AIR = 0xFFFFFFFFu;

struct chunk_scratch;

// State of one meshing job. capacity counts quads, not vertices or bytes, and covers both buffers.
// The buffers and the scratch start null, are allocated on demand and are released by
// reference_result.
struct chunk_worker {
    int chunk_x, chunk_z;
    int16_t* vertices = nullptr;
    uint8_t* colors = nullptr;
    int vertex_count = 0;
    int max_height = 0;
    int capacity = 0;
    chunk_scratch* scratch = nullptr;
};


// One chunk's columns and the ring of neighbours around it (wrapped at the
// map edges), read column by column under each column's read lock. Meshing
// from the copy holds no lock, so it can never deadlock with a map load.
struct chunk_columns {
    uint32_t v[(CHUNK_SIZE + 2) * (CHUNK_SIZE + 2)][CHUNK_HEIGHT];
};

// The remainder keeps the sign of v, hence the second step: -1 gives -1 + 512 = 511, and 512 gives
// 0.
int chunk_wrap(int v) {
    return ((v % CHUNK_MAP) + CHUNK_MAP) % CHUNK_MAP;
}

// The +1 offsets make room for the ring: local (-1, -1) lands in column 0, (0, 0) in 1 * 18 + 1 =
// 19 and (16, 16) in 17 * 18 + 17 = 323.
void chunk_copy_columns(int chunk_x, int chunk_z, chunk_columns* c) {
    for (int lz = -1; lz <= CHUNK_SIZE; lz++)
        for (int lx = -1; lx <= CHUNK_SIZE; lx++)
            map_column_copy(chunk_wrap(chunk_x + lx), chunk_wrap(chunk_z + lz),
                            c->v[(lz + 1) * (CHUNK_SIZE + 2) + lx + 1]);
}

// Local coordinates: lx, lz in -1..16, y any (outside 0..63 is air).
inline uint32_t chunk_voxel(const chunk_columns* c, int lx, int y, int lz) {
    // Only y is checked, because the copy has a ring of neighbours in x and z but none above or
    // below.
    if (y < 0 || y >= CHUNK_HEIGHT)
        return CHUNK_AIR;
    return c->v[(lz + 1) * (CHUNK_SIZE + 2) + lx + 1][y];
}

inline bool chunk_air(const chunk_columns* c, int lx, int y, int lz) {
    return chunk_voxel(c, lx, y, lz) == CHUNK_AIR;
}

// ---- Faces ---------------------------------------------------------------

enum { FACE_NEG_Z, FACE_POS_Z, FACE_NEG_X, FACE_POS_X, FACE_TOP, FACE_BOTTOM, FACE_COUNT };

// Corners of each face, in emission order: per corner whether x, y, z sit
// at the low (0) or high (1) side of the cell or rectangle.
constexpr uint8_t chunk_face_corners[FACE_COUNT][4][3] = {
    {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}},  // -z
    {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},  // +z
    {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}},  // -x
    {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}},  // +x
    {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}},  // top
    {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}},  // bottom
};

// Both tables are indexed by face. The products are truncated to bytes, so the factors and their
// types decide the exact output: 255 * 0.7 = 178.5 is stored as 178.
constexpr float chunk_naive_factor[FACE_COUNT] = {0.875f, 0.625f, 0.75f, 0.75f, 1.0f, 0.5f};
constexpr double chunk_greedy_factor[FACE_COUNT] = {0.7, 0.6, 0.9, 0.8, 1.0, 0.5};

// Expects a solid cell inside the chunk. Bottom faces at y 0 are never exposed, although
// chunk_voxel reports air below them, while top faces at y 63 always are.
inline bool chunk_exposed(const chunk_columns* c, int lx, int y, int lz, int face) {
    switch (face) {
        case FACE_NEG_Z: return chunk_air(c, lx, y, lz - 1);
        case FACE_POS_Z: return chunk_air(c, lx, y, lz + 1);
        case FACE_NEG_X: return chunk_air(c, lx - 1, y, lz);
        case FACE_POS_X: return chunk_air(c, lx + 1, y, lz);
        case FACE_TOP: return y == CHUNK_HEIGHT - 1 || chunk_air(c, lx, y + 1, lz);
        default: return y > 0 && chunk_air(c, lx, y - 1, lz);
    }
}

// ---- Output buffers --------------------------------------------------------

void chunk_reserve(chunk_worker* w, int quads, const char* caller) {
    // Buffers never shrink, and a request for 0 quads on a new worker leaves both pointers null.
    if (quads <= w->capacity)
        return;
    // A quad takes 4 corners of 3 values: 12 int16_t, or 24 bytes, of position and 12 bytes of
    // colour.
    void* v = realloc(w->vertices, (size_t)quads * 24);
    if (v)
        w->vertices = (int16_t*)v;
    void* c = v ? realloc(w->colors, (size_t)quads * 12) : nullptr;
    if (!v || !c) {
        abort();
    }
    w->colors = (uint8_t*)c;
    w->capacity = quads;
}

// Writes quad number `quad` spanning lo..hi (world coordinates) in one colour.
void chunk_write_quad(chunk_worker* w, int quad, int face, const int lo[3], const int hi[3],
                             const uint8_t rgb[3]) {
    // Both pointers advance 12 elements per quad, so quad 3 starts at element 36 in either buffer.
    int16_t* v = w->vertices + (size_t)quad * 12;
    uint8_t* c = w->colors + (size_t)quad * 12;
    for (int k = 0; k < 4; k++) {
        for (int a = 0; a < 3; a++) {
            v[k * 3 + a] = (int16_t)(chunk_face_corners[face][k][a] ? hi[a] : lo[a]);
            c[k * 3 + a] = rgb[a];
        }
    }
}

// Red sits in the low byte and the top byte is dropped: 0x00E02010 gives 0x10, 0x20, 0xE0.
void chunk_channels(uint32_t value, uint8_t out[3]) {
    out[0] = value & 0xFF;
    out[1] = (value >> 8) & 0xFF;
    out[2] = (value >> 16) & 0xFF;
}

// ---- Naive mesher ----------------------------------------------------------

chunk_columns* chunk_scratch_columns(chunk_worker* w, const char* caller);

// Emits one unit quad for each exposed face, without merging. Quads follow the loop order z, x, y,
// face, so swapping loops would change the bytes that the tests compare.
void ref_generate_naive(chunk_worker* w) {
    chunk_columns& cols = *chunk_scratch_columns(w, "chunk_generate_naive");
    chunk_copy_columns(w->chunk_x, w->chunk_z, &cols);
    int quads = 0, highest = 0;
    for (int lz = 0; lz < CHUNK_SIZE; lz++)
        for (int lx = 0; lx < CHUNK_SIZE; lx++)
            for (int y = 0; y < CHUNK_HEIGHT; y++) {
                uint32_t value = chunk_voxel(&cols, lx, y, lz);
                if (value == CHUNK_AIR)
                    continue;
                if (y > highest)
                    highest = y;
                int x = w->chunk_x + lx, z = w->chunk_z + lz;
                bool have_shade = false;
                uint8_t shaded[3] = {0, 0, 0};
                for (int face = 0; face < FACE_COUNT; face++) {
                    if (!chunk_exposed(&cols, lx, y, lz, face))
                        continue;
                    // Sunlight is looked up at most once per voxel, on its first exposed face;
                    // buried voxels never ask for it.
                    if (!have_shade) {
                        float s = map_sun_factor(x, y, z);
                        uint8_t raw[3];
                        chunk_channels(value, raw);
                        // Truncates here and again after the face factor, so the two steps cannot
                        // be folded into one: 101 at sun 0.5 becomes 50, then 50 * 0.875 gives 43,
                        // whereas a single product of 44.19 would give 44.
                        for (int a = 0; a < 3; a++)
                            shaded[a] = (uint8_t)((int)(raw[a] * s) & 0xFF);
                        have_shade = true;
                    }
                    uint8_t rgb[3];
                    for (int a = 0; a < 3; a++)
                        rgb[a] = (uint8_t)(int)(shaded[a] * chunk_naive_factor[face]);
                    if (quads >= w->capacity)
                        chunk_reserve(w, w->capacity + 512, "chunk_generate_naive");
                    const int lo[3] = {x, y, z}, hi[3] = {x + 1, y + 1, z + 1};
                    chunk_write_quad(w, quads++, face, lo, hi, rgb);
                }
            }
    w->vertex_count = quads * 4;
    // One past the highest solid y; a chunk of pure air also reports 1, because highest starts at
    // 0.
    w->max_height = highest + 1;
}

// ---- Greedy mesher ---------------------------------------------------------

// A sweep walks slices along one axis; inside a slice the outer and inner
// visiting axes; a quad grows along grow1 first, then grow2. Axes: 0 x, 1 y, 2 z.
struct chunk_sweep {
    // Each field holds an axis number, so it can index a position p directly. faces holds the two
    // opposite sides that lie across the slice axis.
    int slice, outer, inner, grow1, grow2;
    int faces[2];
};

// The first entry, for example, steps through z, visits x then y, and grows a quad up y before
// widening it along x. Visiting and growing order both shape the resulting quads.
constexpr chunk_sweep chunk_sweeps[3] = {
    {2, 0, 1, 1, 0, {FACE_NEG_Z, FACE_POS_Z}},
    {0, 2, 1, 1, 2, {FACE_NEG_X, FACE_POS_X}},
    {1, 0, 2, 0, 2, {FACE_TOP, FACE_BOTTOM}},
};

constexpr int chunk_extent(int axis) {
    return axis == 1 ? CHUNK_HEIGHT : CHUNK_SIZE;
}

// Exposure bits of every cell (bit = 1 << face), computed once per mesh, and
// the "used" masks of the current slice, indexed outer x inner.
struct chunk_greedy_state {
    // Points at the copied columns, which must be filled before the exposure bits are computed.
    const chunk_columns* cols;
    uint8_t faces[CHUNK_SIZE][CHUNK_SIZE][CHUNK_HEIGHT];  // [lz][lx][y]
    // One mask for each of the sweep's two faces. The size fits the largest slice, 16 x 64;
    // horizontal slices use only the first 16 * 16 entries.
    uint8_t used[2][CHUNK_SIZE * CHUNK_HEIGHT];
};

struct chunk_scratch {
    chunk_columns cols;
    chunk_greedy_state greedy;
};

chunk_scratch* chunk_scratch_of(chunk_worker* w, const char* caller) {
    if (!w->scratch) {
        // The memory starts undefined: the column copy fills cols, chunk_greedy_count fills every
        // entry of faces, and each slice clears used before reading it.
        w->scratch = (chunk_scratch*)malloc(sizeof(chunk_scratch));
        if (!w->scratch) {
            abort();
            exit(1);
        }
    }
    return w->scratch;
}

// Defined down here because chunk_scratch must be complete; the naive mesher works from the
// earlier declaration.
chunk_columns* chunk_scratch_columns(chunk_worker* w, const char* caller) {
    return &chunk_scratch_of(w, caller)->cols;
}

// The sweep is a template argument so that its axes are constants and the
// cell coordinates stay in registers.
template <int S>
inline uint8_t& chunk_greedy_used(chunk_greedy_state* g, const int p[3], int k) {
    constexpr chunk_sweep s = chunk_sweeps[S];
    // In sweep 0 the cell x 3, y 10 maps to 3 * 64 + 10 = 202. The slice coordinate plays no part
    // in the index.
    return g->used[k][p[s.outer] * chunk_extent(s.inner) + p[s.inner]];
}

template <int S>
inline bool chunk_greedy_fits(chunk_greedy_state* g, const int p[3], int k, uint32_t value) {
    constexpr chunk_sweep s = chunk_sweeps[S];
    // Air cells have no exposure bits, so they fail here and never join a quad.
    if (!(g->faces[p[2]][p[0]][p[1]] & (1 << s.faces[k])))
        return false;
    if (chunk_greedy_used<S>(g, p, k))
        return false;
    // Compares the full word, so cells that differ only in the top byte are not merged.
    return g->cols->v[(p[2] + 1) * (CHUNK_SIZE + 2) + p[0] + 1][p[1]] == value;
}

// Grows the rectangle from p; returns its lengths along grow1 and grow2.
template <int S>
void chunk_greedy_grow(chunk_greedy_state* g, const int p[3], int k, uint32_t value, int* len1,
                              int* len2) {
    // The caller has already checked p itself, so both lengths start at 1. The other cells are
    // tested but not marked yet.
    constexpr chunk_sweep s = chunk_sweeps[S];
    int q[3] = {p[0], p[1], p[2]};
    *len1 = 1;
    while (p[s.grow1] + *len1 < chunk_extent(s.grow1)) {
        q[s.grow1] = p[s.grow1] + *len1;
        if (!chunk_greedy_fits<S>(g, q, k, value))
            break;
        (*len1)++;
    }
    *len2 = 1;
    while (p[s.grow2] + *len2 < chunk_extent(s.grow2)) {
        q[s.grow2] = p[s.grow2] + *len2;
        bool row = true;
        // The whole row of len1 cells must fit or widening stops: a run of 3 beside a matching run
        // of 2 stays 3 x 1, and the shorter run is left for a later quad.
        for (int i = 0; i < *len1 && row; i++) {
            q[s.grow1] = p[s.grow1] + i;
            row = chunk_greedy_fits<S>(g, q, k, value);
        }
        if (!row)
            break;
        (*len2)++;
    }
}

// Must follow the growing step, so that later cells of the slice do not emit the covered faces
// again.
template <int S>
void chunk_greedy_mark(chunk_greedy_state* g, const int p[3], int k, int len1, int len2) {
    constexpr chunk_sweep s = chunk_sweeps[S];
    int q[3] = {p[0], p[1], p[2]};
    for (int i = 0; i < len1; i++)
        for (int j = 0; j < len2; j++) {
            q[s.grow1] = p[s.grow1] + i;
            q[s.grow2] = p[s.grow2] + j;
            chunk_greedy_used<S>(g, q, k) = 1;
        }
}

// Counts the exposed faces (the starting buffer size), records each cell's
// exposure bits and finds the highest solid y.
int chunk_greedy_count(chunk_greedy_state* g, int* highest) {
    // Merging can only lower the number of quads, so this count is an upper bound for all three
    // sweeps together.
    int count = 0;
    *highest = 0;
    for (int lz = 0; lz < CHUNK_SIZE; lz++)
        for (int lx = 0; lx < CHUNK_SIZE; lx++)
            for (int y = 0; y < CHUNK_HEIGHT; y++) {
                uint8_t bits = 0;
                if (!chunk_air(g->cols, lx, y, lz)) {
                    if (y > *highest)
                        *highest = y;
                    for (int face = 0; face < FACE_COUNT; face++)
                        if (chunk_exposed(g->cols, lx, y, lz, face)) {
                            bits |= (uint8_t)(1 << face);
                            count++;
                        }
                }
                g->faces[lz][lx][y] = bits;
            }
    return count;
}

void chunk_greedy_emit(chunk_worker* w, int* quads, const chunk_sweep& s, const int p[3], int k,
                              int len1, int len2, uint32_t value) {
    // The slice axis keeps size 1, and the face's corner table then picks its low or high side. In
    // sweep 0, chunk (32, 0) with p (3, 10, 5), len1 4 and len2 2 gives lo (35, 10, 5) and hi (37,
    // 14, 6).
    int size[3] = {1, 1, 1};
    size[s.grow1] = len1;
    size[s.grow2] = len2;
    const int lo[3] = {w->chunk_x + p[0], p[1], w->chunk_z + p[2]};
    const int hi[3] = {lo[0] + size[0], lo[1] + size[1], lo[2] + size[2]};
    int face = s.faces[k];
    uint8_t raw[3], rgb[3];
    chunk_channels(value, raw);
    for (int c = 0; c < 3; c++)
        rgb[c] = (uint8_t)(int)(raw[c] * chunk_greedy_factor[face]);
    if (*quads >= w->capacity)
        chunk_reserve(w, w->capacity + 512, "chunk_generate_greedy");
    chunk_write_quad(w, (*quads)++, face, lo, hi, rgb);
}

template <int S>
void chunk_greedy_sweep(chunk_worker* w, chunk_greedy_state* g, int* quads) {
    constexpr chunk_sweep s = chunk_sweeps[S];
    // The two face bits of this sweep: 3 for the z faces, 12 for the x faces and 48 for top and
    // bottom.
    constexpr uint8_t wanted = (uint8_t)((1 << s.faces[0]) | (1 << s.faces[1]));
    for (int slice = 0; slice < chunk_extent(s.slice); slice++) {
        // The masks carry no slice coordinate, so marks from the previous slice would hide faces
        // in this one.
        memset(g->used, 0, sizeof(g->used));
        for (int a = 0; a < chunk_extent(s.outer); a++)
            for (int b = 0; b < chunk_extent(s.inner); b++) {
                int p[3];
                p[s.slice] = slice;
                p[s.outer] = a;
                p[s.inner] = b;
                if (!(g->faces[p[2]][p[0]][p[1]] & wanted))
                    continue;
                uint32_t value = g->cols->v[(p[2] + 1) * (CHUNK_SIZE + 2) + p[0] + 1][p[1]];
                // Both sides are tried at the same cell before moving on, so their quads
                // interleave in the output.
                for (int k = 0; k < 2; k++) {
                    if (!chunk_greedy_fits<S>(g, p, k, value))
                        continue;
                    int len1, len2;
                    chunk_greedy_grow<S>(g, p, k, value, &len1, &len2);
                    chunk_greedy_mark<S>(g, p, k, len1, len2);
                    chunk_greedy_emit(w, quads, s, p, k, len1, len2, value);
                }
            }
    }
}

void ref_generate_greedy(chunk_worker* w) {
    chunk_scratch* scratch = chunk_scratch_of(w, "chunk_generate_greedy");
    chunk_columns& cols = scratch->cols;
    chunk_greedy_state& g = scratch->greedy;
    chunk_copy_columns(w->chunk_x, w->chunk_z, &cols);
    g.cols = &cols;
    int highest;
    // Has to run after the columns are copied and g.cols is set, and before the sweeps, which read
    // the exposure bits it records.
    chunk_reserve(w, chunk_greedy_count(&g, &highest), "chunk_generate_greedy");
    int quads = 0;
    // The sweeps share one quad counter, so their order is the buffer order: z faces, x faces,
    // then top and bottom.
    chunk_greedy_sweep<0>(w, &g, &quads);
    chunk_greedy_sweep<1>(w, &g, &quads);
    chunk_greedy_sweep<2>(w, &g, &quads);
    w->vertex_count = quads * 4;
    w->max_height = highest + 1;
}


// Copies the results out and frees the worker's memory. The worker's pointers dangle afterwards,
// so it must not be meshed with again.
reference_mesh reference_result(chunk_worker& w) {
    reference_mesh m;
    m.vertex_count = w.vertex_count;
    m.max_height = w.max_height;
    m.vertices.assign(w.vertices, w.vertices + (size_t)w.vertex_count * 3);
    m.colors.assign(w.colors, w.colors + (size_t)w.vertex_count * 3);
    free(w.vertices);
    free(w.colors);
    free(w.scratch);
    return m;
}

}  // namespace

// Each run starts with a fresh worker, so no buffer or scratch carries over between meshes.
static reference_mesh reference_run(int chunk_x, int chunk_z, void (*mesher)(chunk_worker*)) {
    chunk_worker w;
    w.chunk_x = chunk_x;
    w.chunk_z = chunk_z;
    mesher(&w);
    return reference_result(w);
}

reference_mesh reference_mesh_greedy(int chunk_x, int chunk_z) {
    return reference_run(chunk_x, chunk_z, ref_generate_greedy);
}

reference_mesh reference_mesh_naive(int chunk_x, int chunk_z) {
    return reference_run(chunk_x, chunk_z, ref_generate_naive);
}

// Unlike the meshers it does not wrap coordinates, so the chunk must lie inside the 512 x 512 map
// that overview covers.
void reference_minimap(int chunk_x, int chunk_z, uint32_t* overview) {
    uint32_t column[CHUNK_HEIGHT];
    for (int z = chunk_z; z < chunk_z + CHUNK_SIZE; z++)
        for (int x = chunk_x; x < chunk_x + CHUNK_SIZE; x++) {
            // Columns on multiples of 64 are left untouched: for a chunk at x 64, only x 65 to 79
            // are written.
            if (x % 64 == 0 || z % 64 == 0)
                continue;
            map_column_copy(x, z, column);
            // Searches from the top down and stops at the first solid cell; a column of pure air
            // leaves its pixel as it was.
            for (int y = CHUNK_HEIGHT - 1; y >= 0; y--)
                if (column[y] != CHUNK_AIR) {
                    // Keeps the pixel's top byte and replaces the rest: 0xFF112233 with colour
                    // 0x7F445566 becomes 0xFF445566.
                    uint32_t* pixel = &overview[x + z * 512];
                    *pixel = (*pixel & 0xFF000000u) | (column[y] & 0x00FFFFFFu);
                    break;
                }
        }
}
