// Bots on the real server's physics, on maps made for them. On the first,
// the first team's side rises in one-block steps toward the middle, which
// its bots walk up; the second team's side is cut into pens by walls too
// high to jump, which stop its bots. On the second, flat ground, a test
// client stands in front of bots that shoot at it, or beats a still one. A
// client watches the player updates, the relayed inputs, the block edits,
// the chat and the server's log.
#include <gtest/gtest.h>
#include <unistd.h>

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

constexpr int FLAT_TOP = 40;  // protocol z of the flat map's ground

// The steps and walls, or (flat) ground at one height everywhere.
std::string write_map(bool flat = false) {
    map_init();
    for (int x = 0; x < 512; x++)
        for (int y = 0; y < 512; y++)
            for (int z = flat ? FLAT_TOP : column_top(x, y); z < 64; z++)
                map_voxels[x + 512 * (y + 512 * (63 - z))] = !flat && wall_at(x, y) ? 0x404040 : 0x307050;
    std::vector<uint8_t> vxl = mapgen_encode_vxl(map_voxels);
    std::string path = testing::TempDir() + "qt_bots_" + std::to_string(getpid()) + (flat ? "_flat" : "") + ".vxl";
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
            PacketKill kill;
            if (p.id == PACKET_BLOCK_EDIT && network_decode(p.payload, &edit))
                apply_edit(edit);
            // The bots may meet and shoot: a respawn elsewhere is no walk through a wall.
            if (p.id == PACKET_KILL && network_decode(p.payload, &kill) && kill.victim_id < 4)
                bots[kill.victim_id].compartment = -1;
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

// What a bot's shots show in the server's log (at debug level): one line per
// shot with the time since the target's spawn.
struct logged_shot {
    float distance, after_spawn;
};
std::vector<logged_shot> shots_at(const std::string& log, const std::string& name) {
    std::vector<logged_shot> out;
    std::string needle = "fires at " + name + ": ";
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) {
        logged_shot s;
        if (sscanf(log.c_str() + at + needle.size(), "%f blocks, %f s after its spawn", &s.distance,
                   &s.after_spawn) == 2)
            out.push_back(s);
    }
    return out;
}

// The latest position of every player the updates named.
struct positions {
    float at[256][3] = {};
    bool seen[256] = {};
    size_t read = 0;
    void take(const test_client& c) {
        auto u = std::make_unique<PacketPlayerUpdates>();
        for (; read < c.received.size(); read++) {
            if (c.received[read].id != PACKET_PLAYER_UPDATES || !network_decode(c.received[read].payload, u.get()))
                continue;
            for (int i = 0; i < u->count; i++) {
                const PacketPlayerUpdatesEntry& e = u->entries[i];
                at[e.player_id][0] = e.x, at[e.player_id][1] = e.y, at[e.player_id][2] = e.z;
                seen[e.player_id] = true;
            }
        }
    }
};

// The server on the flat map with `args`, and a client connected to it.
bool start_on_flat(map_file* map, test_server* server, test_client* c, std::vector<std::string> args) {
    map->path = write_map(true);
    args.insert(args.begin(), {"--map", map->path});
    return !map->path.empty() && test_server_start(server, args) && test_client_connect(c, server->port, 3);
}

// A player put in front of a bot at each of its spawns: the bot fires, but
// never within two seconds of the spawn, and by then it has had a moment to
// react (the log has the server's own times).
TEST(ServerBots, HoldFireForTwoSecondsAfterEachSpawn) {
    map_file map;
    test_server server;
    test_client c;
    ASSERT_TRUE(start_on_flat(&map, &server, &c, {"--bots", "1", "--respawn", "1", "--verbose"}));
    int id = test_client_join(&c, TEAM_2, WEAPON_RIFLE, "Target");  // the bot is on the first team
    ASSERT_GE(id, 0);
    positions where;
    int spawns_placed = 0, deaths = 0;
    bool place = true;
    size_t read = 0;
    // Three lives in front of the bot (it kills within a few seconds each).
    test_client_wait(&c, [&] {
        where.take(c);
        for (; read < c.received.size(); read++) {
            PacketPlayerSpawn spawn;
            PacketKill kill;
            const test_packet& p = c.received[read];
            if (p.id == PACKET_PLAYER_SPAWN && network_decode(p.payload, &spawn) && spawn.player_id == id)
                place = true;
            if (p.id == PACKET_KILL && network_decode(p.payload, &kill) && kill.victim_id == id)
                deaths++;
        }
        if (place && where.seen[0]) {
            char line[96];
            snprintf(line, sizeof(line), "move %d %.2f %.2f %.2f", id, where.at[0][0] + 12, where.at[0][1],
                     where.at[0][2] - 0.5f);
            test_server_command(&server, line);
            place = false;
            spawns_placed++;
        }
        return deaths >= 3;
    }, 60000);
    std::vector<logged_shot> shots = shots_at(test_server_log(&server), "Target");
    ASSERT_FALSE(shots.empty()) << "the bot never fired";
    // Each life's first shot (the time since the spawn starts again at a new life).
    std::vector<float> firsts;
    for (size_t i = 0; i < shots.size(); i++) {
        EXPECT_GE(shots[i].after_spawn, 2.0f) << "shot " << i << " at " << shots[i].distance << " blocks";
        if (i == 0 || shots[i].after_spawn < shots[i - 1].after_spawn)
            firsts.push_back(shots[i].after_spawn);
    }
    EXPECT_GE(deaths, 3);
    EXPECT_GE(firsts.size(), 3u);
    for (float f : firsts)
        EXPECT_GE(f, 2.3f) << "the grace, then a reaction";
    test_client_close(&c);
}

