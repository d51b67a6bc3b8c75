#pragma once
// A player's block actions, checked against what the player could do
// (item, reach, pace, blocks in hand) before the world applies them.
#include "network_packets.h"

bool blocks_edit(int id, PacketBlockEdit e);
bool blocks_line(int id, PacketBlockLine l);
