#pragma once
// The ground parts of the edited composite shown as flat quads drawing the
// soil the game paints into the terrain: the same rectangle, through the
// same `farm_surface_at`, so a plot looks here as it will in the game.

#include <array>
#include <optional>

#include "composite/components.hpp"
#include "farm/plugin.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/commands.hpp"
#include "kelvo/engine/query.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/material.hpp"
#include "kelvo/engine/system.hpp"
#include "kelvo/engine/transform.hpp"
#include "materials/farm.hpp"

namespace composite_editor {

// A ground part's rectangle from its world transform, its surface (an
// unknown or empty name draws as the first row, "plowed") and edge fade.
materials::FieldRect plot_rect(const glm::mat4& world, const game::composite::CompositeGround& ground);

// The rectangle's 22 numbers (offsets 0 to 87) in their order on the GPU.
std::array<float, 22> rect_numbers(const materials::FieldRect& rect);

// Gives every ground part without a mesh the shared quad and a preview
// material of its own. Nothing without the quad.
void attach_plot_previews(
    std::optional<engine::Res<farm::PlotQuad>> quad, engine::ResMut<engine::Assets<engine::render::Material>> materials,
    engine::Query<engine::Entity, const game::composite::CompositeGround&, const engine::GlobalTransform&,
                  engine::Without<engine::render::Mesh3d>>
        grounds,
    engine::Commands commands);

// Keeps each preview's rectangle in step with its part, writing a material
// only when one of its numbers changed (a NaN never compares equal).
void sync_plot_previews(engine::ResMut<engine::Assets<engine::render::Material>> materials,
                        engine::Query<const game::composite::CompositeGround&, const engine::GlobalTransform&,
                                      const engine::render::MeshMaterial3d&>
                            previews);

}  // namespace composite_editor
