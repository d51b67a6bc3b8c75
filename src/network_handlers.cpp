// What every game packet from the server does to the players, the map, the
// match state, the camera and the HUD. Map transfer and match state are in
// network.cpp. Layouts and frame conversions are the wire format's.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "camera.h"
#include "gfx.h"
#include "grenade.h"
#include "log.h"
#include "main.h"
#include "map.h"
#include "map_falling.h"
#include "map_protocol.h"
#include "network.h"
#include "particle.h"
#include "player.h"
#include "sound.h"
#include "version.h"
#include "weapon.h"
#include "window_clock.h"

// Decodes server packets and applies them straight to shared state: the player table, camera,
// weapon stock, connection record and game state. A handler that uses its payload first fills a
// struct through network_read and returns with nothing changed if that fails; checks on
// coordinates, ids or game mode come next, and state is written last. Map cells, and positions or
// directions bound for players, camera and grenades, pass through the render conversions, while
// objective coordinates are stored as they arrived. Packets build on each other: block colour must
// be set before a build or line uses it, and a slot's connected flag decides whether a later spawn
// counts as a join.
constexpr int NETWORK_RED = 255;
constexpr int NETWORK_WHITE = 16777215;
constexpr int NETWORK_BLACK = 0;
// All 32 bits set marks an empty cell. Colours built by network_block_color leave the top byte
// zero, so no block colour, not even white (0x00FFFFFF), can be mistaken for it.
constexpr uint32_t NETWORK_AIR = 0xFFFFFFFFu;

static player* network_local(void) {
    return &players[local_player_id];
}

static bool network_is_team(int team) {
    return team == TEAM_1 || team == TEAM_2;
}

// Positions and looks go into the physics and the camera: only finite ones.
static bool network_finite(float x, float y, float z, uint8_t id) {
    // One NaN or infinity among the three rejects the whole packet. Callers test this before their
    // first write, so a dropped packet leaves no half-applied state.
    if (std::isfinite(x) && std::isfinite(y) && std::isfinite(z))
        return true;
    LOG_WARN("Packet id %i dropped: a coordinate is not a finite number", id);
    return false;
}

// Takes wire coordinates, where z is the axis with 64 layers, so it has to run before
// network_cell_to_render rearranges them. The values are signed, which is why the lower bound is
// tested as well.
static bool network_block_inside(int32_t x, int32_t y, int32_t z, uint8_t id) {
    if (x >= 0 && x < 512 && y >= 0 && y < 512 && z >= 0 && z < 64)
        return true;
    LOG_WARN("Packet id %i dropped: block (%i, %i, %i) is outside the map", id, x, y, z);
    return false;
}

// Packs red into the lowest byte, the order NETWORK_RED = 255 also follows. A colour of (255, 128,
// 0) becomes 0x0080FF.
static uint32_t network_block_color(const player* p) {
    return p->block_color[0] | (uint32_t)p->block_color[1] << 8 | (uint32_t)p->block_color[2] << 16;
}

static void network_set_color(player* p, PacketColor c) {
    p->block_color[0] = c.r;
    p->block_color[1] = c.g;
    p->block_color[2] = c.b;
}

// Appends text to out (size bytes), cut to fit and terminated.
static void network_append(char* out, size_t size, const char* text) {
    // The string already in out is measured, so out must hold one before the first call; callers
    // set out[0] = 0. One byte is kept for the terminator: with size 8 and "abcde" in place, used
    // is 5 and n at most 2, so adding "xyz" gives "abcdexy".
    size_t used = strnlen(out, size - 1);
    size_t n = std::min(strlen(text), size - 1 - used);
    memcpy(out + used, text, n);
    out[used + n] = 0;
}

// Scores start from the server's 32-bit kill count: adding to one at the
// top of the range stays there instead of overflowing.
static void network_add_score(player* p, int points) {
    // The sum is done in 64 bits, where a 32-bit score plus an int cannot overflow, and clamped on
    // the way back: 2147483647 plus 10 stays 2147483647.
    int64_t score = (int64_t)p->score + points;
    p->score = (int32_t)std::clamp<int64_t>(score, INT32_MIN, INT32_MAX);
}

// Emptying the name first turns the append into a copy, cut to the size of the name field.
static void network_copy_name(player* p, const char* name) {
    p->name[0] = 0;
    network_append(p->name, sizeof(p->name), name);
}

// The team's name in join messages: the two teams by name, anyone else a spectator.
static const char* network_join_team_name(int team) {
    return network_is_team(team) ? network_team_name(team) : "Spectator";
}

