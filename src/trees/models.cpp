#include "trees/models.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "kelvo/base/numeric.hpp"
#include "kelvo/engine/gltf/geometry.hpp"

namespace tree_models {

namespace {

// The wrapped coordinate's texel index along an axis of `n` texels.
std::uint32_t texel_index(float t, std::uint32_t n) {
  float w = std::fmod(t, 1.0f);
  if (w < 0.0f) w += 1.0f;
  const auto i = kelvo::saturating_cast<std::uint32_t>(w * static_cast<float>(n));
  return std::min(i, n - 1);
}

}  // namespace

std::string model_path(const TreeModelSpec& entry) { return fmt::format("{}/{}.glb", MODEL_DIR, entry.file); }

std::array<std::uint8_t, 3> TreeAtlas::texel_at(float u, float v) const {
  if (width == 0 || height == 0 || pixels.size() < std::size_t{width} * height) return {0, 0, 0};
  const std::uint32_t x = texel_index(u, width);
  const std::uint32_t y = texel_index(v, height);
  return pixels[x + std::size_t{y} * width];
}

TreeModel empty_model(const TreeModelSpec& entry) {
  TreeModel m;
  m.evergreen = entry.evergreen;
  m.large = entry.large;
  return m;
}

bool is_foliage(const std::array<std::uint8_t, 3>& rgb) {
  const float r = rgb[0], g = rgb[1], b = rgb[2];
  return g >= 31.0f && g > 1.03f * r && g >= 0.9f * b;
}

float sway_at(float h) {
  const float s = std::clamp((h - 0.3f) / 0.7f, 0.0f, 1.0f);
  return s * s;
}

std::optional<TreeModel> model_from_glb(std::span<const std::uint8_t> bytes, const TreeModelSpec& entry,
                                        const TreeAtlas* atlas) {
  // Only the triangles count: a broken normal, texture coordinate or index
  // list falls back to its default, and the primitive's mode is not asked.
  auto primitives = engine::gltf::read_geometry(bytes);
  if (!primitives) return std::nullopt;
  TreeModel m = empty_model(entry);
  for (const engine::gltf::GltfGeometry& p : *primitives) {
    const std::size_t n = p.positions.size();
    // Lists of another length than the positions break the format; taking
    // them would shift or overrun every list after them.
    if ((!p.normals.empty() && p.normals.size() != n) || (!p.uv0.empty() && p.uv0.size() != n)) return std::nullopt;
    const auto base = static_cast<std::uint32_t>(m.positions.size());
    if (m.positions.size() + n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    m.positions.insert(m.positions.end(), p.positions.begin(), p.positions.end());
    if (p.normals.empty()) {
      m.normals.insert(m.normals.end(), n, glm::vec3(0.0f, 1.0f, 0.0f));
    } else {
      m.normals.insert(m.normals.end(), p.normals.begin(), p.normals.end());
    }
    if (p.uv0.empty()) {
      m.uvs.insert(m.uvs.end(), n, glm::vec2(0.0f));
    } else {
      m.uvs.insert(m.uvs.end(), p.uv0.begin(), p.uv0.end());
    }
    if (p.indices) {
      for (std::uint32_t i : *p.indices) {
        // Raised by the base it would wrap around: far outside the model.
        if (std::uint64_t{i} + base > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        m.indices.push_back(i + base);
      }
    } else {
      for (std::uint32_t i = 0; i < n; ++i) m.indices.push_back(base + static_cast<std::uint32_t>(i));
    }
  }
  if (m.positions.empty()) return std::nullopt;
  // Indices past the model's vertices break the format; nothing may read there.
  for (std::uint32_t i : m.indices) {
    if (i >= m.positions.size()) return std::nullopt;
  }

  glm::vec3 lo = m.positions.front(), hi = m.positions.front();
  for (const glm::vec3& p : m.positions) {
    lo = glm::min(lo, p);
    hi = glm::max(hi, p);
  }
  const float s = 1.0f / std::max(hi.y - lo.y, 0.001f);
  for (glm::vec3& p : m.positions) p *= s;
  m.bounds_min = lo * s;
  m.bounds_max = hi * s;

  const float y0 = m.bounds_min.y, extent = m.bounds_max.y - m.bounds_min.y;
  const std::size_t count = m.positions.size();
  m.sway.assign(count, 0.0f);
  m.foliage.assign(count, 0.0f);
  for (std::size_t i = 0; i < count; ++i) {
    if (atlas && !is_foliage(atlas->texel_at(m.uvs[i].x, m.uvs[i].y))) continue;
    float h = (m.positions[i].y - y0) / extent;
    // A model without height (or with non-finite positions) sways nowhere.
    h = h > 0.0f ? std::min(h, 1.0f) : 0.0f;
    m.sway[i] = sway_at(h);
    m.foliage[i] = entry.evergreen ? 0.5f : 1.0f;
  }
  return m;
}

}  // namespace tree_models
