// Tokenizer for the generator's data files: one statement per line or per
// ";"-separated piece, "#" comments, double-quoted tokens.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assetgen.h"
#include "buffer.h"
#include "file.h"
#include "log.h"

// Data files are small; anything larger is a mistake, not a model.
constexpr size_t SCRIPT_MAX_BYTES = 4u << 20;

// Stores the lines as views into s->text, so the text must stay unchanged while the script is
// read. Text ending in a newline yields one more empty line, which script_next passes over. The
// error count restarts here.
static void script_split(script* s) {
    s->lines.clear();
    std::string_view all(s->text);
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string_view::npos)
            end = all.size();
        s->lines.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    s->pending = {};
    s->line_index = 0;
    s->line_number = 0;
    s->errors = 0;
}

void script_from_text(script* s, const std::string& name, std::string text) {
    s->path = name;
    s->text = std::move(text);
    script_split(s);
}

// Refuses missing paths, directories and oversized files by their stat data, before reading them.
// After false the text has not been split, so the script must not be read.
bool script_load(script* s, const std::string& path) {
    s->path = path;
    s->text.clear();
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        LOG_ERROR("%s: cannot open the data file", path.c_str());
        return false;
    }
    if ((size_t)st.st_size > SCRIPT_MAX_BYTES) {
        LOG_ERROR("%s: data file larger than %zu bytes", path.c_str(), SCRIPT_MAX_BYTES);
        return false;
    }
    size_t length = 0;
    char* data = file_load_required(path.c_str(), &length);
    s->text.assign(data, length);
    free(data);
    script_split(s);
    return true;
}

// Logs and counts but does not stop the caller; parsers compare s->errors to learn whether
// something failed. Messages are cut at 511 characters.
void script_error(script* s, const char* format, ...) {
    char message[512];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    LOG_ERROR("%s:%d: %s", s->path.c_str(), s->line_number, message);
    s->errors++;
}

// Splits the statement into tokens; false if it has too many or an open quote.
static bool script_tokens(script* s, std::string_view text, script_line* line) {
    line->count = 0;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            i++;
            continue;
        }
        size_t start = i;
        // A quoted token loses its quotes and keeps its blanks, and "" counts as an empty token. A
        // quote in the middle of an unquoted word is an ordinary character here.
        if (c == '"') {
            size_t close = text.find('"', i + 1);
            if (close == std::string_view::npos) {
                script_error(s, "unterminated quoted text");
                return false;
            }
            start = i + 1;
            i = close + 1;
            if (line->count == SCRIPT_MAX_TOKENS)
                break;
            line->tokens[line->count++] = text.substr(start, close - start);
            continue;
        }
        while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r')
            i++;
        if (line->count == SCRIPT_MAX_TOKENS)
            break;
        line->tokens[line->count++] = text.substr(start, i - start);
    }
    if (i < text.size()) {
        script_error(s, "more than %d tokens in one statement", SCRIPT_MAX_TOKENS);
        return false;
    }
    return true;
}

// Cuts the comment and the first statement off text; the rest waits in pending.
static std::string_view script_cut(std::string_view text, std::string_view* pending) {
    // Inside quotes, # and ; are plain text. From "a 1; b 2 # x" the first call returns "a 1" and
    // leaves " b 2 # x" pending; the next call returns " b 2 ". A comment also drops later
    // statements on its line.
    bool quoted = false;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && c == '#')
            return text.substr(0, i);
        else if (!quoted && c == ';') {
            *pending = text.substr(i + 1);
            return text.substr(0, i);
        }
    }
    return text;
}

// Fills line with the next statement that has tokens, taking what is pending before a new line. A
// statement that fails to split has been reported and is skipped, so one pass can report several
// errors. False means the end of the text.
bool script_next(script* s, script_line* line) {
    for (;;) {
        std::string_view text;
        if (!s->pending.empty()) {
            text = s->pending;
            s->pending = {};
        } else {
            if (s->line_index >= s->lines.size())
                return false;
            text = s->lines[s->line_index++];
            s->line_number = (int)s->line_index;
        }
        text = script_cut(text, &s->pending);
        if (!script_tokens(s, text, line))
            continue;
        if (line->count > 0)
            return true;
    }
}

