#pragma once
// The meshers and the VXL decoder as they were before they were made fast,
// kept only for the tests: every chunk's buffers and every decoded store
// must stay byte for byte what these produce.
#include <cstddef>
#include <cstdint>
#include <vector>

struct reference_mesh {
    std::vector<int16_t> vertices;  // 4 vertices of x, y, z per quad
    std::vector<uint8_t> colors;    // 4 x (r, g, b) per quad
    int vertex_count = 0;
    int max_height = 0;
};

// Mesh the chunk whose first column is (chunk_x, chunk_z) from the live store.
reference_mesh reference_mesh_greedy(int chunk_x, int chunk_z);
reference_mesh reference_mesh_naive(int chunk_x, int chunk_z);
// The top colours the minimap pass wrote into map_overview.
void reference_minimap(int chunk_x, int chunk_z, uint32_t* overview);

// Decodes a map that map_load_vxl accepts into store, drawing from and
// advancing rand_seed as the serial decoder does.
void reference_decode_vxl(const uint8_t* data, size_t length, uint32_t* store);
