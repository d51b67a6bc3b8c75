// Server-side players, so a lone client sees a live match: they walk the
// terrain with the players' physics toward the objective, jump over what
// blocks them, now and then build or dig, and shoot at enemies they can see
// the way a person would: after a moment to react, in bursts, with an aim
// that is worse at range, on a first shot and against a moving target, and
// never at someone who has just spawned. They chat only to answer what
// happened (a newcomer, a kill, an intel, a territory). To clients they are
// ordinary players (spawns, updates, inputs, kills); they never send
// packets, the server acts for them.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "blocks.h"
#include "bots.h"
#include "chat.h"
#include "clock.h"
#include "combat.h"
#include "join.h"
#include "log.h"
#include "match.h"
#include "movement.h"
#include "objective.h"
#include "server.h"
#include "world.h"

constexpr float BOTS_SIGHT = 80.0f;            // blocks
constexpr float BOTS_REACTION_MIN = 0.35f;     // seconds from seeing a player to the first shot
constexpr float BOTS_REACTION_SPREAD = 0.4f;
constexpr float BOTS_AIM_STEADY = 0.03f;       // radians of aim error once settled on a target
constexpr float BOTS_AIM_SETTLE = 0.06f;       // more on the first shots, gone in about a second
constexpr float BOTS_AIM_SETTLE_TIME = 0.7f;
constexpr float BOTS_AIM_LAG = 0.25f;          // seconds the aim trails a moving target, at most
// A body around its head point (protocol z down): heights, half widths.
constexpr float BOTS_BODY_TOP = -0.45f, BOTS_NECK = 0.15f, BOTS_WAIST = 1.25f, BOTS_FEET = 2.25f;
constexpr float BOTS_HEAD_RADIUS = 0.3f, BOTS_BODY_RADIUS = 0.45f, BOTS_CHEST_RADIUS = 0.25f;
constexpr float BOTS_AIM_HEIGHT = 0.9f;        // aimed at the chest
constexpr int BOTS_CHAT_GAP = 10;              // seconds between one bot's lines unless --bot-chat says

// Per-bot mind, beside the player record; reset when a bot is added.
struct bots_mind {
    double next_think;
    float heading;        // radians in the horizontal plane
    int target;           // player id or -1
    double target_since;  // when the target came into sight
    float reaction;       // seconds from then to the first shot
    double next_shot;
    int burst_left;       // shots before the next pause
    double stuck_since;
    double next_action;
    PacketColor color;    // its block colour, picked again after every spawn
    double colored_spawn; // the spawn it was picked for
    double last_said;
    double say_at;        // 0: nothing to say
    uint8_t say_type;
    char say[120];
};
static bots_mind bots_minds[256];

static float bots_random(void) {
    return (float)rand() / (float)RAND_MAX;
}

// A standard normal draw (Box-Muller).
static float bots_normal(void) {
    float u = bots_random() * 0.9999f + 0.0001f;
    return sqrtf(-2.0f * logf(u)) * cosf(6.2831853f * bots_random());
}

static int bots_team_count(uint8_t team) {
    int n = 0;
    for (const server_player& p : server_players)
        n += p.stage == STAGE_JOINED && p.team == team;
    return n;
}

void bots_add(int count) {
    for (int made = 0; made < count; made++) {
        int id = -1;
        for (int i = 0; i < server_opts.max_players && i < SERVER_MAX_SLOTS; i++)
            if (server_players[i].stage == STAGE_FREE) {
                id = i;
                break;
            }
        if (id < 0) {
            LOG_WARN("no free slot for another bot");
            return;
        }
        server_player* p = &server_players[id];
        *p = server_player{};
        p->bot = true;
        p->team = bots_team_count(TEAM_1) <= bots_team_count(TEAM_2) ? TEAM_1 : TEAM_2;
        p->weapon = (uint8_t)(rand() % 3);
        snprintf(p->name, sizeof(p->name), "Bot%d", id);
        bots_mind& m = bots_minds[id];
        m = bots_mind{};
        m.target = -1;
        m.heading = p->team == TEAM_1 ? 0.0f : 3.14159f;
        m.color = {(uint8_t)(64 + rand() % 160), (uint8_t)(64 + rand() % 160), (uint8_t)(64 + rand() % 160)};
        m.last_said = -1e9;
        m.next_action = clock_now() + 5 + bots_random() * 10;
        join_enter(id);
    }
}

// --- Seeing and shooting --------------------------------------------------------------

