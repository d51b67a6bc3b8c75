#pragma once
// Fixture of the layer check's test: a "render" file that reaches up to a
// screen, the network and the weapons, beside headers it may use. Never
// compiled.
#include "camera.h"
#include "hud_game.h"
#include "map.h"
#include "network.h"
#include "weapon.h"
