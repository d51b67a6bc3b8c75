/*
 * Loads the voxel models from their asset files, turns the voxels into vertex arrays and draws
 * them as shaded cubes or as points. kv6_init fills in voxels and scales alone; the geometry comes
 * with the first kv6_render of a model, which also records the style it was built in. Team colours
 * and the style setting are read at that build, so a change reaches a built model only after
 * kv6_refresh has dropped its geometry and kv6_render builds it anew. Vertices go through the GL
 * matrices while point size and fog read matrix_model, so callers keep the two in step with
 * matrix_apply before drawing.
 */
#include "model.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "aabb.h"
#include "buffer.h"
#include "camera.h"
#include "config.h"
#include "file.h"
#include "log.h"
#include "map.h"
#include "matrix.h"
#include "paths.h"

kv6_model model_playerdead, model_playerhead, model_playertorso, model_playertorsoc,
    model_playerarms, model_playerleg, model_playerlegc, model_intel, model_cp, model_semi,
    model_smg, model_shotgun, model_spade, model_block, model_grenade, model_semitracer,
    model_smgtracer, model_shotguntracer, model_semicasing, model_smgcasing, model_shotguncasing;

struct kv6_table_row {
    kv6_model* model;
    const char* path;
    // World units per voxel edge, copied to the model by kv6_init and baked into the vertices at
    // build time.
    float scale;
};

// Load order; the first nine carry team colours.
static const kv6_table_row kv6_table[] = {
    {&model_playerdead, "kv6/playerdead.kv6", 0.1f},
    {&model_playerhead, "kv6/playerhead.kv6", 0.1f},
    {&model_playertorso, "kv6/playertorso.kv6", 0.1f},
    {&model_playertorsoc, "kv6/playertorsoc.kv6", 0.1f},
    {&model_playerarms, "kv6/playerarms.kv6", 0.1f},
    {&model_playerleg, "kv6/playerleg.kv6", 0.1f},
    {&model_playerlegc, "kv6/playerlegc.kv6", 0.1f},
    {&model_intel, "kv6/intel.kv6", 0.2f},
    {&model_cp, "kv6/cp.kv6", 0.278f},
    {&model_semi, "kv6/semi.kv6", 0.05f},
    {&model_smg, "kv6/smg.kv6", 0.05f},
    {&model_shotgun, "kv6/shotgun.kv6", 0.05f},
    {&model_spade, "kv6/spade.kv6", 0.05f},
    {&model_block, "kv6/block.kv6", 0.05f},
    {&model_grenade, "kv6/grenade.kv6", 0.05f},
    {&model_semitracer, "kv6/semitracer.kv6", 0.05f},
    {&model_smgtracer, "kv6/smgtracer.kv6", 0.05f},
    {&model_shotguntracer, "kv6/shotguntracer.kv6", 0.05f},
    {&model_semicasing, "kv6/semicasing.kv6", 0.0125f},
    {&model_smgcasing, "kv6/smgcasing.kv6", 0.0125f},
    {&model_shotguncasing, "kv6/shotguncasing.kv6", 0.0125f},
};
// Counts the leading rows of kv6_table that kv6_refresh_team rebuilds, so a new team-coloured
// model has to be placed among them and counted here.
static constexpr int kv6_team_models = 9;

// The gun, tracer and casing of each weapon (WEAPON_RIFLE, WEAPON_SMG, WEAPON_SHOTGUN).
static kv6_model* const kv6_weapon_models[3][3] = {
    {&model_semi, &model_semitracer, &model_semicasing},
    {&model_smg, &model_smgtracer, &model_smgcasing},
    {&model_shotgun, &model_shotguntracer, &model_shotguncasing},
};

// Program: the match's team colours (red, green, blue), as the team models are built with.
static uint8_t kv6_team_colors[2][3] = {};

// Program: the shared point-sprite program; -1 until the first point-style build on GL 2.
static int kv6_point_program = -1;

static constexpr uint32_t kv6_magic = 0x6C78764B;  // "Kvxl"

