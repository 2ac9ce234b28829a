#include "editor/thumbs.hpp"

#include <vector>

namespace composite_editor {

void thumb_propagate_layers(engine::Commands commands, engine::Query<engine::Entity, engine::With<ThumbModel>> roots,
                            engine::Query<const engine::Children&> children,
                            engine::Query<const engine::render::RenderLayers&> layers) {
  std::vector<engine::Entity> stack;
  for (engine::Entity root : roots) {
    stack.push_back(root);
    while (!stack.empty()) {
      const engine::Entity e = stack.back();
      stack.pop_back();
      // A layer set given on purpose (by the loader or the thumbnail code) stays.
      if (!layers.get(e)) commands.entity(e).insert(engine::render::RenderLayers::layer(THUMB_LAYER));
      if (const engine::Children* c = children.get(e)) {
        for (engine::Entity child : *c) stack.push_back(child);
      }
    }
  }
}

}  // namespace composite_editor
