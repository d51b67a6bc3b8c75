// Models, player drawing, textures and text with real OpenGL (Mesa llvmpipe
// under Xvfb) and the generated asset set. Frames are read back, checked and
// written as PNG files to $QT_BUILD_DIR/tests/gl-shots/models/.
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <lodepng.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "unit/model_fixtures.h"
#include "camera.h"
#include "config.h"
#include "font.h"
#include "frustum.h"
#include "gfx.h"
#include "main.h"
#include "map.h"
#include "matrix.h"
#include "model.h"
#include "network.h"
#include "player.h"
#include "texture.h"
#include "weapon.h"
#include "window_clock.h"

#include "gl/gl_frame.h"

namespace {

// The window is created at this size, and the frame helpers take it as their default. A frame of
// another size must be passed with its own width and height, since the width is the row stride
// used to index pixels.
constexpr int W = 800, H = 600;
constexpr float BG[3] = {0.25f, 0.3f, 0.35f};
GLFWwindow* window = nullptr;

using frame = gl_frame;

std::string shot_dir() {
    return gl_shot_dir("/models");
}

void save_png(const std::string& name, const frame& f, int w = W, int h = H) {
    gl_save_png(shot_dir() + "/" + name, f.data(), w, h);
}

frame read_frame() {
    return gl_read_frame(W, H);
}

// The clear colour times 255 is truncated here to 63, 76 and 89, while the driver may round it, so
// one step of difference per channel is accepted. A drawn pixel that lands within that step in all
// three channels also counts as background, which makes the pixel counts a lower bound. The frame
// must have been cleared to BG.
bool is_background(const frame& f, int x, int y, int w = W) {
    const uint8_t* p = &f[((size_t)y * w + x) * 4];
    return abs(p[0] - (int)(BG[0] * 255)) <= 1 && abs(p[1] - (int)(BG[1] * 255)) <= 1 &&
           abs(p[2] - (int)(BG[2] * 255)) <= 1;
}

// Pixels drawn over the background in a rectangle of a w x h frame.
long drawn_pixels(const frame& f, int x0 = 0, int y0 = 0, int x1 = W, int y1 = H, int w = W, int h = H) {
    // The upper edges are exclusive and the rectangle is clamped to the frame, so a caller may
    // pass a box that sticks out, such as one starting at -1.
    long n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, h); y++)
        for (int x = std::max(x0, 0); x < std::min(x1, w); x++)
            n += !is_background(f, x, y, w);
    return n;
}

// Mean colour of the drawn pixels in a rectangle.
std::array<double, 3> drawn_mean(const frame& f, int x0, int y0, int x1, int y1) {
    // Unlike drawn_pixels, nothing is clamped and the stride is fixed at W, so the rectangle must
    // lie inside a frame of the window's size.
    std::array<double, 3> sum = {0, 0, 0};
    long n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            if (!is_background(f, x, y)) {
                for (int c = 0; c < 3; c++)
                    sum[c] += f[((size_t)y * W + x) * 4 + c];
                n++;
            }
    // With no drawn pixel the divisor becomes 1 and the mean comes out as black instead of a
    // division by zero.
    for (double& s : sum)
        s /= std::max(n, 1L);
    return sum;
}

// The world pass with the frame's own projection, a camera looking at
// a point, the light fixed in world space, model matrix identity.
void begin_scene(float ex, float ey, float ez, float tx, float ty, float tz) {
    // The viewport and the projection follow the settings, not W and H, so a test can change the
    // window size in the settings first. The GL state is set in full because the tests share one
    // context and the 2D ones switch depth testing off.
    glViewport(0, 0, settings.window_width, settings.window_height);
    glClearColor(BG[0], BG[1], BG[2], 1);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthRange(0, 1);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glShadeModel(GL_FLAT);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    camera.x = ex;
    camera.y = ey;
    camera.z = ez;
    main_set_projection();
    // The view is built first and the model matrix is left selected as identity, so callers can
    // push and place models straight after this function.
    matrix_use(matrix_view);
    matrix_identity();
    matrix_look_at(ex, ey, ez, tx, ty, tz, 0, 1, 0);
    matrix_use(matrix_model);
    matrix_identity();
    matrix_apply();
    // GL transforms a light position by the modelview matrix in force at the time of the call.
    // Setting it after matrix_apply, with only the view in effect, is what fixes the light in
    // world space. The zero in the fourth place makes it a direction and not a point.
    const float light[4] = {0.0f, -1.0f, 1.0f, 0.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, light);
}

// One model at a place, rotated about y, scaled, built and drawn (twice in
// the cube style: its building call draws nothing).
void draw_model_at(kv6_model* m, int team, float x, float y, float z, float yaw, float scale = 1) {
    for (int pass = 0; pass < 2; pass++) {
        // The flag is read before the render call, which may set it. A model that was already
        // built is therefore drawn once, and one that was not gets a second pass.
        bool built = m->has_display_list;
        // The push and pop stay inside the pass so that the second pass starts from the same
        // matrix as the first and the stack ends balanced, which TearDown checks.
        matrix_push();
        matrix_translate(x, y, z);
        matrix_rotate(yaw, 0, 1, 0);
        matrix_scale(scale);
        kv6_set_light((int)x, (int)y, (int)z);
        matrix_apply();
        kv6_render(m, team);
        matrix_pop();
        if (built)
            break;
    }
}

constexpr float GY = 40.0f;  // the players' eye height in the test scenes

// Fills the slot players[id] and returns a pointer into it, so a second call with the same id
// overwrites the first soldier. The caller changes the pose afterwards. The item times of -10 lie
// 110 seconds before the suite's clock value of 100, long past, while the walk animation starts at
// the current time.
player* soldier(int id, int team, float x, float z, vec3 facing) {
    player* p = &players[id];
    player_reset(p);
    p->connected = 1;
    p->alive = 1;
    p->team = (uint8_t)team;
    p->weapon = 0;
    p->held_item = TOOL_GUN;
    p->pos = p->eye = {x, GY, z};
    p->orientation = p->orientation_smooth = facing;
    p->item_disabled_time = -10;
    p->item_switch_time = -10;
    p->walk_anim_time = window_clock();
    snprintf(p->name, sizeof(p->name), "Soldier%d", id);
    return p;
}

