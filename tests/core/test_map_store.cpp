// The voxel store: queries, edits and the chunks they mark, sunlight, block
// lines, damage marks, and readers running while the main thread edits.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <chrono>
#include <vector>

#include "chunk_queue.h"
#include "map.h"
#include "map_lock.h"
#include "map_protocol.h"
#include "window_clock.h"

// Calls the store's functions from the test thread and compares the results with hand-worked
// values. Voxels, chunk queue, damage marks and clock are global and outlive a test, so tests that
// depend on them put them into a known state first. Edits go in through map_set, map_set_many or a
// whole map load, and come out as single voxels, copied columns, solid masks and queued chunks.
// The two concurrency tests start threads that only count what they see; the main thread checks
// those counts after joining them.
constexpr uint32_t AIR = 0xFFFFFFFFu;

// Copies only the live part of the queue, so one comparison checks membership, count and marking
// order together.
static std::vector<int> queued(void) {
    return std::vector<int>(chunk_queue, chunk_queue + chunk_queue_count);
}

TEST(MapStore, StartsAsAirAndWhite) {
    map_init();
    EXPECT_EQ(map_get(0, 0, 0), AIR);
    EXPECT_EQ(map_get(511, 63, 511), AIR);
    EXPECT_EQ(map_overview[0], AIR);
    EXPECT_EQ(map_overview[512 * 512 - 1], AIR);
}

TEST(MapStore, OutsideTheMapReadsAsAirAndIgnoresEdits) {
    map_init();
    chunk_queue_count = 0;
    // Each point leaves the map by one step on one axis. Without a range check x = 512 would land
    // on voxel (0, 0, 1) in the flat array instead of failing visibly.
    const int outside[][3] = {{0, 64, 0}, {-1, 0, 0}, {512, 0, 0}, {0, -1, 0}, {0, 0, 512}, {0, 0, -1}};
    for (auto& p : outside) {
        SCOPED_TRACE(testing::Message() << p[0] << "," << p[1] << "," << p[2]);
        map_set(p[0], p[1], p[2], 0x123456);
        EXPECT_EQ(map_get(p[0], p[1], p[2]), AIR);
        EXPECT_EQ(map_is_air(p[0], p[1], p[2]), 1);
    }
    EXPECT_EQ(chunk_queue_count, 0) << "an edit outside the map marks nothing";
    uint32_t col[64];
    // The buffer starts uninitialised, so a column outside the map must still fill all 64 entries.
    map_column_copy(-1, 5, col);
    for (uint32_t v : col)
        EXPECT_EQ(v, AIR);
}

TEST(MapStore, SetGetAndColumnCopyUseTheStoreLayout) {
    map_init();
    map_set(3, 7, 9, 0x00112233);
    map_set(3, 0, 9, 0x00445566);
    EXPECT_EQ(map_get(3, 7, 9), 0x00112233u);
    EXPECT_EQ(map_is_air(3, 7, 9), 0);
    // The index is x + 512 * (z + 512 * y): one height layer is contiguous, and a column's voxels
    // lie 512 * 512 entries apart. Here that is 3 + 512 * 3593 = 1839619.
    EXPECT_EQ(map_voxels[3 + 512 * (9 + 512 * 7)], 0x00112233u);
    uint32_t col[64];
    map_column_copy(3, 9, col);
    EXPECT_EQ(col[0], 0x00445566u) << "bottom first";
    EXPECT_EQ(col[7], 0x00112233u);
    EXPECT_EQ(col[63], AIR);
    map_set(3, 7, 9, AIR);
    EXPECT_EQ(map_is_air(3, 7, 9), 1);
}

// Chunks are 16 columns wide, 32 to a row: (511, 511) gives 31 + 31 * 32 = 1023. Valid for columns
// inside the map only, as division would round -1 to chunk 0.
static int chunk_of(int x, int z) {
    return x / 16 + (z / 16) * 32;
}

