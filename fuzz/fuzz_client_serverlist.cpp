// Fuzzes the master list's JSON fill-in: any document either gives no
// servers or entries whose texts are cut and terminated inside their
// fields; the total of players is the clamped sum of the entries'.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "hud_serverlist.h"

namespace {

void fuzz_check_entry(const serverlist_entry& e) {
    if (strnlen(e.name, sizeof(e.name)) >= sizeof(e.name) || strnlen(e.map, sizeof(e.map)) >= sizeof(e.map) ||
        strnlen(e.game_mode, sizeof(e.game_mode)) > SERVERLIST_MODE_MAX ||
        strnlen(e.identifier, sizeof(e.identifier)) >= sizeof(e.identifier) ||
        strnlen(e.country, sizeof(e.country)) >= sizeof(e.country))
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        log_threshold(LOG_LEVEL_FATAL);
        ready = true;
    }
    std::vector<serverlist_entry> entries;
    int total = hud_serverlist_parse(std::span<const uint8_t>(data, size), &entries);
    long long sum = 0;
    for (const serverlist_entry& e : entries) {
        fuzz_check_entry(e);
        sum = std::clamp<long long>(sum + e.players_current, INT32_MIN, INT32_MAX);
    }
    if (sum != total)
        abort();
    return 0;
}
