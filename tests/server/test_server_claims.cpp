// The rules on what a player claims (rules.h) on a scene of the server's
// map: reported movement, hits, grenades and blocks in players. Each cheat
// found on modified clients is refused; honest play, stepped by the real
// physics as the client steps it, passes at its limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "claims_scene.h"
#include "server_test_support.h"
#include "weapon_table.h"

namespace {

// Prepares the server fixture and then the scene's map for each test, and puts player claims to
// the rules. In the honest movement tests a scene client runs the physics, which carries the clock
// along, and its bodies go to a judge; forged movement goes to the judge directly, with the clock
// advanced by hand. The judge keeps the movement state from one report to the next, so the order
// of reports and clock steps decides the verdicts. Hits, grenades and blocks are instead put to
// their own rule functions, each with an expected answer. Throughout, z grows downward: a smaller
// z is higher.
struct Claims : ServerFixture {
    void SetUp() override {
        ServerFixture::SetUp();
        scene::build();
    }
};

// The server's side of one player's reports.
struct judge {
    // Carried from report to report and updated by the check itself; its `last` is the position
    // the next report has to be reachable from.
    rules_move move{};
    std::vector<std::string> refusals;
    // Total fall damage over the reports since the judge was made; reset() leaves it and the
    // refusals alone, so each case uses a new judge.
    int damage = 0;

    // Has to run before the first report: it ties the starting position to the present clock
    // reading, from which the first report's elapsed time counts.
    void reset(vec3 at) {
        rules_move_reset(&move, at, clock_now());
    }
    // Judges one body at the present clock reading, so the caller moves the clock first. Several
    // calls without a clock step between them act as reports that arrive together.
    rules_move_verdict report(rules_body b) {
        rules_move_result r = rules_move_check(&move, b, clock_now());
        if (r.verdict != RULES_MOVE_OK) {
            char line[160];
            snprintf(line, sizeof(line), "%.1f, %.1f, %.1f: %s", b.pos.x, b.pos.y, b.pos.z,
                     rules_move_verdict_name(r.verdict));
            refusals.push_back(line);
        }
        // Outside the branch above on purpose of the sum: whatever fall the check returns is
        // counted, for a refused report as for a passed one.
        damage += rules_fall_damage(r.fall);
        return r.verdict;
    }
    // Puts each refusal on its own line for a failure message; with no refusals the string is
    // empty.
    std::string why() const {
        std::string s;
        for (const std::string& r : refusals)
            s += "\n  " + r;
        return s;
    }
};

vec3 horizontal(float x, float y) {
    return {x, y, 0};
}

}  // namespace

