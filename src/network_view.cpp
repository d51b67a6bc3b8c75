/*
 * Answers queries about team colours, the game mode and objectives from the global network_view,
 * checking team, object and territory numbers before they index its fixed arrays.
 */
#include "network_view.h"

#include <cstring>

// Both carriers start at -1, so until something writes the state the intels count as lying at the
// origin.
network_view_state network_view = {{{0, 0, 0}, {0, 0, 0}}, NETWORK_MODE_CTF, {-1, -1}, {}, {}, 0, {}, {}};

void network_team_color(int team, uint8_t rgb[3]) {
    if (team == 0 || team == 1)
        memcpy(rgb, network_view.team_color[team], 3);
    else
        memset(rgb, 0, 3);
}

int network_gamemode(void) {
    return network_view.gamemode;
}

int network_intel_carrier(int team) {
    if (network_view.gamemode != NETWORK_MODE_CTF || (team != 0 && team != 1))
        return -1;
    return network_view.intel_carrier[team];
}

// On false, pos is left unwritten. The game mode is not consulted here.
bool network_ctf_object(int object, float pos[3]) {
    if (object == 0 || object == 1) {
        if (network_view.intel_carrier[object] >= 0)
            return false;
        memcpy(pos, network_view.intel_pos[object], sizeof(float) * 3);
        return true;
    }
    if (object == 2 || object == 3) {
        memcpy(pos, network_view.base_pos[object - 2], sizeof(float) * 3);
        return true;
    }
    return false;
}

int network_territory_count(void) {
    int n = network_view.territory_count;
    // Clamped to the 16 array slots: a stored 20 reads as 16, a stored -1 as 0.
    return n < 0 ? 0 : (n > 16 ? 16 : n);
}

bool network_territory(int index, float pos[3], uint8_t* team) {
    if (index < 0 || index >= network_territory_count())
        return false;
    memcpy(pos, network_view.territory_pos[index], sizeof(float) * 3);
    *team = network_view.territory_team[index];
    return true;
}
