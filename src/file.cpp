/*
 * Wraps stdio and POSIX calls for whole-file loading and saving, and trims a folder to a byte
 * budget. Loading yields one heap buffer, which the readers at the end can then decode by offset.
 * Those readers assemble values byte by byte, so neither alignment nor the host's byte order
 * matters. No state is kept between calls.
 */
#include "file.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "log.h"

// Tests by opening, so a directory the process may not read also gives 0.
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
    if (size < 0)
        size = 0;
    fseek(f, 0, SEEK_SET);
    char* data = (char*)malloc((size_t)size + 1);
    LOG_CHECK_ALLOC(data);
    size_t got = fread(data, 1, (size_t)size, f);
    fclose(f);
    // The terminator and the reported length follow the bytes actually read, so a short read
    // leaves no uninitialised tail in view. The extra byte allocated gives this write room when
    // all of size arrives.
    data[got] = 0;
    if (length)
        *length = got;
    return data;
}

char* file_load_required(const char* path, size_t* length) {
    // An empty regular file still yields a non-null buffer, with length 0, so it is not fatal
    // here.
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
    // fclose must run first: it flushes buffered bytes and can fail itself, and the file is closed
    // even after a short write.
    int ok = fclose(f) == 0 && put == length;
    if (!ok)
        LOG_ERROR("Could not write '%s'", path);
    return ok;
}

struct file_budget_entry {
    std::string path;
    uint64_t size;
    timespec modified;
};

static bool file_older(const file_budget_entry& a, const file_budget_entry& b) {
    if (a.modified.tv_sec != b.modified.tv_sec)
        return a.modified.tv_sec < b.modified.tv_sec;
    if (a.modified.tv_nsec != b.modified.tv_nsec)
        return a.modified.tv_nsec < b.modified.tv_nsec;
    return a.path < b.path;
}

void file_prune_oldest(const char* dir, bool (*ours)(const char* name), uint64_t budget, uint64_t incoming,
                       const char* skip, const char* what) {
    DIR* d = opendir(dir);
    if (!d)
        return;
    std::vector<file_budget_entry> files;
    uint64_t total = 0;
    while (const dirent* e = readdir(d)) {
        if (!ours(e->d_name))
            continue;
        std::string path = std::string(dir) + "/" + e->d_name;
        struct stat st;
        // lstat does not follow symbolic links, so they fail the regular-file test. skip is
        // compared as text and must be spelled as dir, a slash and the name.
        if ((skip && path == skip) || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        files.push_back({path, (uint64_t)st.st_size, st.st_mtim});
        total += (uint64_t)st.st_size;
    }
    closedir(d);
    std::sort(files.begin(), files.end(), file_older);
    // With budget 100, incoming 30 and files of 50 and 40, 120 is too much; removing the older 50
    // leaves 70 and the loop stops.
    for (const file_budget_entry& f : files) {
        if (total + incoming <= budget)
            break;
        if (unlink(f.path.c_str()) != 0) {
            LOG_WARN("%s: could not remove %s", what, f.path.c_str());
            // The total stays unchanged, so the next oldest file is tried instead.
            continue;
        }
        LOG_INFO("%s: removed %s (%llu bytes), the oldest, to stay within %llu MiB", what, f.path.c_str(),
                 (unsigned long long)f.size, (unsigned long long)(budget >> 20));
        total -= f.size;
    }
}

float read_f32_le(const void* buffer, size_t offset) {
    uint32_t bits = read_u32_le(buffer, offset);
    float f;
    // Copying the bits avoids an aliasing violation; 0x3F800000 becomes 1.0.
    memcpy(&f, &bits, 4);
    return f;
}

uint32_t read_u32_le(const void* buffer, size_t offset) {
    const uint8_t* b = (const uint8_t*)buffer + offset;
    // Widening before the shift keeps a top byte of 0x80 or more out of int's sign bit.
    return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

uint16_t read_u16_le(const void* buffer, size_t offset) {
    const uint8_t* b = (const uint8_t*)buffer + offset;
    return (uint16_t)(b[0] | b[1] << 8);
}

uint8_t read_u8(const void* buffer, size_t offset) {
    return ((const uint8_t*)buffer)[offset];
}