// An enemy in play that a bot may fire at: not one who has just spawned.
static bool bots_fair_target(const server_player* p, int other, double now) {
    const server_player& o = server_players[other];
    return o.stage == STAGE_JOINED && o.alive && o.team < 2 && o.team != p->team &&
           now - o.spawned_at >= BOTS_SPAWN_GRACE;
}

// The nearest enemy in sight. The sight line is the costly part, so it is
// drawn nearest first and only until one is clear.
static int bots_find_target(int id, double now) {
    server_player* p = &server_players[id];
    struct candidate {
        float d;
        int id;
    } near[256];
    int n = 0;
    for (int other = 0; other < 256; other++) {
        if (other == id || !bots_fair_target(p, other, now))
            continue;
        float d = server_distance(server_players[other].pos, p->pos);
        if (d < BOTS_SIGHT)
            near[n++] = {d, other};
    }
    while (n > 0) {
        int best = 0;
        for (int i = 1; i < n; i++)
            if (near[i].d < near[best].d)
                best = i;
        if (world_line_of_sight(p->pos, server_players[near[best].id].pos))
            return near[best].id;
        near[best] = near[--n];
    }
    return -1;
}

bots_shot bots_aim(vec3 eye, vec3 target, vec3 velocity, float tracked, float n1, float n2, float u) {
    vec3 chest = {target.x, target.y, target.z + BOTS_AIM_HEIGHT};
    vec3 to = vec3_sub(chest, eye);
    float d = vec3_length(to);
    float across = hypotf(to.x, to.y);
    vec3 side = across > 1e-4f ? vec3{-to.y / across, to.x / across, 0} : vec3{1, 0, 0};
    float error = (BOTS_AIM_STEADY + BOTS_AIM_SETTLE * expf(-tracked / BOTS_AIM_SETTLE_TIME)) * d;
    // Where the target was a moment ago: only its motion across the line of sight shows.
    vec3 per_second = vec3_scale(velocity, 32.0f);
    vec3 along = d > 1e-4f ? vec3_scale(to, vec3_dot(per_second, to) / (d * d)) : vec3{0, 0, 0};
    vec3 trail = vec3_scale(vec3_sub(per_second, along), -BOTS_AIM_LAG * u);
    vec3 aim = vec3_add(vec3_add(chest, trail), vec3_scale(side, error * n1));
    aim.z += error * n2;
    vec3 dir = vec3_sub(aim, eye);
    float len = vec3_length(dir);
    bots_shot shot = {len > 1e-4f ? vec3_scale(dir, 1.0f / len) : vec3{1, 0, 0}, -1};
    // Where the shot passes the body's upright axis, and at what height.
    float flat = shot.direction.x * shot.direction.x + shot.direction.y * shot.direction.y;
    if (flat < 1e-6f)
        return shot;
    float t = ((target.x - eye.x) * shot.direction.x + (target.y - eye.y) * shot.direction.y) / flat;
    if (t <= 0)
        return shot;
    vec3 at = vec3_add(eye, vec3_scale(shot.direction, t));
    float off = hypotf(at.x - target.x, at.y - target.y);
    float h = at.z - target.z;
    if (h < BOTS_BODY_TOP || h > BOTS_FEET || off > (h < BOTS_NECK ? BOTS_HEAD_RADIUS : BOTS_BODY_RADIUS))
        return shot;
    if (h < BOTS_NECK)
        shot.hit_type = HIT_HEAD;
    else if (h < BOTS_WAIST)
        shot.hit_type = off > BOTS_CHEST_RADIUS ? HIT_ARMS : HIT_TORSO;
    else
        shot.hit_type = HIT_LEGS;
    return shot;
}

static const char* bots_hit_name(int hit_type) {
    static const char* const names[] = {"torso", "head", "arms", "legs"};
    return hit_type >= 0 && hit_type < 4 ? names[hit_type] : "miss";
}

static void bots_hold_fire(int id) {
    movement_set_buttons(id, 0);
}

