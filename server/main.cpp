// quarrytide-server: hosts one match over ENet. docs/hosting.md has the
// flags, the console and the rules.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "announce.h"
#include "bots.h"
#include "clock.h"
#include "console.h"
#include "info.h"
#include "log.h"
#include "match.h"
#include "net.h"
#include "server.h"
#include "world.h"


static const char* const main_usage =
    "usage: quarrytide-server [options]\n"
    "  --port N            UDP port (default 32887; 0: any free port, logged)\n"
    "  --bind ADDR         IPv4 address to listen on (default 0.0.0.0)\n"
    "  --map FILE          VXL map to host\n"
    "  --seed N            generate the map from this seed (default 1)\n"
    "  --mode ctf|tc       game mode (default ctf)\n"
    "  --bots N            server-side players (default 0)\n"
    "  --bot-chat S        mean seconds between a bot's chat lines (default: 40-120,\n"
    "                      the first 20-80 s after joining)\n"
    "  --bots-still        test aid: bots stand still and never shoot, build or dig\n"
    "  --max-players N     player slots, bots included (default 32, at most 255)\n"
    "  --per-address N     player slots one IP address may hold (default 4)\n"
    "  --join-timeout S    seconds a connection may take to join (default 120)\n"
    "  --protocol 3|4      the protocol version accepted (default 3)\n"
    "  --refuse CODE       refuse every connection with this disconnect reason\n"
    "  --serverlist FILE   write a server list (master-list JSON) naming this server\n"
    "  --name TEXT         server name for the list and LAN answers\n"
    "  --master URL        announce to the master at this base address\n"
    "                      (http://HOST:PORT; repeat for several masters)\n"
    "  --announce-interval S  seconds between announcements (default 30)\n"
    "  --respawn SECONDS   respawn delay (default 5)\n"
    "  --capture-limit N   intel captures that win a CTF match (default 5)\n"
    "  --capture-time S    seconds one player needs to take a territory (default 20)\n"
    "  --log-level LEVEL   trace, debug, info, warn or error (default info)\n"
    "  --verbose           the same as --log-level debug: every packet is logged\n"
    "  --log FILE          also write the log to FILE\n"
    "  --corrupt-map MODE  test aid: send maps that do not load (zlib: garbage\n"
    "                      compressed bytes; vxl: a valid stream of half a map)\n";

static void main_on_signal(int) {
    server_running = false;
}

// An option's text into a fixed field: refused, not cut, when it does not fit.
static bool main_text(const char* text, char* out, size_t size) {
    if (!text || strlen(text) >= size)
        return false;
    snprintf(out, size, "%s", text);
    return true;
}

