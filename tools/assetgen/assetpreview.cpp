// qt-assetpreview: renders the generated models one by one, the soldier
// assembled with the game's placement rules (standing, walking, crouched,
// dead, every held item, the first-person view), and sheets of the images,
// flags and sounds, as PNG files for looking at.
//
//   qt-assetpreview --run build/run --out build/assets-preview --font FILE.ttf
#include <algorithm>
#include <cmath>
#include <cstring>

#include "file.h"
#include "log.h"
#include "preview.h"

// These values index both prev_table and prev_models, so their order has to match the rows of the
// table: M_INTEL is 7 and row 7 is "intel". M_COUNT stays last because it sizes both arrays.
enum {
    M_DEAD, M_HEAD, M_TORSO, M_TORSOC, M_ARMS, M_LEG, M_LEGC, M_INTEL, M_CP, M_SEMI, M_SMG, M_SHOTGUN,
    M_SPADE, M_BLOCK, M_GRENADE, M_SEMITRACER, M_SMGTRACER, M_SHOTGUNTRACER, M_SEMICASING, M_SMGCASING,
    M_SHOTGUNCASING, M_COUNT
};

// The engine's model table: file and world units per voxel.
static const struct {
    // The base name only: main puts the run directory and /kv6/ before it and .kv6 after it. The
    // model sheet prints it as the label.
    const char* file;
    // The 0.1 of the body parts is also written out as a plain number in prev_draw_soldier, and so
    // is the intel's 0.2; a change here must be repeated there.
    float scale;
} prev_table[M_COUNT] = {
    {"playerdead", 0.1f}, {"playerhead", 0.1f}, {"playertorso", 0.1f}, {"playertorsoc", 0.1f},
    {"playerarms", 0.1f}, {"playerleg", 0.1f}, {"playerlegc", 0.1f}, {"intel", 0.2f}, {"cp", 0.278f},
    {"semi", 0.05f}, {"smg", 0.05f}, {"shotgun", 0.05f}, {"spade", 0.05f}, {"block", 0.05f},
    {"grenade", 0.05f}, {"semitracer", 0.05f}, {"smgtracer", 0.05f}, {"shotguntracer", 0.05f},
    {"semicasing", 0.0125f}, {"smgcasing", 0.0125f}, {"shotguncasing", 0.0125f},
};

// main fills this before the first sheet is drawn. The soldier code reads more than voxels from
// it: the sizes and pivots of the torso, leg and intel decide where the parts go.
static prev_model prev_models[M_COUNT];

static const float prev_blue[3] = {0.2f, 0.4f, 1.0f};
// Besides being a team colour, this is the colour prev_draw_soldier gives the intel, whatever team
// its carrier is on.
static const float prev_green[3] = {0.2f, 0.85f, 0.25f};
// Factors for red, green and blue, in the order in which prev_draw takes the channels out of a
// voxel colour.
static const float prev_block_colour[3] = {0.75f, 0.3f, 0.2f};

// One soldier as the player drawing sees it: eye position,
// look direction, stance and held item.
struct prev_soldier {
    // World position with y pointing up. For the feet to stand on the floor at -1.25, y is 0 when
    // standing and -0.9 when crouched.
    float eye[3];
    // The head and arms follow the whole direction; the torso, legs and dead body use it with y
    // set to 0, so they stay upright.
    float o[3];
    // dead overrides the other three flags and the held item, and crouch overrides sprint.
    bool crouch, dead, sprint, intel;
    int item;    // 0 spade, 1 block, 2 gun, 3 grenade
    // Read only when item selects the gun.
    int weapon;  // 0 rifle, 1 SMG, 2 shotgun
    float swing; // w x a1: the legs turn by swing x 45 degrees
    float arm_x; // spade animation angle
    // Borrowed, not owned: copies of a soldier share the colour array, which has to outlive them.
    const float* team;
};

