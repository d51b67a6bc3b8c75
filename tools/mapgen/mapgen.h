#pragma once
// Map tools: a VXL encoder and a seeded terrain generator.
#include <cstdint>
#include <vector>

// Encodes a 512 x 64 x 512 store (layout of map_voxels) as standard VXL spans.
std::vector<uint8_t> mapgen_encode_vxl(const uint32_t* store);
// Fills a store with deterministic terrain for the seed.
void mapgen_generate(uint32_t seed, uint32_t* store);
