#pragma once
// The client's hit scan over the core's rays and boxes: the body parts come
// from the player drawing, so this half of the ray code is the client's.
#include <cstdint>

#include "aabb.h"

enum : uint8_t { HIT_RESULT_NOTHING = 0, HIT_RESULT_BLOCK = 1, HIT_RESULT_PLAYER = 2 };

struct hit_result {
    uint8_t type;  // HIT_RESULT_*
    float x, y, z;
    float distance;
    int prev_x, prev_y, prev_z;
    uint8_t player_id;
    uint8_t parts;  // 1 torso, 2 head, 4 arms, 8 legs
};

// Hit scan (client): the nearest block or player body part along a ray.
// exclude_id < 0 excludes nobody; part_mask selects the parts that count
// (1 torso, 2 head, 4 arms, 8 legs; 255 all).
void ray_hit_scan(hit_result* result, int exclude_id, float ox, float oy, float oz, float dx,
                  float dy, float dz, float range, uint8_t part_mask);
// From the player's head along the camera direction (local player) or its orientation.
void ray_hit_from_player(hit_result* result, int player_id, float range);
ray_hit* ray_march_from_camera(int mode);
// Hit type (HIT_*) of a set of parts: head, else torso, else legs, else arms, else -1.
int ray_hit_type(uint8_t parts);
