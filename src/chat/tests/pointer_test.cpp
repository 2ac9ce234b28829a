// What the chat card does to the pointer, with the interface laid out and
// picked as in the game (an 800 x 500 window, the card at its default place
// in the lower left): over the world its lines let every click through to
// what lies below, the HUD's buttons among them, and take the wheel only on
// their own letters still showing; the card the player types on takes the
// pointer; a hidden card nothing.

#include <gtest/gtest.h>

#include "kelvo/engine/ui/plugin.hpp"
#include "kelvo/engine/window/window.hpp"
#include "support.hpp"

namespace {

using namespace chat_test;
using chat::ChatLine;
namespace ui = engine::ui;

class ChatPointer : public ::testing::Test {
 protected:
  ChatPointer()
      : chat([this](engine::App& app) {
          app.add_plugins(engine::window::WindowPlugin::headless_mode(), ui::UiPlugin{});
          app.world().spawn(engine::window::Window{.resolution = {800, 500}, .physical_size = {800, 500}},
                            engine::window::PrimaryWindow{});
          // A button of the HUD where the card lies (it spans x 16 to 476, y
          // 190 to 360 at its default place: 140 above the bottom, its log
          // 150 high), made before the card as the game makes its HUD.
          button = app.world().spawn(ui::Node{.position_type = ui::PositionType::Absolute, .left = ui::px(100),
                                              .top = ui::px(300), .width = ui::px(80), .height = ui::px(40)},
                                     ui::Button{});
        }) {
    chat.go_to(game::AppState::InGame);
    chat.step();
  }
  engine::World& w() { return chat.app.world(); }
  engine::input::InputSnapshot& devices() { return chat.devices(); }
  // Frames with the pointer at `at` until the layout of the last one is what it picks on.
  void point(glm::vec2 at) {
    devices().cursor_position = at;
    chat.step();
    chat.step();
  }
  // A click in one frame, down and up.
  void click() {
    devices().mouse_buttons.press(engine::input::MouseButton::left());
    devices().mouse_buttons.release(engine::input::MouseButton::left());
    chat.step();
  }
  void wheel(float lines) {
    devices().wheel = {{engine::input::WheelUnit::Line, 0, lines}};
    chat.step();
  }
  std::vector<engine::Entity> under_pointer() {
    const auto& map = w().resource<ui::HoverMap>()->pointers;
    const auto it = map.find(ui::PointerId::Mouse);
    return it == map.end() ? std::vector<engine::Entity>{} : it->second;
  }
  bool over_ui() { return w().resource<ui::PointerOverUi>()->value; }
  ui::Interaction state(engine::Entity e) { return *w().get<ui::Interaction>(e); }
  // The middle of the first row's sender name, in window px.
  glm::vec2 first_sender() {
    for (auto [computed, text] : w().query<const ui::ComputedNode&, const ui::Text&, engine::With<chat::LineIdx>>())
      if (text.value.ends_with("Ada:")) return computed.center() * computed.inverse_scale_factor;
    ADD_FAILURE() << "no sender label";
    return {};
  }
  // Lines from Ada, `age` seconds old at the next frame.
  void lines(std::size_t n, float age) {
    const float next = static_cast<float>(chat.now() + 0.016);
    for (std::size_t i = 0; i < n; ++i)
      chat.ui_mut().push_line(ChatLine{"riga", std::string("Ada"), next - age, ChatChannel::Zone});
    chat.step();
    chat.step();
  }

  engine::Entity button;
  ChatApp chat;
};

TEST_F(ChatPointer, OverTheWorldTheCardLetsClicksThroughToWhatLiesBelow) {
  // No line yet: the card's empty place is no interface.
  point({300, 250});
  EXPECT_TRUE(under_pointer().empty());
  EXPECT_FALSE(over_ui());
  // The HUD's button under it is hovered and pressed.
  point({140, 320});
  EXPECT_EQ(under_pointer(), std::vector<engine::Entity>{button});
  EXPECT_EQ(state(button), ui::Interaction::Hovered);
  click();
  EXPECT_EQ(state(button), ui::Interaction::Pressed);

  // Lines over the world: their letters are no interface either, and a
  // click on a sender's name opens no whisper.
  lines(12, 0.0f);
  const glm::vec2 name = first_sender();
  point(name);
  EXPECT_TRUE(under_pointer().empty());
  EXPECT_FALSE(over_ui());
  click();
  chat.step();
  EXPECT_FALSE(chat.ui().typing);
  EXPECT_FALSE(chat.ui().reply_to);
  point({140, 320});
  EXPECT_EQ(under_pointer(), std::vector<engine::Entity>{button});
}

TEST_F(ChatPointer, OverTheWorldTheWheelIsTheLinesOnlyOnTheirLettersStillShowing) {
  lines(12, 0.0f);
  // On a line's letters: two lines back.
  point(first_sender());
  wheel(2.0f);
  EXPECT_EQ(chat.ui().scroll, 2u);
  // Beside them, in the card's empty space, nothing.
  point({440, 340});
  wheel(-2.0f);
  EXPECT_EQ(chat.ui().scroll, 2u);
  // Lines that have faded out are empty space too.
  chat.ui_mut().scroll = 0;
  chat.ui_mut().lines.clear();
  lines(12, 30.0f);
  point(first_sender());
  wheel(2.0f);
  EXPECT_EQ(chat.ui().scroll, 0u);
}

TEST_F(ChatPointer, TheCardThePlayerTypesOnTakesThePointer) {
  lines(3, 0.0f);
  chat.open_chat();
  ASSERT_TRUE(chat.ui().typing);
  // Over the log, where the button lies below: the card's, not the button's.
  point({140, 320});
  EXPECT_FALSE(under_pointer().empty());
  EXPECT_TRUE(over_ui());
  EXPECT_EQ(state(button), ui::Interaction::None);
  click();
  EXPECT_EQ(state(button), ui::Interaction::None);
  // The wheel over the log, letters or not.
  chat.ui_mut().lines.clear();
  lines(14, 0.0f);
  wheel(3.0f);
  EXPECT_EQ(chat.ui().scroll, 3u);
  // A sender's name starts a whisper.
  point(first_sender());
  click();
  chat.step();
  EXPECT_EQ(chat.ui().reply_to, std::optional<std::string>("Ada"));

  // Closed again, the card lets the pointer through once more.
  chat.tap("Escape");
  ASSERT_FALSE(chat.ui().typing);
  point({140, 320});
  EXPECT_EQ(under_pointer(), std::vector<engine::Entity>{button});
}

TEST_F(ChatPointer, AHiddenCardTakesNothing) {
  lines(3, 0.0f);
  const glm::vec2 name = first_sender();
  chat.settings_mut().chat.hidden = true;
  point(name);
  EXPECT_TRUE(under_pointer().empty());
  wheel(2.0f);
  EXPECT_EQ(chat.ui().scroll, 0u);
  point({140, 320});
  EXPECT_EQ(under_pointer(), std::vector<engine::Entity>{button});
}

}  // namespace
