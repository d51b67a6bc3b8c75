// Building, digging and shooting blocks away, and block lines: the checks
// on a player's claim; world.cpp applies and broadcasts what passes.
#include "blocks.h"
#include "clock.h"
#include "log.h"
#include "map.h"
#include "map_protocol.h"
#include "net.h"
#include "server.h"
#include "world.h"

// Applies to both ends of a line, measured to the cell's corner, whereas blocks_edit measures to
// the centre.
constexpr float BLOCKS_LINE_REACH = 14.0f;  // a line's start was picked a moment ago
// The hit scan takes blocks up to its range across from the eye, at any
// height (the map is 64 deep), measured to the cell's corner.
constexpr float BLOCKS_GUN_REACH = 145.0f;

// Cells a player may edit: the bottom two layers stay.
static bool blocks_cell_ok(int x, int y, int z) {
    // z grows downwards, so 61 is the lowest layer a player may change and layers 62 and 63 stay.
    return x >= 0 && y >= 0 && x < 512 && y < 512 && z >= 0 && z < 62;
}

int blocks_cell_occupant(int x, int y, int z) {
    for (int id = 0; id < 256; id++)
        if (server_playing(id) && rules_body_overlaps_cell(server_body(&server_players[id]), x, y, z))
            return id;
    return -1;
}

// Tests one new block and takes it from the player's hand when it passes; blocks_edit then has the
// world place it.
static bool blocks_build(int id, const PacketBlockEdit& e, float distance, double now) {
    server_player* p = &server_players[id];
    if (p->held_item != TOOL_BLOCK || p->blocks <= 0 || distance > SERVER_REACH) {
        net_warn(id, "build refused (item %u, %d blocks, %.1f away)", p->held_item, p->blocks, distance);
        return false;
    }
    // Losing a race for the cell is ordinary play, so it is refused without a warning and costs
    // nothing.
    if (world_solid(e.x, e.y, e.z))
        return false;  // someone was quicker
    int occupant = blocks_cell_occupant(e.x, e.y, e.z);
    if (occupant >= 0) {
        net_warn(id, "build at %d, %d, %d refused: player %d is there", e.x, e.y, e.z, occupant);
        return false;
    }
    // The pace is asked last, so a build refused for its item, reach or cell does not touch it.
    if (!rules_pace_take(&p->build, now, RULES_BUILD_INTERVAL, RULES_BUILD_TOLERANCE)) {
        net_warn(id, "build refused: faster than one block per %.1f s", RULES_BUILD_INTERVAL);
        return false;
    }
    p->blocks--;
    return true;
}

// Spade and gun share this path but differ in reach and in what pays for the block: the spade's
// pace or the gun's fired rounds.
static bool blocks_destroy(int id, const PacketBlockEdit& e, float distance, double now) {
    server_player* p = &server_players[id];
    bool spade = p->held_item == TOOL_SPADE;
    if ((!spade && p->held_item != TOOL_GUN) || distance > (spade ? SERVER_REACH : BLOCKS_GUN_REACH)) {
        net_warn(id, "block destroy refused (item %u, %.1f away)", p->held_item, distance);
        return false;
    }
    // Tested before the swing or rounds are claimed, so a block that is already gone uses up
    // neither.
    if (!world_solid(e.x, e.y, e.z))
        return false;
    // Only a swing or the rounds really fired break blocks.
    bool earned = spade ? rules_pace_take(&p->spade, now, RULES_SPADE_INTERVAL, RULES_SPADE_TOLERANCE)
                        : rules_gun_take_block(&p->gun, p->weapon, now);
    if (!earned) {
        net_warn(id, "block destroy refused: no %s", spade ? "swing due yet" : "rounds fired to break it");
        return false;
    }
    // Only the spade gives the block back, and only up to 50: 49 becomes 50, and 50 stays.
    if (spade && p->blocks < 50)
        p->blocks++;
    return true;
}

static bool blocks_dig(int id, float distance, double now) {
    server_player* p = &server_players[id];
    // The pace comes last in the condition, so a wrong item or too great a distance leaves it
    // untouched. Unlike a spade's destroy, a dig hands back no block.
    if (p->held_item != TOOL_SPADE || distance > SERVER_REACH ||
        !rules_pace_take(&p->dig, now, RULES_DIG_INTERVAL, RULES_DIG_TOLERANCE)) {
        net_warn(id, "dig refused (item %u, %.1f away, or too soon)", p->held_item, distance);
        return false;
    }
    return true;
}

