/*
 * Moves integers, floats, text and raw bytes through bounded buffers, with multi-byte values
 * stored low byte first. The fixed-width readers end in buffer_read_bytes and the fixed-width
 * writers in buffer_write_bytes, so the bounds checks sit in few places. A failed read jumps to
 * the end, which makes later non-empty reads fail too; a refused write leaves the position alone,
 * so a smaller one may still fit.
 */
#include "buffer.h"

#include <cstring>

buffer_reader buffer_reader_make(const void* data, size_t size) {
    // Null data gets size 0, so a non-empty read reports overflow and never touches the pointer.
    return buffer_reader{(const uint8_t*)data, data ? size : 0, 0, false};
}

buffer_reader buffer_reader_make(std::span<const uint8_t> bytes) {
    return buffer_reader_make(bytes.data(), bytes.size());
}

size_t buffer_remaining(const buffer_reader* r) {
    return r->size - r->pos;
}

// Marks an overflow and answers false when n bytes are not there.
static bool buffer_take(buffer_reader* r, size_t n) {
    // Since pos never exceeds size, the subtraction cannot wrap, whereas pos + n could for a huge
    // n.
    if (n > r->size - r->pos) {
        r->pos = r->size;
        r->overflow = true;
        return false;
    }
    return true;
}

void buffer_read_bytes(buffer_reader* r, void* out, size_t n) {
    if (!buffer_take(r, n)) {
        memset(out, 0, n);
        return;
    }
    memcpy(out, r->data + r->pos, n);
    r->pos += n;
}

void buffer_skip(buffer_reader* r, size_t n) {
    if (buffer_take(r, n))
        r->pos += n;
}

uint8_t buffer_read_u8(buffer_reader* r) {
    uint8_t b[1];
    buffer_read_bytes(r, b, 1);
    return b[0];
}

int8_t buffer_read_i8(buffer_reader* r) {
    return (int8_t)buffer_read_u8(r);
}

uint16_t buffer_read_u16(buffer_reader* r) {
    uint8_t b[2];
    buffer_read_bytes(r, b, 2);
    // Shifting makes the result independent of the host's byte order: bytes 0x34, 0x12 give
    // 0x1234.
    return (uint16_t)(b[0] | b[1] << 8);
}

uint32_t buffer_read_u32(buffer_reader* r) {
    uint8_t b[4];
    buffer_read_bytes(r, b, 4);
    // Widening before the shift matters for the top byte, which as a plain int could be shifted
    // into the sign bit.
    return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

int32_t buffer_read_i32(buffer_reader* r) {
    return (int32_t)buffer_read_u32(r);
}

float buffer_read_f32(buffer_reader* r) {
    uint32_t bits = buffer_read_u32(r);
    float f;
    // Copying the bits avoids reading an integer through a float pointer, which the aliasing rules
    // forbid.
    memcpy(&f, &bits, 4);
    return f;
}

void buffer_read_text(buffer_reader* r, char* out, size_t capacity, size_t max_bytes) {
    size_t avail = r->size - r->pos;
    if (max_bytes < avail)
        avail = max_bytes;
    const uint8_t* start = r->data ? r->data + r->pos : nullptr;
    size_t len = 0;
    while (len < avail && start[len] != 0)
        len++;
    if (capacity > 0) {
        // One byte is kept for the terminator; the capacity test above stops capacity - 1 from
        // wrapping at 0.
        size_t copy = len < capacity - 1 ? len : capacity - 1;
        if (copy)
            memcpy(out, start, copy);
        out[copy] = 0;
    }
    // The position passes the whole text even if out was too small: "abcdef" and its 0 byte with
    // capacity 4 stores "abc" but advances 7.
    r->pos += len < avail ? len + 1 : len;
}

buffer_writer buffer_writer_make(void* data, size_t size) {
    return buffer_writer{(uint8_t*)data, size, 0, false};
}

void buffer_write_bytes(buffer_writer* w, const void* data, size_t n) {
    // A write is all or nothing: four bytes with three left store none.
    if (n > w->size - w->pos) {
        w->overflow = true;
        return;
    }
    if (n)
        memcpy(w->data + w->pos, data, n);
    w->pos += n;
}

void buffer_write_u8(buffer_writer* w, uint8_t v) {
    buffer_write_bytes(w, &v, 1);
}

void buffer_write_i8(buffer_writer* w, int8_t v) {
    buffer_write_u8(w, (uint8_t)v);
}

void buffer_write_u16(buffer_writer* w, uint16_t v) {
    uint8_t b[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
    buffer_write_bytes(w, b, 2);
}

void buffer_write_u32(buffer_writer* w, uint32_t v) {
    uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    buffer_write_bytes(w, b, 4);
}

void buffer_write_i32(buffer_writer* w, int32_t v) {
    buffer_write_u32(w, (uint32_t)v);
}

void buffer_write_f32(buffer_writer* w, float v) {
    uint32_t bits;
    memcpy(&bits, &v, 4);
    buffer_write_u32(w, bits);
}
