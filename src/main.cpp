#include "main.h"

#include <GL/glew.h>
#include <lodepng.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "camera.h"
#include "chunk.h"
#include "config.h"
#include "demo.h"
#include "file.h"
#include "font.h"
#include "frustum.h"
#include "gfx.h"
#include "grenade.h"
#include "hud.h"
#include "input.h"
#include "log.h"
#include "map.h"
#include "map_draw.h"
#include "map_falling.h"
#include "map_protocol.h"
#include "matrix.h"
#include "model.h"
#include "network.h"
#include "particle.h"
#include "paths.h"
#include "ping.h"
#include "player.h"
#include "session.h"
#include "sound.h"
#include "tracer.h"
#include "weapon.h"
#include "window.h"
#include "window_clock.h"

// init calls every module's init in dependency order; draw_frame draws the
// world pass (for screens that show the world), then the active screen.

int main_fps = 0;
main_chat_store main_chat;
main_notice_state main_notice;

// Program: set by SIGINT/SIGTERM; the loop turns it into a window close request, so
// shutdown runs the same way as for the close button.
static volatile sig_atomic_t main_stop_requested = 0;
// Program: the command line's address until its connect window has ended,
// and the connect attempt it started.
static char main_pending_address[256];
static unsigned int main_pending_serial = 0;

void main_chat_push(int channel, int color, const char* text) {
    if (channel < 0 || channel > 1) {
        LOG_WARN("chat message for unknown channel %i dropped", channel);
        return;
    }
    if (!text)
        text = "";
    for (int i = 9; i > 1; i--) {
        memcpy(main_chat.lines[channel][i], main_chat.lines[channel][i - 1], sizeof(main_chat.lines[channel][i]));
        main_chat.color[channel][i] = main_chat.color[channel][i - 1];
        main_chat.time[channel][i] = main_chat.time[channel][i - 1];
    }
    snprintf(main_chat.lines[channel][1], sizeof(main_chat.lines[channel][1]), "%s", text);
    main_chat.color[channel][1] = color;
    main_chat.time[channel][1] = window_clock();
    if (channel == 0)
        LOG_INFO("%s", main_chat.lines[channel][1]);
}

void main_notice_show(const char* text, float seconds) {
    snprintf(main_notice.text, sizeof(main_notice.text), "%s", text ? text : "");
    main_notice.time = window_clock();
    main_notice.duration = seconds;
}

void main_notice_clear(void) {
    main_notice.duration = 0;
}

void main_chat_clear(void) {
    main_chat = main_chat_store{};
}

static void init_gl_state(void) {
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glClearDepth(1.0);
    glDepthFunc(GL_LEQUAL);
    glShadeModel(GL_SMOOTH);
    glDisable(GL_FOG);
}

void init(void) {
    init_gl_state();
    session_begin_program();
}

static chunk_view main_chunk_view(void) {
    return chunk_view{camera.x, camera.z, settings.render_distance, settings.greedy_meshing,
                      settings.ambient_occlusion};
}

void main_mesh_world(void) {
    chunk_collect_results(main_chunk_view());
}

// Program: the last map byte whose world was reported drawn.
static float main_world_reported_for = -1;

// The first frame that draws a downloaded map whole: how long after its
// last byte (the figure a player feels as "joining takes a while").
static void main_report_world_drawn(void) {
    float last_byte = network_map.last_byte_time;
    if (last_byte < 0 || last_byte == main_world_reported_for || network_map.downloading || chunk_pending() > 0)
        return;
    main_world_reported_for = last_byte;
    LOG_INFO("World drawn %.0f ms after the last map byte", (window_clock() - last_byte) * 1000);
}

// Frames while joining (the server's answer, then its map) show only the
// screen pass over black.
static bool main_map_downloading(void) {
    return network_joining() != 0;
}

