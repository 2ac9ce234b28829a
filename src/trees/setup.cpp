// The start-up of the trees: the catalogue, the material and the shared
// meshes, and the material's updates.

#include <cstdio>
#include <string_view>

#include <fmt/core.h>

#include "kelvo/base/log.hpp"
#include "kelvo/vfs/vfs.hpp"
#include "materials/material.hpp"
#include "planet/world_data.hpp"
#include "trees/catalogue.hpp"
#include "trees/lighting.hpp"
#include "trees/meshes.hpp"
#include "trees/plugin.hpp"

namespace trees {

namespace {

constinit kelvo::log::Logger logger("kelvo_game::plugins::trees");

}  // namespace

void load_tree_models() {
  if (tree_models::tree_model_catalogue()) return;
  // Bare lines on standard error, as the start-up's other tagged reports
  // ("[asset] ..."): tools and players grep them without a log prefix.
  tree_models::TreeModelCatalogue catalogue =
      tree_models::load_catalogue(vfs::get(), tree_models::TREE_MODEL_SPECS,
                                  [](std::string_view line) { fmt::print(stderr, "{}\n", line); });
  tree_models::set_tree_model_catalogue(std::move(catalogue));
}

void setup_tree_material(engine::ResMut<engine::AssetServer> server, engine::ResMut<engine::Assets<engine::render::Image>> images,
                         engine::ResMut<engine::Assets<engine::render::Material>> materials, engine::Commands commands) {
  materials::TreeMaterial m = initial_tree_material();
  m.atlas = server.bypass_change_detection().load<engine::render::Image>(ATLAS_ASSET);
  // Without a catalogue the framework's placeholder (an empty handle) stands in.
  if (const tree_models::TreeModelCatalogue* c = tree_models::tree_model_catalogue()) {
    m.impostor = images->add(impostor_image(*c));
  }
  engine::render::Material made = materials::material(m);
  fit_render_forms(made, m.wind, m.lod);
  commands.insert_resource(materials::TreeMaterialHandle{materials->add(std::move(made))});
}

void build_model_meshes(engine::ResMut<engine::Assets<engine::render::Mesh>> meshes,
                        engine::ResMut<planet::TreeModelMeshes> models) {
  if (!models.read().meshes.empty()) return;
  const tree_models::TreeModelCatalogue* catalogue = tree_models::tree_model_catalogue();
  if (!catalogue) {
    logger->warn("[alberi] modelli non pronti allo Startup: nessuna mesh condivisa");
    return;
  }
  fill_model_meshes(*catalogue, *meshes, *models);
  logger->info("[alberi] {} mesh-modello condivise + altrettanti cartoncini, ~{} KB VRAM (instancing)",
               models.read().meshes.size(), models.read().gpu_bytes / 1024);
  // Only now: a chunk build that placed trees before the meshes existed would
  // have its layer dropped, and that chunk would stay bare.
  planet::set_tree_catalogue(tree_models::planet_share(*catalogue));
}

void update_tree_lighting(engine::Res<game::Wind> wind, engine::Res<game::GameClock> clock,
                          engine::Res<net::Settings> settings, engine::Res<materials::TreeMaterialHandle> handle,
                          engine::ResMut<engine::Assets<engine::render::Material>> materials) {
  engine::render::Material* m = materials->get_mut(handle->handle);
  if (!m) return;
  const TreeLighting l = lighting_at(clock->time, wind->direction, wind->strength, settings->graphics.foliage);
  materials::set<&materials::TreeMaterial::wind>(*m, l.wind);
  materials::set<&materials::TreeMaterial::sun>(*m, l.sun);
  materials::set<&materials::TreeMaterial::lod>(*m, l.lod);
  materials::set<&materials::TreeMaterial::season>(*m, l.season);
  fit_render_forms(*m, l.wind, l.lod);
}

}  // namespace trees
