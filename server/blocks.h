#pragma once
// A player's block actions, checked against what the player could do
// (item, reach, pace, blocks in hand, nobody in the cell) before the world
// applies them.
#include "network_packets.h"

bool blocks_edit(int id, PacketBlockEdit e);
bool blocks_line(int id, PacketBlockLine l);
// The first living player whose body fills the map cell, or -1: nobody
// builds inside a player.
int blocks_cell_occupant(int x, int y, int z);
