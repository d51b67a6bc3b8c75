// The VXL decoder: dirt colours and their random order, the decoded layout
// of hand-built columns, rejection of maps that do not add up (the store
// and the random sequence stay untouched), and random columns checked
// against an independent model of what the decoder may touch.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "log.h"
#include "map.h"
#include "map_vxl.h"
#include "rand.h"
#include "core/map_vxl_model.h"

using bytes = std::vector<uint8_t>;
constexpr uint32_t AIR = 0xFFFFFFFFu;
constexpr int COLUMNS = 512 * 512;

// Colour bytes blue, green, red, unused for a stored value 0x00BBGGRR.
static void put_color(bytes* b, uint32_t value) {
    // Red is the low byte of a stored value, so blue leaves first: 0x00102030 becomes 10 20 30 7F.
    // The last byte is not zero, so a decoder that let it into the store would fail the
    // comparisons.
    b->insert(b->end(), {(uint8_t)(value >> 16), (uint8_t)(value >> 8), (uint8_t)value, 0x7F});
}

// Adds the letter's offset to all three channels: 'A' is 0x102030, 'B' 0x112131, 'Z' 0x293949. No
// channel overflows for capitals, so each letter stays a distinct colour.
static uint32_t color_of(char name) {
    return 0x00102030u + (uint32_t)(name - 'A') * 0x00010101u;
}

// A column from header bytes and colour names: {n, s, e, a, "AB", ...}.
struct span_spec {
    // n is the span's length in 4-byte words with its header, or 0 for the last span. s and e are
    // the first and last depth of the top run; e = s - 1 means an empty run. a is the depth where
    // the air above this span starts, and the colours the previous span holds beyond its top run
    // end just above it.
    int n, s, e, a;
    const char* colors;
};

static bytes column_of(std::initializer_list<span_spec> spans) {
    bytes b;
    for (const span_spec& sp : spans) {
        // Nothing checks the numbers against each other or against the colours, so broken columns
        // can be built here too.
        for (int v : {sp.n, sp.s, sp.e, sp.a})
            b.push_back((uint8_t)v);
        for (const char* c = sp.colors; *c; c++)
            put_color(&b, color_of(*c));
    }
    return b;
}

// The first column as given, every other column the filler (one coloured
// voxel at the bottom).
static bytes map_with(const bytes& first, int columns = COLUMNS) {
    bytes filler = column_of({{0, 63, 63, 0, "Z"}});
    bytes map = first;
    map.reserve(first.size() + filler.size() * (size_t)columns);
    // Starts at 1 because the given column counts: columns = 1 yields that column alone, COLUMNS -
    // 1 a map one column short.
    for (int i = 1; i < columns; i++)
        map.insert(map.end(), filler.begin(), filler.end());
    return map;
}

// The store holds whole horizontal layers with y counted up from the bottom, while the file counts
// depth from the top, so callers pass y = 63 - d. Cell (0, 1, 0) is index 262144.
static uint32_t voxel(const uint32_t* store, int x, int y, int z) {
    return store[(size_t)x + 512 * ((size_t)z + 512 * (size_t)y)];
}

// The rand_next values the decoder draws for column (x, z), by depth.
static std::array<int, 64> dirt_draws(int seed, int x, int z) {
    // Replays the generator from the seed. The decoder spends 64 draws on each column, x running
    // fastest, so the draws of the earlier columns are thrown away first: for column (3, 6) that
    // is (6 * 512 + 3) * 64 = 196800. The global rand_seed ends up just after this column's draws,
    // so save the decoder's final seed before calling.
    rand_seed = seed;
    long skip = ((long)z * 512 + x) * 64;
    for (long i = 0; i < skip; i++)
        rand_next();
    std::array<int, 64> r;
    for (int& v : r)
        v = rand_next();
    return r;
}

static uint32_t rgb(int r, int g, int b) {
    return (uint32_t)r | (uint32_t)g << 8 | (uint32_t)b << 16;
}

