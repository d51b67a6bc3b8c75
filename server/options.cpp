/*
 * Turns the command line and an optional INI file into server_opts and an options_result. Both
 * sources are first collected as options_pair entries that point into options_table, and the
 * table's apply functions then check and store the values. The order in options_parse matters:
 * defaults, the config path, the file's pairs that the command line does not name, then the
 * command line. Problems are gathered as messages instead of ending at the first, so that an
 * operator sees many at once; a faulty command line alone stops the work before the file is
 * opened.
 */
#include "options.h"

#include <ini.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "announce.h"
#include "log.h"
#include "server.h"
#include "world.h"

// The defaults and ranges quoted here are plain text, so a change in options_defaults or
// options_table needs the same change here.
static const char* const options_usage_text =
    "usage: quarrytide-server [options]\n"
    "  --config FILE       read the options from FILE (INI: a [server] section with\n"
    "                      these options as keys, a [maps] rotation); the command\n"
    "                      line wins over the file\n"
    "  --check-config      read the options and the config file, report, and exit\n"
    "  --port N            UDP port (default 32887; 0: any free port, logged)\n"
    "  --bind ADDR         IPv4 address to listen on (default 0.0.0.0)\n"
    "  --map FILE          VXL map to host\n"
    "  --seed N            generate the map from this seed (default 1)\n"
    "  --mode ctf|tc       game mode (default ctf)\n"
    "  --bots N            server-side players (default 0)\n"
    "  --bot-chat S        least seconds between one bot's chat lines (default 10);\n"
    "                      bots speak only to answer what happens in the match\n"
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
    "  --bans FILE         the ban list, kept across restarts (default bans.txt)\n"
    "  --log-level LEVEL   trace, debug, info, warn or error (default info)\n"
    "  --verbose           the same as --log-level debug: every packet is logged\n"
    "  --log FILE          also write the log to FILE\n"
    "  --corrupt-map MODE  test aid: send maps that do not load (zlib: garbage\n"
    "                      compressed bytes; vxl: a valid stream of half a map)\n"
    "The config file alone takes admin-password (for /login in chat; keep the\n"
    "file private, chmod 600).\n";

const char* options_usage(void) {
    return options_usage_text;
}

// Where an option's value goes.
struct options_target {
    // Settings of the running server go here.
    server_options* o;
    // What startup needs goes here: file paths, the password, the map rotation and the check-only
    // and help flags.
    options_result* r;
};

enum options_kind : uint8_t {
    OPTIONS_VALUE,  // takes one value
    OPTIONS_FLAG,   // no value on the command line; yes/no in a file
};
// A command-line option found in the file gets a message of its own, while a file key used as an
// option is reported as unknown. The password is OPTIONS_FILE, which keeps it out of process
// listings.
enum options_where : uint8_t { OPTIONS_ANYWHERE, OPTIONS_COMMAND_LINE, OPTIONS_FILE };

// One row serves both sources: the name is the key in the file and, after two dashes, the option
// on the command line.
struct options_entry {
    const char* name;
    options_kind kind;
    options_where where;
    // Checked for the file alone, where a second use is an error. On the command line a repeated
    // option is applied again, so for a plain value the last one wins.
    bool repeatable;
    bool secret;  // its value is never shown
    const char* expects;  // for the message about a bad value
    // Returns false for a value it does not accept; options_apply then builds the message from
    // `expects`.
    bool (*apply)(const char* value, options_target* t);
};

// An option's text into a fixed field: refused, not cut, when it does not fit.
static bool options_text(const char* text, char* out, size_t size) {
    // The terminator needs its byte, so a field of 256 takes at most 255 characters.
    if (!text || strlen(text) >= size)
        return false;
    snprintf(out, size, "%s", text);
    return true;
}

static bool options_number_into(const char* v, long min, long max, long* out) {
    return server_number(v, min, max, out);
}

// The range is checked on the long before the value is narrowed: 70000 for a 16-bit port is
// refused instead of wrapping to 4464. The bounds passed in must therefore fit the field's type.
// On failure the field keeps its value. The seed's upper bound of 4294967295 needs a 64-bit long.
template <class T> static bool options_set(const char* v, long min, long max, T* field) {
    long n = 0;
    if (!options_number_into(v, min, max, &n))
        return false;
    *field = (T)n;
    return true;
}

