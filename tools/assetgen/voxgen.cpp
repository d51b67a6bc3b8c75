// Voxel models from a small text format: boxes (sheared or tapered), balls,
// cylinders and rods fill, paint or carve cells; "mirror x" repeats shapes on
// the other side. See data/models.txt for the format.
#include <cmath>
#include <cstring>

#include "assetgen.h"
#include "log.h"

// KV6 stores sizes as 32 bits but the engine keeps 16; models stay small.
constexpr int VOXGEN_MAX_SIZE = 256;

// Cells lie with z running fastest, then y, then x, so in a 4 x 5 x 6 model cell (1, 2, 3) sits at
// (1 * 5 + 2) * 6 + 3 = 45. A position outside the model reads as VOXEL_AIR instead of touching
// the array.
uint32_t voxel_get(const voxel_model* m, int x, int y, int z) {
    if (x < 0 || y < 0 || z < 0 || x >= m->sx || y >= m->sy || z >= m->sz)
        return VOXEL_AIR;
    return m->cells[((size_t)x * m->sy + y) * m->sz + z];
}

// Writes outside the model are dropped silently. The index formula must stay the same as in
// voxel_get.
void voxel_set(voxel_model* m, int x, int y, int z, uint32_t colour) {
    if (x < 0 || y < 0 || z < 0 || x >= m->sx || y >= m->sy || z >= m->sz)
        return;
    m->cells[((size_t)x * m->sy + y) * m->sz + z] = colour;
}

enum voxgen_mode { VOXGEN_FILL, VOXGEN_PAINT, VOXGEN_CARVE };
enum voxgen_kind { VOXGEN_BOX, VOXGEN_BALL, VOXGEN_CYL, VOXGEN_ROD };

// One shape in model coordinates (cell centres at integer + 0.5).
struct voxgen_shape {
    voxgen_kind kind;
    // A box holds its low corner and then its high corner, a rod its two ends. A cylinder uses
    // just the first two entries, as its centre across the axis.
    double a[6];       // box corners, ball centre and radii, rod ends
    double shift[2];   // box: x and y moved from bottom to top
    double taper[2];   // box: x and y shrunk on each side from bottom to top
    int axis;          // cylinder axis 0 x, 1 y, 2 z
    double radius;     // cylinder and rod
    double lo, hi;     // cylinder extent along its axis
};

// Tests a cell centre against the slice of the box at that z. Ranges include the low edge and
// exclude the high one, so a box from 0 to 4 covers cells 0 to 3, and boxes that share an edge do
// not overlap.
static bool voxgen_box_has(const voxgen_shape* s, double x, double y, double z) {
    if (z < s->a[2] || z >= s->a[5])
        return false;
    // t runs from 0 at the low z face towards 1 at the high one. With x from 0 to 8, a taper of 2
    // and t = 0.5 the slice spans 1 to 7; a shift of 4 would move both edges by 2 instead. Once
    // the tapered edges meet, the slice matches nothing.
    double t = (z - s->a[2]) / (s->a[5] - s->a[2]);
    double x0 = s->a[0] + (s->shift[0] + s->taper[0]) * t;
    double x1 = s->a[3] + (s->shift[0] - s->taper[0]) * t;
    double y0 = s->a[1] + (s->shift[1] + s->taper[1]) * t;
    double y1 = s->a[4] + (s->shift[1] - s->taper[1]) * t;
    return x >= x0 && x < x1 && y >= y0 && y < y1;
}

// Divides each offset by its radius, which turns the ellipsoid into a unit sphere. The radii must
// not be zero; voxgen_shape_read rejects those.
static bool voxgen_ball_has(const voxgen_shape* s, double x, double y, double z) {
    double dx = (x - s->a[0]) / s->a[3];
    double dy = (y - s->a[1]) / s->a[4];
    double dz = (z - s->a[2]) / s->a[5];
    return dx * dx + dy * dy + dz * dz <= 1.0;
}

