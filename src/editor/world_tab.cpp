#include "editor/world_tab.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include "composite/components.hpp"
#include "composite/tint.hpp"
#include "editor/dialogs.hpp"
#include "editor/hierarchy.hpp"
#include "editor/plugin.hpp"
#include "editor/scene.hpp"
#include "editor/thumbs.hpp"
#include "kelvo/engine/gltf/loader.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/material.hpp"
#include "kelvo/engine/render/mesh.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/type.hpp"

namespace composite_editor {
namespace {

template <class... T>
struct Types {};

using Components =
    Types<engine::Name, engine::Transform, engine::GlobalTransform, engine::Parent, engine::Children, engine::Visibility,
          engine::InheritedVisibility, engine::render::Mesh3d, engine::render::MeshMaterial3d, engine::render::Camera3d,
          engine::render::PerspectiveProjection, engine::render::DirectionalLight, engine::render::PointLight,
          engine::render::RenderLayers, engine::gltf::SceneRoot, engine::gltf::SceneInstance,
          game::composite::CompositeOrigin, game::composite::CompositePart, game::composite::CompositeSocket,
          game::composite::CompositeCollider, game::composite::TintTask, SceneCam, EditorRootTag, RefCharTag, ThumbCam,
          ThumbModel>;
using Resources = Types<Doc, History, DialogReq, Dialogs, EditCam, EditorUi, Catalog, TextureList, ThumbGen,
                        engine::render::AmbientLight, engine::render::MeshBounds, engine::render::ScreenshotRequests>;
using AssetKinds = Types<engine::render::Mesh, engine::render::Material, engine::render::Image, engine::gltf::Gltf,
                         engine::gltf::GltfSceneAsset>;

template <class... T>
void components_of(const engine::World& w, engine::Entity e, std::vector<std::string>& out, Types<T...>) {
  ([&] { if (w.has<T>(e)) out.emplace_back(engine::type_name<T>()); }(), ...);
}

}  // namespace

std::vector<WorldEntity> world_entities(const engine::World& world) {
  std::vector<WorldEntity> out;
  for (engine::Entity e : world.entities()) {
    WorldEntity row{e, {}, {}};
    const engine::Name* name = world.get<engine::Name>(e);
    row.name = name ? name->value : fmt::format("{}v{}", e.index, e.generation);
    components_of(world, e, row.components, Components{});
    out.push_back(std::move(row));
  }
  return out;
}

std::vector<std::string> world_resources(const engine::World& world) {
  std::vector<std::string> out;
  [&]<class... T>(Types<T...>) {
    ([&] { if (world.contains_resource<T>()) out.emplace_back(engine::type_name<T>()); }(), ...);
  }(Resources{});
  return out;
}

std::vector<std::pair<std::string, std::size_t>> world_assets(const engine::World& world) {
  std::vector<std::pair<std::string, std::size_t>> out;
  [&]<class... T>(Types<T...>) {
    (
        [&] {
          if (const auto* store = world.resource<engine::Assets<T>>()) out.emplace_back(engine::type_name<T>(), store->len());
        }(),
        ...);
  }(AssetKinds{});
  return out;
}

void draw_world(const engine::World& world) {
  if (ImGui::CollapsingHeader("Entities")) {
    for (const WorldEntity& e : world_entities(world)) {
      ImGui::PushID(static_cast<int>(e.entity.index));
      if (ImGui::TreeNode("##entity", "%s", e.name.c_str())) {
        for (const std::string& c : e.components) ImGui::BulletText("%s", c.c_str());
        ImGui::TreePop();
      }
      ImGui::PopID();
    }
  }
  if (ImGui::CollapsingHeader("Resources")) {
    for (const std::string& r : world_resources(world)) ImGui::BulletText("%s", r.c_str());
  }
  if (ImGui::CollapsingHeader("Assets")) {
    for (const auto& [type, count] : world_assets(world)) ImGui::BulletText("%s: %zu", type.c_str(), count);
  }
}

}  // namespace composite_editor
