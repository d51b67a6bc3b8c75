/*
 * Runs the server browser screen: it fetches a JSON list of servers over HTTP, has their addresses
 * pinged, and lets the player click one, type an address or open a map file. Init starts a fetch,
 * and each rendered frame polls the requests; a finished list is parsed, stored and handed to the
 * pinger, whose callbacks then update and reorder it. The list is shared with the ping thread
 * under a non-recursive mutex, so functions ending in _locked expect their caller to hold it.
 * Drawing and hit testing use the same layout numbers: y grows upward from the window's bottom,
 * and 600 units span its height.
 */
#include "hud_serverlist.h"

#include <GL/gl.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "camera.h"
#include "config.h"
#include "demo.h"
#include "file.h"
#include "font.h"
#include "http.h"
#include "hud.h"
#include "input.h"
#include "log.h"
#include "main.h"
#include "map.h"
#include "network.h"
#include "ping_json.h"
#include "player.h"
#include "texture.h"
#include "version.h"
#include "window.h"
#include "window_clock.h"

hud hud_serverlist = {hud_serverlist_init,        nullptr,
                      hud_serverlist_render,      hud_serverlist_keyboard,
                      hud_serverlist_mouselocation, hud_serverlist_mouseclick,
                      hud_serverlist_scroll,      0,
                      0};

// Program: the list (guarded by serverlist_lock, shared with the ping thread).
static std::mutex serverlist_lock;
// Sorted by hud_serverlist_before once a fetched list is taken; hud_serverlist_set_entries may
// store any order, which is why a ping result checks before it relies on the sorting.
static std::vector<serverlist_entry> serverlist_entries;
static int serverlist_players = 0;

// Program: requests and their retry, main thread only; reset by every fetch.
static http_request* serverlist_request = nullptr;
static http_request* serverlist_version_request = nullptr;
static int serverlist_url_index = 0;  // which list address the request asks
// Rounds in a row in which no address gave a list; it sets the length of the next wait and goes
// back to 0 with a list or a new fetch.
static int serverlist_failures = 0;
static float serverlist_retry_at = -1;  // negative: no retry waiting
// The last list a master served, with its validator: kept across fetches,
// so that a refresh asks whether it changed and a 304 reuses it.
static std::string serverlist_cache_url;
// Empty when the last answer had no usable ETag; the next request then goes out without a
// validator.
static std::string serverlist_cache_etag;
// hud_serverlist_completed hands out spans into this buffer, so they hold only until it is next
// assigned or cleared.
static std::vector<uint8_t> serverlist_cache_body;
// 1 once a list request could be started. It stays 1 through the wait after a failed answer, so
// the screen tells "Please wait..." from "No connection" by it.
int serverlist_requested = 0;
// Set when the version answer differs from VERSION_TEXT; the next press closes the notice, and a
// new fetch clears it too.
int serverlist_update_available = 0;

// Program: the browser's scroll state, reset by the screen's init.
static float serverlist_scroll = 0;
// While set, the pointer alone moves the list: the wheel and the scroll keys are ignored until the
// button is released.
static int serverlist_dragging = 0;
int serverlist_quit_prompt = 0;

// --- The list ---------------------------------------------------------------------------

bool hud_serverlist_before(const serverlist_entry& a, const serverlist_entry& b) {
    bool a_lan = strcmp(a.country, "LAN") == 0, b_lan = strcmp(b.country, "LAN") == 0;
    // Two LAN servers go on to the other rules, so the order stays strict.
    if (a_lan != b_lan)
        return a_lan;
    if (a.players_current != b.players_current)
        return a.players_current > b.players_current;
    if (a.ping != b.ping)
        return a.ping < b.ping;
    return strcmp(a.name, b.name) < 0;
}

// Fills `out` in the order of the JSON and returns the sum of the player counts. Parsing runs
// without exceptions: text that is not JSON, or whose top level is not an array, gives an empty
// list and 0.
int hud_serverlist_parse(std::span<const uint8_t> json, std::vector<serverlist_entry>* out) {
    out->clear();
    auto value = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
    if (value.is_discarded() || !value.is_array())
        return 0;
    long long total = 0;
    out->reserve(value.size());
    for (const auto& element : value) {
        serverlist_entry e;
        ping_json_fill(element, &e);
        ping_json_text(element, "identifier", e.identifier, SERVERLIST_IDENTIFIER_MAX);
        ping_json_text(element, "country", e.country, SERVERLIST_COUNTRY_MAX);
        out->push_back(e);
        // The sum is formed in 64 bits and brought back into int range after each entry, so
        // neither the addition nor the cast at the end can overflow, whatever counts the list
        // claims.
        total = std::clamp<long long>(total + e.players_current, INT32_MIN, INT32_MAX);
    }
    return (int)total;
}

// The comparison is byte for byte over the whole body, so a trailing newline already counts as
// another version. The sizes are compared first, which keeps memcmp within the body.
bool hud_serverlist_outdated(std::span<const uint8_t> body) {
    size_t n = strlen(VERSION_TEXT);
    return body.size() != n || memcmp(body.data(), VERSION_TEXT, n) != 0;
}

