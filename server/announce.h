#pragma once
// Announcements to master servers, one worker thread per master.
#include <cstdint>

// A --master URL ("http://HOST[:PORT][/PATH]"); false for a bad one or too many.
bool announce_add_master(const char* url);
void announce_start(void);
// Once per tick: hands a changed description (players, map, mode) to the workers.
void announce_update(void);
void announce_stop(void);
// Looks up the masters' IPv4 addresses (each worker does before it posts;
// the lookup may wait on DNS, so never from the game loop).
void announce_resolve_masters(void);
// The address (host byte order) is one a master was found at: the master
// asks a server about itself with "HELLOLAN", which is otherwise answered
// only on the LAN. Any thread; never waits.
bool announce_from_master(uint32_t address);
// Tests: no masters, no addresses.
void announce_reset(void);
