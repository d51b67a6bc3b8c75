#pragma once
// The map rotation: the config's [maps] in order, each a VXL file or a
// generated seed with its mode. Without a [maps] section the one map of
// --map or --seed is the whole rotation, and a match that ends starts
// again on it as it always did. A map that does not load is skipped with
// an ERROR and the rotation goes on to the next.
#include <string>
#include <vector>

#include "options.h"

// Program start: the rotation (empty: the one map of the options).
void rotation_init(const std::vector<options_map>& maps);
// The first map that loads, in order; false when none does.
bool rotation_start(void);
// The match has ended (or an admin's /next): the next map that loads, then
// a fresh match on it. A rotation of one map restarts the match on it.
void rotation_next(void);
// An admin's /map NAME: that map, then on from there. False, with the
// match going on, for a name not in the rotation or a map that does not load.
bool rotation_go(const std::string& name, std::string* why);
// An admin's /restart: the current map loaded again, a fresh match.
void rotation_restart(void);
// "hills (seed 1, ctf)", and every name in order.
std::string rotation_describe_current(void);
std::string rotation_names(void);
