// CPU renderer for the previews: the engine's matrix operations, cube faces
// of KV6 voxels with the engine's face shades, a z-buffer.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "file.h"
#include "log.h"
#include "preview.h"

// Renders voxel models, quads and lines into a float RGB image on the CPU. Points pass through the
// model matrix into the world, then through the camera's view and projection to pixels, where
// triangles are filled against a depth buffer. Matrices are column-major and each operation
// multiplies on the right, so the operation called last acts on a point first. Images need
// prev_image_make, which sets the depth to a far value before anything is drawn.
prev_mat prev_identity(void) {
    prev_mat m{};
    m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1;
    return m;
}

// The product is built in a separate matrix because callers assign it back to their own left
// operand.
prev_mat prev_mul(const prev_mat& a, const prev_mat& b) {
    prev_mat r{};
    for (int c = 0; c < 4; c++)
        for (int row = 0; row < 4; row++) {
            float v = 0;
            for (int k = 0; k < 4; k++)
                v += a.m[k * 4 + row] * b.m[c * 4 + k];
            r.m[c * 4 + row] = v;
        }
    return r;
}

// The shift follows the matrix's current axes: after a scale by 2, translating by 1 moves 2 units.
void prev_translate(prev_mat* m, float x, float y, float z) {
    prev_mat t = prev_identity();
    t.m[12] = x;
    t.m[13] = y;
    t.m[14] = z;
    *m = prev_mul(*m, t);
}

// Axis-angle rotation. The axis may have any length, and a zero axis leaves the matrix unchanged.
// A turn of 90 degrees about z takes +X to +Y.
void prev_rotate(prev_mat* m, float degrees, float x, float y, float z) {
    float len = std::sqrt(x * x + y * y + z * z);
    if (len == 0)
        return;
    x /= len;
    y /= len;
    z /= len;
    float a = degrees * (float)M_PI / 180.0f, c = std::cos(a), s = std::sin(a);
    prev_mat r = prev_identity();
    r.m[0] = x * x * (1 - c) + c;
    r.m[1] = y * x * (1 - c) + z * s;
    r.m[2] = x * z * (1 - c) - y * s;
    r.m[4] = x * y * (1 - c) - z * s;
    r.m[5] = y * y * (1 - c) + c;
    r.m[6] = y * z * (1 - c) + x * s;
    r.m[8] = x * z * (1 - c) + y * s;
    r.m[9] = y * z * (1 - c) - x * s;
    r.m[10] = z * z * (1 - c) + c;
    *m = prev_mul(*m, r);
}

void prev_scale(prev_mat* m, float s) {
    // Only the three axis columns are scaled. The translation in elements 12 to 14 stays, just as
    // if a scale matrix were multiplied on the right.
    for (int i = 0; i < 12; i++)
        m->m[i] *= s;
}

void prev_point_to(prev_mat* m, float x, float y, float z) {
    float len = std::sqrt(x * x + y * y + z * z);
    if (len > 0) {
        x /= len;
        y /= len;
        z /= len;
    }
    // Heading first, then elevation; multiplied on the right, the elevation acts on the point
    // first, while +X still lies in the plane of the z turn. For (0, 0, 1) the heading is -90
    // degrees, which takes +X to +Z. A zero vector gives no turn at all.
    prev_rotate(m, -std::atan2(z, x) * 180.0f / (float)M_PI, 0, 1, 0);
    if (y != 0)
        prev_rotate(m, std::asin(y) * 180.0f / (float)M_PI, 0, 0, 1);
}

void prev_face(prev_mat* m, float x, float y, float z) {
    prev_point_to(m, x, y, z);
    // This turn acts before the pointing: it carries local +Z onto +X, which prev_point_to has
    // already aimed.
    prev_rotate(m, 90, 0, 1, 0);
}

// The input is taken as a point with w = 1, so the translation is always added; directions need a
// matrix with it cleared.
void prev_transform(const prev_mat& m, const float in[3], float out[4]) {
    for (int r = 0; r < 4; r++)
        out[r] = m.m[r] * in[0] + m.m[4 + r] * in[1] + m.m[8 + r] * in[2] + m.m[12 + r];
}

