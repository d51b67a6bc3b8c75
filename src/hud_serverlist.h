#pragma once
// The server browser screen and the server list behind it: the master list
// fetched over HTTP, the version check, pings and LAN servers from the
// pinger, sorting, scrolling and joining. The list's entries are guarded by
// one mutex because the ping thread updates pings and appends LAN entries
// while the screen draws.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ping.h"

struct hud;

// Failed master-list fetches are retried after 1 s, doubling up to 30 s.
constexpr float SERVERLIST_RETRY_FIRST = 1.0f;
constexpr float SERVERLIST_RETRY_MAX = 30.0f;

// Program: a master-list request is out, and the version check found a
// newer release (the next click opens the download page); reset by every fetch.
extern int serverlist_requested;
extern int serverlist_update_available;

// Screen callbacks (the record hud_serverlist).
void hud_serverlist_init(void);
void hud_serverlist_render(float scalex, float scaley);
void hud_serverlist_keyboard(int key, int action, int mods, int code);
void hud_serverlist_mouselocation(double x, double y);
void hud_serverlist_mouseclick(int button, int action, int mods);
void hud_serverlist_scroll(double yoffset);

// Joins an address, or opens a map file of that name without a server.
void hud_serverlist_join(const char* text);
// Drops the connection and the list, starts both requests anew.
void hud_serverlist_fetch(void);
// Polls the version and master-list requests; builds the list.
void hud_serverlist_process(void);
void hud_serverlist_sort(void);
// The pinger's callbacks.
void hud_serverlist_ping_result(serverlist_entry* entry, float seconds, const char* identifier);
void hud_serverlist_ping_done(void);

// The master list's JSON (a top-level array of objects) as entries with
// ping -1; anything else reads as an empty list. Returns the total of
// players_current (held in int).
int hud_serverlist_parse(std::span<const uint8_t> json, std::vector<serverlist_entry>* out);
// Sort order: LAN first, then more players, lower ping (unmeasured -1
// first), names in byte order.
bool hud_serverlist_before(const serverlist_entry& a, const serverlist_entry& b);
// True unless the version body is exactly VERSION_TEXT.
bool hud_serverlist_outdated(std::span<const uint8_t> body);
// Seconds to wait before the next master-list request after `failures`
// failed ones in a row (1 or more).
float hud_serverlist_retry_delay(int failures);
// Ping milliseconds of an answer after `seconds`: rounded up.
int hud_serverlist_ping_ms(float seconds);

// Tests: a copy of the list, the total, the pending retry, and a reset of
// everything (requests freed, list emptied, scroll state cleared).
std::vector<serverlist_entry> hud_serverlist_entries(void);
int hud_serverlist_total(void);
void hud_serverlist_set_entries(const std::vector<serverlist_entry>& entries);
bool hud_serverlist_retry_pending(void);
bool hud_serverlist_request_running(void);
void hud_serverlist_reset(void);

// Layout rules, in window pixels with y up and s = H / 600.
// The offset after the scroll limits: at most 0, at least (380 - 20 count) s
// when the rows overflow the list area; a shorter list stays at the top.
float hud_serverlist_clamp_scroll(float scroll, int count, float s);
// Top of the scroll bar's thumb; at the top when nothing scrolls.
float hud_serverlist_thumb_top(float scroll, int count, float s);
// The row under the mouse (y from the bottom), or -1.
int hud_serverlist_row_at(float mx, float my, int count, float scroll, float width, float s);
// Text grey level of a row: 1 hovered, unknown players or a server with
// players and a free slot; 0.5 empty or full.
float hud_serverlist_row_grey(const serverlist_entry& e, bool hovered);
// Ping colour before the grey level: green below 110 (also unmeasured),
// yellow below 200, red.
void hud_serverlist_ping_color(int ping, float rgb[3]);
// "N players" and "on N servers", singular for one.
void hud_serverlist_totals_text(int players, int servers, char* players_text, char* servers_text, size_t size);
// Program: the quit question of the browser (Escape; Y quits, N or Escape
// again closes it) is shown.
extern int serverlist_quit_prompt;

// The browser's layout, shared with the Demos tab and the playback bar:
// window size, s = H / 600 and the list's left edge x0 = (W - 600 s) / 2; a
// plain rectangle blended at alpha a (its top-left corner at x, y).
struct hud_serverlist_frame {
    float w, h, s, x0;
};
hud_serverlist_frame hud_serverlist_metrics(void);
void hud_serverlist_rect(float x, float y, float w, float h, float r, float g, float b, float a);

// Shared with the settings and controls screens: the drifting background
// and the panel; the title and the tab row (every menu screen's tab but the
// current one, in one order, each laid after the one before); the screen of
// the tab under a press (y from the top), or null.
void hud_menu_background(void);
void hud_menu_header(const hud* current, const char* title);
hud* hud_menu_tab_at(const hud* current, const char* title, double x, double y);
// Tab k (0 the first shown) of the current screen's row: its left and right
// x, its screen and its text (may be null); false past the last.
bool hud_menu_tab_span(const hud* current, const char* title, int k, float* left, float* right, hud** screen,
                       const char** text);
