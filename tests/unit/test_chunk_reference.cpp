// The fast meshers and decoder against the reference implementations they
// replaced: every chunk's vertex and colour buffers, the minimap and the
// decoded store must be the same bytes, on generated maps and on hand-made
// shapes that reach the chunk and map edges.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "chunk.h"
#include "map.h"
#include "mapgen.h"
#include "rand.h"
#include "unit/reference.h"

namespace {

constexpr size_t VOXELS = (size_t)512 * 64 * 512;
constexpr uint32_t AIR = 0xFFFFFFFFu;

// Loads the VXL with map_load_vxl and checks the store (and the random
// sequence) against the reference decoder.
void load_and_compare(const std::vector<uint8_t>& vxl, const char* what) {
    SCOPED_TRACE(what);
    int seed = rand_seed;
    std::vector<uint32_t> want(VOXELS);
    reference_decode_vxl(vxl.data(), vxl.size(), want.data());
    int seed_after = rand_seed;
    rand_seed = seed;
    ASSERT_EQ(map_load_vxl(vxl.data(), vxl.size(), map_voxels), 1);
    EXPECT_EQ(rand_seed, seed_after) << "one draw per voxel";
    size_t differ = 0;
    for (size_t i = 0; i < VOXELS; i++)
        differ += map_voxels[i] != want[i];
    EXPECT_EQ(differ, 0u);
}

void expect_same_mesh(const chunk_worker& w, const reference_mesh& want, int chunk, const char* mesher) {
    ASSERT_EQ(w.vertex_count, want.vertex_count) << mesher << " chunk " << chunk;
    EXPECT_EQ(w.max_height, want.max_height) << mesher << " chunk " << chunk;
    size_t n = (size_t)want.vertex_count * 3;
    if (n == 0)
        return;
    EXPECT_EQ(memcmp(w.vertices, want.vertices.data(), n * sizeof(int16_t)), 0) << mesher << " chunk " << chunk;
    EXPECT_EQ(memcmp(w.colors, want.colors.data(), n), 0) << mesher << " chunk " << chunk;
}

// Every chunk with both meshers, and the minimap of the whole map.
void compare_every_chunk(const char* what) {
    SCOPED_TRACE(what);
    chunk_worker w{};
    std::vector<uint32_t> overview(512 * 512, AIR);
    memset(map_overview, 0xFF, 512 * 512 * sizeof(uint32_t));
    for (int i = 0; i < 1024; i++) {
        w.chunk = i;
        w.chunk_x = (i % 32) * 16;
        w.chunk_z = (i / 32) * 16;
        chunk_generate_greedy(&w);
        expect_same_mesh(w, reference_mesh_greedy(w.chunk_x, w.chunk_z), i, "greedy");
        chunk_minimap_pass(&w);
        chunk_generate_naive(&w);
        expect_same_mesh(w, reference_mesh_naive(w.chunk_x, w.chunk_z), i, "naive");
        reference_minimap(w.chunk_x, w.chunk_z, overview.data());
        if (testing::Test::HasFailure())
            break;
    }
    EXPECT_EQ(memcmp(map_overview, overview.data(), overview.size() * 4), 0) << "minimap";
    chunk_worker_free(&w);
}

struct ChunkReference : ::testing::Test {
    void SetUp() override {
        map_init();
        chunk_queue_count = 0;
    }
};

TEST_F(ChunkReference, GeneratedMapsDecodeAndMeshAsBefore) {
    std::vector<uint32_t> store(VOXELS);
    for (uint32_t seed : {1u, 7u, 2024u}) {
        mapgen_generate(seed, store.data());
        std::string what = "seed " + std::to_string(seed);
        load_and_compare(mapgen_encode_vxl(store.data()), what.c_str());
        compare_every_chunk(what.c_str());
    }
}

// Every thread count takes its own share of rows; rows of many spans next
// to flat ones make the shares uneven. The store, the solid masks and the
// random state must come out as one serial pass leaves them.
TEST_F(ChunkReference, DecodeOnAnyThreadCountMatchesTheSerialDecoder) {
    std::vector<uint32_t> store(VOXELS);
    mapgen_generate(5, store.data());
    auto busy_row = [&](int z) {
        for (int x = 0; x < 512; x++)
            for (int y = 0; y < 64; y++)
                store[x + 512 * ((size_t)z + 512 * y)] = (y + x) % 3 ? 0x00102030u + (uint32_t)(x ^ y) : AIR;
    };
    for (int z : {0, 1, 7, 8, 9, 200, 201, 202, 263, 504, 511})
        busy_row(z);
    for (int z = 300; z < 340; z++)
        for (int x = 0; x < 512; x++)
            for (int y = 0; y < 64; y++)
                store[x + 512 * ((size_t)z + 512 * y)] = AIR;
    std::vector<uint8_t> vxl = mapgen_encode_vxl(store.data());
    for (int threads : {1, 2, 3, 8}) {
        std::string what = std::to_string(threads) + " threads";
        map_set_decode_threads(threads);
        rand_seed = 12345 + threads;
        load_and_compare(vxl, what.c_str());
        size_t wrong_masks = 0;
        for (int z = 0; z < 512; z++)
            for (int x = 0; x < 512; x++) {
                uint64_t m = 0;
                for (int y = 0; y < 64; y++)
                    m |= (uint64_t)(map_voxels[x + 512 * ((size_t)z + 512 * y)] != AIR) << y;
                wrong_masks += map_column_solid(x, z) != m;
            }
        EXPECT_EQ(wrong_masks, 0u) << what;
    }
    map_set_decode_threads(0);
}

// Noise of few colours (so that greedy quads merge) in the chunks at the
// map's corners and edges and one in the middle, full height, set through
// map_set; then the same noise dense and sparse.
void paint_noise(unsigned seed, int percent_solid) {
    std::mt19937 rng(seed);
    const int chunks[][2] = {{0, 0}, {31, 0}, {0, 31}, {31, 31}, {15, 0}, {0, 15}, {16, 16}, {31, 17}};
    for (const auto& c : chunks)
        for (int y = 0; y < 64; y++)
            for (int lz = 0; lz < 16; lz++)
                for (int lx = 0; lx < 16; lx++)
                    if ((int)(rng() % 100) < percent_solid)
                        map_set(c[0] * 16 + lx, y, c[1] * 16 + lz, 0x00203040u + (rng() % 3) * 0x00102030u);
}

TEST_F(ChunkReference, HandMadeShapesMeshAsBefore) {
    paint_noise(1, 50);
    compare_every_chunk("half-solid noise");
    map_init();
    paint_noise(2, 92);
    compare_every_chunk("dense noise");
    map_init();
    paint_noise(3, 6);
    compare_every_chunk("sparse noise");
    map_init();
    // A chequerboard chunk, a full solid column, single voxels at the top
    // and the bottom, a solid slab across the map edge and overhangs that
    // shade along the sun diagonal up to the map's z = 0 edge.
    for (int y = 0; y < 64; y++)
        for (int z = 32; z < 48; z++)
            for (int x = 32; x < 48; x++)
                if ((x + y + z) % 2 == 0)
                    map_set(x, y, z, 0x00123456);
    for (int y = 0; y < 64; y++)
        map_set(100, y, 100, 0x00654321);
    map_set(200, 63, 200, 0x00FFFFFE);
    map_set(201, 0, 200, 0x00000001);
    for (int z = 0; z < 512; z += 1)
        for (int y = 10; y < 14; y++) {
            map_set(511, y, z, 0x00404040);
            map_set(0, y, z, 0x00404040);
        }
    for (int x = 60; x < 90; x++)
        for (int z = 0; z < 12; z++) {
            map_set(x, 20, z, 0x00808080);
            map_set(x, 21 + z % 5, z + 3, 0x00A0A0A0);
        }
    compare_every_chunk("edge shapes");
}

}  // namespace
