#include "session.h"

#include "camera.h"
#include "chunk.h"
#include "font.h"
#include "gfx.h"
#include "grenade.h"
#include "hud.h"
#include "main.h"
#include "map.h"
#include "map_falling.h"
#include "model.h"
#include "network.h"
#include "particle.h"
#include "ping.h"
#include "player.h"
#include "rand.h"
#include "sound.h"
#include "texture.h"
#include "tracer.h"
#include "weapon.h"
#include "window.h"

// Which module resets what, by lifetime. Every global's declaration names
// its lifetime with the same words; "frame" state is recomputed every frame
// and never reset.
//
//   lifetime    begins at                    resets
//   program     start-up (session_begin_      every module's init: the map store, fonts,
//               program, from init)           player slots, particles, network host and
//                                             handler table, pinger, models, textures,
//                                             sound, tracers, the browser, chunk workers,
//                                             the local stock
//   connection  every connection attempt      network: network_connection (connected and
//               (network_attempt_start)       joined flags, custom reason, statistics,
//                                             last sent values), an unfinished transfer
//   map         every PacketMapStart          network: network_map (begun by the handler);
//                                             player: every slot; camera: the overview;
//                                             grenades, tracers, particles, falling
//                                             structures
//   playback    a demo's start, or a seek     a connection and a map as above, the chat
//               back to it (demo_play.cpp)    store and the notice; a seek that skips
//                                             clears the effects (session_clear_effects)
//   match       every PacketStateData         player: the local id and its block colour;
//                                             weapon: weapon_stock; main: the notice;
//                                             camera: the overview; hud: hud_play's team
//                                             menu (network: game_state is replaced and
//                                             the transfer ends by the handler)

void session_begin_program(void) {
    rand_init();
    map_init();
    gfx_check_version();
    font_init();
    player_init();
    particle_init();
    network_init();
    ping_init();
    kv6_init();
    texture_init();
    sound_init();
    tracer_init();
    hud_change(&hud_serverlist);
    chunk_init(chunk_worker_count(window_core_count()));
    weapon_restock();
}

void session_begin_connection(void) {
    network_connection_reset();
}

void session_end_connection(void) {
    // The browser's init disconnects too: it finds the peer already gone.
    hud_change(&hud_serverlist);
}

void session_clear_effects(void) {
    grenade_reset();
    tracer_reset();
    particle_reset();
    map_falling_reset();
}

void session_begin_map(void) {
    player_init();
    // Effects and projectiles of the old map go with it.
    session_clear_effects();
    camera_reset();
}

void session_begin_headless(void) {
    rand_init();
    map_init();
    player_init();
    particle_init();
    network_init();
    tracer_init();
    weapon_restock();
}

void session_begin_playback(void) {
    session_begin_connection();
    session_begin_map();
    main_chat_clear();
    main_notice_clear();
}

void session_begin_match(uint8_t local_id) {
    local_player_id = local_id;
    player_match_reset();
    weapon_stock_reset();
    main_notice_clear();
    camera_reset();
    hud_match_reset();
}
