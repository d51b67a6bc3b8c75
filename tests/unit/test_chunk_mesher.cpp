// Both meshers and the minimap pass on small hand-built maps, run on a
// plain worker record without threads or GL.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "chunk.h"
#include "map.h"

namespace {

// Builds small voxel maps by hand, runs a mesher over one chunk of 16 by 16 columns and checks the
// quads, colours and height it leaves in the worker record; the last test checks the overview
// image instead. Tests write voxels into the store first and then call mesh(), which sets the
// chunk origin, refreshes the solid masks, runs one mesher and unpacks the flat buffers into Quad
// records. The same worker record serves each mesh() call of a test and is released at teardown.
constexpr uint32_t AIR = 0xFFFFFFFFu;

struct Quad {
    int v[4][3];
    uint8_t rgb[3];
};

struct MesherTest : ::testing::Test {
    chunk_worker w{};

    void SetUp() override {
        map_init();
        chunk_queue_count = 0;
    }
    void TearDown() override { chunk_worker_free(&w); }

    // Writes straight into the store: no chunk marking needed here; the
    // solid masks are rebuilt before each mesh.
    static void put(int x, int y, int z, uint32_t c) {
        // x runs fastest, then z, then y, so one horizontal layer is contiguous in the store.
        map_voxels[x + map_dim_x * (z + map_dim_z * y)] = c;
    }
    static void floor_everywhere(int y, uint32_t c) {
        for (int z = 0; z < 512; z++)
            for (int x = 0; x < 512; x++)
                put(x, y, z, c);
    }
    // Takes chunk indices, not block coordinates: (31, 31) meshes the chunk that starts at block
    // (496, 496). The quads returned are copies, so they stay valid when a later call overwrites
    // the worker's buffers.
    std::vector<Quad> mesh(int cx, int cz, bool greedy) {
        w.chunk_x = cx * 16;
        w.chunk_z = cz * 16;
        map_solid_rebuild();
        if (greedy)
            chunk_generate_greedy(&w);
        else
            chunk_generate_naive(&w);
        EXPECT_EQ(w.vertex_count % 4, 0);
        std::vector<Quad> quads(w.vertex_count / 4);
        // A quad takes 12 consecutive numbers in both buffers, four vertices of three components:
        // vertex 1 of quad 2 starts at 2 * 12 + 1 * 3 = 27.
        for (size_t q = 0; q < quads.size(); q++) {
            for (int k = 0; k < 4; k++)
                for (int a = 0; a < 3; a++)
                    quads[q].v[k][a] = w.vertices[q * 12 + k * 3 + a];
            for (int a = 0; a < 3; a++)
                quads[q].rgb[a] = w.colors[q * 12 + a];
            // Colours are stored per vertex, yet Quad keeps only the first one, so the other three
            // have to equal it or the later colour checks would prove too little.
            for (int k = 1; k < 4; k++)
                for (int a = 0; a < 3; a++)
                    EXPECT_EQ(w.colors[q * 12 + k * 3 + a], quads[q].rgb[a]) << "one colour per quad";
        }
        return quads;
    }
};

// Compares vertices in the order they were emitted, so a different starting corner or the opposite
// winding fails even when the rectangle is the same.
void expect_quad(const Quad& q, std::initializer_list<std::array<int, 3>> vertices, std::array<int, 3> rgb) {
    int k = 0;
    for (const auto& v : vertices) {
        EXPECT_EQ(q.v[k][0], v[0]) << "vertex " << k;
        EXPECT_EQ(q.v[k][1], v[1]) << "vertex " << k;
        EXPECT_EQ(q.v[k][2], v[2]) << "vertex " << k;
        k++;
    }
    EXPECT_EQ(q.rgb[0], rgb[0]);
    EXPECT_EQ(q.rgb[1], rgb[1]);
    EXPECT_EQ(q.rgb[2], rgb[2]);
}

TEST_F(MesherTest, EmptyChunkGivesEmptyMeshAndHeightOne) {
    for (bool greedy : {true, false}) {
        auto quads = mesh(3, 7, greedy);
        EXPECT_TRUE(quads.empty());
        EXPECT_EQ(w.max_height, 1);
    }
}

TEST_F(MesherTest, GreedyFlatFloorIsOneTopQuadPerChunk) {
    floor_everywhere(0, 0x00302010);  // r 0x10, g 0x20, b 0x30
    for (auto [cx, cz] : {std::pair{0, 0}, {31, 31}, {5, 9}}) {
        auto quads = mesh(cx, cz, true);
        // One quad means that the floor shows neither side faces, because its neighbours wrap
        // round to more floor, nor bottom faces at y 0. For chunk (31, 31) the far corner is 512,
        // which is not wrapped to 0.
        ASSERT_EQ(quads.size(), 1u) << cx << "," << cz;
        int x = cx * 16, z = cz * 16;
        expect_quad(quads[0], {{x, 1, z}, {x, 1, z + 16}, {x + 16, 1, z + 16}, {x + 16, 1, z}}, {0x10, 0x20, 0x30});
        EXPECT_EQ(w.max_height, 1);
    }
}

TEST_F(MesherTest, NaiveFlatFloorIs256SunlitTopQuads) {
    floor_everywhere(0, 0x00C8A064);  // r 100, g 160, b 200
    put(8, 2, 4, 0x00FFFFFF);         // shades floor cells along the sun diagonal
    auto quads = mesh(0, 0, false);
    int tops = 0;
    for (const Quad& q : quads) {
        // Three corners at y 1 are enough to pick out floor tops: the floating block spans y 2 to
        // 3, so none of its faces touches that plane.
        if (q.v[0][1] != 1 || q.v[1][1] != 1 || q.v[2][1] != 1)
            continue;
        tops++;
        int x = q.v[0][0], z = q.v[0][2];
        // The casts drop the fraction, and the expected colour must be cut the same way; rounding
        // here would differ by one on some shaded cells.
        expect_quad(q, {{x, 1, z}, {x, 1, z + 1}, {x + 1, 1, z + 1}, {x + 1, 1, z}},
                    {(int)(100 * map_sun_factor(x, 0, z)), (int)(160 * map_sun_factor(x, 0, z)),
                     (int)(200 * map_sun_factor(x, 0, z))});
    }
    EXPECT_EQ(tops, 256);
    EXPECT_EQ(quads.size(), 256u + 6u) << "the floating block shows all six faces";
    // From floor cell (8, 0, 6) the diagonal climbs one layer for each step towards smaller z,
    // through (8, 1, 5) to the block at (8, 2, 4).
    EXPECT_LT(map_sun_factor(8, 0, 6), 1.0f) << "the fixture must shade something";
    EXPECT_EQ(w.max_height, 3);
}

TEST_F(MesherTest, GreedyWallGivesFiveMergedFacesInSweepOrder) {
    // One block thick at z = 8, x 0..15, y 0..3; x = -1 wraps to the empty x = 511.
    for (int x = 0; x < 16; x++)
        for (int y = 0; y < 4; y++)
            put(x, y, 8, 0x00646464);
    auto quads = mesh(0, 0, true);
    // Five faces and not six, since the wall stands on y 0 and no face is made below that.
    ASSERT_EQ(quads.size(), 5u);
    expect_quad(quads[0], {{0, 0, 8}, {0, 4, 8}, {16, 4, 8}, {16, 0, 8}}, {70, 70, 70});   // -z, 0.7
    expect_quad(quads[1], {{0, 0, 9}, {16, 0, 9}, {16, 4, 9}, {0, 4, 9}}, {60, 60, 60});   // +z, 0.6
    expect_quad(quads[2], {{0, 0, 8}, {0, 0, 9}, {0, 4, 9}, {0, 4, 8}}, {90, 90, 90});     // -x, 0.9
    expect_quad(quads[3], {{16, 0, 8}, {16, 4, 8}, {16, 4, 9}, {16, 0, 9}}, {80, 80, 80}); // +x, 0.8
    expect_quad(quads[4], {{0, 4, 8}, {0, 4, 9}, {16, 4, 9}, {16, 4, 8}}, {100, 100, 100});
    EXPECT_EQ(w.max_height, 4);
}

TEST_F(MesherTest, GreedyDoesNotMergeDifferentColours) {
    for (int x = 0; x < 16; x++)
        put(x, 0, 0, x < 8 ? 0x000000FF : 0x0000FF00);
    // Counts quads lying flat at y 1. The row splits into x 0..7 and x 8..15, each merged into one
    // top.
    size_t tops = 0;
    for (const Quad& q : mesh(0, 0, true))
        tops += q.v[0][1] == 1 && q.v[1][1] == 1 && q.v[2][1] == 1 && q.v[3][1] == 1;
    EXPECT_EQ(tops, 2u);
}

TEST_F(MesherTest, NeighboursWrapAcrossTheMapEdges) {
    struct Case {
        int x, z;          // the meshed voxel
        int nx, nz;        // its neighbour across the edge
        int face_coord;    // coordinate the hidden face lies on
        int axis;          // 0 x, 2 z
    };
    const Case cases[] = {
        {0, 3, 511, 3, 0, 0},     // -x face of x = 0
        {511, 3, 0, 3, 512, 0},   // +x face of x = 511
        {3, 0, 3, 511, 0, 2},     // -z face of z = 0
        {3, 511, 3, 0, 512, 2},   // +z face of z = 511
    };
    for (const Case& c : cases) {
        for (bool greedy : {true, false}) {
            for (bool neighbour : {false, true}) {
                // Starts from a fresh map each time, otherwise the neighbour placed for an earlier
                // combination could still hide the face.
                map_init();
                put(c.x, 5, c.z, 0x00808080);
                if (neighbour)
                    put(c.nx, 5, c.nz, 0x00808080);
                int faces_on_edge = 0;
                for (const Quad& q : mesh(c.x / 16, c.z / 16, greedy)) {
                    // All four corners must lie on the edge plane, because the voxel's
                    // perpendicular faces also touch it, with two corners each.
                    bool on = true;
                    for (int k = 0; k < 4; k++)
                        on = on && q.v[k][c.axis] == c.face_coord;
                    faces_on_edge += on;
                }
                EXPECT_EQ(faces_on_edge, neighbour ? 0 : 1)
                    << "voxel " << c.x << "," << c.z << (greedy ? " greedy" : " naive")
                    << (neighbour ? " with" : " without") << " neighbour";
            }
        }
    }
}

TEST_F(MesherTest, MaxHeightFollowsTheHighestSolidVoxel) {
    put(4, 40, 4, 0x00111111);
    for (bool greedy : {true, false}) {
        mesh(0, 0, greedy);
        // The height is one past the highest solid layer, so a voxel at y 40 gives 41.
        EXPECT_EQ(w.max_height, 41);
    }
}

TEST_F(MesherTest, BuffersGrowForAChequerboard) {
    // Every other voxel of a full chunk: thousands of quads, far beyond one growth step.
    for (int y = 0; y < 64; y++)
        for (int z = 0; z < 16; z++)
            for (int x = 0; x < 16; x++)
                if ((x + y + z) % 2 == 0)
                    put(x, y, z, 0x00123456);
    auto naive = mesh(0, 0, false);
    EXPECT_GT(naive.size(), 512u);
    EXPECT_LE(naive.size(), (size_t)w.capacity);
    auto greedy = mesh(0, 0, true);
    // Voxels of equal parity touch only along edges, so exposed faces in one plane meet only at
    // corners and no rectangle larger than one face can form.
    EXPECT_EQ(greedy.size(), naive.size()) << "nothing can merge on a chequerboard";
}

TEST_F(MesherTest, MinimapTakesTopColoursAndKeepsTheGrid) {
    floor_everywhere(0, 0x00000080);
    put(70, 30, 70, 0x00405060);
    map_overview[70 + 70 * 512] = 0x7F000000;  // the fourth byte survives
    // A second worker record, outside the fixture's care, so it has to be freed at the end of the
    // test.
    chunk_worker a{};
    a.chunk_x = 64;
    a.chunk_z = 64;
    chunk_minimap_pass(&a);
    EXPECT_EQ(map_overview[65 + 66 * 512], 0xFFFFFFFFu) << "nothing before the chunk is meshed";
    map_solid_rebuild();
    chunk_generate_greedy(&a);
    chunk_minimap_pass(&a);
    // The column holds floor at y 0 and a block at y 30; the upper one gives the colour, while the
    // top byte 0x7F comes from the old pixel.
    EXPECT_EQ(map_overview[70 + 70 * 512], 0x7F405060u);
    EXPECT_EQ(map_overview[65 + 66 * 512], 0xFF000080u);
    for (int i = 64; i < 80; i++) {
        EXPECT_EQ(map_overview[64 + i * 512], 0xFFFFFFFFu) << "x = 64 is on the grid";
        EXPECT_EQ(map_overview[i + 64 * 512], 0xFFFFFFFFu) << "z = 64 is on the grid";
    }
    EXPECT_EQ(map_overview[90 + 90 * 512], 0xFFFFFFFFu) << "other chunks untouched";
    chunk_worker_free(&a);
}

}  // namespace
