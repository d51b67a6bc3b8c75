// The support utilities: list growth and shrink, files, the logger's two
// line formats and its levels, the out-of-memory convention, rand_next.
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "file.h"
#include "list.h"
#include "log.h"
#include "rand.h"
#include "unit/spine_fixtures.h"

// Checks the shared helpers through their visible results: list capacity and contents, loaded
// bytes, written log text, process exit and generator output. The logger keeps its threshold and
// output file between calls, so tests set the level they rely on and detach their file before
// closing it. Calls that end the process run inside death tests, which use a child process. The
// log tests redirect stderr, to a capture or to a terminal pair, and match the text against a
// pattern because the time differs on every run.
TEST(SpineList, ShrinksOnlyWhenMoreThan96ElementsWouldBeFree) {
    list l;
    // One-byte elements make capacity_bytes equal to the number of elements, so the numbers below
    // can be read as counts.
    list_init(&l, 1);
    for (int i = 0; i < 200; i++)
        list_add(&l, nullptr);
    // Capacity grows in blocks of 64 elements, so 200 need four blocks.
    ASSERT_EQ(l.capacity_bytes, 256);
    // (count before the removal, capacity after it) wherever the capacity changes.
    std::vector<std::pair<int, int>> changes;
    int capacity = l.capacity_bytes;
    while (list_size(&l) > 0) {
        int before = list_size(&l);
        list_remove(&l, before - 1);
        if (l.capacity_bytes != capacity)
            changes.push_back({before, l.capacity_bytes});
        capacity = l.capacity_bytes;
    }
    // The count before the removal decides. At 160 of 256 there are 96 free and nothing happens;
    // at 159 there are 97 and one block of 64 goes. The same holds for 192 - 95 and 128 - 31. The
    // last block stays even when the list is empty.
    std::vector<std::pair<int, int>> expected = {{159, 192}, {95, 128}, {31, 64}};
    EXPECT_EQ(changes, expected);
    list_free(&l);
}

TEST(SpineList, ElementsKeepOrderAndNullAddsZeroes) {
    list l;
    list_init(&l, sizeof(int));
    for (int i = 0; i < 10; i++)
        list_add(&l, &i);
    EXPECT_EQ(l.capacity_bytes, 64 * (int)sizeof(int));
    // Index 3 goes first, while it still holds the value 3; removing index 0 first would shift the
    // rest down and take out 4 instead.
    list_remove(&l, 3);
    list_remove(&l, 0);
    std::vector<int> seen;
    for (int i = 0; i < list_size(&l); i++)
        seen.push_back(*(int*)list_get(&l, i));
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 4, 5, 6, 7, 8, 9}));

    // A zeroed element, even where a removed one left bytes behind.
    int* added = (int*)list_add(&l, nullptr);
    EXPECT_EQ(*added, 0);
    EXPECT_EQ(list_size(&l), 9);

    // Clearing drops the elements but keeps the memory and the ready state; only list_free ends
    // that state.
    list_clear(&l);
    EXPECT_EQ(list_size(&l), 0);
    EXPECT_EQ(l.capacity_bytes, 64 * (int)sizeof(int));
    EXPECT_TRUE(list_is_ready(&l));
    list_free(&l);
    EXPECT_FALSE(list_is_ready(&l));
}

