#include "chunk.h"

#include <GL/glew.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "camera.h"
#include "config.h"
#include "log.h"
#include "map.h"
#include "matrix.h"
#include "texture.h"
#include "window.h"
#include "window_clock.h"

chunk_record chunks[1024];
chunk_worker chunk_workers[16];
int chunk_worker_total = 0;
std::mutex chunk_global_lock;

static std::atomic<bool> chunk_stopping{false};

static constexpr int CHUNK_SIZE = 16;
static constexpr int CHUNK_GRID = 32;
static constexpr int CHUNK_MAP = CHUNK_SIZE * CHUNK_GRID;
static constexpr int CHUNK_HEIGHT = 64;
static constexpr uint32_t CHUNK_AIR = 0xFFFFFFFFu;

// ---- Column copies -------------------------------------------------------

// One chunk's columns and the ring of neighbours around it (wrapped at the
// map edges), read column by column under each column's read lock. Meshing
// from the copy holds no lock, so it can never deadlock with a map load.
struct chunk_columns {
    uint32_t v[(CHUNK_SIZE + 2) * (CHUNK_SIZE + 2)][CHUNK_HEIGHT];
};

static int chunk_wrap(int v) {
    return ((v % CHUNK_MAP) + CHUNK_MAP) % CHUNK_MAP;
}

static void chunk_copy_columns(int chunk_x, int chunk_z, chunk_columns* c) {
    for (int lz = -1; lz <= CHUNK_SIZE; lz++)
        for (int lx = -1; lx <= CHUNK_SIZE; lx++)
            map_column_copy(chunk_wrap(chunk_x + lx), chunk_wrap(chunk_z + lz),
                            c->v[(lz + 1) * (CHUNK_SIZE + 2) + lx + 1]);
}

// Local coordinates: lx, lz in -1..16, y any (outside 0..63 is air).
static inline uint32_t chunk_voxel(const chunk_columns* c, int lx, int y, int lz) {
    if (y < 0 || y >= CHUNK_HEIGHT)
        return CHUNK_AIR;
    return c->v[(lz + 1) * (CHUNK_SIZE + 2) + lx + 1][y];
}

static inline bool chunk_air(const chunk_columns* c, int lx, int y, int lz) {
    return chunk_voxel(c, lx, y, lz) == CHUNK_AIR;
}

// ---- Faces ---------------------------------------------------------------

enum { FACE_NEG_Z, FACE_POS_Z, FACE_NEG_X, FACE_POS_X, FACE_TOP, FACE_BOTTOM, FACE_COUNT };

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

