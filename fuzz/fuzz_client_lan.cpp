// Fuzzes LAN discovery answers: after six bytes of sender address and port
// the input is the datagram. An answer that is a JSON object fills an
// entry whose texts are terminated inside their fields, marked "LAN" and
// named by the sender; anything else leaves the entry untouched. Ping
// answers are told apart from everything else.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "ping.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = false;
    if (!ready) {
        log_threshold(LOG_LEVEL_FATAL);
        ready = true;
    }
    if (size < 6)
        return 0;
    uint32_t address;
    uint16_t port;
    memcpy(&address, data, 4);
    memcpy(&port, data + 4, 2);
    std::span<const uint8_t> datagram(data + 6, size - 6);
    serverlist_entry e, before;
    memset(&e, 0x5A, sizeof(e));
    before = e;
    if (ping_lan_entry(datagram, address, port, 17, &e)) {
        if (strnlen(e.name, sizeof(e.name)) >= sizeof(e.name) || strnlen(e.map, sizeof(e.map)) >= sizeof(e.map) ||
            strnlen(e.game_mode, sizeof(e.game_mode)) > SERVERLIST_MODE_MAX ||
            strnlen(e.identifier, sizeof(e.identifier)) >= sizeof(e.identifier) || strcmp(e.country, "LAN") != 0 ||
            e.ping != 17 || strncmp(e.identifier, "zorv://", 7) != 0)
            abort();
    } else if (memcmp(&e, &before, sizeof(e)) != 0) {
        abort();
    }
    bool answer = ping_is_answer(datagram);
    bool hi = datagram.size() >= 2 && datagram[0] == 'H' && datagram[1] == 'I' &&
              (datagram.size() == 2 || (datagram.size() == 3 && datagram[2] == 0));
    if (answer != hi)
        abort();
    return 0;
}
