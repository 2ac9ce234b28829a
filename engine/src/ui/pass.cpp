/*
 * Takes the draw list that ui_layout leaves in UiDrawData and puts it on the window's framebuffer,
 * through a UiRenderer made once in init.
 */
#include <memory>

#include "kelvo/engine/log.hpp"
#include "kelvo/engine/render/pass.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/engine/ui/plugin.hpp"
#include "kelvo/engine/ui/renderer.hpp"
#include "pass.hpp"

namespace engine::ui {

void draw_ui(const World& world, UiRenderer& ui, glm::ivec2 target, const render::Renderer& renderer) {
  const UiDrawData* data = world.resource<UiDrawData>();
  const UiFonts* fonts = world.resource<UiFonts>();
  if (!data || !fonts) return;
  // Goes before the draw, whose text quads need the glyphs placed since the last frame.
  ui.upload_atlas(fonts->library().atlas());
  // An empty change means patch_draw_list put the whole list together again; otherwise it gives
  // the ranges written over.
  ui.draw(data->list, target, renderer, data->version, data->change);
}

namespace {

// The UI over the finished picture of the window, once a frame.
class UiRenderPass final : public render::RenderPass {
 public:
  render::PassScope scope() const override { return render::PassScope::Frame; }
  kelvo::Result<void> init(render::Renderer& r) override {
    auto ui = UiRenderer::create(r);
    if (!ui) return std::unexpected(ui.error());
    ui_ = std::move(*ui);
    return {};
  }
  void run_frame(render::FrameContext& f) override {
    if (!f.world) return;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Screens without a camera (menus) have nothing under them but the UI.
    bool window_drawn = false;
    // Views with a target_image don't count: if a frame has only those, the window is still
    // cleared.
    for (const render::ViewDesc& v : f.frame.views) window_drawn = window_drawn || !v.target_image;
    if (!window_drawn) {
      glViewport(0, 0, f.window_size.x, f.window_size.y);
      glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    draw_ui(*f.world, *ui_, f.window_size, f.renderer);
  }

 private:
  std::unique_ptr<UiRenderer> ui_;
};

}  // namespace

void add_ui_pass(App& app) {
  // Runs before Screenshot so that captures include the UI.
  render::add_render_pass(app, "ui", std::make_shared<UiRenderPass>())
      .in_set(UiPass::Draw)
      .before(render::CorePass::Screenshot);
}

}  // namespace engine::ui
