// Both meshers and the minimap pass on small hand-built maps, run on a
// plain worker record without threads or GL.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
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
        map_voxels[x + map_dim_x * (z + map_dim_z * y)] = c;
    }
    static void floor_everywhere(int y, uint32_t c) {
        for (int z = 0; z < 512; z++)
            for (int x = 0; x < 512; x++)
                put(x, y, z, c);
    }
    // one_colour: every corner of a quad has its first corner's colour (no
    // occlusion).
    std::vector<Quad> mesh(int cx, int cz, bool greedy, bool one_colour = true) {
        w.chunk_x = cx * 16;
        w.chunk_z = cz * 16;
        map_solid_rebuild();
        if (greedy)
            chunk_generate_greedy(&w);
        else
            chunk_generate_naive(&w);
        EXPECT_EQ(w.vertex_count % 4, 0);
        std::vector<Quad> quads(w.vertex_count / 4);
        for (size_t q = 0; q < quads.size(); q++) {
            for (int k = 0; k < 4; k++)
                for (int a = 0; a < 3; a++)
                    quads[q].v[k][a] = w.vertices[q * 12 + k * 3 + a];
            for (int a = 0; a < 3; a++)
                quads[q].rgb[a] = w.colors[q * 12 + a];
            for (int k = 1; k < 4 && one_colour; k++)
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


// ---- Ambient occlusion -----------------------------------------------------

namespace occlusion {

TEST(ChunkOcclusion, CornerLevelForEveryCombinationOfItsNeighbours) {
    struct Case {
        int side1, side2, corner, level;
    };
    const Case cases[] = {
        {0, 0, 0, 3}, {0, 0, 1, 2}, {1, 0, 0, 2}, {0, 1, 0, 2},
        {1, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 0, 0}, {1, 1, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chunk_occlusion_level(c.side1, c.side2, c.corner), c.level)
            << c.side1 << c.side2 << c.corner;
    for (int level = 0; level < 3; level++)
        EXPECT_LT(chunk_occlusion_light[level], chunk_occlusion_light[level + 1]);
    EXPECT_EQ(chunk_occlusion_light[3], 1.0f) << "an open corner keeps the face's colour";
}

// What a quad says about itself: its face from the winding (the normal of
// the first three corners points out of the block), the axes along it, its
// rectangle, and each corner's outward side along those axes.
struct QuadShape {
    int face;        // FACE order: -z +z -x +x top bottom
    int n, u, v;     // normal axis, axes along the face
    int plane;       // coordinate of the face on n
    int lo[3], hi[3];
};

QuadShape shape_of(const Quad& q) {
    int e1[3], e2[3];
    for (int a = 0; a < 3; a++) {
        e1[a] = q.v[1][a] - q.v[0][a];
        e2[a] = q.v[2][a] - q.v[0][a];
    }
    const int cross[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    QuadShape s{};
    s.n = cross[0] ? 0 : cross[1] ? 1 : 2;
    bool positive = cross[s.n] > 0;
    static const int face_of[3][2] = {{2, 3}, {5, 4}, {0, 1}};
    s.face = face_of[s.n][positive];
    s.u = s.n == 0 ? 2 : 0;
    s.v = s.n == 1 ? 2 : 1;
    for (int a = 0; a < 3; a++) {
        s.lo[a] = std::min({q.v[0][a], q.v[1][a], q.v[2][a], q.v[3][a]});
        s.hi[a] = std::max({q.v[0][a], q.v[1][a], q.v[2][a], q.v[3][a]});
    }
    s.plane = s.lo[s.n];
    return s;
}

bool solid(int x, int y, int z) {
    if (y < 0 || y > 63)
        return false;
    return !map_is_air((x + 512) % 512, y, (z + 512) % 512);
}

// The level of a face's corner, straight from the map: `cell` is the solid
// voxel the face belongs to, su and sv the corner's side along u and v.
int corner_level(const QuadShape& s, const int cell[3], int su, int sv) {
    int layer[3] = {cell[0], cell[1], cell[2]};
    layer[s.n] += s.face == 1 || s.face == 3 || s.face == 4 ? 1 : -1;
    auto at = [&](int du, int dv) {
        int p[3] = {layer[0], layer[1], layer[2]};
        p[s.u] += du;
        p[s.v] += dv;
        return solid(p[0], p[1], p[2]) ? 1 : 0;
    };
    return chunk_occlusion_level(at(su, 0), at(0, sv), at(su, sv));
}

// The solid voxel of the quad's cell (i, j) along u and v.
void quad_cell(const QuadShape& s, int i, int j, int cell[3]) {
    cell[s.n] = s.face == 1 || s.face == 3 || s.face == 4 ? s.plane - 1 : s.plane;
    cell[s.u] = s.lo[s.u] + i;
    cell[s.v] = s.lo[s.v] + j;
}

// Each emitted corner's level: from its position at the quad's edges.
std::array<int, 4> quad_levels(const Quad& q, const QuadShape& s) {
    std::array<int, 4> levels{};
    for (int k = 0; k < 4; k++) {
        bool high_u = q.v[k][s.u] == s.hi[s.u], high_v = q.v[k][s.v] == s.hi[s.v];
        int cell[3];
        quad_cell(s, high_u ? s.hi[s.u] - s.lo[s.u] - 1 : 0, high_v ? s.hi[s.v] - s.lo[s.v] - 1 : 0, cell);
        levels[k] = corner_level(s, cell, high_u ? 1 : -1, high_v ? 1 : -1);
    }
    return levels;
}

}  // namespace occlusion

struct OcclusionMesherTest : MesherTest {
    // Uneven ground of two colours with overhangs and floating voxels, over
    // the chunks at the map's corners and one inside, so that neighbours
    // wrap and cross chunk edges in every direction.
    void SetUp() override {
        MesherTest::SetUp();
        std::mt19937 rng(26);
        auto area = [&](int x0, int z0) {
            for (int z = z0; z < z0 + 40; z++)
                for (int x = x0; x < x0 + 40; x++) {
                    int h = (int)(rng() % 6);
                    uint32_t c = rng() % 4 ? 0x00306040u : 0x00808080u;
                    for (int y = 0; y <= h; y++)
                        put((x + 512) % 512, y, (z + 512) % 512, c);
                    if (rng() % 9 == 0)
                        put((x + 512) % 512, h + 2 + (int)(rng() % 3), (z + 512) % 512, c);
                }
        };
        area(-20, -20);
        area(60, 60);
        // Towers to the top layer, whose tops look out of the map.
        for (int y = 0; y < 64; y++) {
            put(70, y, 70, 0x00808080u);
            put(71, y, 71, 0x00808080u);
        }
        put(72, 63, 70, 0x00808080u);
    }
    // The meshed chunks: the four at the map's corners and two inside.
    static constexpr int chunks_meshed[][2] = {{0, 0}, {31, 0}, {0, 31}, {31, 31}, {4, 4}, {5, 4}};
};

TEST_F(OcclusionMesherTest, EveryCornerIsShadedByItsNeighboursAndSplitAlongTheFlatterDiagonal) {
    using namespace occlusion;
    for (bool greedy : {true, false}) {
        for (const auto& ch : chunks_meshed) {
            SCOPED_TRACE(testing::Message() << (greedy ? "greedy" : "naive") << " chunk " << ch[0] << "," << ch[1]);
            w.occlusion = 0;
            std::vector<Quad> flat = mesh(ch[0], ch[1], greedy, false);
            w.occlusion = 1;
            std::vector<Quad> shaded = mesh(ch[0], ch[1], greedy, false);
            long area_flat[6] = {}, area_shaded[6] = {};
            for (const Quad& q : flat) {
                QuadShape s = shape_of(q);
                area_flat[s.face] += (long)(s.hi[s.u] - s.lo[s.u]) * (s.hi[s.v] - s.lo[s.v]);
            }
            int darkened = 0;
            for (size_t i = 0; i < shaded.size(); i++) {
                const Quad& q = shaded[i];
                QuadShape s = shape_of(q);
                int width = s.hi[s.u] - s.lo[s.u], height = s.hi[s.v] - s.lo[s.v];
                area_shaded[s.face] += (long)width * height;
                std::array<int, 4> levels = quad_levels(q, s);
                // The colour of each corner: the flat colour times the level's light.
                int cell[3];
                quad_cell(s, 0, 0, cell);
                uint32_t value = map_get(cell[0], cell[1], cell[2]);
                static const double greedy_factor[6] = {0.7, 0.6, 0.9, 0.8, 1.0, 0.5};
                static const double naive_factor[6] = {0.875, 0.625, 0.75, 0.75, 1.0, 0.5};
                for (int k = 0; k < 4; k++) {
                    for (int a = 0; a < 3; a++) {
                        double channel = (value >> (8 * a)) & 0xFF;
                        if (!greedy)
                            channel = (int)(channel * map_sun_factor(cell[0], cell[1], cell[2]));
                        double want = channel * (greedy ? greedy_factor : naive_factor)[s.face] *
                                      chunk_occlusion_light[levels[k]];
                        ASSERT_NEAR(w.colors[i * 12 + k * 3 + a], want, 1.0) << "quad " << i << " corner " << k;
                    }
                    darkened += levels[k] < 3;
                }
                EXPECT_LE(abs(levels[1] - levels[3]), abs(levels[0] - levels[2]))
                    << "quad " << i << ": drawn split along corners 1 and 3";
                // No quad stretches a corner over cells that do not share it.
                for (int ci = 0; ci < width; ci++)
                    for (int cj = 0; cj < height; cj++) {
                        int c[3];
                        quad_cell(s, ci, cj, c);
                        EXPECT_EQ(map_get(c[0], c[1], c[2]), value) << "quad " << i;
                        for (int k = 0; k < 4; k++) {
                            bool high_u = q.v[k][s.u] == s.hi[s.u], high_v = q.v[k][s.v] == s.hi[s.v];
                            ASSERT_EQ(corner_level(s, c, high_u ? 1 : -1, high_v ? 1 : -1), levels[k])
                                << "quad " << i << " cell " << ci << "," << cj << " corner " << k;
                        }
                    }
            }
            EXPECT_GT(darkened, 100) << "the fixture must shade something";
            for (int f = 0; f < 6; f++)
                EXPECT_EQ(area_shaded[f], area_flat[f]) << "face " << f << ": the same faces covered";
            if (!greedy) {
                EXPECT_EQ(shaded.size(), flat.size()) << "one quad per face either way";
            }
        }
    }
}

// An edit must queue every chunk whose mesh it changes: the occlusion of a
// face's corner reads diagonal neighbours, across chunk and map edges.
TEST_F(OcclusionMesherTest, AnEditQueuesEveryChunkWhoseMeshItChanges) {
    w.occlusion = 1;
    map_solid_rebuild();  // once: map_set keeps the masks from here on
    auto bytes = [&](int cx, int cz) {
        w.chunk_x = cx * 16;
        w.chunk_z = cz * 16;
        chunk_generate_greedy(&w);
        std::vector<uint8_t> b((const uint8_t*)w.vertices, (const uint8_t*)(w.vertices + w.vertex_count * 3));
        b.insert(b.end(), w.colors, w.colors + w.vertex_count * 3);
        return b;
    };
    const int edits[][2] = {{0, 0}, {511, 511}, {0, 511}, {511, 0}, {0, 16}, {15, 511}, {15, 15}, {16, 16}, {64, 79}};
    for (const auto& e : edits) {
        for (uint32_t value : {0x00306040u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(testing::Message() << "edit at " << e[0] << "," << e[1] << (value == 0xFFFFFFFFu ? " to air" : ""));
            int ecx = e[0] / 16, ecz = e[1] / 16;
            std::vector<std::vector<uint8_t>> before;
            for (int dz = -1; dz <= 1; dz++)
                for (int dx = -1; dx <= 1; dx++)
                    before.push_back(bytes((ecx + dx + 32) % 32, (ecz + dz + 32) % 32));
            chunk_queue_count = 0;
            map_set(e[0], 6, e[1], value);  // just above the ground
            int changed = 0;
            for (int dz = -1, i = 0; dz <= 1; dz++)
                for (int dx = -1; dx <= 1; dx++, i++) {
                    int cx = (ecx + dx + 32) % 32, cz = (ecz + dz + 32) % 32;
                    if (bytes(cx, cz) == before[i])
                        continue;
                    changed++;
                    int index = cz * 32 + cx;
                    EXPECT_NE(std::find(chunk_queue, chunk_queue + chunk_queue_count, index), chunk_queue + chunk_queue_count)
                        << "chunk " << cx << "," << cz << " changed but was not queued";
                }
            EXPECT_GT(changed, 0);
        }
    }
}

TEST_F(MesherTest, OcclusionStillMergesOpenGroundAndShadesAroundABlock) {
    floor_everywhere(0, 0x00302010);
    w.occlusion = 1;
    auto quads = mesh(5, 9, true, false);
    ASSERT_EQ(quads.size(), 1u) << "open floor: one quad per chunk, as without occlusion";
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(w.colors[k * 3], 0x10);
    // A block on the floor: the floor's top splits around it, and the quads
    // touching it darken there.
    put(5 * 16 + 8, 1, 9 * 16 + 8, 0x00302010);
    quads = mesh(5, 9, true, false);
    int dark = 0;
    for (size_t i = 0; i < quads.size(); i++) {
        occlusion::QuadShape s = occlusion::shape_of(quads[i]);
        for (int k = 0; k < 4; k++)
            dark += s.face == 4 && s.plane == 1 && w.colors[i * 12 + k * 3] < 0x10;
    }
    EXPECT_EQ(dark, 12) << "the block's 4 foot corners, in each of the 3 floor cells around them";
}

}  // namespace
