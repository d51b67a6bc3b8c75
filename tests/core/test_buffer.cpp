// The bounded reader and writer every decoder of outside bytes goes
// through: reads past the end give zeros and a flag that stays set, text
// without a terminator stops at the end, writes never leave their buffer.
// Buffers are heap vectors of exactly the bytes under test, so a read or
// write one byte past them shows under AddressSanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "buffer.h"

namespace {

std::vector<uint8_t> bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> out;
    for (int b : list)
        out.push_back((uint8_t)b);
    return out;
}

}  // namespace

TEST(Buffer, ReadsLittleEndianValues) {
    std::vector<uint8_t> data = bytes({0x01, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF,
                                       0x00, 0x00, 0xC0, 0x3F, 0x80});
    buffer_reader r = buffer_reader_make(data.data(), data.size());
    EXPECT_EQ(buffer_read_u8(&r), 0x01);
    EXPECT_EQ(buffer_read_u16(&r), 0x1234);
    EXPECT_EQ(buffer_read_u32(&r), 0x12345678u);
    EXPECT_EQ(buffer_read_i32(&r), -2);
    EXPECT_EQ(buffer_read_f32(&r), 1.5f);
    EXPECT_EQ(buffer_read_i8(&r), -128);
    EXPECT_EQ(buffer_remaining(&r), 0u);
    EXPECT_FALSE(r.overflow);
}

TEST(Buffer, ShortReadGivesZerosAndTheFlagStaysSet) {
    std::vector<uint8_t> data = bytes({0xAA, 0xBB, 0xCC});
    buffer_reader r = buffer_reader_make(data.data(), data.size());
    EXPECT_EQ(buffer_read_u8(&r), 0xAA);
    // Two bytes left: a four-byte read takes none of them.
    EXPECT_EQ(buffer_read_u32(&r), 0u);
    EXPECT_TRUE(r.overflow);
    EXPECT_EQ(r.pos, data.size());
    // Nothing later clears the flag, not even reads that ask for nothing.
    EXPECT_EQ(buffer_read_u8(&r), 0);
    uint8_t none[1] = {0x55};
    buffer_read_bytes(&r, none, 0);
    EXPECT_EQ(none[0], 0x55);
    EXPECT_TRUE(r.overflow);
    EXPECT_EQ(r.pos, data.size());
}

TEST(Buffer, ShortCopyIsWhollyZeroFilled) {
    std::vector<uint8_t> data = bytes({1, 2, 3, 4, 5});
    buffer_reader r = buffer_reader_make(data.data(), data.size());
    buffer_skip(&r, 2);
    // Three bytes left, eight asked for: no partial copy of the three.
    uint8_t out[8];
    memset(out, 0xEE, sizeof(out));
    buffer_read_bytes(&r, out, sizeof(out));
    for (uint8_t b : out)
        EXPECT_EQ(b, 0);
    EXPECT_TRUE(r.overflow);
}

TEST(Buffer, SkipAndViewPastTheEndSetTheFlag) {
    std::vector<uint8_t> data = bytes({1, 2, 3, 4});
    buffer_reader r = buffer_reader_make(data.data(), data.size());
    const uint8_t* v = buffer_read_view(&r, 3);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v[2], 3);
    EXPECT_EQ(buffer_read_view(&r, 2), nullptr);
    EXPECT_TRUE(r.overflow);
    EXPECT_EQ(r.pos, data.size());

    buffer_reader s = buffer_reader_make(data.data(), data.size());
    buffer_skip(&s, 5);
    EXPECT_TRUE(s.overflow);
    EXPECT_EQ(s.pos, data.size());
    // A huge count must not wrap the position around.
    buffer_reader t = buffer_reader_make(data.data(), data.size());
    buffer_skip(&t, 1);
    buffer_skip(&t, SIZE_MAX);
    EXPECT_TRUE(t.overflow);
    EXPECT_EQ(t.pos, data.size());
}

TEST(Buffer, NullDataReadsAsEmpty) {
    buffer_reader r = buffer_reader_make(nullptr, 100);
    EXPECT_EQ(buffer_remaining(&r), 0u);
    EXPECT_EQ(buffer_read_u16(&r), 0);
    EXPECT_TRUE(r.overflow);
    char text[4] = "xyz";
    buffer_reader t = buffer_reader_make(nullptr, 0);
    buffer_read_text(&t, text, sizeof(text));
    EXPECT_STREQ(text, "");
}

