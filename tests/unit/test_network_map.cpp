// Map transfer: the download in chunks, the cache by CRC, the state data
// that installs the map, and downloads that must leave the old map alone.
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "camera.h"
#include "hud.h"
#include "map.h"
#include "mapgen.h"
#include "network_test_support.h"
#include "weapon.h"

namespace {

// A store of terraces: the height and colour follow x and z.
std::vector<uint32_t> terraces(int shift) {
    std::vector<uint32_t> store((size_t)512 * 64 * 512, 0xFFFFFFFFu);
    for (int z = 0; z < 512; z++)
        for (int x = 0; x < 512; x++) {
            int top = 2 + ((x + shift) / 32 + z / 32) % 40;
            for (int y = 0; y <= top; y++)
                store[x + 512 * (z + 512 * (size_t)y)] = (uint32_t)(x * 7 + z * 13 + y) & 0x00FFFFFF;
        }
    return store;
}

std::vector<uint8_t> zlib(const std::vector<uint8_t>& raw, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, raw.size()));
    out.resize(libdeflate_zlib_compress(c, raw.data(), raw.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

uint32_t crc_of(const std::vector<uint8_t>& bytes) {
    return (uint32_t)libdeflate_crc32(0, bytes.data(), bytes.size());
}

std::string cache_name(uint32_t crc) {
    char name[32];
    snprintf(name, sizeof(name), "cache/%08X.vxl", crc);
    return name;
}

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
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
        n++;
    return n;
}

// Each test works in a fresh directory with an empty cache/.
class NetworkMap : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qt-network-map-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        ASSERT_EQ(getcwd(previous, sizeof(previous)), previous);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        mkdir("cache", 0755);
        nt_cast();
        map_init();
    }
    void TearDown() override {
        ASSERT_EQ(chdir(previous), 0);
        std::string command = "rm -rf '" + dir + "'";
        EXPECT_EQ(system(command.c_str()), 0);
    }

    // Map start (long form with the CRC unless crc is 0), the compressed
    // bytes in chunks of `chunk` bytes, then the state data.
    static void download(const std::vector<uint8_t>& compressed, uint32_t crc, size_t chunk = 600 * 1024) {
        PacketMapStart start{(uint32_t)compressed.size(), crc != 0, crc, "terraces"};
        nt_receive(start);
        EXPECT_EQ(network_map_downloading, 1);
        for (size_t at = 0; at < compressed.size(); at += chunk) {
            size_t n = std::min(chunk, compressed.size() - at);
            nt_receive_raw(PACKET_MAP_CHUNK, {compressed.begin() + at, compressed.begin() + at + n});
        }
        EXPECT_EQ(network_map_received, compressed.size());
        PacketStateData s{};
        s.player_id = 5;
        s.fog_color = {10, 20, 30};
        s.gamemode = GAMEMODE_CTF;
        nt_receive(s);
        EXPECT_EQ(network_map_downloading, 0);
    }

    std::string dir;
    char previous[4096];
};

TEST_F(NetworkMap, DownloadInstallsTheMapAndWritesTheCache) {
    std::vector<uint32_t> store = terraces(0);
    std::vector<uint8_t> raw = mapgen_encode_vxl(store.data());
    ASSERT_GT(raw.size(), 2u * 1048576) << "more than one step of output growth";
    // Stored blocks: more compressed bytes than one 1 MiB buffer step holds.
    std::vector<uint8_t> compressed = zlib(raw, 0);
    ASSERT_GT(compressed.size(), 2u * 1048576);
    camera_mode = CAM_FIRST_PERSON;
    players[9].connected = 1;
    std::string log = nt_stderr_of([&] { download(compressed, crc_of(raw)); });

    EXPECT_TRUE(store_holds(raw));
    EXPECT_EQ(read_file(cache_name(crc_of(raw))), raw);
    EXPECT_EQ(count(log, "ERROR"), 0u) << log;
    EXPECT_NE(log.find("map name: terraces"), std::string::npos);
    char line[64];
    snprintf(line, sizeof(line), "map crc32: 0x%08X", crc_of(raw));
    EXPECT_NE(log.find(line), std::string::npos) << log;
    snprintf(line, sizeof(line), "map data was %zu bytes", compressed.size());
    EXPECT_NE(log.find(line), std::string::npos) << log;

    EXPECT_EQ(players[9].connected, 0) << "a map start resets every slot";
    EXPECT_EQ(camera_mode, CAM_SELECTION);
    EXPECT_EQ(hud_select_menu, 1);
    EXPECT_EQ(local_player_id, 5);
    EXPECT_EQ(players[5].block_color[0], 111);
    EXPECT_FLOAT_EQ(main_fog_color[2], 30 / 255.0f);
}

