// The operator's console on standard input, one command a line. Also how
// tests drive the server. Output goes to the log.
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bans.h"
#include "bots.h"
#include "chat.h"
#include "combat.h"
#include "console.h"
#include "join.h"
#include "log.h"
#include "map.h"
#include "match.h"
#include "moderation.h"
#include "movement.h"
#include "net.h"
#include "rotation.h"
#include "server.h"
#include "world.h"

// Console state: whether standard input is still open, and what was read
// of it but not run yet.
static bool console_open = true;
// Holds raw bytes that may end in an unfinished line. console_poll appends at most 4096 bytes at a
// time, and only while the size is below CONSOLE_BUFFER_MAX, so it can pass that bound by less
// than one read.
static std::string console_pending;

void console_init(void) {
    console_open = true;
    console_pending.clear();
}

// Splits off the first word; `rest` gets what follows, without leading spaces.
static std::string console_word(const char* line, const char** rest) {
    while (*line == ' ' || *line == '\t')
        line++;
    const char* end = line;
    while (*end && *end != ' ' && *end != '\t')
        end++;
    // For "kick 3 too loud" the first call returns "kick" and leaves `rest` at "3 too loud"; a
    // second call on that gives "3" and "too loud". `rest` points into the caller's text, so it is
    // valid only as long as that text is. A blank line gives an empty word and a `rest` at the
    // terminator.
    std::string word(line, end);
    while (*end == ' ' || *end == '\t')
        end++;
    *rest = end;
    return word;
}

// Turns the ID word of a command into an occupied slot. The number is checked before it is used as
// an index, and a refusal is logged here, so callers need no message of their own. IDs end at 254
// because 255 is the sender of system chat.
static bool console_player(const std::string& word, long* id) {
    if (!server_number(word.c_str(), 0, 254, id) || server_players[*id].stage == STAGE_FREE) {
        LOG_WARN("console: no player \"%s\"", word.c_str());
        return false;
    }
    return true;
}

// Three numbers X Y Z and nothing else.
static bool console_vec3(const char* text, vec3* out) {
    const char *p1, *p2, *end;
    // The three initialisers run from left to right, so p1 and p2 are set before the next word is
    // read from them.
    std::string xs = console_word(text, &p1), ys = console_word(p1, &p2), zs = console_word(p2, &end);
    // A character left at `end` means a fourth word, which is refused.
    if (xs.empty() || ys.empty() || zs.empty() || *end)
        return false;
    char* e1 = nullptr;
    char* e2 = nullptr;
    char* e3 = nullptr;
    *out = {strtof(xs.c_str(), &e1), strtof(ys.c_str(), &e2), strtof(zs.c_str(), &e3)};
    // Each word must be used up whole, so "12x" fails. strtof also accepts "nan" and "inf" and
    // overflows to infinity, hence the finite checks.
    return !*e1 && !*e2 && !*e3 && std::isfinite(out->x) && std::isfinite(out->y) && std::isfinite(out->z);
}

// The operator turns a player in play to look along `dir` (protocol frame,
// any length): the client is told, and the server takes it as the player's
// orientation until the client reports its own.
static bool console_turn(int id, vec3 dir) {
    server_player* p = &server_players[id];
    float length = vec3_length(dir);
    // The comparison is written negated so that a length that is not a number is refused along
    // with a zero one. It also protects the division below.
    if (p->stage != STAGE_JOINED || !p->alive || p->team >= 2 || !(length > 1e-6f))
        return false;
    // Stored at unit length: 0 0 5 has length 5 and becomes 0 0 1.
    p->orientation = vec3_scale(dir, 1.0f / length);
    net_send(id, PacketOrientationData{p->orientation.x, p->orientation.y, p->orientation.z});
    return true;
}

// Loads a map by seed or by file and restarts the match on it. The choice is recorded in
// server_opts only after a successful load, so a failed one leaves the options describing the map
// still in play.
static void console_map(const char* arg) {
    long seed;
    bool ok;
    // Whatever reads as a number in the 32-bit range is taken as a seed, even if a file has that
    // name.
    if (server_number(arg, 0, 0xFFFFFFFFL, &seed)) {
        ok = world_load("", (uint32_t)seed);
        if (ok) {
            // With the path empty, a later reload through the "mode" command generates the map
            // from the seed again.
            server_opts.map_path[0] = 0;
            server_opts.seed = (uint32_t)seed;
        }
    } else {
        ok = world_load(arg, 0);
        if (ok)
            snprintf(server_opts.map_path, sizeof(server_opts.map_path), "%s", arg);
    }
    if (ok)
        match_start();
    else
        LOG_WARN("console: map \"%s\" not loaded; the match goes on", arg);
}

