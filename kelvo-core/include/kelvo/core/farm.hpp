#pragma once
// The soil surfaces of farm plots: one row per surface a ground part can
// name. The game's plots and the editor's previews paint from the same rows.

#include <array>
#include <string_view>

#include <glm/vec3.hpp>

namespace farm {

struct FarmSurface {
  std::string_view name;
  glm::vec3 soil_lo;
  glm::vec3 soil_hi;
  float furrow_pitch;  // 0: no furrows
  float furrow_depth;
  float grain;
  float roughness;
};

inline constexpr std::array<FarmSurface, 4> SURFACES = {{
    {"plowed", {0.085f, 0.055f, 0.035f}, {0.3f, 0.205f, 0.125f}, 0.25f, 0.55f, 30.0f, 1.0f},
    {"dirt", {0.2f, 0.165f, 0.125f}, {0.44f, 0.38f, 0.29f}, 0.0f, 0.0f, 22.0f, 0.95f},
    {"garden", {0.07f, 0.055f, 0.038f}, {0.26f, 0.2f, 0.135f}, 0.14f, 0.4f, 42.0f, 1.0f},
    {"trampled", {0.13f, 0.145f, 0.075f}, {0.29f, 0.3f, 0.165f}, 0.0f, 0.0f, 34.0f, 0.98f},
}};

// The row a ground part's `surface` text selects; an unknown text is plowed,
// so a misspelt surface still shows a field.
constexpr const FarmSurface& surface_row(std::string_view surface) {
  for (const FarmSurface& row : SURFACES) {
    if (row.name == surface) return row;
  }
  return SURFACES[0];
}

}  // namespace farm
