#pragma once
// Draws a UI draw list with OpenGL over whatever framebuffer is bound: one
// program, the quads in a storage buffer, one draw call per image batch. It
// keeps the GPU copies of the glyph atlas and of the images the list shows.
// Needs the GL context current.

#include <cstdint>
#include <memory>
#include <unordered_map>

#include <glm/glm.hpp>

#include "kelvo/base/error.hpp"
#include "kelvo/engine/render/image.hpp"
#include "kelvo/engine/render/shader.hpp"
#include "kelvo/engine/ui/draw.hpp"
#include "kelvo/engine/ui/text.hpp"

namespace engine::ui {

class UiRenderer {
 public:
  // Compiles "ui/ui.vert" and "ui/ui.frag" read through `shaders`.
  static kelvo::Result<std::unique_ptr<UiRenderer>> create(const render::ShaderResolver& shaders);
  ~UiRenderer();
  UiRenderer(const UiRenderer&) = delete;
  UiRenderer& operator=(const UiRenderer&) = delete;

  // Uploads (or replaces) an 8-bit RGBA image under `id`.
  kelvo::Result<void> set_image(std::uint64_t id, const render::Image& image);
  void remove_image(std::uint64_t id);
  bool has_image(std::uint64_t id) const;
  // Ids of the images on the GPU.
  std::vector<std::uint64_t> image_ids() const;

  // Copies the atlas pages written since the last call.
  void upload_atlas(const GlyphAtlas& atlas);

  // Draws over the bound framebuffer of `target` pixels. Images that are not
  // on the GPU show nothing.
  void draw(const DrawList& list, glm::ivec2 target);

  struct Impl;

 private:
  UiRenderer();
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine::ui

namespace engine {
class World;
}

namespace engine::ui {

// The UI pass: brings the atlas and the shown images (from `Assets<Image>`)
// up to date on the GPU, forgets images no longer shown, and draws this
// frame's `UiDrawData` over the bound framebuffer.
void draw_ui(const World& world, UiRenderer& renderer, glm::ivec2 target);

}  // namespace engine::ui
