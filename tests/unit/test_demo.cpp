// Demos in the client: recording what arrives into demos/ (and the budget
// that keeps the folder small), keyframes, playback through the real
// dispatcher with seeking both ways, the check run, the Demos tab's list,
// and files that must be refused with a reason.
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "config.h"
#include "demo.h"
#include "demo_synth.h"
#include "main.h"
#include "map.h"
#include "network_test_support.h"
#include "session.h"
#include "spine_fixtures.h"
#include "weapon.h"

namespace {

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write((const char*)bytes.data(), (long)bytes.size());
}

// What a replay must reproduce: the blocks, the match, and every player as
// the server reported it.
std::string state_print(void) {
    char line[256];
    std::string out;
    snprintf(line, sizeof(line), "map %08X mode %d score %d:%d flags %d\n", map_solid_crc(), game_state.gamemode,
             game_state.ctf.team_1_score, game_state.ctf.team_2_score, game_state.ctf.intel_flags);
    out += line;
    for (int i = 0; i < 256; i++) {
        const player& p = players[i];
        if (!p.connected)
            continue;
        snprintf(line, sizeof(line), "#%d %s team %d alive %d score %d at %.3f %.3f %.3f\n", i, p.name, p.team,
                 p.alive, p.score, p.server_pos.x, p.server_pos.y, p.server_pos.z);
        out += line;
    }
    for (int k = 1; k < 10; k++)
        out += std::string(main_chat.lines[1][k]) + "|" + main_chat.lines[0][k] + "\n";
    return out;
}

// The records of a file, as the scan finds them.
std::vector<demo_record> records_of(const std::vector<uint8_t>& bytes, demo_index* index) {
    EXPECT_EQ(demo_file_scan(bytes, index), DEMO_OK);
    std::vector<demo_record> out;
    for (size_t at : index->offsets) {
        buffer_reader r = buffer_reader_make(bytes);
        r.pos = at;
        demo_record rec;
        demo_file_read_record(&r, 0, &rec);
        out.push_back(rec);
    }
    return out;
}

// Each test in a fresh folder, the client's modules started without a window.
class Demo : public testing::Test {
protected:
    spine_temp_dir dir;
    void SetUp() override {
        config_defaults();
        session_begin_headless();
        mkdir("cache", 0755);
    }
    void TearDown() override {
        demo_play_stop();
        demo_record_stop(false);
        demo_record_shutdown();
        network_connection = network_connection_state{};
        window_clock_release();
    }
    // A synthetic match of `seconds` written to `path`.
    static std::string synth(const char* path, int seconds, bool end = true) {
        demo_synth_options o;
        o.seconds = seconds;
        o.end = end;
        write_bytes(path, demo_synth_file(o));
        return path;
    }
};

TEST(DemoNames, DateAndMapMakeAFileNameThatIsOurs) {
    struct {
        const char* map;
        const char* part;
    } cases[] = {
        {"seed 1", "_seed_1.qtdemo"},
        {"../../etc/passwd", "_______etc_passwd.qtdemo"},
        {"", "_map.qtdemo"},
        {"Dust-2_b", "_Dust-2_b.qtdemo"},
        {"a very long map name that goes on and on and on", "_a_very_long_map_name_that_goes_o.qtdemo"},
    };
    for (const auto& c : cases) {
        std::string name = demo_file_name(1700000000, c.map);
        EXPECT_EQ(name.substr(19), c.part) << c.map;
        EXPECT_EQ(name.find('/'), std::string::npos) << c.map;
        EXPECT_TRUE(demo_name_is_ours(name.c_str())) << name;
    }
    for (const char* other : {"notes.qtdemo", "2024-01-02_03-04-05.qtdemo", "2024-01-02_03-04-05_x.txt",
                              "2024-01-02_03-04-05_a b.qtdemo", "x024-01-02_03-04-05_a.qtdemo", ""})
        EXPECT_FALSE(demo_name_is_ours(other)) << other;
    EXPECT_EQ(demo_format_length(0), "0:00");
    EXPECT_EQ(demo_format_length(61999), "1:01");
    EXPECT_EQ(demo_format_length(3600000 + 62000), "1:01:02");
}

