// The UI and the ImGui panels in a real (offscreen) window, driven by
// synthetic SDL events as the window system delivers them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include <SDL.h>
#include <imgui.h>

#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/gl.hpp"
#include "kelvo/engine/render/pass.hpp"
#include "kelvo/engine/render/plugin.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/ui/imgui.hpp"
#include "kelvo/engine/ui/plugin.hpp"
#include "kelvo/engine/window/window.hpp"
#include "ui_test_window.hpp"

namespace engine::ui {
namespace {

using namespace std::chrono_literals;

// Puts the UI and ImGui plugins together in one offscreen window and checks which of them, or the
// game, gets the pointer and the keyboard. Input is pushed into SDL's queue and reaches the app at
// the next frame(), so a check on input follows a push and at least one frame. The fixture starts
// without a renderer; a test that reads pixels calls render() first. The last test leaves the
// fixture aside, since it needs an app with no window.
constexpr int W = 320, H = 200;

void push_motion(int x, int y) { kelvo::testing::push_mouse_motion(x, y); }
void push_button(int x, int y, bool down) { kelvo::testing::push_mouse_button(x, y, down); }

// Copies at most size - 1 bytes into the zeroed event, so the text stays terminated and longer
// text is cut. The bytes travel inside the event, so the caller's string may go away after the
// call.
void push_text(const char* text) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_TEXTINPUT;
  std::strncpy(e.text.text, text, sizeof e.text.text - 1);
  SDL_PushEvent(&e);
}

class UiWindow : public ::testing::Test {
 protected:
  UiWindow() { app.add_plugins(ui_test::offscreen_window(W, H), UiPlugin{}, ImGuiPlugin{}); }
  World& world() { return app.world(); }
  void frame() { app.update(16ms); }
  // Draws frames through the renderer, reading the window back after the panels.
  void render() {
    app.add_plugins(TransformPlugin{}, AssetPlugin{KELVO_SOURCE_DIR "/assets"}, render::RenderPlugin{});
    grab = ui_test::grab_after(app, UiPass::ImGui);
  }