bool script_number(script* s, std::string_view token, double* out) {
    char copy[64];
    if (token.empty() || token.size() >= sizeof(copy)) {
        script_error(s, "expected a number, got '%.*s'", (int)token.size(), token.data());
        return false;
    }
    // strtod needs a terminated string, which a view into the text is not.
    memcpy(copy, token.data(), token.size());
    copy[token.size()] = 0;
    char* end = nullptr;
    errno = 0;
    double v = strtod(copy, &end);
    // Trailing characters as in "12px" fail the end check, 1e999 sets errno, and "inf" and "nan"
    // fail isfinite. errno is cleared beforehand because strtod does not reset it on success.
    if (end != copy + token.size() || errno != 0 || !std::isfinite(v)) {
        script_error(s, "expected a number, got '%s'", copy);
        return false;
    }
    *out = v;
    return true;
}

bool script_int(script* s, std::string_view token, int lo, int hi, int* out) {
    double v;
    if (!script_number(s, token, &v))
        return false;
    // The range is checked while the value is still a double, since casting one that does not fit
    // an int is undefined. "1e3" passes as 1000, "2.5" does not.
    if (v != std::floor(v) || v < lo || v > hi) {
        script_error(s, "expected a whole number from %d to %d, got '%.*s'", lo, hi,
                     (int)token.size(), token.data());
        return false;
    }
    *out = (int)v;
    return true;
}

// Redefining a name replaces its colour in place, so names stay unique in the table.
void colour_define(colour_table* t, std::string_view name, uint32_t argb) {
    for (auto& e : t->entries) {
        if (e.first == name) {
            e.second = argb;
            return;
        }
    }
    t->entries.emplace_back(std::string(name), argb);
}

static int colour_hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Names win over hex digits, so a table entry "facade" hides the colour FACADE only in that
// spelling. The table may be null. FF8000 yields 0xFFFF8000 and FF800040 yields 0x40FF8000, with
// alpha moved to the top byte.
bool colour_parse(script* s, const colour_table* t, std::string_view token, uint32_t* argb) {
    if (t) {
        for (const auto& e : t->entries) {
            if (e.first == token) {
                *argb = e.second;
                return true;
            }
        }
    }
    if (token.size() == 6 || token.size() == 8) {
        uint32_t v = 0;
        bool ok = true;
        for (char c : token) {
            int d = colour_hex_digit(c);
            ok = ok && d >= 0;
            v = v << 4 | (uint32_t)(d < 0 ? 0 : d);
        }
        if (ok) {
            // RRGGBB is opaque; RRGGBBAA carries its own alpha.
            *argb = token.size() == 6 ? 0xFF000000u | v : (v >> 8) | (v & 0xFF) << 24;
            return true;
        }
    }
    script_error(s, "unknown colour '%.*s'", (int)token.size(), token.data());
    return false;
}

// 32-bit FNV-1a. The cast to uint8_t gives the same hash whether char is signed or not. Noise
// seeds come from it, so changing it changes the generated sounds.
uint32_t assetgen_hash(std::string_view text) {
    uint32_t h = 2166136261u;
    for (char c : text) {
        h ^= (uint8_t)c;
        h *= 16777619u;
    }
    return h;
}

uint32_t assetgen_hash3(uint32_t seed, int a, int b, int c) {
    uint32_t h = seed ^ 0x9E3779B9u;
    for (int v : {a, b, c}) {
        h ^= (uint32_t)v + 0x7F4A7C15u + (h << 6) + (h >> 2);
        h *= 0x85EBCA6Bu;
        h ^= h >> 13;
    }
    return h;
}

void assetgen_make_dirs(const std::string& path) {
    // Passes the growing prefixes in order, parents first: "a/b/c" gives "a", "a/b", "a/b/c".
    // Starting at 1 avoids an empty name for a leading slash. Results are ignored here; a
    // directory that could not be made shows up when the file is saved.
    for (size_t i = 1; i <= path.size(); i++) {
        if (i == path.size() || path[i] == '/')
            file_make_dir(path.substr(0, i).c_str());
    }
}

bool assetgen_write(const std::string& path, const std::vector<uint8_t>& bytes) {
    size_t slash = path.rfind('/');
    if (slash != std::string::npos)
        assetgen_make_dirs(path.substr(0, slash));
    return file_save(path.c_str(), bytes.data(), bytes.size()) == 1;
}