// The tolerances are derived from the physics' numbers; the physics itself,
// at every frame rate a client may run, stays inside them.
TEST_F(Claims, ThePhysicsStaysWithinTheBoundsDerivedFromIt) {
    // From 15 to 300 frames a second the step length changes twentyfold, and with it the error of
    // stepping a jump or a fall, so every bound is tried at each rate.
    for (float fps : {15.0f, 30.0f, 60.0f, 144.0f, 300.0f}) {
        SCOPED_TRACE(testing::Message() << fps << " frames a second");
        scene::client c;
        c.fps = fps;
        // Sprinting, then a sprint jump: never faster across than the sprint,
        // never higher than the apex, never further than the reach above the take-off.
        c.place(scene::standing_at(120.5f, 30.5f));
        c.look(horizontal(1, 0));
        c.set_keys(PLAYER_KEY_FORWARD | PLAYER_KEY_SPRINT);
        float fastest = 0;
        // Taken before the three-second run-up, so the distance check below covers about four
        // seconds: some 41 blocks at 10.4 a second, of which 30 are asked for to leave room for
        // getting up to speed.
        vec3 before = c.pos();
        c.play(3, [](const scene::client&) {});
        for (int i = 0; i < (int)fps; i++) {
            vec3 at = c.pos();
            c.play(1.0 / fps, [](const scene::client&) {});
            // One frame's horizontal distance times the frame rate is the speed: at 60 frames a
            // second, 0.1733 blocks in a frame is 10.4 blocks a second.
            fastest = std::max(fastest, hypotf(c.pos().x - at.x, c.pos().y - at.y) * fps);
        }
        EXPECT_LE(fastest, PLAYER_SPRINT_SPEED * 1.001f);
        EXPECT_GT(c.pos().x - before.x, 30) << "it sprinted";
        vec3 take_off = c.pos();
        // Jump is down for a single frame, so exactly one take-off is measured; a held key would
        // jump again on landing.
        c.set_keys(PLAYER_KEY_FORWARD | PLAYER_KEY_SPRINT | PLAYER_KEY_JUMP);
        c.play(1.0 / fps, [](const scene::client&) {});
        c.set_keys(PLAYER_KEY_FORWARD | PLAYER_KEY_SPRINT);
        float apex = 0, reach = 0;
        // Starts at 1 because the take-off frame has already been played: at 60 frames a second
        // the first pass looks at t = 1/60 s.
        for (int i = 1; c.body.airborne; i++) {
            // Height gained is the old z minus the new one, since up is towards smaller z.
            float t = i / fps, rise = take_off.z - c.pos().z;
            apex = std::max(apex, rise);
            // Distance counts only while the body is above its take-off height, which is the part
            // of the jump the reach bound describes.
            if (rise > 0)
                reach = std::max(reach, c.pos().x - take_off.x);
            EXPECT_LE(rise, rules_jump_rise(t) + 0.01f) << "at " << t << " s";
            c.play(1.0 / fps, [](const scene::client&) {});
            // Ends the test if the body never comes down, which would otherwise keep this loop
            // running for good.
            ASSERT_LT(t, 2) << "it lands";
        }
        // Without a real jump the loop would be skipped and the two upper bounds below would hold
        // for an apex and a reach of 0.
        EXPECT_GT(apex, 1.2f);
        EXPECT_LE(apex, RULES_JUMP_RISE);
        // The reach is measured at the body's centre. The corner of its square footprint is
        // further out by the half width times the square root of 2; a half width of 0.45 adds
        // about 0.64.
        EXPECT_LE(reach + PLAYER_BOX_HALF * 1.4143f, RULES_JUMP_REACH);
        // Off the tower: a fall from rest never outruns the bound.
        c.place(scene::standing_at(103.5f, 61.5f));
        c.look(horizontal(1, 0));
        c.set_keys(PLAYER_KEY_FORWARD);
        c.play(0.2, [](const scene::client&) {});
        // A negative `left` means the body has not walked off the edge yet; once set, it is the
        // time the fall is counted from.
        float top = c.pos().z, left = -1;
        for (int i = 0; i < (int)(fps * 4); i++) {
            c.play(1.0 / fps, [](const scene::client&) {});
            if (left < 0 && c.body.airborne)
                left = i / fps;  // it stood at the frame before
            if (left >= 0) {  // coarse steps fall a little sooner; the rules' slack holds that
                // The frame just played ends at (i + 1) / fps. Leaving at i = 30 with 60 frames a
                // second gives left = 0.5, and the first airborne frame is held to a fall of 1/60
                // s.
                EXPECT_LE(c.pos().z - top, rules_fall_reach((i + 1) / fps - left) + RULES_MOVE_SLACK);
            }
        }
        // If the body had stayed on the tower, no fall would have been compared with the bound at
        // all.
        EXPECT_GE(left, 0) << "it walked off";
        EXPECT_NEAR(c.pos().z, scene::stand(scene::GROUND), 0.6f) << "it landed";
    }
}