TEST_F(NetworkMap, CachedMapIsUsedAtOnceAndTheChunksAreKept) {
    std::vector<uint32_t> store = terraces(3);
    std::vector<uint8_t> raw = mapgen_encode_vxl(store.data());
    std::ofstream(cache_name(crc_of(raw)), std::ios::binary).write((const char*)raw.data(), (std::streamsize)raw.size());

    PacketMapStart start{123, true, crc_of(raw), "cached"};
    nt_receive(start);
    EXPECT_EQ(network_map_cached, 1);
    EXPECT_TRUE(store_holds(raw)) << "decoded at the map start";
    nt_receive_raw(PACKET_MAP_CHUNK, {'n', 'o', 't', ' ', 'z', 'l', 'i', 'b'});
    EXPECT_EQ(network_map_received, 8u);
    std::string log = nt_stderr_of([] { nt_receive(PacketStateData{}); });
    EXPECT_EQ(count(log, "ERROR"), 0u) << "no decompression of the chunks: " << log;
    EXPECT_TRUE(store_holds(raw));
}

TEST_F(NetworkMap, DamagedCacheFileIsDownloadedAgain) {
    std::vector<uint32_t> store = terraces(5);
    std::vector<uint8_t> raw = mapgen_encode_vxl(store.data());
    std::vector<uint8_t> damaged = raw;
    damaged[damaged.size() / 2] ^= 0x40;  // a colour byte: still a valid map
    std::ofstream(cache_name(crc_of(raw)), std::ios::binary)
        .write((const char*)damaged.data(), (std::streamsize)damaged.size());

    std::string log = nt_stderr_of([&] { download(zlib(raw, 6), crc_of(raw)); });
    EXPECT_EQ(network_map_cached, 0);
    EXPECT_EQ(count(log, "ERROR"), 1u) << log;
    EXPECT_NE(log.find("is damaged"), std::string::npos) << log;
    EXPECT_TRUE(store_holds(raw));
    EXPECT_EQ(read_file(cache_name(crc_of(raw))), raw) << "the file is rewritten";
}

// Each of these leaves the previous map, writes no cache file, logs one ERROR line.
TEST_F(NetworkMap, BadDownloadsKeepThePreviousMap) {
    std::vector<uint8_t> previous_raw = mapgen_encode_vxl(terraces(7).data());
    ASSERT_EQ(map_load_vxl(previous_raw.data(), previous_raw.size(), map_voxels), 1);
    std::vector<uint8_t> good = zlib(mapgen_encode_vxl(terraces(9).data()), 6);
    std::vector<uint8_t> garbage_vxl(300000);
    for (size_t i = 0; i < garbage_vxl.size(); i++)
        garbage_vxl[i] = (uint8_t)(i * 2654435761u >> 13);
    std::vector<uint8_t> truncated_vxl = mapgen_encode_vxl(terraces(9).data());
    truncated_vxl.resize(truncated_vxl.size() / 2);
    std::vector<uint8_t> bad_checksum = good;
    bad_checksum.back() ^= 1;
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
        std::string log = nt_stderr_of([&] { download(c.compressed, 0x12345678); });
        EXPECT_TRUE(store_holds(previous_raw));
        EXPECT_EQ(count(log, "ERROR"), 1u) << log;
        EXPECT_EQ(system("test -z \"$(ls cache)\""), 0) << "no cache file";
    }
}

TEST_F(NetworkMap, ShortFormAndStrayChunks) {
    uint32_t received = network_map_received;
    std::string log = nt_stderr_of([] { nt_receive_raw(PACKET_MAP_CHUNK, {1, 2, 3}); });
    EXPECT_NE(log.find("without a map start"), std::string::npos) << log;
    EXPECT_EQ(network_map_received, received);

    log = nt_stderr_of([] { nt_receive_raw(PACKET_MAP_START, {0xFF, 0xFF, 0xFF, 0xFF}); });
    EXPECT_EQ(network_map_size, 0xFFFFFFFFu) << "a huge announced size allocates nothing special";
    EXPECT_EQ(network_map_downloading, 1);
    EXPECT_EQ(log.find("map crc32"), std::string::npos) << "the short form has no CRC";
    std::vector<uint32_t> store = terraces(11);
    std::vector<uint8_t> raw = mapgen_encode_vxl(store.data());
    std::vector<uint8_t> compressed = zlib(raw, 6);
    nt_receive_raw(PACKET_MAP_CHUNK, compressed);
    nt_receive(PacketStateData{});
    EXPECT_TRUE(store_holds(raw));
    EXPECT_EQ(read_file(cache_name(crc_of(raw))), raw);
}

TEST_F(NetworkMap, MapNameCannotForgeLogLines) {
    PacketMapStart start{100, true, 0x0BADF00D, "arena\nFATAL fake\x1b[2J"};
    std::string log = nt_stderr_of([&] { nt_receive(start); });
    EXPECT_NE(log.find("map name: arena?FATAL fake?[2J\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("\nFATAL"), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
}

}  // namespace