// Holds primary fire in bursts once its reaction time has passed; the server
// fires its shots as anyone's, and each goes where the bot's aim puts it.
static void bots_shoot(int id, double now) {
    server_player* p = &server_players[id];
    bots_mind& m = bots_minds[id];
    server_player* t = &server_players[m.target];
    if (now - m.target_since < m.reaction || p->gun.reloading)
        return;
    if (p->gun.magazine <= 0) {
        bots_hold_fire(id);
        if (p->gun.reserve > 0)
            combat_reload(id, -1, -1);
        return;
    }
    if (now < m.next_shot)
        return;
    if (m.burst_left <= 0)
        m.burst_left = 2 + rand() % 4;
    movement_set_buttons(id, INPUT_BUTTON_PRIMARY);
    bool burst_over = --m.burst_left <= 0;
    m.next_shot = now + combat_shot_delay(p->weapon) + (burst_over ? 0.3f + 0.5f * bots_random() : 0.0f);
    float tracked = (float)(now - m.target_since) - m.reaction;
    bots_shot shot = bots_aim(server_eye(p), t->pos, t->velocity, tracked, bots_normal(), bots_normal(),
                              bots_random());
    // Gone behind something since the last look: the shot meets that
    // instead. The part is checked as a client's claim would be, since the
    // head may show over a block that hides the legs.
    if (shot.hit_type >= 0 && !world_line_of_sight(p->pos, t->pos))
        shot.hit_type = -1;
    p->orientation = shot.direction;
    if (shot.hit_type >= 0 && combat_hit_possible(id, m.target, shot.hit_type) != RULES_HIT_OK)
        shot.hit_type = -1;
    LOG_DEBUG("%s fires at %s: %.1f blocks, %.2f s after its spawn, %s", p->name, t->name,
              server_distance(p->pos, t->pos), now - t->spawned_at, bots_hit_name(shot.hit_type));
    if (shot.hit_type < 0)
        rules_gun_fire(&p->gun, p->weapon, now);  // a miss costs its round too
    else
        combat_fire(id, m.target, (uint8_t)shot.hit_type);  // the ordinary checks pass: it aims there
    if (burst_over)
        bots_hold_fire(id);
}

// --- Walking, building ----------------------------------------------------------------

// Where the bot walks when nobody is in sight.
static vec3 bots_goal(int id) {
    server_player* p = &server_players[id];
    const PacketCtfState& ctf = objective_ctf();
    if (server_opts.mode == GAMEMODE_CTF) {
        int enemy = 1 - p->team;
        bool carrying = (ctf.intel_flags & (1 << enemy)) &&
                        (enemy == 0 ? ctf.team_1_intel : ctf.team_2_intel).carrier == id;
        if (carrying) {
            const float* b = p->team == 0 ? ctf.team_1_base : ctf.team_2_base;
            return {b[0], b[1], b[2]};
        }
        const PacketIntel& in = enemy == 0 ? ctf.team_1_intel : ctf.team_2_intel;
        if (!(ctf.intel_flags & (1 << enemy)))
            return {in.x, in.y, in.z};
        return {256, 256, 0};
    }
    const PacketTcState& tc = objective_tc();
    float best_d = 1e9f;
    vec3 goal = {256, 256, 0};
    for (int i = 0; i < tc.territory_count; i++) {
        const PacketTerritory& t = tc.territories[i];
        float d = hypotf(t.x - p->pos.x, t.y - p->pos.y);
        if (t.team != p->team && d < best_d) {
            best_d = d;
            goal = {t.x, t.y, t.z};
        }
    }
    return goal;
}

static void bots_build_or_dig(int id) {
    server_player* p = &server_players[id];
    int x = (int)(p->pos.x + cosf(bots_minds[id].heading) * 2);
    int y = (int)(p->pos.y + sinf(bots_minds[id].heading) * 2);
    int feet = (int)(p->pos.z + 2.0f);
    if (feet + 1 >= 62 || x < 0 || y < 0 || x >= 512 || y >= 512)
        return;  // in the water or at the edge: nothing to build on
    if (rand() % 2) {
        if (blocks_cell_occupant(x, y, feet) >= 0)
            return;  // someone stands there
        movement_set_held_item(id, TOOL_BLOCK);
        blocks_edit(id, PacketBlockEdit{(uint8_t)id, BLOCK_BUILD, x, y, feet});
    } else {
        movement_set_held_item(id, TOOL_SPADE);
        blocks_edit(id, PacketBlockEdit{(uint8_t)id, BLOCK_DESTROY, x, y, feet + 1});
    }
    movement_set_held_item(id, TOOL_GUN);
}

// A new target starts a new reaction; one that respawned since is someone new.
static void bots_choose_target(int id, double now) {
    bots_mind& m = bots_minds[id];
    int t = bots_find_target(id, now);
    if (t >= 0 && t == m.target && server_players[t].spawned_at <= m.target_since)
        return;
    m.target = t;
    m.target_since = now;
    m.reaction = BOTS_REACTION_MIN + BOTS_REACTION_SPREAD * bots_random();
    m.burst_left = 0;
    bots_hold_fire(id);
}

