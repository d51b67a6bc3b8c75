// Worker count, nearest-first hand-out, and the workers meshing while the
// main thread edits and reloads the map (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numeric>
#include <random>
#include <thread>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "chunk.h"
#include "config.h"
#include "map.h"
#include "test_time.h"
#include "window.h"

namespace {

// Half the cores, rounded down, kept between 1 and 16: 15 cores give 7 workers, 1 core still gives
// 1, and 64 stop at 16.
TEST(ChunkWorkers, CountFromCores) {
    const std::pair<int, int> cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {8, 4},
                                         {15, 7}, {31, 15}, {32, 16}, {64, 16}};
    for (auto [cores, workers] : cases)
        EXPECT_EQ(chunk_worker_count(cores), workers) << cores << " cores";
}

TEST(ChunkWorkers, InitLogsAndStartsTheCountForThisMachine) {
    map_init();
    int expected = chunk_worker_count(window_core_count());
    // The capture has to be open before chunk_init runs, because the line checked below is written
    // to stderr during that call.
    testing::internal::CaptureStderr();
    chunk_init(expected);
    std::string console = testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find(": " + std::to_string(expected) + " cores enabled for chunk generation\n"),
              std::string::npos)
        << console;
    EXPECT_EQ(chunk_worker_total, expected);
    for (int i = 0; i < chunk_worker_total; i++) {
        // The worker threads are already running here, so their records are read under each
        // worker's own lock.
        std::lock_guard<std::mutex> guard(chunk_workers[i].lock);
        EXPECT_EQ(chunk_workers[i].state, CHUNK_IDLE);
        // No buffer is allocated up front; a worker's capacity stays 0 until it has something to
        // mesh.
        EXPECT_EQ(chunk_workers[i].capacity, 0);
    }
    chunk_shutdown();
}

// The queue is a global array plus a count. Resetting the count is enough to empty it, since
// entries past the count are not part of the queue.
struct QueueTest : ::testing::Test {
    void SetUp() override { chunk_queue_count = 0; }
    static void queue(std::initializer_list<int> indices) {
        chunk_queue_count = 0;
        for (int i : indices)
            chunk_queue[chunk_queue_count++] = i;
    }
};

TEST_F(QueueTest, NearestFirstColumnWinsAndTiesGoToTheEarlierEntry) {
    struct Case {
        float x, z;
        std::vector<int> queue;
        int expected;
    };
    // Queue entries are cz * 32 + cx, so 33 is chunk (1, 1). In the first case the first columns
    // are 4 and 12 away on each axis, so (19, 19) wins; measured to the centres, (312, 312) and
    // (296, 296), the result would be reversed.
    const Case cases[] = {
        // Distance is to the first column (16 cx, 16 cz), not the centre:
        // from (300, 300) chunk (19, 19) at (304, 304) beats (18, 18) at (288, 288).
        {300, 300, {18 * 32 + 18, 19 * 32 + 19}, 19 * 32 + 19},
        // (8, 0) is equally far from chunks (0, 0) and (1, 0): the earlier entry wins.
        {8, 0, {1, 0}, 1},
        {8, 0, {0, 1}, 0},
        {0, 0, {5, 33, 0, 2}, 0},
    };
    for (const Case& c : cases) {
        chunk_queue_count = 0;
        for (int i : c.queue)
            chunk_queue[chunk_queue_count++] = i;
        EXPECT_EQ(chunk_queue_take_nearest(c.x, c.z), c.expected);
        EXPECT_EQ(chunk_queue_count, (int)c.queue.size() - 1);
    }
}

TEST_F(QueueTest, TakingKeepsTheOrderOfTheRestAndEmptyGivesNone) {
    queue({7, 3, 0, 9});
    // Chunk 0 starts at the camera, so it is taken from the third slot and 9 moves down into its
    // place. The order matters because ties go to the earlier entry.
    EXPECT_EQ(chunk_queue_take_nearest(0, 0), 0);
    ASSERT_EQ(chunk_queue_count, 3);
    EXPECT_EQ(chunk_queue[0], 7);
    EXPECT_EQ(chunk_queue[1], 3);
    EXPECT_EQ(chunk_queue[2], 9);
    chunk_queue_count = 0;
    EXPECT_EQ(chunk_queue_take_nearest(0, 0), -1);
}

TEST_F(QueueTest, AfterAMapLoadTheChunkUnderTheCameraComesFirst) {
    chunk_remesh_all();
    // First columns (96, 192) and (96, 208) are equally near (100, 200): the
    // earlier index, chunk (6, 12), goes first.
    EXPECT_EQ(chunk_queue_take_nearest(100, 200), 12 * 32 + 6);
    EXPECT_EQ(chunk_queue_count, 1023);
}

// Both voxels lie in chunk (1, 1), columns 16 to 31 on each axis, and away from its border, so no
// neighbouring chunk is queued either.
TEST_F(QueueTest, EditingTwiceQueuesOnce) {
    map_init();
    map_set(20, 5, 20, 0x00112233);
    map_set(21, 6, 22, 0x00112233);
    EXPECT_EQ(chunk_queue_count, 1);
}

