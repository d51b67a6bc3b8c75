/*
 * Builds 4 x 4 transforms stored column by column, as GL expects, and hands them to GL. Operations
 * work on the matrix that matrix_current points to, so matrix_use comes before them. Translate,
 * rotate, scale and the projection builders multiply on the right: the last call made acts first
 * on a vertex. Nothing reaches GL until matrix_apply or matrix_apply_projection runs.
 */
#include "matrix.h"

#include <GL/glew.h>

#include <cmath>
#include <cstring>

#include "log.h"

float matrix_model[16];
float matrix_view[16];
float matrix_projection[16];
float* matrix_current = matrix_view;
// Frame: the save stack, empty again at the end of every frame.
static float matrix_stack[8][16];
int matrix_stack_top = 0;

static constexpr float matrix_pi = 3.1415927f;

static float matrix_radians(float degrees) {
    return degrees / 180.0f * matrix_pi;
}

// Keeps the pointer, not a copy, so the array must outlive its use as the current matrix.
void matrix_use(float* m) {
    matrix_current = m;
}

// The frustum and model code load the model matrix while it may be current:
// source and target can be the same array.
void matrix_load(const float* m) {
    memmove(matrix_current, m, sizeof(float) * 16);
}

// Unlike the other operations, this puts a on the left in GL terms: a acts after what the current
// matrix already does. With a model matrix current and a view matrix passed in, the result is view
// times model.
void matrix_multiply(const float* a) {
    float out[16];
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) {
            float sum = 0;
            for (int k = 0; k < 4; k++)
                sum += matrix_current[i * 4 + k] * a[k * 4 + j];
            out[i * 4 + j] = sum;
        }
    memcpy(matrix_current, out, sizeof(out));
}

void matrix_identity(void) {
    memset(matrix_current, 0, sizeof(float) * 16);
    matrix_current[0] = matrix_current[5] = matrix_current[10] = matrix_current[15] = 1.0f;
}

// Column c of the current matrix as a pointer to its four rows.
static float* matrix_column(int c) {
    return matrix_current + c * 4;
}

// Only the last column changes. The shift is measured along the current axes, so after a scale by
// 2 a translation by 3 moves 6 units.
void matrix_translate(float x, float y, float z) {
    for (int r = 0; r < 4; r++)
        matrix_column(3)[r] += x * matrix_column(0)[r] + y * matrix_column(1)[r] + z * matrix_column(2)[r];
}

void matrix_rotate(float angle, float x, float y, float z) {
    float len = sqrtf(x * x + y * y + z * z);
    // An axis of zero length has no direction, so the matrix is left alone.
    if (len == 0.0f)
        return;
    if (len != 1.0f) {
        x /= len;
        y /= len;
        z /= len;
    }
    float c = cosf(matrix_radians(angle));
    float s = sinf(matrix_radians(angle));
    float t = 1.0f - c;
    // rot[k][j] = R(row k, column j)
    const float rot[3][3] = {
        {x * x * t + c, x * y * t - z * s, x * z * t + y * s},
        {x * y * t + z * s, y * y * t + c, y * z * t - x * s},
        {x * z * t - y * s, y * z * t + x * s, z * z * t + c},
    };
    // Each new column mixes all three old ones, so they are copied before being overwritten. The
    // fourth column stays, which keeps the origin in place.
    float old[12];
    memcpy(old, matrix_current, sizeof(old));
    for (int j = 0; j < 3; j++)
        for (int r = 0; r < 4; r++)
            matrix_current[j * 4 + r] =
                old[0 * 4 + r] * rot[0][j] + old[1 * 4 + r] * rot[1][j] + old[2 * 4 + r] * rot[2][j];
}

void matrix_scale(float s) {
    // Stops before the last column, so the translation keeps its size.
    for (int i = 0; i < 12; i++)
        matrix_current[i] *= s;
}

void matrix_scale3(float x, float y, float z) {
    for (int r = 0; r < 4; r++) {
        matrix_column(0)[r] *= x;
        matrix_column(1)[r] *= y;
        matrix_column(2)[r] *= z;
    }
}

// Turns the local +x axis toward the given direction: a turn about y for the heading, then one
// about z for the climb. Direction (0, 0, 1) gives -90 degrees about y and no climb; a zero vector
// turns nothing.
void matrix_face_direction(float x, float y, float z) {
    float len = sqrtf(x * x + y * y + z * z);
    if (len != 0.0f) {
        x /= len;
        y /= len;
        z /= len;
    }
    matrix_rotate(-atan2f(z, x) * 180.0f / matrix_pi, 0.0f, 1.0f, 0.0f);
    if (y != 0.0f)
        matrix_rotate(asinf(y) * 180.0f / matrix_pi, 0.0f, 0.0f, 1.0f);
}

