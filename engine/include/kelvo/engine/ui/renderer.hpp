#pragma once
// Draws a UI draw list with OpenGL over whatever framebuffer is bound: one
// program (the renderer's, from "shaders/ui/"), the quads in a storage buffer,
// one draw call per image batch. Images are the renderer's own copies of
// `Assets<Image>`; the glyph atlas has a GPU copy here. Needs the GL context
// current.

#include <cstdint>
#include <memory>
#include <optional>

#include <glm/glm.hpp>

#include "kelvo/base/error.hpp"
#include "kelvo/engine/ui/draw.hpp"
#include "kelvo/engine/ui/text.hpp"

namespace engine {
class World;
}

namespace engine::render {
class Renderer;
}

namespace engine::ui {

class UiRenderer {
 public:
  static kelvo::Result<std::unique_ptr<UiRenderer>> create(render::Renderer& renderer);
  ~UiRenderer();
  UiRenderer(const UiRenderer&) = delete;
  UiRenderer& operator=(const UiRenderer&) = delete;

  // Copies the atlas pages written since the last call.
  void upload_atlas(const GlyphAtlas& atlas);

  // Draws over the bound framebuffer of `target` pixels, the images bound by
  // the renderer. Images the renderer does not have show nothing.
  //
  // `version` names the list's contents (0: unnamed, copied whole every
  // time): the same version again is not copied again, and the next one
  // copies only `change` when it is given.
  void draw(const DrawList& list, glm::ivec2 target, const render::Renderer& images, std::uint64_t version = 0,
            const std::optional<DrawListChange>& change = std::nullopt);

  struct Impl;

 private:
  UiRenderer();
  std::unique_ptr<Impl> impl_;
};

// The UI pass's work: this frame's `UiDrawData` (and the glyphs it needs)
// drawn over the bound framebuffer.
void draw_ui(const World& world, UiRenderer& ui, glm::ivec2 target, const render::Renderer& renderer);

}  // namespace engine::ui