TEST(MapVxl, DirtFollowsTheGradientWithJitter) {
    // At x = z = 4 the red and green jitter vanish and the bare gradient shows. For {3, 6, 31, 2}
    // red gains |3 - 4| * 4 = 4, green |6 - 4| * 4 = 8 and blue |7 - 4| * 4 = 12, each on top of r
    // = 2.
    struct dirt_case {
        int x, z, d, r;
        uint32_t expect;
    };
    // Gradient at depth d, then + r on every channel, + |x % 8 - 4| * 4 on red,
    // + |z % 8 - 4| * 4 on green, + |d % 8 - 4| * 4 on blue.
    const dirt_case cases[] = {
        {4, 4, 0, 0, rgb(0x50, 0x60, 0x50 + 16)},
        {0, 0, 0, 7, rgb(0x50 + 7 + 16, 0x60 + 7 + 16, 0x50 + 7 + 16)},
        {4, 4, 9, 0, rgb(98, 87, 71 + 12)},
        {3, 6, 31, 2, rgb(114 + 2 + 4, 65 + 2 + 8, 49 + 2 + 12)},
        {12, 12, 63, 5, rgb(50 + 5, 33 + 5, 17 + 5 + 12)},
        {511, 511, 36, 0, rgb(104 + 12, 60 + 12, 44)},
    };
    for (const dirt_case& c : cases)
        EXPECT_EQ(map_vxl_dirt(c.x, c.z, c.d, c.r), c.expect) << "x " << c.x << " z " << c.z << " d " << c.d;
}

TEST(MapVxl, OneSpanColumnHasItsColourOnTopAndDirtBelowInRandomOrder) {
    map_init();
    bytes same = column_of({{0, 0, 0, 0, "A"}});
    bytes map;
    for (int i = 0; i < COLUMNS; i++)
        map.insert(map.end(), same.begin(), same.end());
    const int seed = 12345;
    rand_seed = seed;
    ASSERT_EQ(map_load_vxl(map.data(), map.size(), map_voxels), 1);
    int after = rand_seed;
    // Column (511, 511) has to come last: its replay ends after 262144 * 64 draws, the point the
    // decoder must have reached for the seed comparison after the loop.
    for (auto [x, z] : {std::pair{0, 0}, std::pair{3, 6}, std::pair{511, 511}}) {
        SCOPED_TRACE(testing::Message() << "column " << x << "," << z);
        std::array<int, 64> r = dirt_draws(seed, x, z);
        EXPECT_EQ(voxel(map_voxels, x, 63, z), color_of('A'));
        for (int d = 1; d < 64; d++)
            ASSERT_EQ(voxel(map_voxels, x, 63 - d, z), map_vxl_dirt(x, z, d, r[d] % 8)) << "depth " << d;
    }
    EXPECT_EQ(after, rand_seed) << "exactly 64 draws per column";
}