void kv6_init(void) {
    for (const kv6_table_row& row : kv6_table) {
        size_t length = 0;
        char* data = file_load_required(paths_asset(row.path).c_str(), &length);
        kv6_model* m = row.model;
        m->has_display_list = 0;
        m->colorize = 0;
        m->scale = row.scale;
        // The length is tested first, so that a file shorter than four bytes is never read for its
        // magic.
        if (length >= 4 && read_u32_le(data, 0) == kv6_magic)
            kv6_load(m, (const uint8_t*)data, length, row.path);
        else {
            LOG_WARN("%s: not a KV6 model (wrong magic); the model stays empty", row.path);
            kv6_clear(m);
        }
        free(data);
    }
    // Has to follow the loop, which clears colorize on every model.
    model_block.colorize = 1;
}

// ---- Building ----

// Colour of a voxel in display list i: black voxels take 0.75 of the team's colour.
static void kv6_list_color(uint32_t color, int list, uint8_t out[3]) {
    // Only pure black marks a team-coloured voxel, and only in lists 0 and 1; list 2 keeps it
    // black. The products are truncated: a team component of 255 gives 191.
    int r = (color >> 16) & 255, g = (color >> 8) & 255, b = color & 255;
    if (r == 0 && g == 0 && b == 0 && list < 2) {
        const uint8_t* team = kv6_team_colors[list];
        r = (int)(team[0] * 0.75f);
        g = (int)(team[1] * 0.75f);
        b = (int)(team[2] * 0.75f);
    }
    out[0] = (uint8_t)r;
    out[1] = (uint8_t)g;
    out[2] = (uint8_t)b;
}

// One side of a voxel cube: the visfaces bit that enables it, a fixed brightness and its four
// corners. The corners are in the GL frame (y up), and in the table they run counter-clockwise
// seen from outside the cube; reordering them would turn a face inside out.
struct kv6_face {
    uint8_t bit;
    float shade;
    int8_t corners[4][3];  // in units of the voxel edge
};

// Order and winding of the faces as built.
static const kv6_face kv6_faces[6] = {
    {0x10, 1.0f, {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}},
    {0x20, 0.6f, {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}},
    {0x04, 0.95f, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}},
    {0x08, 0.9f, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}},
    {0x01, 0.85f, {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}},
    {0x02, 0.8f, {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}},
};

struct kv6_arrays {
    float* vertices;
    uint8_t* colors;
    int8_t* normals;
};

// Reserves the worst case, with vertices_per_voxel 24 for cubes (6 faces of 4 corners) and 1 for
// points. The caller owns the three arrays.
static kv6_arrays kv6_alloc_arrays(int voxels, int vertices_per_voxel) {
    // At least one voxel's room is requested for an empty model, because malloc(0) may return null
    // and would then be taken for a failed allocation.
    size_t n = (size_t)std::max(voxels, 1) * vertices_per_voxel;
    kv6_arrays a;
    a.vertices = (float*)malloc(n * 12);
    a.colors = (uint8_t*)malloc(n * 8);  // room for the colorize copy
    a.normals = (int8_t*)malloc(n * 3);
    if (!a.vertices || !a.colors || !a.normals) {
        LOG_FATAL("Critical error: memory allocation failed (%s:%d)", "kv6_render", __LINE__);
        exit(1);
    }
    return a;
}

static void kv6_free_arrays(kv6_arrays* a) {
    free(a->vertices);
    free(a->colors);
    free(a->normals);
    *a = {};
}

// The voxel's minimum corner in the model's GL frame (y up).
static void kv6_voxel_origin(const kv6_model* m, const kv6_voxel* v, float out[3]) {
    out[0] = (v->x - m->xpiv) * m->scale;
    // The file's z is the height and becomes GL y, while the file's y becomes GL z. With scale
    // 0.1, a voxel at z 6 and a pivot of 4.5 starts at height 0.15.
    out[1] = (v->z - m->zpiv) * m->scale;
    out[2] = (v->y - m->ypiv) * m->scale;
}