// A voxel on a chunk border also affects the mesh next door, and at a corner three neighbours. The
// voxel's own chunk comes first and the diagonal one last; which side neighbour comes between them
// first depends on the case.
TEST(MapStore, EditsMarkTheChunksThatReadTheVoxel) {
    struct mark_case {
        int x, z;
        std::vector<int> chunks;  // in marking order
    };
    // For (16, 31) the voxel is in chunk 33, at its low x and high z border, so the queue reads
    // 33, 32, 65, 64.
    const mark_case cases[] = {
        {100, 100, {chunk_of(100, 100)}},
        {16, 16, {chunk_of(16, 16), chunk_of(15, 16), chunk_of(16, 15), chunk_of(15, 15)}},
        {15, 15, {chunk_of(15, 15), chunk_of(16, 15), chunk_of(15, 16), chunk_of(16, 16)}},
        {16, 31, {chunk_of(16, 31), chunk_of(15, 31), chunk_of(16, 32), chunk_of(15, 32)}},
        {31, 16, {chunk_of(31, 16), chunk_of(31, 15), chunk_of(32, 16), chunk_of(32, 15)}},
        {0, 5, {chunk_of(0, 5), chunk_of(511, 5)}},
        {5, 511, {chunk_of(5, 511), chunk_of(5, 0)}},
        // Across the map edges, diagonals included.
        {0, 0, {0, chunk_of(511, 0), chunk_of(0, 511), chunk_of(511, 511)}},
        {511, 511, {1023, chunk_of(0, 511), chunk_of(511, 0), 0}},
        {0, 16, {chunk_of(0, 16), chunk_of(0, 15), chunk_of(511, 16), chunk_of(511, 15)}},
        {15, 511, {chunk_of(15, 511), chunk_of(16, 511), chunk_of(15, 0), chunk_of(16, 0)}},
    };
    map_init();
    for (const mark_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.x << " z " << c.z);
        // Cases share chunks, such as 33 for both (16, 16) and (16, 31), so zeroing the count must
        // be enough to let a chunk be queued again.
        chunk_queue_count = 0;
        map_set(c.x, 10, c.z, 0x00808080);
        EXPECT_EQ(queued(), c.chunks);
        map_set(c.x, 11, c.z, 0x00808080);
        EXPECT_EQ(queued(), c.chunks) << "a chunk is queued once";
    }
}

TEST(ChunkQueue, RemeshAllQueuesEveryChunkOnceInOrder) {
    chunk_queue_count = 0;
    // Leaves chunk 66 at the front of the queue. Remeshing everything must then put it at index
    // 66, neither first nor twice.
    chunk_mark_dirty(40, 0, 40);
    chunk_mark_dirty(-1, 0, 0);
    chunk_mark_dirty(0, 0, 512);
    ASSERT_EQ(queued(), std::vector<int>{chunk_of(40, 40)}) << "columns outside the map are ignored";
    chunk_remesh_all();
    ASSERT_EQ(chunk_queue_count, 1024);
    for (int i = 0; i < 1024; i++)
        EXPECT_EQ(chunk_queue[i], i);
    // All 32 * 32 chunks are waiting already, so one more mark must not grow the queue.
    chunk_mark_dirty(511, 0, 511);
    EXPECT_EQ(chunk_queue_count, 1024);
}

TEST(MapStore, SunFactorCountsSolidVoxelsTowardTheSun) {
    struct sun_case {
        const char* name;
        int y;
        std::vector<int> solid_steps;  // 1..9 along (y + k, z - k)
        int sum;                       // expected factor x 127
    };
    // The sums fit a weight of 20 - 2k for step k: 18 for the nearest, 2 for the farthest. All
    // nine add up to 90, leaving 37 of 127.
    const sun_case cases[] = {
        {"open sky", 20, {}, 127},
        {"top layer sees only the outside", 63, {}, 127},
        {"all nine steps", 20, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 37},
        {"nearest step", 20, {1}, 127 - 18},
        {"farthest step", 20, {9}, 127 - 2},
        {"three steps before the top", 60, {1, 2, 3}, 127 - 18 - 16 - 14},
    };
    for (const sun_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh map for each case, since blocks left on the diagonal by the one before would
        // darken this one.
        map_init();
        const int x = 200, z = 200;
        for (int k : c.solid_steps)
            map_set(x, c.y + k, z - k, 0x00404040);
        EXPECT_FLOAT_EQ(map_sun_factor(x, c.y, z), (float)c.sum / 127.0f);
    }
    map_init();
    // This block is step 1 as seen from (5, 20, 1), giving 127 - 18 = 109. Unlike chunk marking,
    // the sun walk does not wrap at the map edge.
    map_set(5, 21, 0, 0x00404040);
    EXPECT_FLOAT_EQ(map_sun_factor(5, 20, 1), 109.0f / 127.0f);
    EXPECT_FLOAT_EQ(map_sun_factor(5, 20, 0), 1.0f) << "the diagonal leaves the map at z = -1";
}