// Doubles the first delay once for each failure after the first: 1 failure waits the first delay,
// 2 twice that, 3 four times. The loop stops at the maximum, so a long run of failures neither
// overflows nor takes longer to compute.
float hud_serverlist_retry_delay(int failures) {
    float delay = SERVERLIST_RETRY_FIRST;
    for (int i = 1; i < failures && delay < SERVERLIST_RETRY_MAX; i++)
        delay *= 2;
    return std::min(delay, SERVERLIST_RETRY_MAX);
}

// Rounds up, so 0.0123 s becomes 13 ms. The clamp comes before the cast because converting a
// double outside int's range is undefined; it also keeps a measured ping from being negative,
// which the rows draw as "?".
int hud_serverlist_ping_ms(float seconds) {
    double ms = std::ceil((double)seconds * 1000.0);
    return (int)std::clamp(ms, 0.0, 1e9);
}

static void hud_serverlist_sort_locked(void) {
    std::sort(serverlist_entries.begin(), serverlist_entries.end(), hud_serverlist_before);
}

void hud_serverlist_sort(void) {
    std::lock_guard lock(serverlist_lock);
    hud_serverlist_sort_locked();
}

// Entry k changed in a list that was sorted before: it alone moves to its
// place, which gives the order a full sort would (a whole sort per answer
// costs a millisecond with thousands of servers, under the lock the frame
// draws with).
static void hud_serverlist_place_locked(size_t k) {
    std::vector<serverlist_entry>& v = serverlist_entries;
    // A copy, because the erase moves the elements behind k and would leave a reference pointing
    // at another entry.
    serverlist_entry e = v[k];
    v.erase(v.begin() + (long)k);
    // The search needs the remaining entries to be sorted. upper_bound puts the entry behind those
    // equal to it.
    v.insert(std::upper_bound(v.begin(), v.end(), e, hud_serverlist_before), e);
}

// Callback of the pinger. With an entry, a new server is appended; otherwise the first server with
// this identifier gets its ping, and an identifier no longer in the list changes nothing. Either
// way the list is sorted when the lock is released.
void hud_serverlist_ping_result(serverlist_entry* entry, float seconds, const char* identifier) {
    std::lock_guard lock(serverlist_lock);
    std::vector<serverlist_entry>& v = serverlist_entries;
    // Must be asked before the change: the changed entry may itself be out of place, and moving it
    // alone is right only if the others were in order.
    bool sorted = std::is_sorted(v.begin(), v.end(), hud_serverlist_before);
    // An index past the end means that nothing changed; an append makes the vector longer but also
    // sets the index.
    size_t changed = v.size();
    if (entry) {
        v.push_back(*entry);
        changed = v.size() - 1;
    } else if (identifier) {
        for (size_t k = 0; k < v.size(); k++) {
            if (strcmp(v[k].identifier, identifier) == 0) {
                v[k].ping = hud_serverlist_ping_ms(seconds);
                changed = k;
                break;
            }
        }
    }
    if (!sorted)
        hud_serverlist_sort_locked();
    else if (changed < v.size())
        hud_serverlist_place_locked(changed);
}

void hud_serverlist_ping_done(void) {
    hud_serverlist_sort();
}

// Returns a copy made under the lock, so the caller can walk it while ping results go on changing
// the list.
std::vector<serverlist_entry> hud_serverlist_entries(void) {
    std::lock_guard lock(serverlist_lock);
    return serverlist_entries;
}

int hud_serverlist_total(void) {
    std::lock_guard lock(serverlist_lock);
    return serverlist_players;
}

// Stores the entries in the order given and leaves the player total alone; hud_serverlist_sort or
// the next ping result puts them in order.
void hud_serverlist_set_entries(const std::vector<serverlist_entry>& entries) {
    std::lock_guard lock(serverlist_lock);
    serverlist_entries = entries;
}

bool hud_serverlist_retry_pending(void) {
    return serverlist_retry_at >= 0;
}

bool hud_serverlist_request_running(void) {
    return serverlist_request != nullptr;
}

// --- Requests ---------------------------------------------------------------------------

static void hud_serverlist_free_requests(void) {
    http_request_free(serverlist_request);
    http_request_free(serverlist_version_request);
    serverlist_request = nullptr;
    serverlist_version_request = nullptr;
}

// Goes further than a fetch: it also forgets the kept list and its validator, and starts no new
// request.
void hud_serverlist_reset(void) {
    ping_clear();
    hud_serverlist_free_requests();
    std::lock_guard lock(serverlist_lock);
    serverlist_entries.clear();
    serverlist_players = 0;
    serverlist_url_index = 0;
    serverlist_failures = 0;
    serverlist_retry_at = -1;
    serverlist_cache_url.clear();
    serverlist_cache_etag.clear();
    serverlist_cache_body.clear();
    serverlist_requested = 0;
    serverlist_update_available = 0;
    serverlist_scroll = 0;
    serverlist_dragging = 0;
    serverlist_quit_prompt = 0;
}

// The master-list addresses in the order they are tried; an empty one is skipped.
static const char* hud_serverlist_list_url(int index) {
    const char* urls[] = {settings.master_list_url, settings.master_list_fallback_url};
    // The null past the last address is what ends the loop in hud_serverlist_start_list; an empty
    // address is a valid string and is merely passed over there.
    return index >= 0 && index < 2 ? urls[index] : nullptr;
}

