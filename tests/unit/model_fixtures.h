#pragma once
// Helpers of the model tests: KV6 files built in memory and the log
// captured into a string (core/kv6_fixtures.h), the asset folders of the run
// directory, the match's team colours.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/kv6_fixtures.h"
#include "log.h"
#include "model.h"
#include "network.h"

inline std::string model_run_dir() {
    const char* dir = getenv("QT_RUN_DIR");
    return dir ? dir : "";
}

// Whether the generated asset set is in the run directory. A run directory
// that is named but lacks it is a failed build, not a reason to skip.
inline bool model_assets_present() {
    std::string dir = model_run_dir();
    if (dir.empty())
        return false;
    bool present = std::filesystem::exists(dir + "/kv6/playertorso.kv6") &&
                   std::filesystem::exists(dir + "/fonts/Fixedsys.ttf");
    EXPECT_TRUE(present) << "no generated asset set in " << dir;
    return present;
}

// The match's team colours as the models read them.
inline void model_set_team_colors(uint8_t r1, uint8_t g1, uint8_t b1, uint8_t r2, uint8_t g2, uint8_t b2) {
    game_state.team_1_color = {r1, g1, b1};
    game_state.team_2_color = {r2, g2, b2};
    const uint8_t first[3] = {r1, g1, b1}, second[3] = {r2, g2, b2};
    kv6_set_team_colors(first, second);
}