// A flag's value: "yes" from the command line, yes/no (true/false, on/off, 1/0) in a file.
static bool options_flag(const char* v, bool* out) {
    // The return value says whether the word was recognised, not what it means; the meaning goes
    // to *out through the comma expression. Words are compared exactly, so "Yes" is refused.
    for (const char* yes : {"yes", "true", "on", "1"})
        if (strcmp(v, yes) == 0)
            return *out = true, true;
    for (const char* no : {"no", "false", "off", "0"})
        if (strcmp(v, no) == 0)
            return *out = false, true;
    return false;
}

// Leaves *out alone for any other word. options_map_value relies on the false result to tell a
// mode from the end of a file name.
static bool options_mode(const char* v, int* out) {
    if (strcmp(v, "ctf") == 0)
        *out = GAMEMODE_CTF;
    else if (strcmp(v, "tc") == 0)
        *out = GAMEMODE_TC;
    else
        return false;
    return true;
}

// Printable ASCII without blanks at either end, so what an admin types in
// chat can match it.
static bool options_password(const char* v, std::string* out) {
    // Blanks inside are allowed, since just the first and last characters are tested for them.
    size_t n = strlen(v);
    if (n == 0 || n > 64 || v[0] == ' ' || v[n - 1] == ' ')
        return false;
    // The casts make bytes from 128 up compare as large numbers whether or not char is signed, so
    // UTF-8 letters are refused.
    for (size_t i = 0; i < n; i++)
        if ((unsigned char)v[i] < 32 || (unsigned char)v[i] > 126)
            return false;
    *out = v;
    return true;
}