// One objective model at its protocol position (x, y, z), lit for its cell.
static void main_draw_objective(kv6_model* model, const float pos[3], int team) {
    matrix_push();
    matrix_translate(pos[0], 64.0f - pos[2], pos[1]);
    kv6_set_light(map_cell(pos[0]), map_cell(64.0f - pos[2]), map_cell(pos[1]));
    matrix_apply();
    kv6_render(model, team);
    matrix_pop();
}

// Intels lying on the ground and both bases, or every territory in its
// owner's colours (owners above 2 drawn neutral).
static void main_draw_objectives(void) {
    matrix_use(matrix_model);
    if (game_state.gamemode == GAMEMODE_CTF) {
        const PacketCtfState& ctf = game_state.ctf;
        const PacketIntel* intel[2] = {&ctf.team_1_intel, &ctf.team_2_intel};
        for (int team = 0; team < 2; team++)
            if (!(ctf.intel_flags & (1 << team))) {
                const float pos[3] = {intel[team]->x, intel[team]->y, intel[team]->z};
                main_draw_objective(&model_intel, pos, team);
            }
        main_draw_objective(&model_cp, ctf.team_1_base, 0);
        main_draw_objective(&model_cp, ctf.team_2_base, 1);
    } else if (game_state.gamemode == GAMEMODE_TC) {
        int count = std::min<int>(game_state.tc.territory_count, NETWORK_TERRITORY_MAX);
        for (int i = 0; i < count; i++) {
            const PacketTerritory& t = game_state.tc.territories[i];
            const float pos[3] = {t.x, t.y, t.z};
            main_draw_objective(&model_cp, pos, t.team > 2 ? 2 : t.team);
        }
    }
}

// The world: chunks, particles, tracers, damage marks and game-mode objects.
static void main_draw_world(void) {
    glShadeModel(GL_FLAT);
    matrix_apply();
    chunk_draw_all(main_chunk_view());
    kv6_set_light(-1, -1, -1);
    matrix_apply();
    particle_render();
    tracer_render();
    map_damage_draw();
    matrix_apply();
    main_draw_objectives();
}

// A grenade held past its fuse goes off in the hand: sent, and applied here
// as the server's echo would be.
static void main_grenade_in_hand(player* p, float now) {
    if (now - p->primary_press_time <= 3.0f)
        return;
    if (weapon_stock.grenades > 0)
        weapon_stock.grenades--;
    grenade_send_local(0, {0, 0, 0});
    p->primary_press_time = now;
}

// The 12 edges of the unit cube at the cell, as 24 line vertices.
static void main_outline_cell(const int cell[3]) {
    static const int8_t corners[24][3] = {
        {0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 1}, {1, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 0},
        {0, 1, 0}, {1, 1, 0}, {1, 1, 0}, {1, 1, 1}, {1, 1, 1}, {0, 1, 1}, {0, 1, 1}, {0, 1, 0},
        {0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {1, 0, 1}, {1, 1, 1}, {0, 0, 1}, {0, 1, 1},
    };
    int16_t lines[24 * 3];
    for (int i = 0; i < 24; i++)
        for (int a = 0; a < 3; a++)
            lines[i * 3 + a] = (int16_t)(cell[a] + corners[i][a]);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_SHORT, 0, lines);
    glDrawArrays(GL_LINES, 0, 24);
    glDisableClientState(GL_VERTEX_ARRAY);
}

// The cells of the block line being dragged: white while the blocks in hand
// last, red beyond. False when no line is being dragged.
static bool main_line_outline(const player* p, const int cell[3]) {
    if (!hud_play.line_build || !(p->input_buttons & PLAYER_BUTTON_SECONDARY))
        return false;
    int cells[64][3];
    network_cell a = network_cell_from_render({hud_play.line_start[0], hud_play.line_start[1], hud_play.line_start[2]});
    network_cell b = network_cell_from_render({cell[0], cell[1], cell[2]});
    int n = map_protocol_line(a.x, a.y, a.z, b.x, b.y, b.z, cells);
    for (int i = 0; i < n; i++) {
        if (i + 1 <= weapon_stock.blocks)
            glColor3f(1, 1, 1);
        else
            glColor3f(1, 0, 0);
        network_cell r = network_cell_to_render({cells[i][0], cells[i][1], cells[i][2]});
        const int render[3] = {r.x, r.y, r.z};
        main_outline_cell(render);
    }
    return true;
}

