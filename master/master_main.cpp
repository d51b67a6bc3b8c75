// quarrytide-master: the master list service. See docs/hosting.md.
#include <signal.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log.h"
#include "master.h"
#include "version.h"

// Reads the command line into a master_options, then starts the master and stays in
// master_http_run until SIGINT or SIGTERM sets the stop flag. Settings not named keep their
// defaults, and the first bad argument ends the program before a socket is opened. The order in
// main matters: signals and the descriptor limit are settled before master_init takes the options
// and the HTTP side starts. The exit status is 2 for a bad command line, 1 when master_http_start
// fails and 0 after a stop or --help.
static const char* const main_usage =
    "usage: quarrytide-master [options]\n"
    "  --bind ADDR             IPv4 address to listen on (default 127.0.0.1)\n"
    "  --port N                TCP port (default 32886; 0 picks a free one and logs it)\n"
    "  --client-version TEXT   newest client version served at /quarrytide/version/ (default %s)\n"
    "  --expiry SECONDS        an entry is dropped this long after its last announcement (default 90)\n"
    "  --per-address N         servers listed from one address (default 8)\n"
    "  --per-network N         servers listed from one /24 network (default 16)\n"
    "  --max-servers N         servers in the whole list (default 10000)\n"
    "  --rate N                announcements a second from one address (default 5; 0: no limit)\n"
    "  --burst N               announcements one address may make at once (default 20)\n"
    "  --list-rate N           list, page and version fetches a second from one address\n"
    "                          (default 250; 0: no limit)\n"
    "  --list-burst N          fetches one address may make at once (default 500)\n"
    "  --connections N         open connections in all (default 8192, held below the descriptor limit)\n"
    "  --connections-per-address N  open connections from one address (default 32)\n"
    "  --request-timeout S     seconds a request's head and body may take, and an idle\n"
    "                          connection is kept (default 10)\n"
    "  --threads N             threads serving HTTP (default 4)\n"
    "  --log-level LEVEL       trace, debug, info, warn or error (default info)\n";

// Only sets an atomic flag, as little else may be done in a signal handler. master_http_run tests
// it on each pass and polls for at most 100 ms, so the clean-up runs on the main thread.
static void main_on_signal(int) {
    master_http_stop();
}

// Both limits are included, and *out is written only on success. strtod stops at the first
// character it cannot use, so "10s" leaves `end` at the "s" and is refused.
static bool main_number(const char* text, double min, double max, double* out) {
    char* end = nullptr;
    double v = text ? strtod(text, &end) : 0;
    // The null test must come first, as `end` is only set when strtod ran. An empty string would
    // otherwise read as 0, and NaN would pass both range tests.
    if (!text || !text[0] || *end || !std::isfinite(v) || v < min || v > max)
        return false;
    *out = v;
    return true;
}

// Printable ASCII, as the client compares it byte for byte.
static bool main_version_text(const char* text) {
    if (!text || !text[0] || strlen(text) > 31)
        return false;
    // Space is left out too. Bytes from 128 up fail whether char is signed (negative) or not (over
    // 126).
    for (const char* c = text; *c; c++)
        if (*c < 33 || *c > 126)
            return false;
    return true;
}

// A repeated option keeps its last value. The numeric branches store n even when the check fails,
// so the options may be used only after a true return.
static bool main_parse(int argc, char** argv, master_options* o, int* level) {
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        double n = 0;
        bool ok = true;
        if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
            // main_usage is a printf format with one %s: a literal percent sign in it would have
            // to be doubled.
            printf(main_usage, VERSION_TEXT);
            exit(0);
        } else if (!strcmp(a, "--bind")) {
            uint32_t ip;
            ok = v && master_parse_ipv4(v, &ip);
            if (ok)
                o->bind = v;
        } else if (!strcmp(a, "--port")) {
            // The floor test refuses 80.5; the integer options below drop a fraction in the cast
            // instead, so 8.9 becomes 8.
            ok = main_number(v, 0, 65535, &n) && n == std::floor(n), o->port = (uint16_t)n;
        } else if (!strcmp(a, "--client-version")) {
            ok = main_version_text(v);
            if (ok)
                o->client_version = v;
        } else if (!strcmp(a, "--expiry")) {
            ok = main_number(v, 1, 86400, &n), o->expiry_seconds = n;
        } else if (!strcmp(a, "--per-address")) {
            ok = main_number(v, 1, 1000, &n), o->per_address = (int)n;
        } else if (!strcmp(a, "--per-network")) {
            ok = main_number(v, 1, 100000, &n), o->per_network = (int)n;
        } else if (!strcmp(a, "--list-rate")) {
            ok = main_number(v, 0, 1e6, &n), o->list_rate = n;
        } else if (!strcmp(a, "--list-burst")) {
            ok = main_number(v, 1, 1e6, &n), o->list_burst = n;
        } else if (!strcmp(a, "--connections")) {
            ok = main_number(v, 16, 1000000, &n), o->max_connections = (int)n;
        } else if (!strcmp(a, "--connections-per-address")) {
            ok = main_number(v, 1, 1000000, &n), o->connections_per_address = (int)n;
        } else if (!strcmp(a, "--request-timeout")) {
            ok = main_number(v, 1, 3600, &n), o->request_timeout = n;
        } else if (!strcmp(a, "--threads")) {
            ok = main_number(v, 1, 64, &n), o->threads = (int)n;
        } else if (!strcmp(a, "--max-servers")) {
            ok = main_number(v, 1, 1000000, &n), o->max_servers = (int)n;
        } else if (!strcmp(a, "--rate")) {
            ok = main_number(v, 0, 1e6, &n), o->rate = n;
        } else if (!strcmp(a, "--burst")) {
            ok = main_number(v, 1, 1e6, &n), o->burst = n;
        } else if (!strcmp(a, "--log-level")) {
            *level = log_level_named(v);
            ok = *level >= 0;
        } else {
            fprintf(stderr, "quarrytide-master: unknown option %s\n", a);
            fprintf(stderr, main_usage, VERSION_TEXT);
            return false;
        }
        if (!ok) {
            fprintf(stderr, "quarrytide-master: bad value for %s\n", a);
            fprintf(stderr, main_usage, VERSION_TEXT);
            return false;
        }
        i++;
    }
    return true;
}

int main(int argc, char** argv) {
    master_options options;
    int level = LOG_LEVEL_INFO;
    if (!main_parse(argc, argv, &options, &level))
        return 2;
    log_threshold(level);
    signal(SIGINT, main_on_signal);
    signal(SIGTERM, main_on_signal);
    signal(SIGPIPE, SIG_IGN);
    // Every open connection holds a descriptor: take all the system allows.
    rlimit files{};
    // Must come before master_http_start, which holds its connection cap 64 below the soft limit:
    // at a limit of 1024, the default 8192 connections would shrink to 960.
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    master_init(options);
    if (!master_http_start())
        return 1;
    master_http_run();
    LOG_INFO("shutting down");
    return 0;
}
