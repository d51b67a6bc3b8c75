/*
 * Derives the six planes of the view volume from the renderer's matrices and sorts boxes against
 * them. frustum_extract fills the shared plane table and frustum_test_box reads it, so a test
 * answers for the last extraction, not for matrices changed since.
 */
#include "frustum.h"

#include <cmath>

#include "matrix.h"

// Frame: planes (a, b, c, d), unit normal pointing into the view volume,
// from the matrices of the last frustum_extract.
static float frustum_planes[6][4];

static void frustum_plane(int index, const float m[16], int row, float sign) {
    float* p = frustum_planes[index];
    // In clip space a point is inside when w + x > 0 and w - x > 0, likewise for y and z; sign
    // picks the side.
    p[0] = m[3] + sign * m[row];
    p[1] = m[7] + sign * m[4 + row];
    p[2] = m[11] + sign * m[8 + row];
    p[3] = m[15] + sign * m[12 + row];
    float len = sqrtf(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    if (len > 0)
        for (int i = 0; i < 4; i++)
            p[i] /= len;
}

void frustum_extract(void) {
    float m[16];
    matrix_push();
    matrix_load(matrix_model);
    matrix_multiply(matrix_view);
    matrix_multiply(matrix_projection);
    for (int i = 0; i < 16; i++)
        m[i] = matrix_current[i];
    matrix_pop();
    for (int row = 0; row < 3; row++) {
        frustum_plane(row * 2, m, row, -1.0f);
        frustum_plane(row * 2 + 1, m, row, 1.0f);
    }
}

int frustum_test_box(float x, float y, float z, float r, float h) {
    const float xs[2] = {x - r, x + r};
    const float ys[2] = {y - r, y + h};
    const float zs[2] = {z - r, z + r};
    bool inside = true;
    for (const float* p : frustum_planes) {
        int in_front = 0;
        for (int c = 0; c < 8; c++)
            if (p[0] * xs[c & 1] + p[1] * ys[(c >> 1) & 1] + p[2] * zs[c >> 2] + p[3] > 0)
                in_front++;
        // All eight corners behind one plane prove the box is out. A box near a corner of the
        // volume may be outside yet behind no single plane, and then gives 1.
        if (in_front == 0)
            return 0;
        if (in_front < 8)
            inside = false;
    }
    return inside ? 2 : 1;
}