// Has to run before the caller sets connected, since that flag is what tells a first join from a
// respawn or a repeated info packet. The name comes as an argument because p->name still holds the
// slot's earlier contents at this point.
static void network_announce_join(const player* p, const char* name, int team) {
    if (p->connected)
        return;
    char line[256];
    snprintf(line, sizeof(line), "%s joined the %s team", name, network_join_team_name(team));
    main_chat_push(0, NETWORK_RED, line);
}

// --- Movement and inputs -----------------------------------------------------------

void read_PacketPositionData(std::span<const uint8_t> payload) {
    PacketPositionData d;
    if (!network_read(payload, &d) || !network_finite(d.x, d.y, d.z, d.id))
        return;
    // The packet carries no player id: it moves the local player and nobody else.
    network_local()->pos = network_position_to_render({d.x, d.y, d.z});
}

void read_PacketOrientationData(std::span<const uint8_t> payload) {
    PacketOrientationData d;
    if (!network_read(payload, &d) || !network_finite(d.x, d.y, d.z, d.id))
        return;
    vec3 dir = network_direction_to_render({d.x, d.y, d.z});
    float length = vec3_length(dir);
    // Written as a negated comparison so that a NaN length is refused along with one near zero.
    // Without this the division below could produce a meaningless direction.
    if (!(length > 1e-6f))
        return;
    // The camera's angles are what the next frames look along: they turn
    // too, or the look would snap back on the next frame.
    dir = vec3_scale(dir, 1.0f / length);
    // rot_x is the angle from straight up: dir.y = 1 gives 0 and a level look gives about 1.5708.
    // Rounding can leave a unit vector's y just past 1, where acosf returns NaN, hence the clamp.
    camera.rot_x = acosf(std::clamp(dir.y, -1.0f, 1.0f));
    // rot_y is measured from +z towards +x, so looking along +x gives about 1.5708, matching the
    // yaw a TEAM_1 player gets in network_spawn_local.
    camera.rot_y = atan2f(dir.x, dir.z);
    camera_clamp_angles();
    player* p = network_local();
    // Taken back from the camera after clamping rather than from dir, so player and camera agree
    // even when the clamp changed the angles. Setting the smoothed look too makes the turn
    // immediate.
    p->orientation = p->orientation_smooth = camera_direction();
}

// Applies one batch of positions and looks to the other players. The local player is skipped, as
// are slots not connected or not alive. A bad entry is passed over by itself, without a log line,
// and the rest of the batch still counts.
void read_PacketPlayerUpdates(std::span<const uint8_t> payload) {
    // Being static, the buffer is shared by all calls, so this handler must not be entered again,
    // or from a second thread, while it is running.
    static PacketPlayerUpdates d;  // 6 KiB: kept off the stack
    if (!network_read(payload, &d))
        return;
    for (size_t i = 0; i < d.count; i++) {
        const PacketPlayerUpdatesEntry& e = d.entries[i];
        player* p = &players[e.player_id];
        if (!p->connected || !p->alive || e.player_id == local_player_id)
            continue;
        if (!std::isfinite(e.x) || !std::isfinite(e.y) || !std::isfinite(e.z) || !std::isfinite(e.ox) ||
            !std::isfinite(e.oy) || !std::isfinite(e.oz))
            continue;
        vec3 pos = network_position_to_render({e.x, e.y, e.z});
        p->server_pos = pos;
        vec3 moved = vec3_sub(pos, p->pos);
        // Compares a squared distance, so the limit is about 0.1 units. A player off by 0.05
        // (0.0025 squared) keeps the current position and avoids a tiny jerk; one off by 0.2
        // (0.04) is moved at once. server_pos takes the new value in both cases.
        if (vec3_dot(moved, moved) > 0.010000001f)
            p->pos = pos;
        p->orientation = network_direction_to_render({e.ox, e.oy, e.oz});
    }
}

void read_PacketInputData(std::span<const uint8_t> payload) {
    PacketInputData d;
    if (!network_read(payload, &d))
        return;
    player* p = &players[d.player_id];
    // The server's view of the local player's own keys is ignored, so it cannot overwrite the
    // stored ones. The jump flag below is still set from the packet for everyone, the local player
    // included.
    if (d.player_id != local_player_id)
        p->input_keys = d.keys;
    p->jump = (d.keys & INPUT_KEY_JUMP) ? 1 : 0;
}