TEST(SpineFile, LoadTerminatesAndReportsLength) {
    spine_temp_dir dir;
    struct {
        const char* name;
        std::string content;
    } const cases[] = {{"empty", ""}, {"text", "abc"}, {"binary", std::string("a\0b", 3)}};
    for (const auto& c : cases) {
        spine_write_file(c.name, c.content);
        // A start value that no case has as its length, so an untouched output would be noticed,
        // also for the empty file.
        size_t length = 99;
        char* data = file_load(c.name, &length);
        EXPECT_EQ(length, c.content.size()) << c.name;
        // Built from the length, since the binary case has a zero byte in the middle where a plain
        // C string would end.
        EXPECT_EQ(std::string(data, length), c.content) << c.name;
        // The loader adds a zero after the content and leaves it out of the length, so text can be
        // used as a C string. The caller releases the buffer with free.
        EXPECT_EQ(data[length], 0) << c.name;
        free(data);
    }
    EXPECT_TRUE(file_exists("empty"));
    EXPECT_FALSE(file_is_dir("empty"));
    EXPECT_FALSE(file_exists("missing"));
    file_make_dir("folder");
    EXPECT_TRUE(file_is_dir("folder"));
}

// A file that cannot be loaded is the caller's to judge: null and length 0
// from file_load, the fatal line and exit code 1 from file_load_required.
TEST(SpineFile, MissingFileOrDirectoryGivesNullOrIsFatalWhenRequired) {
    // The directory is the harder case: on Linux, opening one for reading can succeed and only the
    // read fails, so a successful open alone does not prove a loadable file.
    for (const char* path : {"/nonexistent/quarrytide.file", "/tmp"}) {
        SCOPED_TRACE(path);
        size_t length = 99;
        EXPECT_EQ(file_load(path, &length), nullptr);
        EXPECT_EQ(length, 0u);
        std::string fatal = std::string("FATAL.*ERROR: failed to open '") + path + "', exiting";
        EXPECT_EXIT(file_load_required(path), testing::ExitedWithCode(1), fatal);
    }
}

TEST(SpineFile, LittleEndianReadersTakeAnyOffset) {
    // The leading 0xFF pushes the other values to odd offsets, where a direct cast could read
    // misaligned memory. Bytes 1 to 4 give 0x12345678 with the lowest byte first, and bytes 5 to 8
    // give 0x3F800000, which is 1.0f.
    const unsigned char bytes[] = {0xFF, 0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x80, 0x3F};
    EXPECT_EQ(read_u32_le(bytes, 1), 0x12345678u);
    EXPECT_EQ(read_u16_le(bytes, 1), 0x5678u);
    EXPECT_EQ(read_u8(bytes, 0), 0xFFu);
    EXPECT_EQ(read_f32_le(bytes, 5), 1.0f);
}

TEST(SpineLog, ConsoleLineWithoutTerminalIsPlain) {
    log_threshold(LOG_LEVEL_INFO);
    struct {
        int level;
        const char* name;
    } const cases[] = {{LOG_LEVEL_INFO, "INFO  "},
                       {LOG_LEVEL_WARN, "WARN  "},
                       {LOG_LEVEL_ERROR, "ERROR "},
                       {LOG_LEVEL_FATAL, "FATAL "}};
    for (const auto& c : cases) {
        spine_stderr_capture capture;
        log_write(c.level, "src/demo.cpp", 7, "value %d", 42);
        std::string line = capture.text();
        // The line has the time without a date, the level padded to a common width, and the source
        // path without its .cpp ending. Matching the whole line also proves that no colour codes
        // are present.
        std::regex format(std::string("^[0-2][0-9]:[0-5][0-9]:[0-6][0-9] ") + c.name + "src/demo:7: value 42\n$");
        EXPECT_TRUE(std::regex_match(line, format)) << line;
    }
}

TEST(SpineLog, FileLineHasDateAndPaddedLevel) {
    log_threshold(LOG_LEVEL_INFO);
    FILE* file = tmpfile();
    log_to_file(file);
    {
        // Keeps the console copies of both lines out of the test output; the inner scope ends the
        // capture before the file is read.
        spine_stderr_capture quiet;
        log_write(LOG_LEVEL_WARN, "src/demo.cpp", 12, "first");
        log_write(LOG_LEVEL_ERROR, "src/demo.cpp", 13, "second %s", "line");
    }
    // Detaches the file first, so the logger does not keep a pointer to a stream that is closed
    // below.
    log_to_file(nullptr);
    fflush(file);
    rewind(file);
    char text[256] = {};
    // Reads one byte less than the zeroed buffer holds, which leaves a terminator in place for the
    // string built from it.
    fread(text, 1, sizeof(text) - 1, file);
    fclose(file);
    std::regex format(
        "^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} WARN  src/demo:12: first\n"
        "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ERROR src/demo:13: second line\n$");
    EXPECT_TRUE(std::regex_match(std::string(text), format)) << text;
}

