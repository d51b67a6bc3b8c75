// The model table: kv6_init over a run directory and the generated asset
// set. The loader's own tests are core tests (tests/core/test_model_kv6_load.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "file.h"
#include "model.h"
#include "model_fixtures.h"
#include "spine_fixtures.h"

namespace {

// Runs kv6_init, which reads kv6/<name>.kv6 under the current directory into global models, and
// checks what each model then holds. The three tables here run in parallel: index i gives a file
// name, its model and its expected scale, so a change of order must be made in all three. One test
// writes small files itself and spoils one; the other compares the generated files' raw headers
// with the loaded models.
const char* const table_files[21] = {
    "playerdead", "playerhead", "playertorso", "playertorsoc", "playerarms", "playerleg", "playerlegc",
    "intel", "cp", "semi", "smg", "shotgun", "spade", "block", "grenade", "semitracer", "smgtracer",
    "shotguntracer", "semicasing", "smgcasing", "shotguncasing",
};
kv6_model* const table_models[21] = {
    &model_playerdead, &model_playerhead, &model_playertorso, &model_playertorsoc, &model_playerarms,
    &model_playerleg, &model_playerlegc, &model_intel, &model_cp, &model_semi, &model_smg,
    &model_shotgun, &model_spade, &model_block, &model_grenade, &model_semitracer, &model_smgtracer,
    &model_shotguntracer, &model_semicasing, &model_smgcasing, &model_shotguncasing,
};
const float table_scales[21] = {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.2f, 0.278f, 0.05f, 0.05f,
                                0.05f, 0.05f, 0.05f, 0.05f, 0.05f, 0.05f, 0.05f, 0.0125f, 0.0125f, 0.0125f};

TEST(ModelTable, WrongMagicLeavesThatModelUnloadedAndTheRestLoads) {
    spine_temp_dir dir;
    std::filesystem::create_directory("kv6");
    std::vector<uint8_t> file = kv6_fixture_small();
    for (const char* name : table_files) {
        std::vector<uint8_t> f = file;
        // Changes one byte of the magic in this copy; the rest stays valid, so nothing else can
        // stop the load.
        if (std::string(name) == "smg")
            f[3] = 'm';
        std::ofstream(std::string("kv6/") + name + ".kv6", std::ios::binary)
            .write((const char*)f.data(), (std::streamsize)f.size());
    }
    // A nonzero size makes the zero check below prove that kv6_init clears a model it fails to
    // load.
    model_smg.xsiz = 7;  // whatever it held before start-up
    model_log_capture log;
    kv6_init();
    for (int i = 0; i < 21; i++) {
        kv6_model* m = table_models[i];
        EXPECT_FLOAT_EQ(m->scale, table_scales[i]) << table_files[i];
        EXPECT_EQ(m->has_display_list, 0);
        EXPECT_EQ(m->colorize, m == &model_block ? 1 : 0) << table_files[i];
        if (m == &model_smg) {
            EXPECT_EQ(m->xsiz + m->ysiz + m->zsiz, 0);
            EXPECT_EQ(m->voxel_count, 0);
        } else {
            EXPECT_EQ(m->voxel_count, 4) << table_files[i];
        }
    }
    // One warning in all, and it names the spoiled file.
    EXPECT_EQ(log.count("WARN"), 1) << log.text();
    EXPECT_EQ(log.count("kv6/smg.kv6"), 1) << log.text();
}

TEST(ModelTable, EveryGeneratedModelLoadsAsItsFileSays) {
    if (!model_assets_present())
        GTEST_SKIP() << "no generated asset set in QT_RUN_DIR";
    // The directory is put back right after loading, before any check can leave the test early.
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(model_run_dir());
    model_log_capture log;
    kv6_init();
    std::filesystem::current_path(previous);
    EXPECT_EQ(log.count("WARN"), 0) << log.text();
    for (int i = 0; i < 21; i++) {
        size_t length = 0;
        char* data = file_load((model_run_dir() + "/kv6/" + table_files[i] + ".kv6").c_str(), &length);
        const kv6_model* m = table_models[i];
        SCOPED_TRACE(table_files[i]);
        // The header reads below need the data, so a missing file stops the test here.
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(m->xsiz, read_u32_le(data, 4));
        EXPECT_EQ(m->ysiz, read_u32_le(data, 8));
        EXPECT_EQ(m->zsiz, read_u32_le(data, 12));
        EXPECT_FLOAT_EQ(m->xpiv, read_f32_le(data, 16));
        EXPECT_FLOAT_EQ(m->ypiv, read_f32_le(data, 20));
        // The z pivot is measured from the other end: with a height of 10, a pivot of 4 in the
        // file becomes 6.
        EXPECT_FLOAT_EQ(m->zpiv, m->zsiz - read_f32_le(data, 24));
        EXPECT_EQ(m->voxel_count, (int)read_u32_le(data, 28));
        EXPECT_GT(m->voxel_count, 0);
        for (int v = 0; v < m->voxel_count; v++) {
            const kv6_voxel& x = m->voxels[v];
            // Stops at the first voxel outside the model's size and prints its index.
            ASSERT_TRUE(x.x >= 0 && x.x < m->xsiz && x.y >= 0 && x.y < m->ysiz && x.z >= 0 && x.z < m->zsiz) << v;
            ASSERT_NE(x.visfaces, 0) << "only surface voxels are stored";
        }
        // The buffer from file_load belongs to the caller.
        free(data);
    }
}

}  // namespace
