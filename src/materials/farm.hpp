#pragma once
// Farm plots as the terrain shader paints them: one rectangle on the ground
// with its surface parameters (96 bytes on the GPU), and the terrain's fixed
// block of 64 of them (6,160 bytes). The surface travels with each rectangle,
// so a new kind of surface needs no shader change. `farm.glsl` declares the
// same `FarmRect` and the one `farm_surface_at` that every plot drawer calls.

#include <array>
#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

#include "kelvo/engine/render/std140.hpp"

namespace materials {

inline constexpr std::uint32_t MAX_FIELD_RECTS = 64;
inline constexpr std::uint32_t FIELD_RECT_SIZE = 96;
inline constexpr std::uint32_t FIELDS_UNIFORM_SIZE = 6160;

// The default rectangle is empty: its negative half sizes hold no point.
struct FieldRect {
  glm::vec3 center{0.0f};
  float half_x = -1.0f;
  glm::vec3 tangent{1.0f, 0.0f, 0.0f};
  float half_z = -1.0f;
  glm::vec3 bitangent{0.0f, 0.0f, 1.0f};
  float edge_fade = 1.0f;
  glm::vec3 soil_lo{0.0f};
  float furrow_pitch = 0.0f;
  glm::vec3 soil_hi{0.0f};
  float furrow_depth = 0.0f;
  float grain = 1.0f;
  float roughness = 1.0f;
  bool operator==(const FieldRect&) const = default;
};

struct FieldsUniform {
  std::uint32_t count = 0;
  std::array<FieldRect, MAX_FIELD_RECTS> rects{};
  bool operator==(const FieldsUniform&) const = default;
};

const engine::render::Std140Layout& field_rect_layout();
const engine::render::Std140Layout& fields_uniform_layout();
std::vector<std::uint8_t> pack(const FieldRect& rect);
// All 64 rectangles, whatever `count` says.
std::vector<std::uint8_t> pack(const FieldsUniform& fields);

}  // namespace materials