TEST_F(Demo, TheCheckRunReproducesTheStreamAsDispatched) {
    std::string path = synth("match.qtdemo", 40);
    // The stream dispatched straight, as a live session would have.
    std::vector<uint8_t> bytes = read_bytes(path);
    demo_index index;
    std::vector<demo_record> records = records_of(bytes, &index);
    session_begin_playback();
    demo_view last_view;
    for (const demo_record& r : records) {
        window_clock_hold(r.time_ms / 1000.0);
        if (r.kind == DEMO_RECORD_PACKET) {
            network_dispatch(r.payload);
        } else if (r.kind == DEMO_RECORD_VIEW) {
            ASSERT_TRUE(demo_file_read_view(r.payload, &last_view));
        }
    }
    std::string live = state_print();
    EXPECT_NE(live.find("Bot7"), std::string::npos) << live;
    EXPECT_NE(live.find("recorder"), std::string::npos) << live;

    ASSERT_EQ(demo_check(path.c_str()), 0);
    EXPECT_EQ(state_print(), live);
    const player& me = players[local_player_id];
    EXPECT_EQ(local_player_id, 8);
    EXPECT_EQ(me.pos.x, last_view.pos[0]) << "the recorder stands where its last view put it";
    EXPECT_EQ(me.pos.z, last_view.pos[2]);
}

// Going back restores a keyframe (or starts over) and plays forward; the
// state at a time is the same whichever way it is reached.
TEST_F(Demo, SeekingBackAndForthReachesTheSameState) {
    std::string path = synth("match.qtdemo", 75);
    std::string why;
    auto straight_to = [&](double t) {
        demo_play_stop();
        EXPECT_TRUE(demo_play_open(path.c_str(), false, &why)) << why;
        demo_play_seek(t);
        return state_print();
    };
    std::string at12 = straight_to(12), at45 = straight_to(45), at70 = straight_to(70);
    EXPECT_EQ(demo_play_keyframes(), 2) << "one at 30 s, one at 60 s";
    EXPECT_NE(at45, at70);

    demo_play_seek(45);  // from the keyframe at 30 s
    EXPECT_EQ(state_print(), at45);
    EXPECT_EQ(demo_play_keyframes(), 2) << "a keyframe is taken once";
    demo_play_seek(12);  // before every keyframe: from the start
    EXPECT_EQ(state_print(), at12);
    demo_play_seek(70);
    EXPECT_EQ(state_print(), at70);
    EXPECT_EQ(demo_play_time(), 70);

    // Playing on by frames at 4x: 2.5 real seconds are 10 demo seconds.
    demo_play_seek(45);
    demo_play_step_speed(1);
    demo_play_step_speed(1);
    EXPECT_EQ(demo_play_speed(), 4.0f);
    for (int i = 0; i < 100; i++)
        demo_play_frame(0.25f / 10);
    EXPECT_NEAR(demo_play_time(), 55, 1e-3);
    EXPECT_EQ(state_print(), straight_to(55));
    // Paused, frames do not move the demo; at the end it pauses by itself.
    demo_play_set_paused(true);
    demo_play_frame(1);
    EXPECT_NEAR(demo_play_time(), 55, 1e-3);
    demo_play_set_paused(false);
    for (int i = 0; i < 20; i++)
        demo_play_frame(1);
    EXPECT_EQ(demo_play_time(), demo_play_length());
    EXPECT_TRUE(demo_play_paused());
}

