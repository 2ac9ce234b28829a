// The World tab's read-only view: entities with their component types, the
// resources present and the asset counts.

#include <gtest/gtest.h>

#include <algorithm>

#include "editor/scene.hpp"
#include "editor/world_tab.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/mesh.hpp"

namespace composite_editor {
namespace {

TEST(WorldTab, ListsEntitiesResourcesAndAssetsByTypeName) {
  engine::World w;
  const engine::Entity cam = w.spawn(engine::Name{"scene camera"}, SceneCam{}, engine::Transform{});
  // An entity with no components at all must still be listed, and under some label that is not
  // empty.
  const engine::Entity bare = w.spawn_empty();
  w.insert_resource(Doc::untitled());
  w.insert_resource(engine::Assets<engine::render::Mesh>{});
  w.resource_mut<engine::Assets<engine::render::Mesh>>()->add(engine::render::Mesh::quad({1, 1}));

  const auto entities = world_entities(w);
  // Hands back a copy of the row. The search result is not checked, so the entity asked for must
  // be in the list.
  auto row = [&](engine::Entity e) { return *std::find_if(entities.begin(), entities.end(), [&](const WorldEntity& r) { return r.entity == e; }); };
  EXPECT_EQ(row(cam).name, "scene camera");
  // Name, SceneCam and Transform: the name is shown as the row's title and still counts as a
  // component.
  EXPECT_EQ(row(cam).components.size(), 3u);
  // Matches the end of the text alone, so the check does not depend on how the namespace in front
  // is written.
  EXPECT_TRUE(std::ranges::any_of(row(cam).components, [](const std::string& c) { return c.ends_with("SceneCam"); }));
  EXPECT_TRUE(row(bare).components.empty());
  EXPECT_FALSE(row(bare).name.empty());

  // Every type the world holds, not only the editor's own.
  w.insert_resource(engine::render::AmbientLight{});
  const auto resources = world_resources(w);
  // Doc, the mesh assets and the ambient light, and nothing that the world adds by itself. Asset
  // stores count as resources too.
  ASSERT_EQ(resources.size(), 3u);
  EXPECT_TRUE(std::ranges::any_of(resources, [](const std::string& r) { return r.ends_with("composite_editor::Doc"); }));
  EXPECT_TRUE(std::ranges::any_of(resources, [](const std::string& r) { return r.ends_with("AmbientLight"); }));
  const auto assets = world_assets(w);
  // Of those three resources only the asset store appears here, paired with how many assets it
  // holds: the single quad added above.
  ASSERT_EQ(assets.size(), 1u);
  EXPECT_EQ(assets[0].first, "render::Mesh") << "the engine's own names lose its prefix";
  EXPECT_EQ(assets[0].second, 1u);
}

}  // namespace
}  // namespace composite_editor
