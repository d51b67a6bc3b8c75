#pragma once
// Shared by the client fuzz targets: a private working directory (cache/,
// fonts/, config.ini are relative to it), input bytes written to a file
// for the loaders that read files, and the log kept quiet.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "log.h"

// Moves into a fresh directory once per process: in memory when the
// system has /dev/shm (rewriting a file on disk costs more than a run).
inline void fuzz_enter_private_dir(void) {
    char shm[] = "/dev/shm/qt-fuzz-XXXXXX";
    char tmp[] = "/tmp/qt-fuzz-XXXXXX";
    const char* dir = mkdtemp(shm);
    if (!dir)
        dir = mkdtemp(tmp);
    if (!dir || chdir(dir) != 0)
        abort();
    mkdir("cache", 0755);
    mkdir("fonts", 0755);
    log_threshold(LOG_LEVEL_FATAL);
}

inline void fuzz_write_file(const char* path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path, "wb");
    if (!f)
        abort();
    if (size && fwrite(data, 1, size, f) != size)
        abort();
    fclose(f);
}