bool prev_model_load(prev_model* m, const std::string& path, float scale) {
    m->loaded = false;
    m->scale = scale;
    size_t slash = path.rfind('/');
    m->name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (!file_exists(path.c_str())) {
        LOG_ERROR("preview: %s is missing", path.c_str());
        return false;
    }
    size_t length = 0;
    char* data = file_load_required(path.c_str(), &length);
    m->loaded = kv6file_decode((const uint8_t*)data, length, &m->file);
    free(data);
    // Decoding derives x and y from the column counts but takes z straight from the entry, so the
    // height is checked here.
    for (const auto& v : m->file.voxels) {
        if (v.z < 0 || (uint32_t)v.z >= m->file.zsiz) {
            LOG_ERROR("preview: %s has a voxel outside its height", path.c_str());
            m->loaded = false;
            break;
        }
    }
    return m->loaded;
}

prev_image prev_image_make(int w, int h, float r, float g, float b) {
    prev_image img{w, h, {}, {}};
    img.rgb.resize((size_t)w * h * 3);
    for (size_t i = 0; i < (size_t)w * h; i++) {
        img.rgb[i * 3] = r;
        img.rgb[i * 3 + 1] = g;
        img.rgb[i * 3 + 2] = b;
    }
    // Projected depths stay near 1 even far away, so the first surface drawn at a pixel passes the
    // test.
    img.depth.assign((size_t)w * h, 1e30f);
    return img;
}

// The eye must differ from the target and the view must not be vertical: either case gives a
// zero-length vector to divide by.
prev_camera prev_camera_look(const float eye[3], const float at[3], float fov_degrees, float aspect) {
    prev_camera cam;
    float f[3] = {at[0] - eye[0], at[1] - eye[1], at[2] - eye[2]};
    float fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    for (float& v : f)
        v /= fl;
    float up[3] = {0, 1, 0};
    float s[3] = {f[1] * up[2] - f[2] * up[1], f[2] * up[0] - f[0] * up[2], f[0] * up[1] - f[1] * up[0]};
    float sl = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    for (float& v : s)
        v /= sl;
    float u[3] = {s[1] * f[2] - s[2] * f[1], s[2] * f[0] - s[0] * f[2], s[0] * f[1] - s[1] * f[0]};
    prev_mat v = prev_identity();
    // Side, up and reversed forward become the rows of the view, so the camera looks along -z.
    for (int j = 0; j < 3; j++) {
        v.m[j * 4 + 0] = s[j];
        v.m[j * 4 + 1] = u[j];
        v.m[j * 4 + 2] = -f[j];
    }
    // Added after the rotation but applied first: the eye is moved to the origin before the axes
    // are turned.
    prev_translate(&v, -eye[0], -eye[1], -eye[2]);
    cam.view = v;
    // The angle is the full vertical field of view, halved by dividing by 360: 90 degrees gives t
    // = 1.
    float t = 1.0f / std::tan(fov_degrees * (float)M_PI / 360.0f);
    float n = 0.05f, fa = 200.0f;
    prev_mat p{};
    p.m[0] = t / aspect;
    // Together with element 14 this maps distance 0.05 to depth -1 and 200 to depth 1; element 11
    // puts the distance into w.
    p.m[5] = t;
    p.m[10] = (fa + n) / (n - fa);
    p.m[11] = -1;
    p.m[14] = 2 * fa * n / (n - fa);
    cam.projection = p;
    // The game's light 0: direction (0, -1, 1) fixed in the world.
    cam.light[0] = 0;
    cam.light[1] = -0.70710678f;
    cam.light[2] = 0.70710678f;
    return cam;
}

struct prev_vertex {
    float x, y, z;  // screen pixels and depth
    bool ok;
};

static prev_vertex prev_project(const prev_image* img, const prev_camera* cam, const float world[3]) {
    float e[4], c[4];
    prev_transform(cam->view, world, e);
    float e3[3] = {e[0], e[1], e[2]};
    prev_transform(cam->projection, e3, c);
    // w is the distance in front of the camera. Points behind it or almost at it can't be divided
    // and are marked unusable.
    if (c[3] <= 0.01f)
        return {0, 0, 0, false};
    // y is flipped because image rows run downwards: the upper edge, at 1, lands on row 0.
    return {(c[0] / c[3] * 0.5f + 0.5f) * img->w, (0.5f - c[1] / c[3] * 0.5f) * img->h, c[2] / c[3], true};
}