// The lambdas capture nothing, so they convert to plain function pointers and the table can be
// constexpr. Row order has no effect, because options_find goes by name. The `expects` text
// repeats the bounds by hand and has to change with them. A server name too long for its field is
// cut, while the bind address and the paths in fixed fields are refused.
static constexpr options_entry options_table[] = {
    {"config", OPTIONS_VALUE, OPTIONS_COMMAND_LINE, false, false, "a file name",
     [](const char* v, options_target* t) { return (t->r->config_path = v), true; }},
    {"check-config", OPTIONS_FLAG, OPTIONS_COMMAND_LINE, false, false, "",
     [](const char*, options_target* t) { return (t->r->check_only = true), true; }},
    {"port", OPTIONS_VALUE, OPTIONS_ANYWHERE, false, false, "a whole number from 0 to 65535",
     [](const char* v, options_target* t) { return options_set(v, 0, 65535, &t->o->port); }},
    {"bind", OPTIONS_VALUE, OPTIONS_ANYWHERE, false, false, "an IPv4 address",
     [](const char* v, options_target* t) { return options_text(v, t->o->bind, sizeof(t->o->bind)); }},
    {"map", OPTIONS_VALUE, OPTIONS_ANYWHERE, false, false, "a file name of at most 255 bytes",
     [](const char* v, options_target* t) { return options_text(v, t->o->map_path, sizeof(t->o->map_path)); }},
    {"seed", OPTIONS_VALUE, OPTIONS_ANYWHERE, false, false, "a whole number from 0 to 4294967295",
     [](const char* v, options_target* t) { return options_set(v, 0, 0xFFFFFFFFL, &t->o->seed); }},
    {"mode", OPTIONS_VALUE, OPTIONS_ANYWHERE, false, false, "ctf or tc",
     [](const char* v, options_target* t) {
         // Read into an int first, as options_mode wants one, and narrowed to the field once the
         // word is known to be good.
         int m = 0;
         return options_mode(v, &m) && ((t->o->mode = (uint8_t)m), true);
     }},
    {"bots", OPTIONS_VALUE, OPTIONS_ANYWHERE, false, false, "a whole number from 0 to 254",
     [](const char* v, options_target* t) { return options_set(v, 0, 254, &t->o->bots); }},
    {"bot-chat", OPTIONS_VALUE, OPTIONS_ANYWHERE, false, false, "seconds from 1 to 3600",
     [](const char* v, options_target* t) { return options_set(v, 1, 3600, &t->o->bot_chat_seconds); }},
    {"bots-still", OPTIONS_FLAG, OPTIONS_ANYWHERE, false, false, "yes or no",
     [](const char* v, options_target* t) { return options_flag(v, &t->o->bots_still); }},
    {"max-players", OPTIONS_VALUE, OPTIONS_ANYWHERE, false, false, "a whole number from 1 to 255",
     [](const char* v, options_target* t) { return options_set(v, 1, SERVER_MAX_SLOTS, &t->o->max_players); }},
    {"per-address", OPTIONS_VALUE, OPTIONS_ANYWHERE, false, false, "a whole number from 1 to 255",
     [](const char* v, options_target* t) { return options_set(v, 1, SERVER_MAX_SLOTS, &t->o->per_address); }},
    {"join-timeout", OPTIONS_VALUE, OPTIONS_ANYWHERE, false, false, "seconds from 1 to 3600",
     [](const char* v, options_target* t) { return options_set(v, 1, 3600, &t->o->join_seconds); }},
    {"protocol", OPTIONS_VALUE, OPTIONS_ANYWHERE, false, false, "3 or 4",
     [](const char* v, options_target* t) { return options_set(v, 3, 4, &t->o->protocol); }},
    {"refuse", OPTIONS_VALUE, OPTIONS_ANYWHERE, false, false, "a disconnect code from 1 to 2147483647",
     [](const char* v, options_target* t) { return options_set(v, 1, 0x7FFFFFFF, &t->o->refuse_reason); }},
    {"serverlist", OPTIONS_VALUE, OPTIONS_ANYWHERE, false, false, "a file name of at most 255 bytes",
     [](const char* v, options_target* t) {
         return options_text(v, t->o->serverlist_path, sizeof(t->o->serverlist_path));
     }},
    {"name", OPTIONS_VALUE, OPTIONS_ANYWHERE, false, false, "a text",
     [](const char* v, options_target* t) { return snprintf(t->o->name, sizeof(t->o->name), "%s", v), true; }},
    {"master", OPTIONS_VALUE, OPTIONS_ANYWHERE, true, false, "an address http://HOST[:PORT][/PATH]",
     [](const char* v, options_target*) { return announce_add_master(v); }},
    {"announce-interval", OPTIONS_VALUE, OPTIONS_ANYWHERE, false, false, "seconds from 1 to 3600",
     [](const char* v, options_target* t) { return options_set(v, 1, 3600, &t->o->announce_interval); }},
    {"respawn", OPTIONS_VALUE, OPTIONS_ANYWHERE, false, false, "seconds from 0 to 60",
     [](const char* v, options_target* t) { return options_set(v, 0, 60, &t->o->respawn_seconds); }},
    {"capture-limit", OPTIONS_VALUE, OPTIONS_ANYWHERE, false, false, "a whole number from 1 to 255",
     [](const char* v, options_target* t) { return options_set(v, 1, 255, &t->o->capture_limit); }},
    {"capture-time", OPTIONS_VALUE, OPTIONS_ANYWHERE, false, false, "seconds from 1 to 600",
     [](const char* v, options_target* t) {
         long n = 0;
         // The && keeps the field untouched when the number is out of range.
         return options_number_into(v, 1, 600, &n) && ((t->o->capture_seconds = (float)n), true);
     }},
    {"bans", OPTIONS_VALUE, OPTIONS_ANYWHERE, false, false, "a file name",
     [](const char* v, options_target* t) { return v[0] && ((t->r->bans_path = v), true); }},
    {"log-level", OPTIONS_VALUE, OPTIONS_ANYWHERE, false, false, "trace, debug, info, warn or error",
     [](const char* v, options_target* t) {
         // Stored before it is tested: a name that is not known leaves a negative level behind,
         // and the false result makes options_parse report failure.
         t->o->log_level = log_level_named(v);
         return t->o->log_level >= 0;
     }},
    {"verbose", OPTIONS_FLAG, OPTIONS_ANYWHERE, false, false, "yes or no",
     [](const char* v, options_target* t) {
         bool on = false;
         if (!options_flag(v, &on))
             return false;
         // "no" leaves the level as it is instead of resetting it. Since verbose and log-level
         // write the same field, the one applied later wins: --verbose --log-level warn ends at
         // warn.
         if (on)
             t->o->log_level = LOG_LEVEL_DEBUG;
         return true;
     }},
    {"log", OPTIONS_VALUE, OPTIONS_ANYWHERE, false, false, "a file name",
     [](const char* v, options_target* t) { return v[0] && ((t->r->log_path = v), true); }},
    {"corrupt-map", OPTIONS_VALUE, OPTIONS_ANYWHERE, false, false, "off, zlib or vxl",
     [](const char* v, options_target* t) { return world_corrupt_mode(v, &t->o->corrupt_map); }},
    {"admin-password", OPTIONS_VALUE, OPTIONS_FILE, false, true,
     "1 to 64 printable characters, no blank at either end",
     [](const char* v, options_target* t) { return options_password(v, &t->r->admin_password); }},
};