// Writes four vertices for each visible face and returns how many were written. The count depends
// on visfaces alone, so it is the same for all three lists.
static int kv6_emit_cubes(const kv6_model* m, int list, kv6_arrays* a) {
    int n = 0;
    const float s = m->scale;
    for (int i = 0; i < m->voxel_count; i++) {
        const kv6_voxel* v = &m->voxels[i];
        float o[3];
        kv6_voxel_origin(m, v, o);
        uint8_t rgb[3];
        kv6_list_color(v->color, list, rgb);
        int8_t normal[3];
        // The high byte of the colour picks the normal. All faces of a voxel share it, so the
        // lighting follows the model's surface and the difference between the sides comes from the
        // face's shade.
        kv6_normal_bytes((int)(v->color >> 24), normal);
        for (const kv6_face& f : kv6_faces) {
            if (!(v->visfaces & f.bit))
                continue;
            for (const auto& c : f.corners) {
                float* p = a->vertices + (size_t)n * 3;
                p[0] = o[0] + c[0] * s;
                p[1] = o[1] + c[1] * s;
                p[2] = o[2] + c[2] * s;
                uint8_t* col = a->colors + (size_t)n * 4;
                // The shade is baked into the colour and truncated: 191 on the 0.6 side becomes
                // 114.
                col[0] = (uint8_t)(rgb[0] * f.shade);
                col[1] = (uint8_t)(rgb[1] * f.shade);
                col[2] = (uint8_t)(rgb[2] * f.shade);
                col[3] = 255;
                memcpy(a->normals + (size_t)n * 3, normal, 3);
                n++;
            }
        }
    }
    return n;
}

// Writes one vertex per voxel, whatever its visfaces, in voxel order.
static int kv6_emit_points(const kv6_model* m, int list, kv6_arrays* a) {
    const float half = m->scale * 0.5f;
    for (int i = 0; i < m->voxel_count; i++) {
        const kv6_voxel* v = &m->voxels[i];
        float* p = a->vertices + (size_t)i * 3;
        kv6_voxel_origin(m, v, p);
        // Moves from the voxel's minimum corner to its centre, since a point is drawn centred on
        // its vertex.
        p[0] += half;
        p[1] += half;
        p[2] += half;
        uint8_t* col = a->colors + (size_t)i * 4;
        kv6_list_color(v->color, list, col);
        col[3] = 255;
        kv6_normal_bytes((int)(v->color >> 24), a->normals + (size_t)i * 3);
    }
    return m->voxel_count;
}

// Either style: three passes (team 1, team 2, neutral) into the display
// lists, or for a colorize model into the kept arrays (neutral pass last).
static void kv6_build(kv6_model* m, bool points) {
    kv6_arrays a = kv6_alloc_arrays(m->voxel_count, points ? 1 : 24);
    if (!m->colorize)
        for (auto& dl : m->display_list)
            gfx_displaylist_create(&dl);
    int count = 0;
    for (int i = 0; i < 3; i++) {
        // Every pass overwrites the same arrays, so each list has to be updated before the next
        // pass begins.
        count = points ? kv6_emit_points(m, i, &a) : kv6_emit_cubes(m, i, &a);
        if (!m->colorize)
            gfx_displaylist_update(&m->display_list[i], count, points ? 2 : 1, a.colors, a.vertices,
                                   a.normals);
    }
    if (m->colorize) {
        // The colours as built go directly behind the ones that are drawn: 24 vertices take bytes
        // 0 to 95 and their copy starts at byte 96. kv6_recolor depends on this layout.
        memcpy(a.colors + (size_t)count * 4, a.colors, (size_t)count * 4);
        // The model takes ownership of the arrays here; kv6_refresh frees them.
        m->colors = a.colors;
        m->vertices = a.vertices;
        m->normals = a.normals;
        m->size = count;
    } else {
        kv6_free_arrays(&a);
    }
    // Drawing goes by this record rather than by the setting, which may change while the geometry
    // still has the old style.
    m->built_points = points;
    m->has_display_list = 1;
}

