#include "chunk.h"

#include <GL/glew.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <vector>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "frustum.h"
#include "log.h"
#include "map.h"
#include "matrix.h"
#include "texture.h"
#include "window_clock.h"

chunk_record chunks[CHUNK_COUNT];
chunk_worker chunk_workers[CHUNK_WORKERS_MAX];
int chunk_worker_total = 0;
std::mutex chunk_global_lock;

// Program: set while the workers are told to end (chunk_shutdown).
static std::atomic<bool> chunk_stopping{false};

static constexpr int CHUNK_HEIGHT = 64;

// ---- Column masks ----------------------------------------------------------

// What a mesher reads of the map: the solid masks of its chunk and of the
// ring around it (wrapped at the map edges), each column's exposed faces as
// masks, and the colours of the exposed voxels only. Every map read takes
// one column lock at a time, so meshing can never deadlock with a map load.
// The naive mesher also needs the masks of the nine rows toward -z for
// sunlight, which does not wrap.
enum { FACE_NEG_Z, FACE_POS_Z, FACE_NEG_X, FACE_POS_X, FACE_TOP, FACE_BOTTOM, FACE_COUNT };

static constexpr int CHUNK_RING = CHUNK_SIZE + 2;
static constexpr int CHUNK_SUN_ROWS = 9;

struct chunk_scratch {
    uint64_t ring[CHUNK_RING][CHUNK_RING];                 // [lz + 1][lx + 1]
    uint64_t sun[CHUNK_SUN_ROWS + CHUNK_SIZE][CHUNK_SIZE];  // row z - chunk_z + 9
    uint64_t faces[FACE_COUNT][CHUNK_SIZE][CHUNK_SIZE];     // [face][lz][lx], bit y
    uint32_t color[CHUNK_SIZE][CHUNK_SIZE][CHUNK_HEIGHT];   // [lz][lx][y], exposed voxels only
    uint16_t flat[2][CHUNK_HEIGHT][CHUNK_SIZE];             // top, bottom: [y][lx], bit lz
    int mesh_x, mesh_z;                                     // the chunk these describe
};

static int chunk_wrap(int v) {
    return ((v % CHUNK_MAP) + CHUNK_MAP) % CHUNK_MAP;
}

static chunk_scratch* chunk_scratch_of(chunk_worker* w, const char* caller) {
    if (!w->scratch) {
        w->scratch = (chunk_scratch*)malloc(sizeof(chunk_scratch));
        if (!w->scratch) {
            LOG_FATAL("Critical error: memory allocation failed (%s:%d)", caller, __LINE__);
            exit(1);
        }
    }
    return w->scratch;
}

// Bits set in v; the capacity estimate needs nothing faster, and the
// compiler's own call is slow without a popcount instruction.
static inline int chunk_bit_count(uint64_t v) {
    v = v - ((v >> 1) & 0x5555555555555555ull);
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return (int)((v * 0x0101010101010101ull) >> 56);
}

// Reads the masks and exposed colours; returns the number of exposed faces
// and the highest solid y of the chunk (-1 when it is empty).
static int chunk_read(chunk_worker* w, chunk_scratch* c, bool sun, int* highest) {
    for (int lz = -1; lz <= CHUNK_SIZE; lz++)
        for (int lx = -1; lx <= CHUNK_SIZE; lx++)
            c->ring[lz + 1][lx + 1] = map_column_solid(chunk_wrap(w->chunk_x + lx), chunk_wrap(w->chunk_z + lz));
    int count = 0;
    uint64_t any = 0;
    for (int lz = 0; lz < CHUNK_SIZE; lz++)
        for (int lx = 0; lx < CHUNK_SIZE; lx++) {
            uint64_t m = c->ring[lz + 1][lx + 1];
            uint64_t f[FACE_COUNT] = {
                m & ~c->ring[lz][lx + 1], m & ~c->ring[lz + 2][lx + 1],
                m & ~c->ring[lz + 1][lx], m & ~c->ring[lz + 1][lx + 2],
                m & ~(m >> 1),          // the top face is always exposed at y = 63
                m & ~(m << 1) & ~1ull,  // the bottom face never at y = 0
            };
            uint64_t exposed = 0;
            for (int k = 0; k < FACE_COUNT; k++) {
                c->faces[k][lz][lx] = f[k];
                exposed |= f[k];
                count += chunk_bit_count(f[k]);
            }
            any |= m;
            if (exposed)
                map_column_colors(w->chunk_x + lx, w->chunk_z + lz, exposed, c->color[lz][lx]);
        }
    if (sun) {
        for (int row = 0; row < CHUNK_SUN_ROWS; row++)
            for (int lx = 0; lx < CHUNK_SIZE; lx++)
                c->sun[row][lx] = map_column_solid(w->chunk_x + lx, w->chunk_z - CHUNK_SUN_ROWS + row);
        for (int lz = 0; lz < CHUNK_SIZE; lz++)
            for (int lx = 0; lx < CHUNK_SIZE; lx++)
                c->sun[CHUNK_SUN_ROWS + lz][lx] = c->ring[lz + 1][lx + 1];
    }
    c->mesh_x = w->chunk_x;
    c->mesh_z = w->chunk_z;
    *highest = any ? 63 - __builtin_clzll(any) : -1;
    return count;
}

