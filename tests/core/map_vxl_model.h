#pragma once
// An independent model of the VXL decoder for the tests.
#include <array>
#include <cstddef>
#include <cstdint>

// The decoder as a plain walk that records what it would read and write,
// in file order: per span the air above it, its top colours, then its
// bottom colours (placed just above the next span's A), the later write
// winning. A column is sound when every read stays inside the data, no
// write lands below depth 63, and no run has a negative length; bottom
// colours above depth 0 are skipped.
struct model_result {
    bool ok = false;
    size_t end = 0;
    std::array<long, 64> source;  // -2 untouched, -1 air, else colour byte offset
};

inline model_result model_column(const uint8_t* data, size_t len, size_t pos) {
    model_result m;
    m.source.fill(-2);
    auto write = [&](int d, long src) {
        if (d > 63)
            return false;
        if (d >= 0)
            m.source[d] = src;
        return true;
    };
    int depth = 0;
    for (int span = 0; span < 1000; span++) {
        if (pos + 4 > len)
            return m;
        int n = data[pos], s = data[pos + 1], e = data[pos + 2];
        int count = e - s + 1;
        if (count < 0)
            return m;
        for (int d = depth; d < s; d++)
            if (!write(d, -1))
                return m;
        if (pos + 4 + 4 * (size_t)count > len)
            return m;
        for (int i = 0; i < count; i++)
            if (!write(s + i, (long)(pos + 4 + 4 * i)))
                return m;
        if (n == 0) {
            m.ok = true;
            m.end = pos + 4 + 4 * (size_t)count;
            return m;
        }
        int k = n - 1 - count;
        size_t next = pos + 4 * (size_t)n;
        if (k < 0 || next + 4 > len)
            return m;
        int a = data[next + 3];
        for (int i = 0; i < k; i++)
            if (!write(a - k + i, (long)(pos + 4 + 4 * (count + i))))
                return m;
        depth = a;
        pos = next;
    }
    return m;
}

// Walks a whole map of 512 x 512 columns with the model.
inline bool model_map(const uint8_t* data, size_t len) {
    size_t pos = 0;
    for (int i = 0; i < 512 * 512; i++) {
        model_result m = model_column(data, len, pos);
        if (!m.ok)
            return false;
        pos = m.end;
    }
    return pos == len;
}