// Does per vertex what fixed-function lighting and fog would do. The light term runs from 0.5 to
// 1.0, the fog grows with the horizontal distance to the camera and is complete once dist reaches
// 1, and the point shrinks with the clip-space w. The normal is transformed with w = 0 so that the
// model's translation does not bend it.
static const char* kv6_point_vertex_source =
    "#version 120\n"
    "uniform float size;\n"
    "uniform vec3 fog;\n"
    "uniform vec3 camera;\n"
    "uniform mat4 model;\n"
    "uniform float dist_factor;\n"
    "void main() {\n"
    "    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"
    "    float dist = length((model * gl_Vertex).xz - camera.xz) * dist_factor;\n"
    "    vec3 N = normalize((model * vec4(gl_Normal, 0.0)).xyz);\n"
    "    vec3 L = normalize(vec3(0.0, -1.0, 1.0));\n"
    "    float d = clamp(dot(N, L), 0.0, 1.0) * 0.5 + 0.5;\n"
    "    gl_FrontColor = mix(vec4(d, d, d, 1.0) * gl_Color, vec4(fog, 1.0), min(dist, 1.0));\n"
    "    gl_PointSize = size / gl_Position.w;\n"
    "}\n";

static const char* kv6_point_fragment_source =
    "#version 120\n"
    "void main() {\n"
    "    gl_FragColor = gl_Color;\n"
    "}\n";

// ---- Drawing ----

static void kv6_lighting(bool on) {
    if (on) {
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        // Lets the vertex colours act as the material; with lighting on, GL would otherwise ignore
        // them.
        glEnable(GL_COLOR_MATERIAL);
        glColorMaterial(GL_FRONT, GL_AMBIENT_AND_DIFFUSE);
        // Normals are rescaled to unit length after the model-view transform; without this a
        // scaled matrix would change the brightness.
        glEnable(GL_NORMALIZE);
    } else {
        glDisable(GL_NORMALIZE);
        glDisable(GL_COLOR_MATERIAL);
        glDisable(GL_LIGHT0);
        glDisable(GL_LIGHTING);
    }
}

// The held block's colours from the kept copy: 0.4335 is the factor that
// reproduces the stored grey.
static void kv6_recolor(kv6_model* m) {
    // Reads the untouched copy and writes the drawn half, so repeated draws do not compound the
    // tint.
    const uint8_t* built = m->colors + (size_t)m->size * 4;
    const float factors[3] = {m->red, m->green, m->blue};
    for (int i = 0; i < m->size; i++)
        for (int c = 0; c < 3; c++) {
            // A stored 110 with factor 1 gives 253, and 111 gives just over 256, which is held at
            // 255. Only the upper end is clamped, so the factors must not be negative.
            float v = built[i * 4 + c] / 0.4335f * factors[c];
            m->colors[i * 4 + c] = v >= 255.0f ? 255 : (uint8_t)v;
        }
}

static void kv6_draw_arrays(kv6_model* m, GLenum primitive) {
    kv6_recolor(m);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    // These are addresses in client memory, so no GL_ARRAY_BUFFER may be bound here; GL would take
    // them as offsets into it.
    glVertexPointer(3, GL_FLOAT, 0, m->vertices);
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, m->colors);
    glNormalPointer(GL_BYTE, 0, m->normals);
    glDrawArrays(primitive, 0, m->size);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

static void kv6_draw_cubes(kv6_model* m, int team) {
    kv6_lighting(true);
    if (m->colorize)
        kv6_draw_arrays(m, GL_QUADS);
    else
        gfx_displaylist_draw(&m->display_list[(team & 255) % 3], 1);
    kv6_lighting(false);
}

// The length of one of the first three columns is the scale matrix_model applies along that axis;
// rotation does not change it.
static float kv6_column_length(int c) {
    const float* col = matrix_model + c * 4;
    return sqrtf(col[0] * col[0] + col[1] * col[1] + col[2] * col[2]);
}

