// Arbitrary bytes as a tree model file (wrapped in a binary container header
// when the first byte is odd, so the chunk layout is fuzzed): a model the
// import takes must hold lists of one length and indices inside them, and
// its impostor bake must write exactly one layer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "trees/impostor.hpp"
#include "trees/models.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const tree_models::TreeAtlas atlas = [] {
    tree_models::TreeAtlas a;
    a.width = a.height = 2;
    a.pixels = {{255, 255, 255}, {40, 140, 30}, {110, 80, 50}, {128, 128, 128}};
    return a;
  }();
  std::span<const std::uint8_t> rest(data + 1, size - 1);
  std::vector<std::uint8_t> glb;
  if (data[0] & 1) {
    glb = {'g', 'l', 'T', 'F', 2, 0, 0, 0};
    const auto total = static_cast<std::uint32_t>(12 + rest.size());
    for (int i = 0; i < 4; ++i) glb.push_back(static_cast<std::uint8_t>(total >> (8 * i)));
    glb.insert(glb.end(), rest.begin(), rest.end());
    rest = glb;
  }
  const tree_models::TreeModelSpec& kind = tree_models::TREE_MODEL_SPECS[data[0] % 21];
  auto model = tree_models::model_from_glb(rest, kind, (data[0] & 2) ? &atlas : nullptr);
  if (!model) return 0;
  const std::size_t n = model->positions.size();
  if (n == 0 || model->normals.size() != n || model->uvs.size() != n || model->sway.size() != n ||
      model->foliage.size() != n)
    std::abort();
  for (std::uint32_t i : model->indices) {
    if (i >= n) std::abort();
  }
  std::vector<std::uint8_t> block;
  tree_models::bake_impostor(*model, &atlas, block);
  if (block.size() != tree_models::IMPOSTOR_LAYER_BYTES) std::abort();
  return 0;
}
