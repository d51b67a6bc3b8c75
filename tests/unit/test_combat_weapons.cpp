// Weapons and tools: reloads, firing rate, spread, recoil, building, the
// spade and other players' shots, through the weapon module itself.
#include <gtest/gtest.h>

#include <cmath>

#include "camera.h"
#include "hud.h"
#include "main.h"
#include "map.h"
#include "network_test_support.h"
#include "particle.h"
#include "rand.h"
#include "sound.h"
#include "tracer.h"
#include "weapon.h"

namespace {

constexpr uint32_t STONE = 0x00808080;

// Base for the gun, building and spade tests. It puts the local player and the camera at the same
// point, both facing +x, because the player's orientation and the camera's angles are separate
// state.
struct Weapons : testing::Test {
    player* me = nullptr;
    void SetUp() override {
        nt_cast();
        map_init();
        particle_init();
        tracer_init();
        tracer_reset();
        sound_last_requested = nullptr;
        hud_play.select_menu = 0;
        me = &players[local_player_id];
        me->held_item = TOOL_GUN;
        me->item_disabled_time = 0;
        me->eye = me->pos = {256.5f, 20.5f, 256.5f};
        me->orientation = {1, 0, 0};
        camera.x = me->eye.x;
        camera.y = me->eye.y;
        camera.z = me->eye.z;
        camera.rot_x = 1.5707963f;  // level
        camera.rot_y = 1.5707963f;  // toward +x
        // With the clock at 100, a last shot at 0 is long past, so the first shot of a test is not
        // held back by the firing rate.
        weapon_stock.last_shot = 0;
        window_clock_set(100);
    }
    // The weapon is chosen before weapon_restock, and the counts are written after it, since
    // restocking would otherwise replace them. Both counts are stored in one byte, so they must
    // stay within 0 to 255.
    void arm(int weapon, int magazine, int reserve) {
        me->weapon = (uint8_t)weapon;
        weapon_restock();
        weapon_stock.magazine = (uint8_t)magazine;
        weapon_stock.reserve = (uint8_t)reserve;
    }
    static void wait(double seconds) { window_clock_set(window_clock() + seconds); }
};

TEST_F(Weapons, ReloadsMoveRoundsFromTheReserve) {
    struct Case {
        int weapon, magazine, reserve;
        double wait;
        int magazine_after, reserve_after;
        bool still_reloading;
    };
    const Case cases[] = {
        {0, 3, 4, 2.5, 7, 0, false},     // the rifle takes what the reserve has
        {0, 3, 40, 2.4, 3, 40, true},    // not before 2.5 s
        {1, 10, 120, 2.5, 30, 100, false},
        {2, 4, 48, 0.5, 5, 47, true},    // the shotgun: one shell each 0.5 s
        {2, 5, 48, 0.5, 6, 47, false},   // a full magazine ends it
    };
    // The rifle holds 10, so with 3 loaded it wants 7, but a reserve of 4 gives only 3 + 4 = 7
    // rounds. The SMG holds 30, takes 20 and leaves 100. The shotgun holds 6, so going from 4 to 5
    // leaves it reloading, while going from 5 to 6 ends the reload.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "weapon " << c.weapon << " " << c.magazine << "+" << c.reserve);
        arm(c.weapon, c.magazine, c.reserve);
        weapon_reload();
        ASSERT_TRUE(weapon_is_reloading());
        wait(c.wait);
        // The argument tells whether a menu is open; the reload is completed by this update and
        // not by the passing of time alone.
        weapon_update(hud_play.select_menu != 0);
        EXPECT_EQ(weapon_stock.magazine, c.magazine_after);
        EXPECT_EQ(weapon_stock.reserve, c.reserve_after);
        EXPECT_EQ(weapon_is_reloading() != 0, c.still_reloading);
    }
}

