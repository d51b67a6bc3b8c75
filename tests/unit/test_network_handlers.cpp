// What each game packet does to the players, the map, the match state, the
// camera and the HUD values, fed through the client's dispatch table.
#include <climits>
#include <cmath>

#include "camera.h"
#include "gfx.h"
#include "hud.h"
#include "main.h"
#include "map.h"
#include "matrix.h"
#include "network_test_support.h"
#include "weapon.h"

namespace {

// Slots 0 to 4 stand for the local player, two living remote players, a dead one and an empty
// slot. Each packet addresses all five, so one pass shows both who moves (1 and 2) and who must
// not (0, 3 and 4).
TEST(NetworkHandlers, PlayerUpdatesMoveOnlyLivingRemotePlayers) {
    nt_cast();
    players[3].alive = 0;      // dead
    players[4].connected = 0;  // empty slot
    for (int i = 0; i < 5; i++) {
        players[i].pos = {100, 30, 100};
        players[i].orientation = {1, 0, 0};
    }
    // The move threshold is tried from both sides: an offset of 0.099 leaves the position at 100,
    // while 0.101 applies it. The table also mixes the forms with and without ids, so both decode
    // paths have to give the same result.
    struct {
        const char* what;
        bool with_ids;
        float dx;  // protocol x offset from the current position
        bool moves;
    } cases[] = {
        {"far, 24-byte form", false, 5.0f, true},
        {"far, 25-byte form", true, 5.0f, true},
        {"within 0.1 block", false, 0.099f, false},
        {"just over 0.1 block", true, 0.101f, true},
    };
    // Every case first puts the players back at 100. Without that, the 5-block move of one case
    // would stay in place and the next offset, built from 100, would be measured from 105.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < 5; i++)
            players[i].pos = {100, 30, 100}, players[i].orientation = {1, 0, 0};
        PacketPlayerUpdates u{};
        u.with_ids = c.with_ids;
        u.count = 5;
        // Render height is 63 minus protocol z, so the 33 sent here is the height 30 the players
        // already have and x is the only coordinate that differs. The look (0, 0, 1) turns into
        // render (0, -1, 0) in the same way.
        for (int i = 0; i < 5; i++) {
            // protocol (x, y, z) of render (100 + dx, 30, 100); look straight down (render -y)
            u.entries[i] = {(uint8_t)i, 100 + c.dx, 100, 33, 0, 0, 1};
        }
        nt_receive(u);
        EXPECT_EQ(players[1].pos.x, c.moves ? 100 + c.dx : 100.0f);
        EXPECT_EQ(players[2].pos.x, c.moves ? 100 + c.dx : 100.0f);
        EXPECT_EQ(players[1].orientation.y, -1.0f) << "the look is applied below the threshold too";
        // The packet's look has an x of 0, so an orientation still at x = 1 proves that the whole
        // entry was skipped for these slots, not just its position.
        for (int skipped : {0, 3, 4}) {
            EXPECT_EQ(players[skipped].pos.x, 100.0f) << "slot " << skipped;
            EXPECT_EQ(players[skipped].orientation.x, 1.0f) << "slot " << skipped;
        }
    }
    // Both remote players go back to 100 so that the bad entry's result can be told apart from the
    // earlier moves.
    players[1].pos = players[2].pos = {100, 30, 100};
    PacketPlayerUpdates bad{};
    // The count covers entry 0 too, which is left zeroed; it addresses slot 0, the local player,
    // and so has no effect.
    bad.count = 3;
    bad.entries[1] = {1, NAN, 100, 33, 0, 0, 1};
    bad.entries[2] = {2, 200, 100, 33, 1, 0, 0};
    nt_receive(bad);
    EXPECT_EQ(players[1].pos.x, 100.0f) << "an entry that is not a number is skipped";
    EXPECT_EQ(players[2].pos.x, 200.0f) << "the rest still applies";
}