static void prev_triangle(prev_image* img, prev_vertex a, prev_vertex b, prev_vertex c, const float rgb[3]) {
    // There is no clipping: one unusable corner drops the whole triangle.
    if (!a.ok || !b.ok || !c.ok)
        return;
    float area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    if (std::fabs(area) < 1e-9f)
        return;
    int x0 = std::max(0, (int)std::floor(std::min({a.x, b.x, c.x})));
    int x1 = std::min(img->w - 1, (int)std::ceil(std::max({a.x, b.x, c.x})));
    int y0 = std::max(0, (int)std::floor(std::min({a.y, b.y, c.y})));
    int y1 = std::min(img->h - 1, (int)std::ceil(std::max({a.y, b.y, c.y})));
    for (int y = y0; y <= y1; y++) {
        for (int x = x0; x <= x1; x++) {
            float px = x + 0.5f, py = y + 0.5f;
            // The area keeps its sign, so the weights are positive inside for either winding and
            // both sides of a face are drawn.
            float w0 = ((b.x - px) * (c.y - py) - (b.y - py) * (c.x - px)) / area;
            float w1 = ((c.x - px) * (a.y - py) - (c.y - py) * (a.x - px)) / area;
            float w2 = 1 - w0 - w1;
            // Pixels exactly on an edge count as inside, so the two halves of a quad leave no gap
            // along their diagonal.
            if (w0 < 0 || w1 < 0 || w2 < 0)
                continue;
            float z = w0 * a.z + w1 * b.z + w2 * c.z;
            size_t i = (size_t)y * img->w + x;
            // Equal depth keeps what was drawn first. Depths below -1 lie before the near plane,
            // which prev_project lets through between 0.01 and 0.05.
            if (z >= img->depth[i] || z < -1)
                continue;
            img->depth[i] = z;
            memcpy(&img->rgb[i * 3], rgb, sizeof(float) * 3);
        }
    }
}

static void prev_quad(prev_image* img, const prev_camera* cam, const float q[4][3], const float rgb[3]) {
    prev_vertex v[4];
    for (int i = 0; i < 4; i++)
        v[i] = prev_project(img, cam, q[i]);
    // The corners must follow the outline in order, because the halves share the diagonal from 0
    // to 2.
    prev_triangle(img, v[0], v[1], v[2], rgb);
    prev_triangle(img, v[0], v[2], v[3], rgb);
}

void prev_draw_quad(prev_image* img, const prev_camera* cam, const float corners[4][3], const float rgb[3]) {
    prev_quad(img, cam, corners, rgb);
}

void prev_draw_line(prev_image* img, const prev_camera* cam, const float a[3], const float b[3], const float rgb[3]) {
    prev_vertex pa = prev_project(img, cam, a), pb = prev_project(img, cam, b);
    if (!pa.ok || !pb.ok)
        return;
    // One step per pixel along the longer axis, plus one: a span of 10.4 by 3 takes 11 steps,
    // leaving no holes, and a zero-length line still has a step to divide by.
    int steps = (int)std::max(std::fabs(pb.x - pa.x), std::fabs(pb.y - pa.y)) + 1;
    for (int i = 0; i <= steps; i++) {
        float t = i / (float)steps;
        int x = (int)(pa.x + (pb.x - pa.x) * t), y = (int)(pa.y + (pb.y - pa.y) * t);
        if (x < 0 || y < 0 || x >= img->w || y >= img->h)
            continue;
        // Lines show through everything: they are guides.
        memcpy(&img->rgb[((size_t)y * img->w + x) * 3], rgb, sizeof(float) * 3);
    }
}

// The engine's cube faces: bit, four corners (dx, dy, dz in GL model axes), shade.
struct prev_face_def {
    // The same bit that kv6file_faces sets for this side. The model's y becomes GL z and its
    // height GL y, so 0x04 faces -z and 0x10 faces up.
    uint8_t bit;
    float v[4][3];
    float shade;
    float n[3];
};
static const prev_face_def prev_faces[6] = {
    {0x10, {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}, 1.0f, {0, 1, 0}},
    {0x20, {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, 0.6f, {0, -1, 0}},
    {0x04, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, 0.95f, {0, 0, -1}},
    {0x08, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}, 0.9f, {0, 0, 1}},
    {0x01, {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}, 0.85f, {-1, 0, 0}},
    {0x02, {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}, 0.8f, {1, 0, 0}},
};

