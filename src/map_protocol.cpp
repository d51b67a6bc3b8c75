/*
 * Answers whether a point is blocked and which cells a block line passes through. The point test
 * handles positions outside the map first, then converts the cell to the render frame and reads
 * the store. The line walk uses integers alone and never looks at the voxels, so equal end points
 * give equal cells.
 */
#include "map_protocol.h"

#include <cstdlib>

#include "map.h"
#include "network_packets.h"

static constexpr float MAP_PROTOCOL_SIDE = 512.0f;

bool map_protocol_solid(float x, float y, float z) {
    // Written so that NaN lands on the solid side and nothing out of range
    // reaches an integer conversion.
    if (!(x >= 0.0f && x < MAP_PROTOCOL_SIDE && y >= 0.0f && y < MAP_PROTOCOL_SIDE))
        return true;
    if (z < 0.0f)
        return false;
    // A NaN height fails both comparisons and so ends up solid here.
    if (!(z < 64.0f))
        return true;
    int k = (int)z;
    // The bottom layer is water: its cell never blocks, the one above it decides.
    if (k == 63)
        k = 62;
    network_cell c = network_cell_to_render({(int)x, (int)y, k});
    return !map_is_air(c.x, c.y, c.z);
}

// ---- block lines (10 fraction bits) ----

struct map_protocol_axis {
    // acc is the distance along the line, in 1/1024 of a dominant-axis cell, at which this axis
    // next crosses a border; step is the distance between crossings.
    int pos, end, dir, step, acc, limit;
};

static map_protocol_axis map_protocol_axis_make(int from, int to, int dominant_delta, bool dominant, int limit) {
    int d = to - from;
    map_protocol_axis a{from, to, d < 0 ? -1 : 1, 0, 0, limit};
    if (dominant) {
        a.step = 1024;
        a.acc = 512;
    } else if (d == 0) {
        // Too large to be chosen within 64 cells, so an axis without movement stays put.
        a.step = 2097151;
        a.acc = 1048575;
    } else {
        // With 8 cells along the dominant axis and 2 along this one, step is 4096: one move per
        // four dominant ones.
        a.step = std::abs(dominant_delta * 1024 / d);
        a.acc = a.step / 2;
    }
    if (a.dir > 0)
        a.acc = a.step - a.acc;
    return a;
}

// Steps one axis; false when it leaves its range.
static bool map_protocol_step(map_protocol_axis* a) {
    a->pos += a->dir;
    if (a->pos < 0 || a->pos > a->limit)
        return false;
    a->acc += a->step;
    return true;
}

int map_protocol_line(int x1, int y1, int z1, int x2, int y2, int z2, int (*out)[3]) {
    int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1), dz = std::abs(z2 - z1);
    int dominant = (dx >= dy && dx >= dz) ? 0 : (dy >= dz ? 1 : 2);
    int dd = dominant == 0 ? x2 - x1 : (dominant == 1 ? y2 - y1 : z2 - z1);
    map_protocol_axis ax = map_protocol_axis_make(x1, x2, dd, dominant == 0, 511);
    map_protocol_axis ay = map_protocol_axis_make(y1, y2, dd, dominant == 1, 511);
    map_protocol_axis az = map_protocol_axis_make(z1, z2, dd, dominant == 2, 63);
    int count = 0;
    for (;;) {
        if (out) {
            out[count][0] = ax.pos;
            out[count][1] = ay.pos;
            out[count][2] = az.pos;
        }
        count++;
        // The caller's array may hold no more than 64 cells.
        if (count == 64)
            return 64;
        if (ax.pos == x2 && ay.pos == y2 && az.pos == z2)
            return count;
        // The nearest crossing goes first, ties in the order z, y, x. From (0, 0, 0) to (1, 1, 0)
        // the line therefore passes (0, 1, 0).
        map_protocol_axis* next = (az.acc <= ax.acc && az.acc <= ay.acc) ? &az : (ax.acc < ay.acc ? &ax : &ay);
        if (!map_protocol_step(next))
            return count;
    }
}