static bool hud_serverlist_has_master(void) {
    return settings.master_list_url[0] || settings.master_list_fallback_url[0];
}

// Starts the list request at the first address from `index` on that can be
// started (with the validator of the list it served last); false when none can.
static bool hud_serverlist_start_list(int index) {
    for (; hud_serverlist_list_url(index); index++) {
        const char* url = hud_serverlist_list_url(index);
        if (!url[0])
            continue;
        // Compares the text of the address with the std::string, not pointers. A validator belongs
        // to the address that issued it, so after the setting has changed the request goes out
        // without one.
        bool cached = url == serverlist_cache_url && !serverlist_cache_etag.empty();
        serverlist_request = http_request_start(url, cached ? serverlist_cache_etag.c_str() : nullptr);
        if (serverlist_request) {
            // Remembered so that the answer can be matched to its address and a failure can go on
            // with the one after it.
            serverlist_url_index = index;
            serverlist_requested = 1;
            return true;
        }
    }
    return false;
}

// Both requests; an empty address switches that request off.
static void hud_serverlist_start_requests(void) {
    hud_serverlist_free_requests();
    if (settings.version_check_url[0])
        serverlist_version_request = http_request_start(settings.version_check_url);
    serverlist_requested = 0;
    serverlist_retry_at = -1;
    // None that can start is tried again later, like one that failed.
    if (!hud_serverlist_start_list(0) && hud_serverlist_has_master()) {
        serverlist_failures++;
        serverlist_retry_at = window_clock() + hud_serverlist_retry_delay(serverlist_failures);
    }
}

// Starts over: pinging stops, a running connection is closed, and the list, the failure count and
// the address field are emptied. The kept body and its validator stay, so the new request can be
// answered with a 304.
void hud_serverlist_fetch(void) {
    ping_clear();
    network_disconnect();
    {
        std::lock_guard lock(serverlist_lock);
        serverlist_players = 0;
        serverlist_entries.clear();
    }
    serverlist_failures = 0;
    hud_serverlist_start_requests();
    serverlist_update_available = 0;
    main_chat.lines[0][0][0] = 0;
    input_set_text_entry(1);
    // Without a master list the pinger still looks for LAN servers.
    if (!hud_serverlist_has_master())
        ping_start(hud_serverlist_ping_done, hud_serverlist_ping_result, settings.lan_broadcast_address);
}

// Outside text for the log: control bytes shown as '?', at most 63 bytes.
static void hud_serverlist_printable(std::span<const uint8_t> body, char* out, size_t size) {
    // `size` must be at least 1: the subtraction leaves room for the final zero and would wrap
    // around at 0.
    size_t n = std::min(body.size(), size - 1);
    for (size_t i = 0; i < n; i++)
        out[i] = body[i] < 32 || body[i] == 127 ? '?' : (char)body[i];
    out[n] = 0;
}

// Polls the version request once. A failed one is dropped without a retry of its own and leaves
// the update flag as it was.
static void hud_serverlist_process_version(void) {
    if (!serverlist_version_request)
        return;
    int status = http_request_update(serverlist_version_request);
    if (status == HTTP_PENDING)
        return;
    if (status == HTTP_COMPLETED) {
        std::span<const uint8_t> body((const uint8_t*)serverlist_version_request->response_data,
                                      serverlist_version_request->response_size);
        char shown[64];
        hud_serverlist_printable(body, shown, sizeof(shown));
        LOG_INFO("newest game version: %s", shown);
        LOG_INFO("current game version: %s", VERSION_TEXT);
        if (hud_serverlist_outdated(body))
            serverlist_update_available = 1;
    }
    http_request_free(serverlist_version_request);
    serverlist_version_request = nullptr;
}

// The new list replaces the old one and every server of it is queued for
// pinging; the thread starts once the list's lock is released, because a
// thread still running from an earlier list may be waiting for it.
static void hud_serverlist_take(std::span<const uint8_t> body) {
    std::vector<serverlist_entry> parsed;
    // Parsed before the lock is taken, so a long list does not keep the ping thread waiting.
    int total = hud_serverlist_parse(body, &parsed);
    {
        std::lock_guard lock(serverlist_lock);
        serverlist_entries = std::move(parsed);
        // Drops what an earlier list left queued before the new addresses are added.
        ping_clear();
        serverlist_players = total;
        for (const serverlist_entry& e : serverlist_entries) {
            char host[32];
            unsigned int port;
            // A server whose identifier cannot be parsed stays in the list but is not queued.
            if (network_parse_address(e.identifier, host, &port))
                ping_add(host, port, e.identifier);
        }
        hud_serverlist_sort_locked();
        LOG_INFO("Server list: %i servers, %i players", (int)serverlist_entries.size(), total);
    }
    ping_start(hud_serverlist_ping_done, hud_serverlist_ping_result, settings.lan_broadcast_address);
}