TEST(MapStore, BlockLinesFollowTheFixedPointWalk) {
    using cells = std::vector<std::array<int, 3>>;
    // The third coordinate is depth here, with 63 at the bottom, not the height that map_set takes
    // second. Each step changes one axis, so (0, 0, 0) to (2, 2, 0) takes 1 + 2 + 2 = 5 cells,
    // with y moving first on a tie.
    struct line_case {
        int from[3], to[3];
        cells expect;
    };
    const line_case cases[] = {
        {{10, 10, 10}, {10, 10, 10}, {{10, 10, 10}}},
        {{10, 10, 10}, {7, 10, 10}, {{10, 10, 10}, {9, 10, 10}, {8, 10, 10}, {7, 10, 10}}},
        {{0, 0, 0}, {2, 2, 0}, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 2, 0}, {2, 2, 0}}},
        {{0, 0, 0}, {4, 1, 0}, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {3, 1, 0}, {4, 1, 0}}},
        {{5, 5, 60}, {5, 5, 63}, {{5, 5, 60}, {5, 5, 61}, {5, 5, 62}, {5, 5, 63}}},
        {{5, 5, 62}, {5, 5, 70}, {{5, 5, 62}, {5, 5, 63}}},  // stops at the bottom
        {{1, 3, 0}, {-4, 3, 0}, {{1, 3, 0}, {0, 3, 0}}},     // stops at x = 0
    };
    for (const line_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "to " << c.to[0] << "," << c.to[1] << "," << c.to[2]);
        int out[64][3];
        int n = map_protocol_line(c.from[0], c.from[1], c.from[2], c.to[0], c.to[1], c.to[2], out);
        cells got;
        for (int i = 0; i < n; i++)
            got.push_back({out[i][0], out[i][1], out[i][2]});
        EXPECT_EQ(got, c.expect);
        // A null output only counts the cells, and must agree with the call that stores them.
        EXPECT_EQ(map_protocol_line(c.from[0], c.from[1], c.from[2], c.to[0], c.to[1], c.to[2], nullptr), n);
    }
    int out[64][3];
    // The full walk would be 1 + 300 + 20 + 5 = 326 cells; the cap of 64 is what makes a buffer of
    // 64 rows enough.
    EXPECT_EQ(map_protocol_line(0, 0, 0, 300, 20, 5, out), 64);
    for (int i = 1; i < 64; i++) {
        int step = std::abs(out[i][0] - out[i - 1][0]) + std::abs(out[i][1] - out[i - 1][1]) +
                   std::abs(out[i][2] - out[i - 1][2]);
        EXPECT_EQ(step, 1) << "cell " << i << " is a face neighbour of the one before";
    }
}

static void kill_all_marks(void) {
    for (int i = 0; i < 8; i++)
        map_damage_kill(i);
}

TEST(MapDamage, HitsAccumulateToOneHundredAndExpireAfterTenSeconds) {
    kill_all_marks();
    // The clock is set by hand, so expiry is tested without waiting.
    window_clock_set(100.0);
    EXPECT_EQ(map_damage_add(1, 2, 3, 40), 40);
    EXPECT_EQ(map_damage_add(1, 2, 3, 40), 80);
    // 120 is held at 100.
    EXPECT_EQ(map_damage_add(1, 2, 3, 40), 100);
    EXPECT_EQ(map_damage_level(1, 2, 3), 100);
    EXPECT_EQ(map_damage_level(1, 2, 4), 0);
    window_clock_set(109.5);
    EXPECT_EQ(map_damage_level(1, 2, 3), 100) << "still live within 10 s of the last hit";
    window_clock_set(120.0);
    EXPECT_EQ(map_damage_level(1, 2, 3), 0);
    EXPECT_EQ(map_damage_add(1, 2, 3, 40), 40) << "an expired mark starts again";
    EXPECT_EQ(map_damage_add(7, 7, 7, 250), 100) << "kept within 0..100";
}

