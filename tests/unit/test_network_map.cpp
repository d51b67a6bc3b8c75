// Map transfer: the download in chunks, the cache by CRC, the state data
// that installs the map, and downloads that must leave the old map alone.
#include <enet/enet.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "camera.h"
#include "gfx.h"
#include "hud.h"
#include "map.h"
#include "mapgen.h"
#include "network_test_support.h"
#include "test_time.h"
#include "weapon.h"

namespace {

// A store of terraces: the height and colour follow x and z.
std::vector<uint32_t> terraces(int shift) {
    // All bits set marks an empty voxel. Solid voxels below are masked to 24 bits, so no colour
    // can be mistaken for air.
    std::vector<uint32_t> store((size_t)512 * 64 * 512, 0xFFFFFFFFu);
    for (int z = 0; z < 512; z++)
        for (int x = 0; x < 512; x++) {
            // The height steps up by one every 32 voxels in x and in z. With shift 0, x = 64 and z
            // = 32 give 2 + (2 + 1) % 40 = 5, so y 0 to 5 are solid. The shift moves the steps
            // along x, which gives each test a different map and so a different CRC.
            int top = 2 + ((x + shift) / 32 + z / 32) % 40;
            for (int y = 0; y <= top; y++)
                store[x + 512 * (z + 512 * (size_t)y)] = (uint32_t)(x * 7 + z * 13 + y) & 0x00FFFFFF;
        }
    return store;
}

std::vector<uint8_t> zlib(const std::vector<uint8_t>& raw, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    // The bound is the worst case for this input size, so the compressor cannot run out of room.
    // The second resize then cuts the buffer to the length really written.
    std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, raw.size()));
    out.resize(libdeflate_zlib_compress(c, raw.data(), raw.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

// The tests pass the raw VXL bytes here, not the compressed ones: the announced CRC and the cache
// file name both refer to the map after inflating.
uint32_t crc_of(const std::vector<uint8_t>& bytes) {
    return (uint32_t)libdeflate_crc32(0, bytes.data(), bytes.size());
}

std::string cache_name(uint32_t crc) {
    char name[32];
    // Eight upper-case digits with leading zeros, so CRC 0xA gives cache/0000000A.vxl. The path is
    // relative and depends on the fixture having changed into its own directory.
    snprintf(name, sizeof(name), "cache/%08X.vxl", crc);
    return name;
}

// A file that cannot be opened reads as an empty vector, so comparing the result with a non-empty
// map also proves that the file exists.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// The live store holds the map of these VXL bytes. (Hidden voxels decode to
// randomly shaded dirt, so the stores are compared through the encoder.)
bool store_holds(const std::vector<uint8_t>& raw) {
    return mapgen_encode_vxl(map_voxels) == raw;
}

size_t count(const std::string& log, const std::string& needle) {
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches would count
    // separately. The needles used here cannot overlap themselves.
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
        n++;
    return n;
}

// Each test works in a fresh directory with an empty cache/.
class NetworkMap : public testing::Test {
protected:
    void SetUp() override {
        // This has to be a writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/qt-network-map-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // The working directory belongs to the whole process. It is saved before the change so
        // that TearDown can leave the temporary directory before deleting it.
        ASSERT_EQ(getcwd(previous, sizeof(previous)), previous);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        mkdir("cache", 0755);
        nt_cast();
        map_init();
    }
    void TearDown() override {
        // If this fails, the assertion returns from TearDown and the removal below does not run.
        ASSERT_EQ(chdir(previous), 0);
        std::string command = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }

    // Map start (long form with the CRC unless crc is 0), the compressed
    // bytes in chunks of `chunk` bytes, then the state data.
    static void download(const std::vector<uint8_t>& compressed, uint32_t crc, size_t chunk = 600 * 1024) {
        // A nonzero CRC also sets the flag for the long form. Passing 0 therefore tests a server
        // that announces no CRC.
        PacketMapStart start{(uint32_t)compressed.size(), crc != 0, crc, "terraces"};
        nt_receive(start);
        EXPECT_EQ(network_map.downloading, 1);
        // The last chunk carries the remainder: 1,500,000 bytes at the default size go out as
        // 614,400, 614,400 and 271,200. An empty vector sends no chunk at all, which one of the
        // bad downloads relies on.
        for (size_t at = 0; at < compressed.size(); at += chunk) {
            size_t n = std::min(chunk, compressed.size() - at);
            nt_receive_raw(PACKET_MAP_CHUNK, {compressed.begin() + at, compressed.begin() + at + n});
        }
        // The client counts compressed bytes as they arrive. Whether they form a map is not
        // decided until the state data comes.
        EXPECT_EQ(network_map.received, compressed.size());
        // The state data ends the download. The values are distinctive so that the install test
        // can find them again in the client's globals.
        PacketStateData s{};
        s.player_id = 5;
        s.fog_color = {10, 20, 30};
        s.gamemode = GAMEMODE_CTF;
        nt_receive(s);
        EXPECT_EQ(network_map.downloading, 0);
    }

    std::string dir;
    char previous[4096];
};

TEST_F(NetworkMap, DownloadInstallsTheMapAndWritesTheCache) {
    std::vector<uint32_t> store = terraces(0);
    std::vector<uint8_t> raw = mapgen_encode_vxl(store.data());
    // A map that fitted into the first output buffer would not exercise the growth, so the test
    // insists on its size instead of assuming it.
    ASSERT_GT(raw.size(), 2u * 1048576) << "more than one step of output growth";
    // Stored blocks: more compressed bytes than one 1 MiB buffer step holds.
    std::vector<uint8_t> compressed = zlib(raw, 0);
    ASSERT_GT(compressed.size(), 2u * 1048576);
    // The camera mode and the connected slot are set to values that the download must change.
    // Without them the later checks could pass on leftover state.
    camera.mode = CAM_FIRST_PERSON;
    players[9].connected = 1;
    std::string log = nt_stderr_of([&] { download(compressed, crc_of(raw)); });

    EXPECT_TRUE(store_holds(raw));
    // The cache must hold the inflated map, byte for byte, under the CRC of those bytes.
    EXPECT_EQ(read_file(cache_name(crc_of(raw))), raw);
    EXPECT_EQ(count(log, "ERROR"), 0u) << log;
    EXPECT_NE(log.find("map name: terraces"), std::string::npos);
    char line[64];
    snprintf(line, sizeof(line), "map crc32: 0x%08X", crc_of(raw));
    EXPECT_NE(log.find(line), std::string::npos) << log;
    snprintf(line, sizeof(line), "map data was %zu bytes", compressed.size());
    EXPECT_NE(log.find(line), std::string::npos) << log;

    EXPECT_EQ(players[9].connected, 0) << "a map start resets every slot";
    EXPECT_EQ(camera.mode, CAM_SELECTION);
    EXPECT_EQ(hud_play.select_menu, 1);
    EXPECT_EQ(local_player_id, 5);
    EXPECT_EQ(players[5].block_color[0], 111);
    // Fog arrives as bytes and is kept as fractions of 255; index 2 is the blue 30 sent by
    // download().
    EXPECT_FLOAT_EQ(gfx_fog_color[2], 30 / 255.0f);
}

TEST_F(NetworkMap, CachedMapIsUsedAtOnceAndTheChunksAreKept) {
    std::vector<uint32_t> store = terraces(3);
    std::vector<uint8_t> raw = mapgen_encode_vxl(store.data());
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the map start looks for it.
    std::ofstream(cache_name(crc_of(raw)), std::ios::binary).write((const char*)raw.data(), (std::streamsize)raw.size());

    // The announced size of 123 matches neither the file nor the chunk sent below. The CRC alone
    // has to find the map.
    PacketMapStart start{123, true, crc_of(raw), "cached"};
    nt_receive(start);
    EXPECT_EQ(network_map.cached, 1);
    EXPECT_TRUE(store_holds(raw)) << "decoded at the map start";
    // These eight bytes are not a zlib stream. They are still counted as received, but trying to
    // inflate them at the state data would log an ERROR and fail the test.
    nt_receive_raw(PACKET_MAP_CHUNK, {'n', 'o', 't', ' ', 'z', 'l', 'i', 'b'});
    EXPECT_EQ(network_map.received, 8u);
    std::string log = nt_stderr_of([] { nt_receive(PacketStateData{}); });
    EXPECT_EQ(count(log, "ERROR"), 0u) << "no decompression of the chunks: " << log;
    EXPECT_TRUE(store_holds(raw));
}

TEST_F(NetworkMap, DamagedCacheFileIsDownloadedAgain) {
    std::vector<uint32_t> store = terraces(5);
    std::vector<uint8_t> raw = mapgen_encode_vxl(store.data());
    std::vector<uint8_t> damaged = raw;
    // Flipping one bit leaves a file that still decodes, so the damage shows up as contents that
    // no longer match the CRC in the file's name, not as a decoding failure.
    damaged[damaged.size() / 2] ^= 0x40;  // a colour byte: still a valid map
    std::ofstream(cache_name(crc_of(raw)), std::ios::binary)
        .write((const char*)damaged.data(), (std::streamsize)damaged.size());

    // The single ERROR expected below is the report about the cache file. The download that
    // follows succeeds and replaces it.
    std::string log = nt_stderr_of([&] { download(zlib(raw, 6), crc_of(raw)); });
    EXPECT_EQ(network_map.cached, 0);
    EXPECT_EQ(count(log, "ERROR"), 1u) << log;
    EXPECT_NE(log.find("is damaged"), std::string::npos) << log;
    EXPECT_TRUE(store_holds(raw));
    EXPECT_EQ(read_file(cache_name(crc_of(raw))), raw) << "the file is rewritten";
}

// Each of these leaves the previous map, writes no cache file, logs one ERROR line.
TEST_F(NetworkMap, BadDownloadsKeepThePreviousMap) {
    std::vector<uint8_t> previous_raw = mapgen_encode_vxl(terraces(7).data());
    // The old map is put straight into the live store, without a download, so the cache is still
    // empty when the cases begin.
    ASSERT_EQ(map_load_vxl(previous_raw.data(), previous_raw.size(), map_voxels), 1);
    std::vector<uint8_t> good = zlib(mapgen_encode_vxl(terraces(9).data()), 6);
    std::vector<uint8_t> garbage_vxl(300000);
    // A multiplicative mix gives bytes that look random but are the same on every run, so a
    // failure can be repeated.
    for (size_t i = 0; i < garbage_vxl.size(); i++)
        garbage_vxl[i] = (uint8_t)(i * 2654435761u >> 13);
    std::vector<uint8_t> truncated_vxl = mapgen_encode_vxl(terraces(9).data());
    truncated_vxl.resize(truncated_vxl.size() / 2);
    std::vector<uint8_t> bad_checksum = good;
    // A zlib stream ends with the Adler-32 of its contents. Changing the last byte leaves the
    // deflate data intact and makes just the checksum wrong.
    bad_checksum.back() ^= 1;
    // Each case fails at a different stage: inflating, the checksum, decoding the VXL, or having
    // no data. The last inflates to 130 MiB, more than the 128 MiB (512 * 512 columns of 512
    // bytes) of a map whose every voxel has its own span.
    struct {
        const char* what;
        std::vector<uint8_t> compressed;
    } cases[] = {
        {"garbage zlib", std::vector<uint8_t>(5000, 0xA5)},
        {"a valid stream of garbage VXL", zlib(garbage_vxl, 6)},
        {"a valid stream of half a map", zlib(truncated_vxl, 6)},
        {"a truncated stream", {good.begin(), good.begin() + (long)good.size() / 2}},
        {"a stream with a bad checksum", bad_checksum},
        {"no chunks at all", {}},
        {"a stream inflating past any map", zlib(std::vector<uint8_t>((size_t)130 << 20, 0), 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // No cache file has this CRC, so the client has to use the chunks. The cases run in
        // sequence on one store, so a case that damaged the map would also fail those after it.
        std::string log = nt_stderr_of([&] { download(c.compressed, 0x12345678); });
        EXPECT_TRUE(store_holds(previous_raw));
        EXPECT_EQ(count(log, "ERROR"), 1u) << log;
        // The listing is of the fixture's own cache folder, as the shell inherits the working
        // directory. It is checked after each case, so a file left behind is reported under the
        // case that wrote it.
        EXPECT_EQ(system("test -z \"$(ls cache)\""), 0) << "no cache file";
    }
}

TEST_F(NetworkMap, ShortFormAndStrayChunks) {
    // The counter is a global that may hold a value from an earlier download, so the test compares
    // it with itself and not with zero.
    uint32_t received = network_map.received;
    std::string log = nt_stderr_of([] { nt_receive_raw(PACKET_MAP_CHUNK, {1, 2, 3}); });
    EXPECT_NE(log.find("without a map start"), std::string::npos) << log;
    EXPECT_EQ(network_map.received, received);

    // The short form is the four size bytes alone. All of them are 0xFF, so the value is the same
    // in either byte order.
    log = nt_stderr_of([] { nt_receive_raw(PACKET_MAP_START, {0xFF, 0xFF, 0xFF, 0xFF}); });
    EXPECT_EQ(network_map.size, 0xFFFFFFFFu) << "a huge announced size allocates nothing special";
    EXPECT_EQ(network_map.downloading, 1);
    EXPECT_EQ(log.find("map crc32"), std::string::npos) << "the short form has no CRC";
    std::vector<uint32_t> store = terraces(11);
    std::vector<uint8_t> raw = mapgen_encode_vxl(store.data());
    std::vector<uint8_t> compressed = zlib(raw, 6);
    // The whole stream comes in one chunk and is far shorter than the announced size. The map must
    // still be installed, so the announced size is not a condition for accepting the data.
    nt_receive_raw(PACKET_MAP_CHUNK, compressed);
    nt_receive(PacketStateData{});
    EXPECT_TRUE(store_holds(raw));
    // No CRC was announced, so the name of the cache file has to come from the CRC of the inflated
    // map.
    EXPECT_EQ(read_file(cache_name(crc_of(raw))), raw);
}

TEST_F(NetworkMap, MapNameCannotForgeLogLines) {
    // The name holds a newline, which would start a log line of its own, and an escape sequence
    // that clears a terminal.
    PacketMapStart start{100, true, 0x0BADF00D, "arena\nFATAL fake\x1b[2J"};
    std::string log = nt_stderr_of([&] { nt_receive(start); });
    // Each control character becomes one question mark. The printable rest of the escape sequence
    // stays, harmless without its first byte.
    EXPECT_NE(log.find("map name: arena?FATAL fake?[2J\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("\nFATAL"), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
}


// A file of `size` bytes that takes no disk space, last modified `age`
// seconds ago.
void sparse_file(const std::string& path, off_t size, int age) {
    // A failed assertion returns from this helper alone; the calling test goes on, already marked
    // as failed.
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Extending an empty file this way leaves a hole, so hundreds of MiB can be claimed at almost
    // no cost.
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
    timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= age;
    times[1] = times[0];
    // The times are set last, because creating and resizing the file would move the modification
    // time back to now.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

constexpr off_t MIB = 1 << 20;

TEST_F(NetworkMap, CacheStaysWithinItsBudgetOldestFirst) {
    static_assert(NETWORK_CACHE_BUDGET == 256 * (uint64_t)MIB);
    // These three files add up to 255 MiB, which leaves 1 MiB of the 256 MiB budget. The new map
    // needs more than that, and dropping the oldest file alone leaves 125 MiB plus the map.
    sparse_file("cache/0000000A.vxl", 130 * MIB, 300);
    sparse_file("cache/0000000B.vxl", 100 * MIB, 200);
    sparse_file("cache/0000000C.vxl", 25 * MIB, 100);
    // Not names the cache writes: neither counted nor removed.
    sparse_file("cache/notes.txt", 500 * MIB, 1000);
    // The lower-case d sets this name apart from those of cache_name(). It is older than the three
    // files above, so it would be the first to go if it counted.
    sparse_file("cache/0000000d.vxl", 10 * MIB, 1000);
    std::vector<uint8_t> raw = mapgen_encode_vxl(terraces(13).data());
    ASSERT_GT(raw.size() + 255 * MIB, NETWORK_CACHE_BUDGET) << "the new map does not fit beside all three";

    std::string log = nt_stderr_of([&] { download(zlib(raw, 6), 0); });
    EXPECT_FALSE(exists("cache/0000000A.vxl")) << "the oldest goes";
    EXPECT_TRUE(exists("cache/0000000B.vxl")) << "and no more than needed";
    EXPECT_TRUE(exists("cache/0000000C.vxl"));
    EXPECT_TRUE(exists("cache/notes.txt"));
    EXPECT_TRUE(exists("cache/0000000d.vxl"));
    EXPECT_EQ(read_file(cache_name(crc_of(raw))), raw);
    EXPECT_NE(log.find("removed cache/0000000A.vxl"), std::string::npos) << log;
    EXPECT_EQ(count(log, "ERROR"), 0u) << log;
}

TEST_F(NetworkMap, CacheHitCountsAsRecent) {
    std::vector<uint8_t> raw = mapgen_encode_vxl(terraces(15).data());
    std::string name = cache_name(crc_of(raw));
    std::ofstream(name, std::ios::binary).write((const char*)raw.data(), (std::streamsize)raw.size());
    sparse_file("cache/0000000B.vxl", 200 * MIB, 200);
    // 1000 seconds after the epoch is far older than the other file's 200 seconds ago. Unless the
    // hit below renews the time, this map would be the first to be removed.
    ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), (const timespec[2]){{1000, 0}, {1000, 0}}, 0), 0);
    nt_receive(PacketMapStart{123, true, crc_of(raw), "again"});
    ASSERT_EQ(network_map.cached, 1);
    nt_receive(PacketStateData{});

    // A new map that needs room: the older file goes, not the one just used.
    std::vector<uint8_t> other = mapgen_encode_vxl(terraces(17).data());
    // The size is chosen so that all four files come to the budget plus one byte. Removing any one
    // of the three existing files would be enough, so the one that disappears shows which was
    // taken as the oldest.
    sparse_file("cache/0000000C.vxl", (off_t)(NETWORK_CACHE_BUDGET - 200 * MIB - raw.size() - other.size() + 1), 100);
    nt_stderr_of([&] { download(zlib(other, 6), 0); });
    EXPECT_TRUE(exists(name));
    EXPECT_FALSE(exists("cache/0000000B.vxl"));
    EXPECT_TRUE(exists("cache/0000000C.vxl"));
    EXPECT_TRUE(exists(cache_name(crc_of(other))));
}

// The column every voxel of which has its own span and colour: 512 bytes,
// twice what an encoder writes for a full column.
void append_spans_column(std::vector<uint8_t>* out) {
    for (int d = 0; d < 64; d++) {
        // A VXL span header holds its length in 4-byte words, the first and last coloured depth,
        // and the start of the air above. Here 2 words are the header and one colour; 0 marks the
        // last span of the column. 64 spans of 8 bytes make the 512.
        uint8_t header[4] = {(uint8_t)(d < 63 ? 2 : 0), (uint8_t)d, (uint8_t)d, (uint8_t)d};
        out->insert(out->end(), header, header + 4);
        uint8_t colour[4] = {(uint8_t)d, 40, 200, 0};
        out->insert(out->end(), colour, colour + 4);
    }
}

void append_full_column(std::vector<uint8_t>* out, int i) {
    // A single, final span coloured from depth 0 to 63: 4 header bytes and 64 colours of 4 bytes
    // make 260 bytes.
    uint8_t header[4] = {0, 0, 63, 0};
    out->insert(out->end(), header, header + 4);
    for (int d = 0; d < 64; d++) {
        uint8_t colour[4] = {(uint8_t)i, (uint8_t)d, 100, 0};
        out->insert(out->end(), colour, colour + 4);
    }
}

TEST_F(NetworkMap, MapLargerThanAnyRealOneIsUsedButNotCached) {
    // Every column full: the largest map a real encoder writes, cached.
    std::vector<uint8_t> largest;
    largest.reserve(NETWORK_CACHE_FILE_MAX + 512);
    // Columns are stored with x running fastest, so the first colour byte is x & 7. 512 * 512
    // columns of 260 bytes give 68,157,440, which the assertion below ties to the cache's file
    // limit.
    for (int c = 0; c < 512 * 512; c++)
        append_full_column(&largest, c & 7);
    ASSERT_EQ(largest.size(), NETWORK_CACHE_FILE_MAX);
    std::string log = nt_stderr_of([&] { download(zlib(largest, 1), 0); });
    EXPECT_TRUE(exists(cache_name(crc_of(largest)))) << log;
    // Depth counts down from the top, so y 63 is depth 0. Column 5 wrote the bytes 5, 0 and 100
    // there, which read back as 0x050064.
    EXPECT_EQ(map_get(5, 63, 0), 0x050064u) << "the map is in the store";

    // One column of a span per voxel on top: used, not cached.
    std::vector<uint8_t> larger(largest.begin(), largest.end() - 260);
    append_spans_column(&larger);
    ASSERT_GT(larger.size(), NETWORK_CACHE_FILE_MAX);
    log = nt_stderr_of([&] { download(zlib(larger, 1), 0); });
    EXPECT_FALSE(exists(cache_name(crc_of(larger))));
    EXPECT_NE(log.find("larger than any real map: it is not cached"), std::string::npos) << log;
    // y 0 is depth 63, where the new column wrote 63, 40 and 200. The earlier map had 0x073F64 in
    // this place, so a store that was not replaced would be noticed.
    EXPECT_EQ(map_get(511, 0, 511), 0x3F28C8u) << "the last column came from the larger map";
    EXPECT_EQ(count(log, "ERROR"), 0u) << log;
}

// A server on loopback that, once told, sends its packets and then one fog
// colour, which the client can only have once it has handled them all.
struct packet_streamer {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    // These flags are the signals from the test's thread to the server's. The packet list has no
    // lock, so it must be complete before start() launches the thread.
    std::atomic<bool> go{false}, stop{false};
    std::thread thread;
    std::vector<std::vector<uint8_t>> packets;

    void loop() {
        bool sent = false;
        ENetEvent e;
        while (!stop) {
            // This waits up to 1 ms for an event and drains those pending. The loop goes on after
            // the packets are sent, since ENet handles acknowledgements and resends while the host
            // is serviced.
            while (enet_host_service(host, &e, 1) > 0) {
                if (e.type == ENET_EVENT_TYPE_CONNECT)
                    peer = e.peer;
                else if (e.type == ENET_EVENT_TYPE_RECEIVE)
                    enet_packet_destroy(e.packet);
            }
            if (peer && go && !sent) {
                for (const std::vector<uint8_t>& p : packets)
                    send(p);
                // It goes out last on the same reliable channel, and ENet delivers that channel in
                // order. Its arrival therefore proves that everything before it was delivered.
                send(nt_packet(PacketFogColor{0, {51, 102, 153}}));
                enet_host_flush(host);
                sent = true;
            }
        }
    }
    void send(const std::vector<uint8_t>& p) {
        enet_peer_send(peer, 0, enet_packet_create(p.data(), p.size(), ENET_PACKET_FLAG_RELIABLE));
    }
    // Listens on loopback and connects the client to it.
    void start() {
        ENetAddress address;
        enet_address_set_host_ip(&address, "127.0.0.1");
        // Port 0 lets the system pick a free port, which is read back from the host for the URL
        // below.
        address.port = 0;
        host = enet_host_create(&address, 1, 1, 0, 0);
        ASSERT_NE(host, nullptr);
        // ENet drops compressed data at a host that has no compressor, so both ends must be set up
        // alike.
        enet_host_compress_with_range_coder(host);
        thread = std::thread([this] { loop(); });
        char url[64];
        snprintf(url, sizeof(url), "zorv://127.0.0.1:%u", host->address.port);
        ASSERT_EQ(nt_connect(url), 1);
        // The tests wait for the red part to leave zero, so it is cleared before go allows the
        // server to send.
        gfx_fog_color[0] = 0;
        go = true;
    }
    // The order matters: the client disconnects while the server thread still answers, then the
    // thread is stopped and joined, and the host is destroyed once nobody services it. The checks
    // cover a start() that ended early.
    ~packet_streamer() {
        network_disconnect();
        stop = true;
        if (thread.joinable())
            thread.join();
        if (host)
            enet_host_destroy(host);
    }
};

TEST_F(NetworkMap, StreamOfMapStartsIsSpreadOverFrames) {
    packet_streamer server;
    constexpr int starts = 100;
    for (int i = 0; i < starts; i++) {
        // Each start has its own CRC, and the cache is empty, so none of them loads a map. The
        // numbered names let the loop below count them in the log.
        PacketMapStart start{1000, true, 0x51A70000u + (uint32_t)i, ""};
        snprintf(start.name, sizeof(start.name), "start %d", i);
        server.packets.push_back(nt_packet(start));
    }
    server.start();

    // A frame handles at most 32 map starts; the fog colour sent after them
    // all arrives after them all.
    int handled = 0, frames = 0;
    // The deadline turns a lost packet into a failed check instead of an endless loop.
    auto deadline = std::chrono::steady_clock::now() + test_time(std::chrono::seconds(20));
    while (gfx_fog_color[0] == 0 && std::chrono::steady_clock::now() < deadline) {
        std::string log = nt_stderr_of([] { network_update(); });
        int n = (int)count(log, "map name: start ");
        EXPECT_LE(n, 32) << log;
        handled += n;
        frames++;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(handled, starts);
    EXPECT_FLOAT_EQ(gfx_fog_color[0], 51 / 255.0f);
    // The division rounds up: (100 + 31) / 32 = 4, the fewest frames that can hold 100 starts at
    // 32 a frame.
    EXPECT_GE(frames, (starts + 31) / 32);
}

// Player updates of all 256 slots, as a hostile server floods them: the
// work is spread over calls (one packet a call with no budget at all),
// nothing is lost or reordered, and what the server sent after the flood
// comes after it.
TEST_F(NetworkMap, AFloodOfPlayerUpdatesIsSpreadOverFramesInOrder) {
    struct row {
        double budget_ms;
        int packets;
    } rows[] = {{0, 300}, {NETWORK_FRAME_BUDGET_MS, 3000}};
    for (const row& r : rows) {
        nt_cast();
        // Declared inside the loop, the server is shut down and the client disconnected at the end
        // of each row, before the next one begins.
        packet_streamer server;
        static PacketPlayerUpdates u;
        u.with_ids = false;
        u.count = 256;
        for (int i = 0; i < r.packets; i++) {
            // Every slot's x is 10 plus the packet's number, so the position of one player tells
            // which update was handled last.
            for (int k = 0; k < 256; k++)
                u.entries[k] = {(uint8_t)k, 10.0f + i, 100, 30, 1, 0, 0};
            // The buffer is larger than the packet needs; network_encode returns the length used
            // and the vector is cut to it.
            std::vector<uint8_t> bytes(1 + 25 * 257);
            bytes.resize(network_encode(u, bytes));
            ASSERT_GT(bytes.size(), 6000u);
            server.packets.push_back(std::move(bytes));
        }
        network_set_frame_budget(r.budget_ms);
        players[1].pos.x = 9;  // index -1: nothing handled yet
        server.start();
        auto index = [] { return (int)std::lround(players[1].pos.x - 10); };  // of the last update handled
        // The last index starts at -1, so the first update, number 0, is a step of one and not a
        // jump.
        int last = index(), calls = 0, backwards = 0, jumps = 0;
        double longest_ms = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (gfx_fog_color[0] == 0 && std::chrono::steady_clock::now() < deadline) {
            auto t0 = std::chrono::steady_clock::now();
            network_update();
            longest_ms = std::max(longest_ms,
                                  std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            calls++;
            int now = index();
            // Going from update 4 to 3 counts as backwards. Going from 4 to 7 counts as a jump,
            // which means several updates were handled in one call; that is an error just for the
            // row with no budget.
            backwards += now < last;
            jumps += now > last + 1;
            last = now;
        }
        // The budget outlives this test's objects, so the default is put back before the checks
        // and the next row.
        network_set_frame_budget(NETWORK_FRAME_BUDGET_MS);
        EXPECT_FLOAT_EQ(gfx_fog_color[0], 51 / 255.0f) << "the packet after the flood came";
        EXPECT_EQ(last, r.packets - 1) << "the last update was handled";
        EXPECT_EQ(backwards, 0) << "in the order sent";
        if (r.budget_ms == 0) {
            EXPECT_EQ(jumps, 0) << "one packet a call";
            EXPECT_GE(calls, r.packets);
        }
        // The times are printed and not checked, since they depend on the machine.
        printf("flood of %d updates of 256 players, budget %.0f ms: %d calls, the longest %.1f ms\n", r.packets,
               r.budget_ms, calls, longest_ms);
    }
}

}  // namespace
