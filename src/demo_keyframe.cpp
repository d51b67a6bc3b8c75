// Keyframes: the game state a demo needs to go on from a moment, as one
// record. A recording that starts mid-match begins with one; playback keeps
// one in memory every half minute to go back quickly. Restoring reads the
// whole payload through the bounded reader before anything changes.
//
//   1   joined
//   4+n the match as a state packet (id byte first): teams, mode, objectives, fog, our id
//   1+1+4+4+4 capture progress: team, territory, progress, rate, seconds since its report
//   5   our stock: health, blocks, grenades, magazine, reserve
//   4+4+12+1 our last hit and death: seconds since each, where the hit came from, respawn seconds
//   2   connected players, then each: id, flags (1 alive), team, weapon, held item,
//       score (4), name (1+n), block colour (3), position, server position,
//       orientation, velocity (12 each), keys, buttons, magazine
//   chat and kill feed: 2 x 9 lines of text (1+n), colour (4), seconds since (4)
//   4   the map's VXL length, then 4+n its zlib bytes
#include <libdeflate.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "buffer.h"
#include "demo.h"
#include "gfx.h"
#include "log.h"
#include "main.h"
#include "map.h"
#include "mapgen.h"
#include "network.h"
#include "player.h"
#include "session.h"
#include "weapon.h"
#include "window_clock.h"

// No map is larger than 512 x 512 columns of 64 colours and 64 span headers.
constexpr size_t DEMO_MAP_RAW_MAX = (size_t)512 * 512 * (64 * 4 + 64 * 4);

std::vector<uint8_t> demo_map_vxl(void) {
    return mapgen_encode_vxl(map_voxels);
}

std::vector<uint8_t> demo_zlib(std::span<const uint8_t> raw, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    LOG_CHECK_ALLOC(c);
    std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, raw.size()));
    size_t n = libdeflate_zlib_compress(c, raw.data(), raw.size(), out.data(), out.size());
    libdeflate_free_compressor(c);
    out.resize(n);
    return out;
}

// --- Writing ---------------------------------------------------------------------------

static PacketStateData demo_state_packet(void) {
    PacketStateData s{};
    s.player_id = local_player_id;
    uint8_t fog[3];
    for (int i = 0; i < 3; i++)
        fog[i] = (uint8_t)std::lround(std::clamp(gfx_fog_color[i], 0.0f, 1.0f) * 255.0f);
    s.fog_color = {fog[0], fog[1], fog[2]};
    s.team_1_color = game_state.team_1_color;
    s.team_2_color = game_state.team_2_color;
    memcpy(s.team_1_name, game_state.team_1_name, sizeof(s.team_1_name));
    memcpy(s.team_2_name, game_state.team_2_name, sizeof(s.team_2_name));
    s.gamemode = game_state.gamemode;
    s.ctf = game_state.ctf;
    s.tc = game_state.tc;
    return s;
}

static void demo_put_vec(demo_bytes* o, vec3 v) {
    o->f32(v.x), o->f32(v.y), o->f32(v.z);
}

// A text of a field of `capacity` bytes, as the reader cuts it.
static void demo_put_text(demo_bytes* o, const char* text, size_t capacity) {
    o->text(text, std::min<size_t>(capacity - 1, 255));
}

static void demo_put_player(demo_bytes* o, int id, const player& p) {
    o->u8((uint8_t)id);
    o->u8(p.alive ? 1 : 0);
    o->u8(p.team);
    o->u8(p.weapon);
    o->u8(p.held_item);
    o->u32((uint32_t)p.score);
    demo_put_text(o, p.name, sizeof(p.name));
    o->bytes(p.block_color, 3);
    for (vec3 v : {p.pos, p.server_pos, p.orientation, p.velocity})
        demo_put_vec(o, v);
    o->u8(p.input_keys);
    o->u8(p.input_buttons);
    o->u8((uint8_t)std::clamp(p.ammo, 0, 255));
}