  App app;
  // Null until render() has run; only tests that call it may read the picture.
  std::shared_ptr<ui_test::Grab> grab;
};

TEST_F(UiWindow, AButtonFollowsPointerEventsFromTheWindow) {
  // The button covers x 40 to 140 and y 30 to 70, so (60, 50) and (61, 51) below hit it while (5,
  // 5) and (200, 150) miss.
  Entity button = world().spawn(Node{.position_type = PositionType::Absolute, .left = px(40), .top = px(30),
                                     .width = px(100), .height = px(40)},
                                Button{});
  frame();  // laid out
  // The order matters, as each step starts from the state the one before left. A press keeps the
  // button Pressed even when the pointer leaves it, and a release outside goes to None, not
  // Hovered.
  struct Step {
    void (*push)();
    Interaction want;
  } steps[] = {
      {[] { push_motion(5, 5); }, Interaction::None},
      {[] { push_motion(60, 50); }, Interaction::Hovered},
      {[] { push_button(60, 50, true); }, Interaction::Pressed},
      {[] { push_motion(200, 150); }, Interaction::Pressed},
      {[] { push_button(200, 150, false); }, Interaction::None},
      {[] { push_motion(61, 51); }, Interaction::Hovered},
  };
  int i = 0;
  for (const Step& s : steps) {
    s.push();
    frame();
    EXPECT_EQ(*world().get<Interaction>(button), s.want) << "step " << i++;
  }
  // The last step left the pointer at (61, 51), over the button.
  EXPECT_TRUE(world().resource<PointerOverUi>()->value);
}

// Outlives the ImGui frame: the field edits `name` in place, and the corners tell the test where
// to click without knowing ImGui's layout.
struct Panel {
  char name[64] = "";
  ImVec2 field_min{}, field_max{};
};

// A panel with a text field, as the composite editor's.
void panel_system(ResMut<Panel> p) {
  // Position and size apply to the next Begin, so they come before it. They fix the panel at x 0
  // to 220, y 0 to 90, which the tests' sample and click points rely on.
  ImGui::SetNextWindowPos({0, 0});
  ImGui::SetNextWindowSize({220, 90});
  ImGui::Begin("Composite");
  ImGui::InputText("name", p->name, sizeof p->name);
  // GetItemRect answers for the last item submitted, so both calls must stay between the field and
  // the text below.
  p->field_min = ImGui::GetItemRectMin();
  p->field_max = ImGui::GetItemRectMax();
  ImGui::Text("%s", "Torre · ★");
  ImGui::End();
}

TEST_F(UiWindow, ImGuiPanelsTakeTheKeyboardOnlyWhileEditingText) {
  render();
  app.init_resource<Panel>();
  app.add_systems(Update, system<panel_system>());
  // Sums red, green and blue and leaves alpha out, so black gives 0.
  auto drawn = [&] {
    const auto in = grab->picture.pixel_rgba8(100, 60);    // inside the panel
    const auto out = grab->picture.pixel_rgba8(300, 180);  // outside it
    return std::pair{in[0] + in[1] + in[2], out[0] + out[1] + out[2]};
  };
  frame();
  auto [inside, outside] = drawn();
  EXPECT_GT(inside, 30);  // the panel's background
  EXPECT_EQ(outside, 0);
  EXPECT_FALSE(world().resource<TextCapture>()->imgui);

  const Panel& p = *world().resource<Panel>();
  const int fx = static_cast<int>((p.field_min.x + p.field_max.x) / 2);
  const int fy = static_cast<int>((p.field_min.y + p.field_max.y) / 2);
  // Hovering a panel is not typing: the keyboard stays the game's.
  push_motion(fx, fy);
  // ImGui decides hovering and capture when a frame starts, from the windows of the frame before,
  // so one frame is not enough.
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_TRUE(world().resource<ImGuiCapture>()->mouse);
  EXPECT_FALSE(world().resource<TextCapture>()->imgui);

  // A click into the field starts text input.
  push_button(fx, fy, true);
  // Press and release get a frame each, so the field sees a press and then a release.
  frame();
  push_button(fx, fy, false);
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_TRUE(world().resource<ImGuiCapture>()->text);
  EXPECT_TRUE(world().resource<TextCapture>()->imgui);
  EXPECT_TRUE(world().resource<TextCapture>()->active());

  push_text("ciao");
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_STREQ(world().resource<Panel>()->name, "ciao");

  // A click outside ends it.
  push_motion(300, 180);
  // The move is handled first, so the press lands outside the panel.
  frame();
  push_button(300, 180, true);
  frame();
  push_button(300, 180, false);
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_FALSE(world().resource<TextCapture>()->imgui);
  EXPECT_FALSE(world().resource<ImGuiCapture>()->mouse);
}

// Without render() there is no renderer to finish the ImGui frame. ImGui does not accept a new
// frame while the last one is open, so running several in a row shows that each was ended.
TEST_F(UiWindow, ImGuiFramesThatNobodyDrawsAreEndedUnseen) {
  app.init_resource<Panel>();
  app.add_systems(Update, system<panel_system>());
  const Panel& p = *world().resource<Panel>();
  for (int i = 0; i < 3; ++i) frame();
  // Still answering the pointer.
  push_motion(static_cast<int>(p.field_min.x) + 4, static_cast<int>(p.field_min.y) + 4);
  for (int i = 0; i < 2; ++i) frame();
  EXPECT_TRUE(world().resource<ImGuiCapture>()->mouse);
}

// The failure shows while the plugins are being added: no update runs before the checks.
TEST(UiWindowless, ImGuiWithoutAWindowEndsTheApp) {
  App app;
  app.add_plugins(window::WindowPlugin::headless_mode(), UiPlugin{}, ImGuiPlugin{});
  EXPECT_TRUE(app.failed());
  const auto exit = app.take_exit();
  ASSERT_TRUE(exit);
  EXPECT_NE(exit->code, 0);
}

}  // namespace
}  // namespace engine::ui
