#pragma once
// The camera: overview, first person (also the local player's controller),
// spectator flight and the death camera. Main thread only.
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

// (sin(yaw) sin(pitch), cos(pitch), cos(yaw) sin(pitch)).
vec3 camera_direction(void);
// Runs the mode's controller and post-multiplies the view matrix.
void camera_update(float dt);
// The overview (selection mode), as a map or a match begins.
void camera_reset(void);
float camera_fov_current(void);
// The field of view from the settings, held within 30..120 degrees.
void camera_apply_settings(void);
void camera_clamp_angles(void);
// Mouse look from the pointer's moves; with look false the pointer is only
// followed (the leave-game question frees it).
void camera_mouse_move(double x, double y, bool look);
