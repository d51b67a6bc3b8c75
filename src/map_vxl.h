#pragma once
// The column-level VXL reader behind map_load_vxl, shared with the tests and
// the fuzzer. A column is a chain of spans; each span is a header of four
// bytes N, S, E, A followed by 4-byte colours (blue, green, red, unused):
// E - S + 1 top colours for depths S..E, then (when N is not 0)
// N - 1 - (E - S + 1) bottom colours that end just above depth A of the next
// span's header. N = 0 marks the last span. Depth 0 is the top (y = 63).
#include <cstdint>

#include "buffer.h"

constexpr int MAP_VXL_COLUMNS = 512 * 512;

// Walks one column's span headers from r->pos without reading any colour.
// Returns nullptr and leaves r at the next column when every span keeps its
// writes inside depths 0..63 and in order (air, top run, solid, bottom run,
// air of the next span); otherwise returns the reason.
const char* map_vxl_check_column(buffer_reader* r);

// Decodes one column that map_vxl_check_column accepted into col (index =
// depth): air, the colours of the data, and `dirt` for the solid voxels the
// data leaves uncoloured. Every depth is written once. Leaves r at the next
// column. (map_load_vxl draws a dirt colour per voxel instead.)
void map_vxl_decode_column(buffer_reader* r, uint32_t col[64], uint32_t dirt);

// The colour of dirt at depth d of column (x, z) for one rand_next value r.
uint32_t map_vxl_dirt(int x, int z, int d, int r);

// map_load_vxl for a map of the first `rows` rows (z = 0 .. rows - 1) of
// 512 columns each, into those rows of a full-size store; the rest of the
// store is left alone. The fuzzer uses small maps; the game loads MAP_Z rows.
int map_load_vxl_rows(const uint8_t* data, size_t length, uint32_t* store, int rows);