// Decoded layouts of single columns: '.' air, 'd' dirt, letters colours.
TEST(MapVxl, HandBuiltColumnsDecodeToTheirLayout) {
    struct layout_case {
        const char* name;
        bytes column;
        std::string expect;  // by depth, 0 first; missing depths are dirt
    };
    // In the case of bottom colours above depth 0, n = 6 means five colours. A is the top run at
    // depth 0; B to E end above the next air start 3, so they fall on depths -1 to 2. B is
    // dropped, C replaces A, D and E follow, then air reaches down to F at 10.
    const layout_case cases[] = {
        {"one span", column_of({{0, 0, 0, 0, "A"}}), "A"},
        {"empty column", column_of({{0, 64, 63, 0, ""}}), std::string(64, '.')},
        {"air then a run", column_of({{0, 3, 5, 0, "ABC"}}), "...ABC"},
        {"two spans with a bottom run", column_of({{3, 0, 0, 0, "AB"}, {0, 5, 6, 3, "CD"}}), "AdB..CD"},
        {"no air between spans", column_of({{2, 2, 2, 0, "A"}, {0, 5, 5, 5, "B"}}), "..AddB"},
        {"air to the bottom", column_of({{3, 1, 1, 0, "AB"}, {0, 64, 63, 3, ""}}),
         ".AB" + std::string(61, '.')},
        {"bottom run down to depth 63", column_of({{3, 60, 60, 0, "AB"}, {0, 64, 63, 64, ""}}),
         std::string(60, '.') + "AddB"},
        {"whole column coloured", column_of({{0, 0, 63, 0, "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKL"}}),
         "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKL"},
        // Shapes outside the standard layout that the algorithm still
        // decodes: each write in file order, the later one winning.
        {"last span without colours", column_of({{0, 10, 9, 0, ""}}), std::string(10, '.')},
        {"span without top colours", column_of({{1, 64, 63, 0, ""}, {0, 64, 63, 64, ""}}), std::string(64, '.')},
        {"bottom colours above depth 0 are skipped", column_of({{6, 0, 0, 0, "ABCDE"}, {0, 10, 10, 3, "F"}}),
         "CDE.......F"},
        {"bottom run over the top run", column_of({{5, 10, 10, 0, "ABCD"}, {0, 20, 20, 12, "E"}}),
         ".........BCD........E"},
        {"air over the run above", column_of({{2, 10, 10, 0, "A"}, {0, 20, 20, 5, "B"}}), std::string(20, '.') + "B"},
        {"top run above its own air", column_of({{2, 10, 10, 0, "A"}, {0, 20, 20, 30, "B"}}), "..........AdddddddddB"},
        {"air start past the bottom without bottom colours", column_of({{2, 10, 10, 0, "A"}, {0, 64, 63, 65, ""}}),
         "..........A"},
    };
    map_init();
    for (const layout_case& c : cases) {
        SCOPED_TRACE(c.name);
        bytes map = map_with(c.column);
        const int seed = 77;
        rand_seed = seed;
        ASSERT_EQ(map_load_vxl(map.data(), map.size(), map_voxels), 1);
        std::array<int, 64> r = dirt_draws(seed, 0, 0);
        for (int d = 0; d < 64; d++) {
            char k = d < (int)c.expect.size() ? c.expect[d] : 'd';
            // Air and coloured depths use up a draw as well, so r is indexed by depth and not by
            // the number of dirt cells so far.
            uint32_t want = k == '.' ? AIR : (k == 'd' ? map_vxl_dirt(0, 0, d, r[d] % 8) : color_of(k));
            EXPECT_EQ(voxel(map_voxels, 0, 63 - d, 0), want) << "depth " << d << " '" << k << "'";
        }
        EXPECT_EQ(voxel(map_voxels, 1, 0, 0), color_of('Z')) << "the next column follows";
    }
}

// Counts the ERROR lines of the log file; *last gets the latest one.
static int count_error_lines(FILE* f, std::string* last = nullptr) {
    // The log writes and this function reads through one FILE, and C requires a flush or a seek
    // between the two directions. The seek to the end before returning lets the next log line be
    // added after the old ones.
    fflush(f);
    rewind(f);
    char line[512];
    int n = 0;
    while (fgets(line, sizeof(line), f))
        if (strstr(line, " ERROR ")) {
            n++;
            if (last)
                *last = line;
        }
    fseek(f, 0, SEEK_END);
    return n;
}

