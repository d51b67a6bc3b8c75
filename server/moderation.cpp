/*
 * Parses chat lines that start with '/' and carries out the command they name. moderation_chat
 * splits off the command name and passes the rest of the line to a handler, which takes its
 * arguments from the front word by word and answers through moderation_reply. A successful /login
 * sets the slot's admin flag, which the dispatcher checks before an admin command runs and
 * moderation_leave clears. Bans are timed in wall-clock Unix seconds, login tries on clock_now.
 * moderation_init has to run first: until then the password is empty and no login matches.
 */
#include "moderation.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "chat.h"
#include "clock.h"
#include "join.h"
#include "log.h"
#include "match.h"
#include "net.h"
#include "rotation.h"
#include "server.h"
#include "votekick.h"

constexpr int MODERATION_TRIES = 3;            // wrong passwords an address may try...
constexpr double MODERATION_TRY_WINDOW = 60;   // ...within this many seconds
constexpr size_t MODERATION_PASSWORD_MAX = 64;  // as the config file allows

// Program lifetime: the password, and the wrong tries per address.
static std::string moderation_password;
// One entry per address, made at its first wrong password. It belongs to the address, not the
// slot, so leaving and joining again does not clear the count.
struct moderation_tries {
    uint32_t address;
    double since;  // the first wrong try of the window
    int count;
};
static std::vector<moderation_tries> moderation_tried;
// Zero means the real clock is used. moderation_reset leaves this alone, so a time set before
// moderation_init also governs the loading of the bans.
static int64_t moderation_fixed_wall_clock;
// Connection lifetime: cleared when the slot is freed.
static bool moderation_admin[256];

void moderation_set_wall_clock(int64_t unix_seconds) {
    moderation_fixed_wall_clock = unix_seconds;
}

int64_t moderation_wall_clock(void) {
    return moderation_fixed_wall_clock ? moderation_fixed_wall_clock : (int64_t)time(nullptr);
}

void moderation_init(const std::string& admin_password, const std::string& bans_path) {
    // The reset comes first because it clears the password and the ban list that the next lines
    // fill.
    moderation_reset();
    moderation_password = admin_password;
    bans_load(bans_path.c_str(), moderation_wall_clock());
    if (moderation_password.empty())
        LOG_INFO("no admin-password in the config: nobody can /login");
}

void moderation_reset(void) {
    moderation_password.clear();
    moderation_tried.clear();
    memset(moderation_admin, 0, sizeof(moderation_admin));
    votekick_reset();
    bans_reset();
}

bool moderation_is_admin(int id) {
    return id >= 0 && id < 256 && moderation_admin[id];
}

void moderation_leave(int id) {
    // Slots are reused: without this the next player to get this id would be an admin.
    moderation_admin[id] = false;
    votekick_leave(id);
}

void moderation_tick(double now) {
    votekick_tick(now);
}

const bans_entry* moderation_banned(uint32_t address) {
    return bans_find(address, moderation_wall_clock());
}

std::string moderation_ban_notice(const bans_entry& ban) {
    std::string text = ban.reason.empty() ? "Banned" : "Banned: " + ban.reason;
    // "Banned: " takes 8 of the 16 characters, so 8 are left for the reason: "spamming chat" is
    // shown as "Banned: spamming".
    return text.substr(0, 16);  // what a client keeps of a disconnect reason
}

// --- Words of a command line -----------------------------------------------------------

// The next blank-separated word of *rest; *rest moves past it and its blanks.
static std::string moderation_word(const char** rest) {
    // With "7  30 spam" this returns "7" and leaves *rest at "30 spam". At the end of the line the
    // word is empty and *rest points at the terminator, so callers can test rest[0] for a missing
    // argument.
    const char* s = *rest;
    while (*s == ' ')
        s++;
    const char* end = s;
    while (*end && *end != ' ')
        end++;
    std::string word(s, end);
    while (*end == ' ')
        end++;
    *rest = end;
    return word;
}

