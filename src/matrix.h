#pragma once
// The renderer's own model, view and projection matrices (column-major:
// element (row r, column c) at c * 4 + r). OpenGL only ever receives them by
// loading; the fixed-function matrix stack is never used.

// Frame: set up again for every pass of every frame.
extern float matrix_model[16];
extern float matrix_view[16];
extern float matrix_projection[16];
// Frame: the matrix that every operation below reads and writes.
extern float* matrix_current;
// Frame: the depth of the one save stack shared by the three matrices (a
// pop restores into whichever matrix is current, so callers select the same
// matrix for push and pop); 0 again at the end of every frame.
extern int matrix_stack_top;

void matrix_use(float* m);
void matrix_load(const float* m);
// current = a x current (the operand applies after the current matrix).
void matrix_multiply(const float* a);
void matrix_identity(void);
// The transforms post-multiply: current = current x X.
void matrix_translate(float x, float y, float z);
void matrix_rotate(float angle, float x, float y, float z);
void matrix_scale(float s);
void matrix_scale3(float x, float y, float z);
// Two rotations that turn the local +X axis onto the direction.
void matrix_face_direction(float x, float y, float z);
void matrix_ortho(float left, float right, float bottom, float top, float near, float far);
void matrix_perspective(float fovy, float aspect, float near, float far);
void matrix_look_at(double eye_x, double eye_y, double eye_z, double center_x, double center_y,
                    double center_z, double up_x, double up_y, double up_z);
// v = current x v, then x, y, z divided by the new w (w itself stays undivided).
void matrix_transform_point(float v[4]);
void matrix_push(void);
void matrix_pop(void);
// GL model-view = view x model.
void matrix_apply(void);
// GL projection = matrix_projection (leaves the GL matrix mode at projection).
void matrix_apply_projection(void);
// The 2D pass: projection = orthographic (0, width, 0, height, -1, 1), origin
// bottom-left, one unit a pixel; view and model identity; all uploaded.
void matrix_screen_2d(float width, float height);
