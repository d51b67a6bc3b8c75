// Server-side players, so a lone client sees a live match: they walk the
// terrain with the players' physics toward the objective, jump over what
// blocks them, now and then build or dig, chat, and shoot at enemies they
// can see. To clients they are ordinary players (spawns, updates, inputs,
// kills); they never send packets, the server acts for them.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log.h"
#include "server.h"

// Per-bot mind, beside the player record; reset when a bot is added.
struct bot_mind {
    double next_think;
    float heading;  // radians in the horizontal plane
    int target;     // player id or -1
    double stuck_since;
    double next_action;
    double next_chat;
    float aim_error;
    double next_shot;
};
static bot_mind bot_minds[256];

static const char* const bot_lines[] = {
    "anyone seen their intel?", "hold the middle!", "nice shot", "building a wall here",
    "watch the hill", "push now!", "they are coming around the left", "gg",
};

static float bot_random(void) {
    return (float)rand() / (float)RAND_MAX;
}

// When the next chat line is due: `usual` unless --bot-chat sets a mean
// (spread evenly over half to one and a half of it).
static double bot_chat_delay(double usual) {
    int mean = server_opts.bot_chat_seconds;
    return mean > 0 ? server_now() + mean * (0.5 + bot_random()) : usual;
}

static int bot_team_count(uint8_t team) {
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
        p->team = bot_team_count(TEAM_1) <= bot_team_count(TEAM_2) ? TEAM_1 : TEAM_2;
        p->weapon = (uint8_t)(rand() % 3);
        p->color = {(uint8_t)(64 + rand() % 160), (uint8_t)(64 + rand() % 160), (uint8_t)(64 + rand() % 160)};
        snprintf(p->name, sizeof(p->name), "Bot%d", id);
        bot_mind& m = bot_minds[id];
        m = bot_mind{};
        m.target = -1;
        m.heading = p->team == TEAM_1 ? 0.0f : 3.14159f;
        m.next_chat = bot_chat_delay(server_now() + 20 + bot_random() * 60);
        m.next_action = server_now() + 5 + bot_random() * 10;
        game_join(id);
    }
}

static int bot_find_target(int id) {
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
static vec3 bot_goal(int id) {
    server_player* p = &server_players[id];
    const PacketCtfState& ctf = game_ctf();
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
    const PacketTcState& tc = game_tc();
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
static void bot_shoot(int id, int target, double now) {
    server_player* p = &server_players[id];
    bot_mind& m = bot_minds[id];
    if (p->gun.reloading)
        return;
    if (p->gun.magazine <= 0) {
        game_set_buttons(id, 0);
        if (p->gun.reserve > 0)
            game_reload(id, -1, -1);
        return;
    }
    game_set_buttons(id, INPUT_BUTTON_PRIMARY);
    if (now < m.next_shot)
        return;
    m.next_shot = now + game_shot_delay(p->weapon);
    server_player* t = &server_players[target];
    vec3 aim = vec3_sub(t->pos, p->pos);
    float d = vec3_length(aim);
    if (d > 1e-3f)
        p->orientation = vec3_scale(aim, 1.0f / d);
    float chance = 0.45f - d / 200.0f;
    if (bot_random() > chance) {
        rules_gun_fire(&p->gun, p->weapon, now);  // a miss costs its round too
        return;
    }
    float r = bot_random();
    uint8_t part = r < 0.12f ? HIT_HEAD : (r < 0.6f ? HIT_TORSO : (r < 0.8f ? HIT_ARMS : HIT_LEGS));
    // The bot holds its gun and aims at the target, so the ordinary checks pass.
    game_fire(id, target, part);
}

static void bot_build_or_dig(int id) {
    server_player* p = &server_players[id];
    int x = (int)(p->pos.x + cosf(bot_minds[id].heading) * 2);
    int y = (int)(p->pos.y + sinf(bot_minds[id].heading) * 2);
    int feet = (int)(p->pos.z + 2.0f);
    if (feet + 1 >= 62 || x < 0 || y < 0 || x >= 512 || y >= 512)
        return;  // in the water or at the edge: nothing to build on
    if (rand() % 2) {
        game_set_held_item(id, TOOL_BLOCK);
        game_block_edit(id, PacketBlockEdit{(uint8_t)id, BLOCK_BUILD, x, y, feet});
    } else {
        game_set_held_item(id, TOOL_SPADE);
        game_block_edit(id, PacketBlockEdit{(uint8_t)id, BLOCK_DESTROY, x, y, feet + 1});
    }
    game_set_held_item(id, TOOL_GUN);
}

static void bot_think(int id, double now) {
    server_player* p = &server_players[id];
    bot_mind& m = bot_minds[id];
    m.next_think = now + 0.2f;
    m.target = bot_find_target(id);
    vec3 look;
    uint8_t keys = INPUT_KEY_UP;
    if (m.target >= 0) {
        const server_player& t = server_players[m.target];
        look = vec3_sub(t.pos, p->pos);
        if (fabsf(m.aim_error) < 1e-6f || bot_random() < 0.2f)
            m.aim_error = (bot_random() - 0.5f) * 0.04f;
        float dist = vec3_length(look);
        keys = dist > 25 ? INPUT_KEY_UP : ((int)(now * 0.7f + id) % 2 ? INPUT_KEY_LEFT : INPUT_KEY_RIGHT);
        m.heading = atan2f(look.y, look.x) + m.aim_error;
        look.z += m.aim_error * dist;
    } else {
        vec3 goal = bot_goal(id);
        float wanted = atan2f(goal.y - p->pos.y, goal.x - p->pos.x);
        if (hypotf(goal.x - p->pos.x, goal.y - p->pos.y) < 3)
            wanted = m.heading + 1.5f;
        // The short way round: straight behind, atan2 flips between +pi and -pi.
        float turn = remainderf(wanted - m.heading, 6.2831853f);
        m.heading += turn * 0.3f + (bot_random() - 0.5f) * 0.2f;
        look = {cosf(m.heading), sinf(m.heading), 0.05f};
        game_set_buttons(id, 0);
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
            m.heading += 1.5f + bot_random() * 3.0f;
            m.stuck_since = 0;
        }
    } else {
        m.stuck_since = 0;
    }
    if (!p->airborne && bot_random() < 0.02f)
        keys |= INPUT_KEY_JUMP;
    game_set_keys(id, keys);
}

void bots_tick(float dt) {
    (void)dt;
    double now = server_now();
    for (int id = 0; id < 256; id++) {
        server_player* p = &server_players[id];
        if (!p->bot || p->stage != STAGE_JOINED || !p->alive || p->team > 1)
            continue;
        bot_mind& m = bot_minds[id];
        if (server_opts.bots_still) {
            game_set_keys(id, 0);
            game_set_buttons(id, 0);
        } else {
            if (now >= m.next_think)
                bot_think(id, now);
            if (m.target >= 0 && server_players[m.target].alive)
                bot_shoot(id, m.target, now);
            if (now >= m.next_action) {
                m.next_action = now + 8 + bot_random() * 12;
                bot_build_or_dig(id);
            }
        }
        if (now >= m.next_chat) {
            m.next_chat = bot_chat_delay(now + 40 + bot_random() * 80);
            game_chat(id, rand() % 4 ? CHAT_ALL : CHAT_TEAM,
                      bot_lines[rand() % (sizeof(bot_lines) / sizeof(bot_lines[0]))]);
        }
    }
}
