#pragma once
// The camera: overview, first person (also the local player's controller),
// spectator flight and the death camera; the view frustum and its box test.
// Main thread only.
#include <cstdint>

#include "vec3.h"

enum { CAM_SELECTION = 0, CAM_FIRST_PERSON = 1, CAM_SPECTATOR = 2, CAM_DEATH = 3 };

extern float camera_x, camera_y, camera_z;
// Pitch in radians: 0 straight up, pi straight down; kept in [0.005, 3.14].
extern float camera_rot_x;
// Yaw in radians, kept in [0, 6.283).
extern float camera_rot_y;
extern float camera_fov;
extern uint8_t camera_mode;
extern float camera_speed;
extern float camera_size;
extern float camera_height;
extern float camera_movement_x, camera_movement_y, camera_movement_z;
extern float camera_velocity[3];
extern int camera_follow_id;
extern float camera_follow_distance;
// Nearest player under the crosshair: part -1 none, 0 torso, 1 head, 2 arms, 3 legs.
extern int camera_target_player;
extern int camera_target_part;
extern float camera_target_distance;
// Planes (a, b, c, d), unit normal pointing into the view volume.
extern float camera_frustum[6][4];

// (sin(yaw) sin(pitch), cos(pitch), cos(yaw) sin(pitch)).
vec3 camera_direction(void);
// Runs the mode's controller and post-multiplies the view matrix.
void camera_update(float dt);
float camera_fov_current(void);
// The field of view from the settings, held within 30..120 degrees.
void camera_apply_settings(void);
void camera_clamp_angles(void);
// Mouse look from the pointer's moves; with look false the pointer is only
// followed (the leave-game question frees it).
void camera_mouse_move(double x, double y, bool look);
// From projection x view x model; call after camera_update.
void frustum_extract(void);
// Box x +- r, y - r .. y + h, z +- r: 0 outside, 1 partly inside, 2 wholly inside.
int frustum_test_box(float x, float y, float z, float r, float h);
// qsort comparator of chunk origins (two ints: x and z in blocks), nearest
// centre first; differences below one square block compare equal.
int camera_chunk_compare(const void* a, const void* b);