TEST(MapDamage, SlotsFillInOrderAndTheNinthTakesSlotZero) {
    // The program's clock starts at 0: slots must start dead, not live.
    map_damage_reset();
    window_clock_set(0.5);
    // Each mark gets its own amount, so a level also tells which mark was found.
    for (int i = 0; i < 8; i++)
        map_damage_add(i, 10, 0, 10 + i);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(map_damage_table[i].x, i);
        EXPECT_EQ(map_damage_level(i, 10, 0), 10 + i);
    }
    // With all eight slots live, the new mark overwrites slot 0 and the damage at (0, 10, 0) is
    // lost.
    map_damage_add(50, 10, 0, 30);
    EXPECT_EQ(map_damage_table[0].x, 50);
    EXPECT_EQ(map_damage_level(0, 10, 0), 0);
    map_damage_kill(3);
    map_damage_add(60, 10, 0, 30);
    EXPECT_EQ(map_damage_table[3].x, 60) << "the first dead slot is reused";
    EXPECT_EQ(map_damage_level(1, 10, 0), 11);
}

// Readers copy whole columns while the main thread decodes maps and edits:
// a copy never mixes two maps, and nothing deadlocks.
static std::vector<uint8_t> uniform_map(uint32_t value) {
    // One span per column: colours at depths 0..7, dirt below.
    std::vector<uint8_t> column = {0, 0, 7, 0};
    // Highest colour byte first, so 0x0000BB00 is written as 00 BB 00 and must decode to the same
    // value for the readers' comparison.
    for (int i = 0; i < 8; i++)
        column.insert(column.end(), {(uint8_t)(value >> 16), (uint8_t)(value >> 8), (uint8_t)value, 0});
    std::vector<uint8_t> map;
    map.reserve(column.size() * 512 * 512);
    for (int i = 0; i < 512 * 512; i++)
        map.insert(map.end(), column.begin(), column.end());
    return map;
}

TEST(MapConcurrency, ColumnCopiesNeverSeeAHalfDecodedColumn) {
    map_init();
    const uint32_t colors[2] = {0x000000AA, 0x0000BB00};
    const std::vector<uint8_t> maps[2] = {uniform_map(colors[0]), uniform_map(colors[1])};
    // Loaded before any reader starts: a column still holding air would match neither colour and
    // count as mixed.
    ASSERT_EQ(map_load_vxl(maps[0].data(), maps[0].size(), map_voxels), 1);
    std::atomic<bool> done{false};
    std::atomic<int> mixed{0}, copies{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; t++) {
        readers.emplace_back([&, t] {
            uint32_t col[64];
            // At least 100 rounds even if the main thread finishes first, so the final check on
            // copies holds under any scheduling.
            for (int i = 0; !done.load() || i < 100; i++) {
                int x = (i * 37 + t * 101) % 512, z = (i * 91 + t * 7) % 512;
                map_column_copy(x, z, col);
                // The top voxel decides which map this copy belongs to; the other coloured
                // heights, 56 to 62, must then agree. Depths 0..7 in the file are heights 63..56
                // in the store.
                bool first = col[63] == colors[0];
                for (int y = 56; y < 64; y++)
                    if (col[y] != colors[first ? 0 : 1])
                        mixed++;
                map_get(x, 60, z);
                copies++;
            }
        });
    }
    for (int round = 1; round <= 4; round++) {
        const std::vector<uint8_t>& m = maps[round % 2];
        // Helpers as well as none, also on a machine of few cores; a map
        // cut short sends them home before they touch anything.
        map_set_decode_threads(round);
        EXPECT_EQ(map_load_vxl(m.data(), m.size() - 1, map_voxels), 0);
        ASSERT_EQ(map_load_vxl(m.data(), m.size(), map_voxels), 1);
        // Edits use the colour of the map just loaded, so they never look like a mixture to a
        // reader.
        for (int i = 0; i < 2000; i++)
            map_set((i * 13) % 512, 60, (i * 29) % 512, colors[round % 2]);
    }
    map_set_decode_threads(0);
    // Must come before the joins, as the readers loop until they see it.
    done = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_GT(copies.load(), 0);
}

