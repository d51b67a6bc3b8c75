#pragma once
// The match: its mode, fog and teams, the fixed-rate tick that drives every
// module, the end of a match and the start of the next, and the status.
#include <cstdint>
#include <string>

#include "network_packets.h"

// Program start: the match's first state, and the core's physics on the server's clock.
void match_init(void);
// A fresh match on the current map: everyone downloads it again and chooses anew.
void match_start(void);
// One game tick of dt seconds.
void match_tick(float dt);
// A team has won: the next match starts after a pause.
void match_finish(const char* winner);
// True from a win to the next match's start: no more captures count.
bool match_over(void);
uint8_t match_mode(void);
// The mode the next match is played in.
void match_set_mode(uint8_t mode);
void match_set_fog(PacketColor c);
const char* match_team_name(uint8_t team);
// The state a player gets once the map is down.
PacketStateData match_state_for(int id);
// The console's "status": the match, then one line per slot.
void match_status(std::string* out);