static void main_block_outline(const player* p, const int cell[3]) {
    if (p->input_keys & PLAYER_KEY_SPRINT)
        return;
    matrix_apply();
    matrix_apply_projection();
    glColor3f(1, 0, 0);
    glLineWidth(1);
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    if (!main_line_outline(p, cell))
        main_outline_cell(cell);
    glColor3f(1, 1, 1);
    glDepthMask(GL_TRUE);
    glEnable(GL_DEPTH_TEST);
}

// Item timers, weapon, building and the grenade in hand, the block outline.
static void main_local_actions(float dt) {
    player* p = &players[local_player_id];
    float now = window_clock();
    if (p->item_show && now - p->item_show_time >= 0.5f)
        p->item_show = 0;
    if (camera.mode != CAM_FIRST_PERSON)
        return;
    weapon_update(hud_play.select_menu != 0);
    // Building and the outline use the same cell: one march a frame.
    int cell[3];
    bool placeable = p->held_item == TOOL_BLOCK && weapon_placement_cell(cell);
    if (p->input_buttons & PLAYER_BUTTON_PRIMARY) {
        if (placeable)
            weapon_build_block(p, now, cell);
        else if (p->held_item == TOOL_GRENADE)
            main_grenade_in_hand(p, now);
    }
    if (placeable)
        main_block_outline(p, cell);
}

// The local player's physics step, and crouching at once when the crouch key
// goes down, before the camera sets the crouch bit.
static void main_step_local_player(float dt) {
    player* p = &players[local_player_id];
    player_move(p, dt, local_player_id);
    player_view_height = p->eye.y - 0.4f * p->velocity.y;
    if (camera.mode == CAM_FIRST_PERSON && input_text_entry() == 0 && !(p->input_keys & PLAYER_KEY_CROUCH) &&
        input_binding_held(INPUT_BIND_CROUCH) && !p->airborne) {
        p->pos.y -= 0.9f;
        p->eye.y -= 0.9f;
        player_view_height -= 0.9f;
    }
}

// The first-person model of the held item, drawn in front of the world.
// Right after a switch the item cannot be used and is not drawn.
static void main_held_item(void) {
    player* p = &players[local_player_id];
    float now = window_clock();
    if (now - p->item_switch_time < 0.3f) {
        p->item_disabled_time = now;
        if (p->input_buttons & PLAYER_BUTTON_PRIMARY)
            p->primary_press_time = now;
        p->input_buttons &= (uint8_t)~PLAYER_BUTTON_SECONDARY;
        return;
    }
    if (!hud_active || !hud_active->draws_local_player)
        return;
    float eye_y = p->eye.y;
    p->eye.y = player_view_height;
    if (camera.mode == CAM_FIRST_PERSON)
        glDepthRange(0, 0.05);
    matrix_use(matrix_projection);
    matrix_push();
    matrix_translate(0, -0.25f, 0);
    matrix_apply_projection();
    player_render(p, local_player_id, nullptr, true);
    matrix_use(matrix_projection);
    matrix_pop();
    matrix_apply_projection();
    matrix_use(matrix_model);
    glDepthRange(0, 1);
    p->eye.y = eye_y;
}

void main_set_projection(void) {
    matrix_use(matrix_projection);
    matrix_identity();
    float aspect = (float)settings.window_width / (float)std::max(settings.window_height, 1);
    matrix_perspective(camera_fov_current(), aspect, 0.1f, 64.0f + settings.render_distance + 128.0f);
    matrix_apply_projection();
}