// Draws one entry of prev_models. The block takes a detour through a recoloured copy, so the
// loaded model keeps its stored grey and a second call does not tint it twice.
static void prev_draw(prev_image* img, const prev_camera* cam, const prev_mat& m, int model, const float* team) {
    prev_model* pm = &prev_models[model];
    if (model != M_BLOCK) {
        prev_draw_model(img, cam, m, pm, team);
        return;
    }
    // The held block is recoloured from the stored grey: (111 / 0.4335) x factor.
    prev_model tinted = *pm;
    // A stored 111 gives about 256.06 before the factors, so the block colour 0.75, 0.3, 0.2
    // becomes 192, 76, 51. The cap at 255 keeps a bright channel from spilling into its neighbour
    // when the three bytes are packed.
    for (auto& v : tinted.file.voxels) {
        uint32_t c = 0;
        for (int i = 0; i < 3; i++) {
            float stored = (float)(v.colour >> (16 - 8 * i) & 0xFF);
            float value = stored / 0.4335f * prev_block_colour[i];
            c = c << 8 | (uint32_t)std::min(255.0f, value);
        }
        v.colour = c;
    }
    prev_draw_model(img, cam, m, &tinted, team);
}

// Values without a case of their own fall through to the last line, so item 2 means a gun, and a
// weapon other than 1 or 2 means the rifle.
static int prev_item_model(const prev_soldier* s) {
    if (s->item == 0)
        return M_SPADE;
    if (s->item == 1)
        return M_BLOCK;
    if (s->item == 3)
        return M_GRENADE;
    return s->weapon == 1 ? M_SMG : s->weapon == 2 ? M_SHOTGUN : M_SEMI;
}

static void prev_draw_soldier(prev_image* img, const prev_camera* cam, const prev_soldier* s) {
    const kv6file_model& torso = prev_models[s->crouch ? M_TORSOC : M_TORSO].file;
    // The lift from the eye to the common origin of the living soldier's parts. Each part below
    // starts from the identity, moves to this point, turns, and then adds its own offset; swapping
    // the turn and the offset would misplace the part.
    const float h = s->crouch ? 0.8f : 0.85f;
    const float ox = s->o[0], oy = s->o[1], oz = s->o[2];
    const float* e = s->eye;
    // A dead player is a single model, so none of the assembly below applies. Its look direction
    // is flattened to keep the body level.
    if (s->dead) {
        prev_mat m = prev_identity();
        prev_translate(&m, e[0], e[1] + 0.25f, e[2]);
        prev_face(&m, ox, 0, oz);
        prev_draw(img, cam, m, M_DEAD, s->team);
        return;
    }
    prev_mat head = prev_identity();
    prev_translate(&head, e[0], e[1] + h, e[2]);
    prev_face(&head, ox, oy, oz);
    prev_draw(img, cam, head, M_HEAD, s->team);

    prev_mat body = prev_identity();
    // The 0.01 is taken off before the turn, so it runs along the world's z axis and does not
    // follow the look direction.
    prev_translate(&body, e[0], e[1] + h, e[2] - 0.01f);
    prev_face(&body, ox, 0, oz);
    prev_draw(img, cam, body, s->crouch ? M_TORSOC : M_TORSO, s->team);

    if (s->intel) {
        const kv6file_model& intel = prev_models[M_INTEL].file;
        float ts = 0.1f, k = s->crouch ? 0.125f : 0.25f;
        // Voxels between the torso's pivot and the far end of its z extent; the height of the
        // intel on the back is worked out from it.
        float tzpiv = (float)torso.zsiz - torso.zpiv;
        prev_mat m = prev_identity();
        prev_translate(&m, e[0], e[1] + h, e[2]);
        // The look direction turned by a quarter turn in the horizontal plane: looking along (0,
        // 0, 1) gives (-1, 0, 0).
        prev_point_to(&m, -oz, 0, ox);
        // The first offset centres the intel across the torso: half the difference of their widths
        // in voxels, times 0.1 world units per voxel.
        prev_translate(&m, ((float)torso.xsiz - intel.xsiz) * 0.5f * ts,
                       -((tzpiv - torso.zsiz * 0.5f) + intel.zsiz * k) * ts, (torso.ypiv + intel.ypiv) * ts);
        // The intel is loaded at 0.2 units per voxel. Scaling by 0.1 / 0.2 = 0.5 brings it to the
        // torso's voxel size, which the offset above already counts in.
        prev_scale(&m, ts / 0.2f);
        if (s->crouch)
            prev_rotate(&m, -45, 1, 0, 0);
        prev_draw(img, cam, m, M_INTEL, prev_green);
    }

    const kv6file_model& leg = prev_models[s->crouch ? M_LEGC : M_LEG].file;
    for (int side = 0; side < 2; side++) {
        // For a torso 10 voxels tall the legs start 1.0 below the origin when standing. Crouched,
        // they start only 0.6 below it and 0.75 behind.
        float f = s->crouch ? 0.6f : 1.0f, c = s->crouch ? -(float)torso.zsiz * 0.1f * 0.75f : 0.0f;
        float sign = side == 0 ? 1.0f : -1.0f;
        prev_mat m = prev_identity();
        prev_translate(&m, e[0], e[1] + h, e[2]);
        prev_face(&m, ox, 0, oz);
        // Half the width difference to either side sets the legs apart: a torso 8 wide and a leg 3
        // wide give +0.25 and -0.25.
        prev_translate(&m, sign * ((float)torso.xsiz - leg.xsiz) * 0.1f * 0.5f, f * (-(float)torso.zsiz * 0.1f), c);
        // The sign makes the legs swing against each other: a swing of 0.6 turns one by 27 degrees
        // and the other by -27.
        prev_rotate(&m, s->swing * 45 * sign, 1, 0, 0);
        prev_draw(img, cam, m, s->crouch ? M_LEGC : M_LEG, s->team);
    }

    prev_mat arms = prev_identity();
    prev_translate(&arms, e[0], e[1] + h, e[2]);
    // The arms hang 0.2 below the origin, or 0.1 when crouched. This comes before the turn, so the
    // drop stays vertical however far the soldier looks up or down.
    prev_translate(&arms, 0, (s->crouch ? 1 : 0) * 0.1f - 0.2f, 0);
    prev_face(&arms, ox, oy, oz);
    if (s->sprint && !s->crouch)
        prev_rotate(&arms, 45, 1, 0, 0);
    prev_rotate(&arms, s->arm_x, 1, 0, 0);
    prev_draw(img, cam, arms, M_ARMS, s->team);
    // The matrix is carried on from the arms and not reset, so the item follows their pitch,
    // sprint tilt and spade angle. prev_first_person repeats this same offset.
    prev_translate(&arms, -0.34f, 0, 1);
    prev_draw(img, cam, arms, prev_item_model(s), s->team);
}

