// The generated KV6 models, read against the file layout with their own
// bounded reader: tables that add up, face bits and normals that agree with
// the voxels, team colours where they belong, and a soldier whose parts meet
// under the game's placement rules.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <queue>

#include "assets_test_util.h"
#include "buffer.h"

namespace {

struct model_row {
    const char* name;
    float scale;
    bool team;  // rebuilt with team colours; false: must not show them
};

// The engine's model table, in load order.
const model_row model_table[21] = {
    {"playerdead", 0.1f, true},      {"playerhead", 0.1f, true},     {"playertorso", 0.1f, true},
    {"playertorsoc", 0.1f, true},    {"playerarms", 0.1f, true},     {"playerleg", 0.1f, true},
    {"playerlegc", 0.1f, true},      {"intel", 0.2f, true},          {"cp", 0.278f, true},
    {"semi", 0.05f, false},          {"smg", 0.05f, false},          {"shotgun", 0.05f, false},
    {"spade", 0.05f, false},         {"block", 0.05f, false},        {"grenade", 0.05f, false},
    {"semitracer", 0.05f, false},    {"smgtracer", 0.05f, false},    {"shotguntracer", 0.05f, false},
    {"semicasing", 0.0125f, false},  {"smgcasing", 0.0125f, false},  {"shotguncasing", 0.0125f, false},
};

struct voxel {
    int x, y, z;  // z from the top, as in the file
    uint32_t colour;
    uint8_t faces, normal;
};

struct kv6 {
    uint32_t xs, ys, zs;
    float xp, yp, zp;  // zp from the top, as in the file
    std::vector<voxel> voxels;
    std::vector<uint32_t> slices;
    std::vector<uint16_t> columns;
    float zpiv_bottom(void) const { return (float)zs - zp; }
};

// Reads the layout; on any inconsistency returns the reason.
std::string kv6_read(const std::vector<uint8_t>& bytes, kv6* m) {
    buffer_reader r = buffer_reader_make(bytes.data(), bytes.size());
    char magic[4];
    buffer_read_bytes(&r, magic, 4);
    if (memcmp(magic, "Kvxl", 4) != 0)
        return "magic is not Kvxl";
    m->xs = buffer_read_u32(&r);
    m->ys = buffer_read_u32(&r);
    m->zs = buffer_read_u32(&r);
    m->xp = buffer_read_f32(&r);
    m->yp = buffer_read_f32(&r);
    m->zp = buffer_read_f32(&r);
    uint32_t n = buffer_read_u32(&r);
    if (r.overflow || m->xs == 0 || m->ys == 0 || m->zs == 0 || m->xs > 256 || m->ys > 256 || m->zs > 256)
        return "header sizes out of range";
    size_t expect = 32 + 8 * (size_t)n + 4 * (size_t)m->xs + 2 * (size_t)m->xs * m->ys;
    if (bytes.size() != expect)
        return "file length " + std::to_string(bytes.size()) + " is not " + std::to_string(expect);
    std::vector<voxel> entries(n);
    for (voxel& v : entries) {
        v.colour = buffer_read_u32(&r) & 0xFFFFFF;
        v.z = buffer_read_u16(&r);
        v.faces = buffer_read_u8(&r);
        v.normal = buffer_read_u8(&r);
    }
    m->slices.resize(m->xs);
    for (uint32_t& s : m->slices)
        s = buffer_read_u32(&r);
    m->columns.resize((size_t)m->xs * m->ys);
    for (uint16_t& c : m->columns)
        c = buffer_read_u16(&r);
    if (r.overflow || buffer_remaining(&r) != 0)
        return "tables do not fill the file";
    size_t next = 0;
    for (uint32_t x = 0; x < m->xs; x++) {
        uint32_t slice = 0;
        for (uint32_t y = 0; y < m->ys; y++) {
            uint16_t count = m->columns[(size_t)x * m->ys + y];
            slice += count;
            if (count > n - next)
                return "column counts exceed numvoxs";
            int last_z = -1;
            for (uint16_t i = 0; i < count; i++) {
                voxel v = entries[next++];
                v.x = (int)x;
                v.y = (int)y;
                if (v.z <= last_z || v.z >= (int)m->zs)
                    return "column z values not increasing inside the model";
                last_z = v.z;
                m->voxels.push_back(v);
            }
        }
        if (slice != m->slices[x])
            return "slice count of x " + std::to_string(x) + " differs from its columns";
    }
    if (next != n)
        return "column counts add up to " + std::to_string(next) + ", numvoxs is " + std::to_string(n);
    return "";
}

class AssetsModels : public ::testing::Test {
protected:
    std::map<std::string, kv6> models;

