// The asset generator as the build runs it: the same sources give the same
// bytes, and a bad source line is reported with its place while everything
// else is still written.
#include <dirent.h>
#include <gtest/gtest.h>

#include <map>

#include "assets_test_util.h"

namespace {

// Every file under dir, by relative path.
void tree_read(const std::string& dir, const std::string& prefix, std::map<std::string, std::vector<uint8_t>>* out) {
    // A directory that cannot be opened adds nothing and raises no error. A wholly missing output
    // tree therefore ends as an empty map, which the file count in the two-run test catches.
    DIR* d = opendir((dir + prefix).c_str());
    if (!d)
        return;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        // Following these two entries would make the recursion enter the same directory again or
        // climb into its parent.
        if (name == "." || name == "..")
            continue;
        // The first call passes an empty prefix, so keys start with a slash, as in
        // "/kv6/good.kv6", and dir + rel is a usable path at each depth.
        std::string rel = prefix + "/" + name;
        struct stat st;
        if (stat((dir + rel).c_str(), &st) != 0)
            continue;
        // Indexing the map creates the entry before the read, so a file that cannot be read is
        // still counted, and no path is dropped from the comparison.
        if (S_ISDIR(st.st_mode))
            tree_read(dir, rel, out);
        else
            assets_read(dir + rel, &(*out)[rel]);
    }
    closedir(d);
}

// The font comes from the run directory, so callers check for that directory first. No part is
// selected here; a caller that wants a single part appends --only.
std::vector<std::string> generator_args(const std::string& data, const std::string& out) {
    return {"--data", data, "--out", out, "--font", assets_run_dir() + "/fonts/Terminal.ttf"};
}

TEST(AssetsGenerator, TwoRunsWriteIdenticalBytes) {
    ASSETS_REQUIRE_RUN_DIR();
    std::string data = assets_env("QT_SOURCE_DIR") + "/tools/assetgen/data";
    // Separate directories keep the second run from finding, reusing or overwriting the products
    // of the first.
    std::string a = assets_temp_dir("run-a"), b = assets_temp_dir("run-b");
    std::string log;
    ASSERT_EQ(assets_run_generator(generator_args(data, a), &log), 0) << log;
    ASSERT_EQ(assets_run_generator(generator_args(data, b), &log), 0) << log;
    std::map<std::string, std::vector<uint8_t>> first, second;
    tree_read(a, "", &first);
    tree_read(b, "", &second);
    // Both trees are in memory by now. They are removed before the checks because a failing ASSERT
    // leaves the test at once and would skip the cleanup.
    assets_remove_tree(a);
    assets_remove_tree(b);
    // The sum is 90 files. Adding or removing a product in the generator's data means changing the
    // matching term.
    EXPECT_EQ(first.size(), 21u + 28u + 1u + 40u) << "models, the textures, the program's icon and sounds";
    // The loop below walks only the first map, so a file written only by the second run shows up
    // here. With equal sizes, a path missing from the second map is inserted empty by the lookup
    // and differs from any file with content.
    ASSERT_EQ(first.size(), second.size());
    for (const auto& [path, bytes] : first)
        EXPECT_TRUE(second[path] == bytes) << path << " differs between two runs";
}

struct bad_source {
    const char* part;      // --only
    const char* file;      // data file written
    const char* text;
    const char* message;   // expected in the log, with the file and line
    const char* written;   // a good product that must still appear
    const char* absent;    // a product that must not appear
};

const bad_source bad_sources[] = {
    {"models", "models.txt",
     "model good\nsize 2 2 2\nbox 0 0 0 2 2 2 ff0000\n"
     "model broken\nsize 2 2 2\nsphere 0 0 0 1 ff0000\nbox 0 0 0 2 2 2 nocolour\n",
     "models.txt:6: unknown statement 'sphere'", "kv6/good.kv6", "kv6/broken.kv6"},
    {"models", "models.txt", "model ../up\nsize 1 1 1\nbox 0 0 0 1 1 1 ff0000\nmodel fine\nsize 1 1 1\nbox 0 0 0 1 1 1 ff0000\n",
     "models.txt:1: model needs one name", "kv6/fine.kv6", "up.kv6"},
    {"images", "images.txt", "image ../qt-assets-escape.png 4 4\nfill ffffff\nimage png/ok.png 4 4\nfill ffffff\n",
     "images.txt:1: image needs a name under png/", "png/ok.png", "../qt-assets-escape.png"},
    {"images", "images.txt", "image png/ok.png 4 4\nfill ffffff\nimage png/broken.png 4 4\nrect 0 0 2\n",
     "images.txt:4: 'rect' needs more numbers", "png/ok.png", "png/broken.png"},
    {"sounds", "sounds.txt", "sound good\n  sine 440 env 0.001 0 0.05\nsound bad\n  sine 440 env 0.001\n",
     "sounds.txt:4: expected 3 numbers after 'env'", "wav/good.wav", "wav/bad.wav"},
};

TEST(AssetsGenerator, BadSourceLinesAreReportedAndTheRestIsWritten) {
    ASSETS_REQUIRE_RUN_DIR();
    for (const bad_source& c : bad_sources) {
        // Both directories are removed at the end of the row, so a product of one row cannot
        // satisfy or spoil the checks of the next.
        std::string data = assets_temp_dir("data"), out = assets_temp_dir("out");
        assets_write_text(data + "/" + c.file, c.text);
        std::vector<std::string> args = generator_args(data, out);
        // The data directory holds just the one file written above, so the run is limited to the
        // part that reads it.
        args.insert(args.end(), {"--only", c.part});
        std::string log;
        // EXPECT instead of ASSERT lets the remaining checks and the two removals run after a
        // failure.
        EXPECT_EQ(assets_run_generator(args, &log), 1) << c.message << ": a bad source must fail the build";
        EXPECT_NE(log.find(c.message), std::string::npos) << "log was:\n" << log;
        EXPECT_TRUE(assets_exists(out + "/" + c.written)) << c.written << " was not written";
        // An empty name would make the path below the output directory itself. A name starting
        // with ../ is looked up beside that directory, where an unchecked name would have landed.
        if (*c.absent) {
            EXPECT_FALSE(assets_exists(out + "/" + c.absent)) << c.absent << " was written";
        }
        assets_remove_tree(data);
        assets_remove_tree(out);
    }
}

}  // namespace