// ---- Faces ---------------------------------------------------------------

// Corners of each face, in emission order: per corner whether x, y, z sit
// at the low (0) or high (1) side of the cell or rectangle.
static constexpr uint8_t chunk_face_corners[FACE_COUNT][4][3] = {
    {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}},  // -z
    {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},  // +z
    {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}},  // -x
    {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}},  // +x
    {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}},  // top
    {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}},  // bottom
};

static constexpr float chunk_naive_factor[FACE_COUNT] = {0.875f, 0.625f, 0.75f, 0.75f, 1.0f, 0.5f};
static constexpr double chunk_greedy_factor[FACE_COUNT] = {0.7, 0.6, 0.9, 0.8, 1.0, 0.5};

// ---- Ambient occlusion -----------------------------------------------------

// A face looks into the layer of cells in front of it; each of its corners
// is touched by three cells of that layer besides the one the face opens
// onto: one on each side of the corner and one across it.
static constexpr int chunk_level(int side1, int side2, int corner) {
    if (side1 && side2)
        return 0;  // both sides close the corner, whatever the third holds
    return 3 - side1 - side2 - corner;
}

int chunk_occlusion_level(int side1, int side2, int corner) {
    return chunk_level(side1, side2, corner);
}

const float chunk_occlusion_light[4] = {0.45f, 0.62f, 0.8f, 1.0f};

// The layer in front of each face (the normal) and the two axes along the
// face (u, v), as 0 x, 1 y, 2 z.
struct chunk_face_axes {
    int normal[3];
    int u, v;
};
static constexpr chunk_face_axes chunk_face_axis[FACE_COUNT] = {
    {{0, 0, -1}, 0, 1}, {{0, 0, 1}, 0, 1}, {{-1, 0, 0}, 2, 1},
    {{1, 0, 0}, 2, 1},  {{0, 1, 0}, 0, 2}, {{0, -1, 0}, 0, 2},
};

// The 3 x 3 cells of the layer around the one in front of the face, as a
// pattern: bit 3 (du + 1) + (dv + 1) for the cell du along u and dv along v.
static constexpr int chunk_pattern_bit(int du, int dv) {
    return 3 * (du + 1) + (dv + 1);
}

// Corner levels of a face for every pattern, two bits a corner in emission
// order (corner k in bits 2k, 2k + 1).
using chunk_code_table = std::array<std::array<uint8_t, 512>, FACE_COUNT>;
static constexpr chunk_code_table chunk_make_code_table(void) {
    chunk_code_table t{};
    for (int f = 0; f < FACE_COUNT; f++)
        for (int p = 0; p < 512; p++) {
            int code = 0;
            for (int k = 0; k < 4; k++) {
                int su = chunk_face_corners[f][k][chunk_face_axis[f].u] ? 1 : -1;
                int sv = chunk_face_corners[f][k][chunk_face_axis[f].v] ? 1 : -1;
                int s1 = p >> chunk_pattern_bit(su, 0) & 1, s2 = p >> chunk_pattern_bit(0, sv) & 1;
                int c = p >> chunk_pattern_bit(su, sv) & 1;
                code |= chunk_level(s1, s2, c) << (2 * k);
            }
            t[f][p] = (uint8_t)code;
        }
    return t;
}
static constexpr chunk_code_table chunk_code = chunk_make_code_table();

// Cells y - 1, y, y + 1 of a column as bits 0..2 (outside 0..63: air).
static inline unsigned chunk_window(uint64_t column, int y) {
    return (unsigned)(y > 0 ? column >> (y - 1) : column << 1) & 7u;
}

// The corner levels of the face of cell (lx, y, lz) of the chunk.
static inline unsigned chunk_occlusion_code(const chunk_scratch* c, int face, int lx, int y, int lz) {
    const chunk_face_axes& a = chunk_face_axis[face];
    unsigned pattern = 0;
    if (face <= FACE_POS_X) {
        // Along the face: u across the columns, v = y within them.
        int row = lz + 1 + a.normal[2], col = lx + 1 + a.normal[0];
        for (int du = -1; du <= 1; du++) {
            uint64_t m = a.u == 0 ? c->ring[row][col + du] : c->ring[row + du][col];
            pattern |= chunk_window(m, y) << (3 * (du + 1));
        }
    } else {
        int layer = y + a.normal[1];
        if (layer > CHUNK_HEIGHT - 1)
            return chunk_code[face][0];
        for (int dv = -1; dv <= 1; dv++)
            for (int du = -1; du <= 1; du++)
                pattern |= (unsigned)(c->ring[lz + 1 + dv][lx + 1 + du] >> layer & 1) << chunk_pattern_bit(du, dv);
    }
    return chunk_code[face][pattern];
}

static inline int chunk_code_level(unsigned code, int k) {
    return (int)(code >> (2 * k) & 3);
}