// The light is placed while the GL model-view holds the view, so it stays
// fixed in world space.
void main_place_camera(float dt) {
    main_set_projection();
    matrix_use(matrix_view);
    matrix_identity();
    camera_update(dt);
    matrix_use(matrix_model);
    matrix_identity();
    matrix_apply();
    const float light[4] = {0.0f, -1.0f, 1.0f, 0.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, light);
}

static void main_world_pass(float dt) {
    glEnable(GL_DEPTH_TEST);
    glDepthRange(0, 1);
    main_mesh_world();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // A demo moves the recorder itself; nothing of ours acts in its match.
    bool playing = demo_playing();
    if (!playing)
        main_step_local_player(dt);
    main_place_camera(playing ? demo_play_real_step() : dt);
    frustum_extract();
    if (main_map_downloading())
        return;
    main_report_world_drawn();
    gfx_fog_begin();
    main_draw_world();
    grenade_update(dt);
    tracer_update(dt);
    if (!playing)
        main_local_actions(dt);
    main_held_item();
    matrix_apply();
    player_update(dt);
    matrix_apply();
    map_collapsing_render(dt);
    matrix_apply();
    // A camera inside a block shows only the clear colour and what comes later.
    if (!map_is_air(map_cell(camera.x), map_cell(camera.y), map_cell(camera.z)))
        glClear(GL_COLOR_BUFFER_BIT);
    gfx_fog_end();
}

// The active screen's passes: 3D with the world's matrices still in place,
// then 2D in window pixels, origin bottom-left.
static void main_screen_pass(void) {
    if (hud_active && hud_active->draw_3d)
        hud_active->draw_3d();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_MULTISAMPLE);
    matrix_screen_2d((float)settings.window_width, (float)settings.window_height);
    if (hud_active && hud_active->draw_2d)
        hud_active->draw_2d(settings.window_width / 800.0f, settings.window_height / 600.0f);
    if (settings.multisamples)
        glEnable(GL_MULTISAMPLE);
}

void draw_frame(float dt) {
    if (main_map_downloading())
        glClearColor(0, 0, 0, 1);
    else
        glClearColor(gfx_fog_color[0], gfx_fog_color[1], gfx_fog_color[2], gfx_fog_color[3]);
    if (hud_active && hud_active->draws_world) {
        main_world_pass(dt);
    } else {
        // Menus paint over a fresh frame, never over the previous one.
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    main_screen_pass();
}

// The framebuffer as a PNG, top row first and opaque. `buffer` holds
// w x h x 8 bytes: the GL rows (bottom first) and then the flipped image.
static void main_save_screenshot(unsigned char* buffer, int w, int h) {
    char file[32];
    snprintf(file, sizeof(file), "%ld.png", (long)time(nullptr));
    std::string path = paths_user(PATHS_SCREENSHOTS, file);
    const char* name = path.c_str();
    size_t row = (size_t)w * 4;
    unsigned char* image = buffer + row * h;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, buffer);
    for (int y = 0; y < h; y++) {
        unsigned char* dst = image + row * y;
        memcpy(dst, buffer + row * (h - 1 - y), row);
        for (int x = 0; x < w; x++)
            dst[x * 4 + 3] = 255;
    }
    unsigned err = lodepng_encode32_file(name, image, (unsigned)w, (unsigned)h);
    if (err) {
        LOG_ERROR("Could not save screenshot %s: %s", name, lodepng_error_text(err));
        return;
    }
    char message[256];
    snprintf(message, sizeof(message), "Saved screenshot as %s", name);
    main_chat_push(0, 255, message);
}

static void main_screenshot(void) {
    int w = settings.window_width, h = settings.window_height;
    if (w <= 0 || h <= 0)
        return;
    auto* buffer = (unsigned char*)malloc((size_t)w * h * 8);
    LOG_CHECK_ALLOC(buffer);
    main_save_screenshot(buffer, w, h);
    free(buffer);
}

