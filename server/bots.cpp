// Server-side players, so a lone client sees a live match: they walk the
// terrain with the players' physics toward the objective, jump over what
// blocks them, now and then build or dig, chat, and shoot at enemies they
// can see. To clients they are ordinary players (spawns, updates, inputs,
// kills); they never send packets, the server acts for them.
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
#include "movement.h"
#include "objective.h"
#include "server.h"
#include "world.h"

// Per-bot mind, beside the player record; reset when a bot is added.
struct bots_mind {
    double next_think;
    float heading;  // radians in the horizontal plane
    int target;     // player id or -1
    double stuck_since;
    double next_action;
    double next_chat;
    float aim_error;
    double next_shot;
};
static bots_mind bots_minds[256];

static const char* const bots_lines[] = {
    "anyone seen their intel?", "hold the middle!", "nice shot", "building a wall here",
    "watch the hill", "push now!", "they are coming around the left", "gg",
};

static float bots_random(void) {
    return (float)rand() / (float)RAND_MAX;
}

// When the next chat line is due: `usual` unless --bot-chat sets a mean
// (spread evenly over half to one and a half of it).
static double bots_chat_delay(double usual) {
    int mean = server_opts.bot_chat_seconds;
    return mean > 0 ? clock_now() + mean * (0.5 + bots_random()) : usual;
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
        p->color = {(uint8_t)(64 + rand() % 160), (uint8_t)(64 + rand() % 160), (uint8_t)(64 + rand() % 160)};
        snprintf(p->name, sizeof(p->name), "Bot%d", id);
        bots_mind& m = bots_minds[id];
        m = bots_mind{};
        m.target = -1;
        m.heading = p->team == TEAM_1 ? 0.0f : 3.14159f;
        m.next_chat = bots_chat_delay(clock_now() + 20 + bots_random() * 60);
        m.next_action = clock_now() + 5 + bots_random() * 10;
        join_enter(id);
    }
}

static int bots_find_target(int id) {
    server_player* p = &server_players[id];
    int best = -1;
    float best_d = 80.0f;
    for (int other = 0; other < 256; other++) {
        const server_player& o = server_players[other];
        if (other == id || o.stage != STAGE_JOINED || !o.alive || o.team > 1 || o.team == p->team)
            continue;
        float d = vec3_length(vec3_sub(o.pos, p->pos));
        if (d < best_d && world_line_of_sight(p->pos, o.pos)) {
            best = other;
            best_d = d;
        }
    }
    return best;
}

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

// The bot holds primary fire and the server fires its shots as anyone's;
// at each of them it decides whether it hit.
static void bots_shoot(int id, int target, double now) {
    server_player* p = &server_players[id];
    bots_mind& m = bots_minds[id];
    if (p->gun.reloading)
        return;
    if (p->gun.magazine <= 0) {
        movement_set_buttons(id, 0);
        if (p->gun.reserve > 0)
            combat_reload(id, -1, -1);
        return;
    }
    movement_set_buttons(id, INPUT_BUTTON_PRIMARY);
    if (now < m.next_shot)
        return;
    m.next_shot = now + combat_shot_delay(p->weapon);
    server_player* t = &server_players[target];
    vec3 aim = vec3_sub(t->pos, p->pos);
    float d = vec3_length(aim);
    if (d > 1e-3f)
        p->orientation = vec3_scale(aim, 1.0f / d);
    float chance = 0.45f - d / 200.0f;
    if (bots_random() > chance) {
        rules_gun_fire(&p->gun, p->weapon, now);  // a miss costs its round too
        return;
    }
    float r = bots_random();
    uint8_t part = r < 0.12f ? HIT_HEAD : (r < 0.6f ? HIT_TORSO : (r < 0.8f ? HIT_ARMS : HIT_LEGS));
    // The bot holds its gun and aims at the target, so the ordinary checks pass.
    combat_fire(id, target, part);
}

static void bots_build_or_dig(int id) {
    server_player* p = &server_players[id];
    int x = (int)(p->pos.x + cosf(bots_minds[id].heading) * 2);
    int y = (int)(p->pos.y + sinf(bots_minds[id].heading) * 2);
    int feet = (int)(p->pos.z + 2.0f);
    if (feet + 1 >= 62 || x < 0 || y < 0 || x >= 512 || y >= 512)
        return;  // in the water or at the edge: nothing to build on
    if (rand() % 2) {
        movement_set_held_item(id, TOOL_BLOCK);
        blocks_edit(id, PacketBlockEdit{(uint8_t)id, BLOCK_BUILD, x, y, feet});
    } else {
        movement_set_held_item(id, TOOL_SPADE);
        blocks_edit(id, PacketBlockEdit{(uint8_t)id, BLOCK_DESTROY, x, y, feet + 1});
    }
    movement_set_held_item(id, TOOL_GUN);
}

static void bots_think(int id, double now) {
    server_player* p = &server_players[id];
    bots_mind& m = bots_minds[id];
    m.next_think = now + 0.2f;
    m.target = bots_find_target(id);
    vec3 look;
    uint8_t keys = INPUT_KEY_UP;
    if (m.target >= 0) {
        const server_player& t = server_players[m.target];
        look = vec3_sub(t.pos, p->pos);
        if (fabsf(m.aim_error) < 1e-6f || bots_random() < 0.2f)
            m.aim_error = (bots_random() - 0.5f) * 0.04f;
        float dist = vec3_length(look);
        keys = dist > 25 ? INPUT_KEY_UP : ((int)(now * 0.7f + id) % 2 ? INPUT_KEY_LEFT : INPUT_KEY_RIGHT);
        m.heading = atan2f(look.y, look.x) + m.aim_error;
        look.z += m.aim_error * dist;
    } else {
        vec3 goal = bots_goal(id);
        float wanted = atan2f(goal.y - p->pos.y, goal.x - p->pos.x);
        if (hypotf(goal.x - p->pos.x, goal.y - p->pos.y) < 3)
            wanted = m.heading + 1.5f;
        // The short way round: straight behind, atan2 flips between +pi and -pi.
        float turn = remainderf(wanted - m.heading, 6.2831853f);
        m.heading += turn * 0.3f + (bots_random() - 0.5f) * 0.2f;
        look = {cosf(m.heading), sinf(m.heading), 0.05f};
        movement_set_buttons(id, 0);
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

void bots_tick(float dt) {
    (void)dt;
    double now = clock_now();
    for (int id = 0; id < 256; id++) {
        server_player* p = &server_players[id];
        if (!p->bot || p->stage != STAGE_JOINED || !p->alive || p->team > 1)
            continue;
        bots_mind& m = bots_minds[id];
        if (server_opts.bots_still) {
            movement_set_keys(id, 0);
            movement_set_buttons(id, 0);
        } else {
            if (now >= m.next_think)
                bots_think(id, now);
            if (m.target >= 0 && server_players[m.target].alive)
                bots_shoot(id, m.target, now);
            if (now >= m.next_action) {
                m.next_action = now + 8 + bots_random() * 12;
                bots_build_or_dig(id);
            }
        }
        if (now >= m.next_chat) {
            m.next_chat = bots_chat_delay(now + 40 + bots_random() * 80);
            chat_say(id, rand() % 4 ? CHAT_ALL : CHAT_TEAM,
                      bots_lines[rand() % (sizeof(bots_lines) / sizeof(bots_lines[0]))]);
        }
    }
}
