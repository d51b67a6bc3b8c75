// quarrytide-server: hosts one match over ENet. docs/hosting.md has the
// options, the config file, the console and the rules.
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
#include "moderation.h"
#include "options.h"
#include "rotation.h"
#include "server.h"
#include "world.h"


// Starts the server, runs it at 60 ticks a second and shuts it down again. main reads the options,
// sets up the log and the signals, and loads a map before it opens the network, because a new
// connection is sent a snapshot of the world at once. The loop then lives on server_running, which
// this handler and the console's "quit" clear. The handler does nothing else, so the teardown runs
// in main's normal flow.
static void main_on_signal(int) {
    server_running = false;
}

// Returns false (after the messages) on a bad option or config file.
static bool main_parse(int argc, char** argv, options_result* r) {
    std::vector<std::string> errors;
    bool ok = options_parse(argc, argv, r, &errors);
    // Help wins over bad options: it exits with 0 before any error is printed.
    if (r->help) {
        fputs(options_usage(), stdout);
        exit(0);
    }
    for (const std::string& e : errors)
        fprintf(stderr, "quarrytide-server: %s\n", e.c_str());
    if (!ok)
        fprintf(stderr, "quarrytide-server: --help lists the options\n");
    return ok;
}

// Exit codes: 2 for bad options, 1 when no map or network could be started, 0 otherwise.
int main(int argc, char** argv) {
    options_result options;
    if (!main_parse(argc, argv, &options))
        return 2;
    if (options.check_only) {
        printf("%s: the options are good\n",
               options.config_path.empty() ? "quarrytide-server" : options.config_path.c_str());
        return 0;
    }
    log_threshold(server_opts.log_level);
    const char* log_path = options.log_path.empty() ? nullptr : options.log_path.c_str();
    FILE* log_file = log_path ? fopen(log_path, "a") : nullptr;
    // Not fatal: the server runs on without the file.
    if (log_path && !log_file)
        LOG_WARN("cannot open log file %s", log_path);
    if (log_file) {
        // Line buffering puts each finished line into the file at once; it must be set before the
        // first write.
        setvbuf(log_file, nullptr, _IOLBF, 0);
        log_to_file(log_file);
    }
    srand((unsigned)time(nullptr));
    signal(SIGINT, main_on_signal);
    signal(SIGTERM, main_on_signal);
    // Writing to a closed pipe or socket then returns an error instead of ending the process.
    signal(SIGPIPE, SIG_IGN);

    rotation_init(options.maps);
    if (!rotation_start())
        return 1;
    moderation_init(options.admin_password, options.bans_path);
    match_init();
    if (!net_init())
        return 1;
    bots_add(server_opts.bots);
    console_init();
    announce_update();
    announce_start();
    // No real count is -1, and -10 lies far enough back that the first tick already writes the
    // list.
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
        // With 16 ms to go this waits at most 10, then at most the rest; an overdue tick waits 0.
        net_service(wait_ms < 10 ? wait_ms : 10);
        if (!rules_ticker_take(&ticker, clock_ns()))
            continue;
        match_tick(1.0f / rate);
        bots_tick(1.0f / rate);
        announce_update();
        net_flush();
        // The result can be ignored, since "quit" also clears the flag the loop tests.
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
        // The log lets go of the file before it is closed, so a later message cannot reach a
        // closed stream.
        log_to_file(nullptr);
        fclose(log_file);
    }
    return 0;
}
