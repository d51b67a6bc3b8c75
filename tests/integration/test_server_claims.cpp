// Modified clients against the real server: claims the physics or the map
// do not allow are refused, the same claims where they are possible pass.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mapgen.h"
#include "test_client.h"

namespace {

// Flat ground (its top at protocol z 50) and one wall, 3 thick and 20
// high, across x 250..253 for y 240..260: the two sides cannot see each
// other through it.
constexpr float STAND_Z = 50 - 2.3f;

std::string write_wall_map() {
    std::vector<uint32_t> store(512 * 64 * 512, 0xFFFFFFFFu);
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 512; x++)
            for (int z = 0; z < 64; z++) {
                bool wall = x >= 250 && x < 253 && y >= 240 && y < 260 && z >= 30;
                if (z >= 50 || wall)
                    store[x + 512 * (y + 512 * (63 - z))] = wall ? 0x00808080u : 0x00306040u;
            }
    std::vector<uint8_t> vxl = mapgen_encode_vxl(store.data());
    char path[] = "/tmp/qt-wall-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return "";
    bool ok = write(fd, vxl.data(), vxl.size()) == (ssize_t)vxl.size();
    close(fd);
    return ok ? path : "";
}

struct duel {
    std::string map;
    test_server server;
    test_client shooter, victim;
    int shooter_id = -1, victim_id = -1;

    bool start() {
        map = write_wall_map();
        if (map.empty() || !test_server_start(&server, {"--map", map, "--respawn", "1", "--per-address", "8"}))
            return false;
        if (!test_client_connect(&shooter, server.port, 3) || !test_client_connect(&victim, server.port, 3))
            return false;
        shooter_id = test_client_join(&shooter, TEAM_1, WEAPON_RIFLE, "Aimbot");
        victim_id = test_client_join(&victim, TEAM_2, WEAPON_RIFLE, "Victim");
        return shooter_id >= 0 && victim_id >= 0;
    }
    // The operator puts a player on the ground; done once the player is told.
    void place(test_client* c, int id, float x, float y) {
        size_t from = c->received.size();
        char line[96];
        snprintf(line, sizeof(line), "move %d %.2f %.2f %.2f", id, x, y, STAND_Z);
        test_server_command(&server, line);
        PacketPositionData told;
        EXPECT_TRUE(test_client_expect(c, &told, 2000, from));
    }
    void pump(int ms) {
        test_client* both[2] = {&shooter, &victim};
        test_clients_wait(both, [] { return false; }, ms);
    }
    // The aimbot: the look straight at the victim's head, the trigger held,
    // a headshot claimed for every round the rifle can fire.
    void headshots(vec3 from, vec3 at, int count) {
        vec3 d = vec3_sub(at, from);
        d = vec3_scale(d, 1.0f / vec3_length(d));
        test_client_send(&shooter, PacketOrientationData{d.x, d.y, d.z});
        test_client_send(&shooter, PacketWeaponInput{(uint8_t)shooter_id, INPUT_BUTTON_PRIMARY});
        for (int i = 0; i < count; i++) {
            test_client_send(&shooter, PacketHit{(uint8_t)victim_id, HIT_HEAD});
            pump(520);
        }
        test_client_send(&shooter, PacketWeaponInput{(uint8_t)shooter_id, 0});
    }
    ~duel() {
        test_client_close(&shooter);
        test_client_close(&victim);
        test_server_stop(&server);
        if (!map.empty())
            unlink(map.c_str());
    }
};

}  // namespace

TEST(ServerClaims, AnAimbotBehindAWallGetsNoKill) {
    duel d;
    ASSERT_TRUE(d.start());
    d.place(&d.shooter, d.shooter_id, 240.5f, 250.5f);
    d.place(&d.victim, d.victim_id, 262.5f, 250.5f);
    d.pump(300);
    size_t from = d.victim.received.size();
    d.headshots({240.5f, 250.5f, STAND_Z}, {262.5f, 250.5f, STAND_Z}, 6);
    EXPECT_EQ(test_client_find(&d.victim, PACKET_KILL, from), -1) << "killed through the wall";
    EXPECT_EQ(test_client_find(&d.victim, PACKET_HEALTH, from), -1) << "hurt through the wall";
    std::string log = test_server_log(&d.server);
    EXPECT_NE(log.find("refused: behind solid blocks"), std::string::npos);

    // Round the end of the wall, in the open, the same claims kill.
    d.place(&d.shooter, d.shooter_id, 262.5f, 230.5f);
    d.pump(300);
    from = d.victim.received.size();
    d.headshots({262.5f, 230.5f, STAND_Z}, {262.5f, 250.5f, STAND_Z}, 1);
    PacketKill kill;
    ASSERT_TRUE(test_client_expect(&d.victim, &kill, 2000, from));
    EXPECT_EQ(kill.victim_id, d.victim_id);
    EXPECT_EQ(kill.killer_id, d.shooter_id);
    EXPECT_EQ(kill.kill_type, KILL_HEADSHOT);
}

// The server's own players make claims through the same checks as a
// client's: a match of bots shooting, building and digging has none refused.
TEST(ServerClaims, BotsPlayWithoutARefusal) {
    test_server server;
    ASSERT_TRUE(test_server_start(&server, {"--bots", "16", "--respawn", "1"}));
    size_t at = 0;
    for (int kill = 0; kill < 6; kill++) {
        at = test_server_wait_log(&server, "(kill type 0)", 60000, at);
        ASSERT_NE(at, std::string::npos) << "the bots shot " << kill << " of each other";
    }
    std::string log = test_server_log(&server);
    for (const char* refusal : {"refused", "sent back"})
        EXPECT_EQ(log.find(refusal), std::string::npos) << log.substr(log.find(refusal), 300);
}
