// The update modal on a real window (SDL's offscreen driver, Mesa's software
// rasteriser): drawn above the screen below it, panel and buttons skinned.
// The pictures are written to the build directory for a look.

#include <gtest/gtest.h>

#include <cstdlib>

#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/pass.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/engine/ui/plugin.hpp"
#include "kelvo/engine/window/window.hpp"
#include "kelvo/testing/gl_process.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "update/tests/support.hpp"

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libLLVM\nleak:swrast_dri\nleak:libGLX_mesa\nleak:libgallium\nleak:libdbus\nleak:libSDL2\n";
}
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }

namespace {

using namespace update_test;
namespace ui = engine::ui;
namespace render = engine::render;

constexpr unsigned W = 800, H = 520;

// The window's picture after the UI is drawn.
struct Grab final : render::RenderPass {
  render::Image picture;
  render::PassScope scope() const override { return render::PassScope::Frame; }
  void run_frame(render::FrameContext& f) override {
    if (auto img = f.renderer.read_window(f.window_size)) picture = std::move(*img);
  }
};

struct ModalWindow {
  kelvo::testing::TempDir dir;
  std::shared_ptr<Calls> calls = std::make_shared<Calls>();
  engine::App app;
  std::shared_ptr<Grab> grab = std::make_shared<Grab>();

  ModalWindow() {
    gl_test::prepare_process();
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    engine::window::WindowPlugin w;
    w.primary_window.resolution = {W, H};
    w.primary_window.visible = false;
    app.init_state(game::AppState::MainMenu);
    app.add_plugins(engine::HeadlessPlugins{}.set(engine::AssetPlugin{KELVO_SOURCE_DIR "/assets"}), std::move(w),
                    render::RenderPlugin{}, ui::UiPlugin{});
    app.add_plugins(UpdatePlugin{fake_platform(calls, dir / "kelvo-dawn")});
    render::add_render_pass(app, "test_grab", grab).after(ui::UiPass::Draw).before(render::CorePass::Screenshot);
    // The screen below the modal: a light menu backdrop.
    app.world().spawn(ui::Node{.position_type = ui::PositionType::Absolute, .left = ui::px(0), .top = ui::px(0),
                               .width = ui::percent(100), .height = ui::percent(100)},
                      ui::BackgroundColor{ui::Color::srgb(0.6f, 0.7f, 0.8f)}, ui::GlobalZIndex{-1000});
  }

  render::Image frame(const char* name) {
    for (int i = 0; i < 3; ++i) app.update(std::chrono::milliseconds(16));
    EXPECT_EQ(grab->picture.width, W);
    const auto path = fs::path(KELVO_BINARY_DIR) / fmt::format("update-modal-{}.png", name);
    EXPECT_TRUE(render::write_png(path, grab->picture));
    return grab->picture;
  }

  // The bounding box of the modal's node with this text, physical pixels.
  ui::Rect rect_of_text(std::string_view text) {
    for (auto [e, t, node] : app.world().query<engine::Entity, const ui::Text&, const ui::ComputedNode&>())
      if (t.value == text) return node.rect();
    return {};
  }
  ui::Rect rect_of_button(Action a) {
    for (auto [e, action, node] : app.world().query<engine::Entity, const Action&, const ui::ComputedNode&>())
      if (action == a) return node.rect();
    return {};
  }
};

int luma(const render::Image& img, glm::vec2 p) {
  auto px = img.pixel_rgba8(static_cast<std::uint32_t>(p.x), static_cast<std::uint32_t>(p.y));
  return (px[0] * 3 + px[1] * 6 + px[2]) / 10;
}

TEST(UpdateModalWindow, OfferAndFailurePagesAsAPlayerSeesThem) {
  ModalWindow m;
  m.app.world().resource_mut<Modal>()->startup_done = true;
  *m.app.world().resource_mut<UpdateStatus>() = available("0.4.0", "https://example.invalid/r.json");
  const render::Image menu = m.frame("closed");
  *m.app.world().resource_mut<Modal>() = Modal{true, true, true};
  const render::Image offer = m.frame("offer");

  // The backdrop darkens the screen below; the panel sits in the middle.
  const glm::vec2 corner{10, 10};
  EXPECT_LT(luma(offer, corner), luma(menu, corner) - 60);
  const ui::Rect title = m.rect_of_text("Update available");
  const ui::Rect now = m.rect_of_button(Action::UpdateNow);
  const ui::Rect back = m.rect_of_button(Action::BackToMenu);
  ASSERT_GT(now.size().x, 0);
  EXPECT_LT(title.max.y, now.min.y);
  EXPECT_LE(now.max.y, back.min.y);
  EXPECT_NEAR(now.size().y, 46.0f, 0.5f);
  EXPECT_NEAR((now.min.x + now.max.x) / 2, W / 2.0f, 1.0f);
  EXPECT_GT(now.size().x, 380.0f);  // the panel's width less its padding
  // Parchment under the buttons' labels' sides, brighter than the backdrop.
  EXPECT_GT(luma(offer, {now.min.x + 30, (now.min.y + now.max.y) / 2}), 180);

  m.app.world().resource_mut<UpdateJob>()->phase = JobPhase::running("Downloading 5 MB of 12 MB", 0.5f);
  m.frame("progress");
  m.app.world().resource_mut<UpdateJob>()->phase =
      JobPhase::failed("ricetta illeggibile: missing field `files` at line 1 column 80");
  const render::Image failed = m.frame("failed");
  const ui::Rect warning = m.rect_of_text("⚠ ricetta illeggibile: missing field `files` at line 1 column 80");
  ASSERT_GT(warning.size().y, 0);
  // The warning text is drawn (some dark red ink on the paper).
  bool ink = false;
  for (float x = warning.min.x; x < warning.max.x && !ink; x += 1)
    for (float y = warning.min.y; y < warning.max.y && !ink; y += 1) {
      auto p = failed.pixel_rgba8(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
      ink = p[0] > p[2] + 60 && p[0] < 200;
    }
  EXPECT_TRUE(ink);
}

}  // namespace
