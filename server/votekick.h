#pragma once
// Players' votes to bar a player: "/votekick ID REASON" starts one (one at
// a time); the target's opponents decide, the human players of the other
// team (every other human player when the target is a spectator), each
// with "/yes" or "/no". More than half of them saying yes within
// VOTEKICK_SECONDS kicks the target and bars its address for
// VOTEKICK_BAR_MINUTES; a vote that can no longer pass, or runs out of
// time, fails. The caller's own vote is a yes when it is one of them.
#include <cstdint>
#include <string>

constexpr double VOTEKICK_SECONDS = 30;
constexpr int VOTEKICK_BAR_MINUTES = 30;

// `now` is the server's clock. False (with why in *reply) when no vote starts.
bool votekick_start(int caller, int target, const std::string& reason, double now, std::string* reply);
void votekick_vote(int id, bool yes, std::string* reply);
// Once a tick: the vote's end when its time is up.
void votekick_tick(double now);
// A slot that is freed: a target that leaves ends the vote, a voter's vote goes.
void votekick_leave(int id);
void votekick_reset(void);
bool votekick_active(void);
// Of the players who decide now: how many there are and how many yes votes pass.
int votekick_voters(void);
int votekick_needed(int voters);
