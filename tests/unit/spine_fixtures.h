#pragma once
// Test helpers of the application frame: a private working directory (the
// program reads and writes config.ini, logs and screenshots relative to it)
// and a capture of standard error (the console log).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "test_stream.h"

// Creates a fresh directory, makes it the working directory, and removes it
// again afterwards.
struct spine_temp_dir {
    std::filesystem::path previous;
    std::filesystem::path path;

    spine_temp_dir() {
        previous = std::filesystem::current_path();
        char name[] = "/tmp/qt-spine-XXXXXX";
        const char* made = mkdtemp(name);
        EXPECT_NE(made, nullptr);
        path = made ? made : "/tmp";
        std::filesystem::current_path(path);
    }
    ~spine_temp_dir() {
        std::filesystem::current_path(previous);
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

inline std::string spine_read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void spine_write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Sends standard error into a temporary file until text() is called.
struct spine_stderr_capture {
    FILE* file;
    int saved;

    spine_stderr_capture() {
        fflush(stderr);
        file = tmpfile();
        saved = dup(STDERR_FILENO);
        dup2(fileno(file), STDERR_FILENO);
    }
    std::string text() {
        fflush(stderr);
        if (saved >= 0) {
            dup2(saved, STDERR_FILENO);
            close(saved);
            saved = -1;
        }
        return test_read_stream(file);
    }
    ~spine_stderr_capture() {
        text();
        fclose(file);
    }
};
