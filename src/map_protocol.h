#pragma once
// The map seen in the protocol frame, the wire's: x, y horizontal, z down
// from the top (0) to the water layer (63). What both sides compute from
// protocol coordinates lives here, so they compute it alike.

// Solid-cell test of a point, for a player's box: outside the map sideways
// or below the bottom is solid, above the top is empty, the water layer
// reads as the one above it.
bool map_protocol_solid(float x, float y, float z);
// The cells of a block line from (x1, y1, z1) to (x2, y2, z2), at most 64;
// out holds at least 64 cells of x, y, z, or is null.
int map_protocol_line(int x1, int y1, int z1, int x2, int y2, int z2, int (*out)[3]);
