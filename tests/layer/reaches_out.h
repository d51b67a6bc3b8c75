#pragma once
// Fixture of the layer check's test: a "core" file that reaches outside the
// core both ways. Never compiled.
#include <cstdint>
#include <GL/gl.h>

#include "map.h"
#include "player.h"