void keys(GLFWwindow* window, int id, int scancode, int action, int mods) {
    input_binding_event(id, action);
    if (action != INPUT_PRESS)
        return;
    if (id == INPUT_BIND_FULLSCREEN) {
        window_set_fullscreen(!settings.fullscreen);
        settings.fullscreen = !settings.fullscreen;
    }
    if (id == INPUT_BIND_SCREENSHOT)
        main_screenshot();
    if (id == INPUT_BIND_RECORD_DEMO)
        demo_record_toggle();
}

void on_char(GLFWwindow* window, unsigned int codepoint) {
    if (input_text_entry() == 0)
        return;
    char* line = main_chat.lines[0][0];
    size_t length = strnlen(line, sizeof(main_chat.lines[0][0]) - 1);
    if (length >= 128)
        return;
    line[length] = (char)(codepoint & 0xFF);
    line[length + 1] = 0;
}

void on_resize(GLFWwindow* window, int width, int height) {
    font_free();
    glViewport(0, 0, width, height);
    settings.window_width = width;
    settings.window_height = height;
    window_apply_swap_interval();
}

void on_mouse_button(GLFWwindow* window, int button, int action, int mods) {
    if (hud_active && hud_active->on_button)
        hud_active->on_button(button, action, mods);
}

void on_mouse_move(GLFWwindow* window, double x, double y) {
    input_pointer_set(x, y);
    if (hud_active && hud_active->on_pointer)
        hud_active->on_pointer(x, y);
}

void on_mouse_scroll(GLFWwindow* window, double x, double y) {
    if (hud_active && hud_active->on_wheel)
        hud_active->on_wheel(y);
}

// Logged and survived: a window-library error at run time does not stop the game.
void on_error(int code, const char* text) {
    LOG_FATAL("Major error occured: [%i] %s", code, text ? text : "");
}

void main_exit(void) {
    ping_deinit();
    if (settings.show_news)
        window_open_url(settings.news_url);
    network_shutdown();
    demo_record_shutdown();
    demo_play_stop();
    chunk_shutdown();
    sound_shutdown();
    window_shutdown();
}

static void main_on_signal(int signal_number) {
    main_stop_requested = 1;
}

static void main_install_signals(void) {
    struct sigaction action = {};
    action.sa_handler = main_on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

static void main_open_log(void) {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char name[32];
    strftime(name, sizeof(name), "%m-%d-%Y.log", &local);
    std::string path = paths_user(PATHS_LOGS, name);
    FILE* file = fopen(path.c_str(), "a");
    if (file)
        log_to_file(file);
    else
        LOG_WARN("Could not open the log file %s", path.c_str());
}

// An installation says where it keeps things, and a first run gets the
// default settings to edit.
static void main_report_paths(void) {
    const paths_layout& l = paths_current();
    if (!l.installed)
        return;
    LOG_INFO("Assets from %s", l.data.c_str());
    LOG_INFO("Settings in %s, log in %s, maps in %s, screenshots in %s", l.config.c_str(),
             l.dirs[PATHS_LOGS].c_str(), l.dirs[PATHS_CACHE].c_str(), l.dirs[PATHS_SCREENSHOTS].c_str());
    paths_seed_config(l);
}

static const char* main_gl_text(GLenum name) {
    const GLubyte* text = glGetString(name);
    return text ? (const char*)text : "(unknown)";
}

static void main_start_gl(void) {
    if (glewInit() != GLEW_OK)
        LOG_ERROR("Could not load extended OpenGL functions!");
    LOG_INFO("Vendor: %s", main_gl_text(GL_VENDOR));
    LOG_INFO("Renderer: %s", main_gl_text(GL_RENDERER));
    LOG_INFO("Version: %s", main_gl_text(GL_VERSION));
    if (settings.multisamples) {
        glEnable(GL_MULTISAMPLE);
        LOG_INFO("MSAAx%i on", settings.multisamples);
    }
    // Errors left by start-up belong to nobody; a bound keeps a lost context from spinning here.
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
    }
}

