/*
 * Reads or writes a file whole in one call through stdio, and assembles numbers byte by byte so
 * that host byte order and alignment do not matter. No state is kept between calls.
 */
#include "file.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log.h"

// A directory that exists but cannot be opened for reading also gives 0.
int file_is_dir(const char* path) {
    DIR* d = opendir(path);
    if (!d)
        return 0;
    closedir(d);
    return 1;
}

void file_make_dir(const char* path) {
    mkdir(path, 0755);
}

int file_exists(const char* path) {
    return access(path, F_OK) == 0;
}

// A directory opens as a stream too, but has no contents to load (and an
// end offset that would ask for an impossible allocation).
static bool file_is_regular(FILE* f) {
    struct stat st;
    return fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
}

char* file_load(const char* path, size_t* length) {
    FILE* f = fopen(path, "rb");
    if (f && !file_is_regular(f)) {
        fclose(f);
        f = nullptr;
    }
    if (!f) {
        if (length)
            *length = 0;
        return nullptr;
    }
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    // ftell gives -1 on failure; that loads as an empty text.
    if (size < 0)
        size = 0;
    fseek(f, 0, SEEK_SET);
    char* data = (char*)malloc((size_t)size + 1);
    LOG_CHECK_ALLOC(data);
    size_t got = fread(data, 1, (size_t)size, f);
    fclose(f);
    // Ends at the bytes really read, so a short read exposes no uninitialised memory.
    data[got] = 0;
    if (length)
        *length = got;
    return data;
}

char* file_load_required(const char* path, size_t* length) {
    char* data = file_load(path, length);
    if (!data) {
        LOG_FATAL("ERROR: failed to open '%s', exiting", path);
        exit(1);
    }
    return data;
}

int file_save(const char* path, const void* data, size_t length) {
    FILE* f = fopen(path, "wb");
    if (!f) {
        LOG_ERROR("Could not write '%s'", path);
        return 0;
    }
    size_t put = fwrite(data, 1, length, f);
    // fclose flushes buffered bytes, so a full disk may show only here; it runs first to close the
    // stream even after a short write.
    int ok = fclose(f) == 0 && put == length;
    if (!ok)
        LOG_ERROR("Could not write '%s'", path);
    return ok;
}

float read_f32_le(const void* buffer, size_t offset) {
    uint32_t bits = read_u32_le(buffer, offset);
    float f;
    // Bytes 00 00 80 3F give 0x3F800000, copied bit for bit into 1.0f.
    memcpy(&f, &bits, 4);
    return f;
}

uint32_t read_u32_le(const void* buffer, size_t offset) {
    const uint8_t* b = (const uint8_t*)buffer + offset;
    // Widening first keeps a top byte of 0x80 or more out of an int's sign bit.
    return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

uint16_t read_u16_le(const void* buffer, size_t offset) {
    const uint8_t* b = (const uint8_t*)buffer + offset;
    return (uint16_t)(b[0] | b[1] << 8);
}

uint8_t read_u8(const void* buffer, size_t offset) {
    return ((const uint8_t*)buffer)[offset];
}