TEST_F(Demo, AKeyframeRestoresWhatItTookAndADamagedOneChangesNothing) {
    std::string path = synth("match.qtdemo", 20);
    ASSERT_EQ(demo_check(path.c_str()), 0);
    players[3].score = 17;
    game_state.ctf.team_2_score = 3;
    main_chat_push(1, 255, "Bot1 killed Bot3");
    weapon_stock.health = 42;
    std::string before = state_print();
    std::vector<uint8_t> keyframe = demo_keyframe_capture();

    // Everything changes: a block goes, scores, a player leaves, the chat.
    int top = demo_synth_the_map().surface[256 + 512 * 256];
    nt_receive(PacketBlockEdit{1, BLOCK_DESTROY, 256, 256, top});
    nt_receive(PacketPlayerLeft{3});
    players[2].score = 99;
    main_chat_clear();
    weapon_stock.health = 100;
    std::string changed = state_print();
    ASSERT_NE(changed, before);

    // Cut or spoilt anywhere, it is refused and the state stays as it is.
    for (size_t cut : {(size_t)0, (size_t)1, (size_t)40, keyframe.size() / 2, keyframe.size() - 1}) {
        std::vector<uint8_t> part(keyframe.begin(), keyframe.begin() + (long)cut);
        EXPECT_FALSE(demo_keyframe_restore(part)) << "cut at " << cut;
        EXPECT_EQ(state_print(), changed) << "cut at " << cut;
    }
    std::vector<uint8_t> spoilt = keyframe;
    spoilt[spoilt.size() - 100] ^= 0x55;  // inside the compressed map
    EXPECT_FALSE(demo_keyframe_restore(spoilt));
    EXPECT_EQ(state_print(), changed);
    std::vector<uint8_t> longer = keyframe;
    longer.push_back(0);
    EXPECT_FALSE(demo_keyframe_restore(longer)) << "bytes after the map are not a keyframe";

    ASSERT_TRUE(demo_keyframe_restore(keyframe));
    EXPECT_EQ(state_print(), before);
    EXPECT_EQ(weapon_stock.health, 42);
    EXPECT_EQ(local_player_id, 8);
    EXPECT_STREQ(game_state.team_2_name, "Green");
}

TEST_F(Demo, FilesThatCannotPlayAreRefusedWithAReason) {
    std::vector<uint8_t> good = demo_synth_file(demo_synth_options{5, 2, true});
    demo_index index;
    ASSERT_EQ(demo_file_scan(good, &index), DEMO_OK);
    std::vector<uint8_t> newer = good, protocol = good, junk = {'h', 'e', 'l', 'l', 'o'};
    newer[8] = DEMO_FORMAT_VERSION + 1;
    protocol[10] = 5;
    std::vector<uint8_t> empty, empty_cut;
    demo_header h;
    h.protocol = 3;
    demo_file_write_header(h, &empty);
    empty_cut = empty;
    demo_file_write_record(&empty, 0, DEMO_RECORD_END, 0, {});
    struct {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {"junk", junk, "not a demo"},
        {"a newer format", newer, "newer version"},
        {"another protocol", protocol, "protocol 5"},
        {"no records", empty, "holds no match"},
        {"no records, cut", empty_cut, "cut short"},
    };
    for (const auto& c : cases) {
        write_bytes("bad.qtdemo", c.bytes);
        std::string why;
        EXPECT_FALSE(demo_play_open("bad.qtdemo", false, &why)) << c.what;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
        EXPECT_FALSE(demo_playing());
        EXPECT_EQ(demo_check("bad.qtdemo"), 1) << c.what;
    }
    std::string why;
    EXPECT_FALSE(demo_play_open("missing.qtdemo", false, &why));
    EXPECT_NE(why.find("cannot be read"), std::string::npos) << why;

    // Cut short or damaged in the middle: it plays up to there, and the
    // check says it did not read cleanly.
    size_t middle = index.offsets[index.offsets.size() / 2] + 3;
    std::vector<uint8_t> cut(good.begin(), good.begin() + (long)middle), damaged = good;
    damaged[index.offsets[index.offsets.size() / 2] + 4] = 77;  // an unknown kind
    for (const auto& bytes : {cut, damaged}) {
        write_bytes("part.qtdemo", bytes);
        ASSERT_TRUE(demo_play_open("part.qtdemo", false, &why)) << why;
        EXPECT_NE(std::string(demo_play_message()), "");
        EXPECT_LT(demo_play_length(), 5.0);
        demo_play_stop();
        EXPECT_EQ(demo_check("part.qtdemo"), 1);
    }
    // A keyframe that does not read is skipped, and the run is not clean.
    std::vector<uint8_t> bad_keyframe = good;
    bad_keyframe.resize(index.offsets.back());
    demo_file_write_record(&bad_keyframe, index.length_ms, DEMO_RECORD_KEYFRAME, 0, std::vector<uint8_t>(50, 1));
    demo_file_write_record(&bad_keyframe, index.length_ms, DEMO_RECORD_END, 0, {});
    write_bytes("keyframe.qtdemo", bad_keyframe);
    EXPECT_EQ(demo_check("keyframe.qtdemo"), 1);
}