static std::string moderation_lower(std::string s) {
    // tolower is undefined for negative values other than EOF, and a plain char above 127 may be
    // negative, hence the cast to unsigned char.
    for (char& c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

// A line that starts with '/': its command's name in lower case, and
// *rest moved to the arguments.
static bool moderation_command_name(const char* text, const char** rest, std::string* name) {
    *rest = text;
    // "  /Kick 7 spam" gives the name "kick" and the arguments "7 spam". A lone "/" still counts
    // as a command, with an empty name that moderation_chat answers as unknown.
    while (**rest == ' ')
        (*rest)++;
    if (**rest != '/')
        return false;
    (*rest)++;
    *name = moderation_lower(moderation_word(rest));
    return true;
}

bool moderation_secret_line(const char* text) {
    const char* rest;
    std::string name;
    // Uses the same parser as moderation_chat, so leading blanks or capitals, as in " /LOGIN x",
    // are recognised here exactly as they are there.
    return moderation_command_name(text, &rest, &name) && name == "login";
}

static void moderation_reply(int id, const std::string& text) {
    PacketChat c{};
    c.player_id = 0;
    c.chat_type = CHAT_SYSTEM;
    // snprintf cuts a reply that is longer than the packet's text field and always terminates it.
    snprintf(c.text, sizeof(c.text), "%s", text.c_str());
    net_send(id, c);
}

// A player named by id in a command: joined or on the way in.
static bool moderation_player(int id, const std::string& word, int* out) {
    long n = 0;
    // The number is checked before it is used as an index, so the order of the two tests matters.
    // *out is written only on success.
    if (!server_number(word.c_str(), 0, 254, &n) || server_players[n].stage == STAGE_FREE) {
        moderation_reply(id, "No player " + word + " (/status lists them)");
        return false;
    }
    *out = (int)n;
    return true;
}

// --- Logging in -------------------------------------------------------------------------

// The same work for every password of the allowed lengths, whatever
// matches: the time taken tells nothing of the secret.
static bool moderation_password_matches(const std::string& given) {
    const std::string& secret = moderation_password;
    // Starts at 1 when the lengths differ and gathers differing bits in the loop, so it ends at 0
    // only for equal strings. The loop has no early exit and reads zeros past the end of either
    // string.
    unsigned char differ = (unsigned char)(given.size() != secret.size());
    for (size_t i = 0; i < MODERATION_PASSWORD_MAX; i++) {
        unsigned char a = i < given.size() ? (unsigned char)given[i] : 0;
        unsigned char b = i < secret.size() ? (unsigned char)secret[i] : 0;
        differ |= a ^ b;
    }
    // An empty secret never matches, not even an empty guess. The length test is needed because
    // the loop does not look past byte 64.
    return differ == 0 && !secret.empty() && given.size() <= MODERATION_PASSWORD_MAX;
}

static moderation_tries* moderation_tries_of(uint32_t address, double now) {
    // Drops expired entries of every address, which also keeps the list from growing for good. The
    // returned pointer goes into the vector, so it holds only until the next insertion or erase.
    std::erase_if(moderation_tried, [&](const moderation_tries& t) { return now - t.since >= MODERATION_TRY_WINDOW; });
    for (moderation_tries& t : moderation_tried)
        if (t.address == address)
            return &t;
    return nullptr;
}

static void moderation_login(int id, const char* password) {
    server_player* p = &server_players[id];
    uint32_t address = net_address(id);
    std::string shown = bans_address_text(address, 32);
    double now = clock_now();
    moderation_tries* tries = moderation_tries_of(address, now);
    // Checked before the password, so after three wrong tries even the right one is refused until
    // 60 seconds have passed since the first. Refused attempts are not counted and do not extend
    // the window.
    if (tries && tries->count >= MODERATION_TRIES) {
        LOG_WARN("player %d (%s) from %s: /login refused, %d wrong tries this minute", id, p->name, shown.c_str(),
                 tries->count);
        moderation_reply(id, "Too many wrong tries: wait a minute");
        return;
    }
    if (moderation_admin[id]) {
        moderation_reply(id, "You are an admin already");
        return;
    }
    if (moderation_password_matches(password)) {
        moderation_admin[id] = true;
        LOG_INFO("player %d (%s) from %s logged in as admin", id, p->name, shown.c_str());
        moderation_reply(id, "Logged in as admin (/help lists the commands)");
        return;
    }
    if (!tries) {
        // The entry starts at 0 because the shared increment below counts this try. The pointer is
        // taken after the push, which may move the entries.
        moderation_tried.push_back({address, now, 0});
        tries = &moderation_tried.back();
    }
    tries->count++;
    LOG_WARN("player %d (%s) from %s: wrong admin password (%d of %d this minute)", id, p->name, shown.c_str(),
             tries->count, MODERATION_TRIES);
    moderation_reply(id, moderation_password.empty() ? "This server has no admin password" : "Wrong password");
}

// --- Admin commands ---------------------------------------------------------------------

static void moderation_kick(int id, const char* rest) {
    int target;
    if (!moderation_player(id, moderation_word(&rest), &target))
        return;
    char line[200];
    // rest now holds what follows the id. The line is built and sent before the kick, while the
    // slot still holds the target's name.
    snprintf(line, sizeof(line), "%s was kicked by %s%s%s", server_players[target].name, server_players[id].name,
             rest[0] ? ": " : "", rest);
    chat_system(line);
    join_kick(target, rest[0] ? rest : "Kicked by an admin");
}

static void moderation_ban(int id, const char* rest) {
    int target;
    if (!moderation_player(id, moderation_word(&rest), &target))
        return;
    long minutes = 0;
    std::string word = moderation_word(&rest);
    // The upper limit is 3650 days in minutes. A missing number leaves an empty word, which gets
    // the usage reply too.
    if (!server_number(word.c_str(), 0, 5256000, &minutes)) {
        moderation_reply(id, "/ban ID MINUTES [REASON]: minutes a whole number, 0 for good");
        return;
    }
    uint32_t address = net_address(target);
    // Address 0 marks a bot, which has no address to ban.
    if (!address) {
        moderation_reply(id, "Bots cannot be banned: /kick them");
        return;
    }
    int64_t now = moderation_wall_clock();
    std::string reason = rest[0] ? rest : "banned by an admin";
    // An end time of 0 stands for a ban without end; 30 minutes give now + 1800.
    int64_t until = minutes ? now + minutes * 60 : 0;
    // A failed write is reported but does not stop the command: the ban is in force, so the target
    // is still announced and refused.
    if (!bans_add(address, 32, until, reason, now))
        moderation_reply(id, "The ban holds, but the ban list could not be written (see the log)");
    LOG_INFO("player %d (%s) bans %s (player %d, %s) until %s: %s", id, server_players[id].name,
             bans_address_text(address, 32).c_str(), target, server_players[target].name, bans_time_text(until).c_str(),
             reason.c_str());
    char line[200];
    snprintf(line, sizeof(line), "%s was banned by %s%s%s", server_players[target].name, server_players[id].name,
             rest[0] ? ": " : "", rest);
    chat_system(line);
    // Looked up again so that the notice carries the reason of the ban that now covers the
    // address; the plain "Banned" is the fallback when none is found.
    const bans_entry* ban = moderation_banned(address);
    join_refuse(target, ban ? moderation_ban_notice(*ban).c_str() : "Banned", NETWORK_REASON_BANNED);
}

static void moderation_unban(int id, const char* rest) {
    std::string word = moderation_word(&rest);
    uint32_t network = 0;
    uint8_t bits = 0;
    if (!bans_parse_address(word.c_str(), &network, &bits)) {
        moderation_reply(id, "/unban ADDRESS: an address as 203.0.113.7 or 203.0.113.0/24");
        return;
    }
    int64_t now = moderation_wall_clock();
    if (bans_remove(network, bits, now)) {
        LOG_INFO("player %d (%s) lifts the ban of %s", id, server_players[id].name,
                 bans_address_text(network, bits).c_str());
        moderation_reply(id, "Lifted the ban of " + bans_address_text(network, bits));
        return;
    }
    const bans_entry* covering = bits == 32 ? bans_find(network, now) : nullptr;
    moderation_reply(id, covering ? "That address is in the ban of " +
                                        bans_address_text(covering->network, covering->bits) + ": /unban that"
                                  : "No ban of " + bans_address_text(network, bits));
}

static void moderation_status(int id) {
    int players = 0, bots = 0;
    for (const server_player& p : server_players) {
        // Each condition adds 0 or 1, so players still loading or choosing a team are counted as
        // well.
        players += p.stage != STAGE_FREE && !p.bot;
        bots += p.stage != STAGE_FREE && p.bot;
    }
    char line[200];
    snprintf(line, sizeof(line), "Map %s; %d players, %d bots; rotation: %s", rotation_describe_current().c_str(),
             players, bots, rotation_names().empty() ? "none" : rotation_names().c_str());
    moderation_reply(id, line);
    for (int other = 0; other < 256; other++) {
        const server_player& p = server_players[other];
        if (p.stage == STAGE_FREE)
            continue;
        // The temporary address string lives until snprintf returns, so its c_str() is valid here.
        // Bots show "bot" in place of an address.
        snprintf(line, sizeof(line), "%3d %-15s %-9s %s%s", other, p.name, match_team_name(p.team),
                 p.bot ? "bot" : bans_address_text(net_address(other), 32).c_str(),
                 moderation_admin[other] ? " admin" : "");
        moderation_reply(id, line);
    }
}

static void moderation_help(int id) {
    moderation_reply(id, "/votekick ID REASON, /yes, /no, /login PASSWORD");
    if (moderation_admin[id])
        moderation_reply(id, "Admin: /kick ID [REASON], /ban ID MINUTES [REASON], /unban ADDRESS, /map NAME, "
                             "/next, /restart, /say TEXT, /status");
}

// Does not check for admin rights itself: moderation_chat does so before calling. A name missing
// from this chain does nothing.
static void moderation_admin_command(int id, const std::string& name, const char* rest) {
    std::string why;
    if (name == "kick") {
        moderation_kick(id, rest);
    } else if (name == "ban") {
        moderation_ban(id, rest);
    } else if (name == "unban") {
        moderation_unban(id, rest);
    } else if (name == "map") {
        if (!rotation_go(moderation_word(&rest), &why))
            moderation_reply(id, why + " (/status lists the rotation)");
    } else if (name == "next") {
        rotation_next();
    } else if (name == "restart") {
        rotation_restart();
    } else if (name == "say") {
        if (rest[0])
            chat_system(rest);
        else
            moderation_reply(id, "/say TEXT");
    } else if (name == "status") {
        moderation_status(id);
    }
}

static bool moderation_is_admin_command(const std::string& name) {
    // Must list the same names as moderation_admin_command: one left out here is answered as
    // unknown and never reaches its handler.
    for (const char* n : {"kick", "ban", "unban", "map", "next", "restart", "say", "status"})
        if (name == n)
            return true;
    return false;
}

static void moderation_votekick(int id, const char* rest) {
    int target;
    if (!moderation_player(id, moderation_word(&rest), &target))
        return;
    std::string reply;
    // The id has been taken off, so an empty rest means no reason was given.
    if (!rest[0]) {
        moderation_reply(id, "/votekick ID REASON: say why");
        return;
    }
    // The reply is sent only when the vote could not be started.
    if (!votekick_start(id, target, rest, clock_now(), &reply))
        moderation_reply(id, reply);
}

bool moderation_chat(int id, const char* text) {
    const char* rest;
    std::string name, reply;
    if (!moderation_command_name(text, &rest, &name))
        return false;
    if (name == "login") {
        moderation_login(id, rest);
    } else if (name == "help") {
        moderation_help(id);
    } else if (name == "votekick") {
        moderation_votekick(id, rest);
    } else if (name == "yes" || name == "y" || name == "no" || name == "n") {
        // The first letter is enough, as the branch admits just these four names.
        votekick_vote(id, name[0] == 'y', &reply);
        moderation_reply(id, reply);
    } else if (moderation_is_admin_command(name)) {
        if (!moderation_admin[id]) {
            moderation_reply(id, "/" + name + " is for admins: /login first");
            return true;
        }
        LOG_INFO("admin %d (%s): /%s %s", id, server_players[id].name, name.c_str(), rest);
        moderation_admin_command(id, name, rest);
    } else {
        moderation_reply(id, "No command /" + name + " (/help lists them)");
    }
    // True even for refused and unknown commands, so a mistyped one is not treated as ordinary
    // chat.
    return true;
}