// Returns a pointer into the static table, so it stays valid and two pointers are equal exactly
// when they mean the same option.
static const options_entry* options_find(const char* name) {
    for (const options_entry& e : options_table)
        if (strcmp(e.name, name) == 0)
            return &e;
    return nullptr;
}

// Both records are reset first, so whatever they held before parsing is lost. An option without a
// line here starts with the value its type gives it.
static void options_defaults(server_options* o, options_result* r) {
    *o = server_options{};
    snprintf(o->bind, sizeof(o->bind), "0.0.0.0");
    o->port = NETWORK_DEFAULT_PORT;
    o->max_players = 32;
    o->per_address = 4;
    o->join_seconds = (int)RULES_JOIN_SECONDS;
    o->protocol = NETWORK_PROTOCOL_VERSION;
    o->seed = 1;
    o->mode = GAMEMODE_CTF;
    o->respawn_seconds = 5;
    o->capture_limit = 5;
    o->capture_seconds = 20;
    o->log_level = LOG_LEVEL_INFO;
    o->announce_interval = 30;
    snprintf(o->name, sizeof(o->name), "Quarrytide server");
    *r = options_result{};
    r->bans_path = "bans.txt";
}

// One name = value of the file or the command line, before it is applied.
struct options_pair {
    // Points into options_table, which outlives the pairs.
    const options_entry* entry;
    // The raw text, not yet checked; that happens in options_apply.
    std::string value;
    int line;  // 0: the command line
};

// --- The config file ------------------------------------------------------------------

struct options_file {
    const char* path;
    // Opened and closed by options_read_file; the reader callback just reads from it.
    FILE* f;
    int line;          // of the line the reader handed out last
    // Needed because an unknown section is noticed at its first key, which may be several lines
    // further down.
    int section_line;  // of the last [section] line
    std::vector<options_pair>* pairs;
    std::vector<options_map>* maps;
    std::vector<std::string>* errors;
    std::string bad_section;  // reported once, not for every key in it
};

// The format may use up to two %s, for a and b. The line named is file->line, so a caller that
// means another line has to set it first. The "path:line:" prefix is also what options_error_line
// reads back for sorting, so the two must stay in step.
static void options_file_error(options_file* file, const char* format, const char* a = "", const char* b = "") {
    char text[512];
    char message[400];
    snprintf(message, sizeof(message), format, a, b);
    snprintf(text, sizeof(text), "%s:%d: %s", file->path, file->line, message);
    file->errors->push_back(text);
}