static bool voxgen_cyl_has(const voxgen_shape* s, double x, double y, double z) {
    double p[3] = {x, y, z};
    double along = p[s->axis];
    // The extent is half open like a box, so hi at or below lo gives an empty cylinder.
    if (along < s->lo || along >= s->hi)
        return false;
    // Picks the two axes across the cylinder in x, y, z order: axis x gives y and z, axis y gives
    // x and z, axis z gives x and y. The centre in a[0] and a[1] follows the same order.
    int u = s->axis == 0 ? 1 : 0;
    int v = s->axis == 2 ? 1 : 2;
    double du = p[u] - s->a[0];
    double dv = p[v] - s->a[1];
    return du * du + dv * dv <= s->radius * s->radius;
}

// Projects the point onto the line between the ends, clamps to the nearer end and compares the
// remaining distance with the radius. The clamp gives the rod round ends. For a rod from x = 0 to
// 4, a point on its line at x = 6 has t = 24 / 16 = 1.5, clamped to 1, and so lies at distance 2.
static bool voxgen_rod_has(const voxgen_shape* s, double x, double y, double z) {
    double d[3] = {s->a[3] - s->a[0], s->a[4] - s->a[1], s->a[5] - s->a[2]};
    double p[3] = {x - s->a[0], y - s->a[1], z - s->a[2]};
    double len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    // Two equal ends would divide by zero; t = 0 makes such a rod a ball around that point.
    double t = len2 > 0 ? (p[0] * d[0] + p[1] * d[1] + p[2] * d[2]) / len2 : 0;
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    double e[3] = {p[0] - d[0] * t, p[1] - d[1] * t, p[2] - d[2] * t};
    return e[0] * e[0] + e[1] * e[1] + e[2] * e[2] <= s->radius * s->radius;
}

static bool voxgen_has(const voxgen_shape* s, double x, double y, double z) {
    switch (s->kind) {
    case VOXGEN_BOX: return voxgen_box_has(s, x, y, z);
    case VOXGEN_BALL: return voxgen_ball_has(s, x, y, z);
    case VOXGEN_CYL: return voxgen_cyl_has(s, x, y, z);
    case VOXGEN_ROD: return voxgen_rod_has(s, x, y, z);
    }
    return false;
}

// Parse state of the model being read.
struct voxgen_state {
    // Points into the caller's vector, so it goes stale when another model is pushed. Null while
    // no model is open.
    voxel_model* model;
    colour_table colours;
    std::vector<uint32_t> flat;  // colours that keep their exact value
    // Largest brightness step up or down, 0 for none. It is read once when the model ends, so the
    // last jitter line applies to the whole model.
    int jitter;
    bool mirror_x;
    bool sized;
};

static void voxgen_apply(voxgen_state* st, const voxgen_shape* shape, voxgen_mode mode,
                         uint32_t colour) {
    voxel_model* m = st->model;
    for (int x = 0; x < m->sx; x++) {
        for (int y = 0; y < m->sy; y++) {
            for (int z = 0; z < m->sz; z++) {
                double cy = y + 0.5, cz = z + 0.5;
                // The mirror test reflects the cell centre, not the shape: with sx = 8, cell 1 has
                // its centre at 1.5 and also tests 6.5, the centre of cell 6. The flag counts at
                // the moment a shape is applied, so a mirror line affects the shapes after it,
                // carving included.
                bool in = voxgen_has(shape, x + 0.5, cy, cz) ||
                          (st->mirror_x && voxgen_has(shape, m->sx - (x + 0.5), cy, cz));
                if (!in)
                    continue;
                uint32_t old = voxel_get(m, x, y, z);
                // Fill overwrites whatever is there, so later shapes win, while paint recolours
                // solid cells and leaves air alone.
                if (mode == VOXGEN_CARVE)
                    voxel_set(m, x, y, z, VOXEL_AIR);
                else if (mode == VOXGEN_FILL || old != VOXEL_AIR)
                    voxel_set(m, x, y, z, colour);
            }
        }
    }
}

// Checks the token count before reading any token. On failure the error is reported and out may be
// partly written, so callers must drop the result.
static bool voxgen_numbers(script* s, const script_line* l, int first, int n, double* out) {
    if (l->count < first + n) {
        script_error(s, "'%.*s' needs %d numbers", (int)l->tokens[0].size(), l->tokens[0].data(), n);
        return false;
    }
    for (int i = 0; i < n; i++) {
        if (!script_number(s, l->tokens[first + i], &out[i]))
            return false;
    }
    return true;
}