// Slot 0 is the local player and slot 2 a remote one. Most packets are sent for the remote slot,
// and some again for the local one, because the server's echo must not overwrite keys and buttons
// that this client reads itself.
TEST(NetworkHandlers, InputsHeldItemColourAndLocalMoves) {
    nt_cast();
    nt_receive(PacketInputData{2, INPUT_KEY_UP | INPUT_KEY_JUMP});
    EXPECT_EQ(players[2].input_keys, INPUT_KEY_UP | INPUT_KEY_JUMP);
    EXPECT_EQ(players[2].jump, 1);
    nt_receive(PacketInputData{0, INPUT_KEY_JUMP | INPUT_KEY_DOWN});
    EXPECT_EQ(players[0].input_keys, 0) << "the local keys are our own";
    EXPECT_EQ(players[0].jump, 1) << "but the jump applies to everyone";

    // A known clock value lets the press times below be compared with 50; the 0.1 of tolerance
    // allows for time that passes during the test.
    window_clock_set(50);
    // Only the two low bits count, primary and secondary, so 0xFF is stored as 3 and both press
    // times are stamped by the one packet.
    nt_receive(PacketWeaponInput{2, 0xFF});
    EXPECT_EQ(players[2].input_buttons, 3);
    EXPECT_NEAR(players[2].primary_press_time, 50, 0.1);
    EXPECT_NEAR(players[2].secondary_press_time, 50, 0.1);
    // The local slot's buttons are left alone, like its keys above.
    nt_receive(PacketWeaponInput{0, 1});
    EXPECT_EQ(players[0].input_buttons, 0);

    nt_receive(PacketHeldItem{2, TOOL_BLOCK});
    EXPECT_EQ(players[2].held_item, TOOL_BLOCK);
    nt_receive(PacketHeldItem{2, 4});
    EXPECT_EQ(players[2].held_item, TOOL_BLOCK) << "items above 3 are ignored";

    nt_receive(PacketBlockColor{2, {1, 2, 3}});
    EXPECT_EQ(players[2].block_color[0], 1);
    EXPECT_EQ(players[2].block_color[2], 3);

    // Protocol (10, 20, 3) becomes render (10, 60, 20): y and z swap places, and the height is 63
    // - 3 = 60.
    nt_receive(PacketPositionData{10, 20, 3});
    EXPECT_EQ(players[0].pos.x, 10.0f);
    EXPECT_EQ(players[0].pos.y, 60.0f);
    EXPECT_EQ(players[0].pos.z, 20.0f);
    nt_receive(PacketOrientationData{0, 0, -1});
    EXPECT_NEAR(players[0].orientation.y, 1.0f, 1e-4);  // the camera keeps 0.005 off the pole
    // A coordinate that is not finite is refused, so x stays at the 10 set by the packet before.
    nt_receive(PacketPositionData{INFINITY, 20, 3});
    EXPECT_EQ(players[0].pos.x, 10.0f);

    // The source of the damage is converted like a position: protocol (5, 6, 60) gives render (5,
    // 3, 6), the height being 63 - 60.
    nt_receive(PacketHealth{42, 1, 5, 6, 60});
    EXPECT_EQ(weapon_stock.health, 42);
    EXPECT_NEAR(player_local.damage_time, 50, 0.1);
    EXPECT_EQ(player_local.damage_source[0], 5.0f);
    EXPECT_EQ(player_local.damage_source[1], 3.0f);
    EXPECT_EQ(player_local.damage_source[2], 6.0f);
}

