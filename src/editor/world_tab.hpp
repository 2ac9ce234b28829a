#pragma once
// The World tab: a read-only look into the editor's ECS world, by the type
// names the world keeps for its components, resources and asset stores.

#include <string>
#include <utility>
#include <vector>

#include "kelvo/engine/world.hpp"

namespace composite_editor {

struct WorldEntity {
  engine::Entity entity;
  std::string name;                     // the Name component, or the entity id
  std::vector<std::string> components;  // type names, sorted
};

std::vector<WorldEntity> world_entities(const engine::World& world);
// The type names of the resources present, sorted.
std::vector<std::string> world_resources(const engine::World& world);
// (asset type name, count) of every asset store present.
std::vector<std::pair<std::string, std::size_t>> world_assets(const engine::World& world);

void draw_world(const engine::World& world);

}  // namespace composite_editor