std::vector<uint8_t> demo_keyframe_capture(void) {
    std::vector<uint8_t> out;
    demo_bytes o{out};
    float now = window_clock();
    o.u8(network_connection.joined ? 1 : 0);
    uint8_t packet[NETWORK_PACKET_MAX];
    size_t n = network_encode(demo_state_packet(), packet);
    o.u32((uint32_t)n);
    o.bytes(packet, n);
    const network_progressbar& bar = game_state.progressbar;
    o.u8(bar.team), o.u8(bar.territory), o.f32(bar.progress), o.f32(bar.rate), o.f32(now - bar.update_time);
    o.u8(weapon_stock.health), o.u8(weapon_stock.blocks), o.u8(weapon_stock.grenades);
    o.u8(weapon_stock.magazine), o.u8(weapon_stock.reserve);
    o.f32(now - player_local.damage_time), o.f32(now - player_local.death_time);
    for (float f : player_local.damage_source)
        o.f32(f);
    o.u8((uint8_t)std::clamp(player_local.respawn_time, 0, 255));
    uint16_t count = 0;
    for (const player& p : players)
        count += p.connected != 0;
    o.u16(count);
    for (int i = 0; i < 256; i++)
        if (players[i].connected)
            demo_put_player(&o, i, players[i]);
    for (int c = 0; c < 2; c++)
        for (int k = 1; k < 10; k++) {
            demo_put_text(&o, main_chat.lines[c][k], sizeof(main_chat.lines[c][k]));
            o.u32((uint32_t)main_chat.color[c][k]);
            o.f32(now - main_chat.time[c][k]);
        }
    std::vector<uint8_t> vxl = demo_map_vxl();
    std::vector<uint8_t> packed = demo_zlib(vxl, 1);
    o.u32((uint32_t)vxl.size());
    o.u32((uint32_t)packed.size());
    o.bytes(packed.data(), packed.size());
    return out;
}

// --- Reading ---------------------------------------------------------------------------

struct demo_kf_player {
    uint8_t id, flags, team, weapon, held_item, keys, buttons, ammo;
    int32_t score;
    char name[NETWORK_NAME_CAPACITY];
    uint8_t color[3];
    vec3 pos, server_pos, orientation, velocity;
};

struct demo_kf_chat {
    char text[256];
    int32_t color;
    float age;
};

// Everything of a keyframe, read and checked before any of it is used.
struct demo_kf {
    uint8_t joined;
    PacketStateData state;
    network_progressbar bar;
    float bar_age;
    uint8_t stock[5];
    float damage_age, death_age, source[3];
    uint8_t respawn;
    std::vector<demo_kf_player> players;
    demo_kf_chat chat[2][9];
    std::vector<uint8_t> map;
};

static bool demo_finite(std::initializer_list<float> values) {
    for (float v : values)
        if (!std::isfinite(v))
            return false;
    return true;
}

static vec3 demo_read_vec(buffer_reader* r, bool* finite) {
    vec3 v;
    v.x = buffer_read_f32(r), v.y = buffer_read_f32(r), v.z = buffer_read_f32(r);
    *finite = *finite && demo_finite({v.x, v.y, v.z});
    return v;
}

// A length-prefixed text into a field of `capacity` bytes, cut to fit.
static void demo_read_text(buffer_reader* r, char* out, size_t capacity) {
    size_t n = buffer_read_u8(r);
    char text[256];
    buffer_read_bytes(r, text, n);
    size_t kept = std::min(n, capacity - 1);
    memcpy(out, text, kept);
    out[kept] = 0;
}

static bool demo_read_player(buffer_reader* r, demo_kf_player* p) {
    p->id = buffer_read_u8(r);
    p->flags = buffer_read_u8(r);
    p->team = buffer_read_u8(r);
    p->weapon = buffer_read_u8(r);
    p->held_item = buffer_read_u8(r);
    p->score = buffer_read_i32(r);
    demo_read_text(r, p->name, sizeof(p->name));
    buffer_read_bytes(r, p->color, 3);
    bool finite = true;
    p->pos = demo_read_vec(r, &finite);
    p->server_pos = demo_read_vec(r, &finite);
    p->orientation = demo_read_vec(r, &finite);
    p->velocity = demo_read_vec(r, &finite);
    p->keys = buffer_read_u8(r);
    p->buttons = buffer_read_u8(r);
    p->ammo = buffer_read_u8(r);
    return finite && p->held_item <= TOOL_GRENADE && !r->overflow;
}

static bool demo_read_match(buffer_reader* r, demo_kf* k) {
    k->joined = buffer_read_u8(r);
    uint32_t n = buffer_read_u32(r);
    const uint8_t* packet = buffer_read_view(r, n);
    if (!packet || n < 1 || packet[0] != PACKET_STATE_DATA ||
        !network_decode(std::span<const uint8_t>(packet + 1, n - 1), &k->state))
        return false;
    k->bar = network_progressbar{};
    k->bar.team = buffer_read_u8(r);
    k->bar.territory = buffer_read_u8(r);
    k->bar.progress = buffer_read_f32(r);
    k->bar.rate = buffer_read_f32(r);
    k->bar_age = buffer_read_f32(r);
    buffer_read_bytes(r, k->stock, 5);
    k->damage_age = buffer_read_f32(r);
    k->death_age = buffer_read_f32(r);
    for (float& f : k->source)
        f = buffer_read_f32(r);
    k->respawn = buffer_read_u8(r);
    return !r->overflow && demo_finite({k->bar.progress, k->bar.rate, k->bar_age, k->damage_age, k->death_age,
                                        k->source[0], k->source[1], k->source[2]});
}