void read_PacketWeaponInput(std::span<const uint8_t> payload) {
    PacketWeaponInput d;
    if (!network_read(payload, &d) || d.player_id == local_player_id)
        return;
    player* p = &players[d.player_id];
    uint8_t fire = INPUT_BUTTON_PRIMARY | INPUT_BUTTON_SECONDARY;
    // Replaces just the two fire bits and keeps the other bits of input_buttons as they were. A
    // fire bit missing from the packet is cleared, which is how a release arrives.
    p->input_buttons = (uint8_t)((p->input_buttons & ~fire) | (d.buttons & fire));
    float now = window_clock();
    // The press time is stamped for each packet that has the bit set, not just on the change from
    // released to pressed.
    if (d.buttons & INPUT_BUTTON_PRIMARY)
        p->primary_press_time = now;
    if (d.buttons & INPUT_BUTTON_SECONDARY)
        p->secondary_press_time = now;
}

// Concerns the local player only. Health is replaced by the server's value, not reduced by an
// amount.
void read_PacketHealth(std::span<const uint8_t> payload) {
    PacketHealth d;
    if (!network_read(payload, &d))
        return;
    weapon_stock.health = d.health;
    // Type 1 alone counts as a hit, with its sound and time stamp. Other types change the health
    // silently, though the damage source below is updated for them too.
    if (d.damage_type == 1) {
        player_local.damage_time = window_clock();
        sound_play(nullptr, SOUND_AT_LISTENER, &sound_fx.hitplayer, 0, 0, 0);
    }
    vec3 from = network_position_to_render({d.x, d.y, d.z});
    player_local.damage_source[0] = from.x;
    player_local.damage_source[1] = from.y;
    player_local.damage_source[2] = from.z;
}

void read_PacketGrenade(std::span<const uint8_t> payload) {
    PacketGrenade d;
    if (!network_read(payload, &d) || !network_finite(d.x, d.y, d.z, d.id) ||
        !network_finite(d.vx, d.vy, d.vz, d.id))
        return;
    // Position and velocity are both checked before this call, so a rejected packet never leaves a
    // half-filled grenade in the list.
    grenade* g = grenade_add();
    g->owner = d.player_id;
    g->fuse = d.fuse;
    g->pos = network_position_to_render({d.x, d.y, d.z});
    g->velocity = network_direction_to_render({d.vx, d.vy, d.vz});
}

void read_PacketHeldItem(std::span<const uint8_t> payload) {
    PacketHeldItem d;
    // Items past TOOL_GRENADE are dropped and the player keeps the current one, the same limit
    // read_PacketPlayerInfo applies.
    if (!network_read(payload, &d) || d.held_item > TOOL_GRENADE)
        return;
    players[d.player_id].held_item = d.held_item;
}

void read_PacketBlockColor(std::span<const uint8_t> payload) {
    PacketBlockColor d;
    if (!network_read(payload, &d))
        return;
    // The colour is remembered per player: later BLOCK_BUILD edits and block lines by this player
    // are painted with it, so the order of arrival matters.
    network_set_color(&players[d.player_id], d.color);
}

// --- Players joining, spawning, leaving ----------------------------------------------

void read_PacketPlayerInfo(std::span<const uint8_t> payload) {
    PacketPlayerInfo d;
    if (!network_read(payload, &d))
        return;
    player* p = &players[d.player_id];
    network_announce_join(p, d.name, d.team);
    // The reset comes after the announcement, which needs the old connected flag, and before the
    // assignments, which it could otherwise wipe out.
    player_reset(p);
    p->connected = 1;
    p->alive = 1;
    p->team = d.team;
    p->weapon = d.weapon;
    // Other modules index tables by the held item: an unknown one stays the gun.
    if (d.held_item <= TOOL_GRENADE)
        p->held_item = d.held_item;
    p->score = (int32_t)d.kills;
    network_set_color(p, d.color);
    // Done once the weapon is stored, so the restock can go by the new weapon and not the slot's
    // previous one.
    player_restock_ammo(p);
    network_copy_name(p, d.name);
}

void read_PacketShortPlayerData(std::span<const uint8_t> payload) {
    // The payload is left unread; the packet is only logged.
    LOG_WARN("Unexpected ShortPlayerDataPacket");
}