// Reads the box options "shift DX DY" and "taper TX TY" from token i on.
static bool voxgen_box_options(script* s, const script_line* l, int i, voxgen_shape* shape) {
    while (i < l->count) {
        double* target = l->tokens[i] == "shift" ? shape->shift : l->tokens[i] == "taper" ? shape->taper : nullptr;
        if (!target) {
            script_error(s, "unknown box option '%.*s'", (int)l->tokens[i].size(), l->tokens[i].data());
            return false;
        }
        if (!voxgen_numbers(s, l, i + 1, 2, target))
            return false;
        // Steps over the option word and its two numbers. A repeated option replaces the earlier
        // values.
        i += 3;
    }
    return true;
}

// Shape statement starting at token `first` (after an optional mode word).
// Returns the token index of the colour (or of the end for carve), -1 if bad.
static int voxgen_shape_read(script* s, const script_line* l, int first, voxgen_shape* shape) {
    // Zeroed shift and taper make a box without options straight.
    memset(shape, 0, sizeof(*shape));
    std::string_view kind = l->tokens[first];
    if (kind == "box") {
        shape->kind = VOXGEN_BOX;
        if (!voxgen_numbers(s, l, first + 1, 6, shape->a))
            return -1;
        // voxgen_box_has divides by this height.
        if (shape->a[5] <= shape->a[2]) {
            script_error(s, "box with no height");
            return -1;
        }
        return first + 7;
    }
    if (kind == "ball") {
        shape->kind = VOXGEN_BALL;
        if (!voxgen_numbers(s, l, first + 1, 6, shape->a))
            return -1;
        if (shape->a[3] <= 0 || shape->a[4] <= 0 || shape->a[5] <= 0) {
            script_error(s, "ball radii must be positive");
            return -1;
        }
        return first + 7;
    }
    if (kind == "cyl") {
        shape->kind = VOXGEN_CYL;
        // Must come before the axis token is read: the word, the axis and five numbers make seven
        // tokens.
        if (l->count < first + 7) {
            script_error(s, "cyl needs an axis and 5 numbers");
            return -1;
        }
        std::string_view axis = l->tokens[first + 1];
        shape->axis = axis == "x" ? 0 : axis == "y" ? 1 : axis == "z" ? 2 : -1;
        if (shape->axis < 0) {
            script_error(s, "cyl axis must be x, y or z");
            return -1;
        }
        double v[5];
        if (!voxgen_numbers(s, l, first + 2, 5, v))
            return -1;
        // The numbers come as the centre on the two cross axes, the radius, then the extent from
        // lo to hi.
        shape->a[0] = v[0];
        shape->a[1] = v[1];
        shape->radius = v[2];
        shape->lo = v[3];
        shape->hi = v[4];
        return first + 7;
    }
    if (kind == "rod") {
        shape->kind = VOXGEN_ROD;
        double v[7];
        if (!voxgen_numbers(s, l, first + 1, 7, v))
            return -1;
        // Copies the six end coordinates; the seventh number is the radius.
        memcpy(shape->a, v, sizeof(shape->a));
        shape->radius = v[6];
        return first + 8;
    }
    script_error(s, "unknown statement '%.*s'", (int)kind.size(), kind.data());
    return -1;
}