// Each row lets the client play with fixed keys and hands the judge every body the client reports.
// One refusal fails the row; travel and damage then show that the intended movement took place.
TEST_F(Claims, HonestMovementPassesAndLongFallsHurt) {
    struct row {
        const char* what;
        vec3 start;
        vec3 look;
        uint8_t keys;
        float fps;
        double seconds;
        float travel;                // at least this far, so the row tests something
        // A range, because the reports sample the fall at discrete moments. On the 15-block cliff
        // a full fall gives 50, and one seen half a block short gives (14.5 - 10) * 10 = 45.
        int damage_min, damage_max;  // from falls
    } rows[] = {
        {"sprinting across flat ground", scene::standing_at(62.5f, 30.5f), {1, 0, 0},
         PLAYER_KEY_FORWARD | PLAYER_KEY_SPRINT, 60, 8, 75, 0, 0},
        {"sprinting diagonally", scene::standing_at(62.5f, 20.5f), {1, 1, 0},
         PLAYER_KEY_FORWARD | PLAYER_KEY_RIGHT | PLAYER_KEY_SPRINT, 60, 8, 75, 0, 0},
        {"sprint jumps, the jump held", scene::standing_at(62.5f, 30.5f), {1, 0, 0},
         PLAYER_KEY_FORWARD | PLAYER_KEY_SPRINT | PLAYER_KEY_JUMP, 60, 8, 10, 0, 0},
        {"sprint jumps at 15 frames a second", scene::standing_at(62.5f, 30.5f), {1, 0, 0},
         PLAYER_KEY_FORWARD | PLAYER_KEY_SPRINT | PLAYER_KEY_JUMP, 15, 8, 10, 0, 0},
        {"hopping on the spot at 300 frames a second", scene::standing_at(120.5f, 100.5f), {1, 0, 0},
         PLAYER_KEY_JUMP, 300, 6, 0, 0, 0},
        {"walking up the steps and down again", scene::standing_at(190.5f, 60.5f), {1, 0, 0},
         PLAYER_KEY_FORWARD, 60, 9, 45, 0, 0},
        {"jumping up the steps", scene::standing_at(190.5f, 50.5f), {1, 0, 0},
         PLAYER_KEY_FORWARD | PLAYER_KEY_JUMP, 60, 4, 5, 0, 0},
        {"crouching along", scene::standing_at(120.5f, 90.5f), {0, -1, 0}, PLAYER_KEY_FORWARD | PLAYER_KEY_CROUCH,
         60, 5, 5, 0, 0},
        {"walking into the water", scene::standing_at(252.5f, 60.5f), {1, 0, 0}, PLAYER_KEY_FORWARD, 60, 5, 20, 0,
         200},
        // A 15-block cliff: (15 - 10) * 10 damage.
        {"sprinting off the cliff", scene::standing_at(52.5f, 30.5f), {1, 0, 0},
         PLAYER_KEY_FORWARD | PLAYER_KEY_SPRINT, 60, 4, 20, 45, 50},
        {"walking off the cliff at 30 frames a second", scene::standing_at(57.5f, 40.5f), {1, 0, 0},
         PLAYER_KEY_FORWARD, 30, 4, 10, 45, 50},
        // The 30-block tower: 200 damage.
        // Jumping off it: the fall starts at the jump's apex, 1.6 above (216).
        {"jumping off the tower, the jump held", scene::standing_at(101.5f, 61.5f), {1, 0, 0},
         PLAYER_KEY_FORWARD | PLAYER_KEY_JUMP, 60, 6, 5, 195, 220},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        scene::client c;
        c.fps = r.fps;
        c.place(r.start);
        judge j;
        // The client and the judge have to start from the same place at the same clock reading, or
        // the first report would already look like a jump.
        j.reset(r.start);
        c.look(r.look);
        c.set_keys(r.keys);
        int reports = 0;
        // The callback runs when the client makes a report, not on every frame, so the judge sees
        // the movement at the client's own reporting rate.
        c.play(r.seconds, [&](const scene::client& now) {
            reports++;
            j.report(now.rules());
        });
        EXPECT_TRUE(j.refusals.empty()) << j.why();
        // An empty list of refusals proves nothing without reports: a travelling row needs at
        // least three, the one hopping on the spot needs one.
        EXPECT_GE(reports, r.travel > 0 ? 3 : 1);
        // Measured across the ground only, so height lost in a fall does not count as travel.
        EXPECT_GE(hypotf(c.pos().x - r.start.x, c.pos().y - r.start.y), r.travel);
        EXPECT_GE(j.damage, r.damage_min);
        EXPECT_LE(j.damage, r.damage_max);
    }
}

// Reports a client made, held up by the network and delivered together.
TEST_F(Claims, ALatencyBurstOfASecondPassesALongerOneIsCorrected) {
    struct row {
        int held;  // reports delivered at once, a second of sprinting each
        // Two held reports fit into the credit. With 3 or 5 held, the ones after the second are
        // refused, 1 and 3 of them, because the last valid position stays at the second while they
        // lie ever further ahead.
        int refused;
    } rows[] = {{1, 0}, {2, 0}, {3, 1}, {5, 3}};
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.held << " reports at once");
        scene::client c;
        vec3 start = scene::standing_at(62.5f, 30.5f);
        c.place(start);
        judge j;
        j.reset(start);
        c.look(horizontal(1, 0));
        c.set_keys(PLAYER_KEY_FORWARD | PLAYER_KEY_SPRINT);
        // Reports are judged on time for 3.5 s first, so the burst meets the state of a player in
        // full run and not a freshly reset one.
        c.play(3.5, [&](const scene::client& now) { j.report(now.rules()); });
        std::vector<rules_body> held;
        // Plays frame by frame until the client has made enough reports of its own. The clock runs
        // on meanwhile, but the judge hears nothing.
        while ((int)held.size() < r.held)
            c.play(1.0 / 60, [&](const scene::client& now) { held.push_back(now.rules()); });
        advance(0.1);
        int refused = 0;
        // The clock stands still during this loop, so all the held reports are judged at one
        // arrival time and in the order they were made.
        for (rules_body b : held)
            refused += j.report(b) != RULES_MOVE_OK;
        EXPECT_EQ(refused, r.refused) << j.why();
    }
}

