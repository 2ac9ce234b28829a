#pragma once
// The impostor pictures of the tree models: each model rasterised in software
// from its +z side, orthographically, into a 256 x 256 canvas, reduced to
// 64 x 64 and written as seven mip levels of 8-bit RGBA with coverage in
// alpha. The colour of a reduced texel is the coverage-weighted mean of its
// sources, so the empty canvas around a tree never darkens its silhouette,
// which is why the levels are made here rather than by the GPU.
//
// A layer is the levels one after the other (64 x 64 down to 1 x 1), each row
// by row from the top; the pixel block is the layers in model order.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "trees/models.hpp"

namespace tree_models {

inline constexpr std::uint32_t BAKE_SIZE = 256;
inline constexpr std::uint32_t IMPOSTOR_SIZE = 64;
inline constexpr std::uint32_t IMPOSTOR_MIPS = 7;
inline constexpr std::size_t IMPOSTOR_LAYER_BYTES = 21844;
// The room the loading reserves per model, more than a layer takes.
inline constexpr std::size_t IMPOSTOR_RESERVE_PER_MODEL = 32768;
// The colour of a covered texel without an atlas: a flat green-grey.
inline constexpr float FLAT_R = 120.0f / 255.0f, FLAT_G = 140.0f / 255.0f, FLAT_B = 90.0f / 255.0f;

struct CanvasTexel {
  float r = 0.0f, g = 0.0f, b = 0.0f;
  float a = 0.0f;  // coverage
  float depth = 0.0f;
};

struct Canvas {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<CanvasTexel> texels;  // row by row from the top

  // An empty canvas: nothing covered, every depth minus infinity.
  static Canvas blank(std::uint32_t width, std::uint32_t height);
  CanvasTexel& at(std::uint32_t x, std::uint32_t y) { return texels[x + std::size_t{y} * width]; }
  const CanvasTexel& at(std::uint32_t x, std::uint32_t y) const { return texels[x + std::size_t{y} * width]; }
};

// The byte offset of a level within a layer.
std::size_t impostor_level_offset(std::uint32_t level);

// The model drawn into a fresh 256 x 256 canvas: every whole triangle of its
// index list, both windings, the largest z in front. Triangles whose indices
// lie outside the vertex lists, or whose corners are not finite, are skipped.
Canvas rasterise_impostor(const TreeModel& model, const TreeAtlas* atlas);

// Halves a canvas (at least 1 x 1): coverage the plain mean of each 2 x 2
// block, colour the coverage-weighted mean, depth 0.
Canvas downsample_impostor(const Canvas& source);

// Appends the model's 21,844-byte layer to `block`.
void bake_impostor(const TreeModel& model, const TreeAtlas* atlas, std::vector<std::uint8_t>& block);

// A canvas value as a byte: clamped to [0, 1], times 255, truncated.
std::uint8_t to_byte(float v);

}  // namespace tree_models