// Parses the whole line before touching any cell, so a bad line leaves the model as it was. In
// "paint ball 4 4 4 2 2 2 red" first is 1, voxgen_shape_read returns 8, and token 8 is the colour.
static void voxgen_shape_statement(script* s, voxgen_state* st, const script_line* l) {
    voxgen_mode mode = VOXGEN_FILL;
    int first = 0;
    if (l->tokens[0] == "paint" || l->tokens[0] == "carve") {
        mode = l->tokens[0] == "paint" ? VOXGEN_PAINT : VOXGEN_CARVE;
        first = 1;
        if (l->count < 2) {
            script_error(s, "'%.*s' needs a shape", (int)l->tokens[0].size(), l->tokens[0].data());
            return;
        }
    }
    voxgen_shape shape;
    int next = voxgen_shape_read(s, l, first, &shape);
    if (next < 0)
        return;
    uint32_t colour = 0;
    if (mode != VOXGEN_CARVE) {
        if (next >= l->count) {
            script_error(s, "shape without a colour");
            return;
        }
        if (!colour_parse(s, &st->colours, l->tokens[next], &colour))
            return;
        // Keeps 24 bits, the same form as the flat list, so that voxgen_jitter can compare the two
        // directly.
        colour &= 0xFFFFFF;
        next++;
    }
    if (shape.kind == VOXGEN_BOX) {
        if (!voxgen_box_options(s, l, next, &shape))
            return;
    } else if (next < l->count) {
        script_error(s, "unexpected '%.*s' after the shape", (int)l->tokens[next].size(), l->tokens[next].data());
        return;
    }
    // An unsized model has no cells, so without this check the shape would vanish without an
    // error.
    if (!st->sized) {
        script_error(s, "shape before the model's size");
        return;
    }
    voxgen_apply(st, &shape, mode, colour);
}

// Brightness jitter by cell, so large faces do not look flat. Team black and
// colours marked flat keep their exact value; nothing turns into team black.
static void voxgen_jitter(voxgen_state* st) {
    voxel_model* m = st->model;
    if (st->jitter <= 0)
        return;
    // The pattern depends on the model's name and the cell position, so renaming a model changes
    // its jitter.
    uint32_t seed = assetgen_hash(m->name);
    for (int x = 0; x < m->sx; x++) {
        for (int y = 0; y < m->sy; y++) {
            for (int z = 0; z < m->sz; z++) {
                uint32_t c = voxel_get(m, x, y, z);
                if (c == VOXEL_AIR || c == 0)
                    continue;
                bool flat = false;
                // Compares values, not names: a cell with the same value as a flat colour stays
                // exact however that colour was written.
                for (uint32_t f : st->flat)
                    flat = flat || f == c;
                if (flat)
                    continue;
                // With jitter 3 the remainder is 0 to 6 and d is -3 to 3.
                int d = (int)(assetgen_hash3(seed, x, y, z) % (uint32_t)(2 * st->jitter + 1)) - st->jitter;
                uint32_t out = 0;
                // The three channels get the same step, which changes brightness more than hue.
                // The clamp keeps a channel from spilling into its neighbour.
                for (int shift = 0; shift < 24; shift += 8) {
                    int v = (int)(c >> shift & 0xFF) + d;
                    v = v < 0 ? 0 : v > 255 ? 255 : v;
                    out |= (uint32_t)v << shift;
                }
                // A dark colour such as 0x050505 with d = -8 clamps to 0, which would read as team
                // black, so a dark grey takes its place.
                voxel_set(m, x, y, z, out == 0 ? 0x101010 : out);
            }
        }
    }
}

// Serves both the global table and a model's own, depending on the table and list passed in.
static void voxgen_colour_statement(script* s, colour_table* colours, std::vector<uint32_t>* flat,
                                    const script_line* l) {
    if (l->count != 3 && !(l->count == 4 && l->tokens[3] == "flat")) {
        script_error(s, "color needs a name, a hex value and optionally 'flat'");
        return;
    }
    uint32_t value;
    if (!colour_parse(s, nullptr, l->tokens[2], &value))
        return;
    colour_define(colours, l->tokens[1], value);
    if (l->count == 4)
        flat->push_back(value & 0xFFFFFF);
}

static void voxgen_size_statement(script* s, voxgen_state* st, const script_line* l) {
    int v[3];
    // A second size would wipe the cells already drawn.
    if (l->count != 4 || st->sized) {
        script_error(s, st->sized ? "the model already has a size" : "size needs 3 numbers");
        return;
    }
    // Reads into a local array first, so one bad number leaves the model unsized.
    for (int i = 0; i < 3; i++) {
        if (!script_int(s, l->tokens[1 + i], 1, VOXGEN_MAX_SIZE, &v[i]))
            return;
    }
    voxel_model* m = st->model;
    m->sx = v[0];
    m->sy = v[1];
    m->sz = v[2];
    m->cells.assign((size_t)v[0] * v[1] * v[2], VOXEL_AIR);
    st->sized = true;
}

