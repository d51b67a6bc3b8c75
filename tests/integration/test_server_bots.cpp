// Bots on the real server's physics, on a map made for it: the first team's
// side rises in one-block steps toward the middle, which its bots walk up;
// the second team's side is cut into pens by walls too high to jump, which
// stop its bots. A client watches the player updates, the relayed inputs
// and the block edits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "file.h"
#include "map.h"
#include "mapgen.h"
#include "test_client.h"
#include "test_time.h"

namespace {

constexpr int STEP_WIDTH = 8;
constexpr int FIRST_WALL = 352, WALL_SPACING = 24, WALL_COUNT = 7, WALL_HEIGHT = 8, CROSS_SPACING = 8;
constexpr int PLATEAU = 60 - 255 / STEP_WIDTH;  // protocol z of the ground from x 256 on

int ground_top(int x) {
    return x < 256 ? 60 - x / STEP_WIDTH : PLATEAU;
}

// Walls across the map, and between them short cross walls that end a
// bot's slide along a wall in a corner.
bool wall_at(int x, int y) {
    if (x < FIRST_WALL || x >= FIRST_WALL + WALL_SPACING * WALL_COUNT)
        return false;
    return (x - FIRST_WALL) % WALL_SPACING == 0 || y % CROSS_SPACING == 0;
}

// Protocol z of the top solid cell of a column of the map as made.
int column_top(int x, int y) {
    return wall_at(x, y) ? PLATEAU - WALL_HEIGHT : ground_top(x);
}

// The map file, removed when the test ends however it ends.
struct map_file {
    std::string path;
    ~map_file() {
        if (!path.empty())
            remove(path.c_str());
    }
};

std::string write_map(void) {
    map_init();
    for (int x = 0; x < 512; x++)
        for (int y = 0; y < 512; y++)
            for (int z = column_top(x, y); z < 64; z++)
                map_voxels[x + 512 * (y + 512 * (63 - z))] = wall_at(x, y) ? 0x404040 : 0x307050;
    std::vector<uint8_t> vxl = mapgen_encode_vxl(map_voxels);
    std::string path = testing::TempDir() + "qt_bots_" + std::to_string(getpid()) + ".vxl";
    return file_save(path.c_str(), vxl.data(), vxl.size()) ? path : std::string();
}

struct bot_track {
    uint8_t team = 255;
    bool seen = false;
    float x = 0, feet = 0;
    double last_jump = -10;  // when a relayed input last held jump
    int climbs = 0;          // rises of a block without a jump before them
    int compartment = -1;    // between which walls the bot walks below their tops
    bool crossed = false, pressed = false, leapt = false, sank = false;
    std::string sank_at;
};

// The gap between two walls that x lies in, numbered from the first wall east.
int compartment_of(float x) {
    return (int)floorf((x - FIRST_WALL - 1) / WALL_SPACING);
}

// Protocol z of the top solid cell under (x, y) now: bots build and dig now
// and then, and their edits reach the local copy of the map.
int surface(float x, float y) {
    int z = 0;
    while (z < 63 && map_is_air((int)x, 63 - z, (int)y))
        z++;
    return z;
}

void apply_edit(const PacketBlockEdit& e) {
    if (e.x >= 0 && e.x < 512 && e.y >= 0 && e.y < 512 && e.z >= 0 && e.z < 64 &&
        (e.action == BLOCK_BUILD || e.action == BLOCK_DESTROY))
        map_set(e.x, 63 - e.z, e.y, e.action == BLOCK_BUILD ? 0x707070 : 0xFFFFFFFF);
}

void watch_position(bot_track* b, float x, float y, float z, double now) {
    float feet = z + 2.25f;
    if (feet > (float)surface(x, y) + 0.05f && !b->sank) {
        b->sank = true;
        char where[96];
        snprintf(where, sizeof(where), "feet at %.2f, %.2f, %.2f below the surface %d after %.1f s", x, y, feet,
                 surface(x, y), now);
        b->sank_at = where;
    }
    // A step-up: from standing on one step to standing a block higher
    // within one update, with no jump before it.
    float before = (float)ground_top((int)b->x);
    if (b->team == TEAM_1 && b->seen && fabsf(b->feet - before) < 0.2f && fabsf(feet - (before - 1)) < 0.2f &&
        now - b->last_jump > 1.5)
        b->climbs++;
    if (b->team == TEAM_2 && x > FIRST_WALL && feet > PLATEAU - WALL_HEIGHT + 0.5f) {
        int c = compartment_of(x);
        b->crossed |= b->compartment >= 0 && c != b->compartment;
        b->compartment = c;
        // Stopped at a wall, a bot jumps: about two blocks, not enough to get over.
        b->leapt |= b->pressed && feet < PLATEAU - 1.0f;
        // Against the wall to the west: the body's half width from its east face.
        b->pressed |= x - (float)(FIRST_WALL + c * WALL_SPACING + 1) < 0.7f;
    }
    b->x = x;
    b->feet = feet;
    b->seen = true;
}

}  // namespace

