// Writes the fuzz targets' seed corpora from our own encoders, generators
// and generated assets:
//     qt-fuzz-seeds <corpus dir> <run dir> <config.ini>
// Each seed is small: libFuzzer's mutations of a small input go further.
#include <libdeflate.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "demo_file.h"
#include "mapgen.h"
#include "network_packets.h"

namespace fs = std::filesystem;
using bytes = std::vector<uint8_t>;

namespace {

// main sets this before it calls the seed writers; seed() builds every output path from it, so
// nothing may be seeded earlier.
fs::path corpus_root;

// Writes one corpus file at corpus_root/target/name and creates the folder on first use. A name
// used twice for the same target replaces the earlier file, so names must differ within a target.
void seed(const std::string& target, const std::string& name, const bytes& data) {
    fs::path dir = corpus_root / target;
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary).write((const char*)data.data(), (std::streamsize)data.size());
}

// A file that can't be opened gives an empty vector, not an error, so callers check that the path
// exists where an empty seed would be useless.
bytes read_file(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// Encodes into a 64 KiB scratch buffer and trims it to the count network_encode returns. The first
// byte of the result is the packet id and the payload follows; the framing code below relies on
// that order.
template <class T> bytes encode(const T& p) {
    bytes out(1 << 16);
    out.resize(network_encode(p, out));
    return out;
}

// A packet as fuzz_client_dispatch reads it: id, length, payload.
void append_framed(bytes* out, const bytes& packet) {
    // The length covers the payload without the id. The packet must hold at least its id byte, or
    // the subtraction wraps around.
    size_t length = packet.size() - 1;
    out->push_back(packet[0]);
    if (length < 128) {
        out->push_back((uint8_t)length);
    } else {
        // Lengths from 128 up take two bytes: the top bit marks the long form, the other seven
        // bits are the high part, then comes the low byte. A length of 300 (0x12C) becomes 0x81
        // 0x2C. The form holds at most 32767.
        out->push_back((uint8_t)(128 | length >> 8));
        out->push_back((uint8_t)length);
    }
    out->insert(out->end(), packet.begin() + 1, packet.end());
}

bytes zlib(const bytes& raw) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(12);
    // The bound is the worst case for this input size, so the compressor can't run out of room;
    // the resize after it drops the unused tail.
    bytes out(libdeflate_zlib_compress_bound(c, raw.size()));
    out.resize(libdeflate_zlib_compress(c, raw.data(), raw.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

// One example of each of a range of packets the server sends, already encoded. Fields not set here
// stay zero from the empty initialisers.
std::vector<bytes> server_packets(void) {
    PacketPlayerSpawn spawn = {};
    spawn.player_id = 5;
    spawn.team = TEAM_2;
    spawn.weapon = WEAPON_SMG;
    spawn.x = 400;
    spawn.y = 256;
    spawn.z = 20;
    snprintf(spawn.name, sizeof(spawn.name), "Deuce");
    PacketPlayerInfo info = {};
    info.player_id = 6;
    info.team = TEAM_1;
    snprintf(info.name, sizeof(info.name), "Carol");
    PacketBlockEdit edit = {1, BLOCK_DESTROY, 100, 256, 30};
    PacketBlockLine line = {};
    line.player_id = 1;
    line.start_x = 100, line.start_y = 250, line.start_z = 20;
    line.end_x = 105, line.end_y = 252, line.end_z = 22;
    PacketChat chat = {};
    chat.player_id = 1;
    chat.chat_type = CHAT_TEAM;
    snprintf(chat.text, sizeof(chat.text), "hello");
    PacketChat system = {};
    system.player_id = 255;
    system.chat_type = CHAT_SYSTEM;
    snprintf(system.text, sizeof(system.text), "You were kicked");
    PacketKill kill = {2, 1, 1, 5};
    PacketStateData state = {};
    state.fog_color = {128, 200, 255};
    state.gamemode = GAMEMODE_TC;
    state.tc.territory_count = 3;
    PacketMapStart start = {};
    start.map_size = 100;
    start.long_form = true;
    start.crc32 = 0x12345678;
    snprintf(start.name, sizeof(start.name), "seed map");
    PacketPlayerUpdates updates = {};
    updates.count = 4;
    PacketPositionData position = {256, 256, 30};
    PacketHealth health = {};
    health.health = 40;
    PacketEchoRequest echo = {};
    echo.length = 3;
    // The position in this list becomes the seed's name, packet0 to packet17. Inserting in the
    // middle renames the later seeds, so add new packets at the end.
    return {encode(spawn), encode(info), encode(edit), encode(line), encode(chat), encode(system),
            encode(kill), encode(state), encode(start), encode(updates), encode(position),
            encode(health), encode(echo), encode(PacketFogColor{}), encode(PacketRestock{}),
            encode(PacketIntelPickup{1}), encode(PacketTerritoryCapture{}), encode(PacketWeaponReload{})};
}

// Gives each packet to two targets in the form each one reads: fuzz_packets takes a single packet
// with a tagged id, fuzz_client_dispatch a run of framed ones.
void packet_seeds(void) {
    std::vector<bytes> packets = server_packets();
    bytes all;
    for (size_t i = 0; i < packets.size(); i++) {
        bytes tagged = packets[i];
        // fuzz_packets takes the direction from bit 0 and the id from the bits above, so the shift
        // leaves bit 0 clear. A chat, id 17, is stored as 34, and the target shifts it back to 17.
        tagged[0] = (uint8_t)(tagged[0] << 1);  // the id, sent to the client
        seed("fuzz_packets", "packet" + std::to_string(i), tagged);
        bytes framed;
        append_framed(&framed, packets[i]);
        seed("fuzz_client_dispatch", "packet" + std::to_string(i), framed);
        append_framed(&all, packets[i]);
    }
    // All the packets in one input, in list order, so that later ones meet the state left by
    // earlier ones.
    seed("fuzz_client_dispatch", "all", all);
}

// A joined player's play as fuzz_server_receive reads it: the weapon, then
// packets (an even op byte, id, length, payload) and clock steps (an odd op
// byte: (op >> 1) * 8 ms). The opponent bot is player 0, the player 1.
struct play {
    bytes out;
    // The braces make a vector of one byte holding the weapon; parentheses would make that many
    // zero bytes. The target takes this byte modulo 3.
    explicit play(uint8_t weapon) : out{weapon} {}
    // Appends one packet step. The op byte 0 is even, which the target reads as a packet and not a
    // clock step. Returns the play itself so that steps can be chained.
    template <class T> play& send(const T& p) {
        bytes b = encode(p);
        out.push_back(0);
        out.push_back(b[0]);
        // The length has a single byte here, unlike in append_framed, so a payload must stay
        // within 255 bytes. With a longer one the target would read the rest as further steps.
        out.push_back((uint8_t)(b.size() - 1));
        out.insert(out.end(), b.begin() + 1, b.end());
        return *this;
    }
    play& wait(int ms) {
        // One op byte holds at most 127 units of 8 ms, that is 1016 ms, so longer waits are split.
        // wait(3000) gives 1016, 1016 and 968 ms, stored as 255, 255 and 243. What is left below 8
        // ms is dropped: wait(100) lasts 96 ms.
        for (; ms > 0; ms -= 1016)
            out.push_back((uint8_t)((std::min(ms, 1016) / 8) << 1 | 1));
        return *this;
    }
};

// Short scripted plays, one for each area of the rules. The joined player's own packets carry id
// 1, and the hits name player 0, the bot. The waits matter: without them no game tick would run
// between the actions.
void server_receive_seeds(void) {
    const std::string t = "fuzz_server_receive";
    seed(t, "walk", play(0).send(PacketInputData{1, INPUT_KEY_UP}).wait(500).send(PacketOrientationData{0, 1, 0})
                        .send(PacketPositionData{100, 256, 40}).wait(1000).send(PacketInputData{1, 0}).out);
    seed(t, "fire", play(1).send(PacketHeldItem{1, TOOL_GUN}).send(PacketWeaponInput{1, INPUT_BUTTON_PRIMARY})
                        .wait(100).send(PacketHit{0, HIT_TORSO}).wait(100).send(PacketHit{0, HIT_HEAD})
                        .send(PacketWeaponInput{1, 0}).send(PacketWeaponReload{1, 0, 0}).wait(3000).out);
    // Places a block, then a line beside it, then switches to the spade and removes the first
    // block at the same coordinates, so the destroy has something to act on.
    seed(t, "build", play(0).send(PacketHeldItem{1, TOOL_BLOCK}).send(PacketBlockColor{1, {200, 30, 30}})
                         .send(PacketBlockEdit{1, BLOCK_BUILD, 100, 256, 40}).wait(600)
                         .send(PacketBlockLine{1, 100, 257, 40, 100, 260, 40}).wait(600)
                         .send(PacketHeldItem{1, TOOL_SPADE}).send(PacketBlockEdit{1, BLOCK_DESTROY, 100, 256, 40})
                         .wait(1000).send(PacketBlockEdit{1, BLOCK_DIG, 100, 258, 41}).out);
    PacketGrenade g{1, 2.0f, 100, 256, 38, 5, 0, -2};
    seed(t, "grenade", play(2).send(PacketHeldItem{1, TOOL_GRENADE}).wait(1000).send(g).wait(3000).out);
    PacketChat chat{1, CHAT_ALL, "gg"};
    seed(t, "chat-and-change", play(0).send(chat).send(PacketChangeWeapon{1, WEAPON_SMG}).wait(1000)
                                   .send(PacketChangeTeam{1, TEAM_2}).wait(2000).send(PacketChangeTeam{1, TEAM_SPECTATOR})
                                   .wait(1500).out);
}

void map_seeds(void) {
    // One 32-bit cell for each of 512 x 64 x 512 positions, 64 MiB in all.
    std::vector<uint32_t> world((size_t)512 * 64 * 512);
    mapgen_generate(1, world.data());
    // The map with only the terrain of the first rows kept: small when compressed.
    std::vector<uint32_t> sparse((size_t)512 * 64 * 512, 0xFFFFFFFFu);
    for (int y = 0; y < 64; y++)
        for (int z = 0; z < 8; z++)
            for (int x = 0; x < 512; x++) {
                // x runs fastest, then z, then the height y. For x 3, z 2, y 1 the index is 3 +
                // 512 * (2 + 512) = 263171. Both arrays share this layout, so one index serves the
                // copy.
                size_t i = (size_t)x + 512 * ((size_t)z + 512 * y);
                sparse[i] = world[i];
            }
    bytes sparse_vxl = mapgen_encode_vxl(sparse.data());
    // Download seeds that are not whole maps: a valid map would make every
    // run that keeps it valid pay for a 64 MiB decode, and the decoder has
    // targets of its own. The first rows of a map and the stream cut short.
    bytes rows(sparse_vxl.begin(), sparse_vxl.begin() + (long)std::min<size_t>(sparse_vxl.size(), 20000));
    seed("fuzz_client_map_download", "rows", zlib(rows));
    bytes broken = zlib(rows);
    // Cutting the compressed stream in half keeps its valid start, so the decompressor gets to
    // work before the data runs out.
    broken.resize(broken.size() / 2);
    seed("fuzz_client_map_download", "truncated", broken);
    // The columns of the first row (all of them sit at the start of the data).
    // `few`: the whole columns within its first 600 bytes.
    size_t first_row = 0, few_end = 0;
    // Steps over 512 columns span by span to find where each ends. There is no bounds check: the
    // walk relies on the encoder's output holding at least that many complete columns.
    for (size_t at = 0, columns = 0; columns < 512; columns++) {
        for (;;) {
            uint8_t n = sparse_vxl[at], s = sparse_vxl[at + 1], e = sparse_vxl[at + 2];
            if (n == 0) {
                // A first byte of 0 marks a column's last span, whose size comes from its colour
                // run s to e, four bytes a colour after the four-byte header. With s 10 and e 12
                // that is 4 + 4 * 3 = 16 bytes; with s 64 and e 63 only the header.
                at += 4 + (s <= e ? 4 * (size_t)(e - s + 1) : 0);
                break;
            }
            // In the other spans the first byte is the distance to the next span in four-byte
            // words, header included: 5 means 20 bytes.
            at += 4 * (size_t)n;
        }
        first_row = at;
        // Keeps the last column end that still lies within 600 bytes. It must be a column
        // boundary: after a cut inside a column the check fails, and fuzz_vxl_map returns without
        // decoding the map.
        if (at <= 600)
            few_end = at;
    }
    bytes row(sparse_vxl.begin(), sparse_vxl.begin() + (long)first_row);
    seed("fuzz_vxl", "row", row);
    bytes few(row.begin(), row.begin() + (long)few_end);
    seed("fuzz_vxl", "few", few);
    // The whole-map target's first byte is the number of rows less one.
    auto rows_seed = [&](const char* name, uint8_t rows_less_one, const bytes& columns) {
        bytes b{rows_less_one};
        b.insert(b.end(), columns.begin(), columns.end());
        seed("fuzz_vxl_map", name, b);
    };
    // A full row of 512 columns needs no padding, while in the next two seeds the target fills the
    // missing columns itself.
    rows_seed("row", 0, row);
    rows_seed("few", 0, few);
    // The byte 8 asks for nine rows, and the target uses more than one decode thread only above
    // eight.
    rows_seed("few_of_nine_rows", 8, few);  // two groups of rows: the helper threads
}

// Each source is optional: a missing folder or file is skipped, so the tool also runs before the
// assets are generated.
void asset_seeds(const fs::path& run, const fs::path& config) {
    for (const char* dir : {"png", "png/ui"}) {
        if (!fs::is_directory(run / dir))
            continue;
        for (const auto& e : fs::directory_iterator(run / dir)) {
            // Larger images are left out to keep the seeds small; the models below have the same
            // limit of 16 KiB.
            if (e.path().extension() != ".png" || fs::file_size(e.path()) > 16384)
                continue;
            bytes b = {4, 0};
            bytes png = read_file(e.path());
            b.insert(b.end(), png.begin(), png.end());
            seed("fuzz_client_png", e.path().filename().string(), b);
        }
    }
    if (fs::is_directory(run / "kv6"))
        for (const auto& e : fs::directory_iterator(run / "kv6"))
            if (fs::file_size(e.path()) <= 16384)
                seed("fuzz_kv6", e.path().filename().string(), read_file(e.path()));
    for (const char* name : {"Fixedsys.ttf", "Terminal.ttf"}) {
        // Without this check read_file would return nothing and the seed would be just the prefix
        // byte.
        if (!fs::exists(run / "fonts" / name))
            continue;
        bytes b = {10};
        bytes ttf = read_file(run / "fonts" / name);
        b.insert(b.end(), ttf.begin(), ttf.end());
        seed("fuzz_client_font", name, b);
    }
    if (fs::exists(config))
        seed("fuzz_client_config", "config.ini", read_file(config));
    // Written even when no config was found. It mixes what a parser may stumble on: one line
    // ending in a carriage return among plain ones, and a number in hexadecimal.
    seed("fuzz_client_config", "odd.ini",
         {'[', 'c', 'l', 'i', 'e', 'n', 't', ']', '\n', 'n', 'a', 'm', 'e', '=', 'x', '\n', 'v', 'o', 'l', '=', '7',
          '\r', '\n', '[', 'c', 'o', 'n', 't', 'r', 'o', 'l', 's', ']', '\n', 'j', 'u', 'm', 'p', '=', '0', 'x',
          '2', '0', '\n'});
}

// The length comes from the string, so zero bytes inside it are kept. A plain literal passed here
// is cut at its first zero byte, which is why the ban list below builds its leading one
// separately.
bytes text(const std::string& t) {
    return bytes(t.begin(), t.end());
}

// Server lists, LAN answers and HTTP responses as our master and server write them.
void browser_seeds(void) {
    std::string list =
        "[{\"name\":\"Friday night\",\"identifier\":\"zorv://16777343:32887\",\"map\":\"seed 1\","
        "\"game_mode\":\"ctf\",\"country\":\"DE\",\"players_current\":3,\"players_max\":32,"
        "\"latency\":0,\"game_version\":\"0.75\"},"
        "{\"name\":\"\\u00e9t\\u00e9\",\"identifier\":\"zorv://1.2.3.4:1\",\"players_current\":-1.5e3}]";
    seed("fuzz_client_serverlist", "list", text(list));
    seed("fuzz_client_serverlist", "empty", text("[]"));
    std::string lan = "{\"name\":\"LAN game\",\"game_mode\":\"tc\",\"map\":\"seed 7\","
                      "\"players_current\":1,\"players_max\":16}";
    bytes sender = {127, 0, 0, 1, 0x77, 0x80};
    bytes answer = sender;
    bytes json = text(lan);
    answer.insert(answer.end(), json.begin(), json.end());
    seed("fuzz_client_lan", "answer", answer);
    // Starts again from the six sender bytes, not from the answer, so the two LAN seeds differ
    // only in the message that follows.
    bytes hi = sender;
    hi.push_back('H');
    hi.push_back('I');
    seed("fuzz_client_lan", "hi", hi);
    // The byte before each text is a hex escape, which swallows every hex digit after it. It works
    // here because H and h are not hex digits; a text starting with a digit or a letter from A to
    // F would need a split literal.
    seed("fuzz_client_http", "list", text("\x07HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n" + list));
    seed("fuzz_client_http", "version", text("\x01HTTP/1.1 200 OK\r\n\r\n0.1.3"));
    seed("fuzz_client_http", "missing", text("\x20HTTP/1.0 404 Not Found\r\nServer: x\r\n\r\n"));
    seed("fuzz_client_http", "url", text("\x02http://127.0.0.1:8080/serverlist.json\n"));
    seed("fuzz_client_http", "not-modified",
         text("\x03HTTP/1.0 304 Not Modified\r\nETag: \"00ff00ff00ff00ff\"\r\nCache-Control: max-age=5\r\n\r\n"));
    // What reaches the master: an announcement as our server posts it, the
    // server's answer to the check, a list of validators.
    seed("fuzz_master_input", "announcement",
         text("{\"port\":32887,\"name\":\"Friday night\",\"map\":\"seed 1\",\"game_mode\":\"ctf\","
              "\"players_current\":3,\"players_max\":16,\"country\":\"DE\"}"));
    seed("fuzz_master_input", "answer", text(lan));
    // fuzz_master_input asks about the tag 0123456789abcdef, so this list holds it in weak form,
    // then a tag that differs, then the wildcard.
    seed("fuzz_master_input", "validators", text("W/\"0123456789abcdef\", \"x\", *"));
}

// The server's files: the shipped config (data/server.ini beside the
// client's config.ini) and a ban list as the server writes it; the first
// byte picks the file.
void server_file_seeds(const fs::path& data_dir) {
    fs::path config = data_dir / "server.ini";
    if (fs::exists(config)) {
        // An odd first byte sends the rest to the config parser; the zero byte before the ban list
        // is even and picks the other branch.
        bytes b = {1};
        bytes file = read_file(config);
        b.insert(b.end(), file.begin(), file.end());
        seed("fuzz_server_files", "server.ini", b);
    }
    // One ban on a single address with an end and one on a network without. The end lies 3708
    // seconds after the target's fixed FUZZ_NOW, so the first ban is still running when the list
    // is loaded.
    seed("fuzz_server_files", "bans.txt",
         text(std::string(1, '\0') + "# Bans\n203.0.113.7 2027-01-02T07:30:00Z griefing\n198.51.100.0/24 never cheating\n"));
}

// A keyframe of two players whose map does not decode (a whole map would
// make every run pay for a 64 MiB decode; the map decoder has its own targets).
// Its layout: src/demo_keyframe.cpp.
bytes keyframe_seed(const bytes& state, const bytes& map_zlib) {
    bytes out;
    demo_bytes k{out};
    k.u8(1);
    k.u32((uint32_t)state.size());
    k.bytes(state.data(), state.size());
    k.u8(0), k.u8(0), k.f32(0.5f), k.f32(1), k.f32(2);
    for (uint8_t v : {100, 50, 3, 10, 50})
        k.u8(v);
    k.f32(3), k.f32(4), k.f32(1), k.f32(2), k.f32(3), k.u8(5);
    // The player count; the loop below must write exactly this many player blocks, or everything
    // after them is read at the wrong offset.
    k.u16(2);
    for (uint8_t id : {1, 7}) {
        k.u8(id), k.u8(1), k.u8(id % 2), k.u8(1), k.u8(2), k.u32(id * 3u);
        k.text(id == 1 ? "recorder" : "Bot7", 19);
        k.u8(10), k.u8(20), k.u8(30);
        for (int i = 0; i < 12; i++)
            k.f32(100.0f + i);
        k.u8(1), k.u8(0), k.u8(10);
    }
    // All 18 lines are written, though only the first has text: an empty line still takes its
    // text, number and time fields.
    for (int line = 0; line < 18; line++) {
        k.text(line == 0 ? "Bot7 killed recorder (Rifle)" : "", 255);
        k.u32(255);
        k.f32(1.5f);
    }
    k.u32(1u << 20);
    // The size goes in front of the compressed map, as it does for the state above.
    k.u32((uint32_t)map_zlib.size());
    k.bytes(map_zlib.data(), map_zlib.size());
    return out;
}

void demo_record(bytes* file, uint32_t ms, uint8_t kind, const bytes& payload) {
    demo_file_write_record(file, ms, kind, 0, payload);
}

// Demo files as the client writes them: a match's first seconds from its
// map start (the map cut short), and one that starts from a keyframe.
void demo_seeds(void) {
    demo_header h;
    h.protocol = 3;
    // The header and the map start packet below carry the same checksum and map name, so the two
    // describe one map.
    h.map_crc = 0x2B64AEAB;
    snprintf(h.map_name, sizeof(h.map_name), "seed 1");
    PacketMapStart start = {};
    start.map_size = 5000;
    start.long_form = true;
    start.crc32 = 0x2B64AEAB;
    snprintf(start.name, sizeof(start.name), "seed 1");
    PacketStateData state = {};
    state.player_id = 1;
    state.gamemode = GAMEMODE_CTF;
    snprintf(state.team_1_name, sizeof(state.team_1_name), "Blue");
    PacketPlayerSpawn me = {1, 0, 0, 200, 256, 30, "recorder"};
    PacketPlayerSpawn bot = {7, 1, 1, 300, 256, 30, "Bot7"};
    PacketPlayerUpdates updates = {};
    updates.with_ids = true;
    updates.count = 1;
    updates.entries[0] = {7, 301, 256, 30, 1, 0, 0};
    demo_view view;
    view.camera_mode = 1;
    // The view has its height in the middle and pointing up, while packets count z downwards from
    // the top. The spawn at 200, 256, 30 is therefore 200, 63 - 30 = 33, 256 here.
    view.pos[0] = 200, view.pos[1] = 33, view.pos[2] = 256;
    view.held_item = 2;
    bytes view_bytes;
    demo_file_write_view(view, &view_bytes);
    bytes chunk = zlib(bytes(3000, 0));
    // Puts the packet id in front of the compressed bytes, so the chunk has the same shape as the
    // result of encode().
    chunk.insert(chunk.begin(), PACKET_MAP_CHUNK);

    // In this corpus a leading 0 comes before a whole demo file and a leading 1 before a bare
    // keyframe.
    bytes stream = {0};
    demo_file_write_header(h, &stream);
    // Everything at time 0, in the order of a join: map start, map data, game state, then the
    // players, before any update that names them.
    for (const bytes& p : {encode(start), chunk, encode(state), encode(me), encode(bot)})
        demo_record(&stream, 0, DEMO_RECORD_PACKET, p);
    // Ten steps of 50 ms, each with a view and a position update. The single events follow the
    // update of their step, so record times never go backwards.
    for (uint32_t ms = 50; ms <= 500; ms += 50) {
        demo_record(&stream, ms, DEMO_RECORD_VIEW, view_bytes);
        demo_record(&stream, ms, DEMO_RECORD_PACKET, encode(updates));
        if (ms == 300)
            demo_record(&stream, ms, DEMO_RECORD_PACKET, encode(PacketBlockEdit{7, BLOCK_DESTROY, 301, 256, 40}));
        if (ms == 400)
            demo_record(&stream, ms, DEMO_RECORD_PACKET, encode(PacketKill{7, 1, 0, 5}));
        if (ms == 450)
            demo_record(&stream, ms, DEMO_RECORD_MAP, zlib(bytes(100, 1)));
    }
    // Copied before the end record is added and then cut to two thirds, so this file stops without
    // an end record.
    bytes cut = stream;
    cut.resize(cut.size() * 2 / 3);
    demo_record(&stream, 600, DEMO_RECORD_END, {});
    seed("fuzz_client_demo", "stream", stream);
    seed("fuzz_client_demo", "cut", cut);

    bytes keyframe = keyframe_seed(encode(state), zlib(bytes(4000, 0)));
    bytes alone = {1};
    alone.insert(alone.end(), keyframe.begin(), keyframe.end());
    seed("fuzz_client_demo", "keyframe", alone);
    bytes from_keyframe = {0};
    demo_file_write_header(h, &from_keyframe);
    // Takes the place of the map start, state and spawn packets: the view and update after it
    // build on the players in the keyframe, whose ids 1 and 7 match the packets.
    demo_record(&from_keyframe, 0, DEMO_RECORD_KEYFRAME, keyframe);
    demo_record(&from_keyframe, 50, DEMO_RECORD_VIEW, view_bytes);
    demo_record(&from_keyframe, 60, DEMO_RECORD_PACKET, encode(updates));
    demo_record(&from_keyframe, 100, DEMO_RECORD_END, {});
    seed("fuzz_client_demo", "from-keyframe", from_keyframe);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: qt-fuzz-seeds <corpus dir> <run dir> <config.ini>\n");
        return 2;
    }
    corpus_root = argv[1];
    packet_seeds();
    server_receive_seeds();
    map_seeds();
    asset_seeds(argv[2], argv[3]);
    browser_seeds();
    // The server's config is looked for beside the client's. For a bare file name the parent path
    // is empty, which means the current folder.
    server_file_seeds(fs::path(argv[3]).parent_path());
    demo_seeds();
    return 0;
}
