/*
 * Runs a single vote at a time, held in one static record. votekick_start fills the record,
 * votekick_vote writes ballots into it, and votekick_decide recounts after each change to see
 * whether the vote has passed or can no longer pass. Who may decide is worked out afresh from the
 * player table on each count, so joins, leaves and team changes shift the majority needed. Every
 * ending goes through votekick_end, which wipes the record.
 */
#include "votekick.h"

#include <arpa/inet.h>
#include <enet/enet.h>

#include <cstdio>

#include "bans.h"
#include "chat.h"
#include "join.h"
#include "log.h"
#include "moderation.h"
#include "server.h"

// The vote under way, if any: wiped when it ends (votekick_end).
struct votekick_state {
    bool active;
    int target;
    int caller;
    // On the same clock as the `now` given to votekick_tick.
    double ends_at;
    std::string reason;
    int8_t vote[256];  // 1 yes, -1 no, 0 none
};
static votekick_state votekick = {};

bool votekick_active(void) {
    return votekick.active;
}

// A strict majority: 5 voters need 3, 4 also need 3, and a single voter needs 1.
int votekick_needed(int voters) {
    return voters / 2 + 1;
}

// The players who decide: the target's opponents, humans in the match.
static bool votekick_decides(int id) {
    const server_player& p = server_players[id];
    const server_player& t = server_players[votekick.target];
    if (id == votekick.target || p.stage != STAGE_JOINED || p.bot)
        return false;
    // Teams 0 and 1 oppose each other, so 1 - team is the other side; a target with a higher
    // number is judged by everyone.
    return t.team < 2 ? p.team == 1 - t.team : true;
}

int votekick_voters(void) {
    int n = 0;
    for (int id = 0; id < 256; id++)
        n += votekick.active && votekick_decides(id);
    return n;
}

// Only ballots of players who may decide now are counted, so a yes from someone who has since
// changed to the target's team drops out.
static void votekick_count(int* yes, int* no) {
    *yes = *no = 0;
    for (int id = 0; id < 256; id++) {
        if (!votekick_decides(id))
            continue;
        *yes += votekick.vote[id] > 0;
        *no += votekick.vote[id] < 0;
    }
}

static void votekick_end(void) {
    votekick = votekick_state{};
}

static void votekick_pass(void) {
    // Copied because votekick_end wipes the record before join_refuse needs the id.
    int target = votekick.target;
    server_player* t = &server_players[target];
    char line[160];
    snprintf(line, sizeof(line), "The vote passes: %s is kicked and barred for %d minutes", t->name,
             VOTEKICK_BAR_MINUTES);
    chat_system(line);
    if (t->peer) {
        // ENet keeps the address in network byte order, while the ban functions get it in host
        // order.
        uint32_t address = ntohl(t->peer->address.host);
        int64_t now = moderation_wall_clock();
        bans_add(address, 32, now + VOTEKICK_BAR_MINUTES * 60, "votekick: " + votekick.reason, now);
        LOG_INFO("votekick: %s barred until %s", bans_address_text(address, 32).c_str(),
                 bans_time_text(now + VOTEKICK_BAR_MINUTES * 60).c_str());
    }
    // The vote ends before the player is removed, so a votekick_leave for the target finds no vote
    // and announces nothing more.
    votekick_end();
    join_refuse(target, "Votekicked", NETWORK_REASON_KICKED);
}

static void votekick_fail(const char* why) {
    char line[160];
    snprintf(line, sizeof(line), "The vote to kick %s fails: %s", server_players[votekick.target].name, why);
    chat_system(line);
    votekick_end();
}

// After every vote: passed, or beyond passing.
static void votekick_decide(void) {
    // The vote fails once the voters who have not said no are too few. Of 5 voters 3 must agree:
    // after 2 no votes 3 are left and it goes on, after a third only 2 are left and it fails.
    int yes, no, voters = votekick_voters();
    votekick_count(&yes, &no);
    if (yes >= votekick_needed(voters))
        votekick_pass();
    else if (voters - no < votekick_needed(voters))
        votekick_fail("not enough yes votes left");
}

bool votekick_start(int caller, int target, const std::string& reason, double now, std::string* reply) {
    if (votekick.active) {
        *reply = "A vote is already under way";
        return false;
    }
    if (target < 0 || target > 255 || server_players[target].stage == STAGE_FREE) {
        *reply = "No such player";
        return false;
    }
    const server_player& t = server_players[target];
    if (target == caller || t.bot) {
        *reply = target == caller ? "You cannot vote yourself out" : "Bots cannot be voted out";
        return false;
    }
    // Must be filled in before the count, since votekick_voters returns 0 while no vote is active
    // and reads the target from here.
    votekick = votekick_state{true, target, caller, now + VOTEKICK_SECONDS, reason, {}};
    int voters = votekick_voters();
    if (voters == 0) {
        votekick_end();
        *reply = "Nobody is there to decide the vote";
        return false;
    }
    char line[200];
    snprintf(line, sizeof(line), "%s calls a vote to kick %s (%s): %s, say /yes or /no within %.0f s, %d needed",
             server_players[caller].name, t.name, reason.c_str(), t.team < 2 ? "the other team" : "everyone",
             VOTEKICK_SECONDS, votekick_needed(voters));
    chat_system(line);
    LOG_INFO("votekick: player %d (%s) against player %d (%s): %s", caller, server_players[caller].name, target,
             t.name, reason.c_str());
    // A caller on the target's own team may start the vote but casts no ballot. A caller who is
    // the only voter passes it at once, before this function returns.
    if (votekick_decides(caller)) {
        votekick.vote[caller] = 1;
        votekick_decide();
    }
    *reply = "";
    return true;
}

void votekick_vote(int id, bool yes, std::string* reply) {
    if (!votekick.active) {
        *reply = "No vote is under way";
        return;
    }
    if (!votekick_decides(id)) {
        *reply = "This vote is not yours to decide";
        return;
    }
    // Overwrites an earlier ballot, so a player may change their mind while the vote runs.
    votekick.vote[id] = yes ? 1 : -1;
    int y, n;
    // The tally is taken before votekick_decide, which may end the vote and wipe the ballots.
    votekick_count(&y, &n);
    char line[64];
    snprintf(line, sizeof(line), "Counted: %d yes, %d no of %d", y, n, votekick_voters());
    *reply = line;
    votekick_decide();
}

void votekick_tick(double now) {
    if (votekick.active && now >= votekick.ends_at)
        votekick_fail("time is up");
}

void votekick_leave(int id) {
    if (!votekick.active)
        return;
    if (id == votekick.target) {
        chat_system("The vote ends: its player has left");
        votekick_end();
        return;
    }
    // Otherwise the next player in this slot would inherit the ballot.
    votekick.vote[id] = 0;
    // Voters are counted by stage, so the leaving player drops out of the total only once the slot
    // is no longer STAGE_JOINED.
    if (votekick_voters() == 0)
        votekick_fail("nobody is left to decide it");
    else
        votekick_decide();
}

// Drops a running vote without a chat message or a kick.
void votekick_reset(void) {
    votekick_end();
}