// A quad is drawn as two triangles split along its second and fourth
// corners (the driver keeps the last corner, which colours a flat quad, in
// both); starting at the second corner splits it along the other diagonal.
// The split goes along the diagonal whose ends differ less, so that one
// dark corner shades one triangle, the same way on every face.
static inline int chunk_occlusion_start(unsigned code) {
    int a = chunk_code_level(code, 0) - chunk_code_level(code, 2);
    int b = chunk_code_level(code, 1) - chunk_code_level(code, 3);
    return abs(b) > abs(a) ? 1 : 0;
}

// ---- Output buffers --------------------------------------------------------

static void chunk_reserve(chunk_worker* w, int quads, const char* caller) {
    if (quads <= w->capacity)
        return;
    void* v = realloc(w->vertices, (size_t)quads * 24);
    if (v)
        w->vertices = (int16_t*)v;
    void* c = v ? realloc(w->colors, (size_t)quads * 12) : nullptr;
    if (!v || !c) {
        LOG_FATAL("Critical error: memory allocation failed (%s:%d)", caller, __LINE__);
        exit(1);
    }
    w->colors = (uint8_t*)c;
    w->capacity = quads;
}

// Writes quad number `quad` spanning lo..hi (world coordinates) in one colour.
static inline void chunk_write_quad(chunk_worker* w, int quad, int face, const int lo[3], const int hi[3],
                                    const uint8_t rgb[3]) {
    int16_t* v = w->vertices + (size_t)quad * 12;
    uint8_t* c = w->colors + (size_t)quad * 12;
    for (int k = 0; k < 4; k++) {
        for (int a = 0; a < 3; a++) {
            v[k * 3 + a] = (int16_t)(chunk_face_corners[face][k][a] ? hi[a] : lo[a]);
            c[k * 3 + a] = rgb[a];
        }
    }
}

// The same with a colour per corner (rgb[k] for the face's corner k), the
// corners written from `start` on, in the face's order.
static inline void chunk_write_quad_corners(chunk_worker* w, int quad, int face, const int lo[3], const int hi[3],
                                            const uint8_t rgb[4][3], int start) {
    int16_t* v = w->vertices + (size_t)quad * 12;
    uint8_t* c = w->colors + (size_t)quad * 12;
    for (int i = 0; i < 4; i++) {
        int k = (start + i) & 3;
        for (int a = 0; a < 3; a++) {
            v[i * 3 + a] = (int16_t)(chunk_face_corners[face][k][a] ? hi[a] : lo[a]);
            c[i * 3 + a] = rgb[k][a];
        }
    }
}

static void chunk_channels(uint32_t value, uint8_t out[3]) {
    out[0] = value & 0xFF;
    out[1] = (value >> 8) & 0xFF;
    out[2] = (value >> 16) & 0xFF;
}

// ---- Naive mesher ----------------------------------------------------------

// map_sun_factor from the masks: up to nine steps up and toward -z, the
// nearest solid voxel shading most; nothing beyond the map's z = 0 edge.
static float chunk_sun(const chunk_scratch* c, int lx, int y, int lz) {
    int penalty = 18, sum = 127;
    for (int i = 1; i <= 9; i++) {
        if (y + i > CHUNK_HEIGHT - 1)
            break;
        if (c->sun[CHUNK_SUN_ROWS + lz - i][lx] >> (y + i) & 1)
            sum -= penalty;
        penalty -= 2;
    }
    return (float)sum / 127.0f;
}

void chunk_generate_naive(chunk_worker* w) {
    chunk_scratch* c = chunk_scratch_of(w, "chunk_generate_naive");
    int highest;
    chunk_reserve(w, chunk_read(w, c, true, &highest), "chunk_generate_naive");
    int quads = 0;
    for (int lz = 0; lz < CHUNK_SIZE; lz++)
        for (int lx = 0; lx < CHUNK_SIZE; lx++) {
            uint64_t f[FACE_COUNT], exposed = 0;
            for (int k = 0; k < FACE_COUNT; k++)
                exposed |= f[k] = c->faces[k][lz][lx];
            int x = w->chunk_x + lx, z = w->chunk_z + lz;
            for (; exposed; exposed &= exposed - 1) {
                int y = __builtin_ctzll(exposed);
                float s = chunk_sun(c, lx, y, lz);
                uint8_t raw[3], shaded[3];
                chunk_channels(c->color[lz][lx][y], raw);
                for (int a = 0; a < 3; a++)
                    shaded[a] = (uint8_t)((int)(raw[a] * s) & 0xFF);
                const int lo[3] = {x, y, z}, hi[3] = {x + 1, y + 1, z + 1};
                for (int face = 0; face < FACE_COUNT; face++) {
                    if (!(f[face] >> y & 1))
                        continue;
                    // Only a map edited while it was read can need more.
                    if (quads >= w->capacity)
                        chunk_reserve(w, w->capacity + 512, "chunk_generate_naive");
                    if (w->occlusion) {
                        unsigned code = chunk_occlusion_code(c, face, lx, y, lz);
                        uint8_t rgb[4][3];
                        for (int k = 0; k < 4; k++) {
                            float light = chunk_naive_factor[face] * chunk_occlusion_light[chunk_code_level(code, k)];
                            for (int a = 0; a < 3; a++)
                                rgb[k][a] = (uint8_t)(int)(shaded[a] * light);
                        }
                        chunk_write_quad_corners(w, quads++, face, lo, hi, rgb, chunk_occlusion_start(code));
                        continue;
                    }
                    uint8_t rgb[3];
                    for (int a = 0; a < 3; a++)
                        rgb[a] = (uint8_t)(int)(shaded[a] * chunk_naive_factor[face]);
                    chunk_write_quad(w, quads++, face, lo, hi, rgb);
                }
            }
        }
    w->vertex_count = quads * 4;
    w->max_height = (highest < 0 ? 0 : highest) + 1;
}

