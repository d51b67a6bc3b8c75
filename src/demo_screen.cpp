// The demo screens: the browser's Demos tab (the files of demos/) and the
// playback screen (the in-game HUD, a bar with the time and the controls).
// Laid out like the browser: s = H / 600, columns from x0 = (W - 600 s) / 2.
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "camera.h"
#include "config.h"
#include "demo.h"
#include "file.h"
#include "font.h"
#include "hud.h"
#include "hud_serverlist.h"
#include "input.h"
#include "log.h"
#include "matrix.h"
#include "player.h"
#include "texture.h"
#include "window.h"
#include "window_clock.h"

// Declared ahead because the two screen tables below name these functions before their
// definitions.
static void demo_list_init(void);
static void demo_list_draw(float sx, float sy);
static void demo_list_key(int key, int action, int mods, int code);
static void demo_list_button(int button, int action, int mods);
static void demo_list_wheel(double yoffset);
static void demo_play_init(void);
static void demo_play_draw3d(void);
static void demo_play_draw2d(float sx, float sy);
static void demo_play_key(int key, int action, int mods, int code);
static void demo_play_pointer(double x, double y);
static void demo_play_button(int button, int action, int mods);
static void demo_play_wheel(double yoffset);

// The list has no 3D pass and no pointer callback; it asks input_pointer itself when it draws the
// rows and when a button is pressed.
hud demo_list_screen = {demo_list_init, nullptr, demo_list_draw, demo_list_key, nullptr, demo_list_button,
                        demo_list_wheel, 0, 0};
hud demo_play_screen = {demo_play_init, demo_play_draw3d, demo_play_draw2d, demo_play_key, demo_play_pointer,
                        demo_play_button, demo_play_wheel, 1, 0};

// Drops the part below a second, and shows hours only when there are some: 65,900 ms gives "1:05"
// and 3,725,000 ms gives "1:02:05". The recorder's log line, the list and the playback bar share
// it.
std::string demo_format_length(uint32_t ms) {
    uint32_t s = ms / 1000;
    char text[32];
    if (s >= 3600)
        snprintf(text, sizeof(text), "%u:%02u:%02u", s / 3600, s / 60 % 60, s % 60);
    else
        snprintf(text, sizeof(text), "%u:%02u", s / 60, s % 60);
    return text;
}

// --- The list ------------------------------------------------------------------------------

// A header is small: the first bytes of a file are enough to read it.
static demo_list_entry demo_list_entry_of(const std::string& path) {
    demo_list_entry e;
    e.path = path;
    uint8_t head[512] = {};
    size_t got = 0;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        got = fread(head, 1, sizeof(head), f);
        fclose(f);
    }
    // The reader gets the bytes actually read, not the size of the buffer, so a short file is seen
    // as short. A file that does not open leaves got at 0 and is read as empty input.
    buffer_reader r = buffer_reader_make(head, got);
    e.status = demo_file_read_header(&r, &e.header);
    e.length_ms = e.header.length_ms;
    if (e.status == DEMO_OK && e.length_ms == 0) {
        // Never closed (the program stopped while recording): the records say how long.
        size_t length = 0;
        // This loads and scans the whole file, so opening the tab takes longer for each demo
        // without a stored length. A closed demo costs only its first 512 bytes.
        char* data = file_load(path.c_str(), &length);
        demo_index index;
        if (data && demo_file_scan({(const uint8_t*)data, length}, &index) == DEMO_OK) {
            // The time found by the scan replaces the zero. An ending other than DEMO_END becomes
            // the row's status, so the row turns grey but still has a length to show.
            e.length_ms = index.length_ms;
            if (index.ending != DEMO_END)
                e.status = index.ending;
        }
        free(data);
    }
    return e;
}

// The header read (the records may still be cut short or damaged).
static bool demo_list_dated(const demo_list_entry& e) {
    // With these three statuses the header's fields can be used. Any other status sorts the file
    // after the dated ones and shows "?" as its date.
    return e.status == DEMO_OK || e.status == DEMO_TRUNCATED || e.status == DEMO_CORRUPT;
}

