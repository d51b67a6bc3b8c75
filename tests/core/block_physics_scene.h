#pragma once
// One scene for the client's and the server's block physics: towers with a
// bridge and a hanging lamp, a tree and a cross on flat ground, the edits
// the server broadcasts, and what must be left of the scene afterwards.
// Both sides are tested against the same result, so they cannot disagree.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "map.h"
#include "network_packets.h"

namespace bp {

constexpr int X0 = 60, X1 = 132, Z0 = 60, Z1 = 132;  // the scene's columns
constexpr uint32_t STONE = 0x00808080, AIR = 0xFFFFFFFFu;

// The scene's columns as they were, put back on destruction (the server
// tests share one generated map).
struct region_keeper {
    std::vector<uint32_t> saved;
    region_keeper() {
        for (int y = 0; y < 64; y++)
            for (int z = Z0; z < Z1; z++)
                for (int x = X0; x < X1; x++)
                    saved.push_back(map_get(x, y, z));
    }
    ~region_keeper() {
        size_t i = 0;
        for (int y = 0; y < 64; y++)
            for (int z = Z0; z < Z1; z++)
                for (int x = X0; x < X1; x++)
                    map_set(x, y, z, saved[i++]);
    }
};

inline void column(int x, int z, int y0, int y1) {
    for (int y = y0; y <= y1; y++)
        map_set(x, y, z, STONE);
}

// Render frame. Water at 0, ground at 1, nothing else in the scene's columns.
inline void build(void) {
    for (int y = 0; y < 64; y++)
        for (int z = Z0; z < Z1; z++)
            for (int x = X0; x < X1; x++)
                map_set(x, y, z, y == 0 ? 0x00A05010 : y == 1 ? STONE : AIR);
    column(70, 70, 2, 20);  // two towers, a bridge on top, a lamp under it
    column(80, 70, 2, 20);
    for (int x = 70; x <= 80; x++)
        map_set(x, 21, 70, STONE);
    column(75, 70, 15, 20);
    column(100, 100, 2, 10);  // a tree
    for (int x = 97; x <= 103; x++)
        for (int z = 97; z <= 103; z++)
            for (int y = 11; y <= 13; y++)
                map_set(x, y, z, 0x0000A000);
    column(110, 110, 2, 15);  // a cross
    for (int x = 107; x <= 113; x++)
        map_set(x, 15, 110, STONE);
}

// Protocol frame (z = 63 - height), actions 1 destroy, 2 dig, 3 grenade.
inline std::vector<PacketBlockEdit> edits(void) {
    return {
        {9, 1, 70, 70, 63 - 21},   // the bridge loses the first tower's top
        {9, 1, 80, 70, 63 - 10},   // the second tower is cut halfway
        {9, 2, 100, 100, 63 - 9},  // the tree's trunk is dug through
        {9, 1, 75, 70, 63 - 15},   // already falling: nothing more happens
        {9, 3, 110, 110, 63 - 14}, // a grenade at the cross
    };
}

inline void expect(int x, int y, int z, bool solid) {
    EXPECT_EQ(!map_is_air(x, y, z), solid) << x << ", " << y << ", " << z;
}

inline void expect_result(void) {
    for (int x = 70; x <= 80; x++)
        expect(x, 21, 70, false);  // the bridge fell
    for (int y = 2; y <= 20; y++) {
        expect(70, y, 70, true);
        expect(80, y, 70, y < 10);
        expect(75, y, 70, false);
    }
    for (int y = 2; y <= 13; y++)
        expect(100, y, 100, y < 8);  // the canopy fell, the stump stands
    expect(97, 12, 97, false);
    for (int y = 2; y <= 15; y++)
        expect(110, y, 110, y < 13);
    for (int x = 107; x <= 113; x++)
        expect(x, 15, 110, false);  // both arms fell
    for (int x = X0; x < X1; x += 7)
        for (int z = Z0; z < Z1; z += 7)
            expect(x, 1, z, true);
}

}  // namespace bp
