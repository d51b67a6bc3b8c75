// Hit scan: the nearest block or body part along a ray (client side: the
// body parts come from the player drawing transforms).
#include <cmath>

#include "aabb.h"
#include "aabb_scan.h"
#include "camera.h"
#include "player.h"

// Several bits may be set when the ray crosses more than one part; the order of the tests decides.
// Head beats torso, then legs, then arms: 6 gives the head, 12 the legs, and no known bit gives
// -1.
int ray_hit_type(uint8_t parts) {
    if (parts & 2)
        return HIT_HEAD;
    if (parts & 1)
        return HIT_TORSO;
    if (parts & 8)
        return HIT_LEGS;
    if (parts & 4)
        return HIT_ARMS;
    return -1;
}

static void ray_hit_scan_blocks(hit_result* result, float ox, float oy, float oz, float dx, float dy,
                                float dz, float range) {
    ray_hit* hit = ray_march(1, ox, oy, oz, dx, dy, dz);
    // Hits in the two lowest layers, y 0 and 1, do not count as blocks.
    if (!hit || hit->y < 2)
        return;
    float hx = hit->x - ox, hy = hit->y - oy, hz = hit->z - oz;
    // Range is measured horizontally only, so height difference does not use it up, while the
    // stored distance is the full squared length.
    if (hx * hx + hz * hz > range * range)
        return;
    result->type = HIT_RESULT_BLOCK;
    result->x = (float)hit->x;
    result->y = (float)hit->y;
    result->z = (float)hit->z;
    result->prev_x = hit->prev_x;
    result->prev_y = hit->prev_y;
    result->prev_z = hit->prev_z;
    result->distance = hx * hx + hy * hy + hz * hz;
}

// Players more than 45 degrees off the ray are never part-tested.
static bool ray_in_cone(vec3 dir, vec3 to_player) {
    float lengths = vec3_length(dir) * vec3_length(to_player);
    // A zero vector has no angle; such a player is let through to the part test.
    if (lengths == 0.0f)
        return true;
    float c = vec3_dot(dir, to_player) / lengths;
    // Rounding can push the cosine just past 1, where acosf gives NaN and a player dead ahead
    // would be rejected.
    c = fminf(1.0f, fmaxf(-1.0f, c));
    return acosf(c) < 0.785375f;
}

void ray_hit_scan(hit_result* result, int exclude_id, float ox, float oy, float oz, float dx,
                  float dy, float dz, float range, uint8_t part_mask) {
    *result = {};
    result->type = HIT_RESULT_NOTHING;
    // The largest float, so that any player in range wins when no block was hit.
    result->distance = 3.4028235e38f;
    ray_hit_scan_blocks(result, ox, oy, oz, dx, dy, dz, range);

    const float ray[6] = {ox, oy, oz, dx, dy, dz};
    const vec3 origin = {ox, oy, oz}, dir = {dx, dy, dz};
    float best = 1e10f;
    int best_id = -1;
    uint8_t best_parts = 0;
    for (int i = 0; i < 256; i++) {
        player* p = &players[i];
        if (!p->connected || !p->alive || i == exclude_id)
            continue;
        vec3 v = vec3_sub(p->pos, origin);
        float horizontal = v.x * v.x + v.z * v.z;
        if (horizontal >= range * range || !ray_in_cone(dir, v))
            continue;
        // Given a ray, this returns a bit mask of the body parts it meets.
        uint8_t parts = (uint8_t)player_render(p, i, ray, false);
        if ((parts & part_mask) && horizontal < best) {
            best = vec3_dot(v, v);
            best_id = i;
            best_parts = parts;
        }
    }
    // Both distances are squared: a player 9 away (81) wins over a block 10 away (100), and a tie
    // goes to the block.
    if (best_id >= 0 && best <= range * range && best < result->distance) {
        result->type = HIT_RESULT_PLAYER;
        result->x = players[best_id].pos.x;
        result->y = players[best_id].pos.y;
        result->z = players[best_id].pos.z;
        result->distance = best;
        result->player_id = (uint8_t)best_id;
        // All parts hit are reported, including those outside part_mask.
        result->parts = best_parts;
    }
}

void ray_hit_from_player(hit_result* result, int player_id, float range) {
    const player* p = &players[player_id & 255];
    // The local player aims with the camera, the others with their stored orientation.
    vec3 dir = (player_id == local_player_id) ? camera_direction() : p->orientation;
    ray_hit_scan(result, player_id, p->eye.x, p->eye.y + player_eye_offset(p), p->eye.z, dir.x, dir.y,
                 dir.z, range, 255);
}

ray_hit* ray_march_from_camera(int mode) {
    vec3 dir = camera_direction();
    return ray_march(mode, camera.x, camera.y, camera.z, dir.x, dir.y, dir.z);
}
