/*
 * Turns the ECS world into plain lists of strings and counts and shows them under three collapsing
 * headers. `draw_world` asks for a list only while its header is open, and builds it anew each
 * frame, so nothing is cached between frames.
 */
#include "editor/world_tab.hpp"

#include <string_view>

#include <fmt/format.h>
#include <imgui.h>

#include "kelvo/engine/transform.hpp"

namespace composite_editor {
namespace {

// An asset store ("Assets<render::Mesh>": the engine's own names lose its
// prefix) reads as the kind it holds.
constexpr std::string_view STORE_PREFIX = "Assets<";

// "Assets<render::Mesh>" has 20 characters; dropping the 7 of the prefix and the closing bracket
// leaves the 12 of "render::Mesh". Other names come back unchanged.
std::string store_kind(std::string_view store) {
  if (store.starts_with(STORE_PREFIX) && store.ends_with('>'))
    store = store.substr(STORE_PREFIX.size(), store.size() - STORE_PREFIX.size() - 1);
  return std::string(store);
}

}  // namespace

// The rows own copies of their strings. An entity without a Name, with index 7 and generation 2,
// is called "7v2".
std::vector<WorldEntity> world_entities(const engine::World& world) {
  std::vector<WorldEntity> out;
  for (engine::Entity e : world.entities()) {
    WorldEntity row{e, {}, {}};
    const engine::Name* name = world.get<engine::Name>(e);
    row.name = name ? name->value : fmt::format("{}v{}", e.index, e.generation);
    for (std::string_view c : world.component_names(e)) row.components.emplace_back(c);
    out.push_back(std::move(row));
  }
  return out;
}

std::vector<std::string> world_resources(const engine::World& world) {
  std::vector<std::string> out;
  for (std::string_view r : world.resource_names()) out.emplace_back(r);
  return out;
}

std::vector<std::pair<std::string, std::size_t>> world_assets(const engine::World& world) {
  std::vector<std::pair<std::string, std::size_t>> out;
  for (const auto& [store, count] : world.store_sizes()) {
    if (store.starts_with(STORE_PREFIX)) out.emplace_back(store_kind(store), count);
  }
  return out;
}

void draw_world(const engine::World& world) {
  if (ImGui::CollapsingHeader("Entities")) {
    for (const WorldEntity& e : world_entities(world)) {
      // Every node has the label "##entity", so the index is what tells them apart, even when two
      // entities share a name.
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