void prev_draw_model(prev_image* img, const prev_camera* cam, const prev_mat& mm, const prev_model* m,
                     const float team[3]) {
    if (!m->loaded)
        return;
    const kv6file_model& f = m->file;
    const float s = m->scale;
    // Undoes the encoder's flip: zsiz 10 and zpiv 8 give a pivot 2 above the bottom.
    const float zpiv_bottom = (float)f.zsiz - f.zpiv;
    const auto& normals = kv6file_normals();
    for (const kv6file_voxel& v : f.voxels) {
        float rgb[3] = {(v.colour >> 16 & 0xFF) / 255.0f, (v.colour >> 8 & 0xFF) / 255.0f, (v.colour & 0xFF) / 255.0f};
        if (v.colour == 0)
            for (int i = 0; i < 3; i++)
                rgb[i] = team[i] * 0.75f;
        // The voxel normal as the engine turns it: file z down becomes GL y up.
        const kv6_normal& n = normals[v.normal];
        float ln[4], local_n[3] = {n.x, -n.z, n.y};
        prev_mat rot = mm;
        // A normal is a direction, so the translation must not be added. The matrix's scale only
        // changes its length, which nl divides out.
        rot.m[12] = rot.m[13] = rot.m[14] = 0;
        prev_transform(rot, local_n, ln);
        float nl = std::sqrt(ln[0] * ln[0] + ln[1] * ln[1] + ln[2] * ln[2]);
        float lambert = nl > 0 ? std::max(0.0f, (ln[0] * cam->light[0] + ln[1] * cam->light[1] + ln[2] * cam->light[2]) / nl) : 0;
        // Ambient 0.5 plus the global 0.2, diffuse 0.5, as lit in the open.
        float light = 0.7f + 0.5f * lambert;
        // The voxel's lowest corner relative to the pivot. With zsiz 10 and zpiv 8, the bottom
        // layer has z = 9 and starts at -2, and the top layer has z = 0 and starts at 7.
        float base[3] = {(v.x - f.xpiv) * s, ((float)(f.zsiz - 1 - v.z) - zpiv_bottom) * s, (v.y - f.ypiv) * s};
        for (const prev_face_def& face : prev_faces) {
            if (!(v.visfaces & face.bit))
                continue;
            float q[4][3], colour[3];
            for (int k = 0; k < 4; k++) {
                float local[3] = {base[0] + face.v[k][0] * s, base[1] + face.v[k][1] * s, base[2] + face.v[k][2] * s};
                float w[4];
                prev_transform(mm, local, w);
                q[k][0] = w[0];
                q[k][1] = w[1];
                q[k][2] = w[2];
            }
            // The light factor reaches 1.2 on a fully lit face, so bright colours are capped at 1.
            for (int i = 0; i < 3; i++)
                colour[i] = std::min(1.0f, rgb[i] * face.shade * light);
            prev_quad(img, cam, q, colour);
        }
    }
}

// lo and hi are widened, not reset: the caller must initialise them, and repeated calls gather
// several models into one box.
void prev_model_bounds(const prev_model* m, const prev_mat& mm, float lo[3], float hi[3]) {
    const kv6file_model& f = m->file;
    float zb = (float)f.zsiz - f.zpiv;
    // The bits of k pick the near or far end of each axis: k = 5 is far in x and z but at the
    // bottom. The box covers the whole grid, including its empty cells.
    for (int k = 0; k < 8; k++) {
        float local[3] = {((k & 1 ? f.xsiz : 0) - f.xpiv) * m->scale, ((k & 2 ? f.zsiz : 0) - zb) * m->scale,
                          ((k & 4 ? f.ysiz : 0) - f.ypiv) * m->scale};
        float w[4];
        prev_transform(mm, local, w);
        for (int i = 0; i < 3; i++) {
            lo[i] = std::min(lo[i], w[i]);
            hi[i] = std::max(hi[i], w[i]);
        }
    }
}

// Averages each 2 x 2 block. An odd last row or column is dropped, so width 5 becomes 2, and the
// result starts with a fresh depth buffer.
prev_image prev_image_half(const prev_image* img) {
    prev_image out = prev_image_make(img->w / 2, img->h / 2, 0, 0, 0);
    for (int y = 0; y < out.h; y++)
        for (int x = 0; x < out.w; x++)
            for (int c = 0; c < 3; c++) {
                float sum = 0;
                for (int dy = 0; dy < 2; dy++)
                    for (int dx = 0; dx < 2; dx++)
                        sum += img->rgb[((size_t)(y * 2 + dy) * img->w + x * 2 + dx) * 3 + c];
                out.rgb[((size_t)y * out.w + x) * 3 + c] = sum / 4;
            }
    return out;
}
