#pragma once
// The ban list: addresses or /24 networks, each until a time (or for
// good) with a reason. Kept in a file (one ban a line: "ADDRESS[/24]
// UNTIL REASON", UNTIL a UTC time as 2027-01-02T07:30:00Z or "never"),
// read at start and rewritten atomically on every change. Times are the
// wall clock's Unix seconds, passed in so that tests choose them.
#include <cstdint>
#include <string>
#include <vector>

struct bans_entry {
    uint32_t network;  // host byte order, the bits past `bits` zero
    uint8_t bits;      // 32: one address; 24: a /24 network
    int64_t until;     // Unix seconds; 0: for good
    std::string reason;
};

// Program start: the file's bans (a missing file is an empty list). A line
// that cannot be read gets an ERROR naming it and is dropped; expired
// bans are dropped too.
void bans_load(const char* path, int64_t now);
// Tests: an empty list with no file.
void bans_reset(void);
// The ban covering `address` (host order) at `now`, or null.
const bans_entry* bans_find(uint32_t address, int64_t now);
// Bans the network (replacing a ban of the same network) and rewrites the
// file; false when the file could not be written (the ban holds anyway).
bool bans_add(uint32_t network, uint8_t bits, int64_t until, const std::string& reason, int64_t now);
// Lifts the ban of exactly this network; false when there is none.
bool bans_remove(uint32_t network, uint8_t bits, int64_t now);
const std::vector<bans_entry>& bans_list(void);

// "A.B.C.D" or "A.B.C.D/24" (the host part of a /24 is cleared).
bool bans_parse_address(const char* text, uint32_t* network, uint8_t* bits);
// "A.B.C.D" or "A.B.C.0/24".
std::string bans_address_text(uint32_t network, uint8_t bits);
// "2027-01-02T07:30:00Z", or "never" for 0.
std::string bans_time_text(int64_t until);