// No physics runs here: the clock is moved by hand and the positions are made up, so each verdict
// comes from the report, the time passed and the state the earlier steps left.
TEST_F(Claims, CheatedMovementIsRefused) {
    // Each step: seconds after the last, the reported head position, and
    // the verdict expected.
    struct step {
        double dt;
        vec3 pos;
        rules_move_verdict verdict;
    };
    // Head heights of a body standing on the ground and on the tower. With z downward, ground -
    // 7.5 is 7.5 blocks above standing height, and tower + 5 is 5 blocks below the tower's.
    const float ground = scene::stand(scene::GROUND), tower = scene::stand(scene::TOWER);
    struct row {
        const char* what;
        vec3 start;
        // Steps of a row build on each other. In the flying row the 7.5-block rise is refused and
        // the state stays on the ground, so the 1-block rise after it is within a jump and passes.
        std::vector<step> steps;
        // Falls have to add up across reports: the steps of 9.5 blocks are each under the 10 that
        // are free, yet the whole 30 cost (30 - 10) * 10 = 200.
        int damage;  // from falls the reports show
    } rows[] = {
        {"noclip: five seconds inside the plateau",
         scene::standing_at(62.5f, 30.5f),
         {{1, {58.5f, 30.5f, 40}, RULES_MOVE_IN_SOLID},
          {1, {57.5f, 30.5f, 40}, RULES_MOVE_IN_SOLID},
          {1, {56.5f, 30.5f, 42}, RULES_MOVE_IN_SOLID},
          {1, {55.5f, 30.5f, 44}, RULES_MOVE_IN_SOLID},
          {1, {54.5f, 30.5f, 40}, RULES_MOVE_IN_SOLID}},
         0},
        {"noclip: the body's side 0.15 into the cliff",
         {60.3f, 30.5f, ground},
         {{1, {60.3f, 33.5f, ground}, RULES_MOVE_IN_SOLID}},
         0},
        {"flying up at 7.5 blocks a second",
         scene::standing_at(120.5f, 30.5f),
         {{1, {120.5f, 30.5f, ground - 7.5f}, RULES_MOVE_UNSUPPORTED},
          {1, {120.5f, 30.5f, ground - 1.0f}, RULES_MOVE_OK}},
         0},
        {"hovering 23 blocks over the ground, put there by the server",
         {120.5f, 30.5f, ground - 23},
         {{1, {121.5f, 30.5f, ground - 23}, RULES_MOVE_HOVERING},
          {1, {122.5f, 30.5f, ground - 23}, RULES_MOVE_HOVERING},
          {6, {125.5f, 30.5f, ground - 23}, RULES_MOVE_HOVERING},
          {0.5, {126.5f, 30.5f, ground - 2}, RULES_MOVE_OK}},
         0},
        {"climbing to 23 blocks over the ground in steps",
         scene::standing_at(120.5f, 30.5f),
         {{1, {120.5f, 30.5f, ground - 1.5f}, RULES_MOVE_OK},
          {1, {120.5f, 30.5f, ground - 8}, RULES_MOVE_HOVERING},
          {1, {120.5f, 30.5f, ground - 3}, RULES_MOVE_HOVERING}},
         0},
        {"hovering off the tower, lower than its top",
         {101.5f, 61.5f, tower},
         {{1, {109.5f, 61.5f, tower + 5}, RULES_MOVE_OK},
          {1, {109.5f, 62.5f, tower + 5}, RULES_MOVE_HOVERING},
          {1, {109.5f, 62.5f, tower + 6}, RULES_MOVE_HOVERING}},
         0},
        {"gliding down slower than a fall",
         {101.5f, 61.5f, tower},
         {{1, {105.5f, 61.5f, tower + 3}, RULES_MOVE_OK},
          {1, {105.5f, 61.5f, tower + 6}, RULES_MOVE_HOVERING},
          {1, {105.5f, 61.5f, tower + 9}, RULES_MOVE_HOVERING}},
         0},
        {"down the tower in 9.5-block steps still hurts",
         {101.5f, 61.5f, tower},
         {{1, {105.5f, 61.5f, tower + 9.5f}, RULES_MOVE_OK},
          {1, {105.5f, 61.5f, tower + 19}, RULES_MOVE_OK},
          {1, {105.5f, 61.5f, tower + 28.5f}, RULES_MOVE_OK},
          {1, {105.5f, 61.5f, ground}, RULES_MOVE_OK}},
         200},
        {"a single 40.5-block step after standing 3 s",
         scene::standing_at(62.5f, 30.5f),
         {{3, {103, 30.5f, ground}, RULES_MOVE_TOO_FAR}, {1, {72.5f, 30.5f, ground}, RULES_MOVE_OK}},
         0},
        {"a teleport across the map", scene::standing_at(62.5f, 30.5f), {{0.1, {290, 30.5f, 61.7f}, RULES_MOVE_TOO_FAR}}, 0},
        {"not a number", scene::standing_at(62.5f, 30.5f), {{1, {NAN, 30.5f, ground}, RULES_MOVE_NOT_A_NUMBER}}, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        judge j;
        j.reset(r.start);
        // The test's own record of the position the rules should hold, moved on only when a report
        // passes.
        vec3 valid = r.start;
        int i = 0;
        for (const step& s : r.steps) {
            // Comes before the report, which reads the clock to find how much time the movement
            // had.
            advance(s.dt);
            rules_move_verdict v = j.report({s.pos, false});
            EXPECT_EQ(v, s.verdict) << "report " << i << ": " << rules_move_verdict_name(v);
            if (v == RULES_MOVE_OK)
                valid = s.pos;
            // A refused report must leave the state alone. In the not-a-number row a stored NAN
            // would fail here, as it equals nothing, and would spoil every later comparison.
            EXPECT_FLOAT_EQ(j.move.last.x, valid.x) << "report " << i << ": the last valid position stays";
            i++;
        }
        EXPECT_EQ(j.damage, r.damage);
    }
}

// 16 blocks a second (sprinting is 10.4), reported four times a second:
// the credit holds a latency burst, then the reports are sent back.
TEST_F(Claims, SustainedSpeedBeyondTheSprintIsCorrected) {
    struct row {
        float speed;
        // 1e9 stands for never. At 11.5 blocks a second no refusal is expected, so first_refusal
        // keeps its starting value of 1e9 and meets both limits.
        double refused_from, refused_by;  // seconds
    } rows[] = {{20, 1, 3}, {16, 3, 7}, {11.5f, 1e9, 1e9}};
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.speed << " blocks a second");
        judge j;
        vec3 at = scene::standing_at(62.5f, 20.5f);
        j.reset(at);
        double first_refusal = 1e9;
        // Up to 80 reports a quarter of a second apart, 20 seconds in all.
        for (int i = 1; i <= 4 * 20; i++) {
            advance(0.25);
            // Each claim starts from the last accepted position, as with a client that obeys
            // corrections; at 20 blocks a second it lies 5 blocks further on.
            vec3 to = {at.x + r.speed * 0.25f, at.y, at.z};
            // Ends the run while the track lasts: from x 62.5 at 20 blocks a second the 37th
            // report is at 247.5, and the 38th would be past 250.
            if (to.x > 250)
                break;
            if (j.report({to, false}) == RULES_MOVE_OK)
                at = to;
            else if (first_refusal > 1e8)
                first_refusal = i * 0.25;
        }
        EXPECT_GE(first_refusal, r.refused_from);
        EXPECT_LE(first_refusal, r.refused_by);
    }
}