// Sets up the view and stock for the local player's own spawn. Its caller passes a position
// already converted to the render frame.
static void network_spawn_local(uint8_t team, vec3 spawn) {
    if (team == TEAM_SPECTATOR) {
        // A spectator's camera is placed at the spawn point here, while a playing one only
        // switches to first person.
        camera.mode = CAM_SPECTATOR;
        camera.x = spawn.x;
        camera.y = spawn.y;
        camera.z = spawn.z;
    } else {
        camera.mode = CAM_FIRST_PERSON;
    }
    // These yaws match the look vectors in read_PacketPlayerSpawn: about a quarter turn faces +x
    // for TEAM_1, about three quarters faces -x for everyone else. The pitch of 1.57075 is level.
    camera.rot_y = team == TEAM_1 ? 1.57075f : 4.71225f;
    camera.rot_x = 1.57075f;
    network_connection.joined = 1;
    weapon_stock.previous_item = TOOL_GUN;
    weapon_stock_reset();
}

// Serves both a first join and each respawn; only a slot not yet connected gets the chat line.
// Spectators arrive this way too.
void read_PacketPlayerSpawn(std::span<const uint8_t> payload) {
    PacketPlayerSpawn d;
    if (!network_read(payload, &d) || !network_finite(d.x, d.y, d.z, d.id))
        return;
    player* p = &players[d.player_id];
    network_announce_join(p, d.name, d.team);
    player_reset(p);
    p->connected = 1;
    p->alive = 1;
    p->held_item = TOOL_GUN;
    p->team = d.team;
    p->weapon = d.weapon;
    p->pos = network_position_to_render({d.x, d.y, d.z});
    // Starting both positions equal leaves no gap between the shown place and the server's after a
    // spawn.
    p->server_pos = p->pos;
    network_copy_name(p, d.name);
    vec3 look = d.team == TEAM_1 ? vec3{1, 0, 0} : vec3{-1, 0, 0};
    p->orientation = look;
    p->orientation_smooth = look;
    // Back to a mid grey at each spawn, so a colour chosen earlier has to be sent again before it
    // shows in built blocks.
    p->block_color[0] = p->block_color[1] = p->block_color[2] = 111;
    player_restock_ammo(p);
    // Comes last because it uses the converted position, and so the camera and stock change after
    // the player record is complete.
    if (d.player_id == local_player_id)
        network_spawn_local(d.team, p->pos);
}

void read_PacketPlayerLeft(std::span<const uint8_t> payload) {
    PacketPlayerLeft d;
    if (!network_read(payload, &d))
        return;
    player* p = &players[d.player_id];
    // Just the two flags are cleared. The name stays, which the message below depends on, and with
    // connected at 0 the next player in this slot is announced as a join.
    p->alive = 0;
    p->connected = 0;
    char line[256];
    snprintf(line, sizeof(line), "%s disconnected", p->name);
    main_chat_push(0, NETWORK_RED, line);
}

// --- Blocks ---------------------------------------------------------------------------

// Eight cubes of a removed block's colour at its centre.
static void network_debris(uint32_t color, int x, int y, int z) {
    // An already empty cell throws no debris. The colour must be read before the block is removed,
    // as afterwards the map would report air. The mask drops the top byte and keeps the 24 colour
    // bits.
    if (color != NETWORK_AIR)
        particle_create((int)(color & 0xFFFFFF), x + 0.5f, y + 0.5f, z + 0.5f, 2.5f, 1.0f, 8, 0.1f, 0.25f);
}

// Removes one block (render frame) and lets the block physics look at it.
static void network_remove_block(int x, int y, int z) {
    map_set(x, y, z, NETWORK_AIR);
    map_update_physics(x, y, z);
}

// Bounds are tested on the named block in wire coordinates; the work after that is in the render
// frame, where y is the height.
void read_PacketBlockEdit(std::span<const uint8_t> payload) {
    PacketBlockEdit d;
    if (!network_read(payload, &d) || !network_block_inside(d.x, d.y, d.z, d.id))
        return;
    network_cell r = network_cell_to_render({d.x, d.y, d.z});
    int x = r.x, h = r.y, z = r.z;  // render frame
    switch (d.action) {
        case BLOCK_BUILD:
            // Uses the builder's current colour, since the edit packet's own fields give only the
            // player, action and cell here.
            map_set(x, h, z, network_block_color(&players[d.player_id]));
            sound_play(nullptr, SOUND_IN_WORLD, &sound_fx.build, x + 0.5f, h + 0.5f, z + 0.5f);
            break;
        case BLOCK_DESTROY:
            // A single destroy spares the bottom layer, h = 0, and nothing else.
            if (h > 0) {
                uint32_t color = map_get(x, h, z);
                network_remove_block(x, h, z);
                network_debris(color, x, h, z);
            }
            break;
        case BLOCK_DIG:
            // Digs a column of three around the named block, sparing layers 0 and 1. At h = 2, y =
            // 1 is skipped while 2 and 3 are removed. Debris comes from the named block alone.
            for (int y = h - 1; y <= h + 1; y++) {
                if (y <= 1)
                    continue;
                uint32_t color = map_get(x, y, z);
                network_remove_block(x, y, z);
                if (y == h)
                    network_debris(color, x, y, z);
            }
            break;
        case BLOCK_EXPLODE:
            // Clears a 3x3x3 cube around the block, again leaving layers 0 and 1: up to 27 cells,
            // or 18 at h = 2 where the lowest layer is skipped. No debris is made here.
            for (int bx = x - 1; bx <= x + 1; bx++)
                for (int bz = z - 1; bz <= z + 1; bz++)
                    for (int y = h - 1; y <= h + 1; y++)
                        if (y > 1)
                            network_remove_block(bx, y, bz);
            break;
        default: break;
    }
}

