// The demo file: header and records written and read back, files cut at
// every point, damaged records and headers, the recorder's view record,
// and the folder budget the demos share with the map cache.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "demo_file.h"
#include "file.h"

namespace {

struct test_record {
    uint32_t time;
    uint8_t kind;
    uint8_t channel;
    std::vector<uint8_t> payload;
};

demo_header sample_header(void) {
    demo_header h;
    h.protocol = 3;
    h.map_crc = 0x2B64AEAB;
    h.start_time = 0x1'2345'6789ull;  // past 2038: the high word is written too
    h.length_ms = 61234;
    snprintf(h.server_name, sizeof(h.server_name), "Friday night");
    snprintf(h.server_address, sizeof(h.server_address), "127.0.0.1:32887");
    snprintf(h.map_name, sizeof(h.map_name), "seed 1");
    return h;
}

// One record of every kind, then the end.
std::vector<test_record> sample_records(void) {
    std::vector<uint8_t> view;
    demo_view v;
    v.camera_mode = 1;
    v.pos[0] = 256.5f;
    demo_file_write_view(v, &view);
    return {
        {0, DEMO_RECORD_PACKET, 0, {18, 1, 2, 3, 4}},
        {0, DEMO_RECORD_MAP, 0, std::vector<uint8_t>(3000, 7)},
        {15, DEMO_RECORD_PACKET, 0, {15, 9, 9}},
        {40, DEMO_RECORD_VIEW, 0, view},
        {40, DEMO_RECORD_KEYFRAME, 0, {1, 2, 3}},
        {1000, DEMO_RECORD_PACKET, 3, {2}},
    };
}

// The file's bytes and where each record (and the end record) starts.
std::vector<uint8_t> build(const demo_header& h, const std::vector<test_record>& records,
                           std::vector<size_t>* starts = nullptr, bool end = true) {
    std::vector<uint8_t> out;
    demo_file_write_header(h, &out);
    for (const test_record& r : records) {
        if (starts)
            starts->push_back(out.size());
        demo_file_write_record(&out, r.time, r.kind, r.channel, r.payload);
    }
    if (end) {
        if (starts)
            starts->push_back(out.size());
        demo_file_write_record(&out, records.empty() ? 0 : records.back().time + 5, DEMO_RECORD_END, 0, {});
    }
    return out;
}

TEST(DemoFile, HeaderAndRecordsReadBackAsWritten) {
    demo_header h = sample_header();
    std::vector<test_record> records = sample_records();
    std::vector<uint8_t> bytes = build(h, records);
    demo_index index;
    ASSERT_EQ(demo_file_scan(bytes, &index), DEMO_OK);
    EXPECT_EQ(index.header.format, DEMO_FORMAT_VERSION);
    EXPECT_EQ(index.header.protocol, 3u);
    EXPECT_EQ(index.header.map_crc, 0x2B64AEABu);
    EXPECT_EQ(index.header.start_time, 0x1'2345'6789ull);
    EXPECT_EQ(index.header.length_ms, 61234u);
    EXPECT_STREQ(index.header.server_name, "Friday night");
    EXPECT_STREQ(index.header.server_address, "127.0.0.1:32887");
    EXPECT_STREQ(index.header.map_name, "seed 1");
    EXPECT_EQ(index.ending, DEMO_END);
    EXPECT_EQ(index.sound_bytes, bytes.size());
    EXPECT_EQ(index.length_ms, 1005u) << "the end record's time";
    ASSERT_EQ(index.offsets.size(), records.size());
    for (size_t i = 0; i < records.size(); i++) {
        buffer_reader r = buffer_reader_make(bytes);
        r.pos = index.offsets[i];
        demo_record rec;
        ASSERT_EQ(demo_file_read_record(&r, 0, &rec), DEMO_OK) << i;
        EXPECT_EQ(rec.time_ms, records[i].time) << i;
        EXPECT_EQ(index.times[i], records[i].time) << i;
        EXPECT_EQ(rec.kind, records[i].kind) << i;
        EXPECT_EQ(rec.channel, records[i].channel) << i;
        EXPECT_EQ(std::vector<uint8_t>(rec.payload.begin(), rec.payload.end()), records[i].payload) << i;
    }
}

TEST(DemoFile, TextsAreCutAndFreeOfControlBytes) {
    demo_header h;
    std::string long_name(200, 'x');
    snprintf(h.server_name, sizeof(h.server_name), "%s", long_name.c_str());
    snprintf(h.map_name, sizeof(h.map_name), "a\nb\x1b[2Jc");
    std::vector<uint8_t> bytes = build(h, {});
    demo_index index;
    ASSERT_EQ(demo_file_scan(bytes, &index), DEMO_OK);
    EXPECT_EQ(strlen(index.header.server_name), DEMO_TEXT_MAX);
    EXPECT_STREQ(index.header.map_name, "a?b?[2Jc") << "a name cannot break a log line or drive a terminal";

    // A length the writer never makes is a damaged header, not a cut text.
    std::vector<uint8_t> hostile = bytes;
    size_t name_at = 30;  // the server name's length byte
    hostile[name_at] = 200;
    EXPECT_EQ(demo_file_scan(hostile, &index), DEMO_BAD_HEADER);
}

// Cut anywhere after the header, a file reads every whole record before the
// cut and says it is cut short; cut inside the header it does not read.
TEST(DemoFile, CutAtEveryByteKeepsTheWholeRecordsBeforeIt) {
    std::vector<size_t> starts;
    std::vector<test_record> records = sample_records();
    std::vector<uint8_t> bytes = build(sample_header(), records, &starts);
    size_t header_end = starts[0];
    for (size_t cut = 0; cut < bytes.size(); cut++) {
        std::vector<uint8_t> part(bytes.begin(), bytes.begin() + (long)cut);
        demo_index index;
        demo_status s = demo_file_scan(part, &index);
        if (cut < header_end) {
            EXPECT_NE(s, DEMO_OK) << "cut at " << cut;
            continue;
        }
        ASSERT_EQ(s, DEMO_OK) << "cut at " << cut;
        size_t whole = 0;
        while (whole < records.size() && starts[whole + 1] <= cut)
            whole++;
        EXPECT_EQ(index.ending, DEMO_TRUNCATED) << "cut at " << cut;
        EXPECT_EQ(index.offsets.size(), whole) << "cut at " << cut;
        EXPECT_EQ(index.sound_bytes, starts[whole]) << "cut at " << cut;
    }
    // The header's first bytes decide how it fails: no magic, or a header cut short.
    std::vector<uint8_t> magic_only(bytes.begin(), bytes.begin() + 8);
    demo_index index;
    EXPECT_EQ(demo_file_scan(magic_only, &index), DEMO_BAD_HEADER);
    EXPECT_EQ(demo_file_scan(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 5), &index), DEMO_NOT_A_DEMO);
}