// Multiplies onto the current matrix, so a plain projection needs matrix_identity first. With left
// 0 and right 800, x = 400 lands on 0 and x = 800 on 1.
void matrix_ortho(float left, float right, float bottom, float top, float near, float far) {
    float tx = -(right + left) / (right - left);
    float ty = -(top + bottom) / (top - bottom);
    float tz = -(far + near) / (far - near);
    matrix_translate(tx, ty, tz);
    matrix_scale3(2.0f / (right - left), 2.0f / (top - bottom), -2.0f / (far - near));
}

void matrix_perspective(float fovy, float aspect, float near, float far) {
    // The cotangent of half the vertical angle: 90 degrees gives 1, a narrower view a larger
    // magnification.
    float f = 1.0f / tanf(matrix_radians(fovy) / 2.0f);
    for (int r = 0; r < 4; r++) {
        matrix_column(0)[r] *= f / aspect;
        matrix_column(1)[r] *= f;
        // Both new columns depend on the old third one, so the old values are saved before either
        // is written.
        float col2 = matrix_column(2)[r];
        float col3 = matrix_column(3)[r];
        matrix_column(2)[r] = col2 * (far + near) / (near - far) - col3;
        matrix_column(3)[r] = col2 * 2.0f * far * near / (near - far);
    }
}

static void matrix_normalize3(double v[3]) {
    double len = sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A zero vector stays zero instead of turning into NaN.
    if (len != 0.0)
        for (int i = 0; i < 3; i++)
            v[i] /= len;
}

static void matrix_cross3(const double a[3], const double b[3], double out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// The up vector must not be parallel to the viewing direction, or their cross product is zero and
// no sideways axis exists.
void matrix_look_at(double eye_x, double eye_y, double eye_z, double center_x, double center_y,
                    double center_z, double up_x, double up_y, double up_z) {
    double f[3] = {center_x - eye_x, center_y - eye_y, center_z - eye_z};
    double up[3] = {up_x, up_y, up_z};
    matrix_normalize3(f);
    matrix_normalize3(up);
    double s[3], u[3];
    matrix_cross3(f, up, s);
    matrix_normalize3(s);
    matrix_cross3(s, f, u);
    float old[12];
    memcpy(old, matrix_current, sizeof(old));
    for (int j = 0; j < 3; j++)
        for (int r = 0; r < 4; r++)
            matrix_current[j * 4 + r] =
                (float)(s[j] * old[0 * 4 + r] + u[j] * old[1 * 4 + r] - f[j] * old[2 * 4 + r]);
    // Called last, so it acts first: the eye moves to the origin before the world is turned around
    // it.
    matrix_translate((float)-eye_x, (float)-eye_y, (float)-eye_z);
}

// The caller sets v[3] to 1 for a position. A direction with 0 would give a zero divisor under a
// matrix without perspective. On return v[3] holds the divisor, not 1.
void matrix_transform_point(float v[4]) {
    float out[4];
    for (int r = 0; r < 4; r++)
        out[r] = matrix_current[0 * 4 + r] * v[0] + matrix_current[1 * 4 + r] * v[1] +
                 matrix_current[2 * 4 + r] * v[2] + matrix_current[3 * 4 + r] * v[3];
    v[0] = out[0] / out[3];
    v[1] = out[1] / out[3];
    v[2] = out[2] / out[3];
    v[3] = out[3];
}

void matrix_push(void) {
    // Valid slots are 0 to 7, so the eighth nested push is the last that fits.
    if (matrix_stack_top > 7) {
        LOG_FATAL("Matrix stack overflow!");
        return;
    }
    memcpy(matrix_stack[matrix_stack_top], matrix_current, sizeof(float) * 16);
    matrix_stack_top++;
}

void matrix_pop(void) {
    if (matrix_stack_top < 1) {
        LOG_FATAL("Matrix stack underflow!");
        return;
    }
    matrix_stack_top--;
    // Restores into whichever matrix is current now; the one that was pushed must be selected
    // again before this call.
    memcpy(matrix_current, matrix_stack[matrix_stack_top], sizeof(float) * 16);
}

void matrix_apply(void) {
    glMatrixMode(GL_MODELVIEW);
    // GL multiplies on the right, giving view times model: a vertex passes through the model
    // matrix first.
    glLoadMatrixf(matrix_view);
    glMultMatrixf(matrix_model);
}

void matrix_apply_projection(void) {
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(matrix_projection);
}

// Overwrites all three matrices and leaves the model matrix current. One unit is 1/width or
// 1/height of the viewport, with the origin at the bottom left.
void matrix_screen_2d(float width, float height) {
    matrix_use(matrix_projection);
    matrix_identity();
    matrix_ortho(0, width, 0, height, -1, 1);
    matrix_apply_projection();
    matrix_use(matrix_view);
    matrix_identity();
    matrix_use(matrix_model);
    matrix_identity();
    matrix_apply();
}
