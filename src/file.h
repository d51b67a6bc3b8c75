#pragma once
// File utilities and little-endian readers over a byte buffer. The readers
// do not check bounds: outside data goes through buffer_reader (buffer.h).
#include <cstddef>
#include <cstdint>

int file_is_dir(const char* path);
void file_make_dir(const char* path);
int file_exists(const char* path);
// The whole file plus one terminating zero byte; the caller frees it. A file
// that cannot be opened is fatal: callers that can live without it test
// file_exists first. The length (without the terminator) goes to *length.
char* file_load(const char* path, size_t* length = nullptr);
// Writes the bytes to path; returns 1 on success, 0 (with an ERROR line) otherwise.
int file_save(const char* path, const void* data, size_t length);

float read_f32_le(const void* buffer, size_t offset);
uint32_t read_u32_le(const void* buffer, size_t offset);
uint16_t read_u16_le(const void* buffer, size_t offset);
uint8_t read_u8(const void* buffer, size_t offset);