// The address is "zorv://<ip>:<port>"; anything before "zorv://" is skipped.
static bool main_connect(const char* address) {
    return network_connect(address) != 0;
}


// Outside text for a log line: control and non-ASCII bytes shown as '?'.
static std::string main_printable(const char* text) {
    std::string out(text);
    for (char& c : out)
        if ((unsigned char)c < 32 || (unsigned char)c > 126)
            c = '?';
    return out;
}

static void main_usage(void) {
    LOG_INFO("Usage: client                     [server browser]");
    LOG_INFO("       client -zorv://<ip>:<port>  [custom address]");
    LOG_INFO("       client --play FILE          [watch a demo]");
    LOG_INFO("       client --play FILE --check  [replay a demo without a window, log its outcome]");
}

// "--help" or "-h" as the first argument: the usage, then exit, before any
// folder, log file or window is made.
static void main_help(int argc, char** argv) {
    if (argc < 2 || (strcmp(argv[1], "--help") != 0 && strcmp(argv[1], "-h") != 0))
        return;
    log_threshold(LOG_LEVEL_INFO);
    main_usage();
    exit(0);
}

// "--play FILE" or "--play FILE --check": the file, and whether to check it.
static const char* main_demo_argument(int argc, char** argv, bool* check) {
    if (argc < 2 || strcmp(argv[1], "--play") != 0)
        return nullptr;
    if (argc < 3 || argc > 4 || (argc == 4 && strcmp(argv[3], "--check") != 0)) {
        main_usage();
        exit(1);
    }
    *check = argc == 4;
    return argv[2];
}

static void main_command_line(int argc, char** argv) {
    if (argc < 2)
        return;
    bool check = false;
    if (const char* demo = main_demo_argument(argc, argv, &check)) {
        demo_screen_open(demo, &hud_serverlist);
        return;
    }
    // The first character (the '-') is dropped; an empty argument has none to
    // drop. A link handed over by the desktop ("zorv://HOST:PORT") comes whole.
    const char* address = strncmp(argv[1], "zorv://", 7) == 0 ? argv[1] : argv[1][0] ? argv[1] + 1 : argv[1];
    if (strstr(address, "zorv://") && !network_address_well_formed(address)) {
        LOG_ERROR("Not a server address: %.64s", main_printable(address).c_str());
        LOG_ERROR("Error: Connection failed (use --help for instructions)");
        exit(1);
    }
    if (!main_connect(address)) {
        LOG_ERROR("Error: Connection failed (use --help for instructions)");
        exit(1);
    }
    snprintf(main_pending_address, sizeof(main_pending_address), "%s", address);
    main_pending_serial = network_connect_serial();
    hud_change(&hud_game);
}

// The command line's connection is judged when its connect window ends,
// while the frames go on: a refusal by every version fails as before.
static void main_command_line_outcome(void) {
    if (!main_pending_address[0])
        return;
    int outcome = network_connect_outcome();
    // The player went to the browser (and maybe on to another server) first.
    if (network_connect_serial() != main_pending_serial || outcome == NETWORK_CONNECT_CANCELLED) {
        main_pending_address[0] = 0;
        return;
    }
    if (outcome == NETWORK_CONNECT_ESTABLISHED) {
        LOG_INFO("Connection to %s successful", main_pending_address);
        main_pending_address[0] = 0;
    } else if (outcome == NETWORK_CONNECT_FAILED) {
        LOG_ERROR("Error: Connection failed (use --help for instructions)");
        exit(1);
    }
}

// Frame statistics for long runs (make soak): with QT_FRAME_STATS=<seconds>
// in the environment, one INFO line per period with the frame times' median,
// 99th percentile and longest, the longest network update, and the counts
// that must not creep up (sound channels, GL batches, font atlases).
// Program: the period, the start of the current one and its frame times.
static float main_stats_period = 0;
static float main_stats_since = 0;
static std::vector<float> main_stats_frames;

