#pragma once
// The four crop kinds: card proportions, young and ripe tints, how a plant
// ripens, and the greyscale growth-stage atlas each kind paints once per
// application (or loads, for a kind that names a texture).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <glm/vec3.hpp>

#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/image.hpp"
#include "kelvo/engine/render/material.hpp"

namespace scatter {

// What the ripe frame paints at the top of each blade.
enum class CropHead : std::uint8_t { None = 0, Ear = 1, Cob = 2, Panicle = 3 };

struct CropSpec {
  std::string_view key;
  std::optional<std::string_view> texture;  // "textures/{}.png" instead of painting
  std::uint32_t stages = 3;
  float aspect = 1.0f;  // card width per card height
  glm::vec3 young{0.0f};
  glm::vec3 ripe{0.0f};
  float tip_first = 0.0f;
  std::uint32_t blades = 1;
  float lean = 0.0f;
  CropHead head = CropHead::None;
};

inline constexpr std::array<CropSpec, 4> CROPS = {{
    {"wheat", std::nullopt, 3, 0.75f, {0.34f, 0.52f, 0.16f}, {0.80f, 0.65f, 0.24f}, 0.65f, 5, 0.30f, CropHead::Ear},
    {"rice", std::nullopt, 3, 0.95f, {0.30f, 0.55f, 0.20f}, {0.72f, 0.70f, 0.30f}, 0.80f, 7, 0.42f,
     CropHead::Panicle},
    {"maize", std::nullopt, 3, 0.70f, {0.26f, 0.48f, 0.14f}, {0.66f, 0.58f, 0.20f}, 0.40f, 3, 0.12f, CropHead::Cob},
    {"tall_grass", std::nullopt, 3, 1.00f, {0.24f, 0.42f, 0.13f}, {0.42f, 0.52f, 0.20f}, 0.35f, 6, 0.35f,
     CropHead::None},
}};

inline constexpr std::uint32_t ATLAS_WIDTH = 96;
inline constexpr std::uint32_t ATLAS_FRAME_HEIGHT = 160;

// The row of a prop key, compared byte for byte; any other key is wheat, so
// a misspelt prop still grows a field.
const CropSpec& crop_kind(std::string_view key);

// The kind's atlas: one 96 x 160 frame per growth stage, youngest on top,
// grey blades with their coverage in alpha, (0, 0, 0, 0) elsewhere.
engine::render::Image paint_crop_atlas(const CropSpec& crop);

// One atlas per crop key for the life of the application.
struct PropAtlases {
  std::unordered_map<std::string, engine::Handle<engine::render::Image>> atlases;
};

engine::Handle<engine::render::Image> crop_atlas_image(PropAtlases& cache, const CropSpec& crop,
                                                       engine::Assets<engine::render::Image>& images,
                                                       const engine::AssetServer& server);

// A new patch's material: its own, since each patch's wind is its own; the
// wind and sun are placeholders until the lighting system's first run.
engine::render::Material patch_material(const CropSpec& crop, float stiffness,
                                        engine::Handle<engine::render::Image> atlas);

}  // namespace scatter
