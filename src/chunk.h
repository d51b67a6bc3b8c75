#pragma once
// World meshing and drawing. The 512 x 512 map is cut into 32 x 32 chunks
// of 16 x 16 columns, full height; chunk index = cz * 32 + cx. Worker
// threads mesh chunks from copies of the columns they read; the main thread
// hands out work nearest to the camera first, uploads results and draws.
#include <cstdint>
#include <mutex>
#include <thread>

#include "chunk_queue.h"
#include "gfx.h"

struct chunk_record {
    gfx_displaylist display_list;  // vertex type 0
    int max_height;                // 1 + highest solid y of the last mesh (1 when empty)
    float last_update;             // window_clock when last handed to a worker
    char created;                  // 1 once display_list's GL objects exist
    int vertex_count;
};

// A worker is idle or meshing (a finished mesh goes straight back to the
// main thread as a result, so RESULT_READY is never seen any more).
enum { CHUNK_JOB_ASSIGNED = 0, CHUNK_IDLE = 1, CHUNK_RESULT_READY = 2 };

// A mesher's working memory (column copies, masks), owned by its worker record.
struct chunk_scratch;

struct chunk_worker {
    int chunk;
    int chunk_x, chunk_z;  // first column: 16 cx, 16 cz
    std::mutex lock;       // guards state and the job fields
    int state;
    std::thread thread;
    int16_t* vertices;  // 4 vertices of x, y, z per quad
    uint8_t* colors;    // 4 x (r, g, b) per quad
    int vertex_count;
    int max_height;
    int capacity;  // quads that vertices and colors can hold
    int greedy;    // mesher of the current job, from the settings at hand-out
    int occlusion; // ambient occlusion on the current job's faces, likewise
    chunk_scratch* scratch;  // made on the first mesh, freed with the buffers
};

// Program: the GL batch and height of each chunk's last mesh (a new map
// replaces them chunk by chunk as it is meshed).
extern chunk_record chunks[CHUNK_COUNT];
constexpr int CHUNK_WORKERS_MAX = 16;
// Program: the worker threads and their buffers, from chunk_init to chunk_shutdown.
extern chunk_worker chunk_workers[CHUNK_WORKERS_MAX];
extern int chunk_worker_total;
// Program: serialises the workers' minimap writes and the main thread's minimap upload.
extern std::mutex chunk_global_lock;

// What the scheduler and the drawing use of a frame: the camera's position
// (render frame), how far it sees, and the mesher jobs get (the settings'
// greedy_meshing and ambient_occlusion; the drawing shades smoothly with
// occlusion).
struct chunk_view {
    float x, z;
    float render_distance;
    int greedy;
    int occlusion;
};

// 1 worker up to 3 cores, n / 2 up to 31, then 16.
int chunk_worker_count(int cores);
// Start-up, after the map store exists: logs the count and starts that many workers.
void chunk_init(int workers);
// Starts exactly `count` workers (1 to CHUNK_WORKERS_MAX).
void chunk_init_workers(int count);
// Stops and joins the workers and frees their buffers.
void chunk_shutdown(void);
// Per frame, main thread: uploads every finished mesh and minimap piece,
// then hands out every queued chunk that is not being meshed, nearest to
// the camera first; idle workers wake at once.
void chunk_collect_results(const chunk_view& view);
// The same without GL (no uploads, no GL objects), for tests and benchmarks.
void chunk_collect_results_no_gl(const chunk_view& view);
// Chunks queued or being meshed.
int chunk_pending(void);
// Program: meshes taken back by the main thread since start-up.
extern long chunk_meshes_done;
// Removes and returns the queued chunk whose first column is nearest to
// (x, z), the earlier entry on ties; -1 when the queue is empty.
int chunk_queue_take_nearest(float x, float z);
// Removes every queued chunk not marked in skip (null: none skipped) and
// writes them to out in the order repeated chunk_queue_take_nearest calls
// would give; returns how many. The skipped ones stay queued in order.
int chunk_queue_take_all_nearest(float x, float z, const bool* skip, int* out);
// Draws the chunk positions (-9..40 each way, wrapped) within the render
// distance and the frustum, nearest first.
void chunk_draw_all(const chunk_view& view);
// Draw order of two chunk origins (x and z in blocks): the sign of the
// difference of their centres' squared distances from (x, z), truncated, so
// that differences below one square block compare equal.
int chunk_compare_nearest(const int a[2], const int b[2], float x, float z);
void chunk_render(int cx, int cz);
// The meshers work on a plain record (chunk_x, chunk_z set) without threads or GL.
void chunk_generate_greedy(chunk_worker* w);
void chunk_generate_naive(chunk_worker* w);
// Ambient occlusion of one corner of a face from the cells touching it in
// the layer in front of the face (each 0 air, 1 solid): 3 open .. 0 closed.
int chunk_occlusion_level(int side1, int side2, int corner);
// Brightness factor of each level.
extern const float chunk_occlusion_light[4];
// Writes the top colours of the chunk the record last meshed into
// map_overview, leaving the columns on the 64-block grid white; takes
// chunk_global_lock. Does nothing for a record that has not meshed it.
void chunk_minimap_pass(chunk_worker* w);
// Frees a record's mesh buffers and scratch memory.
void chunk_worker_free(chunk_worker* w);
