#pragma once
// The client's lifetimes: program, connection, map, match. Each begins in
// one place here, which calls the reset of every module that keeps state for
// that long; the table in session.cpp says which module resets what. Main
// thread only.
#include <cstdint>

// Program: every module's start-up, in dependency order (after the window
// and the GL context exist).
void session_begin_program(void);
// Connection: at every connection attempt.
void session_begin_connection(void);
// The server ended the connection: back to the server browser.
void session_end_connection(void);
// Map: at every map start, before the map's bytes arrive.
void session_begin_map(void);
// The grenades, tracers, particles and falling structures of the moment
// (a map start; a demo that skips ahead or back).
void session_clear_effects(void);
// A demo's playback begins, or starts over: a connection that will have no
// network, with no map transfer, players or chat left from before.
void session_begin_playback(void);
// Program, without a window, GL or sound: what the packet handlers need
// (a demo's check run).
void session_begin_headless(void);
// Match: when the match state arrives (after the map, before the team
// choice); `local_id` is the slot the server gave us.
void session_begin_match(uint8_t local_id);
