#pragma once
// File utilities and little-endian readers over a byte buffer. The readers
// do not check bounds: outside data goes through buffer_reader (buffer.h).
#include <cstddef>
#include <cstdint>

int file_is_dir(const char* path);
void file_make_dir(const char* path);
int file_exists(const char* path);
// The whole file plus one terminating zero byte; the caller frees it. The
// length (without the terminator) goes to *length. A file that cannot be
// opened, or is not a regular file, gives null and nothing is logged: the
// caller knows what the file was for and says so.
char* file_load(const char* path, size_t* length = nullptr);
// file_load of a file the program cannot go on without: one that cannot be
// opened is fatal ("ERROR: failed to open '%s', exiting", exit code 1).
char* file_load_required(const char* path, size_t* length = nullptr);
// Writes the bytes to path; returns 1 on success, 0 (with an ERROR line) otherwise.
int file_save(const char* path, const void* data, size_t length);

// A folder kept within a size budget (the map cache, the demos): removes
// the oldest files (by modification time, then name) that `ours` accepts
// until `incoming` more bytes fit within `budget`, with one INFO line per
// file naming `what`. `skip` (a path, or null) is neither counted nor
// removed: the file about to be written. Other files are never touched.
void file_prune_oldest(const char* dir, bool (*ours)(const char* name), uint64_t budget, uint64_t incoming,
                       const char* skip, const char* what);

float read_f32_le(const void* buffer, size_t offset);
uint32_t read_u32_le(const void* buffer, size_t offset);
uint16_t read_u16_le(const void* buffer, size_t offset);
uint8_t read_u8(const void* buffer, size_t offset);