// A completed list request: its body, or the kept list when the master
// answered that it has not changed; the new body and validator are kept.
static bool hud_serverlist_completed(std::span<const uint8_t>* body) {
    http_request* r = serverlist_request;
    const char* url = hud_serverlist_list_url(serverlist_url_index);
    if (r->status_code == 304) {
        // A 304 has no list of its own, so it is usable only if the kept list came from this same
        // address.
        if (url != serverlist_cache_url)
            return false;
        LOG_INFO("Server list unchanged since the last fetch");
        *body = serverlist_cache_body;
        return true;
    }
    char etag[HTTP_ETAG_MAX + 1];
    serverlist_cache_url = url;
    // The header's value is kept only if it passes the validity check, since it is sent back with
    // the next request to this address.
    serverlist_cache_etag = http_response_header(r, "ETag", etag, sizeof(etag)) && http_valid_etag(etag) ? etag : "";
    serverlist_cache_body.assign((const uint8_t*)r->response_data, (const uint8_t*)r->response_data + r->response_size);
    *body = serverlist_cache_body;
    return true;
}

// One step per call: with no request it starts a round when the retry is due; with one it polls,
// and on an answer either takes the list or goes on to the next address. Once the last has failed
// it sets the retry time, and that round begins at the first address again.
static void hud_serverlist_process_master(void) {
    if (!serverlist_request) {
        if (serverlist_retry_at >= 0 && window_clock() >= serverlist_retry_at)
            hud_serverlist_start_requests();
        return;
    }
    int status = http_request_update(serverlist_request);
    if (status == HTTP_PENDING)
        return;
    std::span<const uint8_t> body;
    if (status == HTTP_COMPLETED && hud_serverlist_completed(&body)) {
        hud_serverlist_take(body);
        serverlist_failures = 0;
        http_request_free(serverlist_request);
        serverlist_request = nullptr;
        return;
    }
    // Read before the request is freed and before the next start changes serverlist_url_index, as
    // the log lines below still need both.
    int code = serverlist_request->status_code;
    const char* failed = hud_serverlist_list_url(serverlist_url_index);
    http_request_free(serverlist_request);
    serverlist_request = nullptr;
    // The next master before the retry wait: one that is down costs a
    // player nothing while another answers.
    if (hud_serverlist_start_list(serverlist_url_index + 1)) {
        LOG_WARN("Server list request to %s failed (status %i): trying %s", failed, code,
                 hud_serverlist_list_url(serverlist_url_index));
        return;
    }
    serverlist_failures++;
    LOG_WARN("Server list request failed (status %i): retrying in %.0f s", code,
             hud_serverlist_retry_delay(serverlist_failures));
    serverlist_retry_at = window_clock() + hud_serverlist_retry_delay(serverlist_failures);
}

void hud_serverlist_process(void) {
    hud_serverlist_process_version();
    hud_serverlist_process_master();
}

// --- Joining ----------------------------------------------------------------------------

static bool hud_serverlist_open_map(const char* path) {
    size_t length = 0;
    char* data = file_load(path, &length);
    bool ok = map_install((const uint8_t*)data, length) != 0;
    free(data);
    if (!ok)
        return false;
    camera.mode = CAM_FIRST_PERSON;
    player* p = &players[local_player_id];
    // Without a server no spawn position arrives, so the player is put over the middle of the map,
    // one block below its upper limit.
    p->pos = {map_dim_x / 2.0f, map_dim_y - 1.0f, map_dim_z / 2.0f};
    LOG_INFO("Opened map %s without a server", path);
    return true;
}

// An existing file wins over an address of the same spelling; a directory or anything else is
// tried as a server address. If connecting fails, the browser is opened again.
void hud_serverlist_join(const char* text) {
    if (file_exists(text) && !file_is_dir(text)) {
        // A file that is not a map leaves the browser as it was (the decoder said why).
        if (hud_serverlist_open_map(text))
            hud_change(&hud_game);
        return;
    }
    if (network_connect(text))
        hud_change(&hud_game);
    else
        hud_change(&hud_serverlist);
}

// --- Layout -----------------------------------------------------------------------------

float hud_serverlist_clamp_scroll(float scroll, int count, float s) {
    scroll = std::min(scroll, 0.0f);
    return std::max(scroll, std::min((380.0f - 20.0f * count) * s, 0.0f));
}

// Maps the scroll range onto 380 units of track: with 30 servers and s = 1, scroll 0 gives 450,
// -110 gives 260 and -220 gives 70. The test for g < 0 also avoids dividing by zero at exactly 19
// servers.
float hud_serverlist_thumb_top(float scroll, int count, float s) {
    float g = (380.0f - 20.0f * count) * s;
    float ratio = g < 0 ? scroll / g : 0.0f;
    return 450.0f * s - 380.0f * s * ratio;
}

// Takes y from the window's bottom and returns -1 outside the list area. At s = 1 and scroll 0,
// row 0 spans 412 to 432, cut off at 430 by the area, and row 1 spans 392 to 412. The lower edge
// belongs to a row and the upper does not, so a point on a border hits one row.
int hud_serverlist_row_at(float mx, float my, int count, float scroll, float width, float s) {
    float x0 = (width - 600.0f * s) / 2;
    if (mx < x0 || mx >= x0 + 600.0f * s || my >= 430.0f * s || my < 50.0f * s)
        return -1;
    for (int i = 0; i < count; i++) {
        float low = 450.0f * s - 20.0f * s * (i + 1.9f) - scroll;
        float high = 450.0f * s - 20.0f * s * (i + 0.9f) - scroll;
        if (my >= low && my < high)
            return i;
    }
    return -1;
}