// The column lock itself: readers share it, a writer is alone, and data
// guarded by it is never touched by a writer and anyone else at once (the
// sanitizer build sees any race on `guarded`).
TEST(MapConcurrency, ColumnLockHasSharedReadersAndOneWriter) {
    map_rwlock lock;
    // Two readers at once: the second shared lock does not wait for the first.
    lock.lock_shared();
    lock.lock_shared();
    std::atomic<bool> writer_in{false};
    std::thread writer([&] {
        lock.lock();
        writer_in = true;
        lock.unlock();
    });
    // Gives the writer time to reach its lock call. A writer that starts late leaves the flag
    // false too, so slow scheduling cannot fail the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(writer_in.load()) << "a writer got in beside readers";
    // Both shared holds must go before the join, or the writer would wait forever.
    lock.unlock_shared();
    lock.unlock_shared();
    writer.join();
    EXPECT_TRUE(writer_in.load());

    long guarded = 0;
    std::atomic<int> readers_in{0}, writers_in{0}, overlaps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3000; i++) {
                // Every thread writes in 750 of its 3000 rounds, and the offset t staggers the
                // turns so that reads and writes meet.
                if ((i + t) % 4 == 0) {
                    lock.lock();
                    // fetch_add returns the count before this writer, so anything but 0 means
                    // another one is inside.
                    if (writers_in.fetch_add(1) != 0 || readers_in.load() != 0)
                        overlaps++;
                    guarded++;
                    // Lowered while the lock is still held; after unlocking, the next holder could
                    // see the old count and report a false overlap.
                    writers_in--;
                    lock.unlock();
                } else {
                    lock.lock_shared();
                    readers_in++;
                    if (writers_in.load() != 0)
                        overlaps++;
                    // Volatile keeps the otherwise unused read from being optimised away, so there
                    // is a real access to race with.
                    volatile long seen = guarded;
                    (void)seen;
                    readers_in--;
                    lock.unlock_shared();
                }
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(guarded, 4 * 750);
}

// The solid masks the meshers read follow every kind of write.
TEST(MapStore, SolidMasksFollowSetsManySetsAndLoads) {
    map_init();
    chunk_queue_count = 0;
    map_set(5, 3, 7, 0x00112233);
    map_set(5, 63, 7, 0x00112233);
    EXPECT_EQ(map_column_solid(5, 7), (1ull << 3) | (1ull << 63));
    // The last cell lies outside the map and must be skipped without spoiling the others; the
    // middle one is air already.
    const int cells[3][3] = {{5, 3, 7}, {6, 0, 7}, {600, 0, 0}};
    map_set_many(cells, 3, 0xFFFFFFFFu);
    EXPECT_EQ(map_column_solid(5, 7), 1ull << 63);
    map_set_many(cells + 1, 1, 0x00445566);
    EXPECT_EQ(map_column_solid(6, 7), 1ull);
    EXPECT_EQ(map_get(6, 0, 7), 0x00445566u);
    EXPECT_EQ(map_column_solid(-1, 7), 0u) << "outside the map";
    uint32_t out[64] = {};
    // The mask picks the heights to fetch, and each colour lands at its own height in the output.
    map_column_colors(5, 7, 1ull << 63, out);
    EXPECT_EQ(out[63], 0x00112233u);
    // A direct write bypasses the masks, so they only learn of it through map_solid_rebuild.
    map_voxels[9 + 512 * (9 + 512 * 20)] = 0x00010203;
    map_solid_rebuild();
    EXPECT_EQ(map_column_solid(9, 9), 1ull << 20);
}
