#pragma once
// The asset generator: models, images, flags and sounds made from the text
// sources in tools/assetgen/data. Every product is a pure function of its
// source text, so two runs give the same bytes.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// ---- script: the line tokenizer shared by every data file ----

// One data file split into lines. Errors are counted, each logged once with
// the file and line, and the generator goes on with the next line.
struct script {
    std::string path;
    std::string text;
    std::vector<std::string_view> lines;
    std::string_view pending;  // the rest of a line after a ";"
    size_t line_index;  // next line to read
    int line_number;    // 1-based number of the line last read
    int errors;
};

// At most this many tokens on one line; the rest is an error.
constexpr int SCRIPT_MAX_TOKENS = 96;

struct script_line {
    std::array<std::string_view, SCRIPT_MAX_TOKENS> tokens;
    int count;
};

bool script_load(script* s, const std::string& path);
// Makes a script from text in memory (tests, inline sources).
void script_from_text(script* s, const std::string& name, std::string text);
// The next line with at least one token; false at the end. "#" starts a
// comment, ";" separates statements as a line break does, "..." is one token.
bool script_next(script* s, script_line* line);
void script_error(script* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool script_number(script* s, std::string_view token, double* out);
bool script_int(script* s, std::string_view token, int lo, int hi, int* out);

// Named colours: "name" -> 0xAARRGGBB. A token is a name from the table or
// 6 (opaque) or 8 (with alpha) hex digits.
struct colour_table {
    std::vector<std::pair<std::string, uint32_t>> entries;
};
void colour_define(colour_table* t, std::string_view name, uint32_t argb);
bool colour_parse(script* s, const colour_table* t, std::string_view token, uint32_t* argb);

// ---- voxgen: voxel models from data/models.txt ----

constexpr uint32_t VOXEL_AIR = 0xFFFFFFFFu;

// A model while it is built: cells hold 0x00RRGGBB or VOXEL_AIR; z is up.
struct voxel_model {
    std::string name;
    int sx, sy, sz;
    float px, py, pz;  // pivot, z counted from the bottom
    std::vector<uint32_t> cells;
    bool valid;        // every statement of the model was good
};

uint32_t voxel_get(const voxel_model* m, int x, int y, int z);
void voxel_set(voxel_model* m, int x, int y, int z, uint32_t colour);
// Reads every model of a models file; false if any statement was bad. Models
// with a bad statement are kept but marked not valid.
bool voxgen_parse(script* s, std::vector<voxel_model>* models);

// ---- kv6file: the KV6 layout ----

struct kv6_normal {
    float x, y, z;
};
// The 256 normals, file axes (z down): an equal-area spiral and straight up.
const std::array<kv6_normal, 256>& kv6file_normals(void);
std::vector<uint8_t> kv6file_encode(const voxel_model* m);

// A decoded file, for the preview tool: voxels in file order.
struct kv6file_voxel {
    int x, y, z;  // z from the top, as stored
    uint32_t colour;
    uint8_t visfaces;
    uint8_t normal;
};
struct kv6file_model {
    uint32_t xsiz, ysiz, zsiz;
    float xpiv, ypiv, zpiv;  // as stored: zpiv counts from the top
    std::vector<kv6file_voxel> voxels;
};
bool kv6file_decode(const uint8_t* data, size_t size, kv6file_model* out);

// ---- raster: an RGBA canvas with antialiased primitives ----

struct raster {
    int w, h;
    std::vector<float> px;  // straight RGBA, 0..1, row 0 at the top
};

raster raster_make(int w, int h);
// Clip rectangle and offset for drawing into one cell of an atlas.
struct raster_view {
    float ox, oy;          // added to every coordinate
    int x0, y0, x1, y1;    // pixels that may be touched
};
raster_view raster_whole(const raster* r);
std::vector<uint8_t> raster_rgba8(const raster* r);

// ---- imagegen and flaggen: PNG files from data/images.txt and data/flags.txt ----

struct imagegen_context {
    std::string font_path;  // TrueType font for text in images
    std::vector<uint8_t> font;
};

// Runs one drawing statement on the canvas; false (and an error) if it is bad.
bool imagegen_statement(script* s, const colour_table* colours, const script_line* line, int first,
                        raster* r, const raster_view* view, imagegen_context* ctx);
// Writes every image of the images file under out_dir.
bool imagegen_run(script* s, const std::string& out_dir, imagegen_context* ctx);
bool imagegen_encode(const raster* r, const std::string& path);
bool flaggen_run(script* s, const std::string& out_path, imagegen_context* ctx);

// The atlas: 251 codes in byte order, cells of 18 x 12, 14 per row, the
// unknown cell at (0, 240).
constexpr int FLAG_COUNT = 251;
constexpr int FLAG_W = 18;
constexpr int FLAG_H = 12;
constexpr int FLAG_PER_ROW = 14;
extern const char* const flag_codes[FLAG_COUNT];

// ---- soundgen: WAV files from data/sounds.txt ----

struct sound_clip {
    std::string name;
    int rate;
    int channels;
    std::vector<int16_t> samples;  // interleaved
};
bool soundgen_parse(script* s, std::vector<sound_clip>* clips);
std::vector<uint8_t> soundgen_wav(const sound_clip* clip);

// ---- small shared helpers ----

bool assetgen_write(const std::string& path, const std::vector<uint8_t>& bytes);
void assetgen_make_dirs(const std::string& path);
// A stable 32-bit hash for seeding per-asset random streams.
uint32_t assetgen_hash(std::string_view text);
uint32_t assetgen_hash3(uint32_t seed, int a, int b, int c);