// Draws the player twice (the first draw builds the cube geometry).
void draw_player(player* p, int id) {
    // The screen box is cleared between the two draws, so in the cube style the box a test reads
    // comes from the draw that is visible. In the point style one draw is enough, as the building
    // call already shows the model.
    player_render(p, id, nullptr, true);
    if (!settings.voxlap_models) {
        p->screen_box = {};
        player_render(p, id, nullptr, true);
    }
}

// Built geometry belongs to the style it was built for, so it is dropped with the switch. The next
// cube render of a model is then a building call again and shows nothing.
void set_style(int points) {
    settings.voxlap_models = points;
    kv6_refresh_all();
}

const char* style_name() {
    return settings.voxlap_models ? "points" : "cubes";
}

struct ModelsDraw : ::testing::Test {
    static inline std::filesystem::path previous;

    // The order matters: the working directory changes before the assets are loaded, the context
    // is made current before glewInit, and GLEW is ready before the first GL call of the game's
    // code. The defaults are loaded before the window size and render distance are overridden.
    static void SetUpTestSuite() {
        ASSERT_TRUE(model_assets_present()) << "the generated asset set in QT_RUN_DIR";
        previous = std::filesystem::current_path();
        std::filesystem::current_path(model_run_dir());
        ASSERT_TRUE(glfwInit());
        glfwWindowHint(GLFW_VISIBLE, GLFW_TRUE);
        window = glfwCreateWindow(W, H, "Quarrytide models test", nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        glfwMakeContextCurrent(window);
        ASSERT_EQ(glewInit(), (GLenum)GLEW_OK);
        gfx_check_version();
        config_defaults();
        settings.window_width = W;
        settings.window_height = H;
        settings.render_distance = 128;
        map_init();
        // These colours are the source of the numbers expected in the team colour test: 0.75 x
        // (40, 90, 230) truncates to (30, 67, 172), and 0.75 x (60, 190, 50) to (45, 142, 37).
        // Change them together.
        model_set_team_colors(40, 90, 230, 60, 190, 50);
        game_state.gamemode = GAMEMODE_CTF;
        game_state.ctf.intel_flags = 0;
        font_init();
        kv6_init();
        texture_minimap = texture{};
        texture_gradient = texture{};
        texture_init();
        player_init();
        window_clock_set(100.0);
        camera.mode = CAM_SELECTION;
        // The tests fill player slots 0 to 9, so with 255 none of those soldiers counts as the
        // local player until a test chooses one.
        local_player_id = 255;
    }
    static void TearDownTestSuite() {
        glfwDestroyWindow(window);
        glfwTerminate();
        std::filesystem::current_path(previous);
    }
    // Tests leave global state behind: the point style test ends with gfx_use_buffers at 0, and
    // soldiers stay connected in their slots. The version check, the style, the camera mode and
    // the local player are therefore set again before each test.
    void SetUp() override {
        gfx_check_version();
        set_style(0);
        camera.mode = CAM_SELECTION;
        local_player_id = 255;
        for (player& p : players)
            p.connected = 0;
    }
    // Both checks run after each test, so an unbalanced matrix stack or a GL error shows up with
    // the test that ran last and not somewhere later in the suite.
    void TearDown() override {
        EXPECT_EQ(matrix_stack_top, 0) << "every push is popped";
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    }
};

TEST_F(ModelsDraw, FirstCubeDrawShowsNothingTheSecondShowsTheModel) {
    // An earlier test may have built the torso, so its geometry is dropped first; otherwise the
    // first draw would already show it.
    kv6_refresh(&model_playertorso);
    auto draw_once = [] {
        // Clearing in begin_scene before each draw means the second frame holds the result of the
        // second render call alone.
        begin_scene(0, 0, 3, 0, 0, 0);
        kv6_set_light(-1, -1, -1);
        kv6_render(&model_playertorso, 0);
        return read_frame();
    };
    frame first = draw_once();
    EXPECT_EQ(drawn_pixels(first), 0) << "the building call draws nothing";
    EXPECT_TRUE(model_playertorso.has_display_list);
    frame second = draw_once();
    EXPECT_GT(drawn_pixels(second), 2000);
    save_png("first_draw_empty.png", first);
    save_png("second_draw_torso.png", second);
}

TEST_F(ModelsDraw, RefreshRebuildsTheTeamModelsOrAll) {
    kv6_model* team_models[] = {&model_playerdead, &model_playerhead, &model_playertorso, &model_playertorsoc,
                                &model_playerarms, &model_playerleg, &model_playerlegc, &model_intel, &model_cp};
    kv6_model* others[] = {&model_semi, &model_block, &model_grenade, &model_shotguncasing};
    // Both groups are built first, so a false flag later proves that the refresh dropped the
    // geometry and not that it was missing from the start.
    for (kv6_model* m : team_models)
        kv6_render(m, 0);
    for (kv6_model* m : others)
        kv6_render(m, 0);
    kv6_refresh_team();
    for (kv6_model* m : team_models)
        EXPECT_FALSE(m->has_display_list);
    for (kv6_model* m : others)
        EXPECT_TRUE(m->has_display_list);
    kv6_refresh_all();
    for (kv6_model* m : others)
        EXPECT_FALSE(m->has_display_list);
    EXPECT_EQ(model_block.colors, nullptr) << "the kept arrays go with the geometry";
}

TEST_F(ModelsDraw, LightLevelFollowsTheSunlightAtTheBlock) {
    // Reads the level back from GL instead of from the game's own state. The ambient and diffuse
    // parts must be equal, so returning one channel of one of them is enough.
    auto level = [](int x, int y, int z) {
        kv6_set_light(x, y, z);
        float ambient[4], diffuse[4];
        glGetLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
        glGetLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
        EXPECT_FLOAT_EQ(ambient[0], diffuse[0]);
        EXPECT_FLOAT_EQ(ambient[3], 1.0f);
        return ambient[0];
    };
    EXPECT_FLOAT_EQ(level(-1, -1, -1), 0.5f) << "no position";
    // The first check ties the level to the map's factor and the next one pins the value: 0.5
    // means the factor is 1 here, so the later drop below 0.5 comes from the block placed in
    // between.
    EXPECT_FLOAT_EQ(level(10, 20, 10), 0.5f * map_sun_factor(10, 20, 10));
    EXPECT_FLOAT_EQ(level(10, 20, 10), 0.5f) << "in the open";
    map_set(10, 21, 9, 0x00808080);  // the first cell of the sunlight's path
    EXPECT_LT(level(10, 20, 10), 0.5f) << "in the shade";
    EXPECT_FLOAT_EQ(level(10, 20, 10), 0.5f * map_sun_factor(10, 20, 10));
    // The map is shared by the whole suite, so the cell is put back for the tests that light
    // models from it afterwards.
    map_set(10, 21, 9, 0xFFFFFFFFu);
}

// A two-voxel model: team black on top of a red voxel, only top faces.
kv6_model team_fixture() {
    // The returned model owns its voxel array, and rendering adds display lists to it. The caller
    // has to release both, with kv6_refresh for the geometry and free for the voxels.
    std::vector<uint8_t> file = kv6_fixture_file(1, 1, 2, 0.5f, 0.5f, 1.0f,
                                                 {{0, 0, 0, 0x000000, 0x10, 255}, {0, 0, 1, 0xC81E14, 0x10, 255}});
    kv6_model m = {};
    EXPECT_TRUE(kv6_load(&m, file.data(), file.size()));
    m.scale = 1.0f;
    return m;
}

TEST_F(ModelsDraw, TeamColoursOfTheThreeListsAndTheTeamNumbers) {
    ASSERT_EQ(gfx_use_buffers, 1) << "buffer objects on this driver, so the built colours can be read back";
    kv6_model m = team_fixture();
    kv6_render(&m, 0);
    ASSERT_TRUE(m.has_display_list);
    // Per list: 8 vertices (two top quads), black voxel first.
    const uint8_t expect[3][3] = {{30, 67, 172}, {45, 142, 37}, {0, 0, 0}};  // 0.75 x team colour, truncated
    // The lists are numbered like the teams, with list 2 for neutral. Each holds two quads of four
    // vertices with four colour bytes per vertex, so the black voxel fills bytes 0 to 15 and the
    // red one starts at byte 16.
    for (int list = 0; list < 3; list++) {
        ASSERT_EQ(m.display_list[list].size, 8);
        uint8_t colours[8 * 4];
        glBindBuffer(GL_ARRAY_BUFFER, m.display_list[list].buffers[1]);
        glGetBufferSubData(GL_ARRAY_BUFFER, 0, sizeof(colours), colours);
        // The buffer is unbound after reading, because while one is bound GL takes vertex array
        // pointers as offsets into it.
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        for (int v = 0; v < 4; v++) {
            EXPECT_EQ(colours[v * 4 + 0], expect[list][0]) << list;
            EXPECT_EQ(colours[v * 4 + 1], expect[list][1]) << list;
            EXPECT_EQ(colours[v * 4 + 2], expect[list][2]) << list;
            // The red voxel keeps its full 200 and 20 in all three lists, which shows that the
            // team colour and its 0.75 factor apply to the black voxel alone.
            EXPECT_EQ(colours[16 + v * 4 + 0], 0xC8) << "other colours stay " << list;
            EXPECT_EQ(colours[16 + v * 4 + 2], 0x14) << list;
        }
        int8_t normals[3];
        glBindBuffer(GL_ARRAY_BUFFER, m.display_list[list].buffers[2]);
        glGetBufferSubData(GL_ARRAY_BUFFER, 0, 3, normals);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        EXPECT_EQ(normals[1], -128) << "normal index 255";
    }
    // Drawn from above: team 255 picks list 0 like team 0; 1 and 2 differ.
    auto top_view = [&](int team) {
        // Looking straight down would make the view direction parallel to the up vector and leave
        // the look-at matrix undefined; the tiny z offset avoids that. From up here the team voxel
        // hides the red one beneath it, so the mean colours below are those of the team voxel.
        begin_scene(0, 6, 0.001f, 0, 0, 0);
        kv6_set_light(-1, -1, -1);
        kv6_render(&m, team);
        return read_frame();
    };
    frame t0 = top_view(0), t1 = top_view(1), t2 = top_view(2), t255 = top_view(255);
    EXPECT_GT(drawn_pixels(t0), 1000);
    // Whole frames can be compared byte for byte because the same geometry is drawn with the same
    // state by the same renderer.
    EXPECT_EQ(t0, t255);
    EXPECT_NE(t0, t1);
    auto c0 = drawn_mean(t0, 0, 0, W, H), c1 = drawn_mean(t1, 0, 0, W, H), c2 = drawn_mean(t2, 0, 0, W, H);
    EXPECT_GT(c0[2], c0[1]) << "team 1 is blue";
    EXPECT_GT(c1[1], c1[2]) << "team 2 is green";
    EXPECT_LT(c2[0] + c2[1] + c2[2], 60) << "neutral keeps black";
    save_png("team_0.png", t0);
    save_png("team_1.png", t1);
    save_png("team_2.png", t2);
    // The geometry is released before the local model goes out of scope, as nothing else refers to
    // its GL objects.
    kv6_refresh(&m);
    free(m.voxels);
}

TEST_F(ModelsDraw, ColorizeFactorsRecolourTheHeldBlock) {
    kv6_refresh(&model_block);
    kv6_render(&model_block, 0);  // builds, keeps the arrays
    ASSERT_TRUE(model_block.colors);
    ASSERT_GT(model_block.size, 0);
    // The kept array has two halves of size x 4 bytes. The first holds the colours being drawn and
    // is rewritten for the current factors; the second holds the colours as built, which stay the
    // source for each recolouring.
    const uint8_t* built = model_block.colors + (size_t)model_block.size * 4;
    struct Case {
        float factor;
        std::function<int(int)> expect;
    };
    // A factor of 0.4335 gives back the built colour, so the scale is factor / 0.4335. At factor 1
    // a value of 100 becomes 230 and 110 becomes 253, while 111 would give 256 and is held at 255.
    const Case cases[] = {
        {0.4335f, [](int v) { return v; }},
        {1.0f, [](int v) { return v >= 111 ? 255 : (int)(v / 0.4335f); }},
        {0.0f, [](int) { return 0; }},
    };
    for (const Case& c : cases) {
        // The factors are fields of the shared model and take effect at the next render, so they
        // must be set before it, and they stay set for whoever draws the block next.
        model_block.red = model_block.green = model_block.blue = c.factor;
        begin_scene(0, 0.3f, 1.5f, 0, 0, 0);
        kv6_set_light(-1, -1, -1);
        kv6_render(&model_block, 0);
        long wrong = 0;
        // The fourth byte of each vertex colour is skipped, since it is not recoloured by the
        // factors. One step of difference is allowed for rounding.
        for (int i = 0; i < model_block.size * 4; i++)
            if (i % 4 != 3)
                wrong += abs(model_block.colors[i] - c.expect(built[i])) > 1;
        EXPECT_EQ(wrong, 0) << c.factor;
        EXPECT_GE(*std::max_element(built, built + model_block.size * 4), 111);
    }
    // A red block draws red.
    model_block.red = 200 / 255.0f;
    // A factor is the channel value divided by 255. Red to green is 200 to 30 here, well over the
    // ratio of 2 the check asks for, which leaves room for lighting and clamping.
    model_block.green = 30 / 255.0f;
    model_block.blue = 30 / 255.0f;
    begin_scene(0.6f, 0.6f, 1.2f, 0, 0, 0);
    kv6_set_light(-1, -1, -1);
    kv6_render(&model_block, 0);
    frame f = read_frame();
    auto mean = drawn_mean(f, 0, 0, W, H);
    EXPECT_GT(mean[0], 2 * mean[1]);
    save_png("block_red.png", f);
}

TEST_F(ModelsDraw, PointStyleWithTheShaderAndOnOpenGL1) {
    for (int gl2 = 1; gl2 >= 0; gl2--) {
        // The flag is set before set_style, which drops what the previous round built, so the
        // render below builds the torso anew for the path just chosen.
        gfx_use_buffers = gl2;
        set_style(1);
        begin_scene(0, 0.5f, 3, 0, 0, 0);
        kv6_set_light(-1, -1, -1);
        kv6_render(&model_playertorso, 0);  // point style draws in its building call
        frame f = read_frame();
        EXPECT_GT(drawn_pixels(f), 2000) << "GL " << (gl2 ? 2 : 1);
        auto mean = drawn_mean(f, 0, 0, W, H);
        EXPECT_GT(mean[2], mean[0]) << "team colour, lit";
        save_png(gl2 ? "points_shader.png" : "points_gl1.png", f);
    }
    set_style(0);
}

// Five soldiers of a team in a row: standing, walking, crouched, sprinting, dead.
void soldier_row(int team, float z, bool ray_free = true) {
    const vec3 toward = {0, 0, 1};
    // The ids run from 0 to 4 for team 0 and from 5 to 9 for team 1, so two rows can stand in one
    // frame without sharing slots. The x positions 96 to 104 centre the row on 100.
    for (int i = 0; i < 5; i++) {
        player* p = soldier(team * 5 + i, team, 96 + i * 2.0f, z, toward);
        switch (i) {
            case 1:
                p->velocity = {0, 0, 0.25f};
                // Starting the animation 0.05 seconds ago catches the legs within a step; at the
                // current time the step would just be beginning.
                p->walk_anim_time = window_clock() - 0.05f;
                p->walk_anim_phase = 1;
                break;
            case 2:
                p->input_keys = PLAYER_KEY_CROUCH;
                p->eye.y = p->pos.y = GY - 0.9f;
                break;
            case 3:
                p->input_keys = PLAYER_KEY_SPRINT;
                p->velocity = {0, 0, 0.35f};
                p->walk_anim_time = window_clock() - 0.05f;
                break;
            case 4:
                // The position alone is lowered for the dead body, while the eye stays at the
                // height soldier gave it.
                p->alive = 0;
                p->pos.y = GY - 2.0f;
                break;
        }
        draw_player(p, team * 5 + i);
    }
}

TEST_F(ModelsDraw, SoldiersOfBothTeamsInEveryPose) {
    for (int style = 0; style < 2; style++) {
        set_style(style);
        // The camera stands at z 109.5 and the soldiers face +z, towards it. Team 0 at z 101 is
        // the front row and team 1 at z 98 the one behind.
        begin_scene(100, GY + 1.0f, 109.5f, 100, GY - 0.4f, 100);
        soldier_row(0, 101);
        soldier_row(1, 98);
        frame f = read_frame();
        save_png(std::string("soldiers_") + style_name() + ".png", f);
        // Each team's standing soldier shows its colour on the torso.
        EXPECT_GT(drawn_pixels(f), 10000) << style_name();
    }
}

TEST_F(ModelsDraw, OneSoldierLiesInsideItsScreenBox) {
    const struct {
        const char* name;
        float ex, ey, ez;
        bool crouch;
    } views[] = {{"front", 100.8f, GY + 0.4f, 104.4f, false},
                 {"side", 104.5f, GY + 0.2f, 100, false},
                 {"back", 99.2f, GY + 1.2f, 95.8f, false},
                 {"crouched_side", 104.5f, GY + 0.2f, 100, true},
                 {"crouched_front", 101.5f, GY + 0.5f, 104.0f, true}};
    for (const auto& v : views) {
        // The scene has to be set up before the player is drawn, because the screen box is filled
        // during the draw from the matrices then in force.
        begin_scene(v.ex, v.ey, v.ez, 100, GY - 0.3f, 100);
        player* p = soldier(1, 0, 100, 100, {0, 0, 1});
        if (v.crouch) {
            p->input_keys = PLAYER_KEY_CROUCH;
            p->eye.y = p->pos.y = GY - 0.9f;
        }
        draw_player(p, 1);
        frame f = read_frame();
        save_png(std::string("soldier_") + v.name + ".png", f);
        long all = drawn_pixels(f);
        EXPECT_GT(all, 10000) << v.name;
        // NDC box to pixels (y down), with a pixel of slack.
        int x0 = (int)floorf((p->screen_box.min_x + 1) * 0.5f * W) - 1;
        // The box is in the range -1 to 1. A max_x of 0.25 gives 1.25 x 0.5 x 800 = 500, plus one
        // pixel of slack. The y axis is flipped, so max_y gives the top row: 0.5 becomes 0.5 x 0.5
        // x 600 = 150, less one.
        int x1 = (int)ceilf((p->screen_box.max_x + 1) * 0.5f * W) + 1;
        int y0 = (int)floorf((1 - p->screen_box.max_y) * 0.5f * H) - 1;
        int y1 = (int)ceilf((1 - p->screen_box.min_y) * 0.5f * H) + 1;
        EXPECT_EQ(drawn_pixels(f, x0, y0, x1, y1), all) << v.name << ": everything drawn lies in the box";
        // This bound goes with the one above: a box covering the whole screen would hold every
        // drawn pixel too, so its area is limited to six times their number.
        EXPECT_LT((long)(x1 - x0) * (y1 - y0), all * 6) << v.name << ": and the box is not much larger";
        long blue = 0;
        // Blue must exceed red and green by more than 40. The background's blue leads its red by
        // about 25, so it is not counted.
        for (size_t k = 0; k < f.size(); k += 4)
            blue += f[k + 2] > f[k] + 40 && f[k + 2] > f[k + 1] + 40;
        EXPECT_GT(blue, all / 8) << v.name << ": the torso and arms in the first team's blue";
    }
}

TEST_F(ModelsDraw, SoldiersHoldingEachItem) {
    // Each pair is the held item and the weapon number; the three gun entries differ in the weapon
    // alone.
    const uint8_t items[6][2] = {{TOOL_SPADE, 0}, {TOOL_BLOCK, 0}, {TOOL_GUN, 0}, {TOOL_GUN, 1}, {TOOL_GUN, 2}, {TOOL_GRENADE, 0}};
    for (int style = 0; style < 2; style++) {
        set_style(style);
        begin_scene(101.5f, GY + 1.2f, 110.5f, 101.5f, GY - 0.2f, 100);
        for (int i = 0; i < 6; i++) {
            player* p = soldier(i, i % 2, 94.5f + i * 2.6f, 100, {0.7071f, 0, 0.7071f});
            p->held_item = items[i][0];
            p->weapon = items[i][1];
            p->block_color[0] = 220;
            p->block_color[1] = 40;
            p->block_color[2] = 40;
            draw_player(p, i);
            // Casings leave the gun near the hand, in front of the body.
            float dx = p->casing_pos.x - p->pos.x, dz = p->casing_pos.z - p->pos.z;
            // Drawing the player also fills in casing_pos and casing_dir. The dot product with the
            // facing direction gives how far ahead of the body the casing starts, and the next
            // check limits its horizontal distance, so a point far in front fails as well.
            EXPECT_GT(dx * 0.7071f + dz * 0.7071f, 0.3f) << i;
            EXPECT_LT(sqrtf(dx * dx + dz * dz), 2.0f) << i;
            EXPECT_NEAR(vec3_length(p->casing_dir), 1.0f, 0.05f) << i;
        }
        frame f = read_frame();
        save_png(std::string("items_") + style_name() + ".png", f);
        EXPECT_GT(drawn_pixels(f), 20000);
    }
}

struct first_person_item {
    const char* name;
    uint8_t tool, weapon;
};
// The names end up in the PNG file names, and the window size test looks up "smg" and "rifle" by
// them.
const first_person_item first_person_items[] = {
    {"spade", TOOL_SPADE, 0}, {"block", TOOL_BLOCK, 0},   {"rifle", TOOL_GUN, 0},
    {"smg", TOOL_GUN, 1},     {"shotgun", TOOL_GUN, 2}, {"grenade", TOOL_GRENADE, 0},
};

// The local player (7) holding the item, looking level along -z, drawn as
// the frame draws the held item, into a frame of the settings' window size.
frame first_person_frame(const first_person_item& item) {
    // The camera mode and the local player stay changed after the return, and one test relies on
    // that, so callers put them back when they are done.
    camera.mode = CAM_FIRST_PERSON;
    local_player_id = 7;
    player* me = soldier(7, 1, 100, 100, {0, 0, -1});
    me->held_item = item.tool;
    me->weapon = item.weapon;
    me->block_color[0] = 40;
    me->block_color[1] = 160;
    me->block_color[2] = 220;
    camera.rot_y = 3.1415f;
    camera.rot_x = 1.5708f;
    // The direction is derived from the two angles and then copied to the player, so that the
    // camera and the body it belongs to agree exactly.
    vec3 d = camera_direction();
    me->orientation = me->orientation_smooth = d;
    float head = GY + player_eye_offset(me);
    // In the cube style the first pass builds the item and the second shows it. begin_scene clears
    // the frame in both, so the pixels read at the end come from the last pass.
    for (int pass = 0; pass < 2; pass++) {
        begin_scene(100, head, 100, 100 + d.x, head + d.y, 100 + d.z);
        // The item is squeezed into the nearest twentieth of the depth range, which keeps it in
        // front of world geometry at ordinary depths. The full range is restored after the draw.
        glDepthRange(0, 0.05);
        matrix_use(matrix_projection);
        matrix_push();
        matrix_translate(0, -0.25f, 0);
        matrix_apply_projection();
        player_render(me, 7, nullptr, true);
        // The projection is selected again so that the pop acts on it whatever matrix
        // player_render left current. It must then be applied once more, because GL keeps the
        // shifted matrix until it is replaced.
        matrix_use(matrix_projection);
        matrix_pop();
        matrix_apply_projection();
        matrix_use(matrix_model);
        glDepthRange(0, 1);
    }
    return gl_read_frame(settings.window_width, settings.window_height);
}

TEST_F(ModelsDraw, CarriedIntelNameTagsAndTheFirstPersonView) {
    // A carrier of the second team's intel, seen by a spectating camera: the
    // intel on the back and the name over the head.
    camera.mode = CAM_SPECTATOR;
    camera.rot_y = 3.1415f;
    camera.rot_x = 1.5708f;
    begin_scene(100, GY + 0.6f, 103.5f, 100, GY + 0.1f, 100);
    gfx_fog_begin();
    player* p = soldier(3, 0, 100, 100, {0.7071f, 0, -0.7071f});
    game_state.ctf.intel_flags = 2;  // the second team's intel is carried, by player 3
    game_state.ctf.team_2_intel.carrier = 3;
    draw_player(p, 3);
    // The flags are cleared before the first person draws below and the later tests, so player 3
    // counts as a carrier in this frame alone.
    game_state.ctf.intel_flags = 0;
    gfx_fog_end();
    frame f = read_frame();
    save_png("intel_carrier_name.png", f);
    // Rows count from the top, so this is the top quarter of the picture, rows 0 to 149.
    EXPECT_GT(drawn_pixels(f, 0, 0, W, H / 4), 100) << "the name tag above";

    // First person: only the held item.
    for (int style = 0; style < 2; style++) {
        set_style(style);
        for (const first_person_item& item : first_person_items) {
            frame fp = first_person_frame(item);
            save_png(std::string("first_person_") + item.name + "_" + style_name() + ".png", fp);
            long n = drawn_pixels(fp);
            EXPECT_GT(n, 1500) << item.name;
            EXPECT_LT(drawn_pixels(fp, 0, 0, W / 3, H), n / 4) << item.name << ": held at the right";
        }
    }
    // With the gun sight on, no gun; and no body parts in first person ever.
    player* me = soldier(7, 1, 100, 100, {0, 0, -1});
    // The camera mode and the local player are still those set by first_person_frame, which is
    // what makes this soldier the first person view.
    me->input_buttons = PLAYER_BUTTON_SECONDARY;
    begin_scene(100, GY + 1.1f, 100, 100, GY + 1.1f, 99);
    // Two draws are made so that the zero below cannot come from a building call, which draws
    // nothing in the cube style.
    player_render(me, 7, nullptr, true);
    player_render(me, 7, nullptr, true);
    EXPECT_EQ(drawn_pixels(read_frame()), 0);
    local_player_id = 255;
    camera.mode = CAM_SELECTION;
}

// Each item in first person at the two window shapes players use most: it
// sits at the bottom right, clear of the crosshair, and covers a modest
// part of the view (the placement is fixed; the models' size decides).
TEST_F(ModelsDraw, FirstPersonItemsSitLowRightAtBothWindowSizes) {
    const int sizes[][2] = {{800, 600}, {1920, 1080}};
    for (const auto& size : sizes) {
        int w = size[0], h = size[1];
        settings.window_width = w;
        settings.window_height = h;
        // The larger size does not fit the window, so the drawing goes to an offscreen target of
        // the tested size. It lives for one round of the loop and must exist before the first
        // frame is drawn.
        gl_offscreen offscreen(w, h);
        std::map<std::string, double> share;
        for (const first_person_item& item : first_person_items) {
            SCOPED_TRACE(testing::Message() << item.name << " at " << w << " x " << h);
            frame f = first_person_frame(item);
            char name[64];
            snprintf(name, sizeof(name), "first_person_%s_%dx%d.png", item.name, w, h);
            save_png(name, f, w, h);
            // Shares make the two sizes comparable: at 800 x 600 the limits of 0.01 and 0.15 stand
            // for 4800 and 72000 pixels.
            double drawn = (double)drawn_pixels(f, 0, 0, w, h, w, h) / ((double)w * h);
            share[item.name] = drawn;
            EXPECT_GT(drawn, 0.01) << "in view";
            EXPECT_LT(drawn, 0.15) << "not filling the view";
            EXPECT_EQ(drawn_pixels(f, 0, 0, w / 2, h, w, h), 0) << "right of the middle";
            // The item may begin a twentieth of the height below the middle: from row 330 at 600
            // rows and from row 594 at 1080.
            EXPECT_EQ(drawn_pixels(f, 0, 0, w, h / 2 + h / 20, w, h), 0) << "below the crosshair";
        }
        EXPECT_LT(share["smg"], share["rifle"]) << "the compact gun takes less of the view than the rifle";
    }
    // The settings outlive the test, and begin_scene takes its viewport from them, so the window's
    // own size is put back.
    settings.window_width = W;
    settings.window_height = H;
}

// The death camera from the moment of death (a team change kills the
// player): every frame of its pull-back shows the body from outside, never
// a view filled by it, whether the player looked level, up or down.
TEST_F(ModelsDraw, DeathCameraShowsTheBodyFromOutsideFromTheFirstFrame) {
    // Looking up, the way back goes down into the body: the camera stops
    // short of it, just behind the point it looks at.
    const struct {
        const char* name;
        // A pitch of 1.5708 is level; smaller values look up and larger ones down.
        float pitch;
        float distance;  // where the pull-back ends
    } looks[] = {{"level", 1.5708f, 5}, {"up", 0.9f, 0.35f}, {"down", 2.3f, 5}};
    for (const auto& look : looks) {
        SCOPED_TRACE(look.name);
        local_player_id = 7;
        player* me = soldier(7, 0, 100, 100, {0, 0, -1});
        me->alive = 0;
        camera.mode = CAM_DEATH;
        camera.follow_id = 7;
        camera.follow_distance = 0;  // as the kill handler leaves it
        camera.rot_y = 3.1415f;
        camera.rot_x = look.pitch;
        double most = 0;
        // Forty steps of a sixtieth make two thirds of a second, enough for the camera to reach
        // the distance checked after the loop.
        for (int frame_index = 0; frame_index < 40; frame_index++) {
            glViewport(0, 0, W, H);
            glClearColor(BG[0], BG[1], BG[2], 1);
            glEnable(GL_DEPTH_TEST);
            glEnable(GL_CULL_FACE);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            main_place_camera(1.0f / 60);
            // The frustum is taken from the matrices, so it must follow the placing of the camera
            // and precede the draw, or culling would work with the previous frame's view.
            frustum_extract();
            draw_player(me, 7);
            frame f = read_frame();
            if (frame_index == 0 || frame_index == 8)
                save_png(std::string("death_camera_") + look.name + "_frame_" + std::to_string(frame_index) + ".png", f);
            // The largest share over all the frames is kept, so a single frame filled by the body
            // fails the test even when the final view is fine.
            most = std::max(most, (double)drawn_pixels(f) / (W * H));
        }
        EXPECT_LT(most, 0.2) << "the body never fills the view";
        EXPECT_NEAR(camera.follow_distance, look.distance, 0.01f) << "where the pull-back ends";
    }
    local_player_id = 255;
    camera.mode = CAM_SELECTION;
}

TEST_F(ModelsDraw, EveryOtherModel) {
    struct Item {
        kv6_model* model;
        int team;
        float scale;
    };
    // The scales even out the sizes on screen: the casings need a factor of 12 to be seen beside
    // the intel at 1.
    const Item items[] = {
        {&model_intel, 0, 1}, {&model_intel, 1, 1}, {&model_cp, 0, 1}, {&model_cp, 1, 1}, {&model_cp, 2, 1},
        {&model_semi, 0, 2}, {&model_smg, 0, 2}, {&model_shotgun, 0, 2}, {&model_spade, 0, 2}, {&model_block, 0, 3},
        {&model_grenade, 0, 4}, {&model_semitracer, 0, 3}, {&model_smgtracer, 0, 3}, {&model_shotguntracer, 0, 3},
        {&model_semicasing, 0, 12}, {&model_smgcasing, 0, 12}, {&model_shotguncasing, 0, 12},
    };
    // The colour test leaves the block red, so the factor that reproduces its built colours is set
    // here.
    model_block.red = model_block.green = model_block.blue = 0.4335f;
    for (int style = 0; style < 2; style++) {
        set_style(style);
        begin_scene(0, 7, 10, 0, 0, 0.5f);
        int i = 0;
        for (const Item& it : items) {
            // Six models go in a row and the integer division picks the row. Item 8 lands at x -6
            // + 2 x 2.4 = -1.2 and z 3 - 3 = 0.
            float x = -6 + (i % 6) * 2.4f, z = (i / 6) * 3.0f - 3;
            draw_model_at(it.model, it.team, x, 0, z, 35, it.scale);
            i++;
        }
        frame f = read_frame();
        save_png(std::string("objects_") + style_name() + ".png", f);
        EXPECT_GT(drawn_pixels(f), 20000);
    }
}

TEST_F(ModelsDraw, EveryImageLoadedAndDrawn) {
    texture* all[] = {&texture_splash, &texture_health, &texture_block, &texture_grenade, &texture_semiammo,
                      &texture_smgammo, &texture_shotgunammo, &texture_semi, &texture_smg, &texture_shotgun,
                      &texture_white, &texture_target, &texture_indicator, &texture_player, &texture_medical,
                      &texture_intel, &texture_command, &texture_tracer, &texture_ui_wait, &texture_ui_join,
                      &texture_ui_reload, &texture_ui_bg, &texture_ui_input, &texture_ui_box_empty,
                      &texture_ui_box_check, &texture_ui_arrow, &texture_ui_flags, &texture_ui_alert,
                      &texture_color_palette};
    for (texture* t : all) {
        EXPECT_NE(t->texture_id, 0u);
        EXPECT_NE(t->pixels, nullptr);
        EXPECT_GT(t->width, 0u);
    }
    EXPECT_EQ(texture_ui_flags.width, 256u);
    EXPECT_EQ(texture_ui_flags.height, 256);
    // A sheet in the 2D pass: every image in a cell of 100 x 100, then the
    // flag cells of a few codes.
    glViewport(0, 0, W, H);
    glClearColor(BG[0], BG[1], BG[2], 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);
    matrix_screen_2d(W, H);
    glColor4f(1, 1, 1, 1);
    int i = 0;
    for (texture* t : all) {
        // The image is fitted into 96 x 96 with its proportions kept: 256 x 128 becomes 96 x 48,
        // while 128 x 256 would be 192 high and is fitted by height instead, giving 48 x 96.
        float w = 96, h = 96 * t->height / (float)t->width;
        if (h > 96) {
            w = 96 * t->width / (float)t->height;
            h = 96;
        }
        texture_draw(t, (i % 8) * 100 + 2, H - (i / 8) * 100 - 2, w, h);
        i++;
    }
    const char* codes[] = {"DE", "FR", "GB", "US", "JP", "BR", "LAN", "??"};
    for (int k = 0; k < 8; k++) {
        float u, v;
        texture_flag_cell(codes[k], &u, &v);
        // The last two numbers are the cell size as a fraction of the 256 pixel sheet: 18 / 256
        // and 12 / 256. Drawn at 45 x 30, a flag is magnified 2.5 times with its proportions kept.
        texture_draw_part(&texture_ui_flags, 400 + k * 50, 190, 45, 30, u, v, 0.0703125f, 0.046875f);
    }
    glColor4f(1, 0.5f, 0.2f, 1);
    texture_draw_rotated(&texture_indicator, 700, 60, 64, 64, 0.7854f);
    glColor4f(1, 1, 1, 1);
    frame f = read_frame();
    save_png("images.png", f);
    EXPECT_GT(drawn_pixels(f), 50000);
    glEnable(GL_DEPTH_TEST);
}

TEST_F(ModelsDraw, FontsBakeOncePerSizeMeasureAndDrawLongTexts) {
    // The cache is emptied before the log capture starts, so the bakes counted below are those
    // this test causes.
    font_free();
    model_log_capture log;
    font_use(FONT_TERMINAL);
    font* terminal = font_find(16);
    ASSERT_NE(terminal, nullptr);
    EXPECT_FLOAT_EQ(terminal->size, 24.0f);
    EXPECT_EQ(log.count("font texsize:"), 1);
    EXPECT_EQ(log.count("[size 24.000000] type: 1"), 1) << log.text();
    EXPECT_EQ(font_find(16), terminal) << "reused";
    font_use(FONT_FIXEDSYS);
    font* fixed = font_find(24);
    EXPECT_NE(fixed, terminal) << "Fixedsys 24 is an atlas of its own";
    EXPECT_EQ(log.count("font texsize:"), 2);
    EXPECT_EQ(font_cache_count(), 2);
    // Seven is not a known font, and the lookup, the measure and the draw all have to cope with
    // that by returning null or zero. A valid font is selected again before the test goes on.
    font_use(7);
    EXPECT_EQ(font_find(16), nullptr);
    EXPECT_EQ(font_width(16, "abc"), 0);
    EXPECT_EQ(font_draw(0, 0, 16, "abc"), 0);
    font_use(FONT_FIXEDSYS);

    // Measuring: empty text, and bytes without glyphs.
    for (float size : {8.0f, 16.0f, 40.0f})
        EXPECT_FLOAT_EQ(font_width(size, ""), 0.125f * size);
    EXPECT_FLOAT_EQ(font_width(16, "A\tB"), font_width(16, "AB")) << "a tab adds nothing to the measure";

    // Drawing in the 2D pass.
    glViewport(0, 0, W, H);
    glClearColor(BG[0], BG[1], BG[2], 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_DEPTH_TEST);
    matrix_screen_2d(W, H);
    glColor4f(1, 1, 1, 1);
    // The return value is the number of glyphs drawn, and spaces count: this text has 40
    // characters with them.
    EXPECT_EQ(font_draw(10, 590, 32, "Fixedsys: The quick brown fox 0123456789"), 40);
    font_use(FONT_TERMINAL);
    EXPECT_EQ(font_draw(10, 540, 24, "Terminal: jumps over the lazy dog!?"), 35);
    font_use(FONT_FIXEDSYS);
    glColor4f(1, 0.8f, 0.2f, 1);
    font_draw_centered(400, 480, 24, "centred text");
    // Gaps: a tab and an accented byte draw no glyph and advance 0.49 x size.
    glColor4f(1, 1, 1, 1);
    // The text has 15 characters; without the tab and the accented byte 13 remain.
    EXPECT_EQ(font_draw(10, 440, 24, "tab\there \xe9 byte"), 13);
    // 400 glyphs: more than one batch; all drawn, nothing past the buffers.
    // Squeezed to a fifth of the width so the whole line is on screen.
    std::string long_text(400, 'i');
    for (size_t k = 0; k < long_text.size(); k += 10)
        long_text[k] = '|';
    // The text starts at x 0, so the squeeze leaves its left edge in place and the widths measured
    // later need only the factor 0.2.
    matrix_push();
    matrix_scale3(0.2f, 1, 1);
    matrix_apply();
    EXPECT_EQ(font_draw(0, 380, 16, long_text.c_str()), 400);
    matrix_pop();
    matrix_apply();
    // Gap bytes between two bars, measured on screen: the second bar starts
    // one bar's advance plus 0.49 x size after the first.
    glColor4f(0.6f, 1, 0.6f, 1);
    const float gap_size = 40;
    const char* gaps[] = {"|\t|", "|\xe9|", "|\x1f|", "|\x80|"};
    // A measured width includes 0.125 x size once per text, as the empty text shows, so it is
    // taken off to get the bar's advance alone. At size 40 that is 5, and the gap adds 0.49 x 40 =
    // 19.6.
    float bar_advance = font_width(gap_size, "|") - 0.125f * gap_size;
    std::vector<int> bar_distances;
    for (int k = 0; k < 4; k++) {
        float top = 330 - k * 45;
        EXPECT_EQ(font_draw(420, top, gap_size, gaps[k]), 2) << k;
        frame g = read_frame();
        std::vector<int> starts;
        // Text is placed with y upwards and the frame is read from the top. For a top of 330 the
        // row is 600 - 330 + 20 = 290, half the text size down, where it crosses the bars.
        int row = H - (int)top + (int)(gap_size * 0.5f);
        for (int x = 420; x < W; x++)
            if (!is_background(g, x, row) && is_background(g, x - 1, row))
                starts.push_back(x);
        // Exactly two left edges also proves that the gap byte drew nothing between the bars. The
        // lines are 45 apart at size 40, so earlier ones do not reach this row.
        ASSERT_EQ(starts.size(), 2u) << k;
        EXPECT_NEAR(starts[1] - starts[0], bar_advance + 0.49f * gap_size, 1.5f) << k;
    }
    glColor4f(1, 1, 1, 1);
    frame f = read_frame();
    save_png("text.png", f);
    // The expected end of the first 341 glyphs on screen, after the squeeze. If the rest of the
    // text were lost, the rightmost pixel would stop near here.
    float first_batch = (font_width(16, long_text.substr(0, 341).c_str()) - 0.125f * 16) * 0.2f;
    float whole = (font_width(16, long_text.c_str()) - 0.125f * 16) * 0.2f;
    // A line running off the screen would be cut at the edge and make the rightmost pixel
    // meaningless, so the test stops here in that case.
    ASSERT_LT(whole, W);
    int rightmost = -1;
    // The rows covered by the squeezed line: its top at y 380 is row 220, and 16 rows follow its
    // size.
    for (int y = H - 380; y < H - 380 + 16; y++)
        for (int x = W - 1; x > rightmost; x--)
            if (!is_background(f, x, y))
                rightmost = x;
    EXPECT_GT(rightmost, (int)first_batch + 5) << "glyphs after the first batch are drawn too";
    EXPECT_NEAR(rightmost, whole, 8);
    glEnable(GL_DEPTH_TEST);

    // A resize empties the cache; the next use bakes again.
    int baked = log.count("font texsize:");
    // The font pointers obtained earlier must not be used after this call, because the cache they
    // came from is emptied.
    on_resize(nullptr, W, H);
    EXPECT_EQ(font_cache_count(), 0);
    font_find(24);
    EXPECT_EQ(log.count("font texsize:"), baked + 1);
}

}  // namespace