TEST(MapVxl, BadMapsAreRejectedAndLeaveTheStoreAlone) {
    struct reject_case {
        const char* name;
        bytes map;
        const char* says = nullptr;  // part of the ERROR line, where it names the place
    };
    bytes good = map_with(column_of({{0, 10, 10, 0, "A"}}));
    bytes truncated_colour(good.begin(), good.end() - 2);
    bytes short_header = column_of({{0, 10, 10, 0, "A"}});
    short_header.resize(3);
    bytes extra_column = map_with(column_of({{0, 10, 10, 0, "A"}}), COLUMNS + 1);
    bytes trailing_byte = good;
    trailing_byte.push_back(0);
    // The column count is right and the last column alone is bad. A loader that decoded while it
    // checked would have overwritten 262143 columns before noticing.
    bytes bad_last = map_with(column_of({{0, 10, 10, 0, "A"}}), COLUMNS - 1);
    bytes last = column_of({{0, 10, 64, 0, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}});
    bad_last.insert(bad_last.end(), last.begin(), last.end());
    // Some cases sit close to legal input: e = 9 after s = 10 is an empty run, but e = 8 is an
    // error; n = 2 leaves room for one colour where depths 10 to 12 need three; n = 200 claims 800
    // bytes of an 8-byte map.
    const reject_case cases[] = {
        {"empty data", {}},
        {"header cut short", short_header, "column 0 (x 0, z 0): span header past the end"},
        {"last colour cut short", truncated_colour},
        {"one column missing", map_with(column_of({{0, 10, 10, 0, "A"}}), COLUMNS - 1), "column 262143 (x 511, z 511)"},
        {"one column too many", extra_column, "bytes): data left after the last column"},
        {"a byte after the last column", trailing_byte},
        {"top run past the bottom", map_with(column_of({{0, 10, 64, 0, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}}))},
        {"top run past the bottom in the last column", bad_last, "(x 511, z 511): top run"},
        {"end before start", map_with(column_of({{0, 10, 8, 0, ""}}))},
        {"end far before start, span length covering it", map_with(column_of({{2, 10, 5, 0, "A"}, {0, 20, 20, 12, "B"}}))},
        {"length shorter than the top colours", map_with(column_of({{2, 10, 12, 0, "ABC"}}))},
        {"span length past the end", map_with(column_of({{200, 10, 10, 0, "A"}}), 1)},
        {"air below the bottom", map_with(column_of({{0, 66, 65, 0, ""}}))},
        {"bottom colours below the bottom", map_with(column_of({{3, 10, 10, 0, "AB"}, {0, 64, 63, 66, ""}}))},
    };
    map_init();
    // An odd multiplier modulo 2^32 gives each cell a different value, so both a written cell and
    // a moved one show in the count after the cases.
    for (size_t i = 0; i < (size_t)COLUMNS * 64; i++)
        map_voxels[i] = (uint32_t)i * 2654435761u;
    FILE* log = tmpfile();
    ASSERT_NE(log, nullptr);
    log_to_file(log);
    for (const reject_case& c : cases) {
        SCOPED_TRACE(c.name);
        int before_errors = count_error_lines(log);
        rand_seed = 4242;
        EXPECT_EQ(map_load_vxl(c.map.data(), c.map.size(), map_voxels), 0);
        EXPECT_EQ(rand_seed, 4242) << "no dirt drawn";
        std::string line;
        EXPECT_EQ(count_error_lines(log, &line), before_errors + 1) << "one ERROR line";
        if (c.says) {
            EXPECT_NE(line.find(c.says), std::string::npos) << line;
        }
    }
    EXPECT_EQ(map_load_vxl(nullptr, 0, map_voxels), 0);
    // Detached before the close, so that the log is not left with a closed FILE.
    log_to_file(nullptr);
    fclose(log);
    size_t changed = 0;
    for (size_t i = 0; i < (size_t)COLUMNS * 64; i++)
        changed += map_voxels[i] != (uint32_t)i * 2654435761u;
    EXPECT_EQ(changed, 0u);
    rand_seed = 1;
    // Runs after the comparison because a successful load overwrites the store. It shows that the
    // cases fail through their edits and not through the map they start from.
    EXPECT_EQ(map_load_vxl(good.data(), good.size(), map_voxels), 1) << "the unbroken map is fine";
}

// ---- random columns against a model ----

// Mostly well-formed spans with small mistakes, some pure noise, some cut short.
static bytes random_column(std::mt19937& rng) {
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    bytes b;
    if (pick(0, 9) == 0) {
        int n = pick(0, 40);
        for (int i = 0; i < n; i++)
            b.push_back((uint8_t)pick(0, 255));
        return b;
    }
    int spans = pick(1, 4), depth = 0, a = 0;
    for (int i = 0; i < spans; i++) {
        bool last = i == spans - 1;
        int s = pick(0, 7) == 0 ? pick(0, 70) : depth + pick(0, 4);
        int e = s + (pick(0, 9) == 0 ? pick(-6, -2) : pick(-1, 4));
        if (pick(0, 9) == 0)
            s = 64, e = 63;
        int count = std::max(0, e - s + 1);
        int k = pick(0, 3);
        // One header word, the top colours and k bottom colours: s = 5, e = 7, k = 2 gives 1 + 3 +
        // 2 = 6. One length in ten may be off by up to two.
        int n = last ? 0 : 1 + count + k + (pick(0, 9) == 0 ? pick(-2, 2) : 0);
        b.insert(b.end(), {(uint8_t)n, (uint8_t)s, (uint8_t)e, (uint8_t)a});
        // The colours follow n even where n is wrong, so the next header still sits where n says.
        // The clamp covers an n of 0 or -1.
        int colours = last ? count : std::max(0, n - 1);
        for (int c = 0; c < 4 * colours; c++)
            b.push_back((uint8_t)pick(0, 255));
        // Leaves room for the bottom run above the air: e = 7, k = 2 and 1 extra give a = 11, so
        // the bottom colours land on depths 9 and 10 and depth 8 stays dirt. A negative extra
        // makes the runs overlap.
        a = e + 1 + k + (pick(0, 7) == 0 ? pick(-3, 3) : pick(0, 3));
        depth = a;
    }
    if (pick(0, 7) == 0 && !b.empty())
        b.resize(pick(0, (int)b.size() - 1));
    return b;
}

