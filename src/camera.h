#pragma once
// The camera: overview, first person (also the local player's controller),
// spectator flight and the death camera. Main thread only.
#include <cstdint>

#include "vec3.h"

enum { CAM_SELECTION = 0, CAM_FIRST_PERSON = 1, CAM_SPECTATOR = 2, CAM_DEATH = 3 };

struct camera_state {
    // Frame: where the view is (render frame) and where it looks, moved by
    // the mode's controller every frame, set by a spawn.
    float x = 256, y = 60, z = 256;
    float rot_x = 1.79f;  // pitch in radians: 0 straight up, pi straight down; kept in [0.005, 3.14]
    float rot_y = 2.04f;  // yaw in radians, kept in [0, 6.283)
    // Program: the field of view from the settings; the spectator's speed and box.
    float fov = 70;
    float speed = 32;
    float size = 0.8f;
    float height = 0.8f;
    // Map: CAM_*; the overview at every map and match start, then set by a spawn or a death.
    uint8_t mode = CAM_SPECTATOR;
    // Frame: the spectator's step and the listener's velocity.
    float movement_x = 0, movement_y = 0, movement_z = 0;
    float velocity[3] = {0, 0, 0};
    // Match: the player the death camera follows and its distance.
    int follow_id = 0;
    float follow_distance = 0;
    // Program: set while a demo plays. Driven: the view stands where x, y, z
    // and the angles say (the recorder's view), no controller moves it and
    // no key or button is read. follow_any: the death camera follows any
    // connected player, not only team mates.
    bool driven = false;
    bool follow_any = false;
    // Frame: nearest player under the crosshair: part -1 none, 0 torso, 1 head, 2 arms, 3 legs.
    int target_player = 0;
    int target_part = -1;
    float target_distance = 1024;
};
// Program: the one camera (the fields say how long each part lasts).
extern camera_state camera;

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