namespace {

// A shot from the shooter's eye at the middle of a part.
rules_shot aimed_shot(rules_body shooter, rules_body victim, int part, int weapon) {
    vec3 eye = rules_body_eye(shooter);
    vec3 d = vec3_sub(rules_box_center(rules_part_box(victim, part)), eye);
    // Dividing by the length makes the direction a unit vector, so the eye and the part's centre
    // must not coincide.
    return {eye, vec3_scale(d, 1.0f / vec3_length(d)), weapon_range(weapon), weapon_spread_limit(weapon)};
}

rules_body standing(float x, float y) {
    return {scene::standing_at(x, y), false};
}

}  // namespace

// Aim and claim are set apart in each row: the shot is built from the part aimed at, while the
// check is asked about the part claimed.
TEST_F(Claims, HitsNeedTheAimTheRangeAndAClearLine) {
    struct row {
        const char* what;
        // A position is the head's, not the feet's. The crouching victim is therefore moved down
        // by 0.9, from 47.7 to 48.6 over ground at 50, which keeps its feet on the ground.
        rules_body shooter, victim;
        int aimed_at, claimed, weapon;
        rules_hit_verdict verdict;
    } rows[] = {
        {"a torso across open ground", standing(130.5f, 100.5f), standing(140.5f, 100.5f), HIT_TORSO, HIT_TORSO,
         WEAPON_RIFLE, RULES_HIT_OK},
        {"a headshot, aimed", standing(130.5f, 100.5f), standing(150.5f, 100.5f), HIT_HEAD, HIT_HEAD, WEAPON_RIFLE,
         RULES_HIT_OK},
        {"a headshot claimed for a shot at the legs", standing(130.5f, 100.5f), standing(138.5f, 100.5f), HIT_LEGS,
         HIT_HEAD, WEAPON_RIFLE, RULES_HIT_AIM},
        {"the legs claimed for a headshot", standing(130.5f, 100.5f), standing(138.5f, 100.5f), HIT_HEAD, HIT_LEGS,
         WEAPON_RIFLE, RULES_HIT_AIM},
        {"a crouching player's head", standing(130.5f, 100.5f), {vec3_add(scene::standing_at(140.5f, 100.5f), {0, 0, 0.9f}),
                                                                  true},
         HIT_HEAD, HIT_HEAD, WEAPON_SMG, RULES_HIT_OK},
        {"at 127 blocks", standing(120.5f, 90.5f), standing(247.5f, 90.5f), HIT_TORSO, HIT_TORSO, WEAPON_RIFLE,
         RULES_HIT_OK},
        {"from 130 blocks", standing(120.5f, 90.5f), standing(250.5f, 90.5f), HIT_HEAD, HIT_HEAD, WEAPON_RIFLE,
         RULES_HIT_RANGE},
        {"through the wall", standing(140.5f, 60.5f), standing(160.5f, 60.5f), HIT_HEAD, HIT_HEAD, WEAPON_RIFLE,
         RULES_HIT_WALL},
        {"through the wall with the shotgun", standing(146.5f, 60.5f), standing(156.5f, 62.5f), HIT_TORSO, HIT_TORSO,
         WEAPON_SHOTGUN, RULES_HIT_WALL},
        {"past the wall's corner, which is not in the way", standing(140.5f, 38.5f), standing(165.5f, 41.0f),
         HIT_TORSO, HIT_TORSO, WEAPON_RIFLE, RULES_HIT_OK},
        {"from inside the ground", {{130.5f, 100.5f, 56}, false}, standing(140.5f, 100.5f), HIT_HEAD, HIT_HEAD,
         WEAPON_RIFLE, RULES_HIT_WALL},
        {"from inside the cliff", {{57.5f, 30.5f, 40}, false}, standing(70.5f, 30.5f), HIT_HEAD, HIT_HEAD,
         WEAPON_RIFLE, RULES_HIT_WALL},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        rules_shot shot = aimed_shot(r.shooter, r.victim, r.aimed_at, r.weapon);
        // No trail is passed, so the victim is judged only where it stands now.
        rules_hit_verdict v = rules_hit_check(shot, nullptr, r.victim, r.claimed, clock_now());
        EXPECT_EQ(v, r.verdict) << rules_hit_verdict_name(v);
    }
}

