// Fuzzes what reaches the master from outside: the input is an
// announcement body, a server's answer to the check and an If-None-Match
// value at once. An announcement or answer that parses holds texts within
// the client's lengths, free of control bytes, and counts within their
// ranges; the page built from an answer holds no markup from it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "master.h"

static bool fuzz_text_ok(const std::string& s, size_t max) {
    if (s.size() > max)
        return false;
    for (unsigned char c : s)
        if (c < 32 || c == 127)
            return false;
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        log_threshold(LOG_LEVEL_FATAL);
        ready = true;
    }
    std::string_view text((const char*)data, size);

    master_announcement a;
    std::string error;
    if (master_parse_announcement(text, &a, &error)) {
        if (a.port == 0 || a.players_max < 1 || a.players_max > 255 || a.players_current < 0 ||
            a.players_current > a.players_max || !fuzz_text_ok(a.name, SERVERLIST_NAME_MAX) || a.name.empty() ||
            !fuzz_text_ok(a.map, SERVERLIST_MAP_MAX) || !fuzz_text_ok(a.game_mode, SERVERLIST_MODE_MAX) ||
            !(a.country.empty() || a.country.size() == 2))
            abort();
    } else if (error.empty()) {
        abort();
    }

    master_report r;
    if (master_parse_report(text, &r, &error)) {
        if (size >= MASTER_ANSWER_MAX || r.players_current < 0 || r.players_current > r.players_max ||
            !fuzz_text_ok(r.name, SERVERLIST_NAME_MAX) || !fuzz_text_ok(r.map, SERVERLIST_MAP_MAX) ||
            !fuzz_text_ok(r.game_mode, SERVERLIST_MODE_MAX))
            abort();
        std::string identifier = "zorv://127.0.0.1:1", country = "DE";
        master_page_row row{&r, &identifier, &country};
        std::string page = master_page_html(&row, 1);
        std::string escaped;
        master_html_text(&escaped, r.name);
        if (page.find(escaped) == std::string::npos || escaped.find_first_of("<>\"'") != std::string::npos)
            abort();
    }

    master_etag_matches(text, "\"0123456789abcdef\"");
    return 0;
}