bool blocks_edit(int id, PacketBlockEdit e) {
    server_player* p = &server_players[id];
    // The sender's own id replaces whatever the packet claimed, since the same packet goes on to
    // the world.
    e.player_id = (uint8_t)id;
    if (!server_playing(id)) {
        net_warn(id, "block action while not playing");
        return false;
    }
    // Everything below uses the coordinates to look into the map, so the bounds come first.
    if (!blocks_cell_ok(e.x, e.y, e.z)) {
        net_warn(id, "block action %u at %d, %d, %d is outside the editable map", e.action, e.x, e.y, e.z);
        return false;
    }
    // To the cell's centre: x 10 is measured at 10.5.
    float distance = server_distance(server_eye(p), {e.x + 0.5f, e.y + 0.5f, e.z + 0.5f});
    double now = clock_now();
    bool allowed;
    switch (e.action) {
        case BLOCK_BUILD: allowed = blocks_build(id, e, distance, now); break;
        case BLOCK_DESTROY: allowed = blocks_destroy(id, e, distance, now); break;
        case BLOCK_DIG: allowed = blocks_dig(id, distance, now); break;
        // Any other action value is refused here and never reaches the world.
        default:
            net_warn(id, "block action %u is not a player's to send", e.action);
            return false;
    }
    if (allowed && e.action == BLOCK_BUILD)
        LOG_DEBUG("%s builds at %d %d %d in colour %u %u %u", p->name, e.x, e.y, e.z, p->color.r, p->color.g,
                  p->color.b);
    if (allowed)
        world_block_edit(e, p->color);
    return allowed;
}

// All or nothing: each test runs before blocks are taken or the world is touched, so a refusal
// leaves nothing to undo.
bool blocks_line(int id, PacketBlockLine l) {
    server_player* p = &server_players[id];
    l.player_id = (uint8_t)id;
    if (!server_playing(id) || p->held_item != TOOL_BLOCK) {
        net_warn(id, "block line refused: not playing or not holding a block");
        return false;
    }
    if (!blocks_cell_ok(l.start_x, l.start_y, l.start_z) || !blocks_cell_ok(l.end_x, l.end_y, l.end_z)) {
        net_warn(id, "block line leaves the editable map");
        return false;
    }
    vec3 eye = server_eye(p);
    if (server_distance(eye, {(float)l.start_x, (float)l.start_y, (float)l.start_z}) > BLOCKS_LINE_REACH ||
        server_distance(eye, {(float)l.end_x, (float)l.end_y, (float)l.end_z}) > BLOCKS_LINE_REACH) {
        net_warn(id, "block line refused: out of reach");
        return false;
    }
    // Both ends lie within 14 of the eye, so at most 28 apart. Even a path that moves along one
    // axis per step then needs at most 48 steps (28 times the root of 3 is 48.5), which makes 49
    // cells. Raising BLOCKS_LINE_REACH means checking this size again, and the reach test must
    // stay ahead of the call.
    int cells[64][3];
    int count = map_protocol_line(l.start_x, l.start_y, l.start_z, l.end_x, l.end_y, l.end_z, cells);
    // A line is not shortened to fit: 5 cells with 4 blocks in hand build nothing.
    if (count > p->blocks) {
        net_warn(id, "block line refused: %d blocks with %d in hand", count, p->blocks);
        return false;
    }
    // One occupied cell refuses the whole line, not just that cell.
    for (int i = 0; i < count; i++) {
        int occupant = blocks_cell_occupant(cells[i][0], cells[i][1], cells[i][2]);
        if (occupant >= 0) {
            net_warn(id, "block line refused: player %d is at %d, %d, %d", occupant, cells[i][0], cells[i][1],
                     cells[i][2]);
            return false;
        }
    }
    p->blocks -= count;
    LOG_DEBUG("%s builds a line of %d in colour %u %u %u", p->name, count, p->color.r, p->color.g, p->color.b);
    // The world receives the two ends and the colour; the cells worked out above serve only the
    // checks and the price.
    world_block_line(l, p->color);
    return true;
}