// A pellet leaves the aim by up to the spread: a hit that far off the aim
// passes, one further off does not.
TEST_F(Claims, HitsOffTheAimByTheSpreadPass) {
    for (int weapon : {WEAPON_RIFLE, WEAPON_SMG, WEAPON_SHOTGUN}) {
        SCOPED_TRACE(weapon_name(weapon));
        rules_body shooter = standing(130.5f, 100.5f), victim = standing(190.5f, 100.5f);
        // Its lo.z is the top of the head's box, as z grows downward; the targets below are
        // measured upward from there.
        rules_box head = rules_part_box(victim, HIT_HEAD);
        vec3 eye = rules_body_eye(shooter);
        // The spread limit is an offset per block of distance, so it has to be multiplied by this
        // to give blocks. A limit of 0.01 over 60 blocks would reach 0.6.
        float distance = vec3_length(vec3_sub(rules_box_center(head), eye));
        // The slack is taken off before the share, so 0.9 ends just inside what slack and spread
        // allow together and 1.5 clearly outside.
        for (float share : {0.9f, 1.5f}) {
            // Aimed above the head's box by `share` of what the spread reaches there.
            vec3 target = {rules_box_center(head).x, rules_box_center(head).y,
                           head.lo.z - RULES_HIT_SLACK - share * weapon_spread_limit(weapon) * distance};
            vec3 d = vec3_sub(target, eye);
            rules_shot shot = {eye, vec3_scale(d, 1.0f / vec3_length(d)), weapon_range(weapon),
                               weapon_spread_limit(weapon)};
            EXPECT_EQ(rules_hit_check(shot, nullptr, victim, HIT_HEAD, clock_now()),
                      share < 1 ? RULES_HIT_OK : RULES_HIT_AIM)
                << share << " of the spread";
        }
    }
}