// Floor tiles whose top is at height y, a checkerboard of blocks.
static void prev_floor(prev_image* img, const prev_camera* cam, float x0, float x1, float z0, float z1, float y) {
    for (int x = (int)std::floor(x0); x < (int)std::ceil(x1); x++)
        for (int z = (int)std::floor(z0); z < (int)std::ceil(z1); z++) {
            float q[4][3] = {{(float)x, y, (float)z}, {(float)x, y, z + 1.0f}, {x + 1.0f, y, z + 1.0f}, {x + 1.0f, y, (float)z}};
            // For negative odd sums the remainder is -1, which still counts as true, so the
            // checker pattern runs on unbroken across zero.
            float g = (x + z) % 2 ? 0.42f : 0.5f;
            float rgb[3] = {g * 0.9f, g, g * 0.8f};
            prev_draw_quad(img, cam, q, rgb);
        }
}

// The collision box of a standing (2.7 high) or crouched (1.8) player.
static void prev_box_guide(prev_image* img, const prev_camera* cam, const float e[3], bool crouch) {
    // The heights follow from the eye: 1.45 + 1.25 = 2.7 standing and 1.45 + 0.35 = 1.8 crouched.
    float top = e[1] + 1.45f, bottom = crouch ? e[1] - 0.35f : e[1] - 1.25f;
    float c[8][3];
    // The bits of k choose the side: 1 for x, 2 for y, 4 for z. Each edge below joins two corners
    // whose numbers differ in one bit, such as 1 and 5 along z.
    for (int k = 0; k < 8; k++) {
        c[k][0] = e[0] + (k & 1 ? 0.45f : -0.45f);
        c[k][1] = k & 2 ? top : bottom;
        c[k][2] = e[2] + (k & 4 ? 0.45f : -0.45f);
    }
    static const int edges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3}, {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    const float yellow[3] = {1, 0.9f, 0.2f};
    for (const auto& ed : edges)
        prev_draw_line(img, cam, c[ed[0]], c[ed[1]], yellow);
}