TEST_F(Weapons, ShotgunReloadEndsWhenTheReserveRunsOutWithTheCock) {
    // One shell in reserve: the magazine reaches 3 of 6, and the reload must end there instead of
    // waiting for shells that will not come.
    arm(2, 2, 1);
    weapon_reload();
    wait(0.5);
    weapon_update(hud_play.select_menu != 0);
    EXPECT_EQ(weapon_stock.magazine, 3);
    EXPECT_EQ(weapon_stock.reserve, 0);
    EXPECT_FALSE(weapon_is_reloading());
    EXPECT_EQ(sound_last_requested, &sound_fx.cock);
}

TEST_F(Weapons, ReloadIsRefusedWithNothingToMove) {
    // In turn: an empty reserve, a full rifle with 10 and a full shotgun with 6.
    const int cases[][3] = {{0, 5, 0}, {0, 10, 50}, {2, 6, 10}};
    for (const auto& c : cases) {
        arm(c[0], c[1], c[2]);
        weapon_reload();
        EXPECT_FALSE(weapon_is_reloading()) << c[0] << " " << c[1] << "+" << c[2];
        EXPECT_EQ(weapon_reload_amount(), 0);
    }
}

TEST_F(Weapons, CancellingAShotgunReloadAllowsTheNextShotAtOnce) {
    arm(2, 3, 20);
    // The trigger stays held throughout, so the reload is the only thing holding the shot back.
    me->input_buttons = PLAYER_BUTTON_PRIMARY;
    weapon_reload();
    // Short of the 0.5 s a shell takes, so the magazine is still 3 when the reload is cancelled.
    wait(0.1);
    weapon_update(hud_play.select_menu != 0);
    EXPECT_EQ(weapon_stock.magazine, 3) << "no shot while reloading";
    weapon_reload_cancel();
    EXPECT_FALSE(weapon_is_reloading());
    // The clock has not moved since the cancel, so any leftover delay would keep this shot from
    // firing.
    weapon_update(hud_play.select_menu != 0);
    EXPECT_EQ(weapon_stock.magazine, 2) << "fired at once";
}

TEST_F(Weapons, RifleReloadCannotBeCancelled) {
    arm(0, 3, 20);
    // Unlike the shotgun, which loads shell by shell, the rifle's reload carries on after a
    // cancel.
    weapon_reload();
    weapon_reload_cancel();
    EXPECT_TRUE(weapon_is_reloading());
}

TEST_F(Weapons, SmgFiresAtMostOncePerFrame) {
    arm(1, 30, 120);
    me->input_buttons = PLAYER_BUTTON_PRIMARY;
    weapon_update(hud_play.select_menu != 0);
    EXPECT_EQ(weapon_stock.magazine, 29);
    wait(0.05);
    weapon_update(hud_play.select_menu != 0);
    EXPECT_EQ(weapon_stock.magazine, 29) << "not sooner than 0.1 s";
    // At 0.1 s a shot this gap has room for about ten, but the missed ones are not made up.
    wait(1.0);  // a long frame still fires once
    weapon_update(hud_play.select_menu != 0);
    EXPECT_EQ(weapon_stock.magazine, 28);
    // One tracer for each shot. They are still counted after a second because tracer_update is not
    // called here.
    EXPECT_EQ(tracer_active_count(), 2);
}

TEST_F(Weapons, NoShotWithAMenuOpenADisabledItemOrAnEmptyMagazine) {
    arm(0, 10, 50);
    me->input_buttons = PLAYER_BUTTON_PRIMARY;
    hud_play.select_menu = 2;
    weapon_update(hud_play.select_menu != 0);
    // The menu is closed before the next check, so that the disabled item alone has to stop the
    // shot.
    hud_play.select_menu = 0;
    // An item disabled 0.4 s ago still cannot fire.
    me->item_disabled_time = window_clock() - 0.4f;
    weapon_update(hud_play.select_menu != 0);
    EXPECT_EQ(weapon_stock.magazine, 10);
    me->item_disabled_time = 0;
    weapon_stock.magazine = 0;
    weapon_update(hud_play.select_menu != 0);
    // The count is an unsigned byte, so a shot taken from 0 would wrap to 255 and show up here.
    EXPECT_EQ(weapon_stock.magazine, 0);
    weapon_empty_click();
    EXPECT_EQ(sound_last_requested, &sound_fx.empty);
    EXPECT_STREQ(main_notice.text, "RELOAD");
}

