/*
 * Writes each log message as one line on standard error and, once log_to_file has supplied a
 * stream, as a dated copy there. log_write filters by level first, prepares time and place in its
 * own stack buffers, and holds log_lock for all output, so lines from several threads do not mix.
 * The same lock guards log_file; the threshold is atomic and read without it.
 */
#include "log.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <mutex>

static std::atomic<int> log_min_level{LOG_LEVEL_TRACE};
static FILE* log_file = nullptr;
static std::mutex log_lock;

// Indexed by level, like the colours below, so both must keep the enum's order.
static const char* const log_level_names[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
static const int log_level_colors[] = {10, 11, 10, 6, 12, 12};

// Null stops the file copy. A stream replaced here is not closed.
void log_to_file(FILE* file) {
    std::lock_guard<std::mutex> guard(log_lock);
    log_file = file;
}

void log_threshold(int level) {
    log_min_level = level;
}

// Console attribute numbers: bit 0 blue, 1 green, 2 red, 3 intensity.
// Terminal colours number red = 1, green = 2, blue = 4; a pipe or a file
// gets plain text.
static void log_console_set(bool terminal, int attribute) {
    if (!terminal)
        return;
    // Red and blue trade places: 6 (red and green) gives 3, so code 33; 12 (bright red) gives 1,
    // so 91.
    int ansi = ((attribute & 4) ? 1 : 0) | ((attribute & 2) ? 2 : 0) | ((attribute & 1) ? 4 : 0);
    int base = (attribute & 8) ? 90 : 30;
    fprintf(stderr, "\x1b[%dm", base + ansi);
}

// The terminal's own colours come back with a reset, which is what it had
// before the first change.
static void log_console_reset(bool terminal) {
    if (terminal)
        fputs("\x1b[0m", stderr);
}

int log_level_named(const char* name) {
    // Stops short of FATAL, so "fatal" gives -1.
    for (int level = LOG_LEVEL_TRACE; name && level < LOG_LEVEL_FATAL; level++) {
        const char* upper = log_level_names[level];
        size_t i = 0;
        while (upper[i] && name[i] == tolower((unsigned char)upper[i]))
            i++;
        // Both must end together: "inf" and "information" are refused.
        if (!upper[i] && !name[i])
            return level;
    }
    return -1;
}

// "src/main.cpp" -> "src/main"; the build maps the source root away, so only
// the extension needs to go.
static void log_short_path(const char* path, char* out, size_t size) {
    snprintf(out, size, "%s", path);
    char* dot = strrchr(out, '.');
    char* slash = strrchr(out, '/');
    // A dot before the last slash belongs to a folder: "../main" stays whole.
    if (dot && (!slash || dot > slash))
        *dot = 0;
}

void log_write(int level, const char* path, int line, const char* format, ...) {
    // Tested before the clamp below: at threshold 0, level -1 is dropped while 9 prints as FATAL.
    if (level < log_min_level)
        return;
    if (level < LOG_LEVEL_TRACE || level > LOG_LEVEL_FATAL)
        level = LOG_LEVEL_FATAL;
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char place[256];
    log_short_path(path, place, sizeof(place));
    const char* name = log_level_names[level];

    std::lock_guard<std::mutex> guard(log_lock);
    bool terminal = isatty(STDERR_FILENO);
    char clock_text[32];
    strftime(clock_text, sizeof(clock_text), "%H:%M:%S", &local);
    log_console_set(terminal, 7);
    fprintf(stderr, "%s ", clock_text);
    log_console_set(terminal, log_level_colors[level]);
    // Pads four- and five-letter names to six columns.
    fprintf(stderr, "%s%s", name, strlen(name) == 5 ? " " : "  ");
    log_console_set(terminal, 8);
    fprintf(stderr, "%s:%d: ", place, line);
    log_console_reset(terminal);
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);

    if (log_file) {
        char date_text[32];
        strftime(date_text, sizeof(date_text), "%Y-%m-%d %H:%M:%S", &local);
        fprintf(log_file, "%s %-5s %s:%d: ", date_text, name, place, line);
        // The first vfprintf used up args, so the list is started again.
        va_start(args, format);
        vfprintf(log_file, format, args);
        va_end(args);
        fputc('\n', log_file);
    }
}