// A victim sprints past the end of the wall and behind it. The shooter,
// 200 ms behind on what the server shows plus the updates' tenth of a
// second, hits him while it still sees him: the server, which has him
// behind the wall by then, takes the hit from his trail. A shot at where
// he was longer ago than the rewind is refused.
TEST_F(Claims, HitsOnARunningPlayerWithLatency) {
    rules_body shooter = standing(140.5f, 30.5f);
    scene::client victim;
    victim.place(scene::standing_at(165.5f, 30.5f));
    victim.look(horizontal(0, 1));
    victim.set_keys(PLAYER_KEY_FORWARD | PLAYER_KEY_SPRINT);
    // Holds what the server remembers, a body about every tenth of a second; `path` below has
    // every frame and serves only to work out what the shooter saw.
    rules_trail trail{};
    struct seen {
        double time;
        rules_body body;
    };
    std::vector<seen> path;
    double next_update = clock_now();
    // The totals are kept beside the outcomes so that the end can ask for enough cases as well as
    // for the right answer in each.
    int accepted = 0, tested = 0, refused_late = 0, late = 0;
    for (int frame = 0; frame < 4 * 60; frame++) {
        victim.play(1.0 / 60, [](const scene::client&) {});
        double now = clock_now();
        path.push_back({now, victim.rules()});
        if (now >= next_update) {
            rules_trail_add(&trail, victim.rules(), now);
            // Adding to the planned time, not to `now`, keeps the updates at ten a second even
            // though frames do not fall exactly on the tenths.
            next_update += 0.1;
        }
        // What the shooter sees: where the victim was 0.3 s ago.
        auto shown = [&](double ago) {
            // Goes back from the newest entry to the first that is old enough, about 18 frames for
            // 0.3 s. In the opening frames none is, and the oldest body is used.
            for (auto it = path.rbegin(); it != path.rend(); ++it)
                if (it->time <= now - ago)
                    return it->body;
            return path.front().body;
        };
        rules_body seen_then = shown(0.3);
        rules_shot shot = aimed_shot(shooter, seen_then, HIT_TORSO, WEAPON_RIFLE);
        bool visible_then = rules_segment_clear(shot.eye, rules_box_center(rules_part_box(seen_then, HIT_TORSO)));
        bool hidden_now = !rules_segment_clear(shot.eye, rules_box_center(rules_part_box(victim.rules(), HIT_TORSO)));
        // Only frames in which the victim was in the open then and is behind the wall now count:
        // there the present body alone cannot justify the hit, so the trail has to.
        if (visible_then && hidden_now) {
            tested++;
            accepted += rules_hit_check(shot, &trail, victim.rules(), HIT_TORSO, now) == RULES_HIT_OK;
        }
        rules_body long_ago = shown(0.9);
        rules_shot old = aimed_shot(shooter, long_ago, HIT_TORSO, WEAPON_RIFLE);
        // Picks shots at a body 0.9 s old whose line to the place of 0.3 s ago is already blocked,
        // so an accepted hit would have to come from further back in the trail.
        if (rules_segment_clear(old.eye, rules_box_center(rules_part_box(long_ago, HIT_TORSO))) &&
            !rules_segment_clear(old.eye, rules_box_center(rules_part_box(shown(0.3), HIT_TORSO)))) {
            late++;
            refused_late += rules_hit_check(old, &trail, victim.rules(), HIT_TORSO, now) != RULES_HIT_OK;
        }
    }
    // Both equalities would also hold for 0 of 0; the minimums make sure the run past the wall
    // produced cases.
    EXPECT_GE(tested, 5) << "the victim ran behind the wall while still shown in the open";
    EXPECT_EQ(accepted, tested);
    EXPECT_GE(late, 5);
    EXPECT_EQ(refused_late, late);
}