TEST(DemoFile, HeadersThatCannotBeRead) {
    std::vector<uint8_t> good = build(sample_header(), sample_records());
    struct {
        const char* what;
        size_t at;
        uint8_t value;
        demo_status expected;
    } cases[] = {
        {"another magic", 0, 'X', DEMO_NOT_A_DEMO},
        {"format 0", 8, 0, DEMO_BAD_HEADER},
        {"a newer format", 8, DEMO_FORMAT_VERSION + 1, DEMO_NEWER_FORMAT},
        {"a much newer format", 9, 0x7F, DEMO_NEWER_FORMAT},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = good;
        bytes[c.at] = c.value;
        demo_index index;
        EXPECT_EQ(demo_file_scan(bytes, &index), c.expected) << c.what;
        EXPECT_TRUE(demo_status_text(c.expected)[0]) << "every problem has a sentence";
    }
    demo_index index;
    EXPECT_EQ(demo_file_scan({}, &index), DEMO_NOT_A_DEMO);
}

// A record that cannot be one stops the reading there; the records before
// it stay playable.
TEST(DemoFile, DamagedRecordsEndTheReadingAtThem) {
    demo_header h = sample_header();
    struct {
        const char* what;
        test_record bad;
    } cases[] = {
        {"an unknown kind", {2000, 9, 0, {1}}},
        {"kind 0", {2000, 0, 0, {1}}},
        {"an empty packet", {2000, DEMO_RECORD_PACKET, 0, {}}},
        {"a time before the last", {999, DEMO_RECORD_PACKET, 0, {2}}},
        {"a view larger than any view", {2000, DEMO_RECORD_VIEW, 0, std::vector<uint8_t>(DEMO_VIEW_MAX + 1)}},
        {"an end record with a payload", {2000, DEMO_RECORD_END, 0, {1}}},
    };
    for (const auto& c : cases) {
        std::vector<test_record> records = sample_records();
        size_t good = records.size();
        records.push_back(c.bad);
        records.push_back({3000, DEMO_RECORD_PACKET, 0, {2}});
        std::vector<uint8_t> bytes = build(h, records);
        demo_index index;
        ASSERT_EQ(demo_file_scan(bytes, &index), DEMO_OK) << c.what;
        EXPECT_EQ(index.ending, DEMO_CORRUPT) << c.what;
        EXPECT_EQ(index.offsets.size(), good) << c.what;
    }
    // A length field far beyond the data, within its kind's limit: cut short.
    std::vector<test_record> records = sample_records();
    std::vector<uint8_t> bytes = build(h, records, nullptr, false);
    demo_file_write_record(&bytes, 2000, DEMO_RECORD_KEYFRAME, 0, {});
    bytes[bytes.size() - 4] = 0xFF, bytes[bytes.size() - 3] = 0xFF;  // 65535 bytes that are not there
    demo_index index;
    ASSERT_EQ(demo_file_scan(bytes, &index), DEMO_OK);
    EXPECT_EQ(index.ending, DEMO_TRUNCATED);
    EXPECT_EQ(index.offsets.size(), records.size());
    // The same length field past the kind's limit cannot be a record at all.
    bytes[bytes.size() - 1] = 0xFF;
    ASSERT_EQ(demo_file_scan(bytes, &index), DEMO_OK);
    EXPECT_EQ(index.ending, DEMO_CORRUPT);
}