// Gives a point's size in pixels at distance 1; the shader or the attenuation divides it by the
// distance. With a field of view of 90 degrees the tangent is 1, so a height of 600, scale 0.1 and
// an unscaled matrix give 300 x 1.414 x 0.1, about 42 pixels. The 1.414 widens the voxel's edge to
// the diagonal of its face.
static float kv6_point_size(const kv6_model* m) {
    float half_fov = camera_fov_current() * 1.570796f / 180.0f;
    float mean = (kv6_column_length(0) + kv6_column_length(1) + kv6_column_length(2)) / 3.0f;
    return settings.window_height / (2.0f * tanf(half_fov)) * 1.414f * m->scale * mean;
}

// glUniform calls write to the program in use, so glUseProgram must come first.
static void kv6_point_uniforms(float size) {
    GLuint p = (GLuint)kv6_point_program;
    // Fog is complete at the render distance and half mixed in at half of it; a factor of 0 turns
    // it off.
    glUniform1f(glGetUniformLocation(p, "dist_factor"), gfx_fog_active ? 1.0f / settings.render_distance : 0.0f);
    glUniform1f(glGetUniformLocation(p, "size"), size);
    glUniform3f(glGetUniformLocation(p, "fog"), gfx_fog_color[0], gfx_fog_color[1], gfx_fog_color[2]);
    glUniform3f(glGetUniformLocation(p, "camera"), camera.x, camera.y, camera.z);
    glUniformMatrix4fv(glGetUniformLocation(p, "model"), 1, GL_FALSE, matrix_model);
}

static void kv6_draw_points(kv6_model* m, int team) {
    float size = kv6_point_size(m);
    bool shader = gfx_use_buffers && kv6_point_program >= 0;
    if (shader) {
        glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
        glUseProgram((GLuint)kv6_point_program);
        kv6_point_uniforms(size);
    } else {
        // GL scales the size by 1 / sqrt(a + b d + c d²); with 0, 0, 1 that is size / d, the
        // counterpart of the shader's division by w.
        const GLint attenuation[3] = {0, 0, 1};
        glPointParameteriv(GL_POINT_DISTANCE_ATTENUATION, attenuation);
        glPointSize(size);
        kv6_lighting(true);
    }
    if (settings.multisamples)
        glDisable(GL_MULTISAMPLE);
    if (m->colorize)
        kv6_draw_arrays(m, GL_POINTS);
    else
        gfx_displaylist_draw(&m->display_list[(team & 255) % 3], 2);
    if (settings.multisamples)
        glEnable(GL_MULTISAMPLE);
    if (shader) {
        glUseProgram(0);
        glDisable(GL_VERTEX_PROGRAM_POINT_SIZE);
    } else {
        kv6_lighting(false);
    }
}

void kv6_render(kv6_model* model, int team) {
    if (!model->has_display_list) {
        bool points = settings.voxlap_models != 0;
        kv6_build(model, points);
        if (!points)
            return;  // the building call of the cube style draws nothing
        // One program serves all models and outlives every refresh. Without it kv6_draw_points
        // takes the fixed-function path.
        if (kv6_point_program < 0 && gfx_use_buffers)
            kv6_point_program = (int)gfx_shader(kv6_point_vertex_source, kv6_point_fragment_source);
    }
    // Tested after the build, so an empty model is marked as built once and from then on returns
    // here before any GL drawing state is touched.
    if (model->voxel_count == 0)
        return;
    if (model->built_points)
        kv6_draw_points(model, team);
    else
        kv6_draw_cubes(model, team);
}

// A negative coordinate stands for no map position and gets the full level. Ambient and diffuse
// are equal, so a surface facing the light receives twice what one facing away does. The point
// shader computes its own light and does not read these values.
void kv6_set_light(int x, int y, int z) {
    float level = (x < 0 || y < 0 || z < 0) ? 0.5f : 0.5f * map_sun_factor(x, y, z);
    const float light[4] = {level, level, level, 1.0f};
    glLightfv(GL_LIGHT0, GL_AMBIENT, light);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, light);
}

