#pragma once
// The World tab: a read-only look into the editor's ECS world. The world
// keeps no public table of its type names, so the tab names the component,
// resource and asset types the editor itself works with.

#include <string>
#include <utility>
#include <vector>

#include "kelvo/engine/world.hpp"

namespace composite_editor {

struct WorldEntity {
  engine::Entity entity;
  std::string name;                     // the Name component, or the entity id
  std::vector<std::string> components;  // type names, in the table's order
};

std::vector<WorldEntity> world_entities(const engine::World& world);
// (type name, value shown): the resources present.
std::vector<std::string> world_resources(const engine::World& world);
// (type name, count) of every asset store present.
std::vector<std::pair<std::string, std::size_t>> world_assets(const engine::World& world);

void draw_world(const engine::World& world);

}  // namespace composite_editor
