#include "player.h"

player players[256];
uint8_t local_player_id = 0;
float player_view_height = 0;