// Both ends must be inside the map or no block is placed. The cells are worked out in wire
// coordinates and converted one at a time, each painted in the player's current colour.
void read_PacketBlockLine(std::span<const uint8_t> payload) {
    PacketBlockLine d;
    if (!network_read(payload, &d) || !network_block_inside(d.start_x, d.start_y, d.start_z, d.id) ||
        !network_block_inside(d.end_x, d.end_y, d.end_z, d.id))
        return;
    uint32_t color = network_block_color(&players[d.player_id]);
    // A line whose two ends coincide is one block and is set directly, without asking
    // map_protocol_line.
    if (d.start_x == d.end_x && d.start_y == d.end_y && d.start_z == d.end_z) {
        network_cell r = network_cell_to_render({d.start_x, d.start_y, d.start_z});
        map_set(r.x, r.y, r.z, color);
    } else {
        int cells[64][3];
        int n = map_protocol_line(d.start_x, d.start_y, d.start_z, d.end_x, d.end_y, d.end_z, cells);
        for (int i = n - 1; i >= 0; i--) {
            network_cell r = network_cell_to_render({cells[i][0], cells[i][1], cells[i][2]});
            map_set(r.x, r.y, r.z, color);
        }
    }
    vec3 a = network_position_to_render({(float)d.start_x, (float)d.start_y, (float)d.start_z});
    vec3 b = network_position_to_render({(float)d.end_x, (float)d.end_y, (float)d.end_z});
    // One build sound for the whole line, at its middle. The extra half reaches the centre of the
    // cells: render x from 10 to 13 covers 10 to 14, and (10 + 13) * 0.5 + 0.5 gives 12.
    sound_play(nullptr, SOUND_IN_WORLD, &sound_fx.build, (a.x + b.x) * 0.5f + 0.5f, (a.y + b.y) * 0.5f + 0.5f,
               (a.z + b.z) * 0.5f + 0.5f);
}

// --- Kills and chat -------------------------------------------------------------------

// The kill-feed line, or false for a kill type without one.
static bool network_kill_text(const PacketKill& d, char* line, size_t size) {
    const char* killer = players[d.killer_id].name;
    const char* victim = players[d.victim_id].name;
    switch (d.kill_type) {
        case KILL_WEAPON:
            // Names the weapon the killer's record holds now, so it relies on that record being up
            // to date when the kill arrives.
            snprintf(line, size, "%s killed %s (%s)", killer, victim, weapon_name(players[d.killer_id].weapon));
            return true;
        case KILL_HEADSHOT: snprintf(line, size, "%s killed %s (Headshot)", killer, victim); return true;
        case KILL_SPADE: snprintf(line, size, "%s killed %s (Spade)", killer, victim); return true;
        case KILL_GRENADE: snprintf(line, size, "%s killed %s (Grenade)", killer, victim); return true;
        case KILL_FALL: snprintf(line, size, "%s fell to far", victim); return true;
        case KILL_TEAM_CHANGE: snprintf(line, size, "%s changed teams", victim); return true;
        case KILL_WEAPON_CHANGE: snprintf(line, size, "%s changed weapons", victim); return true;
        default: return false;
    }
}

// Switches the local player to the death camera and starts the respawn count from the present time
// and the server's delay.
static void network_local_killed(const PacketKill& d) {
    camera.mode = CAM_DEATH;
    camera.follow_id = local_player_id;
    camera.follow_distance = 0;
    player_local.death_time = window_clock();
    player_local.respawn_time = d.respawn_time;
    player_local.respawn_last = 255;
    sound_play(nullptr, SOUND_AT_LISTENER, &sound_fx.death, 0, 0, 0);
    // A death by one's own hand has no direction to point at, so the earlier damage time and
    // source are left alone. Otherwise the source is the killer's position, already in the render
    // frame.
    if (d.killer_id != d.victim_id) {
        player_local.damage_time = player_local.death_time;
        vec3 from = players[d.killer_id].pos;
        player_local.damage_source[0] = from.x;
        player_local.damage_source[1] = from.y;
        player_local.damage_source[2] = from.z;
    }
}