TEST_F(Weapons, ShotgunShotIsEightPelletsWithOneRoundAndOneTracerEach) {
    arm(2, 6, 48);
    me->input_buttons = PLAYER_BUTTON_PRIMARY;
    weapon_update(hud_play.select_menu != 0);
    EXPECT_EQ(weapon_stock.magazine, 5);
    EXPECT_EQ(tracer_active_count(), 8);
}

TEST_F(Weapons, RecoilFollowsATriangleWaveOfTheClock) {
    me->weapon = 0;
    // The wave runs from +255.5 to -255.5 in steps of 0.0001.
    const float amplitude = 255.5f * 0.0001f;
    const struct {
        int m;
        float h;
    } cases[] = {{0, amplitude}, {511, -amplitude}, {512, -amplitude}, {1023, amplitude}, {256, -0.5f * 0.0001f}};
    for (const auto& c : cases) {
        // 2.048 s is two whole periods of 1024 ms, so m is the position within the period. The
        // extra quarter millisecond keeps float rounding from dropping into the step before. The
        // wave falls as 255.5 - m up to 511, so 256 gives -0.5, and then rises as m - 767.5, so
        // 512 gives -255.5 and 1023 gives +255.5.
        float now = 2.048f + (c.m + 0.25f) / 1000.0f;
        EXPECT_NEAR(weapon_recoil_yaw(me, now), c.h, 1e-6f) << "m " << c.m;
    }
}

TEST_F(Weapons, SpreadIsHalvedByTheSightAndByCrouchingExceptWithTheShotgun) {
    struct Case {
        int weapon;
        uint8_t buttons, keys;
        float factor;
    };
    const Case cases[] = {
        {0, PLAYER_BUTTON_SECONDARY, 0, 0.5f},
        {1, 0, PLAYER_KEY_CROUCH, 0.5f},
        {1, PLAYER_BUTTON_SECONDARY, PLAYER_KEY_CROUCH, 0.25f},
        {2, 0, PLAYER_KEY_CROUCH, 1.0f},
    };
    for (const Case& c : cases) {
        // Works on a copy, so the buttons and keys of one case do not carry over to the next.
        player p = *me;
        p.weapon = (uint8_t)c.weapon;
        float plain[3] = {0, 0, 0}, changed[3] = {0, 0, 0};
        rand_seed = 12345;
        weapon_apply_spread(&p, plain);
        p.input_buttons = c.buttons;
        p.input_keys = c.keys;
        // The same seed again gives the same random draws, so the two results differ only by the
        // factor. For the SMG, sight and crouch together give 0.5 * 0.5 = 0.25.
        rand_seed = 12345;
        weapon_apply_spread(&p, changed);
        for (int i = 0; i < 3; i++) {
            EXPECT_FLOAT_EQ(changed[i], plain[i] * c.factor) << "weapon " << c.weapon;
            // The ratio is just over 2, so no component may exceed about twice the weapon's
            // spread, in either direction.
            EXPECT_LE(fabsf(plain[i]), weapon_spread(c.weapon) * 32767.0f / 16383.0f);
        }
    }
}

