// The combat effects drawn with real OpenGL (Mesa llvmpipe under Xvfb):
// particles in one batch, tracers, casings, grenades and a translucent
// falling structure that shatters into debris. Frames are read back,
// checked and written to $QT_BUILD_DIR/tests/combat-shots/.
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "unit/model_fixtures.h"
#include "camera.h"
#include "config.h"
#include "gfx.h"
#include "grenade.h"
#include "main.h"
#include "map.h"
#include "map_falling.h"
#include "matrix.h"
#include "model.h"
#include "particle.h"
#include "player.h"
#include "tracer.h"
#include "window_clock.h"

#include "gl/gl_frame.h"

namespace {

// Draws small hand-made scenes and judges them by counting pixels in the frame read back. The
// suite shares one window and one set of initialised modules, while the particles, tracers,
// grenades, falling structures and clock are reset before each test. A test fills a module's
// state, calls begin_scene to clear the buffers and place the camera, then the module's render
// call, then finish for the frame. The order matters, because finish reads the back buffer before
// swapping it.
constexpr int W = 640, H = 480;
// Both the clear colour in begin_scene and the reference in is_background, so a pixel that differs
// from it was drawn by the scene.
constexpr int BG[3] = {64, 76, 89};
GLFWwindow* window = nullptr;

// Without QT_BUILD_DIR the folder is relative to the current directory, which the suite has moved
// to model_run_dir().
void save(const std::string& name, const gl_frame& f) {
    const char* build = getenv("QT_BUILD_DIR");
    std::string dir = std::string(build ? build : ".") + "/tests/combat-shots";
    std::filesystem::create_directories(dir);
    gl_save_png(dir + "/" + name, f.data(), W, H);
}

// Row 0 is the top of the image, since gl_read_frame has already flipped OpenGL's bottom-up rows.
const uint8_t* px(const gl_frame& f, int x, int y) {
    return &f[((size_t)y * W + x) * 4];
}

bool is_background(const gl_frame& f, int x, int y) {
    const uint8_t* p = px(f, x, y);
    // One step per channel is allowed for rounding when the float clear colour becomes 8-bit.
    return abs(p[0] - BG[0]) <= 1 && abs(p[1] - BG[1]) <= 1 && abs(p[2] - BG[2]) <= 1;
}

long drawn(const gl_frame& f) {
    long n = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            n += !is_background(f, x, y);
    return n;
}

// Pixels close to a colour.
long count_colour(const gl_frame& f, int r, int g, int b, int tolerance) {
    long n = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const uint8_t* p = px(f, x, y);
            // The tolerance holds for each channel separately and includes its limit; alpha is not
            // compared.
            n += abs(p[0] - r) <= tolerance && abs(p[1] - g) <= tolerance && abs(p[2] - b) <= tolerance;
        }
    return n;
}

// The camera at (ex, ey, ez) looking at (tx, ty, tz), as the world pass sets it up.
void begin_scene(float ex, float ey, float ez, float tx, float ty, float tz) {
    glViewport(0, 0, W, H);
    glClearColor(BG[0] / 255.0f, BG[1] / 255.0f, BG[2] / 255.0f, 1);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glShadeModel(GL_FLAT);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The eye goes into the camera global as well as the view matrix, so code that reads either
    // sees the same position.
    camera.x = ex;
    camera.y = ey;
    camera.z = ez;
    matrix_use(matrix_projection);
    matrix_identity();
    matrix_perspective(70, (float)W / H, 0.1f, 300);
    matrix_apply_projection();
    matrix_use(matrix_view);
    matrix_identity();
    matrix_look_at(ex, ey, ez, tx, ty, tz, 0, 1, 0);
    matrix_use(matrix_model);
    matrix_identity();
    matrix_apply();
    kv6_set_light(-1, -1, -1);
}

// Reads before the swap, as the back buffer's contents are undefined after it. OpenGL keeps an
// error until it is asked for, so the check covers the whole scene and not just the last call.
gl_frame finish(const char* name) {
    gl_frame f = gl_read_frame(W, H);
    save(name, f);
    glfwSwapBuffers(window);
    EXPECT_EQ(matrix_stack_top, 0) << "every push is popped";
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    return f;
}