void read_PacketKill(std::span<const uint8_t> payload) {
    PacketKill d;
    if (!network_read(payload, &d) || d.kill_type > KILL_WEAPON_CHANGE)
        return;
    if (d.victim_id == local_player_id)
        network_local_killed(d);
    player* v = &players[d.victim_id];
    v->alive = 0;
    // Held keys and buttons are cleared with the alive flag, so a dead player does not go on
    // moving or firing from the last input received.
    v->input_keys = 0;
    v->input_buttons = 0;
    // Killer and victim are the same in a self-inflicted death, which earns no point.
    if (d.killer_id != d.victim_id)
        network_add_score(&players[d.killer_id], 1);
    bool involved = d.killer_id == local_player_id || d.victim_id == local_player_id;
    // Kills involving the local player show in red, others in the killer's team colour. A negative
    // colour suppresses the line below, but the death and the score have already been applied.
    int color = involved ? NETWORK_RED : network_team_color(players[d.killer_id].team);
    char line[256];
    if (color >= 0 && network_kill_text(d, line, sizeof(line)))
        main_chat_push(1, color, line);
}

// "name (team): " for a connected sender, ": " for an empty slot.
static void network_chat_label(const player* s, char* out, size_t size) {
    if (!s->connected)
        snprintf(out, size, ": ");
    else if (network_is_team(s->team))
        snprintf(out, size, "%s (%s): ", s->name, network_team_name(s->team));
    else if (s->team == TEAM_SPECTATOR)
        snprintf(out, size, "%s (Spectator): ", s->name);
    else
        snprintf(out, size, ": ");
}

// System text and player chat part ways here: the first is shown bare or stored, the second gets a
// sender label and a colour.
void read_PacketChat(std::span<const uint8_t> payload) {
    PacketChat d;
    if (!network_read(payload, &d))
        return;
    char line[256];
    if (d.chat_type == CHAT_SYSTEM) {
        if (d.player_id == 255) {
            // Kept as the reason for the next disconnect, not shown.
            network_connection.custom_reason[0] = 0;
            network_append(network_connection.custom_reason, sizeof(network_connection.custom_reason), d.text);
            return;
        }
        // The text goes in as an argument, not as the format, so a percent sign in it prints as
        // itself.
        snprintf(line, sizeof(line), "%s", d.text);
        main_chat_push(0, NETWORK_RED, line);
        return;
    }
    const player* s = &players[d.player_id];
    char label[64];
    network_chat_label(s, label, sizeof(label));
    // network_append looks for the end of the existing string, so the uninitialised buffer has to
    // become an empty one first. Label and text together are cut to 255 characters.
    line[0] = 0;
    network_append(line, sizeof(line), label);
    network_append(line, sizeof(line), d.text);
    int color = NETWORK_WHITE;
    if (d.chat_type == CHAT_TEAM) {
        // Team chat from an empty slot has no team of its own and takes the local player's. If
        // that is neither team the line is black.
        int team = s->connected ? s->team : network_local()->team;
        color = network_is_team(team) ? network_team_color(team) : NETWORK_BLACK;
    }
    main_chat_push(0, color, line);
}

// --- Objectives -----------------------------------------------------------------------

static void network_set_intel(PacketIntel* intel, float x, float y, float z) {
    intel->x = x;
    intel->y = y;
    intel->z = z;
}

// The object id means different things by mode: in CTF, 0 and 1 are the intels and 2 and 3 the
// bases; in TC it is an index into the territories, tested against their count.
void read_PacketObjectPosition(std::span<const uint8_t> payload) {
    PacketObjectPosition d;
    if (!network_read(payload, &d))
        return;
    if (game_state.gamemode == GAMEMODE_CTF) {
        PacketCtfState& c = game_state.ctf;
        float* base = d.object_id == 2 ? c.team_1_base : c.team_2_base;
        switch (d.object_id) {
            case 0:
                // Giving an intel a position also means nobody carries it. Bit 1 belongs to team
                // 1's intel and bit 2 to team 2's, the same bits network_ctf_sides_of hands out.
                c.intel_flags &= ~1;
                network_set_intel(&c.team_1_intel, d.x, d.y, d.z);
                break;
            case 1:
                c.intel_flags &= ~2;
                network_set_intel(&c.team_2_intel, d.x, d.y, d.z);
                break;
            case 2:
            case 3:
                base[0] = d.x, base[1] = d.y, base[2] = d.z;
                break;
            default: break;
        }
    } else if (game_state.gamemode == GAMEMODE_TC && d.object_id < game_state.tc.territory_count) {
        PacketTerritory& t = game_state.tc.territories[d.object_id];
        t.x = d.x, t.y = d.y, t.z = d.z;
        t.team = d.team;
    }
}