// Dims servers that are empty or full; a hovered row and one with an unknown (negative) player
// count stay bright.
float hud_serverlist_row_grey(const serverlist_entry& e, bool hovered) {
    if (hovered || e.players_current < 0)
        return 1.0f;
    return e.players_current > 0 && e.players_current < e.players_max ? 1.0f : 0.5f;
}

// The two limits overlap to give three colours: below 110 green, 110 to 199 both channels and so
// yellow, from 200 on red.
void hud_serverlist_ping_color(int ping, float rgb[3]) {
    rgb[0] = ping >= 110 ? 1.0f : 0.0f;
    rgb[1] = ping < 200 ? 1.0f : 0.0f;
    rgb[2] = 0.0f;
}

void hud_serverlist_totals_text(int players, int servers, char* players_text, char* servers_text, size_t size) {
    snprintf(players_text, size, "%i player%s", players, players == 1 ? "" : "s");
    snprintf(servers_text, size, "on %i server%s", servers, servers == 1 ? "" : "s");
}

// --- Drawing ----------------------------------------------------------------------------

hud_serverlist_frame hud_serverlist_metrics(void) {
    float w = (float)settings.window_width, h = (float)settings.window_height;
    float s = h / 600.0f;
    return {w, h, s, (w - 600.0f * s) / 2};
}

// `y` is the upper edge. The colour stays set afterwards, so callers choose their own before
// drawing text.
void hud_serverlist_rect(float x, float y, float w, float h, float r, float g, float b, float a) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(r, g, b, a);
    texture_draw_plain(x, y, w, h);
    glDisable(GL_BLEND);
}

static void hud_serverlist_text_right(float right, float top, float size, const char* text) {
    font_draw(right - font_width(size, text), top, size, text);
}

// The three slices of the input field image: caps of `cap` beside a middle.
static void hud_serverlist_field(float x, float top, float cap, float middle, float height) {
    texture_draw_part(&texture_ui_input, x, top, cap, height, 0, 0, 0.25f, 1);
    texture_draw_part(&texture_ui_input, x + cap, top, middle, height, 0.25f, 0, 0.5f, 1);
    texture_draw_part(&texture_ui_input, x + cap + middle, top, cap, height, 0.75f, 0, 0.25f, 1);
}

// The drifting background and the panel, shared with the settings screens.
void hud_menu_background(void) {
    hud_serverlist_frame f = hud_serverlist_metrics();
    float t = window_clock();
    glColor4f(0.5f, 0.5f, 0.5f, 1);
    texture_draw_part(&texture_ui_bg, 0, f.h, f.w, f.h, t / 32, t / 32, f.w / 512, f.h / 512);
    hud_serverlist_rect((f.w - 640 * f.s) / 2, 550 * f.s, 640 * f.s, 600 * f.s, 0, 0, 0, 0.66f);
}

// The title row holds the title and the tabs; the totals sit right of the
// address field and its join icon, in two small lines.
static void hud_serverlist_header(const hud_serverlist_frame& f, int count, int total) {
    float s = f.s;
    hud_menu_header(&hud_serverlist, "Server list");
    char players[64], servers[64];
    hud_serverlist_totals_text(total, count, players, servers, sizeof(players));
    glColor3f(1, 1, 0);
    hud_serverlist_text_right(f.x0 + 600 * s, 485 * s, 16 * s, players);
    hud_serverlist_text_right(f.x0 + 600 * s, 469 * s, 16 * s, servers);
    glColor3f(1, 1, 1);
    hud_serverlist_field(f.w / 2 - 300 * s, 485 * s, 8 * s, 368 * s, 32 * s);
    texture_draw(&texture_ui_join, f.w / 2 + 105 * s, 485 * s, 32 * s, 32 * s);
    char typed[260];
    // The underscore stands for the cursor; it goes away during the quit question, when the field
    // takes no typing.
    snprintf(typed, sizeof(typed), "%s%s", main_chat.lines[0][0], serverlist_quit_prompt ? "" : "_");
    font_draw(f.x0 + font_width(24 * s, " "), 481 * s, 24 * s, typed);
    const char* headers[5] = {"Players", "Name", "Map", "Mode", "Ping"};
    // Offsets from the column's left edge; hud_serverlist_row uses the same numbers, so the two
    // must change together.
    const float columns[5] = {0, 75, 335, 490, 560};
    for (int i = 0; i < 5; i++)
        font_draw(f.x0 + columns[i] * s, 450 * s, 18 * s, headers[i]);
}

