// Program-wide state of the server: the options and the running flag, and
// the number parser the command line and the console share.
#include <cstdlib>

#include "server.h"

server_options server_opts;
bool server_running = true;

bool server_number(const char* text, long min, long max, long* out) {
    char* end = nullptr;
    long v = text ? strtol(text, &end, 10) : 0;
    if (!text || !text[0] || *end || v < min || v > max)
        return false;
    *out = v;
    return true;
}

