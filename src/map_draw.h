#pragma once
// The GL half of the map module, kept out of the core's map.h.

// Draws the damage marks of the blocks being shot, in the world's frame.
void map_damage_draw(void);