static prev_image prev_render_soldiers(const float cam_dir[3], bool guides, const std::vector<prev_soldier>& list,
                                       int w, int h) {
    // Drawn at twice the size and halved at the end, which smooths the edges.
    prev_image img = prev_image_make(w * 2, h * 2, 0.55f, 0.7f, 0.85f);
    // Soldiers stand 2 units apart from x = 0. Seven of them give a span of 14, an aim point at x
    // = 6 on the middle one, and a camera distance of 13.08.
    float span = list.size() * 2.0f;
    float at[3] = {span / 2 - 1, -0.2f, 0};
    float dist = span * 0.72f + 3;
    float eye[3] = {at[0] + cam_dir[0] * dist, at[1] + cam_dir[1] * dist, at[2] + cam_dir[2] * dist};
    prev_camera cam = prev_camera_look(eye, at, 30, (float)w / h);
    prev_floor(&img, &cam, -2, span + 1, -2, 3, -1.25f);
    for (const prev_soldier& s : list) {
        prev_draw_soldier(&img, &cam, &s);
        if (guides && !s.dead) {
            float e[3] = {s.eye[0], s.eye[1], s.eye[2]};
            prev_box_guide(&img, &cam, e, s.crouch);
        }
    }
    return prev_image_half(&img);
}

static std::vector<prev_soldier> prev_lineup(void) {
    std::vector<prev_soldier> list;
    auto add = [&](int item, int weapon, bool crouch, float swing, float arm_x, bool intel, const float* team) {
        // The place in the row comes from the list's length, so a new pose needs no position of
        // its own.
        float x = list.size() * 2.0f;
        // All face along +z. The crouched eye at -0.9 puts the bottom of the box at -0.9 - 0.35 =
        // -1.25, level with the floor.
        prev_soldier s{{x, crouch ? -0.9f : 0.0f, 0}, {0, 0, 1}, crouch, false, false, intel, item, weapon, swing, arm_x, team};
        list.push_back(s);
    };
    add(2, 0, false, 0, 0, false, prev_blue);      // rifle
    add(2, 1, false, 0.6f, 0, false, prev_green);  // SMG, walking
    add(2, 2, true, 0, 0, false, prev_blue);       // shotgun, crouched
    add(0, 0, false, -0.4f, 40, false, prev_green); // spade mid-swing
    add(1, 0, false, 0, 0, true, prev_blue);       // block, carrying the intel
    add(3, 0, true, 0.5f, 0, true, prev_green);    // grenade, crouched with the intel
    // The eye lies 0.075 above the floor, and prev_draw_soldier lifts the model another 0.25.
    prev_soldier dead{{list.size() * 2.0f, -1.25f + 0.075f, 0}, {0, 0, 1}, false, true, false, false, 2, 0, 0, 0, prev_blue};
    list.push_back(dead);
    return list;
}

static bool prev_save_image(const prev_image* img, const std::string& path) {
    prev_sheet s = prev_sheet_make(img->w, img->h, 0);
    prev_sheet_put(&s, img, 0, 0);
    return prev_sheet_save(&s, path);
}

static bool prev_soldier_views(const std::string& out) {
    std::vector<prev_soldier> list = prev_lineup();
    // The soldiers look along +z, so a camera on the +z side sees their faces. Both vectors are
    // close to length 1, which keeps dist in prev_render_soldiers a true distance.
    const float front[3] = {0.45f, 0.3f, 0.84f}, back[3] = {0.35f, 0.35f, -0.87f};
    prev_image a = prev_render_soldiers(front, false, list, 1600, 560);
    prev_image c = prev_render_soldiers(back, false, list, 1600, 560);
    return prev_save_image(&a, out + "/soldier_front.png") && prev_save_image(&c, out + "/soldier_back.png");
}