static void voxgen_model_statement(script* s, voxgen_state* st, const script_line* l) {
    std::string_view word = l->tokens[0];
    if (word == "color") {
        voxgen_colour_statement(s, &st->colours, &st->flat, l);
    } else if (word == "size") {
        voxgen_size_statement(s, st, l);
    } else if (word == "pivot") {
        double p[3];
        // voxgen_numbers accepts extra tokens, so the exact count is checked here.
        if (l->count != 4) {
            script_error(s, "pivot needs 3 numbers");
            return;
        }
        if (voxgen_numbers(s, l, 1, 3, p)) {
            st->model->px = (float)p[0];
            st->model->py = (float)p[1];
            st->model->pz = (float)p[2];
        }
    } else if (word == "jitter") {
        if (l->count == 2)
            script_int(s, l->tokens[1], 0, 64, &st->jitter);
        else
            script_error(s, "jitter needs one number");
    } else if (word == "mirror") {
        if (l->count == 2 && (l->tokens[1] == "x" || l->tokens[1] == "off"))
            st->mirror_x = l->tokens[1] == "x";
        else
            script_error(s, "mirror takes 'x' or 'off'");
    } else {
        // Any other word is taken as a shape; voxgen_shape_read reports the ones it does not know.
        voxgen_shape_statement(s, st, l);
    }
}

// Closes a model after its last line. A model without a size returns early and keeps the valid =
// false it was created with.
static bool voxgen_finish(script* s, voxgen_state* st, int errors_before) {
    voxel_model* m = st->model;
    if (!st->sized) {
        script_error(s, "model '%s' has no size", m->name.c_str());
        return false;
    }
    // Must wait until all shapes are drawn, and run once: jittered cells no longer match the flat
    // list.
    voxgen_jitter(st);
    bool any = false;
    for (uint32_t c : m->cells)
        any = any || c != VOXEL_AIR;
    if (!any)
        script_error(s, "model '%s' has no voxels", m->name.c_str());
    // Compares with the count taken at the model line, so errors in earlier models do not spoil
    // this one.
    m->valid = s->errors == errors_before;
    return m->valid;
}

// Accepts 1 to 64 characters from a-z and 0-9, which rules out dots, slashes and spaces.
static bool voxgen_safe_name(std::string_view name) {
    if (name.empty() || name.size() > 64)
        return false;
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// A model stays open until the next model line or the end of the script, and is finished there.
// Models with errors remain in the vector with valid unset, so callers must look at that flag or
// at the result.
bool voxgen_parse(script* s, std::vector<voxel_model>* models) {
    colour_table globals;
    std::vector<uint32_t> global_flat;
    voxgen_state st{};
    int errors_at_model = 0;
    bool ok = true;
    script_line l;
    while (script_next(s, &l)) {
        if (l.tokens[0] == "model") {
            // Finishing must come before push_back, which may move the models and leave st.model
            // dangling.
            if (st.model)
                ok = voxgen_finish(s, &st, errors_at_model) && ok;
            if (l.count != 2 || !voxgen_safe_name(l.tokens[1])) {
                // The name becomes a file name: nothing that could leave kv6/.
                script_error(s, "model needs one name of lower-case letters and digits");
                st.model = nullptr;
                continue;
            }
            models->push_back(voxel_model{std::string(l.tokens[1]), 0, 0, 0, 0, 0, 0, {}, false});
            // Each model starts from a copy of the global colours, so its own definitions do not
            // reach the next one. Jitter and mirror start off again.
            st = voxgen_state{&models->back(), globals, global_flat, 0, false, false};
            errors_at_model = s->errors;
        } else if (!st.model) {
            if (l.tokens[0] == "color")
                voxgen_colour_statement(s, &globals, &global_flat, &l);
            else
                script_error(s, "statement outside a model");
        } else {
            voxgen_model_statement(s, &st, &l);
        }
    }
    // The last model has no following model line to close it.
    if (st.model)
        ok = voxgen_finish(s, &st, errors_at_model) && ok;
    return ok && s->errors == 0;
}
