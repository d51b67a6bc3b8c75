// The matrix module's math (no GL) and the GL version choice.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "gfx.h"
#include "matrix.h"

namespace {

using mat = std::array<float, 16>;

// Returns a copy, so a test can keep a result while it goes on changing the matrix that
// matrix_current points to.
mat current() {
    mat m;
    memcpy(m.data(), matrix_current, sizeof(float) * 16);
    return m;
}

// Elements are stored column by column, so index i is row i % 4 of column i / 4, and the
// translation sits in elements 12 to 14. The failure text names the place that way.
void expect_near(const mat& got, const mat& want, float eps = 1e-5f) {
    for (int i = 0; i < 16; i++)
        EXPECT_NEAR(got[i], want[i], eps) << "element " << i << " (row " << i % 4 << ", column " << i / 4 << ")";
}

constexpr mat identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A matrix with no zero element, so that every column matters.
mat dense() {
    mat m;
    for (int i = 0; i < 16; i++)
        m[i] = 0.5f + i * 0.25f;
    return m;
}

// The matrices and their stack are globals. Resetting the top of the stack keeps pushes of an
// earlier test from using up room in the next one.
struct MatrixTest : ::testing::Test {
    void SetUp() override {
        matrix_stack_top = 0;
        matrix_use(matrix_model);
        matrix_identity();
    }
};

// The stack holds eight entries. Each push saves a different x translation, 0 to 7, so every pop
// can be matched to its push.
TEST_F(MatrixTest, StackOverflowAndUnderflowLeaveEverythingUnchanged) {
    for (int i = 0; i < 8; i++) {
        matrix_identity();
        matrix_translate((float)i, 0, 0);
        matrix_push();
    }
    matrix_identity();
    // 100 is none of the saved values, so a change made by the failing ninth push would be
    // noticed.
    matrix_translate(100, 0, 0);
    testing::internal::CaptureStderr();
    matrix_push();
    std::string overflow = testing::internal::GetCapturedStderr();
    EXPECT_NE(overflow.find("Matrix stack overflow!"), std::string::npos);
    EXPECT_EQ(matrix_stack_top, 8);
    EXPECT_FLOAT_EQ(matrix_current[12], 100) << "an overflowing push must not touch the current matrix";

    for (int i = 7; i >= 0; i--) {
        matrix_pop();
        EXPECT_FLOAT_EQ(matrix_current[12], (float)i) << "pops restore in reverse order";
    }
    testing::internal::CaptureStderr();
    matrix_pop();
    std::string underflow = testing::internal::GetCapturedStderr();
    EXPECT_NE(underflow.find("Matrix stack underflow!"), std::string::npos);
    EXPECT_EQ(matrix_stack_top, 0);
    EXPECT_FLOAT_EQ(matrix_current[12], 0) << "an underflowing pop leaves the current matrix";
}

// The stack stores bare matrices and does not remember where they came from. A push from the model
// matrix followed by a pop with the view matrix selected therefore overwrites the view matrix, so
// callers must select the right one before popping.
TEST_F(MatrixTest, PopRestoresIntoWhicheverMatrixIsCurrent) {
    matrix_translate(3, 4, 5);
    matrix_push();
    matrix_use(matrix_view);
    matrix_identity();
    matrix_pop();
    EXPECT_FLOAT_EQ(matrix_view[12], 3);
    EXPECT_FLOAT_EQ(matrix_view[14], 5);
}

TEST_F(MatrixTest, RotateAxisLengthRules) {
    // A dense matrix is used because a rotation that mishandled a column could go unnoticed on an
    // identity.
    matrix_load(dense().data());
    matrix_rotate(37, 0, 0, 0);
    expect_near(current(), dense());

    matrix_load(dense().data());
    matrix_rotate(37, 0, 1, 0);
    mat unit = current();
    // An axis of length 2 has to give the same result as one of length 1, so the axis is
    // normalised. The zero axis above cannot be, and leaves the matrix unchanged.
    matrix_load(dense().data());
    matrix_rotate(37, 0, 2, 0);
    expect_near(current(), unit);
}

TEST_F(MatrixTest, RotateMatchesTheFixedFunctionRotation) {
    // 90 degrees about z turns +x into +y.
    matrix_rotate(90, 0, 0, 1);
    float p[4] = {1, 0, 0, 1};
    matrix_transform_point(p);
    EXPECT_NEAR(p[0], 0, 1e-6);
    EXPECT_NEAR(p[1], 1, 1e-6);
    EXPECT_NEAR(p[2], 0, 1e-6);
    // 90 degrees about x turns +y into +z.
    matrix_identity();
    matrix_rotate(90, 1, 0, 0);
    float q[4] = {0, 1, 0, 1};
    matrix_transform_point(q);
    EXPECT_NEAR(q[1], 0, 1e-6);
    EXPECT_NEAR(q[2], 1, 1e-6);
}

TEST_F(MatrixTest, FaceDirectionTurnsPlusXOntoTheDirection) {
    struct Case {
        float x, y, z;
    };
    // The directions need not be unit length: (3, -4, 0) has length 5 and must turn +x onto (0.6,
    // -0.8, 0). The two vertical ones have no horizontal part to take a heading from.
    const Case cases[] = {{0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {1, 1, 1}, {3, -4, 0}, {0, -2, 0}};
    for (const Case& c : cases) {
        matrix_identity();
        matrix_face_direction(c.x, c.y, c.z);
        float p[4] = {1, 0, 0, 1};
        matrix_transform_point(p);
        float len = sqrtf(c.x * c.x + c.y * c.y + c.z * c.z);
        EXPECT_NEAR(p[0], c.x / len, 1e-5) << c.x << "," << c.y << "," << c.z;
        EXPECT_NEAR(p[1], c.y / len, 1e-5) << c.x << "," << c.y << "," << c.z;
        EXPECT_NEAR(p[2], c.z / len, 1e-5) << c.x << "," << c.y << "," << c.z;
    }
    // Straight up: no turn about y (atan2(0, 0) = 0), then +90 about z.
    matrix_identity();
    matrix_face_direction(0, 1, 0);
    mat up = current();
    // The whole matrix is compared here because the image of +x alone would not show a roll around
    // the direction.
    matrix_identity();
    matrix_rotate(0, 0, 1, 0);
    matrix_rotate(90, 0, 0, 1);
    expect_near(up, current());
}

TEST_F(MatrixTest, TranslateScaleAndMultiplyCompose) {
    // The call made last acts on the point first: (1, 1, 1) is scaled to (2, 2, 2) and then moved
    // to (3, 4, 5).
    matrix_translate(1, 2, 3);
    matrix_scale(2);
    float p[4] = {1, 1, 1, 1};
    matrix_transform_point(p);
    EXPECT_FLOAT_EQ(p[0], 3);
    EXPECT_FLOAT_EQ(p[1], 4);
    EXPECT_FLOAT_EQ(p[2], 5);

    matrix_identity();
    matrix_scale3(1, 2, 3);
    float q[4] = {1, 1, 1, 1};
    matrix_transform_point(q);
    EXPECT_FLOAT_EQ(q[1], 2);
    EXPECT_FLOAT_EQ(q[2], 3);

    // Multiply applies its operand after the current matrix: A x current.
    matrix_identity();
    matrix_translate(10, 0, 0);
    mat a = current();
    matrix_identity();
    matrix_scale(2);
    // In this order the x of 1 becomes 1 x 2 + 10 = 12; the other way round it would be (1 + 10) x
    // 2 = 22.
    matrix_multiply(a.data());
    float r[4] = {1, 0, 0, 1};
    matrix_transform_point(r);
    EXPECT_FLOAT_EQ(r[0], 12) << "scale first, then translate";
}

TEST_F(MatrixTest, ProjectionsAgainstKnownMatrices) {
    // With aspect 2, near 1 and far 3: element 0 is f / 2 = 0.5, element 10 is (3 + 1) / (1 - 3) =
    // -2 and element 14 is 2 x 3 x 1 / (1 - 3) = -3.
    matrix_perspective(90, 2, 1, 3);
    // f = 1 / tan(45 deg) = 1.
    expect_near(current(), {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, -2, -1, 0, 0, -3, 0});

    matrix_identity();
    // Maps x from 0..800 and y from 0..600 onto -1..1, which gives the scales 2 / 800 and 2 / 600
    // and the offsets of -1.
    matrix_ortho(0, 800, 0, 600, -1, 1);
    expect_near(current(), {2.0f / 800, 0, 0, 0, 0, 2.0f / 600, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1});
}

TEST_F(MatrixTest, LookAtAgainstKnownMatrices) {
    // From (1, 2, 3) towards -z with y up: a pure translation.
    matrix_look_at(1, 2, 3, 1, 2, 2, 0, 1, 0);
    expect_near(current(), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, -2, -3, 1});

    // From the origin towards +x: world +x becomes eye -z, world -z eye -x.
    matrix_identity();
    // The up vector has length 3 on purpose of the check: the expected matrix is still a pure
    // rotation, so its length must not matter.
    matrix_look_at(0, 0, 0, 5, 0, 0, 0, 3, 0);
    expect_near(current(), {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1});
}

TEST_F(MatrixTest, TransformPointKeepsUndividedW) {
    // With this projection w' is -z, so the point at z = -2 comes back divided by 2 while w itself
    // keeps the value 2.
    matrix_perspective(90, 1, 1, 3);
    float p[4] = {0, 0, -2, 1};
    matrix_transform_point(p);
    EXPECT_FLOAT_EQ(p[3], 2);
    EXPECT_FLOAT_EQ(p[2], 0.5f) << "z' / w' of (-(-2) * 2 - 3) / 2";

    // w' = 0: x, y, z are not finite and w comes back as 0.
    float q[4] = {1, 1, 0, 1};
    // A point in the camera's own plane has w' = 0, and the division is carried out all the same.
    // Callers have to look at w before they use x, y or z.
    matrix_transform_point(q);
    EXPECT_FALSE(std::isfinite(q[0]));
    EXPECT_FALSE(std::isfinite(q[1]));
    EXPECT_FALSE(std::isfinite(q[2]));
    EXPECT_EQ(q[3], 0);
}

TEST(GfxVersion, MajorVersionPicksBuffersAboveOne) {
    struct Case {
        const char* version;
        int major;
    };
    // The number before the first dot is what counts, whatever text follows. An empty or null
    // string gives 0, which is not above one.
    const Case cases[] = {{"1.5.0", 1}, {"1.4 Mesa", 1}, {"2.0", 2}, {"2.1 Mesa 22.3.6", 2},
                          {"4.6.0 NVIDIA", 4}, {"", 0}, {nullptr, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(gfx_version_major(c.version), c.major) << (c.version ? c.version : "(null)");
}

}  // namespace
