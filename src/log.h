#pragma once
// One line per message, to the console (standard error, coloured by level
// when it is a terminal) and to the log file with a date. Safe from any thread.
#include <cstdio>
#include <cstdlib>

enum {
    LOG_LEVEL_TRACE = 0,
    LOG_LEVEL_DEBUG = 1,
    LOG_LEVEL_INFO = 2,
    LOG_LEVEL_WARN = 3,
    LOG_LEVEL_ERROR = 4,
    LOG_LEVEL_FATAL = 5,
};

// path is the caller's source file ("src/main.cpp" is shown as "src/main").
void log_write(int level, const char* path, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void log_to_file(FILE* file);
void log_threshold(int level);
// The level a --log-level option names: "trace", "debug", "info", "warn" or
// "error"; -1 for any other text or null.
int log_level_named(const char* name);

#define LOG_TRACE(...) log_write(LOG_LEVEL_TRACE, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_DEBUG(...) log_write(LOG_LEVEL_DEBUG, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_INFO(...) log_write(LOG_LEVEL_INFO, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_WARN(...) log_write(LOG_LEVEL_WARN, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_ERROR(...) log_write(LOG_LEVEL_ERROR, __FILE__, __LINE__, __VA_ARGS__)
#define LOG_FATAL(...) log_write(LOG_LEVEL_FATAL, __FILE__, __LINE__, __VA_ARGS__)

// Running out of memory is fatal everywhere: one FATAL line naming the
// function and line, then exit code 1.
#define LOG_CHECK_ALLOC(p)                                                                    \
    do {                                                                                      \
        if (!(p)) {                                                                           \
            log_write(LOG_LEVEL_FATAL, __FILE__, __LINE__,                                    \
                      "Critical error: memory allocation failed (%s:%d)", __func__, __LINE__); \
            exit(1);                                                                          \
        }                                                                                     \
    } while (0)