// Hands inih one line at a time, counting them, so a message can name the
// line; a line too long for inih is refused rather than split.
static char* options_read_line(char* str, int num, void* stream) {
    auto* file = (options_file*)stream;
    std::string line;
    int c;
    // Tells the end of the file from a last line without a newline: null goes back just when not a
    // single character was read.
    bool any = false;
    while ((c = fgetc(file->f)) != EOF) {
        any = true;
        // What goes past the buffer is only counted, not kept.
        if (line.size() <= (size_t)num)
            line.push_back((char)c);
        if (c == '\n')
            break;
    }
    if (!any)
        return nullptr;
    file->line++;
    // Noted before the length check, so a section line that is too long still updates
    // section_line.
    size_t start = line.find_first_not_of(" \t");
    if (start != std::string::npos && line[start] == '[')
        file->section_line = file->line;
    // The size includes the newline. For a num of 200, 197 characters plus the newline make 198
    // and pass, while one more is refused; hence num - 3 in the message.
    if (line.size() + 2 > (size_t)num) {
        options_file_error(file, "the line is longer than %s characters", std::to_string(num - 3).c_str());
        // A blank line stands in for the refused one, so parsing goes on and inih's own line count
        // stays equal to file->line.
        snprintf(str, (size_t)num, "\n");
        return str;
    }
    // The extra byte is the terminator, for which the check above has left room.
    memcpy(str, line.c_str(), line.size() + 1);
    return str;
}

// "FILE.vxl [ctf|tc]" or "seed N [ctf|tc]"; the mode is the last word.
static bool options_map_value(const char* value, options_map* m) {
    std::string v = value;
    // -1 means that the entry names no mode.
    m->mode = -1;
    // In "castle.vxl tc" the last word is a mode and is cut off. In "my map.vxl" it is not, so the
    // blank stays part of the file name. A lone "tc" has no blank before it and is taken as a file
    // name.
    size_t space = v.find_last_of(" \t");
    if (space != std::string::npos) {
        int mode = 0;
        if (options_mode(v.c_str() + space + 1, &mode)) {
            m->mode = mode;
            // Searching backwards from the blank removes a whole run of blanks before the mode,
            // not just the last one.
            v.erase(v.find_last_not_of(" \t", space) + 1);
        }
    }
    // Catches "seed tc" as well, which is down to "seed" once its mode has been removed. It also
    // guarantees a fifth character for the v[4] test that follows.
    if (v == "seed")
        return false;
    // The blank after the word is required, so "seedling.vxl" is still a file name.
    if (v.compare(0, 4, "seed") == 0 && (v[4] == ' ' || v[4] == '\t')) {
        long n = 0;
        size_t start = v.find_first_not_of(" \t", 4);
        if (start == std::string::npos || !server_number(v.c_str() + start, 0, 0xFFFFFFFFL, &n))
            return false;
        // The path stays empty for a seed, which tells the two kinds of map apart.
        m->seed = (uint32_t)n;
        return true;
    }
    if (v.empty() || v.size() > 255)
        return false;
    m->path = v;
    return true;
}

// With blanks and other punctuation shut out, a map name is a single word. The cast is needed
// because isalnum is undefined for negative char values.
static bool options_map_name(const char* name) {
    size_t n = strlen(name);
    if (n == 0 || n > 32)
        return false;
    for (size_t i = 0; i < n; i++)
        if (!isalnum((unsigned char)name[i]) && name[i] != '-' && name[i] != '_' && name[i] != '.')
            return false;
    return true;
}

static void options_file_map(options_file* file, const char* name, const char* value) {
    // The initial values mean no path, seed 0 and no mode; options_map_value fills in what the
    // text gives.
    options_map m{name, "", 0, -1};
    if (!options_map_name(name)) {
        options_file_error(file, "map name '%s' is not 1 to 32 letters, digits, '-', '_' or '.'", name);
        return;
    }
    // Names are compared exactly, so two that differ in case count as different maps.
    for (const options_map& before : *file->maps)
        if (before.name == name) {
            options_file_error(file, "map '%s' is named twice in [maps]", name);
            return;
        }
    if (!options_map_value(value, &m)) {
        options_file_error(file, "bad value '%s' for map '%s' (FILE.vxl or seed N, then ctf or tc)", value, name);
        return;
    }
    // Maps are stored in the order of the file and, unlike the [server] keys, checked at once;
    // options_parse may still clear them.
    file->maps->push_back(m);
}

