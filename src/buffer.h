#pragma once
// The one bounded reader and writer for outside bytes (packets, files).
// A read or write past the end yields zeros / writes nothing and sets the
// overflow flag, which stays set; a decoder checks it once at the end.
#include <cstddef>
#include <cstdint>
#include <span>

struct buffer_reader {
    const uint8_t* data;
    size_t size;
    size_t pos;
    bool overflow;
};

struct buffer_writer {
    uint8_t* data;
    size_t size;
    size_t pos;
    bool overflow;
};

buffer_reader buffer_reader_make(const void* data, size_t size);
buffer_reader buffer_reader_make(std::span<const uint8_t> bytes);
size_t buffer_remaining(const buffer_reader* r);
uint8_t buffer_read_u8(buffer_reader* r);
int8_t buffer_read_i8(buffer_reader* r);
uint16_t buffer_read_u16(buffer_reader* r);
uint32_t buffer_read_u32(buffer_reader* r);
int32_t buffer_read_i32(buffer_reader* r);
float buffer_read_f32(buffer_reader* r);
// Copies n bytes (zero-filled past the end).
void buffer_read_bytes(buffer_reader* r, void* out, size_t n);
void buffer_skip(buffer_reader* r, size_t n);
// Reads text up to the first 0 byte or the end of the data (or max_bytes),
// copies at most capacity - 1 bytes into out and terminates it. Consumes the
// 0 byte if there is one. Never overflows: a missing terminator is normal.
void buffer_read_text(buffer_reader* r, char* out, size_t capacity, size_t max_bytes = SIZE_MAX);

// The next n bytes in place, advancing past them; nullptr (and the overflow
// flag) when fewer are left. For decoders that read runs of bytes in a loop.
inline const uint8_t* buffer_read_view(buffer_reader* r, size_t n) {
    if (n > r->size - r->pos) {
        r->pos = r->size;
        r->overflow = true;
        return nullptr;
    }
    const uint8_t* p = r->data + r->pos;
    r->pos += n;
    return p;
}

buffer_writer buffer_writer_make(void* data, size_t size);
void buffer_write_u8(buffer_writer* w, uint8_t v);
void buffer_write_i8(buffer_writer* w, int8_t v);
void buffer_write_u16(buffer_writer* w, uint16_t v);
void buffer_write_u32(buffer_writer* w, uint32_t v);
void buffer_write_i32(buffer_writer* w, int32_t v);
void buffer_write_f32(buffer_writer* w, float v);
void buffer_write_bytes(buffer_writer* w, const void* data, size_t n);
