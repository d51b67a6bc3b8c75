#pragma once
// The match's objectives: the two intels and bases of CTF, the territories
// of TC, in the state records the clients get when they join.
#include "network_packets.h"

// A new match: intels home, territories to their first owners.
void objective_setup(void);
// Once a tick, for the match's mode: pickups, captures, restocks at the
// base or an own territory, and territory progress over dt seconds.
void objective_tick(float dt);
// A carrier who dies or leaves drops the intel where it stands.
void objective_intel_drop(int id);
const PacketCtfState& objective_ctf(void);
const PacketTcState& objective_tc(void);