TEST(SpineLog, LevelsBelowThresholdGoNowhere) {
    log_threshold(LOG_LEVEL_INFO);
    FILE* file = tmpfile();
    log_to_file(file);
    spine_stderr_capture capture;
    LOG_DEBUG("hidden");
    LOG_TRACE("hidden");
    EXPECT_EQ(capture.text(), "");
    log_to_file(nullptr);
    // The stream position counts buffered bytes too, so 0 means nothing was written, even without
    // a flush.
    EXPECT_EQ(ftell(file), 0);
    fclose(file);
}

// On a terminal the parts of the line take the console attributes 7 (time),
// the level's own (INFO 10) and 8 (place), then the previous colour returns.
TEST(SpineLog, ConsoleLineOnTerminalIsColoured) {
    // Opens a pseudo-terminal pair: the logger writes to the terminal end, and the test reads the
    // result from the master end. O_NOCTTY keeps it from becoming the controlling terminal of the
    // test process.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    fflush(stderr);
    int saved = dup(STDERR_FILENO);
    dup2(terminal, STDERR_FILENO);
    log_write(LOG_LEVEL_INFO, "src/demo.cpp", 3, "coloured");
    // Puts the real stderr back before any further check, so later failure messages do not go into
    // the terminal pair.
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(terminal);
    // The line arrives in pieces (one write per colour change): read up to its end.
    std::string text;
    pollfd ready = {master, POLLIN, 0};
    // Ends at the newline, after two seconds without data, or when the read fails, so a missing
    // line cannot hang the test.
    while (text.find('\n') == std::string::npos && poll(&ready, 1, 2000) > 0) {
        char chunk[256];
        ssize_t n = read(master, chunk, sizeof(chunk));
        if (n <= 0)
            break;
        text.append(chunk, (size_t)n);
    }
    close(master);
    // Attribute 7 becomes escape code 37, 10 becomes 92 and 8 becomes 90, with 0 restoring the
    // default before the message. The optional carriage return is there because a terminal
    // normally turns a newline into both characters.
    std::regex format(
        "^\x1b\\[37m[0-9]{2}:[0-9]{2}:[0-9]{2} \x1b\\[92mINFO  \x1b\\[90msrc/demo:3: \x1b\\[0mcoloured\r?\n$");
    EXPECT_TRUE(std::regex_match(text, format)) << text;
}

TEST(SpineLog, OutOfMemoryIsFatalWithFunctionAndLine) {
    // TestBody is the name googletest gives the function that holds a test's code, so it shows up
    // as the failing function. The line number is matched loosely so that edits above do not break
    // the test.
    EXPECT_EXIT(
        {
            void* p = nullptr;
            LOG_CHECK_ALLOC(p);
        },
        testing::ExitedWithCode(1), "FATAL .*Critical error: memory allocation failed \\(TestBody:[0-9]+\\)");
}

TEST(SpineRand, FirstValuesFromSeedOne) {
    rand_init();
    std::vector<int> got;
    for (int i = 0; i < 5; i++)
        got.push_back(rand_next());
    // The values fit the generator s = s * 214013 + 2531011 that returns bits 16 to 30. From seed
    // 1 the first state is 2745024, and 2745024 / 65536 rounds down to 41. Any change to the
    // constants or the seed shows up here.
    EXPECT_EQ(got, (std::vector<int>{41, 18467, 6334, 26500, 19169}));
}