// ---- Greedy mesher ---------------------------------------------------------

// Sweeps along z and x: in each slice the cells are visited column by column
// (outer axis), y upwards; a quad grows up first (a run of bits), then across
// columns. Sweep along y: slices are layers, cells visited x then z; a quad
// grows along x, then z. Each direction has its "used" bits per slice.
// With occlusion (Occ) a cell joins a quad only when its corner levels are
// the quad's first cell's: a shared corner has one level for every face
// around it, so equal cells keep their levels along the quad, and its
// corners can take the first cell's levels without stretching a shadow.

template <bool Occ>
static void chunk_greedy_emit(chunk_worker* w, int* quads, int face, const int lo[3], const int size[3],
                              uint32_t value, unsigned code) {
    const int hi[3] = {lo[0] + size[0], lo[1] + size[1], lo[2] + size[2]};
    uint8_t raw[3];
    chunk_channels(value, raw);
    if (*quads >= w->capacity)
        chunk_reserve(w, w->capacity + 512, "chunk_generate_greedy");
    if constexpr (Occ) {
        uint8_t rgb[4][3];
        for (int k = 0; k < 4; k++) {
            double light = chunk_greedy_factor[face] * chunk_occlusion_light[chunk_code_level(code, k)];
            for (int a = 0; a < 3; a++)
                rgb[k][a] = (uint8_t)(int)(raw[a] * light);
        }
        chunk_write_quad_corners(w, (*quads)++, face, lo, hi, rgb, chunk_occlusion_start(code));
    } else {
        uint8_t rgb[3];
        for (int a = 0; a < 3; a++)
            rgb[a] = (uint8_t)(int)(raw[a] * chunk_greedy_factor[face]);
        chunk_write_quad(w, (*quads)++, face, lo, hi, rgb);
    }
}

// Length of the run of cells from bit y up that are available and match
// (hold the value and, with occlusion, the corner levels).
template <typename Match>
static inline int chunk_run(uint64_t avail, int y, const Match& match) {
    int len = 1;
    while (y + len < CHUNK_HEIGHT && (avail >> (y + len) & 1) && match(y + len))
        len++;
    return len;
}

// Whether cells y .. y + len - 1 are all available and match.
template <typename Match>
static inline bool chunk_run_fits(uint64_t avail, int y, int len, const Match& match) {
    uint64_t run = (len == 64 ? ~0ull : ((1ull << len) - 1)) << y;
    if ((avail & run) != run)
        return false;
    for (int i = 0; i < len; i++)
        if (!match(y + i))
            return false;
    return true;
}

// Sweep along z (Z = true: slices lz, columns lx, faces -z +z) or x (slices
// lx, columns lz, faces -x +x).
template <bool Z, bool Occ>
static void chunk_greedy_side_sweep(chunk_worker* w, chunk_scratch* c, int* quads) {
    constexpr int f0 = Z ? FACE_NEG_Z : FACE_NEG_X;
    for (int slice = 0; slice < CHUNK_SIZE; slice++) {
        uint64_t used[2][CHUNK_SIZE] = {};
        auto faces = [&](int k, int col) -> uint64_t {
            return Z ? c->faces[f0 + k][slice][col] : c->faces[f0 + k][col][slice];
        };
        auto colors = [&](int col) -> const uint32_t* {
            return Z ? c->color[slice][col] : c->color[col][slice];
        };
        auto code = [&](int k, int col, int y) -> unsigned {
            return Z ? chunk_occlusion_code(c, f0 + k, col, y, slice) : chunk_occlusion_code(c, f0 + k, slice, y, col);
        };
        for (int col = 0; col < CHUNK_SIZE; col++) {
            uint64_t cells = faces(0, col) | faces(1, col);
            for (; cells; cells &= cells - 1) {
                int y = __builtin_ctzll(cells);
                uint32_t value = colors(col)[y];
                for (int k = 0; k < 2; k++) {
                    uint64_t avail = faces(k, col) & ~used[k][col];
                    if (!(avail >> y & 1))
                        continue;
                    unsigned first = Occ ? code(k, col, y) : 0;
                    auto match_in = [&](int column) {
                        return [&, column](int cy) {
                            return colors(column)[cy] == value && (!Occ || code(k, column, cy) == first);
                        };
                    };
                    int len1 = chunk_run(avail, y, match_in(col));
                    int len2 = 1;
                    while (col + len2 < CHUNK_SIZE &&
                           chunk_run_fits(faces(k, col + len2) & ~used[k][col + len2], y, len1, match_in(col + len2)))
                        len2++;
                    uint64_t run = (len1 == 64 ? ~0ull : ((1ull << len1) - 1)) << y;
                    for (int j = 0; j < len2; j++)
                        used[k][col + j] |= run;
                    int lo[3], size[3];
                    if (Z) {
                        lo[0] = w->chunk_x + col, lo[2] = w->chunk_z + slice;
                        size[0] = len2, size[2] = 1;
                    } else {
                        lo[0] = w->chunk_x + slice, lo[2] = w->chunk_z + col;
                        size[0] = 1, size[2] = len2;
                    }
                    lo[1] = y;
                    size[1] = len1;
                    chunk_greedy_emit<Occ>(w, quads, f0 + k, lo, size, value, first);
                }
            }
        }
    }
}

