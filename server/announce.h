#pragma once
// Announcements to master servers, one worker thread per master.

// A --master URL ("http://HOST[:PORT][/PATH]"); false for a bad one or too many.
bool announce_add_master(const char* url);
void announce_start(void);
// Once per tick: hands a changed description (players, map, mode) to the workers.
void announce_update(void);
void announce_stop(void);