TEST_F(Demo, TheDemosTabListsEveryFileNewestFirst) {
    mkdir("demos", 0755);
    demo_synth_options o;
    o.seconds = 3;
    std::vector<uint8_t> a = demo_synth_file(o);
    write_bytes("demos/a.qtdemo", a);
    // An older one that was never closed: no length in its header, no end.
    o.end = false;
    std::vector<uint8_t> b = demo_synth_file(o);
    const uint8_t earlier[4] = {0x00, 0x10, 0x5E, 0x5F};  // 1600000000, the start's low word
    memcpy(&b[18], earlier, 4);
    for (int i = 0; i < 4; i++)
        b[DEMO_LENGTH_OFFSET + i] = 0;
    write_bytes("demos/b.qtdemo", b);
    write_bytes("demos/junk.qtdemo", {'x'});
    write_bytes("demos/ignored.txt", a);
    std::vector<demo_list_entry> list = demo_list_read("demos");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].path, "demos/a.qtdemo");
    EXPECT_EQ(list[0].status, DEMO_OK);
    EXPECT_EQ(list[0].length_ms, 3000u);
    EXPECT_STREQ(list[0].header.map_name, "seed 1");
    EXPECT_STREQ(list[0].header.server_name, "synthetic");
    EXPECT_EQ(list[1].path, "demos/b.qtdemo");
    EXPECT_EQ(list[1].status, DEMO_TRUNCATED);
    EXPECT_EQ(list[1].length_ms, 3000u) << "found from its records";
    EXPECT_EQ(list[2].status, DEMO_NOT_A_DEMO);
    EXPECT_TRUE(demo_list_read("no-such-folder").empty());
}

