// The in-game screen's input rules without a window: chat completion, the
// wheel table, palette moves, the death camera's searches, and (over a real
// loopback ENet connection) the menus' join and change packets and the chat
// line's keys.
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera.h"
#include "config.h"
#include "gfx.h"
#include "hud.h"
#include "hud_game.h"
#include "input.h"
#include "main.h"
#include "map.h"
#include "network.h"
#include "network_test_support.h"
#include "packet_sink.h"
#include "player.h"
#include "texture.h"
#include "weapon.h"
#include "window.h"

namespace {

// Short names for the key actions, so a call reads as key then action. PRESS and REPEAT are sent
// mostly to show that nothing happens before REL; the key that deletes a chat character is the
// exception, since it also acts on REPEAT.
enum { REL = HUD_KEY_RELEASE, PRESS = HUD_KEY_PRESS, REPEAT = HUD_KEY_REPEAT };

// Puts the shared globals into a known state, since the tests run on the same players, camera,
// input and connection. It clears connected and joined, so a test that needs either flag sets it
// after this call. The clock is fixed at 100, which lets a test move it and recognise a time
// stamped later.
void hud_test_reset(void) {
    nt_cast();
    hud_reset();
    input_reset();
    hud_active = &hud_game;
    camera.mode = CAM_FIRST_PERSON;
    network_connection.connected = 0;
    network_connection.joined = 0;
    window_clock_set(100);
}

// ---- completion ----

struct CompleteCase {
    const char* word;
    const char* want;  // null: none
};

TEST(HudComplete, ScoresPlayersIdsTeamsAndCommands) {
    hud_test_reset();
    nt_player(12, "Deuce", TEAM_2, WEAPON_RIFLE);
    players[4].connected = 0;  // "Odd" has left: neither its name nor "#4" is offered
    const CompleteCase cases[] = {
        {"/me", "/medkit"},      // 6 points
        {"/ME", "/medkit"},      // letter case aside
        {"alice", "Alice"},      // as the player spelled it
        {"ALI", "Alice"},
        {"b*b", "Bob"},          // '*' matches anything
        {"gre", "Green"},        // team names
        {"Deuce1234", "Deuce"},  // a longer word scores on the candidate's length
        {"#3", "#3"},
        {"#4", nullptr},         // no connected slot 4
        {"zzz", nullptr},
        {"/x", nullptr},         // '/' alone scores, then a mismatch zeroes every command
        {"", nullptr},
    };
    // A null want must give a null result. In the other branch a null result is replaced by
    // "(none)", so a failure prints readable text next to the expected name.
    for (const auto& c : cases) {
        const char* got = hud_game_complete(c.word);
        if (!c.want)
            EXPECT_EQ(got, nullptr) << c.word << " gave " << (got ? got : "");
        else
            EXPECT_STREQ(got ? got : "(none)", c.want) << c.word;
    }
}

// Ids 1, 17 and 100 all begin with the digit typed, and the test accepts whichever is returned. It
// pins only that one of them comes back, so the order in which the slots are scored may change.
TEST(HudComplete, HashAndOneDigitTakesAnIdBeginningWithIt) {
    hud_test_reset();
    nt_player(1, "Alice", TEAM_1, 0);
    nt_player(17, "Seventeen", TEAM_1, 0);
    nt_player(100, "Hundred", TEAM_2, 0);
    const char* got = hud_game_complete("#1");
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(!strcmp(got, "#1") || !strcmp(got, "#17") || !strcmp(got, "#100")) << got;
}

// Tab while typing replaces the last word, unless the line would reach 128 characters.
TEST(HudComplete, TabReplacesTheLastWordWithinTheLineLimit) {
    hud_test_reset();
    struct Case {
        std::string line, want;
    } const cases[] = {
        {"hi /me", "hi /medkit"},
        {"ali", "Alice"},
        {"nothing matches qqq", "nothing matches qqq"},
        // "/medkit" (7) and the line (120) make 127: applied; with 121 they make 128: not.
        {std::string(116, 'x') + " /me", std::string(116, 'x') + " /medkit"},
        {std::string(117, 'x') + " /me", std::string(117, 'x') + " /me"},
    };
    // The limit adds the candidate to the whole old line and does not subtract the word being
    // replaced. With 116 x's the completed line is really 116 + 1 + 7 = 124 characters, and the
    // refused one would have been only 125, so the refusal comes before the buffer is full.
    for (const auto& c : cases) {
        input_set_text_entry(1);
        snprintf(main_chat.lines[0][0], sizeof(main_chat.lines[0][0]), "%s", c.line.c_str());
        hud_game_key(13, PRESS, 0, 0);
        EXPECT_EQ(std::string(main_chat.lines[0][0]), c.line) << "a press does nothing";
        hud_game_key(13, REL, 0, 0);
        EXPECT_EQ(std::string(main_chat.lines[0][0]), c.want);
        EXPECT_EQ(input_text_entry(), 1);
    }
}

// ---- the wheel ----

TEST(HudWheel, FollowsTheTableWithAvailability) {
    // One row is one call: the item in hand, the wheel offset, and whether blocks, gun and
    // grenades can be chosen. The items form a ring of spade, block, gun, grenade. Toward the
    // user, unavailable items are skipped; away from the user, the last fallback is taken
    // unchecked, so an empty gun or block can come up.
    struct Case {
        int held;
        double offset;
        bool blocks, gun, grenades;
        int want;
    } const cases[] = {
        // Away from the user: the previous item.
        {TOOL_SPADE, 1, true, true, true, TOOL_GRENADE},
        {TOOL_SPADE, 1, true, false, false, TOOL_GUN},  // the gun without checking ammunition
        {TOOL_BLOCK, 1, false, false, false, TOOL_SPADE},
        {TOOL_GUN, 1, true, true, true, TOOL_BLOCK},
        {TOOL_GUN, 1, false, true, true, TOOL_SPADE},
        {TOOL_GRENADE, 1, true, true, true, TOOL_GUN},
        {TOOL_GRENADE, 1, false, false, true, TOOL_BLOCK},  // the block without checking blocks
        // Toward the user: the next item.
        {TOOL_SPADE, -1, true, true, true, TOOL_BLOCK},
        {TOOL_SPADE, -1, false, true, true, TOOL_GUN},
        {TOOL_SPADE, -1, false, false, true, TOOL_GRENADE},
        {TOOL_SPADE, -1, false, false, false, TOOL_SPADE},  // nothing else to hold
        {TOOL_BLOCK, -1, true, true, true, TOOL_GUN},
        {TOOL_BLOCK, -1, true, false, true, TOOL_GRENADE},
        {TOOL_BLOCK, -1, true, false, false, TOOL_SPADE},
        {TOOL_GUN, -1, true, true, true, TOOL_GRENADE},
        {TOOL_GUN, -1, true, true, false, TOOL_SPADE},
        {TOOL_GRENADE, -1, true, true, true, TOOL_SPADE},
    };
    // No reset is needed here: the function gets its whole input as arguments, and the stock and
    // the held item are read by hud_game_wheel instead.
    for (const auto& c : cases)
        EXPECT_EQ(hud_game_wheel_item(c.held, c.offset, c.blocks, c.gun, c.grenades), c.want)
            << "held " << c.held << " offset " << c.offset << " blocks " << c.blocks << " gun " << c.gun
            << " grenades " << c.grenades;
}

TEST(HudWheel, WithNothingInHandTheSpadeStaysAndIsShownAgain) {
    hud_test_reset();
    player* p = &players[local_player_id];
    p->held_item = TOOL_SPADE;
    // With all four counts at zero neither block, gun nor grenade can be chosen, so a turn toward
    // the user comes round to the spade again.
    weapon_stock.blocks = weapon_stock.grenades = weapon_stock.magazine = weapon_stock.reserve = 0;
    // A hidden item bar is the condition under which the held item is stored as the previous one.
    // The gun is put there first so that the overwrite by the spade can be seen.
    p->item_show = 0;
    weapon_stock.previous_item = TOOL_GUN;
    // Moved on from the 100 of the reset, so a switch time of 200 can only have been stamped by
    // this wheel turn.
    window_clock_set(200);
    hud_game_wheel(-1);
    EXPECT_EQ(p->held_item, TOOL_SPADE);
    EXPECT_EQ(weapon_stock.previous_item, TOOL_SPADE) << "no item bar up: the held item is remembered";
    EXPECT_EQ(p->item_show, 1);
    EXPECT_NEAR(p->item_switch_time, 200, 0.01);
    camera.mode = CAM_DEATH;
    // With no blocks in stock the table sends the gun to the spade for this offset, so a gun still
    // in hand shows that the camera mode stopped the turn.
    p->held_item = TOOL_GUN;
    hud_game_wheel(1);
    EXPECT_EQ(p->held_item, TOOL_GUN) << "the wheel acts only in first person";
}

// ---- the palette ----

TEST(HudPalette, MovesWrapAroundAndAForeignColourResets) {
    // Left and right move the shade, up and down the hue. Both run from 0 to 7 and wrap, so left
    // from shade 0 gives 7 and down from hue 7 gives 0.
    const int up = 9, down = 10, left = 11, right = 12;
    struct Case {
        int shade, hue, key, want_shade, want_hue;
    } const cases[] = {
        {3, 2, left, 2, 2}, {0, 2, left, 7, 2},  {3, 2, right, 4, 2}, {7, 2, right, 0, 2},
        {3, 2, down, 3, 3}, {3, 7, down, 3, 0},  {3, 2, up, 3, 1},    {3, 0, up, 3, 7},
    };
    // Only the low 24 bits are compared, because the top byte is not part of the colour being
    // tested.
    for (const auto& c : cases)
        EXPECT_EQ(hud_game_palette_step(palette_color(c.shade, c.hue), c.key) & 0xFFFFFF,
                  palette_color(c.want_shade, c.want_hue) & 0xFFFFFF)
            << "from (" << c.shade << ", " << c.hue << ") key " << c.key;
    uint32_t foreign = 0x123457;
    int s, h;
    // Checks the premise first: if this value were in the palette, the loop below would be testing
    // ordinary steps.
    ASSERT_FALSE(hud_game_palette_find(foreign, &s, &h));
    // Each arrow lands on (3, 0) itself, not one step away from it, because a colour outside the
    // palette has no position to move from.
    for (int key : {up, down, left, right})
        EXPECT_EQ(hud_game_palette_step(foreign, key) & 0xFFFFFF, palette_color(3, 0) & 0xFFFFFF);
    EXPECT_EQ(palette_color(3, 0) & 0xFFFFFF, 0x6F6F6Fu) << "grey 111";
}

TEST(HudPalette, ArrowKeysRecolourTheHeldBlockOnlyOnRelease) {
    hud_test_reset();
    player* p = &players[local_player_id];
    p->held_item = TOOL_BLOCK;
    p->block_color[0] = p->block_color[1] = p->block_color[2] = 111;  // (3, 0)
    hud_game_key(12, PRESS, 0, 0);
    EXPECT_EQ(p->block_color[0], 111);
    hud_game_key(12, REL, 0, 0);
    // The packed colour holds red in the lowest byte, then green, then blue, which is why the
    // shifts are 0, 8 and 16. Right from (3, 0) gives (4, 0).
    uint32_t c = palette_color(4, 0);
    EXPECT_EQ(p->block_color[0], c & 255);
    EXPECT_EQ(p->block_color[1], (c >> 8) & 255);
    EXPECT_EQ(p->block_color[2], (c >> 16) & 255);
    p->held_item = TOOL_SPADE;
    hud_game_key(12, REL, 0, 0);
    EXPECT_EQ(p->block_color[0], c & 255) << "only with the block in hand";
}

// ---- the death camera ----

TEST(HudFollow, SearchesVisitEachSlotOnceAndKeepTheFollowedWhenNoneQualifies) {
    hud_test_reset();
    for (auto& p : players)
        p.connected = 0;
    // A spectator sees every slot of a team, none of the spectators: with
    // nobody else here no slot qualifies, and the searches end unchanged.
    players[0].connected = 1;
    players[0].team = TEAM_SPECTATOR;
    // The first slot, one in the middle and the last: both directions have to come round the end
    // of the table and still stop when nobody qualifies.
    for (int from : {0, 5, 255}) {
        EXPECT_EQ(hud_game_follow_step(from, -1), from);
        EXPECT_EQ(hud_game_follow_step(from, 1), from);
        EXPECT_EQ(hud_game_follow_nearest(from), from);
    }
    // Slot 9 lies between the two candidates and must be passed over because it is a spectator:
    // {3, 1, 250} skips it, while {9, 1, 250} shows that a search may start from such a slot.
    // {250, 1, 3} wraps past the end.
    nt_player(3, "A", TEAM_1, 0);
    nt_player(250, "B", TEAM_2, 0);
    nt_player(9, "C", TEAM_SPECTATOR, 0);
    struct Case {
        int from, direction, want;
    } const cases[] = {
        {0, 1, 3}, {3, 1, 250}, {250, 1, 3}, {3, -1, 250}, {250, -1, 3}, {0, -1, 250}, {9, 1, 250},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hud_game_follow_step(c.from, c.direction), c.want) << c.from << " dir " << c.direction;
    // Nearest: living, visible and not the followed one.
    camera.x = camera.y = camera.z = 0;
    // The camera is at the origin, so slot 3 is 10 away and slot 250 is 5 away. Following 0 gives
    // 250, the nearer; following 250 excludes it and gives 3.
    players[3].pos = vec3{10, 0, 0};
    players[250].pos = vec3{5, 0, 0};
    EXPECT_EQ(hud_game_follow_nearest(0), 250);
    EXPECT_EQ(hud_game_follow_nearest(250), 3);
    // With slot 3 dead and 250 already followed no candidate remains, so the search returns the id
    // it was given.
    players[3].alive = 0;
    EXPECT_EQ(hud_game_follow_nearest(250), 250);
}

TEST(HudFollow, ClicksInTheDeathCameraMoveTheFollowedPlayer) {
    hud_test_reset();  // us (0), Alice (1) on the first team
    camera.mode = CAM_DEATH;
    camera.follow_id = 0;
    // Any value other than zero would do: the click must set the distance back to 0 when the
    // followed player changes.
    camera.follow_distance = 4;
    hud_game_button(INPUT_MOUSE_RIGHT, INPUT_PRESS, 0);
    EXPECT_EQ(camera.follow_id, 1);
    EXPECT_EQ(camera.follow_distance, 0);
    EXPECT_EQ(input_button_held(INPUT_MOUSE_RIGHT), 1);
    hud_game_button(INPUT_MOUSE_RIGHT, INPUT_RELEASE, 0);
    EXPECT_EQ(input_button_held(INPUT_MOUSE_RIGHT), 0);
    // The left button searches the other way, from Alice in slot 1 back to slot 0. The held state
    // of both buttons is tracked in this camera mode too, so a release has to reach the handler.
    hud_game_button(INPUT_MOUSE_LEFT, INPUT_PRESS, 0);
    EXPECT_EQ(camera.follow_id, 0);
    hud_game_button(INPUT_MOUSE_LEFT, INPUT_RELEASE, 0);
    EXPECT_EQ(input_button_held(INPUT_MOUSE_LEFT), 0);
}

// ---- keys that need no connection ----

TEST(HudKeys, ActionsHappenOnReleaseAndTheQuestionTogglesOnce) {
    hud_test_reset();
    // Press, repeat and release make up one long keystroke. If the press or the repeat also
    // toggled, the question would flicker while Escape is held.
    hud_game_key(14, PRESS, 0, 0);
    hud_game_key(14, REPEAT, 0, 0);
    EXPECT_EQ(hud_play.exit_prompt, 0);
    hud_game_key(14, REL, 0, 0);
    EXPECT_EQ(hud_play.exit_prompt, 1);
    hud_game_key(16, REL, 0, 0);
    EXPECT_EQ(hud_play.exit_prompt, 0) << "N answers no";
    hud_game_key(15, REL, 0, 0);
    EXPECT_EQ(input_text_entry(), 2) << "without the question Y opens team chat";
}

// Left during the team choice, then joining another server: Escape asks at
// once on the download screen instead of closing a menu nobody sees.
TEST(HudKeys, TheScreenOpensWithoutTheLastMatchsMenu) {
    hud_test_reset();
    // 1 is the team choice and 2 the weapon choice; 0 means no menu is open.
    hud_play.select_menu = 1;
    hud_game_init();
    EXPECT_EQ(hud_play.select_menu, 0);
    hud_game_key(14, REL, 0, 0);
    EXPECT_EQ(hud_play.exit_prompt, 1);
}

TEST(HudKeys, ItemKeysSwitchInFirstPersonAndTheLastToolKeySwaps) {
    hud_test_reset();
    player* p = &players[local_player_id];
    p->held_item = TOOL_GUN;
    weapon_stock.previous_item = TOOL_GUN;
    hud_game_key(19, REL, 0, 0);
    EXPECT_EQ(p->held_item, TOOL_BLOCK);
    EXPECT_EQ(weapon_stock.previous_item, TOOL_GUN);
    EXPECT_EQ(p->item_show, 1);
    // Clearing both fields makes a repeated switch visible: selecting the block again would stamp
    // a new time.
    p->item_show = 0;
    p->item_switch_time = 0;
    hud_game_key(19, REL, 0, 0);
    EXPECT_EQ(p->item_switch_time, 0) << "the held item again: nothing happens";
    network_connection.connected = 1;  // Q acts only while connected; nothing is sent
    // The held and the previous item change places: block and gun become gun and block, so a
    // second use would swap them back.
    hud_game_key(40, REL, 0, 0);
    EXPECT_EQ(p->held_item, TOOL_GUN);
    EXPECT_EQ(weapon_stock.previous_item, TOOL_BLOCK);
    network_connection.connected = 0;
}

TEST(HudKeys, TypingEditsTheLineAndOnlyItsKeysAct) {
    hud_test_reset();
    // This key opens global chat with the slash already typed, ready for a command.
    hud_game_key(38, REL, 0, 0);
    EXPECT_EQ(input_text_entry(), 1);
    EXPECT_STREQ(main_chat.lines[0][0], "/");
    snprintf(main_chat.lines[0][0], sizeof(main_chat.lines[0][0]), "abc");
    hud_game_key(31, PRESS, 0, 0);
    EXPECT_STREQ(main_chat.lines[0][0], "abc") << "a press does nothing";
    // Two repeats and one release remove three characters, so "abc" ends empty. The further
    // release below checks that deleting from an empty line leaves it empty.
    hud_game_key(31, REPEAT, 0, 0);
    hud_game_key(31, REPEAT, 0, 0);
    hud_game_key(31, REL, 0, 0);
    EXPECT_STREQ(main_chat.lines[0][0], "") << "one per repeat and one on release";
    hud_game_key(31, REL, 0, 0);
    EXPECT_STREQ(main_chat.lines[0][0], "");
    // The open line takes Escape for itself, so the key does not go on to raise the exit question.
    hud_game_key(14, REL, 0, 0);
    EXPECT_EQ(input_text_entry(), 0) << "Escape closes the line";
    EXPECT_EQ(hud_play.exit_prompt, 0) << "and asks nothing";
}

TEST(HudKeys, VolumeKeysStayWithinTheRangeAndSayIt) {
    hud_test_reset();
    network_connection.connected = 1;  // the volume changes only while connected; nothing is sent
    // The volume runs from 0 to 10. At either end the value stays put, but the message still
    // appears, so {10, 33, 10} says "Volume: 10".
    struct Case {
        int start, key, want;
    } const cases[] = {{5, 33, 6}, {10, 33, 10}, {5, 34, 4}, {0, 34, 0}};
    for (const auto& c : cases) {
        settings.volume = c.start;
        hud_game_key(c.key, REL, 0, 0);
        EXPECT_EQ(settings.volume, c.want);
        EXPECT_EQ(nt_line(0), "Volume: " + std::to_string(c.want));
        EXPECT_EQ(nt_color(0), 255);
    }
    network_connection.connected = 0;
    settings.volume = 7;
    hud_game_key(33, REL, 0, 0);
    EXPECT_EQ(settings.volume, 7) << "offline the keys only show the volume";
    EXPECT_EQ(nt_line(0), "Volume: 7");
}

// E takes the colour of the block under the crosshair, darkened by its
// damage, or the fog colour when the crosshair meets no block.
TEST(HudKeys, PickColourTakesTheBlockUnderTheCrosshairDarkenedByDamage) {
    hud_test_reset();
    map_init();
    player* p = &players[local_player_id];
    p->held_item = TOOL_BLOCK;
    // The camera stands over the middle of column (100, 100), about 20 above the block. 3.14 falls
    // short of pi by 0.0016, which shifts the ray by only about 0.03 on the way down, so it stays
    // inside the column.
    camera.x = 100.5f, camera.y = 40.5f, camera.z = 100.5f;
    camera.rot_x = 3.14f;  // straight down
    camera.rot_y = 0;
    map_set(100, 20, 100, 0x00C86432);  // red 50, green 100, blue 200
    struct Case {
        int damage;
        uint8_t want[3];
    } const cases[] = {
        {0, {50, 100, 200}},
        {40, {35, 70, 140}},   // (60 / 100) x 0.75 + 0.25 = 0.7
        {100, {12, 25, 50}},   // a quarter is left
    };
    // Each channel is multiplied by the damage factor and truncated: at damage 100 red is 50 x
    // 0.25 = 12.5, stored as 12. Damage is cleared first so that a case does not inherit that of
    // the one before.
    for (const auto& c : cases) {
        map_damage_reset();
        if (c.damage)
            map_damage_add(100, 20, 100, c.damage);
        p->item_show = 0;
        hud_game_key(22, REL, 0, 0);
        EXPECT_EQ(p->item_show, 1);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(p->block_color[i], c.want[i]) << "damage " << c.damage << " channel " << i;
    }
    // This value empties the cell, so the ray meets no block and the fog colour is used. Its
    // channels are truncated too: 0.5 x 255 gives 127 and 0.25 x 255 gives 63.
    map_set(100, 20, 100, 0xFFFFFFFF);
    gfx_fog_color[0] = 0.5f, gfx_fog_color[1] = 0.25f, gfx_fog_color[2] = 1.0f;
    hud_game_key(22, REL, 0, 0);
    EXPECT_EQ(p->block_color[0], 127);
    EXPECT_EQ(p->block_color[1], 63);
    EXPECT_EQ(p->block_color[2], 255);
    // The fog colour is a global that outlives this test, so the quarter green used above is not
    // left behind.
    gfx_fog_color[0] = 0.5f, gfx_fog_color[1] = 0.9098f, gfx_fog_color[2] = 1.0f;
    // Only with the block in hand.
    p->held_item = TOOL_SPADE;
    // 1 differs from the 127 that the fog would give, so a pick made with the spade in hand would
    // show.
    p->block_color[0] = 1;
    hud_game_key(22, REL, 0, 0);
    EXPECT_EQ(p->block_color[0], 1);
}

// ---- over a real connection ----

// The packets the screen sent between now and a marker: the periodic
// movement sends are not its business.
std::vector<std::vector<uint8_t>> sent_until_marker(packet_sink& server) {
    std::vector<std::vector<uint8_t>> before = server.drain();
    // The first byte of a packet is its id. Only these five kinds are kept, so if the screen is to
    // send another kind, add it here, or the tests will not see it.
    std::erase_if(before, [](const auto& q) {
        return q[0] != PACKET_PLAYER_INFO && q[0] != PACKET_CHANGE_TEAM && q[0] != PACKET_CHANGE_WEAPON &&
               q[0] != PACKET_CHAT && q[0] != PACKET_BLOCK_COLOR;
    });
    return before;
}

// Each test gets its own packet sink and a real client connection to it over loopback. The tests
// then call the key handlers and read what arrived at the sink.
struct HudConnected : testing::Test {
    packet_sink server;
    // The order matters: the full reset clears the connected flag, so it comes before connecting,
    // and the sink must have started before its port can go into the address. A failed ASSERT here
    // skips the test body, though TearDown still runs.
    void SetUp() override {
        hud_test_reset();
        snprintf(settings.name, sizeof(settings.name), "Tester");
        ASSERT_TRUE(server.start());
        char address[64];
        snprintf(address, sizeof(address), "zorv://127.0.0.1:%u", server.port);
        ASSERT_TRUE(nt_connect(address));
        hud_test_reset_keep_connection();
    }
    void TearDown() override {
        // Disconnecting comes first, while the connection still counts as open; the flags, history
        // and input state are then cleared for the tests that follow.
        network_disconnect();
        network_connection.connected = 0;
        memset(network_connection.history, 0, sizeof(network_connection.history));  // what this connection sent
        hud_reset();
        input_reset();
    }
    // The second half of the setup, for use once connected: it leaves the connection flags alone,
    // unlike hud_test_reset. The three block colour channels differ, so a join packet with swapped
    // channels would be noticed.
    static void hud_test_reset_keep_connection(void) {
        hud_reset();
        input_reset();
        hud_active = &hud_game;
        camera.mode = CAM_SELECTION;
        players[local_player_id].block_color[0] = 111;
        players[local_player_id].block_color[1] = 112;
        players[local_player_id].block_color[2] = 113;
    }
};

// Expected packet of a case: id 0 for none.
struct MenuCase {
    bool joined;
    // The menu open before the key: 0 none, 1 team, 2 weapon.
    int menu;
    // The team picked in the first menu, as an index. The weapon choice puts it into the join
    // packet, so 1 gives TEAM_2.
    uint8_t chosen;
    // 18 to 20 pick the first to third entry, 28 opens or closes the team menu, 29 the weapon
    // menu, 14 is Escape, and 21 picks nothing.
    int key;
    int want_menu;
    int want_prompt;
    uint8_t packet;
    uint8_t team, weapon;  // of the packet
};

TEST_F(HudConnected, MenuRulesBeforeAndAfterJoining) {
    const MenuCase cases[] = {
        // Not joined: a team opens the weapon choice, the spectator joins at once.
        {false, 1, 0, 18, 2, 0, 0, 0, 0},
        {false, 1, 0, 19, 2, 0, 0, 0, 0},
        {false, 1, 0, 20, 0, 0, PACKET_PLAYER_INFO, TEAM_SPECTATOR, 0},
        {false, 2, 0, 19, 0, 0, PACKET_PLAYER_INFO, TEAM_1, 1},
        {false, 2, 1, 20, 0, 0, PACKET_PLAYER_INFO, TEAM_2, 2},
        // The choice cannot be left before joining; Escape asks to leave the game.
        {false, 1, 0, 28, 1, 0, 0, 0, 0},
        {false, 2, 0, 29, 2, 0, 0, 0, 0},
        {false, 1, 0, 14, 1, 1, 0, 0, 0},
        {false, 1, 0, 21, 1, 0, 0, 0, 0},
        // Joined: change packets, and the opener or Escape closes.
        {true, 1, 0, 19, 0, 0, PACKET_CHANGE_TEAM, TEAM_2, 0},
        {true, 1, 0, 20, 0, 0, PACKET_CHANGE_TEAM, TEAM_SPECTATOR, 0},
        {true, 2, 0, 20, 0, 0, PACKET_CHANGE_WEAPON, 0, 2},
        {true, 1, 0, 28, 0, 0, 0, 0, 0},
        {true, 2, 0, 14, 0, 0, 0, 0, 0},
        {true, 1, 0, 29, 1, 0, 0, 0, 0},
        {true, 0, 0, 28, 1, 0, 0, 0, 0},
        {true, 0, 0, 29, 2, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "joined " << c.joined << " menu " << c.menu << " key " << c.key);
        // Each row writes its own starting state, so the rows do not depend on what the previous
        // one left and can be reordered.
        network_connection.joined = c.joined;
        hud_play.select_menu = c.menu;
        hud_play.chosen_team = c.chosen;
        hud_play.exit_prompt = 0;
        hud_game_key(c.key, PRESS, 0, 0);
        EXPECT_EQ(hud_play.select_menu, c.menu) << "nothing on the press";
        hud_game_key(c.key, REL, 0, 0);
        EXPECT_EQ(hud_play.select_menu, c.want_menu);
        EXPECT_EQ(hud_play.exit_prompt, c.want_prompt);
        auto sent = sent_until_marker(server);
        if (!c.packet) {
            // The streamed text is evaluated only when the check fails, and then the list has at
            // least one packet, so reading sent[0] is in range.
            EXPECT_TRUE(sent.empty()) << "sent packet id " << (int)sent[0][0];
            continue;
        }
        // These are ASSERTs because the code below reads sent[0] and picks the decoder by its id.
        ASSERT_EQ(sent.size(), 1u);
        ASSERT_EQ(sent[0][0], c.packet);
        // Skips the id byte, as the decoder wants only the body. The span points into sent[0], so
        // sent must stay alive and unchanged while it is used.
        auto payload = std::span<const uint8_t>(sent[0]).subspan(1);
        if (c.packet == PACKET_PLAYER_INFO) {
            PacketPlayerInfo info;
            ASSERT_TRUE(network_decode(payload, &info));
            EXPECT_EQ(info.player_id, local_player_id);
            // For a join from the weapon menu this comes from the team chosen earlier, not from
            // the key: chosen 1 with key 20 gives TEAM_2 and weapon 2.
            EXPECT_EQ(info.team, c.team);
            EXPECT_EQ(info.weapon, c.weapon);
            EXPECT_EQ(info.held_item, TOOL_GUN);
            EXPECT_EQ(info.kills, 0u);
            EXPECT_EQ(info.color.r, 111);
            EXPECT_EQ(info.color.b, 113);
            EXPECT_STREQ(info.name, "Tester");
        } else if (c.packet == PACKET_CHANGE_TEAM) {
            PacketChangeTeam change;
            ASSERT_TRUE(network_decode(payload, &change));
            EXPECT_EQ(change.team, c.team);
        } else {
            // The table has only three packet ids, so what is left here is the weapon change. A
            // row with a new id needs its own branch.
            PacketChangeWeapon change;
            ASSERT_TRUE(network_decode(payload, &change));
            EXPECT_EQ(change.weapon, c.weapon);
        }
    }
}

TEST_F(HudConnected, EnterSendsTheLineAsGlobalOrTeamChat) {
    struct Case {
        // The key that opens the line also decides who reads it: 23 sends to everyone, 15 to the
        // team.
        int open_key;
        const char* text;
        bool sent;
        uint8_t type;
    } const cases[] = {
        {23, "hello all", true, CHAT_ALL},
        {15, "hello team", true, CHAT_TEAM},
        {23, "", false, 0},  // an empty line closes without sending
    };
    for (const auto& c : cases) {
        hud_game_key(c.open_key, REL, 0, 0);
        ASSERT_NE(input_text_entry(), 0);
        // Characters arrive through the text callback, separately from key events. The cast keeps
        // a byte above 127 from turning into a negative code point.
        for (const char* ch = c.text; *ch; ch++)
            on_char(nullptr, (unsigned char)*ch);
        hud_game_key(30, PRESS, 0, 0);
        EXPECT_NE(input_text_entry(), 0) << "sent on release";
        hud_game_key(30, REL, 0, 0);
        EXPECT_EQ(input_text_entry(), 0);
        auto sent = sent_until_marker(server);
        // The line has closed in every case by now; for empty text the only difference is that no
        // packet went out.
        if (!c.sent) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << c.text;
        PacketChat chat;
        ASSERT_TRUE(network_decode(std::span<const uint8_t>(sent[0]).subspan(1), &chat));
        EXPECT_EQ(chat.chat_type, c.type);
        EXPECT_EQ(chat.player_id, local_player_id);
        EXPECT_STREQ(chat.text, c.text);
    }
}

}  // namespace
