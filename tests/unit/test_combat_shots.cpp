// A local shot over a real loopback connection: what goes to the server and
// in which order (the buttons once, the orientation every pellet, the hit or
// the block edit), with the generated player models for the body parts.
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "camera.h"
#include "map.h"
#include "matrix.h"
#include "model.h"
#include "model_fixtures.h"
#include "network_test_support.h"
#include "packet_sink.h"
#include "particle.h"
#include "rand.h"
#include "sound.h"
#include "tracer.h"
#include "weapon.h"

namespace {

// Where the target stands. The shooter is 10 blocks back along x, looking toward +x.
constexpr float X = 100.5f, Y = 30.0f, Z = 100.5f;

// Connects the client to a packet sink on this machine, so the tests read what was really sent.
// Everything SetUp itself causes to be sent is drained at its end, which lets a test expect an
// exact packet list.
struct LocalShot : testing::Test {
    packet_sink server;
    player* me = nullptr;
    void SetUp() override {
        if (!model_assets_present())
            GTEST_SKIP() << "no generated asset set in QT_RUN_DIR";
        std::filesystem::path previous = std::filesystem::current_path();
        // The models are loaded with the asset folder as the current directory, which is put back
        // straight afterwards.
        std::filesystem::current_path(model_run_dir());
        kv6_init();
        std::filesystem::current_path(previous);
        nt_cast();
        map_init();
        particle_init();
        tracer_init();
        tracer_reset();
        // Nothing is drawn here, so the matrices are set to identity by hand, and the model matrix
        // is left selected.
        for (float* m : {matrix_model, matrix_view, matrix_projection}) {
            matrix_use(m);
            matrix_identity();
        }
        matrix_use(matrix_model);
        ASSERT_TRUE(server.start());
        char address[64];
        snprintf(address, sizeof(address), "zorv://127.0.0.1:%u", server.port);
        ASSERT_TRUE(nt_connect(address));
        camera.mode = CAM_FIRST_PERSON;
        me = &players[local_player_id];
        me->pos = me->eye = {X - 10, Y, Z};
        me->orientation = {1, 0, 0};
        me->velocity = {0, 0, 0};
        me->held_item = TOOL_GUN;
        me->input_buttons = PLAYER_BUTTON_PRIMARY;
        // Primary is already held while the last sent buttons are 0, so the first shot sees a
        // change and sends it.
        network_connection.last_sent.buttons = 0;
        server.drain();  // the connection's own first packets
    }
    void TearDown() override {
        // TearDown also runs after a skipped or failed SetUp, when there may be no connection to
        // close.
        if (network_connection.connected)
            network_disconnect();
        network_connection.connected = 0;
    }
    // Reduces each packet to its first byte, the packet id, so that order can be compared as a
    // list. The packets must not be empty.
    static std::vector<uint8_t> ids(const std::vector<std::vector<uint8_t>>& packets) {
        std::vector<uint8_t> out;
        for (const auto& p : packets)
            out.push_back(p[0]);
        return out;
    }
};

TEST_F(LocalShot, RifleHitOnAPlayerSendsButtonsOrientationThenTheHit) {
    player& bob = players[2];  // the other team
    bob.pos = bob.eye = {X, Y, Z};
    bob.orientation = bob.orientation_smooth = {-1, 0, 0};
    bob.held_item = TOOL_GUN;
    me->weapon = 0;
    // A fixed seed gives the same spread on each run.
    rand_seed = 1;
    weapon_shoot();
    auto sent = server.drain();
    ASSERT_EQ(ids(sent), (std::vector<uint8_t>{PACKET_WEAPON_INPUT, PACKET_ORIENTATION_DATA, PACKET_HIT}));
    PacketHit hit;
    // The id byte is not part of the packet's fields, so decoding starts after it.
    ASSERT_TRUE(network_decode(std::span<const uint8_t>(sent[2]).subspan(1), &hit));
    EXPECT_EQ(hit.player_id, 2);
    // Which body part the bullet meets is left open; types 0 to 3 are accepted.
    EXPECT_LE(hit.hit_type, 3);
    EXPECT_EQ(particle_active_count(), 8 + 1) << "blood and a casing";
    EXPECT_EQ(tracer_active_count(), 1);
    EXPECT_EQ(sound_last_requested, &sound_fx.semishoot);

    // The clock has not been moved and the shot still goes out: weapon_shoot does not check the
    // firing rate itself.
    weapon_shoot();
    EXPECT_EQ(ids(server.drain()), (std::vector<uint8_t>{PACKET_ORIENTATION_DATA, PACKET_HIT}))
        << "the buttons go out only when they changed";
}

TEST_F(LocalShot, ShotgunSendsAnOrientationPerPelletAndBreaksTheBlock) {
    for (int y = 20; y <= 40; y++)
        for (int z = 90; z <= 110; z++)
            map_set(92, y, z, 0x00336699);  // a wall just ahead: every pellet on one block
    me->weapon = 2;
    weapon_shoot();  // 8 x 20 damage: broken by the first shot
    weapon_shoot();
    auto sent = server.drain();
    int orientations = 0, edits = 0;
    for (const auto& p : sent) {
        orientations += p[0] == PACKET_ORIENTATION_DATA;
        if (p[0] == PACKET_BLOCK_EDIT) {
            PacketBlockEdit e;
            ASSERT_TRUE(network_decode(std::span<const uint8_t>(p).subspan(1), &e));
            EXPECT_EQ(e.action, 1);
            EXPECT_EQ(e.x, 92);
            EXPECT_NEAR(e.y, 100, 2) << "protocol y is the render z";
            EXPECT_NEAR(e.z, 63 - 31, 2) << "protocol z is 63 - the render y";
            edits++;
        }
    }
    // Two shots of eight pellets each.
    EXPECT_EQ(orientations, 16);
    EXPECT_GE(edits, 1);
    EXPECT_FALSE(map_is_air(92, 31, 100)) << "the block goes only when the server says so";
    // The buttons have to go out before the first pellet's orientation.
    EXPECT_EQ(sent[0][0], PACKET_WEAPON_INPUT);
}

}  // namespace
