// Every entity below a thumbnail model ends on the thumbnail layer, the ones
// the loader adds later included; a layer set already there is kept.

#include <chrono>

#include <gtest/gtest.h>

#include "editor/thumbs.hpp"

namespace composite_editor {
namespace {
using namespace std::chrono_literals;
using engine::render::RenderLayers;

TEST(EditorThumbs, TheThumbnailLayerReachesTheWholeModelAndNothingElse) {
  engine::App app;
  app.add_systems(engine::Update, engine::system<thumb_propagate_layers>());
  engine::World& w = app.world();
  const engine::Entity root = w.spawn(ThumbModel{});
  const engine::Entity a = w.spawn();
  const engine::Entity b = w.spawn();
  const engine::Entity kept = w.spawn(RenderLayers::layer(3));
  const engine::Entity outside = w.spawn();
  const engine::Entity outside_child = w.spawn();
  w.set_parent(a, root);
  w.set_parent(b, a);
  w.set_parent(kept, root);
  w.set_parent(outside_child, outside);
  app.update(16ms);
  for (const engine::Entity e : {root, a, b}) {
    ASSERT_NE(w.get<RenderLayers>(e), nullptr);
    EXPECT_EQ(*w.get<RenderLayers>(e), RenderLayers::layer(THUMB_LAYER));
  }
  EXPECT_EQ(*w.get<RenderLayers>(kept), RenderLayers::layer(3));
  EXPECT_EQ(w.get<RenderLayers>(outside), nullptr);
  EXPECT_EQ(w.get<RenderLayers>(outside_child), nullptr);

  // A mesh the loader hangs below a frame later.
  const engine::Entity late = w.spawn();
  w.set_parent(late, b);
  app.update(16ms);
  ASSERT_NE(w.get<RenderLayers>(late), nullptr);
  EXPECT_EQ(*w.get<RenderLayers>(late), RenderLayers::layer(THUMB_LAYER));
}

}  // namespace
}  // namespace composite_editor