// A floor at layer 10 under the camera; the camera looks along `dir`.
struct Building : Weapons {
    void SetUp() override {
        // The base has to run first: it initialises the map, which would lose the floor, and it
        // sets the gun as the held item.
        Weapons::SetUp();
        for (int x = 240; x < 272; x++)
            for (int z = 240; z < 272; z++)
                for (int y = 0; y <= 10; y++)
                    map_set(x, y, z, STONE);
        me->held_item = TOOL_BLOCK;
        weapon_stock.blocks = 50;
    }
    // Moves only the camera; the player's eye stays where the base fixture put it. Pitch is about
    // 1.57 when level and 3.14 straight down.
    void look(float x, float y, float z, float pitch, float yaw) {
        camera.x = x;
        camera.y = y;
        camera.z = z;
        camera.rot_x = pitch;
        camera.rot_y = yaw;
    }
};

TEST_F(Building, PlacementRules) {
    struct Case {
        const char* what;
        float x, y, z, pitch, yaw;
        bool placed;
    };
    const Case cases[] = {
        {"on the floor ahead", 256.5f, 13.2f, 256.5f, 2.3f, 1.5707963f, true},
        {"straight down onto the cell below the camera", 256.5f, 12.5f, 256.5f, 3.14f, 0, false},
        {"5 or more blocks away", 256.5f, 13.5f, 256.5f, 2.0f, 1.5707963f, false},
    };
    // The floor's top is at 11. From 13.2 at pitch 2.3 the ray meets it after about 3.3 blocks,
    // and from 13.5 at pitch 2.0 after about 6, which is too far. Straight down from 12.5 the free
    // cell is layer 11, right under the camera's own cell 12.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        look(c.x, c.y, c.z, c.pitch, c.yaw);
        // Undone for each case, since a successful placement uses up a block.
        me->item_disabled_time = 0;
        weapon_stock.blocks = 50;
        int cell[3];
        bool found = weapon_placement_cell(cell);
        // The cell is read only when one was found; otherwise it holds no meaningful value.
        bool placed = found && weapon_build_block(me, window_clock(), cell);
        EXPECT_EQ(placed, c.placed);
        EXPECT_EQ(weapon_stock.blocks, c.placed ? 49 : 50);
    }
}

TEST_F(Building, NoBlockInTheCameraCellOrOnTheBottomLayers) {
    // These cells go straight to weapon_build_block, so the refusal is its own and does not depend
    // on how the cell was picked.
    int own[3] = {map_cell(camera.x), map_cell(camera.y), map_cell(camera.z)};
    EXPECT_FALSE(weapon_build_block(me, window_clock(), own));
    int below[3] = {own[0], own[1] - 1, own[2]};
    EXPECT_FALSE(weapon_build_block(me, window_clock(), below));
    // Over a pit down to the water layer, the march ends at layer 1 or below.
    for (int y = 1; y <= 10; y++)
        for (int x = 250; x < 263; x++)
            map_set(x, y, 256, 0xFFFFFFFF);
    look(256.5f, 2.5f, 256.5f, 3.14f, 0);
    int cell[3];
    EXPECT_FALSE(weapon_placement_cell(cell));
}

// A wall one block ahead of the player at x = 258.
struct Spade : Weapons {
    void SetUp() override {
        Weapons::SetUp();
        for (int y = 18; y <= 22; y++)
            map_set(258, y, 256, STONE);
        me->held_item = TOOL_SPADE;
        me->spade_use_time = 0;
        me->spade_used = 0;
        // The clock starts again at 100 for each test, so damage times left by an earlier test
        // could look recent and let a block break too soon.
        for (map_damage& d : map_damage_table)
            d.time = -1e9f;
    }
};