    void SetUp() override {
        ASSETS_REQUIRE_RUN_DIR();
        for (const model_row& row : model_table) {
            std::vector<uint8_t> bytes;
            std::string path = assets_run_dir() + "/kv6/" + row.name + ".kv6";
            ASSERT_TRUE(assets_read(path, &bytes)) << path << " is missing";
            kv6 m;
            std::string why = kv6_read(bytes, &m);
            ASSERT_EQ(why, "") << row.name;
            models[row.name] = std::move(m);
        }
    }
};

// Solid cells: the stored surface plus everything the outside air cannot
// reach through cells that are not stored.
struct solid_grid {
    int xs, ys, zs;
    std::vector<uint8_t> state;  // 0 unknown, 1 stored, 2 outside air
    int at(int x, int y, int z) const { return (x * ys + y) * zs + z; }
    bool inside(int x, int y, int z) const { return x >= 0 && y >= 0 && z >= 0 && x < xs && y < ys && z < zs; }
    bool open(int x, int y, int z) const { return !inside(x, y, z) || state[at(x, y, z)] == 2; }
};

solid_grid solid_from(const kv6& m) {
    solid_grid g{(int)m.xs, (int)m.ys, (int)m.zs, {}};
    g.state.assign((size_t)g.xs * g.ys * g.zs, 0);
    for (const voxel& v : m.voxels)
        g.state[g.at(v.x, v.y, v.z)] = 1;
    std::queue<std::array<int, 3>> todo;
    for (int x = 0; x < g.xs; x++)
        for (int y = 0; y < g.ys; y++)
            for (int z = 0; z < g.zs; z++)
                if ((x == 0 || y == 0 || z == 0 || x == g.xs - 1 || y == g.ys - 1 || z == g.zs - 1) &&
                    g.state[g.at(x, y, z)] == 0) {
                    g.state[g.at(x, y, z)] = 2;
                    todo.push({x, y, z});
                }
    const int steps[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    while (!todo.empty()) {
        auto c = todo.front();
        todo.pop();
        for (const auto& s : steps) {
            int x = c[0] + s[0], y = c[1] + s[1], z = c[2] + s[2];
            if (g.inside(x, y, z) && g.state[g.at(x, y, z)] == 0) {
                g.state[g.at(x, y, z)] = 2;
                todo.push({x, y, z});
            }
        }
    }
    return g;
}

// Open faces in the engine's bit order; file z grows downwards, so the top
// face (0x10) looks at z - 1.
uint8_t open_faces(const solid_grid& g, const voxel& v) {
    return (g.open(v.x - 1, v.y, v.z) ? 0x01 : 0) | (g.open(v.x + 1, v.y, v.z) ? 0x02 : 0) |
           (g.open(v.x, v.y - 1, v.z) ? 0x04 : 0) | (g.open(v.x, v.y + 1, v.z) ? 0x08 : 0) |
           (g.open(v.x, v.y, v.z - 1) ? 0x10 : 0) | (g.open(v.x, v.y, v.z + 1) ? 0x20 : 0);
}

TEST_F(AssetsModels, FaceBitsMatchTheNeighbours) {
    for (const auto& [name, m] : models) {
        solid_grid g = solid_from(m);
        int wrong = 0, hidden = 0;
        for (const voxel& v : m.voxels) {
            wrong += v.faces != open_faces(g, v) ? 1 : 0;
            hidden += v.faces == 0 ? 1 : 0;
        }
        EXPECT_EQ(wrong, 0) << name << ": voxels whose face bits disagree with their neighbours";
        EXPECT_EQ(hidden, 0) << name << ": stored voxels without a visible face";
    }
}

// The engine's normal table, built by its own rule.
std::array<std::array<float, 3>, 256> normal_table(void) {
    std::array<std::array<float, 3>, 256> t{};
    for (int i = 0; i < 255; i++) {
        double z = (2.0 * i + 1) / 255 - 1, r = std::sqrt(1 - z * z), a = i * M_PI * (3 - std::sqrt(5.0));
        t[i] = {(float)(r * std::cos(a)), (float)(r * std::sin(a)), (float)z};
    }
    t[255] = {0, 0, 1};
    return t;
}

TEST_F(AssetsModels, NormalsPointOutOfTheSurface) {
    const auto table = normal_table();
    for (const auto& [name, m] : models) {
        int inward = 0, counted = 0;
        for (const voxel& v : m.voxels) {
            // Open-face direction in file axes (z down).
            float d[3] = {(float)((v.faces >> 1 & 1) - (v.faces & 1)), (float)((v.faces >> 3 & 1) - (v.faces >> 2 & 1)),
                          (float)((v.faces >> 5 & 1) - (v.faces >> 4 & 1))};
            if (d[0] == 0 && d[1] == 0 && d[2] == 0)
                continue;  // a one-voxel plate: open on both sides
            const auto& n = table[v.normal];
            counted++;
            inward += n[0] * d[0] + n[1] * d[1] + n[2] * d[2] <= 0 ? 1 : 0;
        }
        EXPECT_GT(counted, 0) << name;
        EXPECT_EQ(inward, 0) << name << ": voxels whose normal points into the model";
    }
}

TEST_F(AssetsModels, TeamColourOnlyOnTheTeamModels) {
    // The uniform shows the team on the body, the carried case and the tent.
    for (const char* name : {"playertorso", "playertorsoc", "playerarms", "playerdead", "intel", "cp"}) {
        int black = 0;
        for (const voxel& v : models[name].voxels)
            black += v.colour == 0 ? 1 : 0;
        EXPECT_GT(black, 0) << name << " shows no team colour";
    }
    for (const model_row& row : model_table) {
        const kv6& m = models[row.name];
        int black = 0, grey = 0;
        for (const voxel& v : m.voxels) {
            black += v.colour == 0 ? 1 : 0;
            grey += v.colour == 0x6F6F6F ? 1 : 0;
        }
        if (!row.team) {
            EXPECT_EQ(black, 0) << row.name << " would take the team colour";
        }
        if (std::string(row.name) == "block") {
            EXPECT_EQ(grey, (int)m.voxels.size()) << "the block must be 111 grey everywhere for its recolouring";
        }
    }
}

// Whether a solid cell (stored or enclosed) lies within `reach` voxels of a
// point given in voxel units with z counted from the bottom.
bool voxel_near(const kv6& m, float x, float y, float z_bottom, float reach) {
    solid_grid g = solid_from(m);
    for (int cx = 0; cx < g.xs; cx++)
        for (int cy = 0; cy < g.ys; cy++)
            for (int cz = 0; cz < g.zs; cz++) {
                if (g.state[g.at(cx, cy, cz)] == 2)
                    continue;
                float vz = (float)m.zs - 1 - cz;
                float dx = cx + 0.5f - x, dy = cy + 0.5f - y, dz = vz + 0.5f - z_bottom;
                if (dx * dx + dy * dy + dz * dz <= reach * reach)
                    return true;
            }
    return false;
}

// Heights in blocks relative to the player's eye position (render frame):
// the box runs from 1.25 below it (feet) to 1.45 above it (top of the head);
// crouching lowers the eye by 0.9 and keeps the feet where they are.
TEST_F(AssetsModels, SoldierPartsMeetUnderThePlacementRules) {
    const kv6 &head = models["playerhead"], &torso = models["playertorso"], &torsoc = models["playertorsoc"],
              &leg = models["playerleg"], &legc = models["playerlegc"], &arms = models["playerarms"],
              &dead = models["playerdead"];
    const float s = 0.1f, anchor = 0.85f;
    EXPECT_NEAR(anchor + (head.zs - head.zpiv_bottom()) * s, 1.45f, 0.1f) << "top of the head";
    EXPECT_NEAR(anchor - head.zpiv_bottom() * s, anchor + (torso.zs - torso.zpiv_bottom()) * s, 0.1f)
        << "the head sits on the torso";
    float hip = anchor - torso.zs * s;
    EXPECT_NEAR(anchor + (torso.zs - torso.zpiv_bottom()) * s, anchor, 0.05f) << "torso hangs from the anchor";
    EXPECT_NEAR(hip - leg.zpiv_bottom() * s, -1.25f, 0.1f) << "standing feet on the ground";
    EXPECT_LE(hip + (leg.zs - leg.zpiv_bottom()) * s, hip + 0.05f) << "legs start at the hip";

    float anchor_c = -0.9f + 0.8f, hip_c = anchor_c - 0.6f * torsoc.zs * s;
    EXPECT_NEAR(hip_c - legc.zpiv_bottom() * s, -1.25f, 0.1f) << "crouched feet on the ground";
    EXPECT_NEAR(anchor_c + (torsoc.zs - torsoc.zpiv_bottom()) * s, anchor_c, 0.05f) << "crouched torso hangs from the anchor";
    // The crouched legs hang 0.75 x torso height behind the anchor: the torso must reach back there.
    EXPECT_TRUE(voxel_near(torsoc, torsoc.xs / 2.0f, torsoc.yp - 0.75f * torsoc.zs, torsoc.zpiv_bottom() - 0.6f * torsoc.zs, 2.5f))
        << "the crouched torso's hips are where the crouched legs hang";

    // A dead body rests on its box, 0.075 above the ground, drawn 0.25 higher.
    EXPECT_NEAR(-1.25f + 0.075f + 0.25f - dead.zpiv_bottom() * s, -1.25f, 0.1f) << "dead body on the ground";

    // The held item goes to (-0.34, 0, 1) from the arms' pivot: a hand must be there.
    EXPECT_TRUE(voxel_near(arms, arms.xp - 0.34f / s, arms.yp + 1.0f / s, arms.zpiv_bottom(), 1.5f))
        << "no hand where the held item is placed";
}

TEST_F(AssetsModels, ItemsAndObjectivesHaveUsablePivots) {
    // Held items: the pivot is the grip, so a voxel must be at the hand.
    for (const char* name : {"semi", "smg", "shotgun", "spade", "grenade"}) {
        const kv6& m = models[name];
        EXPECT_TRUE(voxel_near(m, m.xp, m.yp, m.zpiv_bottom(), 2.0f)) << name << ": nothing to hold at the pivot";
    }
    for (const char* name : {"semi", "smg", "shotgun", "spade"})
        EXPECT_GT(models[name].ys, std::max(models[name].xs, models[name].zs)) << name << ": must point along y, forward";
    // Objectives stand on the ground at their pivot.
    for (const char* name : {"intel", "cp"})
        EXPECT_FLOAT_EQ(models[name].zpiv_bottom(), 0.0f) << name;
    // Tracers and casings point along y as well.
    for (const char* name : {"semitracer", "smgtracer", "shotguntracer", "semicasing", "smgcasing", "shotguncasing"})
        EXPECT_GT(models[name].ys, std::max(models[name].xs, models[name].zs)) << name;
}

}  // namespace