// The recorder: packets go into demos/ in order, as they arrived.
class DemoRecording : public Demo {
protected:
    void SetUp() override {
        Demo::SetUp();
        network_connection.connected = 1;
        network_connection.protocol = 4;
        snprintf(network_server_address, sizeof(network_server_address), "127.0.0.1:32887");
        settings.record_demos = 1;
        // A playback starts with an empty chat; so does each session here.
        main_chat_clear();
    }
    // The synthetic match's packets up to `ms`, as the network hands them
    // over: recorded, then dispatched.
    static std::vector<std::vector<uint8_t>> arrive(uint32_t ms) {
        static std::vector<uint8_t> bytes = demo_synth_file(demo_synth_options{10, 4, true});
        demo_index index;
        std::vector<std::vector<uint8_t>> fed;
        for (const demo_record& r : records_of(bytes, &index)) {
            if (r.time_ms > ms)
                break;
            if (r.kind != DEMO_RECORD_PACKET)
                continue;
            demo_record_packet(0, r.payload);
            network_dispatch(r.payload);
            fed.emplace_back(r.payload.begin(), r.payload.end());
        }
        return fed;
    }
    static std::vector<std::string> demo_files(void) {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator("demos"))
            out.push_back(e.path().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(DemoRecording, AMapStartBeginsARecordingOfEverythingThatArrives) {
    std::vector<std::vector<uint8_t>> fed = arrive(5000);
    EXPECT_TRUE(demo_recording());
    demo_record_stop(false);
    EXPECT_FALSE(demo_recording());
    demo_record_shutdown();
    std::vector<std::string> files = demo_files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(demo_name_is_ours(files[0].c_str() + 6)) << files[0];
    EXPECT_NE(files[0].find("_seed_1.qtdemo"), std::string::npos);

    std::vector<uint8_t> bytes = read_bytes(files[0]);
    demo_index index;
    std::vector<demo_record> records = records_of(bytes, &index);
    EXPECT_EQ(index.ending, DEMO_END);
    EXPECT_EQ(index.header.protocol, 4u);
    EXPECT_STREQ(index.header.map_name, "seed 1");
    EXPECT_STREQ(index.header.server_address, "127.0.0.1:32887");
    EXPECT_EQ(index.header.length_ms, index.length_ms) << "the length is written in when the file closes";
    std::vector<std::vector<uint8_t>> packets;
    int views = 0;
    for (const demo_record& r : records) {
        if (r.kind == DEMO_RECORD_PACKET)
            packets.emplace_back(r.payload.begin(), r.payload.end());
        views += r.kind == DEMO_RECORD_VIEW;
    }
    EXPECT_EQ(packets, fed) << "every packet, in order, byte for byte";
    EXPECT_EQ(views, 1) << "no frames ran: only the last view, written as the recording stops";

    // Played back somewhere without the cache, it ends where the session did.
    std::string live = state_print();
    std::filesystem::create_directory("elsewhere");
    std::filesystem::copy_file(files[0], "elsewhere/it.qtdemo");
    ASSERT_EQ(chdir("elsewhere"), 0);
    EXPECT_EQ(demo_check("it.qtdemo"), 0);
    ASSERT_EQ(chdir(".."), 0);
    EXPECT_EQ(state_print(), live);
}

// A map the client had cached never arrives; the recording carries it.
TEST_F(DemoRecording, AMapFromTheCacheGoesIntoTheFile) {
    arrive(5000);  // the download puts the map into cache/
    demo_record_stop(false);
    demo_record_shutdown();
    std::filesystem::remove_all("demos");
    session_begin_connection();
    network_connection.connected = 1;
    network_connection.protocol = 3;
    main_chat_clear();
    // Again, now from the cache: the server would send no chunks, so none are fed.
    std::vector<uint8_t> bytes = demo_synth_file(demo_synth_options{10, 4, true});
    demo_index index;
    for (const demo_record& r : records_of(bytes, &index))
        if (r.kind == DEMO_RECORD_PACKET && r.time_ms <= 5000 && r.payload[0] != PACKET_MAP_CHUNK) {
            demo_record_packet(0, r.payload);
            network_dispatch(r.payload);
        }
    std::string live = state_print();
    demo_record_stop(false);
    demo_record_shutdown();
    std::vector<std::string> files = demo_files();
    ASSERT_EQ(files.size(), 1u);
    std::vector<uint8_t> recorded = read_bytes(files[0]);
    std::vector<demo_record> records = records_of(recorded, &index);
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records[0].payload[0], PACKET_MAP_START);
    EXPECT_EQ(records[1].kind, DEMO_RECORD_MAP) << "right after its map start";

    std::filesystem::remove_all("cache");
    mkdir("cache", 0755);
    EXPECT_EQ(demo_check(files[0].c_str()), 0);
    EXPECT_EQ(state_print(), live);
}

TEST_F(DemoRecording, TheBudgetRemovesTheOldestDemosFirst) {
    mkdir("demos", 0755);
    const char* old[3] = {"demos/2020-01-01_00-00-00_a.qtdemo", "demos/2020-01-02_00-00-00_b.qtdemo",
                          "demos/2020-01-03_00-00-00_c.qtdemo"};
    for (int i = 0; i < 3; i++) {
        write_bytes(old[i], std::vector<uint8_t>(400 << 10, 1));
        timespec t[2] = {{1600000000 + i * 100, 0}, {1600000000 + i * 100, 0}};
        utimensat(AT_FDCWD, old[i], t, 0);
    }
    write_bytes("demos/mine.txt", std::vector<uint8_t>(2 << 20, 1));  // not a demo: never touched
    settings.demo_budget_mb = 1;
    arrive(2000);  // about 620 KiB of map
    demo_record_stop(false);
    demo_record_shutdown();
    EXPECT_FALSE(std::filesystem::exists(old[0]));
    EXPECT_FALSE(std::filesystem::exists(old[1]));
    EXPECT_TRUE(std::filesystem::exists(old[2]));
    EXPECT_TRUE(std::filesystem::exists("demos/mine.txt"));
    EXPECT_EQ(demo_files().size(), 3u);

    // A recording that alone outgrows the budget is stopped and kept whole.
    settings.demo_budget_mb = 1;
    arrive(1);
    ASSERT_TRUE(demo_recording());
    std::vector<uint8_t> chunk(8192, 3);
    chunk[0] = PACKET_MAP_CHUNK;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (demo_recording() && std::chrono::steady_clock::now() < deadline) {
        demo_record_packet(0, chunk);
        std::this_thread::yield();
    }
    EXPECT_FALSE(demo_recording()) << "over the budget, the recording stops";
    demo_record_shutdown();
    int recordings = 0;
    for (const std::string& f : demo_files()) {
        demo_index index;
        if (demo_file_scan(read_bytes(f), &index) != DEMO_OK)
            continue;
        recordings++;
        EXPECT_EQ(index.ending, DEMO_END) << f << " is closed properly";
    }
    EXPECT_EQ(recordings, 1) << "the one that outgrew the budget, alone";
}

}  // namespace