static void hud_serverlist_row(const hud_serverlist_frame& f, const serverlist_entry& e, int i, bool hovered) {
    float s = f.s, top = 450 * s - 20 * s * (i + 1) - serverlist_scroll;
    if (hovered)
        hud_serverlist_rect(f.x0, 450 * s - 20 * s * (i + 0.9f) - serverlist_scroll, 600 * s, 20 * s, 1, 1, 1, 0.5f);
    float grey = hud_serverlist_row_grey(e, hovered);
    glColor3f(grey, grey, grey);
    char text[64];
    if (e.players_current < 0)
        snprintf(text, sizeof(text), "-");
    else
        snprintf(text, sizeof(text), "%i/%i", e.players_current, e.players_max);
    font_draw(f.x0, top, 16 * s, text);
    font_draw(f.x0 + 75 * s, top, 16 * s, e.name);
    font_draw(f.x0 + 335 * s, top, 16 * s, e.map);
    font_draw(f.x0 + 490 * s, top, 16 * s, e.game_mode);
    float u, v;
    texture_flag_cell(e.country, &u, &v);
    glColor3f(1, 1, 1);
    texture_draw_part(&texture_ui_flags, f.x0 + 55 * s, 448 * s - 20 * s * (i + 1) - serverlist_scroll, 18 * s,
                      12 * s, u, v, 0.0703125f, 0.046875f);
    float rgb[3];
    hud_serverlist_ping_color(e.ping, rgb);
    // The row's grey scales the ping colour too, so a full or empty server is dimmed across its
    // text; the flag above is drawn in plain white.
    glColor3f(rgb[0] * grey, rgb[1] * grey, rgb[2] * grey);
    if (e.ping < 0)
        snprintf(text, sizeof(text), "?");
    else
        snprintf(text, sizeof(text), "%ims", e.ping);
    font_draw(f.x0 + 560 * s, top, 16 * s, text);
}

static void hud_serverlist_rows(const hud_serverlist_frame& f) {
    double mx, my;
    input_pointer(&mx, &my);
    float s = f.s;
    std::lock_guard lock(serverlist_lock);
    int count = (int)serverlist_entries.size();
    // Keys, wheel and dragging change the scroll without limits; this clamp, before anything is
    // placed, brings it back in range and also follows a list that has become shorter.
    serverlist_scroll = hud_serverlist_clamp_scroll(serverlist_scroll, count, s);
    glColor3f(1, 1, 1);
    hud_serverlist_rect(f.x0 - 20 * s, hud_serverlist_thumb_top(serverlist_scroll, count, s), 10 * s, 20 * s, 1, 1,
                        1, 1);
    // The pointer's y counts from the top and is flipped here. During the quit question -1 matches
    // no row, so none lights up.
    int hovered = serverlist_quit_prompt ? -1 : hud_serverlist_row_at((float)mx, f.h - (float)my, count, serverlist_scroll, f.w, s);
    glEnable(GL_SCISSOR_TEST);
    // Scissor coordinates count from the window's bottom left: 50 to 430 units is the same area
    // that hud_serverlist_row_at accepts, so a row cut off at the edge can be clicked just where
    // it is visible.
    glScissor((int)f.x0, (int)(50 * s), (int)(600 * s), (int)(380 * s));
    for (int i = 0; i < count; i++) {
        // Rows wholly outside the list area cost nothing to skip.
        float top = 450 * s - 20 * s * (i + 1) - serverlist_scroll;
        if (top < 30 * s || top > 470 * s)
            continue;
        hud_serverlist_row(f, serverlist_entries[(size_t)i], i, i == hovered);
    }
    glDisable(GL_SCISSOR_TEST);
}

static void hud_serverlist_update_notice(const hud_serverlist_frame& f) {
    float s = f.s, base = (f.h - 200 * s) / 2;
    hud_serverlist_rect((f.w - 350 * s) / 2, base + 200 * s, 350 * s, 200 * s, 0, 0, 0, 0.9f);
    glColor3f(1, 1, 0);
    font_draw_centered(f.w / 2, base + 150 * s, 22 * s, "NEW CLIENT VERSION AVAILABLE!");
    glColor3f(1, 1, 1);
    font_draw_centered(f.w / 2, base + 78 * s, 16 * s, "Your game is outdated and should be");
    font_draw_centered(f.w / 2, base + 62 * s, 16 * s, "updated immediately.");
    // Without a download page there is nowhere to send the player.
    if (!settings.download_url[0])
        return;
    std::string line = std::string("Head over to ") + settings.download_url + " or click";
    font_draw_centered(f.w / 2, base + 46 * s, 16 * s, line.c_str());
}

// The box grows with a long reason (a kick's text) up to the window's
// width, and the text shrinks if it is wider still.
static void hud_serverlist_disconnect_notice(const hud_serverlist_frame& f) {
    float now = window_clock();
    if (!(now - main_notice.time < main_notice.duration) || main_notice.duration <= 0)
        return;
    float s = f.s, base = (f.h - 100 * s) / 2;
    // Falls from 1 to 0 over the notice's duration. The box and text keep full strength until the
    // last quarter and then fade evenly: at a = 0.1 the box has 0.36 and the text 0.4.
    float a = 1 - (now - main_notice.time) / main_notice.duration;
    float box = a <= 0.25f ? 0.9f * 4 * a : 0.9f;
    float text = a <= 0.25f ? 4 * a : 1.0f;
    char line[300];
    snprintf(line, sizeof(line), "Reason: %s.", main_notice.text);
    float size = 22 * s, room = f.w - 40 * s, width = font_width(size, line);
    if (width > room) {
        size *= room / width;
        width = room;
    }
    float box_width = std::min(f.w - 20 * s, std::max(350 * s, width + 30 * s));
    hud_serverlist_rect((f.w - box_width) / 2, base + 100 * s, box_width, 100 * s, 1, 0, 0, box);
    glColor4f(1, 1, 1, text);
    font_draw_centered(f.w / 2, base + 80 * s, 22 * s, "Disconnected from server");
    // Half the lost height is added below, so that shrunken text stays centred on its line.
    font_draw_centered(f.w / 2, base + 40 * s + (22 * s - size) / 2, size, line);
    glColor4f(1, 1, 1, 1);
}