struct CombatDraw : ::testing::Test {
    static inline std::filesystem::path previous;
    static void SetUpTestSuite() {
        ASSERT_TRUE(model_assets_present());
        previous = std::filesystem::current_path();
        std::filesystem::current_path(model_run_dir());
        ASSERT_TRUE(glfwInit());
        window = glfwCreateWindow(W, H, "Quarrytide combat test", nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        glfwMakeContextCurrent(window);
        // GLEW loads its entry points from the current context, so this follows
        // glfwMakeContextCurrent and precedes the modules' init calls.
        ASSERT_EQ(glewInit(), (GLenum)GLEW_OK);
        gfx_check_version();
        config_defaults();
        settings.voxlap_models = 0;
        map_init();
        kv6_init();
        particle_init();
        tracer_init();
        player_init();
    }
    static void TearDownTestSuite() {
        map_falling_reset();
        glfwDestroyWindow(window);
        glfwTerminate();
        std::filesystem::current_path(previous);
    }
    void SetUp() override {
        // The clock is set by hand, so a test's time does not depend on how fast the machine
        // draws.
        window_clock_set(100);
        particle_reset();
        tracer_reset();
        grenade_reset();
        map_falling_reset();
    }
};

TEST_F(CombatDraw, ParticlesAreCubesInTheirColours) {
    particle_create(0x0000FF, 100, 40, 100, 2.5f, 1, 40, 0.3f, 0.4f);   // red
    particle_create(0x00FF00, 103, 40, 100, 2.5f, 1, 40, 0.3f, 0.4f);   // green
    for (int i = 0; i < 10; i++)
        particle_update(0.02f);  // spread out a little, no terrain
    begin_scene(101.5f, 41, 108, 101.5f, 40, 100);
    particle_render();
    gl_frame f = finish("particles.png");
    EXPECT_GT(count_colour(f, 255, 0, 0, 2), 500);
    EXPECT_GT(count_colour(f, 0, 255, 0, 2), 500);
}

TEST_F(CombatDraw, CasingsTracersAndGrenadesUseTheirModels) {
    player* p = &players[3];
    p->weapon = 1;
    p->casing_pos = {99, 40, 100};
    p->casing_dir = {0, 0.1f, 0};
    p->orientation = {1, 0, 0};
    particle_create_casing(p);
    tracer_add(0, 101, 40.5f, 100, 0, 0, 1);
    tracer_add(2, 102, 39.5f, 100, 1, 0, 0);
    grenade* g = grenade_add();
    g->fuse = 3;
    g->pos = {100, 39, 100};
    g->velocity = {0, 0, 0};
    for (int pass = 0; pass < 2; pass++) {  // the first draw of a cube-style model builds it
        begin_scene(100.5f, 41, 104, 100.5f, 40, 100);
        particle_render();
        tracer_render();
        // A step of 0 leaves the grenade as placed for both passes, and one is still active at the
        // end.
        grenade_simulate(0, true);
    }
    // Holds the second pass only, because begin_scene cleared the first.
    gl_frame f = finish("casing-tracers-grenade.png");
    EXPECT_GT(drawn(f), 800);
    EXPECT_EQ(grenade_active_count(), 1);
}

// A 3 x 3 x 3 cube floating over a floor: cut out, drawn translucent,
// falls, bounces and shatters into two debris cubes per block.
TEST_F(CombatDraw, FallingStructureIsTranslucentAndShattersIntoDebris) {
    for (int x = 90; x < 110; x++)
        for (int z = 90; z < 110; z++)
            map_set(x, 1, z, 0x00404040);
    for (int x = 99; x < 102; x++)
        for (int y = 20; y < 23; y++)
            for (int z = 99; z < 102; z++)
                map_set(x, y, z, 0x000000FF);  // red
    // Names a block in the cube's lowest layer (y 20); the floor is at y 1, so nothing connects
    // the two.
    map_update_physics_sub(100, 20, 100);
    ASSERT_EQ(map_falling_count(), 1);
    begin_scene(100.5f, 23, 110, 100.5f, 21.5f, 100.5f);
    // The tiny step keeps the cube practically at its start, centred on (100.5, 21.5, 100.5),
    // where the camera looks.
    map_collapsing_render(0.001f);
    gl_frame f = finish("falling-structure.png");
    // Alpha 204 over the background: no pixel is pure red, many are reddish.
    EXPECT_EQ(count_colour(f, 255, 0, 0, 5), 0);
    long reddish = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const uint8_t* p = px(f, x, y);
            // Alpha 204 is 0.8, so full red over the background gives about (217, 15, 18), which
            // passes all three conditions. Opaque red would have green 0 and fail the last one;
            // the background's red of 64 fails the first.
            reddish += p[0] > 120 && p[0] > p[1] + 60 && p[1] >= 10;
        }
    EXPECT_GT(reddish, 2000);

    int frames = 0;
    // The cap of 2000 frames, about 33 seconds of simulated time, ends the loop if the structure
    // never settles; the count after it then fails.
    while (map_falling_count() > 0 && frames < 2000) {
        // Advances the clock by the same 1/60 second that the render call gets as its step.
        window_clock_set(window_clock() + 1.0 / 60);
        begin_scene(100.5f, 23, 110, 100.5f, 10, 100.5f);
        map_collapsing_render(1.0f / 60);
        glfwSwapBuffers(window);
        frames++;
    }
    EXPECT_EQ(map_falling_count(), 0) << "it settled";
    // 3 x 3 x 3 blocks give 27 * 2 = 54. The number can be exact because SetUp emptied the
    // particles and the loop does not call particle_update.
    EXPECT_EQ(particle_active_count(), 27 * 2);
    begin_scene(100.5f, 8, 110, 100.5f, 2, 100.5f);
    particle_render();
    gl_frame debris = finish("falling-structure-debris.png");
    // Nearly pure red is expected here, unlike in the falling frame, where blending left none.
    EXPECT_GT(count_colour(debris, 255, 0, 0, 2), 100) << "red debris near the floor";
}

}  // namespace
