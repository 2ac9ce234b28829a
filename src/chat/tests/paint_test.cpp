// The card's look each frame in the game: lines fading over the world and
// paler towards the top, full and dark while typing, the input line with its
// channel and blinking caret, nothing but the card's visibility when hidden,
// and entering and leaving the game.

#include <gtest/gtest.h>

#include "support.hpp"

namespace {

using namespace chat_test;
using chat::ChatLine;
using engine::Visibility;
namespace ui = engine::ui;

TEST(ChatPaint, PassiveLinesFadeByAgeAndRow) {
  struct Case {
    float age;
    std::size_t k;
    float alpha;
  } cases[] = {{10.0f, 9, 1.0f}, {14.0f, 9, 0.5f}, {16.0f, 9, 0.0f}, {40.0f, 9, 0.0f},
               {5.0f, 0, 0.46f}, {0.0f, 4, 0.7f}, {12.0f, 0, 0.46f}};
  for (const Case& c : cases) EXPECT_NEAR(chat::passive_alpha(c.age, c.k), c.alpha, 1e-5) << c.age << " " << c.k;
}

TEST(ChatPaint, TheInputLineShowsItsChannelAndACaretHalfOfEachSecond) {
  chat::ChatUi ui;
  ui.input = "ciao";
  EXPECT_EQ(chat::input_text(ui, 0.25), "[Vicinato] ciao\u258C");
  EXPECT_EQ(chat::input_text(ui, 0.75), "[Vicinato] ciao ");
  EXPECT_EQ(chat::input_text(ui, 3.1), "[Vicinato] ciao\u258C");
  ui.input.clear();
  EXPECT_EQ(chat::input_text(ui, 1.6), "[Vicinato]  ");
  ui.channel = ChatChannel::Whisper;
  ui.input = "hi";
  EXPECT_EQ(chat::input_text(ui, 0.2), "[Sussurro] hi\u258C");
  ui.reply_to = "Player";
  EXPECT_EQ(chat::input_text(ui, 0.2), "[a Player] hi\u258C");
  EXPECT_EQ(chat::input_text(ui, 0.6), "[a Player] hi ");
  // A clock beyond any count is held at the count's ends; none at all counts as 0.
  EXPECT_EQ(chat::caret(1e300), " ");
  EXPECT_EQ(chat::caret(-1e300), "\u258C");
  EXPECT_EQ(chat::caret(std::nan("")), "\u258C");
}

class ChatPaintInGame : public ::testing::Test {
 protected:
  void SetUp() override {
    chat.go_to(game::AppState::InGame);
    chat.step();
  }
  // A line that is `age` seconds old at the next frame.
  void add(std::optional<ChatChannel> channel, float age) {
    const float next = static_cast<float>(chat.now() + 0.016);
    chat.ui_mut().push_line(ChatLine{"riga", channel ? std::optional<std::string>("Ada") : std::nullopt, next - age, channel});
  }
  // The colour of each row's message text, top row first.
  std::vector<ui::Color> colors() {
    std::vector<std::pair<std::size_t, ui::Color>> found;
    for (auto [idx, text, color] : w().query<const chat::LineIdx&, const ui::Text&, const ui::TextColor&>())
      if (text.value == "riga") found.emplace_back(idx.k, color.color);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ui::Color> out;
    for (auto& f : found) out.push_back(f.second);
    return out;
  }
  engine::World& w() { return chat.app.world(); }
  Visibility card_visibility() { return *w().query<const Visibility&, engine::With<chat::ChatRoot>>().single(); }
  float card_alpha() { return w().query<const ui::ImageNode&, engine::With<chat::ChatRoot>>().single()->color.a; }
  ui::Display header_display() { return w().query<const ui::Node&, engine::With<chat::ChatHeader>>().single()->display; }
  Visibility input_row() { return *w().query<const Visibility&, engine::With<chat::ChatInputRow>>().single(); }
  std::string input_value() { return w().query<const ui::Text&, engine::With<chat::ChatInputText>>().single()->value; }
  template <class C>
  bool changed_since(engine::Tick tick) {
    return !w().query_since<const C&, engine::Changed<C>>(tick).is_empty();
  }
  ChatApp chat;
};

TEST_F(ChatPaintInGame, PassiveRowsFadeOverTheWorldAndTypingShowsThemAll) {
  for (int i = 0; i < 9; ++i) add(ChatChannel::Global, 30.0f);
  add(ChatChannel::Zone, 14.0f);
  chat.step();
  std::vector<ui::Color> c = colors();
  ASSERT_EQ(c.size(), 10u);
  EXPECT_EQ(c[0].a, 0.0f);
  EXPECT_NEAR(c[9].a, 0.5f, 1e-3);
  EXPECT_EQ(c[9].with_alpha(1), chat::line_color(ChatChannel::Zone, false));
  // No card behind passive lines, no header, no input row.
  EXPECT_EQ(card_visibility(), Visibility::Inherited);
  EXPECT_EQ(card_alpha(), 0.0f);
  EXPECT_EQ(header_display(), ui::Display::None);
  EXPECT_EQ(input_row(), Visibility::Hidden);

  chat.open_chat();
  c = colors();
  ASSERT_EQ(c.size(), 10u);
  for (std::size_t k = 0; k < 9; ++k) EXPECT_EQ(c[k], chat::line_color(ChatChannel::Global, true)) << k;
  EXPECT_EQ(c[9], chat::line_color(ChatChannel::Zone, true));
  EXPECT_EQ(card_alpha(), 1.0f);
  EXPECT_EQ(header_display(), ui::Display::Flex);
  EXPECT_EQ(input_row(), Visibility::Inherited);
  EXPECT_TRUE(input_value().starts_with("[Vicinato] "));
}

TEST_F(ChatPaintInGame, NoticesUseTheirOwnColours) {
  add(std::nullopt, 1.0f);
  chat.step();
  EXPECT_EQ(colors().at(0), chat::line_color(std::nullopt, false).with_alpha(0.46f));
  EXPECT_EQ(chat::line_color(std::nullopt, false), ui::Color::srgb(0.72f, 0.68f, 0.60f));
  EXPECT_EQ(chat::line_color(std::nullopt, true), ui::Color::srgb(0.44f, 0.35f, 0.25f));
}

TEST_F(ChatPaintInGame, AHiddenCardWritesOnlyItsVisibility) {
  add(ChatChannel::Global, 1.0f);
  chat.step();
  chat.settings_mut().chat.hidden = true;
  const engine::Tick before = w().change_tick();
  chat.step();
  EXPECT_EQ(card_visibility(), Visibility::Hidden);
  EXPECT_FALSE(changed_since<ui::TextColor>(before));
  EXPECT_FALSE(changed_since<ui::Text>(before));
  EXPECT_FALSE(changed_since<ui::ImageNode>(before));
}

TEST_F(ChatPaintInGame, ZeroOrTwoCardsSkipTheFrame) {
  const engine::Entity card = *w().query<engine::Entity, engine::With<chat::ChatRoot>>().single();
  const engine::Entity second = w().spawn(chat::ChatRoot{}, Visibility::Hidden, ui::ImageNode{});
  chat.ui_mut().typing = true;
  chat.step();
  EXPECT_EQ(*w().get<Visibility>(card), Visibility::Inherited);  // from the last painted frame
  EXPECT_EQ(w().get<ui::ImageNode>(card)->color.a, 0.0f);
  EXPECT_EQ(*w().get<Visibility>(second), Visibility::Hidden);
  w().despawn(second);
  w().despawn(card);
  chat.step();  // nothing to paint, nothing goes wrong
}

TEST(ChatVisibility, EnteringAndLeavingTheGame) {
  ChatApp chat;
  engine::World& w = chat.app.world();
  const auto card = [&] { return *w.query<const Visibility&, engine::With<chat::ChatRoot>>().single(); };
  EXPECT_EQ(card(), Visibility::Hidden);
  chat.go_to(game::AppState::InGame);
  EXPECT_EQ(card(), Visibility::Inherited);
  chat.open_chat();
  ASSERT_TRUE(chat.ui().typing);
  // Leaving while typing closes the line and hides the card.
  chat.go_to(game::AppState::MainMenu);
  EXPECT_FALSE(chat.ui().typing);
  EXPECT_EQ(card(), Visibility::Hidden);
  EXPECT_FALSE(w.resource<input::TextFocus>()->chat_typing);
  // Lines still arrive outside the game.
  chat.receive({game::ChatMsgEvent::Notice{"ciao"}});
  EXPECT_EQ(chat.ui().lines.size(), 1u);
  // Back in the game: passive, or hidden by the setting.
  chat.go_to(game::AppState::InGame);
  EXPECT_EQ(card(), Visibility::Inherited);
  EXPECT_FALSE(chat.ui().typing);
  chat.go_to(game::AppState::MainMenu);
  chat.settings_mut().chat.hidden = true;
  chat.go_to(game::AppState::InGame);
  EXPECT_EQ(card(), Visibility::Hidden);
}

}  // namespace
