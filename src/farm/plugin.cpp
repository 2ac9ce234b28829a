/*
 * Registers the plot painting for the game and the preview quad for the composite editor; both
 * insert the same shader module resource, so adding both leaves one.
 */
#include "farm/plugin.hpp"

#include "farm/plots.hpp"
#include "materials/plot_preview.hpp"
#include "materials/plugins.hpp"

namespace farm {

void FarmPlugin::build(engine::App& app) {
  app.insert_resource(FarmShaderLib{});
  app.init_resource<PlotCache>();
  app.add_systems(engine::Update, engine::system<sync_fields_to_terrain>());
}

void FarmPreviewPlugin::build(engine::App& app) {
  app.insert_resource(FarmShaderLib{});
  app.add_plugins(materials::MaterialPlugin<materials::PlotPreviewExt>{});
  app.init_asset<engine::render::Mesh>();
  // PreStartup has the quad in place before Startup systems look for it.
  app.add_systems(engine::PreStartup, engine::system<setup_plot_quad>());
}

void setup_plot_quad(engine::ResMut<engine::Assets<engine::render::Mesh>> meshes, engine::Commands commands) {
  commands.insert_resource(PlotQuad{meshes->add(engine::render::Mesh::plane(0.5f))});
}

}  // namespace farm