// The 64-block grid cell of a map coordinate (0..7); outside the map, the nearest.
static int network_grid_cell(float v) {
    // The negated test sends NaN to cell 0 together with negative values, so the cast below never
    // sees one. 130 / 64 gives cell 2 and 500 / 64 gives cell 7, so a territory at (130, 500) is
    // announced as C8.
    if (!(v >= 0.0f))
        return 0;
    return v < 512.0f ? (int)(v / 64.0f) : 7;
}

static void network_team_wins(const char* team_name) {
    char text[64];
    snprintf(text, sizeof(text), "%s Team Wins!", team_name);
    main_notice_show(text, 5);
}

// Ignored outside TC and for a territory index beyond the count, as the union of checks guards the
// array access below.
void read_PacketTerritoryCapture(std::span<const uint8_t> payload) {
    PacketTerritoryCapture d;
    if (!network_read(payload, &d) || game_state.gamemode != GAMEMODE_TC ||
        d.territory >= game_state.tc.territory_count)
        return;
    PacketTerritory& t = game_state.tc.territories[d.territory];
    t.team = d.team;
    sound_play(nullptr, SOUND_AT_LISTENER, d.winning ? &sound_fx.horn : &sound_fx.pickup, 0, 0, 0);
    const char* name = network_team_name(d.team == TEAM_2 ? TEAM_2 : TEAM_1);
    char line[256];
    snprintf(line, sizeof(line), "%s have captured %c%c", name, 'A' + network_grid_cell(t.x),
             '1' + network_grid_cell(t.y));
    main_chat_push(0, NETWORK_RED, line);
    if (d.winning)
        network_team_wins(name);
}

void read_PacketCaptureProgress(std::span<const uint8_t> payload) {
    PacketCaptureProgress d;
    if (!network_read(payload, &d) || game_state.gamemode != GAMEMODE_TC ||
        d.territory >= game_state.tc.territory_count)
        return;
    network_progressbar& bar = game_state.progressbar;
    bar.territory = d.territory;
    bar.team = d.team;
    bar.rate = d.rate;
    // Held within 0 to 1: a progress of 1.3 is stored as 1, and -0.2 as 0.
    bar.progress = d.progress >= 0.0f ? std::min(d.progress, 1.0f) : 0.0f;  // NaN reads as 0
    bar.update_time = window_clock();
}

// What a CTF event of a player on `team` touches: the other team's intel
// (with its carried bit and team name) and the player's own team score.
// False for a player on neither team, whose events skip these steps.
struct network_ctf_sides {
    PacketIntel* enemy_intel;
    uint8_t enemy_bit;
    const char* enemy_name;
    uint8_t* own_score;
};

// The pointers lead into game_state, so writing through them changes the match itself. For a
// TEAM_1 player they give team 2's intel with bit 2, and team 1's score. On false, out is not
// written and must not be read.
static bool network_ctf_sides_of(int team, network_ctf_sides* out) {
    PacketCtfState& c = game_state.ctf;
    if (team == TEAM_1)
        *out = {&c.team_2_intel, 2, game_state.team_2_name, &c.team_1_score};
    else if (team == TEAM_2)
        *out = {&c.team_1_intel, 1, game_state.team_1_name, &c.team_2_score};
    else
        return false;
    return true;
}

// The format must hold exactly two %s, filled with the player's name and then the team's.
static void network_intel_line(const char* format, const player* p, const char* team_name) {
    char line[256];
    snprintf(line, sizeof(line), format, p->name, team_name);
    main_chat_push(0, NETWORK_RED, line);
}

void read_PacketIntelCapture(std::span<const uint8_t> payload) {
    PacketIntelCapture d;
    if (!network_read(payload, &d) || game_state.gamemode != GAMEMODE_CTF)
        return;
    player* p = &players[d.player_id];
    network_ctf_sides sides;
    if (network_ctf_sides_of(p->team, &sides)) {
        (*sides.own_score)++;
        network_intel_line("%s has captured the %s Intel", p, sides.enemy_name);
    }
    sound_play(nullptr, SOUND_AT_LISTENER, d.winning ? &sound_fx.horn : &sound_fx.pickup, 0, 0, 0);
    network_add_score(p, 10);
    if (d.winning && network_is_team(p->team))
        network_team_wins(network_team_name(p->team));
}