// Profile of each pose on its own, with the collision box.
static bool prev_soldier_profiles(const std::string& out, const std::vector<uint8_t>& font) {
    std::vector<prev_soldier> list = prev_lineup();
    const int pw = 340, ph = 440;
    prev_sheet sheet = prev_sheet_make(pw * (int)list.size(), ph, 0);
    for (size_t i = 0; i < list.size(); i++) {
        // Works on a copy moved to x = 0, so one fixed camera fits each pose. y is left alone, as
        // it keeps the feet on the floor.
        prev_soldier s = list[i];
        s.eye[0] = 0;
        prev_image img = prev_image_make(pw * 2, ph * 2, 0.55f, 0.7f, 0.85f);
        float at[3] = {0, 0.1f, 0.35f}, eye[3] = {8, 0.5f, 0.35f};
        prev_camera cam = prev_camera_look(eye, at, 26, (float)pw / ph);
        prev_floor(&img, &cam, -1, 1, -2, 3, -1.25f);
        prev_draw_soldier(&img, &cam, &s);
        if (!s.dead)
            prev_box_guide(&img, &cam, s.eye, s.crouch);
        prev_image half = prev_image_half(&img);
        prev_sheet_put(&sheet, &half, (int)i * pw, 0);
    }
    prev_sheet_text(&sheet, font, 8, 6, 16, 0xFFFFFF, "profiles: the yellow box is the player's collision box");
    return prev_sheet_save(&sheet, out + "/soldier_profile.png");
}

// What the local player sees of each held item (first person).
static bool prev_first_person(const std::string& out, const std::vector<uint8_t>& font) {
    const int pw = 480, ph = 360;
    struct {
        int item, weapon;
        const char* label;
    } views[6] = {{2, 0, "rifle"}, {2, 1, "SMG"}, {2, 2, "shotgun"}, {0, 0, "spade"}, {1, 0, "block"}, {3, 0, "grenade"}};
    prev_sheet sheet = prev_sheet_make(pw * 3, ph * 2, 0);
    for (int i = 0; i < 6; i++) {
        prev_image img = prev_image_make(pw * 2, ph * 2, 0.55f, 0.7f, 0.85f);
        // The aim point lies 0.35 down and 10 ahead, the same direction as o below. If the two
        // differ, the item no longer points where the view looks.
        float eye[3] = {0.5f, 1.1f, 0.5f}, at[3] = {0.5f, 1.1f - 0.35f, 10.5f};
        prev_camera cam = prev_camera_look(eye, at, 70, (float)pw / ph);
        prev_floor(&img, &cam, -8, 9, -2, 30, -1.25f);
        // The view model: drawn with the projection shifted down by 0.25.
        prev_camera vm = cam;
        prev_translate(&vm.projection, 0, -0.25f, 0);
        float o[3] = {0, -0.35f, 10};
        // Brings the direction to unit length before prev_face; here the length is about 10.006.
        float ol = std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
        prev_mat m = prev_identity();
        prev_translate(&m, eye[0], eye[1], eye[2]);
        prev_face(&m, o[0] / ol, o[1] / ol, o[2] / ol);
        prev_translate(&m, 0, -0.2f, -0.2f);
        prev_translate(&m, -0.34f, 0, 1);
        // Only a carrier for item and weapon, so that prev_item_model makes the same choice as for
        // a full soldier.
        prev_soldier s{};
        s.item = views[i].item;
        s.weapon = views[i].weapon;
        std::fill(img.depth.begin(), img.depth.end(), 1e30f);  // in front of the world
        prev_draw(&img, &vm, m, prev_item_model(&s), prev_blue);
        prev_image half = prev_image_half(&img);
        // Three panels per row: view 4, the block, lands in column 1 of row 1.
        prev_sheet_put(&sheet, &half, i % 3 * pw, i / 3 * ph);
        prev_sheet_text(&sheet, font, i % 3 * pw + 8, i / 3 * ph + 6, 18, 0xFFFFFF, views[i].label);
    }
    return prev_sheet_save(&sheet, out + "/firstperson.png");
}

