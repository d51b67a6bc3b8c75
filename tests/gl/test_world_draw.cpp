// The world drawn by the real chunk code with real OpenGL (Mesa llvmpipe
// under Xvfb): a generated map is decoded, meshed by the worker threads,
// uploaded and drawn from several cameras; the frames are read back,
// checked and written as PNG files to $QT_BUILD_DIR/tests/gl-shots/.
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <lodepng.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "camera.h"
#include "chunk.h"
#include "config.h"
#include "frustum.h"
#include "gfx.h"
#include "main.h"
#include "map.h"
#include "map_draw.h"
#include "mapgen.h"
#include "matrix.h"
#include "texture.h"
#include "test_time.h"

#include "gl/gl_frame.h"

namespace {

constexpr int W = 800, H = 600;
constexpr float HALF_PI = 1.5707964f;
GLFWwindow* window = nullptr;

struct rgb {
    int r, g, b;
};

using frame = gl_frame;

std::string shot_dir() {
    return gl_shot_dir("");
}

void save_png(const std::string& name, const uint8_t* rgba, int w, int h) {
    gl_save_png(shot_dir() + "/" + name, rgba, w, h);
}

rgb pixel(const frame& f, int x, int y) {
    const uint8_t* p = &f[((size_t)y * W + x) * 4];
    return {p[0], p[1], p[2]};
}

rgb fog_rgb() {
    return {(int)(gfx_fog_color[0] * 255), (int)(gfx_fog_color[1] * 255), (int)(gfx_fog_color[2] * 255)};
}

bool near_colour(rgb a, rgb b, int tolerance) {
    return abs(a.r - b.r) <= tolerance && abs(a.g - b.g) <= tolerance && abs(a.b - b.b) <= tolerance;
}

// Waits until the queue is drained and every worker has delivered.
void mesh_everything() {
    chunk_remesh_all();
    auto end = std::chrono::steady_clock::now() + test_time(std::chrono::seconds(120));
    while (std::chrono::steady_clock::now() < end) {
        main_mesh_world();
        if (chunk_pending() == 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    FAIL() << "meshing did not finish";
}

// One world pass in the order of the frame: the frame's own projection and
// camera, frustum, fog, chunks, damage.
frame draw_world(const char* name) {
    glViewport(0, 0, W, H);
    glClearColor(gfx_fog_color[0], gfx_fog_color[1], gfx_fog_color[2], 1);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glShadeModel(GL_FLAT);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    main_place_camera(0.0f);
    frustum_extract();
    gfx_fog_begin();
    chunk_draw_all(
        chunk_view{camera.x, camera.z, settings.render_distance, settings.greedy_meshing, settings.ambient_occlusion});
    map_damage_draw();
    gfx_fog_end();
    frame f = gl_read_frame(W, H);
    save_png(name, f.data(), W, H);
    glfwSwapBuffers(window);
    EXPECT_EQ(matrix_stack_top, 0) << "every push is popped";
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    return f;
}

// Share of the pixels in a rectangle that show the clear (sky) colour.
double sky_share(const frame& f, int x0, int y0, int x1, int y1) {
    long sky = 0, all = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++, all++)
            sky += near_colour(pixel(f, x, y), fog_rgb(), 1);
    return (double)sky / all;
}

void spectator_at(float x, float y, float z, float yaw, float pitch) {
    camera.mode = CAM_SPECTATOR;
    camera.x = x;
    camera.y = y;
    camera.z = z;
    camera.rot_y = yaw;
    camera.rot_x = pitch;
    camera.movement_x = camera.movement_y = camera.movement_z = 0;
}

// A window for a suite's world. Other suites of this program may have run
// init() in a context that is gone now, so the chunk records and computed
// textures start afresh.
void open_world_window(void) {
    chunk_shutdown();
    for (chunk_record& c : chunks)
        c = chunk_record{};
    texture_minimap = texture{};
    texture_gradient = texture{};
    gfx_use_buffers = 0;
    ASSERT_TRUE(glfwInit());
    window = glfwCreateWindow(W, H, "Quarrytide world test", nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    glfwMakeContextCurrent(window);
    ASSERT_EQ(glewInit(), (GLenum)GLEW_OK);
    gfx_check_version();
    config_defaults();
    settings.render_distance = 128;
    settings.greedy_meshing = 1;
    map_init();
}

void close_world_window(void) {
    chunk_shutdown();
    glfwDestroyWindow(window);
    glfwTerminate();
}

// One window and one meshed map for the whole suite.
struct WorldDraw : ::testing::Test {
    static void SetUpTestSuite() {
        open_world_window();
        std::vector<uint32_t> store((size_t)512 * 64 * 512, 0xFFFFFFFFu);
        mapgen_generate(7, store.data());
        std::vector<uint8_t> vxl = mapgen_encode_vxl(store.data());
        ASSERT_TRUE(map_load_vxl(vxl.data(), vxl.size(), map_voxels));
        texture_init();
        chunk_init_workers(4);
        camera.x = camera.z = 256;
        mesh_everything();
    }
    static void TearDownTestSuite() { close_world_window(); }
};

TEST_F(WorldDraw, BufferObjectsOnThisDriver) {
    EXPECT_EQ(gfx_use_buffers, 1) << (const char*)glGetString(GL_VERSION);
}

TEST_F(WorldDraw, OverviewShowsTerrainEverywhere) {
    camera.mode = CAM_SELECTION;
    frame f = draw_world("overview.png");
    EXPECT_LT(sky_share(f, 0, 0, W, H), 0.01) << "looking straight down, the map fills the view";
    // The ground straight below is about 60 blocks away: mostly its own colour.
    rgb centre = pixel(f, W / 2, H / 2);
    EXPECT_FALSE(near_colour(centre, fog_rgb(), 30));
}

TEST_F(WorldDraw, HorizonShowsSkyAboveAndTerrainFadingIntoFog) {
    spectator_at(256, 50, 256, 0.4f, HALF_PI + 0.12f);
    frame f = draw_world("horizon.png");
    EXPECT_GT(sky_share(f, 0, 0, W, 40), 0.98) << "the top rows are sky in the fog colour";
    EXPECT_LT(sky_share(f, 0, H - 100, W, H), 0.02) << "the bottom rows are terrain";
    // Near terrain keeps its colour; far terrain approaches the fog colour.
    int near_diff = 0, far_diff = 0, rows = 0;
    for (int x = 0; x < W; x += 8) {
        rgb n = pixel(f, x, H - 5);
        near_diff += abs(n.r - fog_rgb().r) + abs(n.g - fog_rgb().g) + abs(n.b - fog_rgb().b);
        rows++;
    }
    int horizon = -1;
    for (int y = 0; y < H && horizon < 0; y++)
        if (sky_share(f, 0, y, W, y + 1) < 0.5)
            horizon = y;
    ASSERT_GT(horizon, 40);
    for (int x = 0; x < W; x += 8) {
        rgb n = pixel(f, x, horizon + 3);
        far_diff += abs(n.r - fog_rgb().r) + abs(n.g - fog_rgb().g) + abs(n.b - fog_rgb().b);
    }
    EXPECT_LT(far_diff, near_diff / 2) << "distance fades into the fog";
}

TEST_F(WorldDraw, WrappedCopiesBeyondTheWestEdge) {
    // From x = 4 looking west (-x), slightly down: everything below the
    // horizon lies at x < 0 and exists only as the copies of chunks 31..23.
    spectator_at(4, 45, 256, 3 * HALF_PI, HALF_PI + 0.25f);
    frame f = draw_world("west_edge.png");
    EXPECT_GT(sky_share(f, 0, 0, W, 20), 0.98);
    EXPECT_LT(sky_share(f, 0, H / 2 + 60, W, H), 0.02) << "terrain where x < 0";

    // The copies are the chunks on the other side: the same view from
    // x = 516 sees the real chunks at x 388..511 and must look the same.
    spectator_at(4 + 512, 45, 256, 3 * HALF_PI, HALF_PI + 0.25f);
    frame real = draw_world("west_edge_seen_from_the_east.png");
    long differ = 0;
    for (size_t i = 0; i < f.size(); i++)
        differ += abs(f[i] - real[i]) > 2;
    EXPECT_LT(differ, (long)f.size() / 1000);
}

TEST_F(WorldDraw, MinimapHasTerrainColoursAndTheWhiteGrid) {
    std::vector<uint32_t> image(512 * 512);
    glBindTexture(GL_TEXTURE_2D, texture_minimap.texture_id);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    save_png("minimap.png", (const uint8_t*)image.data(), 512, 512);
    long white_off_grid = 0, grid_not_white = 0, blueish = 0, differs = 0;
    for (int z = 0; z < 512; z++)
        for (int x = 0; x < 512; x++) {
            uint32_t p = image[x + z * 512];
            bool grid = x % 64 == 0 || z % 64 == 0;
            if (grid)
                grid_not_white += p != 0xFFFFFFFFu;
            else
                white_off_grid += p == 0xFFFFFFFFu;
            int r = p & 0xFF, b = (p >> 16) & 0xFF;
            blueish += !grid && b > r + 20;
            differs += p != map_overview[x + z * 512];
        }
    EXPECT_EQ(grid_not_white, 0);
    EXPECT_EQ(white_off_grid, 0) << "every column of the generated map has a top colour";
    EXPECT_EQ(differs, 0) << "the texture holds what the workers wrote";
    EXPECT_GT(blueish, 100) << "lakes show as water";
}

// Chunks drawn from buffer objects or from display lists (meshed again).
void use_batches(int buffers) {
    for (chunk_record& c : chunks)
        if (c.created) {
            gfx_displaylist_destroy(&c.display_list);
            c.created = 0;
        }
    gfx_use_buffers = buffers;
    mesh_everything();
}

TEST_F(WorldDraw, DisplayListsDrawTheSameFrame) {
    // Flat faces come out the same to the pixel; corners shaded by occlusion
    // are blended across a face, a few levels apart on the two paths.
    for (int occlusion : {0, 1}) {
        SCOPED_TRACE(occlusion ? "occlusion" : "flat faces");
        settings.ambient_occlusion = occlusion;
        spectator_at(256, 50, 256, 0.4f, HALF_PI + 0.12f);
        use_batches(1);
        frame with_buffers = draw_world(occlusion ? "horizon_buffers.png" : "horizon_buffers_flat.png");
        use_batches(0);
        frame with_lists = draw_world(occlusion ? "horizon_lists.png" : "horizon_lists_flat.png");
        long differ = 0;
        for (size_t i = 0; i < with_lists.size(); i++)
            differ += abs(with_lists[i] - with_buffers[i]) > (occlusion ? 8 : 2);
        EXPECT_LT(differ, (long)with_lists.size() / 1000) << "both batch kinds draw the same world";
        EXPECT_LT(sky_share(with_lists, 0, H - 100, W, H), 0.02);
    }
    settings.ambient_occlusion = 1;
}

TEST_F(WorldDraw, DamageMarksDarkenTheHitBlock) {
    // Looking straight down at a column top from close by.
    int x = 300, z = 300, y = 63;
    while (y > 0 && map_is_air(x, y, z))
        y--;
    spectator_at(x + 0.5f, y + 4.0f, z + 0.5f, 0, 3.14f);
    frame clean = draw_world("damage_none.png");
    map_damage_add(x, y, z, 100);
    frame marked = draw_world("damage_full.png");
    rgb a = pixel(clean, W / 2, H / 2), b = pixel(marked, W / 2, H / 2);
    EXPECT_LT(b.r + b.g + b.b, (a.r + a.g + a.b) / 2) << "alpha 191 of black over the block";
    map_set(x, y, z, 0xFFFFFFFFu);
    map_damage_draw();
    EXPECT_EQ(map_damage_level(x, y, z), 0) << "a mark dies with its block";
}

}  // namespace

// ---- Ambient occlusion -----------------------------------------------------

constexpr uint32_t GRASS = 0x00408040;  // r 0x40, g 0x80, b 0x40
constexpr uint32_t STONE = 0x00808080;
constexpr int FLOOR = 20;                // the floor's top faces lie at y = 20
constexpr int BX = 246, BZ = 254;        // a lone block on the floor

void put(int x, int y, int z, uint32_t c) {
    map_voxels[x + 512 * (z + 512 * (size_t)y)] = c;
}

void fill(int x0, int y0, int z0, int x1, int y1, int z1, uint32_t c) {
    for (int y = y0; y <= y1; y++)
        for (int z = z0; z <= z1; z++)
            for (int x = x0; x <= x1; x++)
                put(x, y, z, c);
}

// A floor of one colour with shapes of the same colour on it, as a player
// meets them: terraces, a hill of steps, a wall with an overhang, a pillar,
// a pit, a lone block.
void build_scene(void) {
    map_init();
    fill(0, 0, 0, 511, FLOOR - 1, 511, GRASS);
    for (int i = 0; i < 4; i++)  // a hill of steps
        fill(244 + i, FLOOR + i, 236 + i, 252 - i, FLOOR + i, 244 - i, GRASS);
    fill(258, FLOOR, 242, 266, FLOOR + 3, 242, STONE);      // a wall
    fill(258, FLOOR + 3, 243, 262, FLOOR + 3, 245, STONE);  // its overhang
    fill(270, FLOOR, 249, 270, FLOOR + 3, 249, GRASS);      // a pillar
    fill(258, FLOOR - 2, 252, 261, FLOOR - 1, 255, 0xFFFFFFFFu);  // a pit
    put(BX, FLOOR, BZ, GRASS);
    map_solid_rebuild();
}

// The pixel a world point is drawn at with the matrices of the last frame
// (model identity), top row first.
std::array<int, 2> screen_of(float x, float y, float z) {
    float v[4] = {x, y, z, 1};
    matrix_use(matrix_view);
    matrix_transform_point(v);
    v[3] = 1;
    matrix_use(matrix_projection);
    matrix_transform_point(v);
    matrix_use(matrix_model);
    return {(int)((v[0] * 0.5f + 0.5f) * W), (int)((0.5f - v[1] * 0.5f) * H)};
}

bool on_screen(std::array<int, 2> p) {
    return p[0] >= 0 && p[0] < W && p[1] >= 0 && p[1] < H;
}

struct WorldOcclusion : ::testing::Test {
    static void SetUpTestSuite() {
        open_world_window();
        build_scene();
        texture_init();
        chunk_init_workers(4);
    }
    static void TearDownTestSuite() {
        settings.ambient_occlusion = 1;
        close_world_window();
    }
    // Meshes the map again with the setting and draws it.
    frame draw(int occlusion, int greedy, const std::string& name) {
        settings.ambient_occlusion = occlusion;
        settings.greedy_meshing = greedy;
        mesh_everything();
        return draw_world(name.c_str());
    }
};

TEST_F(WorldOcclusion, CornersDarkenWhereBlocksMeetAndOpenGroundStaysAsItWas) {
    for (int greedy : {1, 0}) {
        SCOPED_TRACE(greedy ? "greedy" : "naive");
        const char* mesher = greedy ? "greedy" : "naive";
        spectator_at(256, FLOOR + 8, 264, 3.1415f, HALF_PI + 0.55f);
        frame off = draw(0, greedy, std::string("occlusion_off_") + mesher + ".png");
        frame on = draw(1, greedy, std::string("occlusion_on_") + mesher + ".png");
        // The floor at the foot of the wall, in front of it, and open floor.
        auto foot = screen_of(265.5f, FLOOR, 243.1f);
        auto open = screen_of(256.5f, FLOOR, 258.5f);
        ASSERT_TRUE(on_screen(foot) && on_screen(open));
        rgb foot_off = pixel(off, foot[0], foot[1]), foot_on = pixel(on, foot[0], foot[1]);
        EXPECT_LT(foot_on.g, foot_off.g * 0.9) << "the floor darkens at the foot of the wall";
        rgb open_off = pixel(off, open[0], open[1]), open_on = pixel(on, open[0], open[1]);
        EXPECT_TRUE(near_colour(open_off, open_on, 1)) << "open floor keeps its colour";
        long darker = 0, lighter = 0;
        for (size_t i = 1; i < on.size(); i += 4) {
            darker += on[i] + 2 < off[i];
            lighter += on[i] > off[i] + 2;
        }
        EXPECT_GT(darker, (long)W * H / 50) << "corners and creases all over the scene";
        EXPECT_LT(lighter, (long)W * H / 10000) << "occlusion only darkens (a quad's edge may move a pixel)";
    }
}

// Straight down on the lone block: each floor cell touching it at one corner
// has that corner dark and three open. Its quad must be split along the
// diagonal of the open corners, so the cell's middle keeps the open colour
// for all four cells alike; split the other way, the middle is half dark.
TEST_F(WorldOcclusion, QuadsSplitAlongTheDiagonalThatKeepsTheShadowInTheCorner) {
    for (int lists : {0, 1})
    for (int greedy : {1, 0}) {
        SCOPED_TRACE(greedy ? "greedy" : "naive");
        SCOPED_TRACE(lists ? "display lists" : "buffer objects");
        use_batches(!lists);
        spectator_at(BX + 0.5f, FLOOR + 7, BZ + 0.5f, 0, 3.14f);
        settings.render_distance = 4096;  // no fog to tell near from far
        frame f = draw(1, greedy, greedy ? "occlusion_split_greedy.png" : "occlusion_split_naive.png");
        settings.render_distance = 128;
        auto open = screen_of(BX + 4.5f, FLOOR, BZ + 4.5f);
        ASSERT_TRUE(on_screen(open));
        rgb free_floor = pixel(f, open[0], open[1]);
        for (int dx : {-1, 1})
            for (int dz : {-1, 1}) {
                SCOPED_TRACE(testing::Message() << "cell " << dx << "," << dz);
                float cx = BX + dx + 0.5f, cz = BZ + dz + 0.5f;
                auto middle = screen_of(cx, FLOOR, cz);
                // Toward the block's corner, a quarter of the cell from it.
                auto corner = screen_of(cx - dx * 0.3f, FLOOR, cz - dz * 0.3f);
                auto away = screen_of(cx + dx * 0.3f, FLOOR, cz + dz * 0.3f);
                ASSERT_TRUE(on_screen(middle) && on_screen(corner) && on_screen(away));
                EXPECT_NEAR(pixel(f, middle[0], middle[1]).g, free_floor.g, 2);
                EXPECT_NEAR(pixel(f, away[0], away[1]).g, free_floor.g, 2);
                EXPECT_LT(pixel(f, corner[0], corner[1]).g, free_floor.g - 4);
            }
    }
}