TEST(Buffer, TextStopsAtZeroEndCapacityOrLimit) {
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        size_t capacity, max_bytes;
        std::string text;
        size_t pos;  // where the reader ends up
    };
    const std::vector<Case> cases = {
        {"terminated", bytes({'a', 'b', 0, 'c'}), 16, SIZE_MAX, "ab", 3},
        {"unterminated, to the end", bytes({'a', 'b', 'c'}), 16, SIZE_MAX, "abc", 3},
        {"cut to the capacity, all consumed", bytes({'a', 'b', 'c', 'd', 0, 'e'}), 3, SIZE_MAX, "ab", 5},
        {"held at the limit", bytes({'a', 'b', 'c', 'd', 0}), 16, 2, "ab", 2},
        {"empty, terminator consumed", bytes({0, 'a'}), 16, SIZE_MAX, "", 1},
        {"nothing left", bytes({}), 16, SIZE_MAX, "", 0},
        {"capacity one", bytes({'a', 'b'}), 1, SIZE_MAX, "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An exact-size heap copy: any look past the last byte is caught.
        auto* data = new uint8_t[c.data.size() + (c.data.empty() ? 1 : 0)];
        if (!c.data.empty())
            memcpy(data, c.data.data(), c.data.size());
        buffer_reader r = buffer_reader_make(data, c.data.size());
        std::vector<char> out(c.capacity + 1, '#');
        buffer_read_text(&r, out.data(), c.capacity, c.max_bytes);
        EXPECT_EQ(std::string(out.data()), c.text);
        EXPECT_EQ(out[c.capacity], '#');  // nothing beyond the capacity
        EXPECT_EQ(r.pos, c.pos);
        EXPECT_FALSE(r.overflow);  // a missing terminator is normal
        delete[] data;
    }
}

TEST(Buffer, TextWithNoCapacityWritesNothing) {
    std::vector<uint8_t> data = bytes({'h', 'i', 0, 7});
    buffer_reader r = buffer_reader_make(data.data(), data.size());
    char out = '#';
    buffer_read_text(&r, &out, 0);
    EXPECT_EQ(out, '#');
    EXPECT_EQ(r.pos, 3u);
    EXPECT_EQ(buffer_read_u8(&r), 7);
}

TEST(Buffer, WriterKeepsInsideItsBufferAndTheFlagStaysSet) {
    // The writer sees the first 6 bytes; the last 2 are a guard.
    std::vector<uint8_t> store(8, 0xEE);
    buffer_writer w = buffer_writer_make(store.data(), 6);
    buffer_write_u16(&w, 0x0201);
    buffer_write_u8(&w, 3);
    buffer_write_u32(&w, 0x07060504);  // needs 4, 3 left: nothing written
    EXPECT_TRUE(w.overflow);
    EXPECT_EQ(w.pos, 3u);
    EXPECT_EQ(store, bytes({1, 2, 3, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
    // A later write that fits does not clear the flag: the caller checks it
    // once at the end and throws the whole packet away.
    buffer_write_u8(&w, 9);
    EXPECT_TRUE(w.overflow);
    buffer_write_bytes(&w, "abcdef", 6);
    EXPECT_TRUE(w.overflow);
    EXPECT_EQ(store[6], 0xEE);
    EXPECT_EQ(store[7], 0xEE);
    buffer_write_bytes(&w, "ab", 2);
    buffer_write_bytes(&w, "c", 1);
    EXPECT_EQ(w.pos, 6u);
    EXPECT_EQ(store[6], 0xEE);
    EXPECT_EQ(store[7], 0xEE);
}

TEST(Buffer, WriterStoresLittleEndian) {
    std::vector<uint8_t> store(15, 0);
    buffer_writer w = buffer_writer_make(store.data(), store.size());
    buffer_write_i8(&w, -1);
    buffer_write_u16(&w, 0xBEEF);
    buffer_write_i32(&w, -2);
    buffer_write_f32(&w, 1.5f);
    buffer_write_u32(&w, 0x01020304);
    EXPECT_FALSE(w.overflow);
    EXPECT_EQ(w.pos, 15u);
    EXPECT_EQ(store, bytes({0xFF, 0xEF, 0xBE, 0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xC0, 0x3F, 4, 3, 2, 1}));
    // A full writer refuses even one more byte.
    buffer_write_u8(&w, 0);
    EXPECT_TRUE(w.overflow);
}
