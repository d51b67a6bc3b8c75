#pragma once
// What the drawing code reads of the match state: team colours, the game
// mode and the objectives. The network session owns the state; these calls
// are the narrow seam through which models, player drawing and the frame
// read it. Positions are in the protocol frame, as they arrive.
#include <cstdint>

enum { NETWORK_MODE_CTF = 0, NETWORK_MODE_TC = 1 };

// Team 0 is the first team, 1 the second; any other team reads as black.
void network_team_color(int team, uint8_t rgb[3]);
int network_gamemode(void);
// Player id carrying the team's intel (team 0 or 1), or -1 while it lies on the ground.
int network_intel_carrier(int team);
// CTF objects: 0 and 1 the teams' intels, 2 and 3 their bases. False for
// an object that has no position (a carried intel, an unknown id).
bool network_ctf_object(int object, float pos[3]);
int network_territory_count(void);
// Territory i (below the count) with its owning team.
bool network_territory(int index, float pos[3], uint8_t* team);

// Stand-in storage until the session keeps the match state itself: the
// state and objective handlers (and tests) write it.
struct network_view_state {
    uint8_t team_color[2][3];
    int gamemode;
    int intel_carrier[2];  // -1: on the ground at intel_pos
    float intel_pos[2][3];
    float base_pos[2][3];
    int territory_count;
    float territory_pos[16][3];
    uint8_t territory_team[16];
};
extern network_view_state network_view;