// Returns false (after a message) on a bad option.
static bool main_parse(int argc, char** argv, const char** log_path) {
    server_options& o = server_opts;
    snprintf(o.bind, sizeof(o.bind), "0.0.0.0");
    o.port = NETWORK_DEFAULT_PORT;
    o.max_players = 32;
    o.per_address = 4;
    o.join_seconds = (int)RULES_JOIN_SECONDS;
    o.protocol = NETWORK_PROTOCOL_VERSION;
    o.seed = 1;
    o.mode = GAMEMODE_CTF;
    o.respawn_seconds = 5;
    o.capture_limit = 5;
    o.capture_seconds = 20;
    o.log_level = LOG_LEVEL_INFO;
    o.announce_interval = 30;
    snprintf(o.name, sizeof(o.name), "Quarrytide server");
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        long n = 0;
        bool used = true, ok = true;
        if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
            fputs(main_usage, stdout);
            exit(0);
        } else if (!strcmp(a, "--verbose")) {
            o.log_level = LOG_LEVEL_DEBUG;
            used = false;
        } else if (!strcmp(a, "--port")) {
            ok = server_number(v, 0, 65535, &n), o.port = (uint16_t)n;
        } else if (!strcmp(a, "--bind")) {
            ok = main_text(v, o.bind, sizeof(o.bind));
        } else if (!strcmp(a, "--map")) {
            ok = main_text(v, o.map_path, sizeof(o.map_path));
        } else if (!strcmp(a, "--seed")) {
            ok = server_number(v, 0, 0xFFFFFFFFL, &n), o.seed = (uint32_t)n;
        } else if (!strcmp(a, "--mode")) {
            ok = v && (!strcmp(v, "ctf") || !strcmp(v, "tc"));
            o.mode = ok && !strcmp(v, "tc") ? GAMEMODE_TC : GAMEMODE_CTF;
        } else if (!strcmp(a, "--bots")) {
            ok = server_number(v, 0, 254, &n), o.bots = (int)n;
        } else if (!strcmp(a, "--bot-chat")) {
            ok = server_number(v, 1, 3600, &n), o.bot_chat_seconds = (int)n;
        } else if (!strcmp(a, "--bots-still")) {
            o.bots_still = true;
            used = false;
        } else if (!strcmp(a, "--max-players")) {
            ok = server_number(v, 1, SERVER_MAX_SLOTS, &n), o.max_players = (int)n;
        } else if (!strcmp(a, "--per-address")) {
            ok = server_number(v, 1, SERVER_MAX_SLOTS, &n), o.per_address = (int)n;
        } else if (!strcmp(a, "--join-timeout")) {
            ok = server_number(v, 1, 3600, &n), o.join_seconds = (int)n;
        } else if (!strcmp(a, "--protocol")) {
            ok = server_number(v, 3, 4, &n), o.protocol = (uint32_t)n;
        } else if (!strcmp(a, "--refuse")) {
            ok = server_number(v, 1, 0x7FFFFFFF, &n), o.refuse_reason = (uint32_t)n;
        } else if (!strcmp(a, "--serverlist")) {
            ok = main_text(v, o.serverlist_path, sizeof(o.serverlist_path));
        } else if (!strcmp(a, "--name")) {
            ok = v != nullptr;
            if (ok)
                snprintf(o.name, sizeof(o.name), "%s", v);
        } else if (!strcmp(a, "--master")) {
            ok = announce_add_master(v);
        } else if (!strcmp(a, "--announce-interval")) {
            ok = server_number(v, 1, 3600, &n), o.announce_interval = (int)n;
        } else if (!strcmp(a, "--respawn")) {
            ok = server_number(v, 0, 60, &n), o.respawn_seconds = (int)n;
        } else if (!strcmp(a, "--capture-limit")) {
            ok = server_number(v, 1, 255, &n), o.capture_limit = (int)n;
        } else if (!strcmp(a, "--capture-time")) {
            ok = server_number(v, 1, 600, &n), o.capture_seconds = (float)n;
        } else if (!strcmp(a, "--log-level")) {
            o.log_level = log_level_named(v);
            ok = o.log_level >= 0;
        } else if (!strcmp(a, "--corrupt-map")) {
            ok = world_corrupt_mode(v, &o.corrupt_map);
        } else if (!strcmp(a, "--log")) {
            ok = v != nullptr;
            *log_path = v;
        } else {
            fprintf(stderr, "quarrytide-server: unknown option %s\n%s", a, main_usage);
            return false;
        }
        if (!ok) {
            fprintf(stderr, "quarrytide-server: bad value for %s\n%s", a, main_usage);
            return false;
        }
        if (used)
            i++;
    }
    return true;
}

int main(int argc, char** argv) {
    const char* log_path = nullptr;
    if (!main_parse(argc, argv, &log_path))
        return 2;
    log_threshold(server_opts.log_level);
    FILE* log_file = log_path ? fopen(log_path, "a") : nullptr;
    if (log_path && !log_file)
        LOG_WARN("cannot open log file %s", log_path);
    if (log_file) {
        setvbuf(log_file, nullptr, _IOLBF, 0);
        log_to_file(log_file);
    }
    srand((unsigned)time(nullptr));
    signal(SIGINT, main_on_signal);
    signal(SIGTERM, main_on_signal);
    signal(SIGPIPE, SIG_IGN);

    if (!world_load(server_opts.map_path, server_opts.seed))
        return 1;
    match_init();
    if (!net_init())
        return 1;
    bots_add(server_opts.bots);
    console_init();
    announce_update();
    announce_start();
    int last_count = -1;
    double last_list = -10;

    // Fixed 60 Hz game tick on the 64-bit clock; the network is serviced
    // between ticks, the console once a tick.
    constexpr int rate = 60;
    rules_ticker ticker;
    rules_ticker_start(&ticker, clock_ns(), rate);
    while (server_running) {
        int64_t wait_ns = rules_ticker_due_ns(&ticker) - clock_ns();
        int wait_ms = wait_ns > 0 ? (int)(wait_ns / 1000000) : 0;
        net_service(wait_ms < 10 ? wait_ms : 10);
        if (!rules_ticker_take(&ticker, clock_ns()))
            continue;
        match_tick(1.0f / rate);
        bots_tick(1.0f / rate);
        announce_update();
        net_flush();
        console_poll();
        double now = clock_now();
        if (server_opts.serverlist_path[0] && now - last_list >= 1.0) {
            last_list = now;
            if (server_player_count() != last_count) {
                last_count = server_player_count();
                info_write_serverlist(server_opts.serverlist_path);
            }
        }
    }
    LOG_INFO("shutting down");
    announce_stop();
    net_deinit();
    if (log_file) {
        log_to_file(nullptr);
        fclose(log_file);
    }
    return 0;
}
