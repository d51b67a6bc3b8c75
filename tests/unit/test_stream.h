#pragma once
// The whole content of a temporary stdio file, from its start.
#include <cstdio>
#include <string>

inline std::string test_read_stream(FILE* file) {
    fflush(file);
    rewind(file);
    std::string out;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), file)) > 0)
        out.append(chunk, n);
    return out;
}