// Takes any name longer than the 7 characters of ".qtdemo" that ends in it, so a renamed demo is
// listed although demo_name_is_ours would refuse it. A folder that does not open gives an empty
// list.
std::vector<demo_list_entry> demo_list_read(const char* dir) {
    std::vector<demo_list_entry> out;
    DIR* d = opendir(dir);
    if (!d)
        return out;
    while (const dirent* e = readdir(d)) {
        size_t n = strlen(e->d_name);
        if (n > 7 && strcmp(e->d_name + n - 7, ".qtdemo") == 0)
            out.push_back(demo_list_entry_of(std::string(dir) + "/" + e->d_name));
    }
    closedir(d);
    // Demos by date, newest first; files whose header does not read after
    // them, by name.
    std::sort(out.begin(), out.end(), [](const demo_list_entry& a, const demo_list_entry& b) {
        // Both sides are tested before the dates are compared, because start_time means something
        // only when the header was read. If just one is dated, that one comes first.
        bool dated_a = demo_list_dated(a), dated_b = demo_list_dated(b);
        if (dated_a != dated_b)
            return dated_a;
        if (dated_a && a.header.start_time != b.header.start_time)
            return a.header.start_time > b.header.start_time;
        // Two recordings begun in the same second have equal start times; the path decides, so
        // their order is the same at each reading.
        return a.path < b.path;
    });
    return out;
}

// Program: the Demos tab's rows and scroll, read again each time it opens;
// the notice of a demo that could not be played.
static std::vector<demo_list_entry> demo_rows;
// In pixels: 0 at the top of the list, negative further down. The wheel and the keys may push it
// out of range; demo_list_rows brings it back before drawing. With 30 rows and s = 1 the range is
// -220 to 0.
static float demo_scroll = 0;
static int demo_selected = 0;  // the row Enter plays
static std::string demo_notice_file, demo_notice_reason;
// Starts far enough back that no notice counts as fresh when the program starts.
static float demo_notice_time = -100;
// Program: where Escape leaves the playback for.
static hud* demo_back = &hud_serverlist;

using demo_frame = hud_serverlist_frame;

static demo_frame demo_metrics(void) {
    return hud_serverlist_metrics();
}

// Leaves the colour at opaque white, so a caller sets its text colour after the rectangle, not
// before it.
static void demo_rect(float x, float top, float w, float h, float r, float g, float b, float a) {
    hud_serverlist_rect(x, top, w, h, r, g, b, a);
    glColor4f(1, 1, 1, 1);
}

