#pragma once
// The farm plugins. The game adds FarmPlugin (after the fog, before the
// scatter); the composite editor adds FarmPreviewPlugin instead. Each keeps
// the shared farm module loaded for the shaders that include it.
//
//   app.add_plugins(farm::FarmPlugin{});         // the game
//   app.add_plugins(farm::FarmPreviewPlugin{});  // the composite editor

#include <string_view>

#include "kelvo/engine/app.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/commands.hpp"
#include "kelvo/engine/render/mesh.hpp"
#include "kelvo/engine/system.hpp"

namespace farm {

// Keeps the shared plot module in use for the whole run: the terrain and
// the plot preview include it and call the same `farm_surface_at`.
struct FarmShaderLib {
  std::string_view module = "farm.glsl";
};

// Resource: the editor's preview quad, a 1 x 1 square in local XZ facing +Y,
// which a ground part's transform stretches over its plot.
struct PlotQuad {
  engine::Handle<engine::render::Mesh> mesh;
};

struct FarmPlugin {
  void build(engine::App& app);
};

struct FarmPreviewPlugin {
  void build(engine::App& app);
};

void setup_plot_quad(engine::ResMut<engine::Assets<engine::render::Mesh>> meshes, engine::Commands commands);

}  // namespace farm