// Sweep along y: the top and bottom faces of each layer as 16 x 16 bit
// boards (bit lz of [y][lx]).
template <bool Occ>
static void chunk_greedy_flat_sweep(chunk_worker* w, chunk_scratch* c, int* quads) {
    memset(c->flat, 0, sizeof(c->flat));
    uint64_t layers = 0;
    for (int k = 0; k < 2; k++)
        for (int lz = 0; lz < CHUNK_SIZE; lz++)
            for (int lx = 0; lx < CHUNK_SIZE; lx++) {
                uint64_t f = c->faces[FACE_TOP + k][lz][lx];
                layers |= f;
                for (; f; f &= f - 1)
                    c->flat[k][__builtin_ctzll(f)][lx] |= (uint16_t)(1u << lz);
            }
    for (; layers; layers &= layers - 1) {
        int y = __builtin_ctzll(layers);
        uint16_t used[2][CHUNK_SIZE] = {};
        for (int lx = 0; lx < CHUNK_SIZE; lx++) {
            unsigned cells = c->flat[0][y][lx] | c->flat[1][y][lx];
            for (; cells; cells &= cells - 1) {
                int lz = __builtin_ctz(cells);
                uint32_t value = c->color[lz][lx][y];
                for (int k = 0; k < 2; k++) {
                    auto avail = [&](int x) { return (unsigned)(c->flat[k][y][x] & ~used[k][x]); };
                    if (!(avail(lx) >> lz & 1))
                        continue;
                    unsigned first = Occ ? chunk_occlusion_code(c, FACE_TOP + k, lx, y, lz) : 0;
                    auto fits = [&](int x, int z) {
                        return (avail(x) >> z & 1) && c->color[z][x][y] == value &&
                               (!Occ || chunk_occlusion_code(c, FACE_TOP + k, x, y, z) == first);
                    };
                    int len1 = 1;
                    while (lx + len1 < CHUNK_SIZE && fits(lx + len1, lz))
                        len1++;
                    int len2 = 1;
                    for (;;) {
                        int z2 = lz + len2;
                        bool row = z2 < CHUNK_SIZE;
                        for (int i = 0; i < len1 && row; i++)
                            row = fits(lx + i, z2);
                        if (!row)
                            break;
                        len2++;
                    }
                    uint16_t run = (uint16_t)(((1u << len2) - 1) << lz);
                    for (int i = 0; i < len1; i++)
                        used[k][lx + i] |= run;
                    const int lo[3] = {w->chunk_x + lx, y, w->chunk_z + lz};
                    const int size[3] = {len1, 1, len2};
                    chunk_greedy_emit<Occ>(w, quads, FACE_TOP + k, lo, size, value, first);
                }
            }
        }
    }
}

template <bool Occ>
static void chunk_greedy_sweeps(chunk_worker* w, chunk_scratch* c, int* quads) {
    chunk_greedy_side_sweep<true, Occ>(w, c, quads);
    chunk_greedy_side_sweep<false, Occ>(w, c, quads);
    chunk_greedy_flat_sweep<Occ>(w, c, quads);
}

void chunk_generate_greedy(chunk_worker* w) {
    chunk_scratch* c = chunk_scratch_of(w, "chunk_generate_greedy");
    int highest;
    chunk_reserve(w, chunk_read(w, c, false, &highest), "chunk_generate_greedy");
    int quads = 0;
    if (w->occlusion)
        chunk_greedy_sweeps<true>(w, c, &quads);
    else
        chunk_greedy_sweeps<false>(w, c, &quads);
    w->vertex_count = quads * 4;
    w->max_height = (highest < 0 ? 0 : highest) + 1;
}

// ---- Minimap ---------------------------------------------------------------

void chunk_minimap_pass(chunk_worker* w) {
    // From the worker's last mesh of this chunk: a column's top voxel always
    // shows its top face, so its colour was read.
    const chunk_scratch* c = w->scratch;
    if (!c || c->mesh_x != w->chunk_x || c->mesh_z != w->chunk_z)
        return;
    std::lock_guard<std::mutex> guard(chunk_global_lock);
    for (int lz = 0; lz < CHUNK_SIZE; lz++)
        for (int lx = 0; lx < CHUNK_SIZE; lx++) {
            int x = w->chunk_x + lx, z = w->chunk_z + lz;
            uint64_t m = c->ring[lz + 1][lx + 1];
            // Columns on the 64-block grid keep the image's white.
            if (x % 64 == 0 || z % 64 == 0 || !m)
                continue;
            uint32_t* pixel = &map_overview[x + z * map_dim_x];
            *pixel = (*pixel & 0xFF000000u) | (c->color[lz][lx][63 - __builtin_clzll(m)] & 0x00FFFFFFu);
        }
}