// Drops the geometry but keeps the voxels, so the next kv6_render can rebuild it. In the cube
// style that call only builds, so one draw of the model is skipped.
void kv6_refresh(kv6_model* model) {
    if (!model->has_display_list)
        return;
    // The flag decides which storage is released, so colorize must not change while a model is
    // built.
    if (model->colorize) {
        free(model->colors);
        free(model->vertices);
        free(model->normals);
        model->colors = nullptr;
        model->vertices = nullptr;
        model->normals = nullptr;
        model->size = 0;
    } else {
        for (auto& dl : model->display_list)
            gfx_displaylist_destroy(&dl);
    }
    model->has_display_list = 0;
}

void kv6_refresh_team(void) {
    for (int i = 0; i < kv6_team_models; i++)
        kv6_refresh(kv6_table[i].model);
}

void kv6_set_team_colors(const uint8_t first[3], const uint8_t second[3]) {
    memcpy(kv6_team_colors[0], first, 3);
    memcpy(kv6_team_colors[1], second, 3);
}

// Out-of-range arguments fall back separately: weapon 7 with kind 1 gives model_semitracer, and an
// unknown kind gives the weapon's gun.
kv6_model* kv6_weapon_model(int weapon, int kind) {
    int w = weapon >= 0 && weapon < 3 ? weapon : 0;
    int k = kind >= 0 && kind < 3 ? kind : KV6_WEAPON_GUN;
    return kv6_weapon_models[w][k];
}

// Needed for a changed style setting to reach models that are already built.
void kv6_refresh_all(void) {
    for (const kv6_table_row& row : kv6_table)
        kv6_refresh(row.model);
}

// ---- Boxes ----

static void kv6_corner(const kv6_model* m, int k, float v[4]) {
    v[0] = m->scale * ((k & 1 ? m->xsiz : 0) - m->xpiv);
    v[1] = m->scale * ((k & 2 ? m->zsiz : 0) - m->zpiv);
    v[2] = m->scale * ((k & 4 ? m->ysiz : 0) - m->ypiv);
    v[3] = 1.0f;
}

void kv6_screen_bounds(const kv6_model* model, float box[6]) {
    // The current matrix serves as scratch space and is restored at the end. It must not be
    // matrix_view or matrix_projection, since the load would overwrite an operand before it is
    // multiplied in.
    matrix_push();
    matrix_load(matrix_model);
    // matrix_multiply puts its operand on the left, so model, view, projection in this order
    // yields projection x view x model.
    matrix_multiply(matrix_view);
    matrix_multiply(matrix_projection);
    for (int k = 0; k < 8; k++) {
        float v[4];
        kv6_corner(model, k, v);
        matrix_transform_point(v);
        // The box is only ever widened, so the caller sets its starting values, and one box can
        // gather several models. Entries 2 and 5 are left alone.
        box[0] = std::min(box[0], v[0]);
        box[1] = std::min(box[1], v[1]);
        box[3] = std::max(box[3], v[0]);
        box[4] = std::max(box[4], v[1]);
    }
    matrix_pop();
}

bool kv6_intersect(const kv6_model* model, const float ray[6]) {
    // Starts inside out, so the first corner replaces every bound.
    aabb box = {INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};
    for (int k = 0; k < 8; k++) {
        float v[4];
        kv6_corner(model, k, v);
        matrix_transform_point(v);
        // The box is aligned to the axes after the transform, so a rotated model gets a looser
        // one: a unit square turned by 45 degrees spans about 1.414. A ray can therefore hit the
        // box and still miss the voxels.
        box.min_x = std::min(box.min_x, v[0]);
        box.min_y = std::min(box.min_y, v[1]);
        box.min_z = std::min(box.min_z, v[2]);
        box.max_x = std::max(box.max_x, v[0]);
        box.max_y = std::max(box.max_y, v[1]);
        box.max_z = std::max(box.max_z, v[2]);
    }
    return aabb_intersect_ray(&box, ray);
}