// Every model alone, fitted to its panel, seen from the front right.
static bool prev_model_sheet(const std::string& out, const std::vector<uint8_t>& font) {
    // Seven columns by three rows hold 21 panels, exactly M_COUNT; one more model needs a fourth
    // row.
    const int pw = 260, cols = 7;
    prev_sheet sheet = prev_sheet_make(pw * cols, pw * 3, 0);
    for (int i = 0; i < M_COUNT; i++) {
        prev_image img = prev_image_make(pw * 2, pw * 2, 0.3f, 0.32f, 0.36f);
        // The bounds start inside out, so the first point measured replaces them.
        float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
        prev_model_bounds(&prev_models[i], prev_identity(), lo, hi);
        float centre[3], radius = 0;
        for (int k = 0; k < 3; k++) {
            centre[k] = (lo[k] + hi[k]) / 2;
            // Half the longest side sets the camera distance, so a tiny casing fills its panel
            // about as well as a player part.
            radius = std::max(radius, (hi[k] - lo[k]) / 2);
        }
        float dir[3] = {-0.55f, 0.45f, 0.7f};
        float dist = radius * 6.0f;
        float eye[3] = {centre[0] + dir[0] * dist, centre[1] + dir[1] * dist, centre[2] + dir[2] * dist};
        prev_camera cam = prev_camera_look(eye, centre, 30, 1);
        prev_draw(&img, &cam, prev_identity(), i, prev_blue);
        prev_image half = prev_image_half(&img);
        int x = i % cols * pw, y = i / cols * pw;
        prev_sheet_put(&sheet, &half, x, y);
        const kv6file_model& f = prev_models[i].file;
        char label[128];
        snprintf(label, sizeof(label), "%s %ux%ux%u (%zu)", prev_table[i].file, f.xsiz, f.ysiz, f.zsiz, f.voxels.size());
        prev_sheet_text(&sheet, font, x + 6, y + 4, 14, 0xFFFFFF, label);
    }
    return prev_sheet_save(&sheet, out + "/models.png");
}

int main(int argc, char** argv) {
    log_threshold(LOG_LEVEL_INFO);
    std::string run, out, font_path;
    // Options are read in pairs. An unknown option is skipped together with its value, and a last
    // option without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--run"))
            run = argv[i + 1];
        else if (!strcmp(argv[i], "--out"))
            out = argv[i + 1];
        else if (!strcmp(argv[i], "--font"))
            font_path = argv[i + 1];
    }
    if (run.empty() || out.empty() || font_path.empty() || !file_exists(font_path.c_str())) {
        LOG_ERROR("usage: qt-assetpreview --run DIR --out DIR --font FILE.ttf");
        return 2;
    }
    size_t length = 0;
    char* data = file_load_required(font_path.c_str(), &length);
    // The font is copied into a vector, so the loaded buffer can be freed at once and the sheets
    // share the copy.
    std::vector<uint8_t> font((uint8_t*)data, (uint8_t*)data + length);
    free(data);
    assetgen_make_dirs(out);
    // In each step below the call stands before "&& ok", so it runs even after an earlier failure
    // and one bad model or sheet does not hide the rest. The models come first because the
    // following sheets draw from them.
    bool ok = true;
    for (int i = 0; i < M_COUNT; i++)
        ok = prev_model_load(&prev_models[i], run + "/kv6/" + prev_table[i].file + ".kv6", prev_table[i].scale) && ok;
    ok = prev_model_sheet(out, font) && ok;
    ok = prev_soldier_views(out) && ok;
    ok = prev_soldier_profiles(out, font) && ok;
    ok = prev_first_person(out, font) && ok;
    ok = prev_images_sheet(run, out, font) && ok;
    ok = prev_flags_sheet(run, out, font) && ok;
    ok = prev_sounds_sheet(run, out, font) && ok;
    LOG_INFO("preview: written under %s", out.c_str());
    return ok ? 0 : 1;
}