// "Please wait..." while the list is on its way (or a retry is due),
// "No connection" when the request could not be started.
static void hud_serverlist_waiting(const hud_serverlist_frame& f) {
    bool waiting = serverlist_request || serverlist_retry_at >= 0;
    if (!waiting || !hud_serverlist_has_master())
        return;
    float s = f.s;
    glColor3f(1, 1, 1);
    if (serverlist_requested)
        texture_draw_rotated(&texture_ui_wait, f.w / 2, f.h / 2, 48 * s, 48 * s, -5 * window_clock());
    else
        texture_draw_rotated(&texture_ui_alert, f.w / 2, f.h / 2, 48 * s, 48 * s, 0);
    font_draw_centered(f.w / 2, f.h / 2 - 24 * s, 18 * s, serverlist_requested ? "Please wait..." : "No connection");
}

void hud_serverlist_render(float scalex, float scaley) {
    hud_serverlist_frame f = hud_serverlist_metrics();
    hud_menu_background();
    int count, total;
    {
        // The counts are copied and the lock released before drawing, because hud_serverlist_rows
        // takes the same mutex again and would otherwise block itself.
        std::lock_guard lock(serverlist_lock);
        count = (int)serverlist_entries.size();
        total = serverlist_players;
    }
    hud_serverlist_header(f, count, total);
    hud_serverlist_rows(f);
    if (serverlist_update_available)
        hud_serverlist_update_notice(f);
    hud_serverlist_disconnect_notice(f);
    // Runs after the rows are drawn, so a list that arrives now shows in the next frame. It must
    // be called without the lock, which taking a list needs.
    hud_serverlist_process();
    hud_serverlist_waiting(f);
    if (serverlist_quit_prompt)
        hud_exit_question_draw(f.w, f.h, f.s);
    glColor4f(1, 1, 1, 1);
}

// --- Input ------------------------------------------------------------------------------

void hud_serverlist_init(void) {
    hud_serverlist_fetch();
    window_cursor_mode(1);
    serverlist_dragging = 0;
    serverlist_scroll = 0;
    serverlist_quit_prompt = 0;
}

// The question takes the keyboard from the address field while it is up:
// the Y and N typed to answer it are not typed into the field.
static void hud_serverlist_ask_quit(bool ask) {
    serverlist_quit_prompt = ask;
    input_set_text_entry(ask ? 0 : 1);
}

void hud_serverlist_keyboard(int key, int action, int mods, int code) {
    // Presses are ignored: releases and repeats act (the window library's codes).
    if (action != 0 && action != 2)
        return;
    // While the question is up, only releases count and everything else is swallowed, so scrolling
    // and joining stop. The release that opened it has already returned and cannot answer it as
    // well.
    if (serverlist_quit_prompt) {
        if (action != 0)
            return;
        if (key == INPUT_BIND_YES)
            window_request_close();
        else if (key == INPUT_BIND_NO || key == INPUT_BIND_QUIT)
            hud_serverlist_ask_quit(false);
        return;
    }
    if (key == INPUT_BIND_QUIT && action == 0) {
        hud_serverlist_ask_quit(true);
        return;
    }
    if (!serverlist_dragging) {
        if (key == INPUT_BIND_FORWARD || key == INPUT_BIND_HUE_UP)
            serverlist_scroll += 20;
        if (key == INPUT_BIND_BACK || key == INPUT_BIND_HUE_DOWN)
            serverlist_scroll -= 20;
    }
    char* line = main_chat.lines[0][0];
    if (key == INPUT_BIND_ENTER && line[0]) {
        // Joined from a copy: a failed join opens the browser again, and its fetch empties this
        // very field.
        char text[sizeof(main_chat.lines[0][0])];
        snprintf(text, sizeof(text), "%s", line);
        hud_serverlist_join(text);
    } else if (key == INPUT_BIND_BACKSPACE) {
        size_t n = strlen(line);
        if (n)
            line[n - 1] = 0;
    }
}

void hud_serverlist_mouselocation(double x, double y) {
    if (!serverlist_dragging)
        return;
    hud_serverlist_frame f = hud_serverlist_metrics();
    int count;
    {
        std::lock_guard lock(serverlist_lock);
        count = (int)serverlist_entries.size();
    }
    // The pointer holds the middle of the thumb: at scroll 0 that is 160 units from the top, which
    // is the zero point here. With 30 servers and s = 1, y = 350 gives -220 * 190 / 380 = -110.
    // Positions beyond the track are clamped by the next frame.
    float g = (380.0f - 20.0f * count) * f.s;
    serverlist_scroll = g * ((float)y - 160 * f.s) / (380 * f.s);
}