TEST(DemoFile, ViewRecordsReadBackAndRefuseImpossibleValues) {
    demo_view v;
    v.camera_mode = 3;
    v.follow_id = 200;
    v.camera[0] = 1.5f, v.camera[1] = 2.5f, v.camera[2] = 3.5f;
    v.rot_x = 1.2f, v.rot_y = 6.0f;
    v.pos[2] = 511.0f, v.eye[1] = 33.25f, v.orientation[0] = -1.0f;
    v.held_item = 3, v.keys = 0x81, v.buttons = 2;
    v.block_color[0] = 10, v.block_color[1] = 20, v.block_color[2] = 30;
    v.health = 55, v.blocks = 40, v.grenades = 2, v.magazine = 7, v.reserve = 90;
    std::vector<uint8_t> bytes;
    demo_file_write_view(v, &bytes);
    EXPECT_EQ(bytes.size(), DEMO_VIEW_BYTES);
    EXPECT_LE(bytes.size(), DEMO_VIEW_MAX);
    demo_view back;
    ASSERT_TRUE(demo_file_read_view(bytes, &back));
    std::vector<uint8_t> again;
    demo_file_write_view(back, &again);
    EXPECT_EQ(again, bytes) << "every field reads back as written";
    EXPECT_EQ(back.follow_id, 200);
    EXPECT_EQ(back.rot_y, 6.0f);
    EXPECT_EQ(back.reserve, 90);

    // A longer payload reads its known part (a later writer may add fields).
    std::vector<uint8_t> longer = bytes;
    longer.push_back(1);
    EXPECT_TRUE(demo_file_read_view(longer, &back));

    struct {
        const char* what;
        void (*spoil)(demo_view*);
    } cases[] = {
        {"camera mode 4", [](demo_view* w) { w->camera_mode = 4; }},
        {"held item 4", [](demo_view* w) { w->held_item = 4; }},
        {"a position that is not a number", [](demo_view* w) { w->pos[1] = NAN; }},
        {"an infinite camera", [](demo_view* w) { w->camera[0] = INFINITY; }},
        {"an angle that is not a number", [](demo_view* w) { w->rot_y = NAN; }},
    };
    for (const auto& c : cases) {
        demo_view w = v;
        c.spoil(&w);
        std::vector<uint8_t> spoilt;
        demo_file_write_view(w, &spoilt);
        EXPECT_FALSE(demo_file_read_view(spoilt, &back)) << c.what;
    }
    EXPECT_FALSE(demo_file_read_view(std::span<const uint8_t>(bytes).first(bytes.size() - 1), &back));
}

// The folder budget shared by the map cache and the demos.
class FileBudget : public testing::Test {
protected:
    std::filesystem::path dir;
    void SetUp() override {
        char pattern[] = "/tmp/qt-budget-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // A file of `size` bytes last changed `age` seconds before a fixed time.
    std::string put(const std::string& name, size_t size, int age) {
        std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << std::string(size, 'd');
        timespec times[2] = {{1700000000 - age, 0}, {1700000000 - age, 0}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
        return path;
    }
    bool has(const std::string& name) { return std::filesystem::exists(dir / name); }
};

bool ends_in_demo(const char* name) {
    size_t n = strlen(name);
    return n > 5 && strcmp(name + n - 5, ".demo") == 0;
}

TEST_F(FileBudget, TheOldestGoFirstUntilTheNewBytesFit) {
    put("a.demo", 400, 300);
    put("b.demo", 400, 200);
    put("c.demo", 400, 100);
    put("notes.txt", 5000, 1000);  // not ours: never counted, never removed
    std::string current = put("current.demo", 900, 0);
    // 1200 bytes of others and 900 of the one being written, within 1600:
    // only the oldest two fit out.
    file_prune_oldest(dir.c_str(), ends_in_demo, 1600, 900, current.c_str(), "demos");
    EXPECT_FALSE(has("a.demo"));
    EXPECT_FALSE(has("b.demo"));
    EXPECT_TRUE(has("c.demo"));
    EXPECT_TRUE(has("current.demo")) << "the file being written is never removed";
    EXPECT_TRUE(has("notes.txt"));
    // Within the budget nothing goes.
    file_prune_oldest(dir.c_str(), ends_in_demo, 1600, 900, current.c_str(), "demos");
    EXPECT_TRUE(has("c.demo"));
    // Equal times go by name, so the order never depends on the directory's.
    put("y.demo", 100, 50);
    put("x.demo", 100, 50);
    // Without a file to skip, current.demo counts like any other: 1500 bytes.
    file_prune_oldest(dir.c_str(), ends_in_demo, 1000, 0, nullptr, "demos");
    EXPECT_FALSE(has("c.demo"));
    EXPECT_FALSE(has("x.demo"));
    EXPECT_TRUE(has("y.demo"));
    EXPECT_TRUE(has("current.demo")) << "the newest goes last";
    // A folder that does not exist is nothing to do.
    file_prune_oldest((dir / "missing").c_str(), ends_in_demo, 0, 0, nullptr, "demos");
}

}  // namespace
