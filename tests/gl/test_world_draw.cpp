// The world drawn by the real chunk code with real OpenGL (Mesa llvmpipe
// under Xvfb): a generated map is decoded, meshed by the worker threads,
// uploaded and drawn from several cameras; the frames are read back,
// checked and written as PNG files to $QT_BUILD_DIR/tests/gl-shots/.
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <lodepng.h>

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
    chunk_draw_all(chunk_view{camera.x, camera.z, settings.render_distance, settings.greedy_meshing});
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

// One window and one meshed map for the whole suite. Other suites of this
// program may have run init() in a context that is gone now, so the chunk
// records and computed textures start afresh.
struct WorldDraw : ::testing::Test {
    static void SetUpTestSuite() {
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
        std::vector<uint32_t> store((size_t)512 * 64 * 512, 0xFFFFFFFFu);
        mapgen_generate(7, store.data());
        std::vector<uint8_t> vxl = mapgen_encode_vxl(store.data());
        ASSERT_TRUE(map_load_vxl(vxl.data(), vxl.size(), map_voxels));
        texture_init();
        chunk_init_workers(4);
        camera.x = camera.z = 256;
        mesh_everything();
    }
    static void TearDownTestSuite() {
        chunk_shutdown();
        glfwDestroyWindow(window);
        glfwTerminate();
    }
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

TEST_F(WorldDraw, DisplayListsDrawTheSameFrame) {
    spectator_at(256, 50, 256, 0.4f, HALF_PI + 0.12f);
    frame with_buffers = draw_world("horizon_buffers.png");
    for (chunk_record& c : chunks)
        if (c.created) {
            gfx_displaylist_destroy(&c.display_list);
            c.created = 0;
        }
    gfx_use_buffers = 0;
    mesh_everything();
    frame with_lists = draw_world("horizon_lists.png");
    long differ = 0;
    for (size_t i = 0; i < with_lists.size(); i++)
        differ += abs(with_lists[i] - with_buffers[i]) > 2;
    EXPECT_LT(differ, (long)with_lists.size() / 1000) << "both batch kinds draw the same world";
    EXPECT_LT(sky_share(with_lists, 0, H - 100, W, H), 0.02);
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
