// The card's buttons and its drag by the header: what each press does (several
// on one entity included), "Rubrica" asking for the list only on opening, the
// drag in the UI's pixels with its one save, and the card kept in reach.

#include <gtest/gtest.h>

#include "kelvo/engine/window/window.hpp"
#include "support.hpp"

namespace {

using namespace chat_test;
namespace ui = engine::ui;
using Bytes = std::vector<std::vector<std::uint8_t>>;

class ChatButtons : public ::testing::Test {
 protected:
  void SetUp() override { chat.saved(); }
  // Presses the entity for one frame and lets it go the next.
  void click(engine::Entity e) {
    w().insert(e, ui::Interaction::Pressed);
    chat.step();
    w().insert(e, ui::Interaction::None);
    chat.step();
  }
  engine::World& w() { return chat.app.world(); }
  ChatApp chat;
};

TEST_F(ChatButtons, EachComponentHasItsEffect) {
  // A chip, even that of the channel already chosen, opens the line on it and drops the whisper partner.
  const engine::Entity zone = w().spawn(chat::ChannelChip{ChatChannel::Zone}, ui::Interaction::None);
  chat.ui_mut().reply_to = "Bea";
  click(zone);
  EXPECT_EQ(chat.ui().channel, ChatChannel::Zone);
  EXPECT_FALSE(chat.ui().reply_to);
  EXPECT_TRUE(chat.ui().typing);

  // A sender name starts a whisper to that sender.
  chat.ui_mut().typing = false;
  const engine::Entity sender = w().spawn(chat::ReplyTo{"Ugo"}, ui::Interaction::None);
  click(sender);
  EXPECT_EQ(chat.ui().channel, ChatChannel::Whisper);
  EXPECT_EQ(chat.ui().reply_to, "Ugo");
  EXPECT_TRUE(chat.ui().typing);

  // "—" folds and unfolds, saving each time.
  const engine::Entity fold = w().spawn(chat::CollapseBtn{}, ui::Interaction::None);
  click(fold);
  EXPECT_TRUE(chat.settings().chat.collapsed);
  EXPECT_TRUE(chat.saved());
  click(fold);
  EXPECT_FALSE(chat.settings().chat.collapsed);
  EXPECT_TRUE(chat.saved());

  // "✕" hides the card and closes the line; the saved file keeps it hidden.
  const engine::Entity hide = w().spawn(chat::HideBtn{}, ui::Interaction::None);
  click(hide);
  EXPECT_TRUE(chat.settings().chat.hidden);
  EXPECT_FALSE(chat.ui().typing);
  EXPECT_TRUE(net::settings::load_from(chat.settings_file().parent_path()).chat.hidden);
}

TEST_F(ChatButtons, SeveralOnOneEntityAllAct) {
  const engine::Entity e = w().spawn(chat::ChannelChip{ChatChannel::Guild}, chat::ReplyTo{"Bea"}, chat::CollapseBtn{},
                                     ui::Interaction::None);
  click(e);
  // In order: the chip, then the sender name.
  EXPECT_EQ(chat.ui().channel, ChatChannel::Whisper);
  EXPECT_EQ(chat.ui().reply_to, "Bea");
  EXPECT_TRUE(chat.settings().chat.collapsed);
}

TEST_F(ChatButtons, AHeldButtonActsOnceAndHoverDoesNothing) {
  const engine::Entity fold = w().spawn(chat::CollapseBtn{}, ui::Interaction::None);
  w().insert(fold, ui::Interaction::Hovered);
  chat.step();
  EXPECT_FALSE(chat.settings().chat.collapsed);
  w().insert(fold, ui::Interaction::Pressed);
  chat.step();
  chat.step();
  chat.step();
  EXPECT_TRUE(chat.settings().chat.collapsed);
  w().insert(fold, ui::Interaction::Hovered);
  chat.step();
  EXPECT_TRUE(chat.settings().chat.collapsed);
  click(fold);
  EXPECT_FALSE(chat.settings().chat.collapsed);
}

TEST_F(ChatButtons, RubricaAsksForTheListOnlyOnOpening) {
  const engine::Entity rubrica = w().spawn(chat::SocialBtn{}, ui::Interaction::None);
  click(rubrica);
  EXPECT_TRUE(chat.social().open);
  EXPECT_EQ(chat.sent(), Bytes{{9}});
  // The rows wait for the server's answer.
  EXPECT_FALSE(chat.social().dirty);
  click(rubrica);
  EXPECT_FALSE(chat.social().open);
  EXPECT_TRUE(chat.sent().empty());
}

class ChatDrag : public ChatButtons {
 protected:
  void SetUp() override {
    ChatButtons::SetUp();
    // Scale factor 2: 800 × 600 logical pixels.
    w().spawn(engine::window::Window{.resolution = {800, 600}, .physical_size = {1600, 1200}},
              engine::window::PrimaryWindow{});
    header = *w().query<engine::Entity, engine::With<chat::ChatHeader>>().single();
    card = *w().query<engine::Entity, engine::With<chat::ChatRoot>>().single();
    chat.step();
  }
  // One frame with the pointer at a logical position (none: outside the window).
  void frame(std::optional<glm::vec2> at, bool press = false, bool release = false) {
    auto& d = chat.devices();
    d.cursor_position = at;
    if (press) d.mouse_buttons.press(engine::input::MouseButton::left());
    if (release) d.mouse_buttons.release(engine::input::MouseButton::left());
    chat.step();
  }
  glm::vec2 place() {
    const ui::Node& n = *w().get<ui::Node>(card);
    return {n.left.value, n.bottom.value};
  }
  engine::Entity header, card;
};

TEST_F(ChatDrag, TheHeaderDragsTheCardAndTheEndIsSavedOnce) {
  ASSERT_EQ(place(), glm::vec2(16, 140));
  w().insert(header, ui::Interaction::Pressed);
  frame(glm::vec2(400, 300), true);
  // The grab: (pointer x − left, (height − pointer y) − bottom), in logical pixels.
  ASSERT_TRUE(chat.ui().drag);
  EXPECT_EQ(*chat.ui().drag, glm::vec2(384, 160));
  EXPECT_EQ(place(), glm::vec2(16, 140));  // no move on the grab's frame

  // Held at the left edge, following upwards.
  frame(glm::vec2(200, 250));
  EXPECT_EQ(place(), glm::vec2(0, 190));
  frame(glm::vec2(500, 100));
  EXPECT_EQ(place(), glm::vec2(116, 340));
  EXPECT_FALSE(chat.saved());

  // A release outside the window is not seen: the drag goes on.
  frame(std::nullopt, false, true);
  EXPECT_TRUE(chat.ui().drag);
  chat.devices().mouse_buttons.press(engine::input::MouseButton::left());
  frame(glm::vec2(450, 200));
  EXPECT_EQ(place(), glm::vec2(66, 240));
  frame(glm::vec2(450, 200), false, true);
  EXPECT_FALSE(chat.ui().drag);
  EXPECT_EQ(chat.settings().chat.x, 66.0f);
  EXPECT_EQ(chat.settings().chat.y, 240.0f);
  EXPECT_TRUE(chat.saved());
  frame(glm::vec2(100, 100));
  EXPECT_EQ(place(), glm::vec2(66, 240));
  EXPECT_FALSE(chat.saved());
}

TEST_F(ChatDrag, OnlyAPressOnTheHeaderItselfGrabs) {
  // Over the log or the world.
  frame(glm::vec2(400, 300), true);
  EXPECT_FALSE(chat.ui().drag);
  frame(glm::vec2(400, 300), false, true);
  // On a header button: the press is the button's.
  const engine::Entity chip = *w().query<engine::Entity, engine::With<chat::ChannelChip>>().entities().begin();
  w().insert(header, ui::Interaction::Pressed);
  w().insert(chip, ui::Interaction::Pressed);
  frame(glm::vec2(400, 300), true);
  EXPECT_FALSE(chat.ui().drag);
}

TEST_F(ChatDrag, PressAndReleaseInOneFrameStartsADrag) {
  w().insert(header, ui::Interaction::Hovered);
  frame(glm::vec2(400, 300), true, true);
  ASSERT_TRUE(chat.ui().drag);
  frame(glm::vec2(410, 290));
  EXPECT_EQ(place(), glm::vec2(26, 150));
}

TEST(ChatCardReach, TheCardIsHeldInsideTheWindowAndTheStoredPlaceKept) {
  EXPECT_EQ(chat::reachable_place({16, 140}, {1280, 720}, 220), glm::vec2(16, 140));
  EXPECT_EQ(chat::reachable_place({3000, 2000}, {1280, 720}, 220), glm::vec2(820, 500));
  EXPECT_EQ(chat::reachable_place({-5, std::nanf("")}, {1280, 720}, 220), glm::vec2(0, 0));
  EXPECT_EQ(chat::reachable_place({100, 100}, {300, 150}, 220), glm::vec2(0, 0));

  ChatApp chat;
  chat.settings_mut().chat.x = 3000;
  chat.settings_mut().chat.y = 2000;
  chat.saved();
  engine::World& w = chat.app.world();
  const engine::Entity window = w.spawn(
      engine::window::Window{.resolution = {1280, 720}, .physical_size = {1280, 720}}, engine::window::PrimaryWindow{});
  const engine::Entity card = *w.query<engine::Entity, engine::With<chat::ChatRoot>>().single();
  chat.step();
  const auto place = [&] {
    const ui::Node& n = *w.get<ui::Node>(card);
    return glm::vec2(n.left.value, n.bottom.value);
  };
  EXPECT_EQ(place(), glm::vec2(820, 500));
  // The window shrinks: held again, from the stored place.
  w.get_mut<engine::window::Window>(window)->physical_size = {1000, 600};
  w.get_mut<engine::window::Window>(window)->resolution = {1000, 600};
  chat.step();
  EXPECT_EQ(place(), glm::vec2(540, 380));
  // A UI scale makes the window smaller in the UI's pixels.
  w.insert_resource(ui::UiScale{2.0f});
  chat.step();
  EXPECT_EQ(place(), glm::vec2(40, 80));
  EXPECT_EQ(chat.settings().chat.x, 3000.0f);
  EXPECT_EQ(chat.settings().chat.y, 2000.0f);
  EXPECT_FALSE(chat.saved());
}

}  // namespace