void hud_serverlist_scroll(double yoffset) {
    if (!serverlist_dragging)
        serverlist_scroll += 20 * (float)yoffset;
}

// The menu screens in tab order; each shows the others' tabs.
struct hud_menu_tab {
    const char* text;
    hud* screen;
};
static const hud_menu_tab hud_menu_tabs[] = {
    {"Server list", &hud_serverlist},
    {"Settings", &hud_settings},
    {"Controls", &hud_controls},
    {"Demos", &demo_list_screen},
};

// Finds the k-th tab among those shown, leaving out the current screen's own, and gives its
// horizontal span. It returns false past the last one, with the outputs untouched, so callers
// count k up until then. Drawing and clicking both use it, which keeps the text and its target
// together.
bool hud_menu_tab_span(const hud* current, const char* title, int k, float* left, float* right, hud** screen,
                       const char** text) {
    hud_serverlist_frame f = hud_serverlist_metrics();
    // The tabs start behind the title, measured at the size 36 in which hud_menu_header draws it.
    float x = f.x0 + font_width(36 * f.s, title) + 24 * f.s;
    int shown = 0;
    for (const hud_menu_tab& tab : hud_menu_tabs) {
        if (tab.screen == current)
            continue;
        float width = font_width(20 * f.s, tab.text);
        if (shown++ == k) {
            *left = x;
            *right = x + width;
            *screen = tab.screen;
            if (text)
                *text = tab.text;
            return true;
        }
        x += width + 20 * f.s;
    }
    return false;
}

void hud_menu_header(const hud* current, const char* title) {
    hud_serverlist_frame f = hud_serverlist_metrics();
    glColor3f(1, 1, 0);
    font_draw(f.x0, 535 * f.s, 36 * f.s, title);
    glColor3f(0.5f, 0.5f, 0.5f);
    float left, right;
    hud* screen;
    const char* text;
    for (int k = 0; hud_menu_tab_span(current, title, k, &left, &right, &screen, &text); k++)
        font_draw(left, 523 * f.s, 20 * f.s, text);
    glColor3f(1, 1, 1);
}

// A press on a tab: x within the text, y from the top in [77 s, 97 s).
hud* hud_menu_tab_at(const hud* current, const char* title, double x, double y) {
    float s = (float)settings.window_height / 600.0f;
    // The header draws the tabs with their top at 523 units from the bottom and 20 high; seen from
    // the top that is 600 - 523 = 77 to 97.
    if (y < 77 * s || y >= 97 * s)
        return nullptr;
    float left, right;
    hud* screen;
    for (int k = 0; hud_menu_tab_span(current, title, k, &left, &right, &screen, nullptr); k++)
        if (x >= left && x <= right)
            return screen;
    return nullptr;
}

// The entry's identifier under the press, or "" (copied out: joining may
// come back here, a failed join fetches again, which takes the list's lock).
static void hud_serverlist_identifier_at(double x, double y, char* out, size_t size) {
    hud_serverlist_frame f = hud_serverlist_metrics();
    out[0] = 0;
    std::lock_guard lock(serverlist_lock);
    int count = (int)serverlist_entries.size();
    int row = hud_serverlist_row_at((float)x, f.h - (float)y, count, serverlist_scroll, f.w, f.s);
    if (row >= 0)
        snprintf(out, size, "%s", serverlist_entries[(size_t)row].identifier);
}

// A release ends a drag. A press goes to the first taker: the quit question, which it dismisses,
// then the update notice, then a server row, a tab and last the scroll thumb. No button is told
// from another.
void hud_serverlist_mouseclick(int button, int action, int mods) {
    if (action == INPUT_RELEASE) {
        serverlist_dragging = 0;
        return;
    }
    if (action != INPUT_PRESS)
        return;
    if (serverlist_quit_prompt) {
        hud_serverlist_ask_quit(false);
        return;
    }
    if (serverlist_update_available) {
        serverlist_update_available = 0;
        window_open_url(settings.download_url);
        return;
    }
    // Where this press happened, not where the last frame saw the pointer.
    double x, y;
    input_pointer(&x, &y);
    hud_serverlist_frame f = hud_serverlist_metrics();
    float s = f.s;
    char identifier[sizeof(serverlist_entry::identifier)];
    // Returns with the lock released, which joining depends on.
    hud_serverlist_identifier_at(x, y, identifier, sizeof(identifier));
    if (identifier[0]) {
        hud_serverlist_join(identifier);
        return;
    }
    if (hud* tab = hud_menu_tab_at(&hud_serverlist, "Server list", x, y)) {
        hud_change(tab);
        return;
    }
    int count;
    {
        std::lock_guard lock(serverlist_lock);
        count = (int)serverlist_entries.size();
    }
    // Turned into a distance from the top to compare with the pointer's y. The area tested is the
    // 10 by 20 unit thumb just as hud_serverlist_rows draws it; a press elsewhere on the track
    // does nothing.
    float thumb_from_top = f.h - hud_serverlist_thumb_top(serverlist_scroll, count, s);
    if (x >= f.x0 - 20 * s && x <= f.x0 - 10 * s && y >= thumb_from_top && y < thumb_from_top + 20 * s)
        serverlist_dragging = 1;
}