static void bots_think(int id, double now) {
    server_player* p = &server_players[id];
    bots_mind& m = bots_minds[id];
    m.next_think = now + 0.2f;
    bots_choose_target(id, now);
    vec3 look;
    uint8_t keys = INPUT_KEY_UP;
    if (m.target >= 0) {
        const server_player& t = server_players[m.target];
        look = vec3_sub(t.pos, p->pos);
        float dist = vec3_length(look);
        keys = dist > 25 ? INPUT_KEY_UP : ((int)(now * 0.7f + id) % 2 ? INPUT_KEY_LEFT : INPUT_KEY_RIGHT);
        m.heading = atan2f(look.y, look.x);
    } else {
        vec3 goal = bots_goal(id);
        float wanted = atan2f(goal.y - p->pos.y, goal.x - p->pos.x);
        if (hypotf(goal.x - p->pos.x, goal.y - p->pos.y) < 3)
            wanted = m.heading + 1.5f;
        // The short way round: straight behind, atan2 flips between +pi and -pi.
        float turn = remainderf(wanted - m.heading, 6.2831853f);
        m.heading += turn * 0.3f + (bots_random() - 0.5f) * 0.2f;
        look = {cosf(m.heading), sinf(m.heading), 0.05f};
    }
    float len = vec3_length(look);
    if (len > 1e-3f)
        p->orientation = vec3_scale(look, 1.0f / len);
    float speed = hypotf(p->velocity.x, p->velocity.y);
    if ((keys & INPUT_KEY_UP) && speed < 0.02f && !p->airborne) {
        if (m.stuck_since == 0)
            m.stuck_since = now;
        if (now - m.stuck_since > 0.6f)
            keys |= INPUT_KEY_JUMP;
        if (now - m.stuck_since > 3.0f) {
            m.heading += 1.5f + bots_random() * 3.0f;
            m.stuck_since = 0;
        }
    } else {
        m.stuck_since = 0;
    }
    if (!p->airborne && bots_random() < 0.02f)
        keys |= INPUT_KEY_JUMP;
    movement_set_keys(id, keys);
}

// --- Chat -----------------------------------------------------------------------------

static double bots_chat_gap(void) {
    return server_opts.bot_chat_seconds > 0 ? server_opts.bot_chat_seconds : BOTS_CHAT_GAP;
}

static bool bots_can_say(int id, double now) {
    const server_player& p = server_players[id];
    const bots_mind& m = bots_minds[id];
    return p.bot && p.stage == STAGE_JOINED && m.say_at == 0 && now - m.last_said >= bots_chat_gap();
}

// A bot that may speak now, of `team` (any team for TEAM_NEUTRAL), other
// than `besides`, picked at random; -1 for none.
static int bots_speaker(uint8_t team, int besides) {
    double now = clock_now();
    int found = -1, seen = 0;
    for (int id = 0; id < 256; id++) {
        if (id == besides || !bots_can_say(id, now) || (team != TEAM_NEUTRAL && server_players[id].team != team))
            continue;
        if (rand() % ++seen == 0)
            found = id;
    }
    return found;
}

// One of the lines, said after a moment as if typed; `name` fills its %s.
template <size_t N> static void bots_say(int id, uint8_t type, const char* const (&lines)[N], const char* name) {
    if (id < 0)
        return;
    bots_mind& m = bots_minds[id];
    m.say_type = type;
    snprintf(m.say, sizeof(m.say), lines[rand() % N], name);
    m.say_at = clock_now() + 1.0 + 1.5 * bots_random();
}

static void bots_chat_tick(int id, double now) {
    bots_mind& m = bots_minds[id];
    if (m.say_at == 0 || now < m.say_at)
        return;
    m.say_at = 0;
    m.last_said = now;
    chat_say(id, m.say_type, m.say);
}

void bots_on_join(int id) {
    static const char* const ctf[] = {"welcome, %s! grab their intel and bring it to our base",
                                      "hi %s! their intel is on the far side, ours is behind us"};
    static const char* const tc[] = {"welcome, %s! stand near a territory to take it",
                                     "hi %s! we take territories by standing near them"};
    static const char* const watching[] = {"hi %s!", "welcome, %s"};
    const server_player& p = server_players[id];
    if (p.bot)
        return;
    int speaker = p.team < 2 ? bots_speaker(p.team, -1) : -1;
    if (speaker < 0)
        speaker = bots_speaker(TEAM_NEUTRAL, -1);
    if (p.team > 1)
        bots_say(speaker, CHAT_ALL, watching, p.name);
    else if (match_mode() == GAMEMODE_CTF)
        bots_say(speaker, CHAT_ALL, ctf, p.name);
    else
        bots_say(speaker, CHAT_ALL, tc, p.name);
}