// Called by inih for a key and its value. It returns 1 even after an error, because 0 would make
// inih report the line as bad too, and options_read_file would then add a second message for it.
static int options_file_pair(void* user, const char* section, const char* name, const char* value) {
    auto* file = (options_file*)user;
    if (strcmp(section, "maps") == 0) {
        options_file_map(file, name, value);
        return 1;
    }
    if (strcmp(section, "server") != 0) {
        if (section[0] && file->bad_section != section) {
            // The line is swapped for a moment so that the message names the [section] line, then
            // put back for the messages that follow.
            int key_line = file->line;
            file->line = file->section_line;
            options_file_error(file, "unknown section [%s] (the sections are [server] and [maps])", section);
            file->line = key_line;
        } else if (!section[0]) {
            options_file_error(file, "key '%s' before any section (it belongs in [server])", name);
        }
        // Remembered so that further keys of the same unknown section stay silent. Keys before the
        // first section take the other branch and are reported one by one.
        file->bad_section = section;
        return 1;
    }
    const options_entry* e = options_find(name);
    if (!e) {
        options_file_error(file, "unknown key '%s' in [server]", name);
        return 1;
    }
    if (e->where == OPTIONS_COMMAND_LINE) {
        options_file_error(file, "key '%s' is for the command line only", name);
        return 1;
    }
    // Pairs are compared by table entry. The first one stays in the list, and its line number goes
    // into the message.
    if (!e->repeatable)
        for (const options_pair& p : *file->pairs)
            if (p.entry == e) {
                options_file_error(file, "key '%s' is given twice (first on line %s)", name,
                                   std::to_string(p.line).c_str());
                return 1;
            }
    // The value is stored unchecked. If the command line names the same option, the file's value
    // is dropped without being applied, so even a bad one causes no message.
    file->pairs->push_back({e, value, file->line});
    return 1;
}

// A file holding the admin password should be the operator's alone.
static void options_check_private(const char* path, const options_result* r) {
    // The mask 077 covers the group's and the others' permission bits: mode 0600 gives 0 and
    // passes, 0640 leaves 040 and warns. This is a warning and not an error, so the server still
    // starts.
    struct stat st;
    if (!r->admin_password.empty() && stat(path, &st) == 0 && (st.st_mode & 077))
        LOG_WARN("%s holds the admin password and others may read it (chmod 600 %s)", path, path);
}

static bool options_read_file(const char* path, std::vector<options_pair>* pairs, options_result* r,
                              std::vector<std::string>* errors) {
    FILE* f = fopen(path, "r");
    if (!f) {
        errors->push_back(std::string(path) + ": cannot be read: " + strerror(errno));
        return false;
    }
    options_file file{path, f, 0, 0, pairs, &r->maps, errors, ""};
    // Counted first because the caller's list may already hold messages; the result speaks for
    // this file alone.
    size_t before = errors->size();
    // A line that starts with a blank is a key of its own here, not the
    // continuation of the one above.
    bool multiline = ini_allow_multiline;
    // This is a global of inih, so the old value is put back after the parse for other users of
    // the library.
    ini_allow_multiline = false;
    int bad = ini_parse_stream(options_read_line, &file, options_file_pair, &file);
    ini_allow_multiline = multiline;
    fclose(f);
    if (bad > 0) {
        // After the parse file.line stands at the end of the file, so the line that inih reports
        // has to be set for the message.
        file.line = bad;
        options_file_error(&file, "not a [section] or a key = value line");
    }
    return errors->size() == before;
}

// --- Both together ------------------------------------------------------------------------

static bool options_read_command_line(int argc, const char* const* argv, std::vector<options_pair>* pairs,
                                      options_result* r, std::vector<std::string>* errors) {
    // Starts at 1 because argv[0] is the program's name. The values are just collected here and
    // not checked.
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        // The loop goes on after a request for help, so a mistake elsewhere on the line is still
        // reported.
        if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
            r->help = true;
            continue;
        }
        const options_entry* e = strncmp(a, "--", 2) == 0 ? options_find(a + 2) : nullptr;
        if (!e || e->where == OPTIONS_FILE) {
            errors->push_back(std::string("unknown option ") + a);
            continue;
        }
        // A flag takes no following word; the "yes" lets options_flag handle both sources.
        if (e->kind == OPTIONS_FLAG) {
            pairs->push_back({e, "yes", 0});
            continue;
        }
        // Just the end of the line counts as missing. In "--port --bind" the word "--bind" becomes
        // the port's value, which its range check then refuses.
        if (i + 1 >= argc) {
            errors->push_back(std::string("missing value for ") + a);
            continue;
        }
        pairs->push_back({e, argv[++i], 0});
    }
    return errors->empty();
}