// The result points into path's own storage: it is valid only while that string lives unchanged,
// so pass no temporary that ends before the name is used.
static const char* demo_file_part(const std::string& path) {
    size_t slash = path.rfind('/');
    return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

// On success the caller's screen is kept as the place to return to. On failure demo_back stays as
// it was and the list opens with a notice, whichever screen asked.
void demo_screen_open(const char* path, hud* back) {
    std::string why;
    if (demo_play_open(path, false, &why)) {
        demo_back = back;
        hud_change(&demo_play_screen);
        return;
    }
    demo_notice_file = demo_file_part(path);
    // The added full stop also makes the string at least one character long, so the write to index
    // 0 below is valid even for an empty reason.
    demo_notice_reason = why + ".";
    demo_notice_reason[0] = (char)toupper((unsigned char)demo_notice_reason[0]);
    demo_notice_time = window_clock();
    hud_change(&demo_list_screen);
}

// Reads the folder again, so demos added or deleted since the last visit are accounted for. Scroll
// and selection go back to the top because old row numbers may now mean other files.
static void demo_list_init(void) {
    input_set_text_entry(0);
    window_cursor_mode(1);
    demo_rows = demo_list_read(demo_dir());
    demo_scroll = 0;
    demo_selected = 0;
    LOG_INFO("demo list: %zu files in %s/", demo_rows.size(), demo_dir());
}

static void demo_list_header(const demo_frame& f) {
    float s = f.s;
    hud_menu_header(&demo_list_screen, "Demos");
    glColor3f(1, 1, 0);
    char text[64];
    snprintf(text, sizeof(text), "%zu demo%s", demo_rows.size(), demo_rows.size() == 1 ? "" : "s");
    font_draw(f.w / 2 + 300 * s - font_width(18 * s, text), 499 * s, 18 * s, text);
    glColor3f(1, 1, 1);
    const char* headers[4] = {"Date", "Map", "Server", "Length"};
    // Offsets within the 600-unit wide layout. demo_list_row repeats the same four numbers, so a
    // column has to be moved in both places.
    const float columns[4] = {0, 170, 320, 500};
    for (int i = 0; i < 4; i++)
        font_draw(f.x0 + columns[i] * s, 450 * s, 18 * s, headers[i]);
}

static void demo_list_row(const demo_frame& f, const demo_list_entry& e, int i, bool hovered) {
    // Heights count up from the bottom of the window. With s = 1 and no scroll, row 0 has its top
    // at 430 and row 1 at 410; a scroll of -20 lifts row 1 to 430. The highlight starts 2 units
    // higher, to frame the text.
    float s = f.s, top = 450 * s - 20 * s * (i + 1) - demo_scroll;
    if (hovered || i == demo_selected)
        demo_rect(f.x0, 450 * s - 20 * s * (i + 0.9f) - demo_scroll, 600 * s, 20 * s, 1, 1, 1,
                  hovered ? 0.5f : 0.25f);
    bool readable = e.status == DEMO_OK;
    float grey = readable || hovered ? 1.0f : 0.5f;
    glColor3f(grey, grey, grey);
    char date[32] = "?";
    if (demo_list_dated(e)) {
        time_t t = (time_t)e.header.start_time;
        struct tm local;
        localtime_r(&t, &local);
        strftime(date, sizeof(date), "%Y-%m-%d %H:%M", &local);
    }
    font_draw(f.x0, top, 16 * s, date);
    // The file name stands in only when the demo is not readable and has no map name. A readable
    // demo with an empty map name leaves the cell blank, which happens when the map start was not
    // in its long form.
    font_draw(f.x0 + 170 * s, top, 16 * s, readable || e.header.map_name[0] ? e.header.map_name : demo_file_part(e.path));
    // The recorder leaves the server name empty when the address matched no entry of the server
    // list; the address is shown then.
    font_draw(f.x0 + 320 * s, top, 16 * s, e.header.server_name[0] ? e.header.server_name : e.header.server_address);
    // A demo cut short keeps its length, as in "1:05 cut". A damaged one reads "bad file" here
    // although its date still shows.
    std::string length = e.status == DEMO_OK              ? demo_format_length(e.length_ms)
                         : e.status == DEMO_TRUNCATED    ? demo_format_length(e.length_ms) + " cut"
                         : e.status == DEMO_NEWER_FORMAT ? std::string("newer")
                                                         : std::string("bad file");
    font_draw(f.x0 + 500 * s, top, 16 * s, length.c_str());
    glColor3f(1, 1, 1);
}

static int demo_list_hovered(const demo_frame& f) {
    double mx, my;
    input_pointer(&mx, &my);
    // The pointer's y counts down from the top of the window and the rows count up from the
    // bottom, so it is flipped here.
    return hud_serverlist_row_at((float)mx, f.h - (float)my, (int)demo_rows.size(), demo_scroll, f.w, f.s);
}

static void demo_list_rows(const demo_frame& f) {
    float s = f.s;
    int count = (int)demo_rows.size();
    // Rows from the top of the list area; with more than fit, down to the last.
    demo_scroll = std::clamp(demo_scroll, std::min((380.0f - 20.0f * count) * s, 0.0f), 0.0f);
    // Found after the scroll is clamped; with the scroll as the wheel left it, the highlight could
    // fall on another row than the one drawn under the pointer.
    int hovered = demo_list_hovered(f);
    glEnable(GL_SCISSOR_TEST);
    // Cuts rows to the heights from 50 to 430 units, so a row scrolled halfway out does not run
    // into the column headers.
    glScissor((int)f.x0, (int)(50 * s), (int)(600 * s), (int)(380 * s));
    for (int i = 0; i < count; i++) {
        // The test below is wider than the clipped area, 30 to 470 against 50 to 430: rows that
        // are partly visible still get drawn and the rest of a long list costs nothing.
        float top = 450 * s - 20 * s * (i + 1) - demo_scroll;
        if (top >= 30 * s && top <= 470 * s)
            demo_list_row(f, demo_rows[(size_t)i], i, i == hovered);
    }
    glDisable(GL_SCISSOR_TEST);
    if (count == 0) {
        glColor3f(1, 1, 1);
        font_draw_centered(f.w / 2, 300 * s, 18 * s, "No demos yet: press F8 in a match,");
        font_draw_centered(f.w / 2, 278 * s, 18 * s, "or set record_demos = 1 in config.ini.");
    }
}

// Like the browser's disconnection notice: 10 s, fading over the last part.
static void demo_list_notice(const demo_frame& f) {
    float age = window_clock() - demo_notice_time;
    if (demo_notice_reason.empty() || age < 0 || age >= 10)
        return;
    // a falls from 1 to 0 over the ten seconds, and fade stays at 1 until a reaches 0.25, at 7.5
    // s. At 9 s a is 0.1 and fade 0.4.
    float a = 1 - age / 10, s = f.s, base = (f.h - 110 * s) / 2;
    float fade = a <= 0.25f ? 4 * a : 1.0f;
    demo_rect((f.w - 580 * s) / 2, base + 110 * s, 580 * s, 110 * s, 1, 0, 0, 0.9f * fade);
    // Set after the box, since demo_rect resets the colour and the fade would be lost.
    glColor4f(1, 1, 1, fade);
    font_draw_centered(f.w / 2, base + 95 * s, 22 * s, "Cannot play this demo");
    // A long file name keeps its end, where the date and map are.
    std::string file = demo_notice_file;
    // Each turn drops four characters and puts three dots in front, so the name gets one shorter
    // until it fits. The size test keeps substr in range and ends the loop even in a very narrow
    // window.
    while (file.size() > 4 && font_width(14 * s, file.c_str()) > 560 * s)
        file = "..." + file.substr(4);
    font_draw_centered(f.w / 2, base + 58 * s, 14 * s, file.c_str());
    font_draw_centered(f.w / 2, base + 34 * s, 14 * s, demo_notice_reason.c_str());
    glColor4f(1, 1, 1, 1);
}

static void demo_list_draw(float sx, float sy) {
    demo_frame f = demo_metrics();
    hud_menu_background();
    demo_list_header(f);
    demo_list_rows(f);
    demo_list_notice(f);
    glColor4f(1, 1, 1, 1);
}

// The selection moves by a row and the list follows it.
static void demo_list_select(int row) {
    int count = (int)demo_rows.size();
    // An empty list leaves the selection at 0, which is no row; the Enter key therefore checks it
    // against the row count.
    demo_selected = std::clamp(row, 0, std::max(count - 1, 0));
    float s = (float)settings.window_height / 600.0f;
    // A row is fully visible with its top between 70 and 430 units, which is 19 rows. With s = 1
    // and no scroll, row 19 has its top at 50, so the scroll becomes -20 and the row sits at 70.
    float top = 450 * s - 20 * s * (demo_selected + 1) - demo_scroll;
    if (top > 430 * s)
        demo_scroll += top - 430 * s;
    else if (top < 70 * s)
        demo_scroll -= 70 * s - top;
}

static void demo_list_key(int key, int action, int mods, int code) {
    // A press does nothing: a tap moves the selection on its release, and a held key moves it with
    // each repeat.
    if (action == HUD_KEY_PRESS)
        return;
    if (key == INPUT_BIND_FORWARD || key == INPUT_BIND_HUE_UP)
        demo_list_select(demo_selected - 1);
    if (key == INPUT_BIND_BACK || key == INPUT_BIND_HUE_DOWN)
        demo_list_select(demo_selected + 1);
    // Opening and leaving wait for the release, so a held Enter or Escape does not act over and
    // over.
    if (action != HUD_KEY_RELEASE)
        return;
    if (key == INPUT_BIND_ENTER && demo_selected < (int)demo_rows.size()) {
        // Copied, because demo_list_init replaces demo_rows and a pointer into a row would not
        // outlive that.
        std::string path = demo_rows[(size_t)demo_selected].path;
        demo_screen_open(path.c_str(), &demo_list_screen);
    } else if (key == INPUT_BIND_QUIT) {
        hud_change(&hud_serverlist);
    }
}

static void demo_list_wheel(double yoffset) {
    // Scrolls by one row at s = 1 per notch, with no limit here; demo_list_rows clamps it at the
    // next draw.
    demo_scroll += 20 * (float)yoffset;
}

static void demo_list_button(int button, int action, int mods) {
    if (action != INPUT_PRESS || button != INPUT_MOUSE_LEFT)
        return;
    demo_frame f = demo_metrics();
    // Where this press happened, not where the last frame saw the pointer.
    double x, y;
    input_pointer(&x, &y);
    if (hud* tab = hud_menu_tab_at(&demo_list_screen, "Demos", x, y)) {
        hud_change(tab);
        return;
    }
    int row = hud_serverlist_row_at((float)x, f.h - (float)y, (int)demo_rows.size(), demo_scroll, f.w, f.s);
    // The row function can answer with something that is not a row, for a press outside the list,
    // so both ends are checked before indexing.
    if (row >= 0 && row < (int)demo_rows.size()) {
        std::string path = demo_rows[(size_t)row].path;
        demo_screen_open(path.c_str(), &demo_list_screen);
    }
}

// --- Playback ------------------------------------------------------------------------------

// Program: the playback screen's pointer state, and until when the bar
// shows (real seconds: the game's clock runs at the demo's pace).
static bool demo_looking = false;    // the right button is held: the pointer turns the camera
static bool demo_dragging = false;   // the bar is held: the pointer picks a time
static double demo_drag_to = 0;      // seconds
static double demo_bar_until = 0;
constexpr double DEMO_BAR_SECONDS = 3;

static double demo_real_now(void) {
    using namespace std::chrono;
    // A steady clock, so neither the demo's speed nor a change of the system time alters how long
    // the bar stays.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Any control shows the bar for a while; it stays while paused.
static void demo_show_bar(void) {
    demo_bar_until = demo_real_now() + DEMO_BAR_SECONDS;
}

static void demo_play_init(void) {
    input_set_text_entry(0);
    hud_play.exit_prompt = 0;
    // A button may still have been held when the screen was last left, with its release going
    // elsewhere; without the reset the camera or the bar would stay stuck to the pointer.
    demo_looking = demo_dragging = false;
    demo_show_bar();
    window_cursor_mode(1);
}

// The bar: along the bottom, x from 10 s to W - 10 s.
struct demo_bar {
    float left, width, top, height;
};

static demo_bar demo_bar_of(const demo_frame& f) {
    // With s = 1 and a window 800 wide the bar runs from x 10 to 790, its top 12 above the bottom
    // edge.
    return {10 * f.s, f.w - 20 * f.s, 12 * f.s, 6 * f.s};
}

static double demo_bar_time(const demo_frame& f, double x) {
    demo_bar b = demo_bar_of(f);
    // Positions beyond either end give the start or the end of the demo, and the least width of 1
    // avoids dividing by zero. In an 800 wide window with s = 1, x = 400 gives (400 - 10) / 780 =
    // 0.5, so 150 s of a 300 s demo.
    double k = std::clamp((x - b.left) / std::max(b.width, 1.0f), 0.0, 1.0);
    return k * demo_play_length();
}

static void demo_play_draw3d(void) {
    demo_play_keep_camera();
    bool recorder = demo_play_camera() == DEMO_CAMERA_RECORDER;
    // The game's own 3D pass is drawn only when looking through the recorder's eyes; a free or
    // following camera, or a recorder not in first person, gets the body below instead.
    if (recorder && camera.mode == CAM_FIRST_PERSON) {
        hud_game_draw3d();
        return;
    }
    // The recorder's own body where another camera sees it.
    player* me = &players[local_player_id];
    // A recorder who is not in the game or only watches has no body to draw.
    if (!me->connected || me->team == TEAM_SPECTATOR)
        return;
    matrix_use(matrix_model);
    matrix_identity();
    matrix_apply();
    player_render(me, local_player_id, nullptr, true);
}

static const char* demo_camera_text(char* out, size_t size) {
    int mode = demo_play_camera();
    if (mode == DEMO_CAMERA_FREE)
        snprintf(out, size, "Free camera");
    else if (mode == DEMO_CAMERA_FOLLOW)
        snprintf(out, size, "Following %s", players[camera.follow_id & 255].name);
    else
        snprintf(out, size, "Recorder's view");
    return out;
}

static void demo_play_bar(const demo_frame& f) {
    float s = f.s;
    // Keeps the division below valid for a demo with no length.
    double length = std::max(demo_play_length(), 0.001);
    // While the bar is held it shows the picked time; playback itself moves only when the button
    // is released.
    double shown = demo_dragging ? demo_drag_to : demo_play_time();
    float k = (float)std::clamp(shown / length, 0.0, 1.0);
    if (!demo_play_paused() && !demo_dragging && demo_real_now() > demo_bar_until) {
        // Out of the way of the HUD: only a thin line of the time played.
        demo_rect(0, 2 * s, f.w * k, 2 * s, 1, 1, 0, 0.8f);
        return;
    }
    // The strip is 34 units high, and demo_play_button takes presses in the same 34 units as meant
    // for the bar, so the two numbers must agree.
    demo_rect(0, 34 * s, f.w, 34 * s, 0, 0, 0, 0.6f);
    demo_bar b = demo_bar_of(f);
    demo_rect(b.left, b.top, b.width, b.height, 0.4f, 0.4f, 0.4f, 1);
    demo_rect(b.left, b.top, b.width * k, b.height, 1, 1, 0, 1);
    // The knob is 4 units wide and shifted left by half of that, so its middle marks the time; it
    // stands out 3 units above and below the bar.
    demo_rect(b.left + b.width * k - 2 * s, b.top + 3 * s, 4 * s, b.height + 6 * s, 1, 1, 1, 1);
    char camera_text[64], text[160];
    snprintf(text, sizeof(text), "%s / %s   %gx%s   %s", demo_format_length((uint32_t)(shown * 1000)).c_str(),
             demo_format_length((uint32_t)(length * 1000)).c_str(), demo_play_speed(),
             demo_play_paused() ? "   PAUSED" : "", demo_camera_text(camera_text, sizeof(camera_text)));
    font_use(FONT_FIXEDSYS);
    glColor3f(1, 1, 1);
    font_draw(10 * s, 32 * s, 12 * s, text);
    const char* help = "P pause  Left/Right 10 s  Up/Down speed  1 recorder  2 free  3 follow  Esc leave";
    glColor3f(0.7f, 0.7f, 0.7f);
    font_draw(f.w - 10 * s - font_width(10 * s, help), 31 * s, 10 * s, help);
    glColor3f(1, 1, 1);
}

static void demo_play_draw2d(float sx, float sy) {
    hud_game_draw2d(sx, sy);
    demo_frame f = demo_metrics();
    // What is wrong with the file, above the bar for the first seconds.
    const char* message = demo_play_message();
    // Measured in demo time: pausing early keeps the message up, and seeking back to the start
    // brings it again. Each frame also renews the bar's deadline, so the bar outlasts the message.
    if (message[0] && demo_play_time() < 5) {
        demo_show_bar();
        float width = font_width(14 * f.s, message) + 20 * f.s;
        demo_rect((f.w - width) / 2, 58 * f.s, width, 22 * f.s, 0, 0, 0, 0.6f);
        glColor3f(1, 1, 0);
        font_draw_centered(f.w / 2, 54 * f.s, 14 * f.s, message);
        glColor3f(1, 1, 1);
    }
    demo_play_bar(f);
}

static void demo_play_leave(void) {
    // Playback ends before the change, so the next screen does not start with a demo still
    // running.
    demo_play_stop();
    hud_change(demo_back);
}

static void demo_play_key(int key, int action, int mods, int code) {
    demo_show_bar();
    if (key == INPUT_BIND_QUIT) {
        if (action == HUD_KEY_RELEASE)
            demo_play_leave();
        return;
    }
    // From here on presses and repeats both count, so holding Left or Right keeps seeking in steps
    // of 10 s.
    if (action == HUD_KEY_RELEASE)
        return;
    // Tests the GLFW key itself and not the binding in key, so these controls stay put when the
    // game's keys are bound differently.
    switch (code) {
        // The target is not clamped here: at 4 s this asks demo_play_seek for -6.
        case GLFW_KEY_LEFT: demo_play_seek(demo_play_time() - 10); break;
        case GLFW_KEY_RIGHT: demo_play_seek(demo_play_time() + 10); break;
        case GLFW_KEY_UP: demo_play_step_speed(1); break;
        case GLFW_KEY_DOWN: demo_play_step_speed(-1); break;
        case GLFW_KEY_HOME: demo_play_seek(0); break;
        default: break;
    }
    // Pausing is a toggle; with repeats let through, a held P would flip it back and forth.
    if (action == HUD_KEY_REPEAT)
        return;
    // The number keys become 0, 1 and 2, so the camera constants must keep the order recorder,
    // free, follow that the help text gives.
    if (code == GLFW_KEY_P || code == GLFW_KEY_PAUSE)
        demo_play_set_paused(!demo_play_paused());
    else if (code >= GLFW_KEY_1 && code <= GLFW_KEY_3)
        demo_play_set_camera(code - GLFW_KEY_1);
}

static void demo_play_pointer(double x, double y) {
    // Turning the camera does not bring up the bar, which leaves the view clear while looking
    // around.
    if (!demo_looking)
        demo_show_bar();
    if (demo_dragging)
        demo_drag_to = demo_bar_time(demo_metrics(), x);
    camera_mouse_move(x, y, demo_looking);
}

static void demo_play_button(int button, int action, int mods) {
    demo_show_bar();
    bool press = action == INPUT_PRESS;
    if (button == INPUT_MOUSE_RIGHT) {
        demo_looking = press;
        window_cursor_mode(press ? 0 : 1);
        return;
    }
    if (button == INPUT_MOUSE_MIDDLE) {
        if (press && demo_play_camera() == DEMO_CAMERA_FOLLOW)
            demo_play_follow_step(0);
        return;
    }
    if (button != INPUT_MOUSE_LEFT)
        return;
    demo_frame f = demo_metrics();
    double x, y;
    input_pointer(&x, &y);
    if (!press) {
        // Only a drag begun on the bar seeks, but the release may happen anywhere. A plain click
        // works too, since the press has already picked a time.
        if (demo_dragging)
            demo_play_seek(demo_drag_to);
        demo_dragging = false;
        return;
    }
    // y counts down from the top: in a window 600 high with s = 1, y = 570 is 30 above the bottom
    // and so on the bar.
    if (f.h - y <= 34 * f.s) {
        demo_dragging = true;
        demo_drag_to = demo_bar_time(f, x);
    } else if (demo_play_camera() == DEMO_CAMERA_FOLLOW) {
        demo_play_follow_step(1);
    }
}

static void demo_play_wheel(double yoffset) {
    // A wheel event with no vertical movement is ignored; it would otherwise count as a step
    // forward.
    if (demo_play_camera() == DEMO_CAMERA_FOLLOW && yoffset != 0)
        demo_play_follow_step(yoffset > 0 ? -1 : 1);
}

// --- The recording mark ----------------------------------------------------------------------

void demo_draw_recording(float w, float h, float sy) {
    if (!demo_recording())
        return;
    // Blinks once a second, like a camera's light.
    bool lit = std::fmod(window_clock(), 1.0f) < 0.6f;
    // Only the square blinks, lit for the first 0.6 of each second: at 12.3 s it shows, at 12.7 s
    // it does not. The letters stay.
    glColor3f(1, 0, 0);
    if (lit)
        texture_draw_plain(w / 2 - 24 * sy, h - 6 * sy, 8 * sy, 8 * sy);
    font_use(FONT_FIXEDSYS);
    font_draw(w / 2 - 12 * sy, h - 4 * sy, 12 * sy, "REC");
    glColor3f(1, 1, 1);
}