// The server turns the local player (its console's "turn"): the camera
// looks the new way, and still does a frame later; a zero direction is
// ignored. The pitch stays 0.005 off the poles (sin 0.005 of slack).
TEST(NetworkHandlers, ReceivedOrientationTurnsTheCameraForGood) {
    nt_cast();
    map_init();
    matrix_stack_top = 0;
    camera.mode = CAM_FIRST_PERSON;
    // A direction converts as (x, y, z) to (x, -z, y) and is scaled to length 1: (0, 3, 4) has
    // length 5 and gives (0, -0.8, 0.6). The rows run in order on one camera without a reset, and
    // the last depends on that: the ignored zero vector has to leave the straight-up look of the
    // row before it.
    struct {
        const char* what;
        PacketOrientationData sent;  // protocol frame
        vec3 want;                   // render frame
    } cases[] = {
        {"east, level", {1, 0, 0}, {1, 0, 0}},
        {"south and down, any length", {0, 3, 4}, {0, -0.8f, 0.6f}},
        {"west and up", {-1, 0, -1}, {-0.70710677f, 0.70710677f, 0}},
        {"straight up, just off the pole", {0, 0, -1}, {0, 1, 0}},
        {"zero: ignored", {0, 0, 0}, {0, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        nt_receive(c.sent);
        // The first pass checks the state right after the packet, the second after one
        // camera_update. Both the camera's direction and the player's orientation are compared,
        // since the two have to agree and stay that way once the camera has run.
        for (int frame = 0; frame < 2; frame++) {
            vec3 look = camera_direction();
            const vec3& o = players[0].orientation;
            EXPECT_NEAR(look.x, c.want.x, 6e-3) << frame;
            EXPECT_NEAR(look.y, c.want.y, 6e-3) << frame;
            EXPECT_NEAR(look.z, c.want.z, 6e-3) << frame;
            EXPECT_NEAR(o.x, c.want.x, 6e-3) << frame;
            EXPECT_NEAR(o.y, c.want.y, 6e-3) << frame;
            EXPECT_NEAR(o.z, c.want.z, 6e-3) << frame;
            // camera_update is given a fresh identity in the view matrix, so nothing builds up
            // from one pass to the next.
            matrix_use(matrix_view);
            matrix_identity();
            camera_update(1.0f / 60);
        }
    }
}

// Map store with a solid 7 x 7 block of stone around (100, *, 200), all heights.
constexpr uint32_t STONE = 0x00406080;
// The block reaches 3 cells from the centre column on each side, so a 3 x 3 x 3 explosion at (100,
// 200) lies wholly inside it and air_count sees every cell removed. Calling this before each
// action also refills what the last one took.
void solid_block(void) {
    map_init();
    for (int x = 97; x <= 103; x++)
        for (int z = 197; z <= 203; z++)
            for (int y = 0; y < 64; y++)
                map_set(x, y, z, STONE);
}

// Scans the same 7 x 7 x 64 cells that solid_block fills, so the result is 0 straight after it and
// afterwards equals the number of blocks removed. Changes outside that volume are not seen.
int air_count(void) {
    int n = 0;
    for (int x = 97; x <= 103; x++)
        for (int z = 197; z <= 203; z++)
            for (int y = 0; y < 64; y++)
                n += map_is_air(x, y, z);
    return n;
}

TEST(NetworkHandlers, BlockActionsAndTheirHeightLimits) {
    nt_cast();
    // Render height is 63 - z, so z = 30 acts at 33. Digging takes one block above and one below
    // as well, and exploding the 3 x 3 x 3 cube. Neither touches heights 0 and 1: at z = 62 the
    // span 0 to 2 shrinks to height 2, leaving 1 block for a dig and 9 for an explosion. At z = 0
    // the span is 62 to 64, and 64 is off the map, so a dig removes 2. A plain destroy spares only
    // height 0.
    struct {
        const char* what;
        uint8_t action;
        int32_t z;  // protocol height at (100, 200)
        int removed;
        std::vector<int> gone;  // render heights at (100, 200) that become air
    } cases[] = {
        {"destroy", BLOCK_DESTROY, 30, 1, {33}},
        {"destroy at the bottom", BLOCK_DESTROY, 63, 0, {}},
        {"destroy above the bottom", BLOCK_DESTROY, 62, 1, {1}},
        {"dig", BLOCK_DIG, 30, 3, {32, 33, 34}},
        {"dig near the bottom", BLOCK_DIG, 62, 1, {2}},
        {"dig at the top", BLOCK_DIG, 0, 2, {62, 63}},
        {"explode", BLOCK_EXPLODE, 30, 27, {32, 33, 34}},
        {"explode near the bottom", BLOCK_EXPLODE, 62, 9, {2}},
        {"unknown action", 4, 30, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        solid_block();
        nt_receive(PacketBlockEdit{2, c.action, 100, 200, c.z});
        // The total catches blocks removed at wrong places, which the list of expected heights
        // alone would miss.
        EXPECT_EQ(air_count(), c.removed);
        for (int y : c.gone)
            EXPECT_TRUE(map_is_air(100, y, 200)) << "height " << y;
        EXPECT_FALSE(map_is_air(100, 0, 200));
        // Height 1 may go only by a plain destroy; for the other actions it is as fixed as height
        // 0.
        EXPECT_FALSE(map_is_air(100, 1, 200) && c.action != BLOCK_DESTROY);
    }

    map_init();
    // The map keeps the first colour component in its lowest byte, so 0x11, 0x22, 0x33 is read
    // back as 0x00332211.
    players[2].block_color[0] = 0x11, players[2].block_color[1] = 0x22, players[2].block_color[2] = 0x33;
    nt_receive(PacketBlockEdit{2, BLOCK_BUILD, 100, 200, 30});
    EXPECT_EQ(map_get(100, 33, 200), 0x00332211u) << "built in the sender's colour";

    // The values are the first ones outside the 0 to 511 range on either side and both ends of
    // int32_t, where adding or subtracting 1 to reach a neighbouring block would overflow. The
    // coordinate has to be checked before that arithmetic.
    for (int32_t bad : {-1, 512, INT_MIN, INT_MAX}) {
        solid_block();
        nt_receive(PacketBlockEdit{2, BLOCK_EXPLODE, bad, 200, 30});
        nt_receive(PacketBlockEdit{2, BLOCK_DIG, 100, bad, 30});
        // Height has its own limit: the map is 64 high, so 64 replaces 512 here as the first value
        // past the end.
        nt_receive(PacketBlockEdit{2, BLOCK_DESTROY, 100, 200, bad == 512 ? 64 : bad});
        EXPECT_EQ(air_count(), 0) << bad;
    }
}

TEST(NetworkHandlers, BlockLines) {
    nt_cast();
    map_init();
    players[1].block_color[0] = 9, players[1].block_color[1] = 8, players[1].block_color[2] = 7;
    const uint32_t color = 0x00070809;
    // With z = 40 the block lands at height 63 - 40 = 23.
    nt_receive(PacketBlockLine{1, 50, 60, 40, 50, 60, 40});
    EXPECT_EQ(map_get(50, 23, 60), color) << "start equal to end: one block";
    // Both ends belong to the line: x from 10 to 14 gives five blocks, and 15 stays air.
    nt_receive(PacketBlockLine{1, 10, 20, 30, 14, 20, 30});
    for (int x = 10; x <= 14; x++)
        EXPECT_EQ(map_get(x, 33, 20), color) << x;
    EXPECT_TRUE(map_is_air(15, 33, 20));
    // An end at z = 64 would be height -1. The line is refused as a whole and not clipped, so even
    // its cell at height 0, which is on the map, stays air.
    nt_receive(PacketBlockLine{1, 10, 20, 30, 10, 20, 64});
    // The distance between these two ends does not fit in an int32_t, so the ends have to be
    // checked before any length is computed from them.
    nt_receive(PacketBlockLine{1, INT_MIN, 20, 30, INT_MAX, 20, 30});
    EXPECT_TRUE(map_is_air(10, 0, 20)) << "a line that leaves the map is not built";
}

// Kill messages go to chat channel 1, while talk and join messages use channel 0. The table fixes
// the wording, the colour and who scores.
TEST(NetworkHandlers, KillLinesAndColours) {
    // A weapon kill names the killer's own weapon, and the brackets stay empty when that weapon is
    // unknown, as for slot 4. The line has the killer's team colour, or 255 when the local player
    // is killer or victim. A spectator as killer gives no line, unless the victim is the local
    // player.
    struct {
        uint8_t victim, killer, type;
        const char* line;  // nullptr: no line
        int color;
    } cases[] = {
        {2, 1, KILL_WEAPON, "Alice killed Bob (Shotgun)", NT_BLUE},
        {1, 2, KILL_HEADSHOT, "Bob killed Alice (Headshot)", NT_GREEN},
        {2, 1, KILL_SPADE, "Alice killed Bob (Spade)", NT_BLUE},
        {2, 1, KILL_GRENADE, "Alice killed Bob (Grenade)", NT_BLUE},
        {2, 2, KILL_FALL, "Bob fell to far", NT_GREEN},
        {1, 1, KILL_TEAM_CHANGE, "Alice changed teams", NT_BLUE},
        {1, 1, KILL_WEAPON_CHANGE, "Alice changed weapons", NT_BLUE},
        {2, 0, KILL_WEAPON, "Me killed Bob (Rifle)", 255},
        {0, 2, KILL_WEAPON, "Bob killed Me (SMG)", 255},
        {1, 4, KILL_WEAPON, "Odd killed Alice ()", NT_GREEN},
        {1, 3, KILL_WEAPON, nullptr, 0},
        {0, 3, KILL_GRENADE, "Spec killed Me (Grenade)", 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line ? c.line : "spectator killer");
        // A new cast for each row clears the scores and chat lines, so the score of 1 below comes
        // from this kill alone.
        nt_cast();
        nt_receive(PacketKill{c.victim, c.killer, c.type, 5});
        EXPECT_EQ(nt_line(1), c.line ? c.line : "");
        if (c.line) {
            EXPECT_EQ(nt_color(1), c.color);
        }
        EXPECT_EQ(players[c.victim].alive, 0);
        // Dying by one's own hand, by a fall or by a change of team or weapon has killer equal to
        // victim and earns nothing. Any other kill adds 1, even where no line is shown.
        EXPECT_EQ(players[c.killer].score, c.killer == c.victim ? 0 : 1);
    }

    nt_cast();
    nt_receive(PacketKill{2, 1, 7, 5});
    EXPECT_EQ(players[2].alive, 1) << "kill types above 6 are ignored";
    EXPECT_EQ(nt_line(1), "");

    // The local player's own death does more than a remote one: the camera switches to the death
    // view around the player's own slot, the respawn countdown starts from the packet's 7, held
    // keys are released and the damage indicator points at the killer's position.
    nt_cast();
    players[2].pos = {300, 20, 310};
    // All keys are set beforehand so that the release by the kill can be seen.
    players[0].input_keys = 0xFF;
    camera.mode = CAM_FIRST_PERSON;
    nt_receive(PacketKill{0, 2, KILL_WEAPON, 7});
    EXPECT_EQ(camera.mode, CAM_DEATH);
    EXPECT_EQ(camera.follow_id, 0);
    EXPECT_EQ(camera.follow_distance, 0.0f);
    EXPECT_EQ(player_local.respawn_time, 7);
    EXPECT_EQ(player_local.respawn_last, 255);
    EXPECT_EQ(player_local.damage_time, player_local.death_time);
    EXPECT_EQ(player_local.damage_source[0], 300.0f);
    EXPECT_EQ(player_local.damage_source[2], 310.0f);
    EXPECT_EQ(players[0].input_keys, 0);
}

TEST(NetworkHandlers, ScoresAtTheTopOfTheRangeDoNotOverflow) {
    nt_cast();
    // Alice rejoins with the largest kill count the wire carries as a score.
    std::vector<uint8_t> info = {1, TEAM_1, WEAPON_SHOTGUN, TOOL_GUN, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 'A', 0};
    // The four score bytes FF FF FF 7F, lowest first, are 0x7FFFFFFF, the largest int32_t. Any
    // further point would overflow, so the score has to stop there.
    nt_receive_raw(PACKET_PLAYER_INFO, info);
    ASSERT_EQ(players[1].score, INT32_MAX);
    nt_receive(PacketKill{2, 1, KILL_WEAPON, 5});
    EXPECT_EQ(players[1].score, INT32_MAX);
    // A capture is worth 10 points where a kill is worth 1, so this checks the limit for the
    // larger step as well.
    nt_receive(PacketIntelCapture{1, 0});
    EXPECT_EQ(players[1].score, INT32_MAX);
}

TEST(NetworkHandlers, ChatLabelsColoursAndTheReasonText) {
    const std::string long_text(300, 'x');
    // Talk to all is white whatever the team, team talk takes the sender's team colour, and system
    // text is shown without a label in 255. The long row shows the limit of a line: the label
    // "Alice (Blue): " has 14 characters, so 255 - 14 = 241 of the text remain.
    struct {
        uint8_t sender, type;
        std::string text, line;
        int color;
    } cases[] = {
        {1, CHAT_ALL, "hi", "Alice (Blue): hi", 16777215},
        {2, CHAT_TEAM, "go", "Bob (Green): go", NT_GREEN},
        {1, CHAT_TEAM, "ok", "Alice (Blue): ok", NT_BLUE},
        {3, CHAT_TEAM, "psst", "Spec (Spectator): psst", 0},
        {3, CHAT_ALL, "hello", "Spec (Spectator): hello", 16777215},
        {9, CHAT_ALL, "yo", ": yo", 16777215},
        {9, CHAT_TEAM, "who", ": who", NT_BLUE},  // an empty slot: our own team's colour
        {5, CHAT_SYSTEM, "Server restarting", "Server restarting", 255},
        {1, CHAT_ALL, long_text, "Alice (Blue): " + long_text.substr(0, 255 - 14), 16777215},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 30));
        nt_cast();
        PacketChat chat{c.sender, c.type, {}};
        // snprintf cuts the 300 characters to what the packet's text field holds and ends them
        // with a zero.
        snprintf(chat.text, sizeof(chat.text), "%s", c.text.c_str());
        nt_receive(chat);
        EXPECT_EQ(nt_line(0), c.line);
        EXPECT_EQ(nt_color(0), c.color);
    }

    nt_cast();
    // A copy of Alice's slot keeps everything valid except the team, so the empty label can come
    // only from team 7.
    players[6] = players[1];
    players[6].team = 7;
    nt_receive(PacketChat{6, CHAT_ALL, "odd"});
    EXPECT_EQ(nt_line(0), ": odd") << "a sender on no team has an empty label";

    nt_cast();
    // Sender 255 marks system text as the reason for a coming disconnect. It is kept in
    // custom_reason, whereas the same type from sender 5 in the table above is an ordinary line.
    nt_receive(PacketChat{255, CHAT_SYSTEM, "Kicked for being too slow"});
    EXPECT_EQ(nt_line(0), "") << "the reason text is not shown";
    EXPECT_STREQ(network_connection.custom_reason, "Kicked for being too slow");
}

// What a disconnect shows: a kick says so and why, another code with a
// reason from the server shows the reason, and without one the code's text.
TEST(NetworkHandlers, DisconnectReasonNamesTheKickAndItsReason) {
    // The code 12345 has no text of its own and still has to give something to show.
    struct Case {
        uint32_t code;
        const char* custom;
        const char* shown;
    } cases[] = {
        {NETWORK_REASON_KICKED, "Too many tests", "Kicked: Too many tests"},
        {NETWORK_REASON_KICKED, "", "Kicked"},
        {NETWORK_REASON_WRONG_PROTOCOL, "", "Wrong protocol"},
        {NETWORK_REASON_SERVER_FULL, "Come back later", "Come back later"},
        {12345, "", "Unknown"},
    };
    for (const auto& c : cases) {
        char out[160];
        network_disconnect_reason(c.code, c.custom, out, sizeof(out));
        EXPECT_STREQ(out, c.shown) << c.code << " " << c.custom;
    }
}

TEST(NetworkHandlers, PlayersJoinSpawnAndLeave) {
    nt_cast();
    // id, team, weapon, item, kills, blue, green, red, then a name longer than a slot holds
    std::vector<uint8_t> info = {7, TEAM_2, WEAPON_SHOTGUN, TOOL_SPADE, 12, 0, 0, 0, 6, 5, 4};
    // The name is added without a closing zero, so the handler has to take its length from the
    // packet and end the string itself.
    for (char ch : std::string("A name of twenty-five chars"))
        info.push_back((uint8_t)ch);
    nt_receive_raw(PACKET_PLAYER_INFO, info);
    // A reference, not a copy, so the checks read the slot as the packet left it.
    const player& p = players[7];
    EXPECT_EQ(nt_line(0), "A name of twenty-fi joined the Green team");
    EXPECT_STREQ(p.name, "A name of twenty-fi") << "cut to 19 characters";
    EXPECT_EQ(p.connected, 1);
    EXPECT_EQ(p.alive, 1);
    EXPECT_EQ(p.held_item, TOOL_SPADE);
    EXPECT_EQ(p.score, 12);
    EXPECT_EQ(p.block_color[1], 5);
    EXPECT_EQ(p.ammo, 6) << "a full magazine of the slot's own weapon";

    // The old line is blanked first; otherwise the earlier join message would still be there and
    // hide whether a second one was added.
    main_chat.lines[0][1][0] = 0;
    // Byte 3 is the held item, and 9 is not a known one.
    info[3] = 9;
    nt_receive_raw(PACKET_PLAYER_INFO, info);
    EXPECT_EQ(nt_line(0), "") << "a slot already in use is not announced again";
    EXPECT_EQ(players[7].held_item, TOOL_GUN) << "an unknown item leaves the reset value";

    // Team 200 is none of the known teams and is named as Spectator. The slot faces -x, as every
    // team but the first does, and height 3 becomes 60.
    nt_receive(PacketPlayerSpawn{8, WEAPON_SMG, 200, 10, 20, 3, "Drifter"});
    EXPECT_EQ(nt_line(0), "Drifter joined the Spectator team");
    EXPECT_EQ(players[8].pos.y, 60.0f);
    EXPECT_EQ(players[8].orientation.x, -1.0f);
    EXPECT_EQ(players[8].ammo, 30);

    // The name is still needed after the slot is marked empty, because the message uses it.
    nt_receive(PacketPlayerLeft{8});
    EXPECT_EQ(players[8].connected, 0);
    EXPECT_EQ(nt_line(0), "Drifter disconnected");
}

// A spawn for the local id does what a remote one does and also sets up the camera, refills the
// stock and marks the match as joined.
TEST(NetworkHandlers, OwnSpawnJoinsTheMatch) {
    // The yaw is a quarter turn (1.57075) for the first team, which faces +x, and three quarters
    // (4.71225) for everyone else, who face -x. This has to match the sign of orientation.x
    // checked below.
    struct {
        uint8_t team;
        uint8_t mode;
        float yaw;
    } cases[] = {
        {TEAM_1, CAM_FIRST_PERSON, 1.57075f},
        {TEAM_2, CAM_FIRST_PERSON, 4.71225f},
        {TEAM_SPECTATOR, CAM_SPECTATOR, 4.71225f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.team);
        nt_cast();
        // Any slot can be the local one; using 12 instead of 0 shows that the handler compares
        // with local_player_id.
        local_player_id = 12;
        // The stock starts at wrong values so that each refill is visible. The magazine of 6 and
        // reserve of 48 expected below belong to the shotgun in the packet.
        weapon_stock.health = 3, weapon_stock.blocks = 0, weapon_stock.grenades = 0, weapon_stock.previous_item = 0;
        camera.x = camera.y = camera.z = 0;
        nt_receive(PacketPlayerSpawn{12, WEAPON_SHOTGUN, c.team, 100, 200, 13, "Me"});
        EXPECT_EQ(camera.mode, c.mode);
        EXPECT_EQ(camera.rot_y, c.yaw);
        EXPECT_EQ(camera.rot_x, 1.57075f);
        EXPECT_EQ(network_connection.joined, 1);
        EXPECT_EQ(weapon_stock.health, 100);
        EXPECT_EQ(weapon_stock.blocks, 50);
        EXPECT_EQ(weapon_stock.grenades, 3);
        EXPECT_EQ(weapon_stock.previous_item, TOOL_GUN);
        EXPECT_EQ(weapon_stock.magazine, 6);
        EXPECT_EQ(weapon_stock.reserve, 48);
        EXPECT_EQ(players[12].orientation.x, c.team == TEAM_1 ? 1.0f : -1.0f);
        // Only a spectator's camera is moved by the packet itself: 63 - 13 = 50. For the two teams
        // it is still at the 0 set above.
        EXPECT_EQ(camera.y, c.team == TEAM_SPECTATOR ? 50.0f : 0.0f) << "a spectator starts at the spawn";
    }
}

TEST(NetworkHandlers, CtfObjectivesAndIntel) {
    nt_cast();
    // Bit 0 says that the first team's intel is carried, bit 1 the second's. Placing object 0 on
    // the ground clears bit 0, so 3 becomes 2; object 3 is the second team's base, and object 9 is
    // none and is ignored.
    game_state.ctf.intel_flags = 3;
    nt_receive(PacketObjectPosition{0, 0, 1, 2, 3});
    nt_receive(PacketObjectPosition{3, 0, 7, 8, 9});
    nt_receive(PacketObjectPosition{9, 0, 5, 5, 5});
    EXPECT_EQ(game_state.ctf.intel_flags, 2);
    // Objective positions are stored in protocol coordinates: y is the 2 that was sent, and the
    // base's z the 9, without the swap and flip players get.
    EXPECT_EQ(game_state.ctf.team_1_intel.y, 2.0f);
    EXPECT_EQ(game_state.ctf.team_2_base[2], 9.0f);

    // A player takes the other team's intel, so Alice of the first team sets bit 1 (value 2) and
    // Bob sets bit 0 (value 1). A spectator changes neither the flags nor the team scores.
    struct {
        uint8_t who;
        const char* pickup;
        uint8_t flags_after_pickup;
        const char* capture;
        int team_1_score, team_2_score;
    } cases[] = {
        {1, "Alice has the Green Intel", 2, "Alice has captured the Green Intel", 1, 0},
        {2, "Bob has the Blue Intel", 1, "Bob has captured the Blue Intel", 0, 1},
        {3, "", 0, "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.who);
        nt_cast();
        nt_receive(PacketIntelPickup{c.who});
        EXPECT_EQ(nt_line(0), c.pickup);
        EXPECT_EQ(game_state.ctf.intel_flags, c.flags_after_pickup);
        if (c.flags_after_pickup == 2) {
            EXPECT_EQ(game_state.ctf.team_2_intel.carrier, c.who);
        }
        nt_receive(PacketIntelDrop{c.who, 40, 50, 60});
        EXPECT_EQ(game_state.ctf.intel_flags, 0);
        // The drop has just cleared the flag, yet the capture counts: it goes by the player's team
        // and does not ask whether the intel is being carried. The 1 marks the capture that wins
        // the match, which brings up the notice.
        nt_receive(PacketIntelCapture{c.who, 1});
        EXPECT_EQ(nt_line(0), c.capture);
        EXPECT_EQ(game_state.ctf.team_1_score, c.team_1_score);
        EXPECT_EQ(game_state.ctf.team_2_score, c.team_2_score);
        EXPECT_EQ(players[c.who].score, 10) << "the points come with every capture";
        if (c.capture[0]) {
            EXPECT_STREQ(main_notice.text, c.who == 1 ? "Blue Team Wins!" : "Green Team Wins!");
        }
    }

    nt_cast();
    game_state.gamemode = GAMEMODE_TC;
    nt_receive(PacketIntelPickup{1});
    nt_receive(PacketIntelCapture{1, 0});
    EXPECT_EQ(game_state.ctf.intel_flags, 0) << "intel packets outside CTF change nothing";
    EXPECT_EQ(players[1].score, 0);
}

TEST(NetworkHandlers, TerritoriesWithOutOfRangeIndices) {
    nt_cast();
    PacketStateData s{};
    s.gamemode = GAMEMODE_TC;
    snprintf(s.team_1_name, sizeof(s.team_1_name), "Blue");
    snprintf(s.team_2_name, sizeof(s.team_2_name), "Green");
    s.tc.territory_count = 200;
    // Each territory is owned by 2, which is neither playing team, so any capture that gets
    // through shows. The positions fall on the 64-block grid behind names such as C4.
    for (int i = 0; i < 16; i++)
        s.tc.territories[i] = {64.0f * (i % 8) + 1, 64.0f * 3 + 5, 40, 2};
    std::vector<uint8_t> packet = nt_packet(s);
    // Byte 0 is the packet id, so the count at offset 31 of the payload is byte 32 of the packet.
    packet[1 + 31] = 200;  // the wire carries the count as sent
    network_dispatch(packet);
    EXPECT_EQ(game_state.tc.territory_count, 16) << "never more than the 16 stored";

    // Index 15 is the last one stored and still works; 16 is the first that must be refused.
    nt_receive(PacketObjectPosition{15, TEAM_2, 1, 2, 3});
    EXPECT_EQ(game_state.tc.territories[15].team, TEAM_2);
    nt_receive(PacketObjectPosition{16, TEAM_2, 1, 2, 3});
    nt_receive(PacketObjectPosition{255, TEAM_2, 1, 2, 3});
    nt_receive(PacketTerritoryCapture{200, 0, TEAM_1});
    nt_receive(PacketCaptureProgress{16, TEAM_1, 5, 0.5f});
    EXPECT_EQ(nt_line(0), "") << "indices past the count are ignored";
    EXPECT_EQ(game_state.progressbar.update_time, 0.0f);

    // With the count lowered to 3, entry 3 still exists in the array but is no longer part of the
    // game, so the check has to use the count and not the array's size.
    game_state.tc.territory_count = 3;
    nt_receive(PacketTerritoryCapture{3, 0, TEAM_1});
    EXPECT_EQ(game_state.tc.territories[3].team, 2) << "at the count is past it too";
    nt_receive(PacketTerritoryCapture{2, 0, TEAM_2});
    // The name comes from the position: x = 129 is column 129 / 64 = 2, the letter C, and y = 197
    // is row 3, shown as 4.
    EXPECT_EQ(nt_line(0), "Green have captured C4");
    EXPECT_EQ(game_state.tc.territories[2].team, TEAM_2);
    // Positions that fit no column or row still give a name on the grid: NaN falls to the first
    // column, A, and 1e30 is held to the last row, 8.
    game_state.tc.territories[1] = {NAN, 1e30f, 0, 2};
    nt_receive(PacketTerritoryCapture{1, 1, 9});
    EXPECT_EQ(nt_line(0), "Blue have captured A8") << "any team but the second is named as the first";
    EXPECT_STREQ(main_notice.text, "Blue Team Wins!");

    // Progress is kept within 0 to 1, so 2.5 becomes 1, and NaN below becomes 0. The rate keeps
    // its sign, since progress can run backwards.
    nt_receive(PacketCaptureProgress{1, TEAM_2, -3, 2.5f});
    EXPECT_EQ(game_state.progressbar.territory, 1);
    EXPECT_EQ(game_state.progressbar.rate, -3.0f);
    EXPECT_EQ(game_state.progressbar.progress, 1.0f);
    nt_receive(PacketCaptureProgress{1, TEAM_2, 1, NAN});
    EXPECT_EQ(game_state.progressbar.progress, 0.0f);

    game_state.gamemode = GAMEMODE_CTF;
    nt_receive(PacketTerritoryCapture{0, 0, TEAM_2});
    EXPECT_EQ(game_state.tc.territories[0].team, 2) << "territory packets outside TC change nothing";
}

TEST(NetworkHandlers, RestockFogReloadAndWeaponChange) {
    nt_cast();
    players[0].weapon = WEAPON_SMG;
    weapon_stock.health = 1, weapon_stock.blocks = 2, weapon_stock.grenades = 0, weapon_stock.magazine = 0, weapon_stock.reserve = 0;
    // None of these payload bytes is the local slot 0, and the local stock is refilled all the
    // same. The 30 and 120 belong to the SMG set above.
    nt_receive_raw(PACKET_RESTOCK, {1, 2, 3});
    EXPECT_EQ(weapon_stock.health, 100);
    EXPECT_EQ(weapon_stock.blocks, 50);
    EXPECT_EQ(weapon_stock.grenades, 3);
    EXPECT_EQ(weapon_stock.magazine, 30);
    EXPECT_EQ(weapon_stock.reserve, 120);

    // Each component is divided by 255, so 51 gives 0.2.
    nt_receive(PacketFogColor{0, {255, 0, 51}});
    EXPECT_EQ(gfx_fog_color[0], 1.0f);
    EXPECT_EQ(gfx_fog_color[1], 0.0f);
    EXPECT_FLOAT_EQ(gfx_fog_color[2], 0.2f);

    // For the local player a reload sets magazine and reserve. For a remote one only the slot's
    // ammo is kept, and the local magazine must stay at 7.
    nt_receive(PacketWeaponReload{0, 7, 9});
    EXPECT_EQ(weapon_stock.magazine, 7);
    EXPECT_EQ(weapon_stock.reserve, 9);
    nt_receive(PacketWeaponReload{2, 4, 9});
    EXPECT_EQ(players[2].ammo, 4);
    EXPECT_EQ(weapon_stock.magazine, 7);

    nt_receive(PacketChangeWeapon{2, WEAPON_SHOTGUN});
    EXPECT_EQ(players[2].weapon, WEAPON_SHOTGUN);
    // A weapon change for the local slot is logged and not applied, in contrast to the remote one
    // just above.
    std::string log = nt_stderr_of([] { nt_receive(PacketChangeWeapon{0, WEAPON_RIFLE}); });
    EXPECT_EQ(players[0].weapon, WEAPON_SMG);
    EXPECT_NE(log.find("Unexpected ChangeWeaponPacket"), std::string::npos) << log;
    log = nt_stderr_of([] { nt_receive_raw(PACKET_SHORT_PLAYER_DATA, {1, 2}); });
    EXPECT_NE(log.find("WARN"), std::string::npos) << log;
    EXPECT_NE(log.find("Unexpected ShortPlayerDataPacket"), std::string::npos) << log;
}

// Every handled id with a payload one byte short of its layout: one WARN
// line naming the id, and nothing changes.
TEST(NetworkHandlers, ShortPayloadsOfEveryIdAreDropped) {
    // Each row gives an id and the least payload it needs. Ids that are not handled have no row;
    // the next test sends some of them.
    struct {
        uint8_t id;
        size_t length;  // the layout's fixed part
    } layouts[] = {
        {0, 12}, {1, 12}, {2, 24}, {3, 2}, {4, 2}, {5, 14}, {6, 29}, {7, 2}, {8, 4}, {9, 11},
        {11, 14}, {12, 15}, {13, 14}, {14, 25}, {15, 31}, {16, 4}, {17, 2}, {18, 4}, {20, 1},
        {21, 3}, {22, 7}, {23, 2}, {24, 1}, {25, 13}, {27, 4}, {28, 3}, {30, 2},
    };
    nt_cast();
    map_init();
    // The filler bytes below are all 1, which is a valid slot and, with four territories, a valid
    // index. A handler that went on reading a short packet would therefore change something that
    // the comparisons notice.
    game_state.tc.territory_count = 4;
    static player before[256];
    // The snapshot is taken byte for byte because memcmp below compares padding as well as fields.
    memcpy(before, players, sizeof(players));
    network_game_state state_before = game_state;
    for (const auto& l : layouts) {
        // The empty payload and the one a single byte short are the two ends of the range; for a
        // layout of length 1 they are the same.
        for (size_t length : {(size_t)0, l.length - 1}) {
            SCOPED_TRACE(testing::Message() << "id " << (int)l.id << ", " << length << " bytes");
            std::vector<uint8_t> payload(length, 0x01);
            std::string log = nt_stderr_of([&] { nt_receive_raw(l.id, payload); });
            char expected[64];
            snprintf(expected, sizeof(expected), "Packet id %d dropped: %zu bytes", l.id, length);
            EXPECT_NE(log.find(expected), std::string::npos) << log;
            EXPECT_NE(log.find("WARN"), std::string::npos);
            EXPECT_EQ(memcmp(before, players, sizeof(players)), 0);
            EXPECT_EQ(memcmp(&state_before, &game_state, sizeof(game_state)), 0);
            EXPECT_EQ(network_map.downloading, 0);
        }
    }
    // Checked once after all rows: no dropped packet may have touched the stock or written to
    // either chat channel.
    EXPECT_EQ(weapon_stock.health, 100);
    EXPECT_EQ(nt_line(0), "");
    EXPECT_EQ(nt_line(1), "");
}

TEST(NetworkHandlers, InvalidIdsAreReportedAndProbesNeedAConnection) {
    nt_cast();
    for (int id : {29, 32, 34, 35, 200, 255}) {
        std::string log = nt_stderr_of([&] { nt_receive_raw((uint8_t)id, {1, 2, 3}); });
        char expected[64];
        // One buffer serves for two searches: first the level and source of the log line, then its
        // message with the id and a length that leaves out the id byte.
        snprintf(expected, sizeof(expected), "ERROR src/network");
        EXPECT_NE(log.find(expected), std::string::npos) << log;
        snprintf(expected, sizeof(expected), "Invalid packet id %d, length: 3", id);
        EXPECT_NE(log.find(expected), std::string::npos) << log;
    }
    // With no bytes at all there is not even an id to read, so this has to be caught before the
    // table lookup.
    std::string log = nt_stderr_of([] { network_dispatch({}); });
    EXPECT_NE(log.find("Empty packet"), std::string::npos) << log;

    // Both requests call for an answer from the client. The first history entry still at 0 shows
    // that none went out.
    nt_receive_raw(PACKET_ECHO_REQUEST, {1, 2, 3});
    nt_receive_raw(PACKET_VERSION_REQUEST, {});
    EXPECT_EQ(network_connection.history[0].sent, 0) << "nothing is sent while not connected";
}

}  // namespace