// "ban ADDRESS[/24] MINUTES [REASON]", minutes 0 for good.
static void console_ban(const char* rest) {
    const char *after_address, *reason;
    std::string address = console_word(rest, &after_address), minutes = console_word(after_address, &reason);
    uint32_t network = 0;
    uint8_t bits = 0;
    long m = 0;
    // The upper limit of 5256000 minutes is 3650 days.
    if (!bans_parse_address(address.c_str(), &network, &bits) || !server_number(minutes.c_str(), 0, 5256000, &m)) {
        LOG_WARN("console: ban wants ADDRESS[/24] MINUTES [REASON] (0 minutes: for good)");
        return;
    }
    int64_t now = moderation_wall_clock();
    // Ends are kept in seconds: 30 minutes give now + 1800, while 0 is stored as it is and means a
    // ban without end.
    int64_t until = m ? now + m * 60 : 0;
    bans_add(network, bits, until, reason[0] ? reason : "banned by the operator", now);
    LOG_INFO("console: %s banned until %s", bans_address_text(network, bits).c_str(), bans_time_text(until).c_str());
    // Who plays from there now goes too.
    for (int id = 0; id < 256; id++) {
        // Each slot's address is looked up in the ban list, which by now holds the new entry, so a
        // /24 ban reaches its whole network. Slots with address 0 are passed over.
        const bans_entry* ban = net_address(id) ? moderation_banned(net_address(id)) : nullptr;
        if (ban && server_players[id].stage != STAGE_FREE)
            join_refuse(id, moderation_ban_notice(*ban).c_str(), NETWORK_REASON_BANNED);
    }
}

static void console_bans(void) {
    const std::vector<bans_entry>& list = bans_list();
    LOG_INFO("%zu bans", list.size());
    for (const bans_entry& e : list)
        LOG_INFO("  %s until %s: %s", bans_address_text(e.network, e.bits).c_str(), bans_time_text(e.until).c_str(),
                 e.reason.c_str());
}

// Runs one line, without its newline. The line is logged before it runs, so whatever the command
// logs follows it. Bad arguments end in a warning and change nothing in the match.
void console_command(const char* line) {
    const char* rest;
    std::string cmd = console_word(line, &rest);
    long id, r, g, b;
    if (cmd.empty())
        return;
    LOG_INFO("console: %s", line);
    if (cmd == "say") {
        if (rest[0])
            chat_system(rest);
    } else if (cmd == "kick") {
        const char* reason;
        std::string who = console_word(rest, &reason);
        if (console_player(who, &id))
            join_kick((int)id, reason);
    } else if (cmd == "kill") {
        // The player counts as their own killer, and the respawn delay is the default one for
        // their team.
        if (console_player(rest, &id))
            combat_kill((int)id, (int)id, KILL_FALL);
    } else if (cmd == "move") {
        const char* numbers;
        std::string who = console_word(rest, &numbers);
        vec3 at;
        // console_player logs its own refusal, so this warning is left for a bad position or a
        // failed placement. `at` is used only once console_vec3 has filled it.
        if (console_player(who, &id) && (!console_vec3(numbers, &at) || !movement_place((int)id, at)))
            LOG_WARN("console: move wants a player in play and a position X Y Z");
    } else if (cmd == "turn") {
        const char* numbers;
        std::string who = console_word(rest, &numbers);
        vec3 dir;
        if (console_player(who, &id) && (!console_vec3(numbers, &dir) || !console_turn((int)id, dir)))
            LOG_WARN("console: turn wants a player in play and a look direction X Y Z");
    } else if (cmd == "restock") {
        if (console_player(rest, &id))
            combat_restock((int)id);
    } else if (cmd == "fog") {
        const char *p1, *p2, *p3;
        std::string rs = console_word(rest, &p1), gs = console_word(p1, &p2), bs = console_word(p2, &p3);
        // The range checks come first, so the casts to uint8_t below cannot lose anything.
        if (server_number(rs.c_str(), 0, 255, &r) && server_number(gs.c_str(), 0, 255, &g) &&
            server_number(bs.c_str(), 0, 255, &b))
            match_set_fog(PacketColor{(uint8_t)r, (uint8_t)g, (uint8_t)b});
        else
            LOG_WARN("console: fog wants three numbers 0..255");
    } else if (cmd == "map") {
        if (rest[0])
            console_map(rest);
        else
            LOG_WARN("console: map wants a seed or a file");
    } else if (cmd == "next") {
        rotation_next();
    } else if (cmd == "ban") {
        console_ban(rest);
    } else if (cmd == "unban") {
        uint32_t network = 0;
        uint8_t bits = 0;
        if (!bans_parse_address(rest, &network, &bits))
            LOG_WARN("console: unban wants ADDRESS[/24]");
        else if (!bans_remove(network, bits, moderation_wall_clock()))
            LOG_WARN("console: no ban of %s", bans_address_text(network, bits).c_str());
        else
            LOG_INFO("console: lifted the ban of %s", bans_address_text(network, bits).c_str());
    } else if (cmd == "bans") {
        console_bans();
    } else if (cmd == "mode") {
        std::string m = rest;
        if (m != "ctf" && m != "tc") {
            LOG_WARN("console: mode is ctf or tc");
            return;
        }
        // The mode is set before the map is loaded again, so that match_start begins under the new
        // one. The path and seed are those console_map last recorded, if it was used.
        match_set_mode(m == "ctf" ? GAMEMODE_CTF : GAMEMODE_TC);
        if (world_load(server_opts.map_path, server_opts.seed))
            match_start();
    } else if (cmd == "bots") {
        if (server_number(rest, 1, 64, &id))
            bots_add((int)id);
        else
            LOG_WARN("console: bots wants a count 1..64");
    } else if (cmd == "corrupt") {
        // Test aid: the maps loaded from now on are sent so that they do not load.
        if (!world_corrupt_mode(rest, &server_opts.corrupt_map))
            LOG_WARN("console: corrupt is off, zlib or vxl");
    } else if (cmd == "status") {
        std::string s;
        match_status(&s);
        LOG_INFO("%s", s.c_str());
    } else if (cmd == "mapcrc") {
        LOG_INFO("map solid crc32 0x%08X, colour crc32 0x%08X", map_solid_crc(), map_color_crc());
    } else if (cmd == "quit") {
        // Clearing the flag stops console_run_pending before its next line, makes console_poll
        // return false and ends the main loop.
        server_running = false;
    } else if (cmd == "help") {
        LOG_INFO("commands: say TEXT, kick ID [REASON], kill ID, restock ID, fog R G B, "
                 "move ID X Y Z, turn ID X Y Z (a look direction), map SEED|FILE, next, mode ctf|tc, bots N, ban ADDRESS[/24] MINUTES [REASON], "
                 "unban ADDRESS[/24], bans, corrupt off|zlib|vxl, status, mapcrc, quit");
    } else {
        LOG_WARN("console: unknown command \"%s\" (try help)", cmd.c_str());
    }
}

