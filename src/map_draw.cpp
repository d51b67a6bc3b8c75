// The GL part of the map module: damage marks on hit blocks.
#include <GL/glew.h>

#include "map.h"
#include "map_draw.h"
#include "matrix.h"

// A unit cube as 12 counter-clockwise triangles, corners as x, y, z bits.
static constexpr uint8_t map_cube_corners[36] = {
    0, 2, 6, 0, 6, 4,  // -z
    1, 5, 7, 1, 7, 3,  // +z
    0, 1, 3, 0, 3, 2,  // -x
    4, 6, 7, 4, 7, 5,  // +x
    2, 3, 7, 2, 7, 6,  // top
    0, 4, 5, 0, 5, 1,  // bottom
};

static void map_damage_cube(const map_damage* d) {
    float vertices[36 * 3];
    for (int i = 0; i < 36; i++) {
        // For example corner 6, binary 110, is one block along x, one up and none along z from the
        // block's low corner.
        int c = map_cube_corners[i];
        vertices[i * 3 + 0] = (float)(d->x + ((c >> 2) & 1));
        vertices[i * 3 + 1] = (float)(d->y + ((c >> 1) & 1));
        vertices[i * 3 + 2] = (float)(d->z + (c & 1));
    }
    // Black whose opacity grows with the damage: 50 gives alpha 95, 100 gives 191, so the block's
    // colour still shows through.
    glColor4ub(0, 0, 0, (GLubyte)(int)(d->damage * 1.9125f));
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, vertices);
    glDrawArrays(GL_TRIANGLES, 0, 36);
    glDisableClientState(GL_VERTEX_ARRAY);
}

static bool map_inside(int x, int y, int z) {
    return x >= 0 && x < map_dim_x && y >= 0 && y < map_dim_y && z >= 0 && z < map_dim_z;
}

void map_damage_draw(void) {
    matrix_use(matrix_model);
    // The cube's corners are already world coordinates, so the model matrix must add nothing.
    matrix_identity();
    matrix_apply();
    glEnable(GL_POLYGON_OFFSET_FILL);
    // The mark lies exactly on the block's faces; the negative offset pulls it toward the viewer
    // so that it wins the depth test.
    glPolygonOffset(0.0f, -100.0f);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    for (int i = 0; i < 8; i++) {
        const map_damage* d = &map_damage_table[i];
        // Checked before the age, so a block built later in the same cell does not inherit the
        // mark.
        if (!map_inside(d->x, d->y, d->z) || map_is_air(d->x, d->y, d->z)) {
            map_damage_kill(i);
            continue;
        }
        if (map_damage_live(d))
            map_damage_cube(d);
    }
    glDisable(GL_BLEND);
    glDisable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(0.0f, 0.0f);
}
