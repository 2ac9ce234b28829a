#include <algorithm>

#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/log.hpp"
#include "kelvo/engine/ui/plugin.hpp"
#include "kelvo/engine/ui/renderer.hpp"

namespace engine::ui {

void draw_ui(const World& world, UiRenderer& renderer, glm::ivec2 target) {
  const UiDrawData* data = world.resource<UiDrawData>();
  const UiFonts* fonts = world.resource<UiFonts>();
  if (!data || !fonts) return;
  renderer.upload_atlas(fonts->library().atlas());
  const Assets<render::Image>* images = world.resource<Assets<render::Image>>();
  for (std::uint64_t id : renderer.image_ids()) {
    const bool shown = std::any_of(data->images.begin(), data->images.end(), [&](const auto& p) { return p.first == id; });
    if (!shown || !images || !images->contains(AssetId<render::Image>{id})) renderer.remove_image(id);
  }
  if (images) {
    for (const auto& [id, size] : data->images) {
      if (renderer.has_image(id)) continue;
      const render::Image* img = images->get(AssetId<render::Image>{id});
      if (!img) continue;
      if (auto r = renderer.set_image(id, *img); !r) log().warn("UI image {} not shown: {}", id, r.error().chain());
    }
  }
  renderer.draw(data->list, target);
}

}  // namespace engine::ui