static void chunk_upload_minimap(int chunk_x, int chunk_z) {
    uint32_t piece[CHUNK_SIZE * CHUNK_SIZE];
    {
        std::lock_guard<std::mutex> guard(chunk_global_lock);
        for (int z = 0; z < CHUNK_SIZE; z++)
            memcpy(&piece[z * CHUNK_SIZE], &map_overview[chunk_x + (chunk_z + z) * map_dim_x],
                   CHUNK_SIZE * sizeof(uint32_t));
    }
    glBindTexture(GL_TEXTURE_2D, texture_minimap.texture_id);
    glTexSubImage2D(GL_TEXTURE_2D, 0, chunk_x, chunk_z, CHUNK_SIZE, CHUNK_SIZE, GL_RGBA,
                    GL_UNSIGNED_BYTE, piece);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// ---- Workers ---------------------------------------------------------------

// Jobs go out in hand-out order through one list that idle workers wait on;
// each finished mesh comes back as a result holding its own copy of the
// buffers, so a worker goes straight on to the next job. Both lists are
// guarded by chunk_jobs_lock.
struct chunk_job {
    int chunk;
    int greedy;
    int occlusion;
};

struct chunk_result {
    int chunk;
    int vertex_count;
    int max_height;
    int16_t* vertices;  // one allocation: the positions, then the colours
    uint8_t* colors;
};

// Program: the two lists and their lock.
static std::mutex chunk_jobs_lock;
static std::condition_variable chunk_jobs_ready;
static chunk_job chunk_jobs[CHUNK_COUNT];
static int chunk_jobs_head = 0, chunk_jobs_count = 0;
static std::vector<chunk_result> chunk_results;

// Program, main thread only: chunks handed out whose results are not yet taken. A
// chunk is never handed out twice at once, so an older mesh cannot land
// after a newer one.
static bool chunk_in_flight[CHUNK_COUNT];
static int chunk_in_flight_count = 0;
long chunk_meshes_done = 0;

int chunk_worker_count(int cores) {
    if (cores <= 3)
        return 1;
    if (cores < 2 * CHUNK_WORKERS_MAX)
        return cores / 2;
    return CHUNK_WORKERS_MAX;
}

static chunk_result chunk_result_of(const chunk_worker* w) {
    chunk_result r{w->chunk, w->vertex_count, w->max_height, nullptr, nullptr};
    size_t n = (size_t)w->vertex_count * 3;
    if (n) {
        void* block = malloc(n * sizeof(int16_t) + n);
        if (!block) {
            LOG_FATAL("Critical error: memory allocation failed (%s:%d)", "chunk_worker", __LINE__);
            exit(1);
        }
        r.vertices = (int16_t*)block;
        r.colors = (uint8_t*)(r.vertices + n);
        memcpy(r.vertices, w->vertices, n * sizeof(int16_t));
        memcpy(r.colors, w->colors, n);
    }
    return r;
}

static void chunk_worker_loop(chunk_worker* w) {
    for (;;) {
        chunk_job job;
        {
            std::unique_lock<std::mutex> jobs(chunk_jobs_lock);
            chunk_jobs_ready.wait(jobs, [] { return chunk_stopping.load() || chunk_jobs_count > 0; });
            if (chunk_stopping.load())
                return;
            job = chunk_jobs[chunk_jobs_head];
            chunk_jobs_head = (chunk_jobs_head + 1) % CHUNK_COUNT;
            chunk_jobs_count--;
        }
        {
            std::lock_guard<std::mutex> guard(w->lock);
            w->chunk = job.chunk;
            w->chunk_x = (job.chunk % CHUNK_GRID) * CHUNK_SIZE;
            w->chunk_z = (job.chunk / CHUNK_GRID) * CHUNK_SIZE;
            w->greedy = job.greedy;
            w->occlusion = job.occlusion;
            w->state = CHUNK_JOB_ASSIGNED;
        }
        if (w->greedy)
            chunk_generate_greedy(w);
        else
            chunk_generate_naive(w);
        chunk_minimap_pass(w);
        chunk_result r = chunk_result_of(w);
        {
            std::lock_guard<std::mutex> jobs(chunk_jobs_lock);
            chunk_results.push_back(r);
        }
        std::lock_guard<std::mutex> guard(w->lock);
        w->state = CHUNK_IDLE;
    }
}

static void chunk_jobs_clear(void) {
    std::lock_guard<std::mutex> jobs(chunk_jobs_lock);
    chunk_jobs_head = chunk_jobs_count = 0;
    for (chunk_result& r : chunk_results)
        free(r.vertices);
    chunk_results.clear();
    memset(chunk_in_flight, 0, sizeof(chunk_in_flight));
    chunk_in_flight_count = 0;
}

void chunk_init_workers(int count) {
    if (count > CHUNK_WORKERS_MAX)
        count = CHUNK_WORKERS_MAX;
    if (count < 1)
        count = 1;
    // Running workers are stopped first; at exit they are always joined, so
    // their thread handles never outlive the program's exit handlers.
    static bool exit_handler = false;
    if (!exit_handler) {
        atexit(chunk_shutdown);
        exit_handler = true;
    }
    chunk_shutdown();
    chunk_jobs_clear();
    chunk_stopping = false;
    for (int i = 0; i < count; i++) {
        chunk_worker* w = &chunk_workers[i];
        w->state = CHUNK_IDLE;
        w->vertices = nullptr;
        w->colors = nullptr;
        w->scratch = nullptr;
        w->capacity = 0;
        w->vertex_count = 0;
        w->max_height = 1;
        w->thread = std::thread(chunk_worker_loop, w);
    }
    chunk_worker_total = count;
}

void chunk_init(int workers) {
    LOG_INFO("%i cores enabled for chunk generation", workers);
    chunk_init_workers(workers);
}

void chunk_worker_free(chunk_worker* w) {
    free(w->vertices);
    free(w->colors);
    free(w->scratch);
    w->vertices = nullptr;
    w->colors = nullptr;
    w->scratch = nullptr;
    w->capacity = 0;
}

void chunk_shutdown(void) {
    {
        std::lock_guard<std::mutex> jobs(chunk_jobs_lock);
        chunk_stopping = true;
    }
    chunk_jobs_ready.notify_all();
    for (int i = 0; i < chunk_worker_total; i++) {
        std::thread& t = chunk_workers[i].thread;
        // A worker that ends the program (a fatal allocation failure) runs
        // the exit handlers itself and cannot join itself.
        if (t.joinable() && t.get_id() == std::this_thread::get_id())
            t.detach();
        else if (t.joinable())
            t.join();
        chunk_worker_free(&chunk_workers[i]);
    }
    chunk_worker_total = 0;
    chunk_jobs_clear();
}

// ---- Main thread: hand-out and upload ------------------------------------

// Squared distance from (x, z) to the chunk's first column; a far or
// undefined camera gives infinity, so those chunks go in queue order.
static float chunk_queue_distance(int index, float x, float z) {
    float dx = (float)((index % CHUNK_GRID) * CHUNK_SIZE) - x;
    float dz = (float)((index / CHUNK_GRID) * CHUNK_SIZE) - z;
    float d = dx * dx + dz * dz;
    return d < 1e10f ? d : std::numeric_limits<float>::infinity();
}

int chunk_queue_take_nearest(float x, float z) {
    int best = -1;
    float best_distance = std::numeric_limits<float>::infinity();
    for (int i = 0; i < chunk_queue_count; i++) {
        float d = chunk_queue_distance(chunk_queue[i], x, z);
        if (best < 0 || d < best_distance) {
            best_distance = d;
            best = i;
        }
    }
    if (best < 0)
        return -1;
    int index = chunk_queue[best];
    memmove(&chunk_queue[best], &chunk_queue[best + 1], (size_t)(chunk_queue_count - best - 1) * sizeof(int));
    chunk_queue_count--;
    return index;
}

int chunk_queue_take_all_nearest(float x, float z, const bool* skip, int* out) {
    struct entry {
        float d;
        int index;
    };
    entry taken[CHUNK_COUNT];
    int n = 0, kept = 0;
    for (int i = 0; i < chunk_queue_count; i++) {
        int index = chunk_queue[i];
        if (skip && skip[index])
            chunk_queue[kept++] = index;
        else
            taken[n++] = entry{chunk_queue_distance(index, x, z), index};
    }
    chunk_queue_count = kept;
    // Stable: equal distances keep queue order, as repeated nearest-first takes do.
    std::stable_sort(taken, taken + n, [](const entry& a, const entry& b) { return a.d < b.d; });
    for (int i = 0; i < n; i++)
        out[i] = taken[i].index;
    return n;
}

int chunk_pending(void) {
    return chunk_queue_count + chunk_in_flight_count;
}

static void chunk_upload(const chunk_result& r, bool gl) {
    chunk_record* c = &chunks[r.chunk];
    c->max_height = r.max_height;
    c->vertex_count = r.vertex_count;
    if (gl) {
        gfx_displaylist_update(&c->display_list, r.vertex_count, 0, r.colors, r.vertices, nullptr);
        chunk_upload_minimap((r.chunk % CHUNK_GRID) * CHUNK_SIZE, (r.chunk / CHUNK_GRID) * CHUNK_SIZE);
    }
}

static void chunk_schedule(const chunk_view& view, bool gl) {
    // Every finished result, in the frame it is ready.
    std::vector<chunk_result> done;
    {
        std::lock_guard<std::mutex> jobs(chunk_jobs_lock);
        done.swap(chunk_results);
    }
    for (const chunk_result& r : done) {
        chunk_upload(r, gl);
        free(r.vertices);
        chunk_in_flight[r.chunk] = false;
        chunk_in_flight_count--;
        chunk_meshes_done++;
    }
    // Then every queued chunk that is not being meshed, nearest first.
    if (chunk_queue_count > 0 && chunk_worker_total > 0) {
        int order[CHUNK_COUNT];
        int n = chunk_queue_take_all_nearest(view.x, view.z, chunk_in_flight, order);
        int greedy = view.greedy, occlusion = view.occlusion;
        float now = window_clock();
        for (int i = 0; i < n; i++) {
            chunk_record* c = &chunks[order[i]];
            if (gl && !c->created)
                gfx_displaylist_create(&c->display_list);
            c->created = 1;
            c->last_update = now;
            chunk_in_flight[order[i]] = true;
        }
        chunk_in_flight_count += n;
        {
            std::lock_guard<std::mutex> jobs(chunk_jobs_lock);
            for (int i = 0; i < n; i++) {
                chunk_jobs[(chunk_jobs_head + chunk_jobs_count) % CHUNK_COUNT] = chunk_job{order[i], greedy, occlusion};
                chunk_jobs_count++;
            }
        }
        chunk_jobs_ready.notify_all();
    }
    if (chunk_remesh_all_time >= 0 && chunk_pending() == 0) {
        LOG_INFO("World meshed %.0f ms after the map was installed", (chunk_clock() - chunk_remesh_all_time) * 1000);
        chunk_remesh_all_time = -1;
    }
}

void chunk_collect_results(const chunk_view& view) {
    chunk_schedule(view, true);
}

void chunk_collect_results_no_gl(const chunk_view& view) {
    chunk_schedule(view, false);
}

// ---- Drawing ---------------------------------------------------------------

static int chunk_wrap_index(int c) {
    return ((c % CHUNK_GRID) + CHUNK_GRID) % CHUNK_GRID;
}

void chunk_render(int cx, int cz) {
    int sx = cx < 0 ? -1 : (cx >= CHUNK_GRID ? 1 : 0);
    int sz = cz < 0 ? -1 : (cz >= CHUNK_GRID ? 1 : 0);
    matrix_use(matrix_model);
    matrix_push();
    matrix_translate((float)(sx * CHUNK_MAP), 0.0f, (float)(sz * CHUNK_MAP));
    matrix_apply();
    chunk_record* c = &chunks[chunk_wrap_index(cz) * CHUNK_GRID + chunk_wrap_index(cx)];
    if (c->created)
        gfx_displaylist_draw(&c->display_list, 0);
    matrix_pop();
}

// Chunk positions drawn: 9 beyond each map edge.
static constexpr int CHUNK_DRAW_MIN = -9;
static constexpr int CHUNK_DRAW_MAX = 40;
static constexpr int CHUNK_DRAW_SPAN = CHUNK_DRAW_MAX - CHUNK_DRAW_MIN + 1;

int chunk_compare_nearest(const int a[2], const int b[2], float x, float z) {
    auto distance = [x, z](const int* origin) {
        float dx = origin[0] + CHUNK_SIZE / 2 - x;
        float dz = origin[1] + CHUNK_SIZE / 2 - z;
        return dx * dx + dz * dz;
    };
    return (int)(distance(a) - distance(b));
}

static int chunk_compare_from(const void* a, const void* b, void* view) {
    const chunk_view* v = (const chunk_view*)view;
    return chunk_compare_nearest((const int*)a, (const int*)b, v->x, v->z);
}

void chunk_draw_all(const chunk_view& view) {
    static int visible[CHUNK_DRAW_SPAN * CHUNK_DRAW_SPAN][2];
    int count = 0;
    // 22.624: about the half-diagonal of a chunk.
    float reach = view.render_distance + 22.624f;
    for (int cz = CHUNK_DRAW_MIN; cz <= CHUNK_DRAW_MAX; cz++)
        for (int cx = CHUNK_DRAW_MIN; cx <= CHUNK_DRAW_MAX; cx++) {
            float x = (cx + 0.5f) * CHUNK_SIZE, z = (cz + 0.5f) * CHUNK_SIZE;
            float dx = x - view.x, dz = z - view.z;
            if (dx * dx + dz * dz > reach * reach)
                continue;
            const chunk_record* c = &chunks[chunk_wrap_index(cz) * CHUNK_GRID + chunk_wrap_index(cx)];
            if (frustum_test_box(x, 0.0f, z, 8.0f, (float)c->max_height) == 0)
                continue;
            visible[count][0] = cx * CHUNK_SIZE;
            visible[count][1] = cz * CHUNK_SIZE;
            count++;
        }
    chunk_view v = view;
    qsort_r(visible, count, sizeof(visible[0]), chunk_compare_from, &v);
    // With occlusion a face's corners differ and are blended across it; the
    // rest of the world is drawn flat.
    if (view.occlusion)
        glShadeModel(GL_SMOOTH);
    for (int i = 0; i < count; i++)
        chunk_render(visible[i][0] / CHUNK_SIZE, visible[i][1] / CHUNK_SIZE);
    if (view.occlusion)
        glShadeModel(GL_FLAT);
}