// Runs the entry's own check and turns a refusal into a message, such as "server.ini:7: bad value
// '70000' for key 'port' (expected a whole number from 0 to 65535)". The file argument is used
// just for pairs that have a line number.
static void options_apply(const options_pair& p, const char* file, options_target* t,
                          std::vector<std::string>* errors) {
    if (p.entry->apply(p.value.c_str(), t))
        return;
    char text[600];
    // For a secret both the value and its quotes are left out, so the password does not reach the
    // messages or a log.
    const char* shown = p.entry->secret ? "" : p.value.c_str();
    if (p.line)
        snprintf(text, sizeof(text), "%s:%d: bad value%s%.200s%s for key '%s' (expected %s)", file, p.line,
                 p.entry->secret ? "" : " '", shown, p.entry->secret ? "" : "'", p.entry->name, p.entry->expects);
    else
        snprintf(text, sizeof(text), "bad value for --%s (expected %s)", p.entry->name, p.entry->expects);
    errors->push_back(text);
}

static bool options_on_command_line(const std::vector<options_pair>& cli, const options_entry* e) {
    for (const options_pair& p : cli)
        if (p.entry == e)
            return true;
    return false;
}

// The line a message about the file names, so that the messages come in
// the file's order; the command line's come last.
static long options_error_line(const std::string& error, const std::string& path) {
    // The colon must follow the path directly, so a message that merely begins with the same
    // letters is not taken for one about the file. LONG_MAX puts the rest at the end.
    if (path.empty() || error.compare(0, path.size(), path) != 0 || error.size() <= path.size() ||
        error[path.size()] != ':')
        return LONG_MAX;
    // strtol stops at the next colon: "server.ini:12: unknown key" gives 12. The message about a
    // file that cannot be read has no number there and gives 0, so it comes first.
    return strtol(error.c_str() + path.size() + 1, nullptr, 10);
}

// Returns true when there are no messages. After a false result server_opts may be partly filled
// and should not be used.
bool options_parse(int argc, const char* const* argv, options_result* out, std::vector<std::string>* errors) {
    options_defaults(&server_opts, out);
    std::vector<options_pair> cli, file;
    // Help or a mistake on the command line ends the work here, before the config file is touched.
    if (!options_read_command_line(argc, argv, &cli, out, errors) || out->help)
        return errors->empty();
    options_target t{&server_opts, out};
    // The config path has to be known before the file can be read. It is applied once more with
    // the other options below, which changes nothing.
    for (const options_pair& p : cli)
        if (p.entry == options_find("config"))
            options_apply(p, "", &t, errors);
    // The result is not needed: the pairs that could be read are still applied, so bad values are
    // reported along with unknown keys in one run.
    if (!out->config_path.empty())
        options_read_file(out->config_path.c_str(), &file, out, errors);
    // The command line wins, a repeated option as a whole: one --master
    // replaces every master the file names.
    for (const options_pair& p : file)
        if (!options_on_command_line(cli, p.entry))
            options_apply(p, out->config_path.c_str(), &t, errors);
    // Applied after the file, so an option that shares a field with another one also wins:
    // --log-level warn overrides "verbose = yes" in the file.
    for (const options_pair& p : cli)
        options_apply(p, "", &t, errors);
    // A map named on the command line is played instead of the file's rotation.
    if (options_on_command_line(cli, options_find("map")) || options_on_command_line(cli, options_find("seed")))
        out->maps.clear();
    // Left until the password has been applied, and skipped when startup fails anyway.
    if (!out->config_path.empty() && errors->empty())
        options_check_private(out->config_path.c_str(), out);
    std::stable_sort(errors->begin(), errors->end(), [&](const std::string& a, const std::string& b) {
        return options_error_line(a, out->config_path) < options_error_line(b, out->config_path);
    });
    return errors->empty();
}
