#pragma once
// The one tree material: made before start-up with the colour atlas and the
// impostor pictures as a 2-D array, and its four vectors rewritten four times
// a second from the wind, the game clock and the foliage setting.

#include <cstdint>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "kelvo/engine/render/image.hpp"
#include "kelvo/engine/render/material.hpp"
#include "materials/tree.hpp"
#include "trees/catalogue.hpp"

namespace trees {

inline constexpr const char* ATLAS_ASSET = "textures/PolygonFantasyKingdom_Texture_01_A.png";

// The material's vectors for one moment.
struct TreeLighting {
  glm::vec4 wind{0.0f};    // unit direction, strength
  glm::vec4 sun{0.0f};     // towards the sun, ambient 0.4
  glm::vec4 lod{0.0f};     // fade from 0.5 C to C, wind amplitude 0.5
  glm::vec4 season{0.0f};  // x: +1 in the north's mid-winter (day 15), -1 in the south's
};

// How far the wind may lean a tree's crown, per unit of its height: the
// vertex stage moves a vertex along the wind by its sway weight (at most 1)
// times the strength, the amplitude, the height and 0.2.
float sway_reach(const glm::vec4& wind, const glm::vec4& lod);

// The material's forms, which the meshes ask for (`Mesh::forms`): a model's
// mesh is drawn by a program with only the model's side of the shader, a
// card's by one with only the card's.
inline constexpr std::uint32_t MODEL_FORM = 1u << 0;  // TREE_MODEL
inline constexpr std::uint32_t CARD_FORM = 1u << 1;   // TREE_CARD

// What the renderer is told of the material's shaders for the wind and the
// fades of this moment: how far the sway moves a vertex, the two forms, and
// that a tree wholly nearer than the fade's start is drawn without the fade
// (TREE_UNFADED), which would keep every one of its pixels.
void fit_render_forms(engine::render::Material& material, const glm::vec4& wind, const glm::vec4& lod);

// C, the fade distance of a foliage level: 220, 380, 560, 750, 1000 (above
// 4 as 4).
float fade_distance(std::uint8_t foliage);
// The northern hemisphere's winter value at a clock time, +1 at day 15 and
// -1 at day 195: the same number the planet's tree layers are built with.
float winter_north(double t);
TreeLighting lighting_at(double clock_seconds, glm::vec3 wind_direction, float wind_strength, std::uint8_t foliage);

// The material as it is made, before any update (the medium level's fades).
materials::TreeMaterial initial_tree_material();

// The impostor pictures as a 2-D array image: one layer per model with its
// seven levels, sRGB, linear filtering, clamped at the edges.
engine::render::Image impostor_image(const tree_models::TreeModelCatalogue& catalogue);

}  // namespace trees
