/*
 * Wires the crop material, the asset stores, the atlas cache and the systems into an app, once for
 * the game and once for the editor. Both plugins register the same stores and differ in their
 * systems and in the preview's growth setting.
 */
#include "scatter/plugin.hpp"

#include "kelvo/base/env.hpp"
#include "kelvo/engine/system.hpp"
#include "materials/crop.hpp"
#include "materials/plugins.hpp"
#include "scatter/lighting.hpp"
#include "scatter/preview.hpp"
#include "scatter/sow.hpp"

namespace scatter {

void ScatterPlugin::build(engine::App& app) {
  app.add_plugins(materials::MaterialPlugin<materials::CropMaterial>{});
  app.init_asset<engine::render::Image>();
  app.init_asset<engine::render::Mesh>();
  app.init_resource<PropAtlases>();
  app.add_systems(engine::Update,
                  engine::group(engine::system<spawn_building_scatter>(), engine::system<update_scatter_lighting>()));
}

void ScatterPreviewPlugin::build(engine::App& app) {
  app.add_plugins(materials::MaterialPlugin<materials::CropMaterial>{});
  app.init_asset<engine::render::Image>();
  app.init_asset<engine::render::Mesh>();
  app.init_resource<PropAtlases>();
  // A PreviewGrowth inserted before this plugin wins; the environment is read only when there is
  // none.
  if (!app.world().contains_resource<PreviewGrowth>()) {
    const std::optional<std::string> value = kelvo::env_var("KELVO_CROP_GROWTH");
    // The view points into value, which outlives the call.
    app.insert_resource(PreviewGrowth{growth_from_env(value ? std::optional<std::string_view>(*value) : std::nullopt)});
  }
  // Sync is listed first, so rotations it corrects on existing patches are in place when the wind
  // is turned into their frames.
  app.add_systems(engine::Update,
                  engine::chain(engine::system<sync_scatter_previews>(), engine::system<drive_preview_wind>()));
}

}  // namespace scatter
