#pragma once
// The view volume of the frame: extracted from the renderer's matrices once
// the camera is placed, then tested against boxes to skip what is out of
// sight. Render thread only.

// From projection x view x model; call after camera_update.
void frustum_extract(void);
// Box x +- r, y - r .. y + h, z +- r: 0 outside, 1 partly inside, 2 wholly inside.
int frustum_test_box(float x, float y, float z, float r, float h);