void bots_on_kill(int victim, int killer, uint8_t kill_type) {
    static const char* const shot[] = {"nice shot, %s", "good one, %s", "you got me, %s"};
    static const char* const headshot[] = {"what a headshot, %s!", "right in the head, %s. nice"};
    static const char* const spade[] = {"the spade? well done, %s", "ouch, %s, a spade"};
    static const char* const grenade[] = {"did not see that grenade, %s", "nice throw, %s"};
    if (killer < 0 || killer > 255 || killer == victim || victim < 0 || victim > 255)
        return;
    const server_player& v = server_players[victim];
    const server_player& k = server_players[killer];
    // A bot answers being beaten by a person; bots do not gloat.
    if (!v.bot || k.bot || !bots_can_say(victim, clock_now()))
        return;
    switch (kill_type) {
        case KILL_WEAPON: bots_say(victim, CHAT_ALL, shot, k.name); break;
        case KILL_HEADSHOT: bots_say(victim, CHAT_ALL, headshot, k.name); break;
        case KILL_SPADE: bots_say(victim, CHAT_ALL, spade, k.name); break;
        case KILL_GRENADE: bots_say(victim, CHAT_ALL, grenade, k.name); break;
        default: break;
    }
}

void bots_on_objective(bots_news what, int player, uint8_t team, bool winning) {
    static const char* const taken_mine[] = {"I have their intel, cover me!", "got their intel, heading home"};
    static const char* const taken_ours[] = {"%s has their intel, cover them!", "go %s, bring it home!"};
    static const char* const taken_theirs[] = {"they have our intel!", "stop %s, they have our intel"};
    static const char* const captured[] = {"nice capture, %s!", "great run, %s!"};
    static const char* const captured_theirs[] = {"they scored, watch our intel", "defend the base, they scored"};
    static const char* const territory[] = {"we took a territory!", "that one is ours now"};
    static const char* const territory_lost[] = {"they took a territory, take it back", "we lost one, push back"};
    static const char* const gg[] = {"gg", "good game!", "gg all"};
    if (team > 1)
        return;
    uint8_t other = team == TEAM_1 ? TEAM_2 : TEAM_1;
    const char* name = player >= 0 && player < 256 ? server_players[player].name : "";
    if (what == BOTS_INTEL_TAKEN) {
        bool bot_carrier = player >= 0 && player < 256 && server_players[player].bot;
        if (bot_carrier && bots_can_say(player, clock_now()))
            bots_say(player, CHAT_TEAM, taken_mine, name);
        else
            bots_say(bots_speaker(team, player), CHAT_TEAM, taken_ours, name);
        bots_say(bots_speaker(other, -1), CHAT_TEAM, taken_theirs, name);
    } else if (what == BOTS_INTEL_CAPTURED && !winning) {
        bots_say(bots_speaker(team, player), CHAT_ALL, captured, name);
        bots_say(bots_speaker(other, -1), CHAT_TEAM, captured_theirs, name);
    } else if (what == BOTS_TERRITORY_TAKEN && !winning) {
        bots_say(bots_speaker(team, -1), CHAT_TEAM, territory, name);
        bots_say(bots_speaker(other, -1), CHAT_TEAM, territory_lost, name);
    }
    if (winning) {
        bots_say(bots_speaker(team, -1), CHAT_ALL, gg, name);
        bots_say(bots_speaker(other, -1), CHAT_ALL, gg, name);
    }
}

// --- The tick -------------------------------------------------------------------------

static void bots_play(int id, double now) {
    server_player* p = &server_players[id];
    bots_mind& m = bots_minds[id];
    if (m.colored_spawn != p->spawned_at) {
        m.colored_spawn = p->spawned_at;
        movement_set_color(id, m.color);  // the spawn greyed it for everyone
    }
    if (server_opts.bots_still) {
        movement_set_keys(id, 0);
        bots_hold_fire(id);
        return;
    }
    if (now >= m.next_think)
        bots_think(id, now);
    // Between two looks the target may have died, or respawned as someone new.
    bool on_target = m.target >= 0 && bots_fair_target(p, m.target, now) &&
                     server_players[m.target].spawned_at <= m.target_since;
    if (on_target)
        bots_shoot(id, now);
    else
        bots_hold_fire(id);
    if (now >= m.next_action) {
        m.next_action = now + 8 + bots_random() * 12;
        bots_build_or_dig(id);
    }
}

void bots_tick(float dt) {
    (void)dt;
    double now = clock_now();
    for (int id = 0; id < 256; id++) {
        server_player* p = &server_players[id];
        if (!p->bot || p->stage != STAGE_JOINED)
            continue;
        if (p->alive && p->team <= 1)
            bots_play(id, now);
        bots_chat_tick(id, now);
    }
}