TEST(ServerBots, ClimbOneBlockStepsAndStopAtWalls) {
    map_file map{write_map()};
    ASSERT_FALSE(map.path.empty());
    test_server server;
    ASSERT_TRUE(test_server_start(&server, {"--map", map.path, "--bots", "4"}));
    test_client c;
    ASSERT_TRUE(test_client_connect(&c, server.port, 3));
    ASSERT_TRUE(test_client_wait(&c, [&] { return c.state_received; }, 10000));

    bot_track bots[4];
    auto updates = std::make_unique<PacketPlayerUpdates>();
    auto start = std::chrono::steady_clock::now();
    // Every climber up two steps, and a walker stopped at a wall. A bot may
    // have spawned on the first wall and walked off its west side, where
    // there is no wall; not both.
    auto stopped = [&] {
        int n = 0;
        for (const bot_track& b : bots)
            n += b.team == TEAM_2 && b.pressed && b.leapt;
        return n;
    };
    auto done = [&] {
        for (const bot_track& b : bots)
            if (!b.seen || (b.team == TEAM_1 && b.climbs < 2))
                return false;
        return stopped() > 0;
    };
    size_t read = 0;
    double now = 0;
    while (now < test_time_ms(20000) / 1000.0 && !done()) {
        test_client_pump(&c, 50);
        now = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (; read < c.received.size(); read++) {
            const test_packet& p = c.received[read];
            PacketPlayerInfo info;
            PacketInputData input;
            PacketBlockEdit edit;
            if (p.id == PACKET_BLOCK_EDIT && network_decode(p.payload, &edit))
                apply_edit(edit);
            if (p.id == PACKET_PLAYER_INFO && network_decode(p.payload, &info) && info.player_id < 4)
                bots[info.player_id].team = info.team;
            if (p.id == PACKET_INPUT_DATA && network_decode(p.payload, &input) && input.player_id < 4 &&
                (input.keys & INPUT_KEY_JUMP))
                bots[input.player_id].last_jump = now;
            if (p.id != PACKET_PLAYER_UPDATES || !network_decode(p.payload, updates.get()))
                continue;
            for (int i = 0; i < updates->count; i++) {
                const PacketPlayerUpdatesEntry& e = updates->entries[i];
                if (e.player_id < 4)
                    watch_position(&bots[e.player_id], e.x, e.y, e.z, now);
            }
        }
    }
    for (int i = 0; i < 4; i++) {
        const bot_track& b = bots[i];
        SCOPED_TRACE("bot " + std::to_string(i) + " of team " + std::to_string(b.team));
        ASSERT_TRUE(b.seen);
        EXPECT_FALSE(b.sank) << b.sank_at;
        if (b.team == TEAM_1) {
            EXPECT_GE(b.climbs, 2);
        } else {
            EXPECT_FALSE(b.crossed);
        }
    }
    EXPECT_GE(stopped(), 1);
    test_client_close(&c);
}

// --bots-still: bots stand where they landed, never shoot, build or dig;
// --bot-chat 1: they chat about once a second instead of once a minute.
TEST(ServerBots, StillBotsStandAndChatAtTheSetRate) {
    test_server server;
    ASSERT_TRUE(test_server_start(&server, {"--bots", "4", "--bots-still", "--bot-chat", "1"}));
    test_client c;
    ASSERT_TRUE(test_client_connect(&c, server.port, 3));
    ASSERT_TRUE(test_client_wait(&c, [&] { return c.state_received; }, 10000));

    // A bot has landed once two updates at least half a second apart agree;
    // from then on, for 2.5 s after the last one landed, it must not move.
    struct still_track {
        float at[3] = {0, 0, 0};
        double since = -1;   // when the update at `at` came
        double landed = -1;  // when two such updates agreed
        float landed_at[3] = {0, 0, 0};
        float moved = 0;  // the farthest from landed_at seen after landing
    } bots[4];
    int chats = 0, edits = 0, kills = 0;
    auto updates = std::make_unique<PacketPlayerUpdates>();
    auto start = std::chrono::steady_clock::now();
    size_t read = 0;
    auto all_landed = [&] {
        double t = 0;
        for (const still_track& b : bots)
            t = b.landed < 0 ? -1 : (t < 0 ? -1 : std::max(t, b.landed));
        return t;
    };
    // Also until six chat lines came: at the usual 40-120 s a line no bot
    // would get there before the limit.
    double limit = test_time_ms(15000) / 1000.0;
    for (double now = 0; now < limit && (all_landed() < 0 || now < all_landed() + 2.5 || chats < 6);) {
        test_client_pump(&c, 50);
        now = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (; read < c.received.size(); read++) {
            const test_packet& p = c.received[read];
            PacketChat chat;
            chats += p.id == PACKET_CHAT && network_decode(p.payload, &chat) && chat.player_id < 4;
            edits += p.id == PACKET_BLOCK_EDIT || p.id == PACKET_BLOCK_LINE;
            kills += p.id == PACKET_KILL;
            if (p.id != PACKET_PLAYER_UPDATES || !network_decode(p.payload, updates.get()))
                continue;
            for (int i = 0; i < updates->count; i++) {
                const PacketPlayerUpdatesEntry& e = updates->entries[i];
                if (e.player_id >= 4)
                    continue;
                still_track& b = bots[e.player_id];
                const float pos[3] = {e.x, e.y, e.z};
                if (b.landed >= 0) {
                    for (int k = 0; k < 3; k++)
                        b.moved = std::max(b.moved, std::fabs(pos[k] - b.landed_at[k]));
                    continue;
                }
                bool same = b.since >= 0 && std::fabs(pos[0] - b.at[0]) < 0.01f &&
                            std::fabs(pos[1] - b.at[1]) < 0.01f && std::fabs(pos[2] - b.at[2]) < 0.01f;
                if (!same) {
                    std::copy(pos, pos + 3, b.at);
                    b.since = now;
                } else if (now - b.since >= 0.5) {
                    std::copy(pos, pos + 3, b.landed_at);
                    b.landed = now;
                }
            }
        }
    }
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE("bot " + std::to_string(i));
        ASSERT_GE(bots[i].landed, 0) << "never came to rest";
        EXPECT_LT(bots[i].moved, 0.05f);
    }
    EXPECT_EQ(edits, 0);
    EXPECT_EQ(kills, 0);
    // Four bots at about one line a second each: their lines to everyone
    // reach the test client (which has no team) within seconds.
    EXPECT_GE(chats, 6);
    test_client_close(&c);
}
