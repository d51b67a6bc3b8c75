/*
 * Small by-value vector helpers: the arguments stay unchanged and the result is a new value, with
 * vec3_length built on vec3_dot of a vector with itself.
 */
#pragma once
// Three floats, for positions, directions and velocities.
#include <cmath>

struct vec3 {
    float x, y, z;
};

inline vec3 vec3_add(vec3 a, vec3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline vec3 vec3_sub(vec3 a, vec3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline vec3 vec3_scale(vec3 a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}
inline float vec3_dot(vec3 a, vec3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline float vec3_length(vec3 a) {
    return sqrtf(vec3_dot(a, a));
}