// Commands run per call (once a tick), so a console that never runs dry
// cannot stall the game; what waits stays buffered, up to a bound.
constexpr int CONSOLE_LINES_PER_POLL = 2;
// Once this much is waiting, console_poll stops reading and the rest stays in the pipe or terminal
// until lines have been run.
constexpr size_t CONSOLE_BUFFER_MAX = 64 * 1024;

// Runs up to the per-call number of complete lines from the buffer.
static void console_run_pending(void) {
    // server_running is tested before each line, so commands queued behind "quit" do not run.
    for (int done = 0; done < CONSOLE_LINES_PER_POLL && server_running;) {
        size_t end = console_pending.find('\n');
        if (end == std::string::npos)
            break;
        std::string line = console_pending.substr(0, end);
        // The line is already a copy, so the buffer can be shortened before the command runs.
        console_pending.erase(0, end + 1);
        if (line.size() > 1024)
            line.resize(1024);  // an overlong line is cut, not kept growing
        // Accepts input with CR LF line ends, where the CR would otherwise become part of the last
        // argument.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        console_command(line.c_str());
        done++;
    }
}

// Works off the backlog first, then does at most one read and runs lines again, so a call that
// reads can run up to 2 + 2 = 4 lines.
bool console_poll(void) {
    console_run_pending();
    // A full buffer without a newline would block the console for good: nothing in it can run, and
    // reading stops at this size.
    if (console_pending.size() >= CONSOLE_BUFFER_MAX && console_pending.find('\n') == std::string::npos) {
        LOG_WARN("console: a line of more than %zu bytes dropped", CONSOLE_BUFFER_MAX);
        console_pending.clear();
    }
    if (!console_open || !server_running || console_pending.size() >= CONSOLE_BUFFER_MAX)
        return server_running;
    pollfd p = {STDIN_FILENO, POLLIN, 0};
    // The timeout of 0 keeps the game tick from waiting. POLLHUP counts as readable so that the
    // read below gets to see the end of the input.
    if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP)))
        return server_running;
    char buf[4096];
    ssize_t n = read(STDIN_FILENO, buf, sizeof(buf));
    // Only reading stops here; complete lines still in the buffer are run by the following calls.
    if (n <= 0) {
        console_open = false;  // no console (closed or detached): keep serving
        return server_running;
    }
    console_pending.append(buf, (size_t)n);
    console_run_pending();
    return server_running;
}
