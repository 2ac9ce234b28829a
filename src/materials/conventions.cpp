/*
 * Keeps one uniform block per binding and one entry per shader definition by searching a
 * material's lists before appending to them. The vec4 helpers go through the same byte blocks, and
 * set_quality writes a block and its matching definition together.
 */
#include "materials/conventions.hpp"

#include <algorithm>
#include <cstring>

namespace materials {

namespace {
constexpr std::string_view CHEAP = "CHEAP_QUALITY";
}

void set_block(Material& m, std::uint32_t binding, std::vector<std::uint8_t> bytes) {
  for (auto& u : m.uniforms) {
    if (u.binding == binding) {
      u.bytes = std::move(bytes);
      return;
    }
  }
  m.uniforms.push_back(engine::render::MaterialUniform{binding, std::move(bytes)});
}

std::vector<std::uint8_t> vec4_bytes(glm::vec4 v) {
  std::vector<std::uint8_t> b(16);
  std::memcpy(b.data(), &v, 16);
  return b;
}

void set_vec4(Material& m, std::uint32_t binding, glm::vec4 v) { set_block(m, binding, vec4_bytes(v)); }

std::span<const std::uint8_t> block(const Material& m, std::uint32_t binding) {
  for (const auto& u : m.uniforms) {
    // The span views the material's own bytes, so replacing this block with set_block ends its
    // validity.
    if (u.binding == binding) return u.bytes;
  }
  return {};
}

glm::vec4 vec4_at(const Material& m, std::uint32_t binding) {
  glm::vec4 v(0.0f);
  auto b = block(m, binding);
  if (b.size() >= 16) std::memcpy(&v, b.data(), 16);
  return v;
}

void set_quality(Material& m, std::uint32_t binding, glm::vec4 quality) {
  set_vec4(m, binding, quality);
  // The negated test also sends negative and NaN levels to the cheap variant.
  set_define(m, CHEAP, !(quality.x > 0.0f));
}

void set_define(Material& m, std::string_view name, bool on) {
  auto& d = m.shaders.defines;
  const auto it = std::find(d.begin(), d.end(), name);
  if (on && it == d.end()) d.emplace_back(name);
  if (!on && it != d.end()) d.erase(it);
}

}  // namespace materials