static bool demo_read_chat(buffer_reader* r, demo_kf* k) {
    for (auto& channel : k->chat)
        for (demo_kf_chat& line : channel) {
            demo_read_text(r, line.text, sizeof(line.text));
            line.color = buffer_read_i32(r);
            line.age = buffer_read_f32(r);
            if (!std::isfinite(line.age))
                return false;
        }
    return !r->overflow;
}

// The map inflated to exactly the length the keyframe says, or false.
static bool demo_read_map(buffer_reader* r, demo_kf* k) {
    uint32_t raw = buffer_read_u32(r);
    uint32_t n = buffer_read_u32(r);
    const uint8_t* packed = buffer_read_view(r, n);
    // Deflate packs at most about 1032 bytes into one: a length no payload
    // of this size can hold is refused before anything is allocated.
    if (!packed || raw == 0 || raw > DEMO_MAP_RAW_MAX || raw / 1032 > (uint64_t)n + 1)
        return false;
    k->map.resize(raw);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    LOG_CHECK_ALLOC(d);
    libdeflate_result result = libdeflate_zlib_decompress(d, packed, n, k->map.data(), raw, nullptr);
    libdeflate_free_decompressor(d);
    return result == LIBDEFLATE_SUCCESS;
}

static bool demo_keyframe_read(std::span<const uint8_t> payload, demo_kf* k) {
    buffer_reader r = buffer_reader_make(payload);
    if (!demo_read_match(&r, k))
        return false;
    uint16_t count = buffer_read_u16(&r);
    if (count > 256)
        return false;
    bool seen[256] = {};
    k->players.resize(count);
    for (demo_kf_player& p : k->players) {
        if (!demo_read_player(&r, &p) || seen[p.id])
            return false;
        seen[p.id] = true;
    }
    return demo_read_chat(&r, k) && demo_read_map(&r, k) && buffer_remaining(&r) == 0;
}

// --- Restoring -------------------------------------------------------------------------

static void demo_restore_player(const demo_kf_player& k) {
    player* p = &players[k.id];
    player_reset(p);
    p->connected = 1;
    p->alive = (k.flags & 1) != 0;
    p->team = k.team;
    p->weapon = k.weapon;
    p->held_item = k.held_item;
    p->score = k.score;
    memcpy(p->name, k.name, sizeof(p->name));
    memcpy(p->block_color, k.color, 3);
    p->pos = k.pos;
    p->eye = k.pos;
    p->server_pos = k.server_pos;
    p->orientation = p->orientation_smooth = k.orientation;
    p->velocity = k.velocity;
    p->input_keys = k.keys;
    p->input_buttons = k.buttons;
    p->ammo = k.ammo;
}

static void demo_restore_local(const demo_kf& k, float now) {
    network_connection.joined = k.joined ? 1 : 0;
    weapon_stock.health = k.stock[0];
    weapon_stock.blocks = k.stock[1];
    weapon_stock.grenades = k.stock[2];
    weapon_stock.magazine = k.stock[3];
    weapon_stock.reserve = k.stock[4];
    player_local.damage_time = now - k.damage_age;
    player_local.death_time = now - k.death_age;
    memcpy(player_local.damage_source, k.source, sizeof(k.source));
    player_local.respawn_time = k.respawn;
    player_local.respawn_last = 0;
}

bool demo_keyframe_restore(std::span<const uint8_t> payload) {
    // 5 KiB of chat and a map of up to DEMO_MAP_RAW_MAX: on the heap, and
    // gone again whichever way this returns.
    auto owned = std::make_unique<demo_kf>();
    demo_kf& k = *owned;
    if (!demo_keyframe_read(payload, &k)) {
        LOG_ERROR("demo: a keyframe does not read whole and is skipped");
        return false;
    }
    if (!map_install(k.map.data(), k.map.size()))
        return false;
    // A playback that goes on from here: no transfer, players or chat of before.
    session_begin_playback();
    float now = window_clock();
    network_apply_state(k.state);
    network_show_state(k.state);
    local_player_id = k.state.player_id;
    game_state.progressbar = k.bar;
    game_state.progressbar.update_time = now - k.bar_age;
    demo_restore_local(k, now);
    for (const demo_kf_player& p : k.players)
        demo_restore_player(p);
    for (int c = 0; c < 2; c++)
        for (int i = 0; i < 9; i++) {
            snprintf(main_chat.lines[c][i + 1], sizeof(main_chat.lines[c][i + 1]), "%s", k.chat[c][i].text);
            main_chat.color[c][i + 1] = k.chat[c][i].color;
            main_chat.time[c][i + 1] = now - k.chat[c][i].age;
        }
    return true;
}