void read_PacketIntelPickup(std::span<const uint8_t> payload) {
    PacketIntelPickup d;
    if (!network_read(payload, &d) || game_state.gamemode != GAMEMODE_CTF)
        return;
    const player* p = &players[d.player_id];
    network_ctf_sides sides;
    if (network_ctf_sides_of(p->team, &sides)) {
        // The intel taken is the other team's, so its bit is set and this player recorded as
        // carrier. read_PacketIntelDrop undoes the bit and writes a position instead.
        game_state.ctf.intel_flags |= sides.enemy_bit;
        sides.enemy_intel->carrier = d.player_id;
        network_intel_line("%s has the %s Intel", p, sides.enemy_name);
    }
    sound_play(nullptr, SOUND_AT_LISTENER, &sound_fx.pickup, 0, 0, 0);
}

void read_PacketIntelDrop(std::span<const uint8_t> payload) {
    PacketIntelDrop d;
    if (!network_read(payload, &d) || game_state.gamemode != GAMEMODE_CTF)
        return;
    const player* p = &players[d.player_id];
    network_ctf_sides sides;
    if (network_ctf_sides_of(p->team, &sides)) {
        // Clears only the dropped intel's bit; the other team's may still be carried at the same
        // time.
        game_state.ctf.intel_flags &= (uint8_t)~sides.enemy_bit;
        network_set_intel(sides.enemy_intel, d.x, d.y, d.z);
        network_intel_line("%s has dropped the %s Intel", p, sides.enemy_name);
    }
}

// --- The local player's stock, the fog, weapons ----------------------------------------

void read_PacketRestock(std::span<const uint8_t> payload) {
    // No payload is read: receiving the packet is itself the signal to refill the local stock.
    weapon_stock_reset();
    sound_play(nullptr, SOUND_AT_LISTENER, &sound_fx.switch_item, 0, 0, 0);
}

void read_PacketFogColor(std::span<const uint8_t> payload) {
    PacketFogColor d;
    if (!network_read(payload, &d))
        return;
    gfx_set_fog_color(d.color.r, d.color.g, d.color.b);
}

void read_PacketWeaponReload(std::span<const uint8_t> payload) {
    PacketWeaponReload d;
    if (!network_read(payload, &d))
        return;
    // For the local player the server's counts simply replace both magazine and reserve, with no
    // sound from here. For others only the magazine is kept, and the reload is heard at their
    // position.
    if (d.player_id == local_player_id) {
        weapon_stock.magazine = d.magazine;
        weapon_stock.reserve = d.reserve;
        return;
    }
    player* p = &players[d.player_id];
    sound_source* c = sound_play(nullptr, SOUND_IN_WORLD, sound_find(weapon_reload_sound(p->weapon)), p->pos.x,
                                 p->pos.y, p->pos.z);
    // Ties the sound to the player who is reloading, beyond the fixed position it was started at.
    c->player = d.player_id;
    p->ammo = d.magazine;
}

void read_PacketChangeWeapon(std::span<const uint8_t> payload) {
    PacketChangeWeapon d;
    if (!network_read(payload, &d))
        return;
    // A change for the local player is logged and refused; this handler updates the weapon of
    // other players only.
    if (d.player_id == local_player_id) {
        LOG_WARN("Unexpected ChangeWeaponPacket");
        return;
    }
    players[d.player_id].weapon = d.weapon;
}

// --- Probes -----------------------------------------------------------------------------

void read_PacketEchoRequest(std::span<const uint8_t> payload) {
    // Sends the same bytes back under the reply id, so the sender can match the answer to its
    // request.
    if (network_connection.connected)
        network_send(PACKET_ECHO_REPLY, payload.data(), payload.size());
}

void read_PacketVersionRequest(std::span<const uint8_t> payload) {
    if (!network_connection.connected)
        return;
    // Zeroed first, so fields not set below and the rest of the text buffer go out as zeros and
    // not as leftover stack contents.
    PacketVersionInfo v{};
    v.client_kind = 'Q';
    v.major = VERSION_MAJOR;
    v.minor = VERSION_MINOR;
    v.revision = VERSION_REVISION;
    snprintf(v.text, sizeof(v.text), "Quarrytide (Windows)");
    network_send_packet(v);
}