static inline bool chunk_exposed(const chunk_columns* c, int lx, int y, int lz, int face) {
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
static void chunk_write_quad(chunk_worker* w, int quad, int face, const int lo[3], const int hi[3],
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

static void chunk_channels(uint32_t value, uint8_t out[3]) {
    out[0] = value & 0xFF;
    out[1] = (value >> 8) & 0xFF;
    out[2] = (value >> 16) & 0xFF;
}

// ---- Naive mesher ----------------------------------------------------------

static chunk_columns* chunk_scratch_columns(chunk_worker* w, const char* caller);

void chunk_generate_naive(chunk_worker* w) {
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
                    if (!have_shade) {
                        float s = map_sun_factor(x, y, z);
                        uint8_t raw[3];
                        chunk_channels(value, raw);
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
    w->max_height = highest + 1;
}

// ---- Greedy mesher ---------------------------------------------------------

// A sweep walks slices along one axis; inside a slice the outer and inner
// visiting axes; a quad grows along grow1 first, then grow2. Axes: 0 x, 1 y, 2 z.
struct chunk_sweep {
    int slice, outer, inner, grow1, grow2;
    int faces[2];
};

static constexpr chunk_sweep chunk_sweeps[3] = {
    {2, 0, 1, 1, 0, {FACE_NEG_Z, FACE_POS_Z}},
    {0, 2, 1, 1, 2, {FACE_NEG_X, FACE_POS_X}},
    {1, 0, 2, 0, 2, {FACE_TOP, FACE_BOTTOM}},
};

static constexpr int chunk_extent(int axis) {
    return axis == 1 ? CHUNK_HEIGHT : CHUNK_SIZE;
}

// Exposure bits of every cell (bit = 1 << face), computed once per mesh, and
// the "used" masks of the current slice, indexed outer x inner.
struct chunk_greedy_state {
    const chunk_columns* cols;
    uint8_t faces[CHUNK_SIZE][CHUNK_SIZE][CHUNK_HEIGHT];  // [lz][lx][y]
    uint8_t used[2][CHUNK_SIZE * CHUNK_HEIGHT];
};

struct chunk_scratch {
    chunk_columns cols;
    chunk_greedy_state greedy;
};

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

static chunk_columns* chunk_scratch_columns(chunk_worker* w, const char* caller) {
    return &chunk_scratch_of(w, caller)->cols;
}

// The sweep is a template argument so that its axes are constants and the
// cell coordinates stay in registers.
template <int S>
static inline uint8_t& chunk_greedy_used(chunk_greedy_state* g, const int p[3], int k) {
    constexpr chunk_sweep s = chunk_sweeps[S];
    return g->used[k][p[s.outer] * chunk_extent(s.inner) + p[s.inner]];
}

template <int S>
static inline bool chunk_greedy_fits(chunk_greedy_state* g, const int p[3], int k, uint32_t value) {
    constexpr chunk_sweep s = chunk_sweeps[S];
    if (!(g->faces[p[2]][p[0]][p[1]] & (1 << s.faces[k])))
        return false;
    if (chunk_greedy_used<S>(g, p, k))
        return false;
    return g->cols->v[(p[2] + 1) * (CHUNK_SIZE + 2) + p[0] + 1][p[1]] == value;
}

// Grows the rectangle from p; returns its lengths along grow1 and grow2.
template <int S>
static void chunk_greedy_grow(chunk_greedy_state* g, const int p[3], int k, uint32_t value, int* len1,
                              int* len2) {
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
        for (int i = 0; i < *len1 && row; i++) {
            q[s.grow1] = p[s.grow1] + i;
            row = chunk_greedy_fits<S>(g, q, k, value);
        }
        if (!row)
            break;
        (*len2)++;
    }
}

template <int S>
static void chunk_greedy_mark(chunk_greedy_state* g, const int p[3], int k, int len1, int len2) {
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
static int chunk_greedy_count(chunk_greedy_state* g, int* highest) {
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

static void chunk_greedy_emit(chunk_worker* w, int* quads, const chunk_sweep& s, const int p[3], int k,
                              int len1, int len2, uint32_t value) {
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
static void chunk_greedy_sweep(chunk_worker* w, chunk_greedy_state* g, int* quads) {
    constexpr chunk_sweep s = chunk_sweeps[S];
    constexpr uint8_t wanted = (uint8_t)((1 << s.faces[0]) | (1 << s.faces[1]));
    for (int slice = 0; slice < chunk_extent(s.slice); slice++) {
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

void chunk_generate_greedy(chunk_worker* w) {
    chunk_scratch* scratch = chunk_scratch_of(w, "chunk_generate_greedy");
    chunk_columns& cols = scratch->cols;
    chunk_greedy_state& g = scratch->greedy;
    chunk_copy_columns(w->chunk_x, w->chunk_z, &cols);
    g.cols = &cols;
    int highest;
    chunk_reserve(w, chunk_greedy_count(&g, &highest), "chunk_generate_greedy");
    int quads = 0;
    chunk_greedy_sweep<0>(w, &g, &quads);
    chunk_greedy_sweep<1>(w, &g, &quads);
    chunk_greedy_sweep<2>(w, &g, &quads);
    w->vertex_count = quads * 4;
    w->max_height = highest + 1;
}

// ---- Minimap ---------------------------------------------------------------

void chunk_minimap_pass(chunk_worker* w) {
    std::lock_guard<std::mutex> guard(chunk_global_lock);
    uint32_t column[CHUNK_HEIGHT];
    for (int z = w->chunk_z; z < w->chunk_z + CHUNK_SIZE; z++)
        for (int x = w->chunk_x; x < w->chunk_x + CHUNK_SIZE; x++) {
            // Columns on the 64-block grid keep the image's white.
            if (x % 64 == 0 || z % 64 == 0)
                continue;
            map_column_copy(x, z, column);
            for (int y = CHUNK_HEIGHT - 1; y >= 0; y--)
                if (column[y] != CHUNK_AIR) {
                    uint32_t* pixel = &map_overview[x + z * map_dim_x];
                    *pixel = (*pixel & 0xFF000000u) | (column[y] & 0x00FFFFFFu);
                    break;
                }
        }
}

static void chunk_upload_minimap(int chunk_x, int chunk_z) {
    uint32_t piece[CHUNK_SIZE * CHUNK_SIZE];
    std::lock_guard<std::mutex> guard(chunk_global_lock);
    for (int z = 0; z < CHUNK_SIZE; z++)
        memcpy(&piece[z * CHUNK_SIZE], &map_overview[chunk_x + (chunk_z + z) * map_dim_x],
               CHUNK_SIZE * sizeof(uint32_t));
    glBindTexture(GL_TEXTURE_2D, texture_minimap.texture_id);
    glTexSubImage2D(GL_TEXTURE_2D, 0, chunk_x, chunk_z, CHUNK_SIZE, CHUNK_SIZE, GL_RGBA,
                    GL_UNSIGNED_BYTE, piece);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// ---- Workers ---------------------------------------------------------------

int chunk_worker_count(int cores) {
    if (cores <= 3)
        return 1;
    if (cores < 32)
        return cores / 2;
    return 16;
}

static void chunk_worker_loop(chunk_worker* w) {
    while (!chunk_stopping.load()) {
        int state;
        {
            std::lock_guard<std::mutex> guard(w->lock);
            state = w->state;
        }
        if (state == CHUNK_JOB_ASSIGNED) {
            chunk_minimap_pass(w);
            if (w->greedy)
                chunk_generate_greedy(w);
            else
                chunk_generate_naive(w);
            std::lock_guard<std::mutex> guard(w->lock);
            w->state = CHUNK_RESULT_READY;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void chunk_init_workers(int count) {
    if (count > 16)
        count = 16;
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

void chunk_init(void) {
    int count = chunk_worker_count(window_core_count());
    LOG_INFO("%i cores enabled for chunk generation", count);
    chunk_init_workers(count);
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
    chunk_stopping = true;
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
}

// ---- Main thread: hand-out and upload ------------------------------------

int chunk_queue_take_nearest(float x, float z) {
    int best = -1;
    float best_distance = 1e10f;
    for (int i = 0; i < chunk_queue_count; i++) {
        int index = chunk_queue[i];
        float dx = (float)((index % CHUNK_GRID) * CHUNK_SIZE) - x;
        float dz = (float)((index / CHUNK_GRID) * CHUNK_SIZE) - z;
        float d = dx * dx + dz * dz;
        if (d < best_distance) {
            best_distance = d;
            best = i;
        }
    }
    // A camera absurdly far away still gets the queue drained in order.
    if (best < 0 && chunk_queue_count > 0)
        best = 0;
    if (best < 0)
        return -1;
    int index = chunk_queue[best];
    memmove(&chunk_queue[best], &chunk_queue[best + 1], (size_t)(chunk_queue_count - best - 1) * sizeof(int));
    chunk_queue_count--;
    return index;
}

static void chunk_collect_one(chunk_worker* w) {
    std::lock_guard<std::mutex> guard(w->lock);
    if (w->state == CHUNK_RESULT_READY) {
        w->state = CHUNK_IDLE;
        chunk_record* c = &chunks[w->chunk];
        c->max_height = w->max_height;
        c->vertex_count = w->vertex_count;
        gfx_displaylist_update(&c->display_list, w->vertex_count, 0, w->colors, w->vertices, nullptr);
        chunk_upload_minimap(w->chunk_x, w->chunk_z);
    }
    if (w->state != CHUNK_IDLE || chunk_queue_count == 0)
        return;
    int index = chunk_queue_take_nearest(camera_x, camera_z);
    if (index < 0 || index >= CHUNK_GRID * CHUNK_GRID)
        return;
    chunk_record* c = &chunks[index];
    if (!c->created)
        gfx_displaylist_create(&c->display_list);
    w->chunk = index;
    w->chunk_x = (index % CHUNK_GRID) * CHUNK_SIZE;
    w->chunk_z = (index / CHUNK_GRID) * CHUNK_SIZE;
    w->greedy = settings.greedy_meshing;
    w->state = CHUNK_JOB_ASSIGNED;
    c->last_update = window_clock();
    c->created = 1;
}

void chunk_collect_results(void) {
    for (int i = 0; i < chunk_worker_total; i++)
        chunk_collect_one(&chunk_workers[i]);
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

void chunk_draw_all(void) {
    static int visible[CHUNK_DRAW_SPAN * CHUNK_DRAW_SPAN][2];
    int count = 0;
    // 22.624: about the half-diagonal of a chunk.
    float reach = settings.render_distance + 22.624f;
    for (int cz = CHUNK_DRAW_MIN; cz <= CHUNK_DRAW_MAX; cz++)
        for (int cx = CHUNK_DRAW_MIN; cx <= CHUNK_DRAW_MAX; cx++) {
            float x = (cx + 0.5f) * CHUNK_SIZE, z = (cz + 0.5f) * CHUNK_SIZE;
            float dx = x - camera_x, dz = z - camera_z;
            if (dx * dx + dz * dz > reach * reach)
                continue;
            const chunk_record* c = &chunks[chunk_wrap_index(cz) * CHUNK_GRID + chunk_wrap_index(cx)];
            if (frustum_test_box(x, 0.0f, z, 8.0f, (float)c->max_height) == 0)
                continue;
            visible[count][0] = cx * CHUNK_SIZE;
            visible[count][1] = cz * CHUNK_SIZE;
            count++;
        }
    qsort(visible, count, sizeof(visible[0]), camera_chunk_compare);
    for (int i = 0; i < count; i++)
        chunk_render(visible[i][0] / CHUNK_SIZE, visible[i][1] / CHUNK_SIZE);
}