TEST(MapVxl, RandomColumnsAgreeWithTheModel) {
    std::mt19937 rng(20240611);
    int sound = 0, broken = 0;
    for (int iter = 0; iter < 40000; iter++) {
        bytes col = random_column(rng);
        model_result m = model_column(col.data(), col.size(), 0);
        buffer_reader r = buffer_reader_make(col.data(), col.size());
        // Null means the column is sound. The check also moves r past the column, which the
        // comparison of r.pos relies on.
        const char* why = map_vxl_check_column(&r);
        ASSERT_EQ(why == nullptr, m.ok) << "iteration " << iter << ": " << (why ? why : "accepted");
        if (!m.ok) {
            broken++;
            continue;
        }
        sound++;
        ASSERT_EQ(r.pos, m.end) << "iteration " << iter;
        // Decoding writes only the column's 64 cells, each once, and exactly what
        // the model says; what the model leaves untouched is dirt.
        std::array<uint32_t, 64 + 32> guarded;
        // Sixteen guard cells lie on either side of the 64, so a write just outside the column
        // changes a known value.
        guarded.fill(0xDEADBEEFu);
        uint32_t* cells = guarded.data() + 16;
        for (int d = 0; d < 64; d++)
            cells[d] = 0x0BADF00Du;  // every depth must be written
        buffer_reader dr = buffer_reader_make(col.data(), col.size());
        map_vxl_decode_column(&dr, cells, 0x01020304u);
        ASSERT_EQ(dr.pos, m.end);
        for (int i = 0; i < 16; i++) {
            ASSERT_EQ(guarded[i], 0xDEADBEEFu) << "written above the column, iteration " << iter;
            ASSERT_EQ(guarded[16 + 64 + i], 0xDEADBEEFu) << "written below the column, iteration " << iter;
        }
        for (int d = 0; d < 64; d++) {
            // The model gives the offset of the colour's first byte in the column, -1 for air or
            // -2 for dirt. The bytes there are blue, green, red, hence src + 2 for the low byte.
            long src = m.source[d];
            uint32_t want = src == -2 ? 0x01020304u
                            : src == -1 ? AIR
                                        : (uint32_t)col[src + 2] | (uint32_t)col[src + 1] << 8 |
                                              (uint32_t)col[src] << 16;
            ASSERT_EQ(cells[d], want) << "iteration " << iter << " depth " << d;
        }
    }
    // The generator must reach both sides for the comparison to mean anything.
    EXPECT_GT(sound, 5000);
    EXPECT_GT(broken, 5000);
}

TEST(MapVxl, RandomWholeMapsAreRejected) {
    map_init();
    std::mt19937 rng(7);
    for (int i = 0; i < 50; i++) {
        // At most 16384 bytes, while 262144 columns need at least a 4-byte header each, 1048576
        // bytes in all. Rejection therefore does not depend on the random values.
        bytes noise(std::uniform_int_distribution<int>(0, 1 << 14)(rng));
        for (uint8_t& b : noise)
            b = (uint8_t)rng();
        EXPECT_EQ(map_load_vxl(noise.data(), noise.size(), map_voxels), 0);
    }
    EXPECT_EQ(map_voxels[12345], AIR);
}