static void main_frame_stats(float frame_time) {
    if (main_stats_period <= 0)
        return;
    main_stats_frames.push_back(frame_time);
    float now = window_clock();
    if (now - main_stats_since < main_stats_period)
        return;
    std::vector<float>& f = main_stats_frames;
    std::sort(f.begin(), f.end());
    float median = f[f.size() / 2];
    float p99 = f[std::min(f.size() - 1, f.size() * 99 / 100)];
    LOG_INFO("frame stats: %zu frames, median %.2f ms, 99th percentile %.2f ms, network up to %.2f ms, "
             "sound channels %d, GL batches %d, font atlases %d, longest %.2f ms",
             f.size(), median * 1000.0f, p99 * 1000.0f, network_take_longest_update_ms(), sound_channels_in_use(),
             gfx_displaylist_count(), font_cache_count(), f.back() * 1000.0f);
    f.clear();
    main_stats_since = now;
}

// Real seconds: the frame cap and the frame rate. The game's clock may run
// at another rate (a demo holds it at the demo's time).
static double main_seconds(void) {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Sleeps away what is left of 1 / cap seconds since the frame began (the
// cap from vsync, fps_max, the menus' rate and unfocused_fps). While the
// swap interval's wait is being measured nothing sleeps.
static void main_frame_cap(double frame_start) {
    float spent = (float)(main_seconds() - frame_start);
    window_vsync_probe_frame(spent);
    int waits = window_vsync_waits();
    if (waits < 0)
        return;
    window_pacing pacing;
    pacing.vsync = settings.vsync;
    pacing.fps_max = settings.fps_max;
    pacing.unfocused_fps = settings.unfocused_fps;
    pacing.focused = window_focused() != 0;
    pacing.menu = hud_active && !hud_active->draws_world;
    pacing.vsync_waits = waits == 1;
    int cap = window_frame_cap(pacing);
    if (cap <= 0)
        return;
    float limit = 1.0f / cap;
    if (limit <= spent)
        return;
    float rest = limit - spent;
    struct timespec pause;
    pause.tv_sec = (time_t)rest;
    pause.tv_nsec = (long)((rest - (float)pause.tv_sec) * 1e9f);
    nanosleep(&pause, nullptr);
}

static void main_loop(void) {
    float last = 0;
    double real_last = main_seconds();
    for (;;) {
        if (main_stop_requested)
            window_request_close();
        if (window_should_close())
            break;
        double start = main_seconds();
        float real_dt = (float)(start - real_last);
        real_last = start;
        // During a demo the step is the demo's; the clock jumps when one ends.
        float dt = demo_playing() ? demo_play_frame(real_dt) : std::max(window_clock() - last, 0.0f);
        last = window_clock();
        draw_frame(dt);
        particle_update(dt);
        sound_update();
        network_update();
        main_command_line_outcome();
        demo_record_frame();
        window_present();
        main_frame_cap(start);
        float spent = (float)(main_seconds() - start);
        main_fps = spent > 0 ? (int)std::min(1.0f / spent, 1e6f) : 0;
        main_frame_stats(spent);
    }
}

int main_run(int argc, char** argv) {
    main_help(argc, argv);
    main_install_signals();
    config_defaults();
    paths_init();
    log_threshold(LOG_LEVEL_INFO);
    main_open_log();
    srand((unsigned)time(nullptr));
    LOG_INFO("Game started!");
    main_report_paths();
    config_load();
    bool check = false;
    if (const char* demo = main_demo_argument(argc, argv, &check); demo && check)
        return demo_check(demo);
    camera_apply_settings();
    window_init();
    main_start_gl();
    init();
    atexit(main_exit);
    window_apply_swap_interval();
    main_command_line(argc, argv);
    if (const char* period = getenv("QT_FRAME_STATS"))
        main_stats_period = (float)atof(period);
    main_stats_since = window_clock();
    main_loop();
    return 0;
}