TEST_F(Claims, GrenadesComeFromTheHeadAtAThrowsSpeedWithTheCookedFuse) {
    vec3 head = scene::standing_at(130.5f, 100.5f);
    struct row {
        const char* what;
        // The offset is from the thrower's head, the velocity in blocks per 1/32 s. The sprinting
        // throw adds the runner's own 10.4 / 32 = 0.325 to a throw of 1.
        vec3 offset, velocity;
        // Seconds left when the grenade leaves the hand. Of 3 s, cooking for 2 leaves 1.0; 0.93
        // passes as a lost frame or so, 0.5 does not.
        float fuse;
        double pin_ago;  // < 0: no pin seen
        rules_grenade_verdict verdict;
    } rows[] = {
        {"a quick throw, the pin pulled and released in one frame", {}, {1, 0, 0}, 2.98f, -1, RULES_GRENADE_OK},
        {"cooked for 2 s", {}, {0.7f, 0, -0.7f}, 1.0f, 2.0, RULES_GRENADE_OK},
        {"cooked for 2 s, a frame on the fuse lost", {}, {0.7f, 0, -0.7f}, 0.93f, 2.0, RULES_GRENADE_OK},
        {"held past its fuse, off in the hand", {}, {0, 0, 0}, 0, 3.0, RULES_GRENADE_OK},
        {"thrown sprinting and falling", {0.3f, 0, 0.4f}, {1 + 0.325f, 0, 1.0f}, 2.5f, 0.5, RULES_GRENADE_OK},
        {"a fuse of 0 without a pin", {}, {0, 0, 0}, 0, -1, RULES_GRENADE_FUSE_TOO_SHORT},
        {"cooked for 2 s, a fuse of 0.5", {}, {1, 0, 0}, 0.5f, 2.0, RULES_GRENADE_FUSE_TOO_SHORT},
        {"9 blocks away, at the victim's chest", {9, 0, 1}, {0, 0, 0}, 0, 3.0, RULES_GRENADE_OUT_OF_REACH},
        {"thrown at 4 blocks per 1/32 s", {}, {4, 0, 0}, 3, -1, RULES_GRENADE_TOO_FAST},
        {"not a number", {NAN, 0, 0}, {1, 0, 0}, 3, -1, RULES_GRENADE_NOT_A_NUMBER},
    };
    for (const row& r : rows) {
        // Read once, so that the pin's time and the time of the throw are exactly pin_ago apart.
        double now = clock_now();
        // The check takes the pin as a clock time, not an age, and -1 when none was seen; the fuse
        // is then held to a quick throw, so 2.98 passes and 0 is too short.
        rules_grenade_verdict v = rules_grenade_check(head, vec3_add(head, r.offset), r.velocity, r.fuse,
                                                      r.pin_ago < 0 ? -1 : now - r.pin_ago, now);
        EXPECT_EQ(v, r.verdict) << r.what << ": " << rules_grenade_verdict_name(v);
    }
}

TEST_F(Claims, BlocksGoNextToABodyNeverIntoIt) {
    // A body standing on the ground at x 120.5 (the box 120.05..120.95),
    // feet at the ground's top, 50: it fills cells z 47..49 of its column.
    struct row {
        const char* what;
        vec3 pos;
        // Crouching lowers the head to 48.6 with the feet still at 50, which frees cell 47 that a
        // standing body fills.
        bool crouched;
        // A cell reaches from its number to the next. With a half width of 0.45 a body at x 120.54
        // ends at 120.99, short of cell 121; at 120.95 it ends at 121.40, inside it.
        int x, y, z;
        bool inside;
    } rows[] = {
        {"at the feet", {120.5f, 30.5f, 47.7f}, false, 120, 30, 49, true},
        {"at the head", {120.5f, 30.5f, 47.7f}, false, 120, 30, 47, true},
        {"the floor under the feet", {120.5f, 30.5f, 47.7f}, false, 120, 30, 50, false},
        {"the cell over the head", {120.5f, 30.5f, 47.7f}, false, 120, 30, 46, false},
        {"beside the body", {120.5f, 30.5f, 47.7f}, false, 121, 30, 48, false},
        {"beside it, the body against the cell", {120.54f, 30.5f, 47.7f}, false, 121, 30, 48, false},
        {"a body reaching 0.4 into the next column", {120.95f, 30.5f, 47.7f}, false, 121, 30, 48, true},
        {"over a crouching body", {120.5f, 30.5f, 48.6f}, true, 120, 30, 47, false},
        {"in a crouching body", {120.5f, 30.5f, 48.6f}, true, 120, 30, 48, true},
    };
    for (const row& r : rows)
        EXPECT_EQ(rules_body_overlaps_cell({r.pos, r.crouched}, r.x, r.y, r.z), r.inside) << r.what;
}