// --bots-still: bots stand where they landed, never shoot, build or dig;
// and they chat only to answer what happens: nothing while nothing does, a
// welcome to a player who joins, a word to the player who beats one of them
// (--bot-chat 1: at most a line a second each).
TEST(ServerBots, StillBotsStandAndAnswerEvents) {
    map_file map;
    test_server server;
    test_client c;
    ASSERT_TRUE(start_on_flat(&map, &server, &c, {"--bots", "4", "--bots-still", "--bot-chat", "1"}));
    ASSERT_TRUE(test_client_wait(&c, [&] { return c.state_received; }, 10000));

    auto bot_lines = [&](size_t from) {
        std::vector<std::string> lines;
        for (size_t i = from; i < c.received.size(); i++) {
            PacketChat chat;
            if (c.received[i].id == PACKET_CHAT && network_decode(c.received[i].payload, &chat) && chat.player_id < 4)
                lines.push_back(std::to_string(chat.player_id) + ": " + chat.text);
        }
        return lines;
    };
    // Nothing has happened yet: the bots keep quiet while their positions settle.
    positions landed;
    test_client_pump(&c, 2500);
    landed.take(c);
    EXPECT_EQ(bot_lines(0), std::vector<std::string>{});

    size_t joined_at = c.received.size();
    int id = test_client_join(&c, TEAM_1, WEAPON_RIFLE, "Newcomer");
    ASSERT_GE(id, 0);
    auto said_to = [&](size_t from, const std::string& name) {
        for (const std::string& l : bot_lines(from))
            if (l.find(name) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(test_client_wait(&c, [&] { return said_to(joined_at, "Newcomer"); }, 5000))
        << "no welcome for the newcomer";
    EXPECT_EQ(bot_lines(joined_at).size(), 1u) << "one bot answers a join";

    // Beat an enemy bot, put 8 blocks in front: the rifle's third torso hit.
    int enemy = -1;
    for (size_t i = 0; i < c.received.size() && enemy < 0; i++) {
        PacketPlayerInfo info;
        if (c.received[i].id == PACKET_PLAYER_INFO && network_decode(c.received[i].payload, &info) &&
            info.player_id < 4 && info.team == TEAM_2)
            enemy = info.player_id;
    }
    ASSERT_GE(enemy, 0);
    positions now;
    ASSERT_TRUE(test_client_wait(&c, [&] { now.take(c); return now.seen[id]; }, 3000));
    char line[96];
    snprintf(line, sizeof(line), "move %d %.2f %.2f %.2f", enemy, now.at[id][0] + 8, now.at[id][1], now.at[id][2]);
    test_server_command(&server, line);
    test_client_pump(&c, 500);
    size_t fight_at = c.received.size();
    test_client_send(&c, PacketOrientationData{1, 0, 0});
    test_client_send(&c, PacketWeaponInput{(uint8_t)id, INPUT_BUTTON_PRIMARY});
    int victim = -1;
    for (int shot = 0; shot < 6 && victim < 0; shot++) {
        test_client_send(&c, PacketHit{(uint8_t)enemy, HIT_TORSO});
        PacketKill kill;
        if (test_client_expect(&c, &kill, 550, fight_at))
            victim = kill.victim_id;
    }
    ASSERT_EQ(victim, enemy);
    EXPECT_TRUE(test_client_wait(&c, [&] {
        for (const std::string& l : bot_lines(fight_at))
            if (l.rfind(std::to_string(enemy) + ": ", 0) == 0 && l.find("Newcomer") != std::string::npos)
                return true;
        return false;
    }, 5000)) << "the beaten bot says nothing to the player";

    // The others stood still all along, and no bot shot, built or dug.
    positions last;
    last.take(c);
    int edits = 0, kills = 0;
    for (const test_packet& p : c.received) {
        edits += p.id == PACKET_BLOCK_EDIT || p.id == PACKET_BLOCK_LINE;
        kills += p.id == PACKET_KILL;
    }
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE("bot " + std::to_string(i));
        if (i == enemy)
            continue;
        ASSERT_TRUE(landed.seen[i] && last.seen[i]);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(last.at[i][k], landed.at[i][k], 0.05f);
    }
    EXPECT_EQ(edits, 0);
    EXPECT_EQ(kills, 1);
    test_client_close(&c);
}