TEST_F(Spade, TwoSwingsBreakABlockAndGiveItBackUpToFifty) {
    // From 49 the broken block brings the stock to 50; from 50 it must stay there. Both rounds
    // swing at the same block, which still stands because breaking it here does not remove it from
    // the map.
    for (int start : {49, 50}) {
        SCOPED_TRACE(start);
        weapon_stock.blocks = (uint8_t)start;
        particle_reset();
        me->spade_use_time = 0;
        me->input_buttons = PLAYER_BUTTON_PRIMARY;
        weapon_spade_update(me, local_player_id);
        EXPECT_EQ(weapon_stock.blocks, start);
        EXPECT_EQ(particle_active_count(), 4) << "the first swing only chips";
        // Longer than the 0.2 s between swings.
        wait(0.3);
        weapon_spade_update(me, local_player_id);
        EXPECT_EQ(weapon_stock.blocks, 50);
        EXPECT_EQ(sound_last_requested, &sound_fx.hitground);
        wait(11);  // the block's damage is forgotten
    }
}

TEST_F(Spade, SwingsAreRateLimitedAndARemoteSwingOnlyChips) {
    me->input_buttons = PLAYER_BUTTON_PRIMARY;
    weapon_spade_update(me, local_player_id);
    float first = me->spade_use_time;
    wait(0.1);
    weapon_spade_update(me, local_player_id);
    // The time of use changes only when a swing happens, so an equal value means the second call
    // did nothing.
    EXPECT_EQ(me->spade_use_time, first) << "not within 0.2 s";

    player& alice = players[1];
    // Alice stands at the local player's eye and faces the same wall, so the difference in results
    // comes from whose swing it is.
    alice.pos = alice.eye = me->eye;
    alice.orientation = {1, 0, 0};
    alice.held_item = TOOL_SPADE;
    alice.input_buttons = PLAYER_BUTTON_PRIMARY;
    alice.item_disabled_time = 0;
    alice.spade_use_time = 0;
    particle_reset();
    weapon_stock.blocks = 10;
    // Three swings would be enough to break the block, yet each gives 4 chips and none adds to the
    // local player's stock.
    for (int i = 0; i < 3; i++) {
        weapon_spade_update(&alice, 1);
        wait(0.3);
    }
    EXPECT_EQ(particle_active_count(), 12) << "4 chips a swing";
    EXPECT_EQ(weapon_stock.blocks, 10);
    EXPECT_EQ(alice.spade_use_type, 1);
}

TEST_F(Spade, DigLandsASecondAfterThePressThenEverySecond) {
    me->input_buttons = PLAYER_BUTTON_SECONDARY;
    weapon_spade_update(me, local_player_id);
    EXPECT_EQ(me->spade_used, 1);
    EXPECT_NE(sound_last_requested, &sound_fx.hitground) << "the press itself digs nothing";
    wait(0.5);
    // Cleared so that any sound requested by the next update is noticed.
    sound_last_requested = nullptr;
    weapon_spade_update(me, local_player_id);
    EXPECT_EQ(sound_last_requested, nullptr);
    // 1.1 s after the press, just past the second a dig takes.
    wait(0.6);
    weapon_spade_update(me, local_player_id);
    EXPECT_EQ(sound_last_requested, &sound_fx.hitground);
    EXPECT_EQ(me->spade_use_type, 2);
}

TEST_F(Weapons, RemoteShotsAreImitatedOncePerFrameFromTheSlotsAmmunition) {
    player& bob = players[2];  // SMG
    bob.pos = bob.eye = {260.5f, 20.5f, 256.5f};
    bob.orientation = {0, 0, 1};
    bob.held_item = TOOL_GUN;
    bob.input_buttons = PLAYER_BUTTON_PRIMARY;
    bob.ammo = 2;
    bob.last_shot_time = 0;
    // Frames are 0.2 s apart, twice the SMG's 0.1 s, so the firing rate does not hold any shot
    // back. The ammunition does: the first two frames fire and the last two find the slot empty.
    for (int frame = 0; frame < 4; frame++) {
        weapon_remote_shot(&bob, 2);
        wait(0.2);
    }
    EXPECT_EQ(bob.ammo, 0);
    EXPECT_EQ(tracer_active_count(), 2);
    EXPECT_EQ(particle_active_count(), 2) << "one casing a shot";
}

}  // namespace