// A map of one span per column, heights varying with the seed.
std::vector<uint8_t> simple_vxl(int seed) {
    std::vector<uint8_t> data;
    data.reserve(512 * 512 * 8);
    for (int z = 0; z < 512; z++)
        for (int x = 0; x < 512; x++) {
            // Tops range from 8 to 47, inside the 64 layers. Seeds 0 and 17 give different tops in
            // every column, as 17 is not a multiple of 40.
            uint8_t top = (uint8_t)(8 + (x / 3 + z / 5 + seed) % 40);
            // Four header bytes, then one colour as blue, green, red and a fourth byte. The
            // leading 0 marks the column's last span, and the equal start and end give a single
            // coloured surface voxel.
            const uint8_t span[8] = {0, top, top, 0, (uint8_t)(x + seed), (uint8_t)z, 0x80, 0};
            data.insert(data.end(), span, span + 8);
        }
    return data;
}

TEST_F(QueueTest, TakingAllAtOnceGivesTheOrderOfRepeatedTakes) {
    std::mt19937 rng(5);
    // The last two cameras are degenerate: 1e20 squared overflows a float, and every ordering
    // comparison with NaN is false. Both ways of taking must still agree on the order.
    const float cameras[][2] = {{100, 200}, {8, 0}, {0, 0}, {511, 511}, {1e20f, 0}, {NAN, 3}};
    for (const auto& cam : cameras) {
        for (int round = 0; round < 20; round++) {
            std::vector<int> indices(1024);
            std::iota(indices.begin(), indices.end(), 0);
            std::shuffle(indices.begin(), indices.end(), rng);
            // Cutting a shuffled permutation gives a random subset without duplicates, of 0 to
            // 1023 entries, so an empty queue can occur too.
            indices.resize(rng() % 1024);
            // Indexed by chunk index, not by position in the queue.
            bool skip[1024] = {};
            std::vector<int> want, kept;
            for (int i : indices)
                if (rng() % 5 == 0) {
                    skip[i] = true;
                    kept.push_back(i);
                }
            // Repeated nearest-first takes over the entries not skipped.
            chunk_queue_count = 0;
            for (int i : indices)
                if (!skip[i])
                    chunk_queue[chunk_queue_count++] = i;
            while (chunk_queue_count > 0)
                want.push_back(chunk_queue_take_nearest(cam[0], cam[1]));
            chunk_queue_count = 0;
            for (int i : indices)
                chunk_queue[chunk_queue_count++] = i;
            int out[1024];
            int n = chunk_queue_take_all_nearest(cam[0], cam[1], skip, out);
            EXPECT_EQ(std::vector<int>(out, out + n), want) << cam[0] << "," << cam[1];
            // Skipped chunks stay queued, in their original relative order.
            EXPECT_EQ(std::vector<int>(chunk_queue, chunk_queue + chunk_queue_count), kept);
        }
    }
}

// Drives the real worker threads as the frame does, without GL: hand out the
// queue, take finished results, edit and reload the map meanwhile.
TEST(ChunkConcurrency, MeshingWhileTheMapIsEditedAndReloaded) {
    map_init();
    std::vector<uint8_t> maps[2] = {simple_vxl(0), simple_vxl(17)};
    ASSERT_TRUE(map_load_vxl(maps[0].data(), maps[0].size(), map_voxels));
    chunk_queue_count = 0;
    chunk_init_workers(3);
    // The counter is global, so progress is measured as a difference from here.
    long start = chunk_meshes_done;
    int loads = 0;
    // Bounded by work done, not time, so a slow (sanitized) build does the same.
    auto deadline = std::chrono::steady_clock::now() + test_time(std::chrono::seconds(40));
    // Loads happen on frames 0, 10, 20 and 30, so the loop runs at least 31 frames even when 200
    // meshes finish sooner.
    for (int frame = 0; chunk_meshes_done - start < 200 || loads < 4; frame++) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "workers stalled: " << chunk_meshes_done - start << " meshes, " << loads << " loads";
            break;
        }
        // The last two values cycle through all four on/off combinations within six frames.
        chunk_collect_results_no_gl(chunk_view{256, 256, 128, frame % 2, frame % 3 == 0});
        for (int k = 0; k < 20; k++)
            map_set((frame * 7 + k) % 512, k % 64, (frame * 13) % 512, k % 2 ? 0xFFFFFFFFu : 0x00445566u);
        // The two maps alternate, so each reload changes the height of every column, and all
        // chunks are queued again to match.
        if (frame % 10 == 0) {
            ASSERT_TRUE(map_load_vxl(maps[loads % 2].data(), maps[loads % 2].size(), map_voxels));
            chunk_remesh_all();
            loads++;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Everything handed out comes back.
    while (chunk_pending() > 0 && std::chrono::steady_clock::now() < deadline)
        chunk_collect_results_no_gl(chunk_view{256, 256, 128, 1, 1});
    // The drain loop above also ends at the deadline, so a lost result shows up here as a failure
    // instead of a hang.
    EXPECT_EQ(chunk_pending(), 0);
    // Even an empty chunk meshes to height 1, so no chunk may end below that.
    for (int i = 0; i < 1024; i++)
        ASSERT_GE(chunks[i].max_height, 1) << "chunk " << i;
    chunk_shutdown();
}

}  // namespace
