// The kept lines: the cap and the scrolled view that stays on its lines, what
// the server's lines, history and notices become, the window of shown lines,
// the rows built from it and the wheel over the log.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support.hpp"

namespace {

using namespace chat_test;
using chat::ChatLine;
using chat::ChatUi;

ChatLine line(std::string text) { return ChatLine{std::move(text), "Ada", 0.0f, ChatChannel::Global}; }

ChatUi with_lines(std::size_t n) {
  ChatUi ui;
  for (std::size_t i = 0; i < n; ++i) ui.push_line(line(fmt::format("{}", i)));
  return ui;
}

std::vector<std::string> window_texts(const ChatUi& ui) {
  const chat::ShownLines w = chat::shown_lines(ui.lines.size(), ui.scroll);
  std::vector<std::string> out;
  for (std::size_t i = w.start; i < w.end; ++i) out.push_back(ui.lines[i].text);
  return out;
}

TEST(ChatLog, PushKeepsTheCapAndAScrolledViewOnItsLines) {
  ChatUi full = with_lines(400);
  full.dirty = false;
  full.push_line(line("400"));
  EXPECT_EQ(full.lines.size(), 400u);
  EXPECT_EQ(full.lines.front().text, "1");
  EXPECT_TRUE(full.dirty);

  ChatUi twenty = with_lines(20);
  twenty.scroll = 5;
  twenty.push_line(line("20"));
  EXPECT_EQ(twenty.scroll, 6u);
  ChatUi newest = with_lines(20);
  newest.push_line(line("20"));
  EXPECT_EQ(newest.scroll, 0u);

  // At the cap a scrolled view keeps showing the same lines while they last.
  ChatUi capped = with_lines(400);
  capped.scroll = 5;
  const std::vector<std::string> before = window_texts(capped);
  for (int i = 0; i < 3; ++i) capped.push_line(line(fmt::format("new {}", i)));
  EXPECT_EQ(capped.scroll, 8u);
  EXPECT_EQ(window_texts(capped), before);
  // A view at the very top stays there, ten rows high, as the oldest lines
  // are dropped under it; the next wheel turn towards older lines finds it
  // where it is and changes nothing.
  for (std::uint64_t top : {390u, 399u}) {
    SCOPED_TRACE(top);
    ChatUi oldest = with_lines(400);
    oldest.scroll = top;
    for (int i = 0; i < 5; ++i) oldest.push_line(line(fmt::format("new {}", i)));
    EXPECT_EQ(oldest.scroll, 390u);
    EXPECT_EQ(window_texts(oldest), (std::vector<std::string>{"5", "6", "7", "8", "9", "10", "11", "12", "13", "14"}));
  }
  ChatApp chat;
  engine::World& w = chat.app.world();
  for (std::size_t i = 0; i < 400; ++i) chat.ui_mut().push_line(line(fmt::format("{}", i)));
  chat.ui_mut().scroll = 390;
  for (int i = 0; i < 5; ++i) chat.ui_mut().push_line(line(fmt::format("new {}", i)));
  w.insert(*w.query<engine::Entity, engine::With<chat::ChatLog>>().single(), engine::ui::Interaction::Hovered);
  chat.devices().wheel = {{engine::input::WheelUnit::Line, 0, 1.0f}};
  chat.step();
  EXPECT_EQ(chat.ui().scroll, 390u);
  EXPECT_EQ(window_texts(chat.ui()).front(), "5");
}

TEST(ChatLog, TheWindowOfShownLines) {
  struct Case {
    std::size_t count;
    std::uint64_t scroll;
    std::size_t start, end;
  } cases[] = {{25, 0, 15, 25}, {25, 20, 0, 5}, {25, 25, 0, 0}, {25, 90, 0, 0}, {3, 0, 0, 3}, {0, 0, 0, 0}};
  for (const Case& c : cases) {
    const chat::ShownLines w = chat::shown_lines(c.count, c.scroll);
    EXPECT_EQ(w.start, c.start) << c.count << " " << c.scroll;
    EXPECT_EQ(w.end, c.end) << c.count << " " << c.scroll;
  }
}

TEST(ChatLog, ServerLinesHistoryAndNoticesEnterTheLog) {
  ChatApp chat;
  auto r = record(ChatChannel::Guild, "Bea", "ciao");
  r.to_name = "nobody reads this";
  chat.receive({game::ChatMsgEvent::Line{r}});
  const float now = static_cast<float>(chat.now());
  ASSERT_EQ(chat.ui().lines.size(), 1u);
  EXPECT_EQ(chat.ui().lines[0], (ChatLine{"ciao", "Bea", now, ChatChannel::Guild}));

  chat.receive({game::ChatMsgEvent::History{{record(ChatChannel::Global, "Ada", "uno"),
                                             record(ChatChannel::Zone, "Ugo", "due"),
                                             record(ChatChannel::Whisper, "Bea", "tre")}}});
  const float later = static_cast<float>(chat.now());
  ASSERT_EQ(chat.ui().lines.size(), 4u);
  for (std::size_t i = 1; i < 4; ++i) EXPECT_FLOAT_EQ(chat.ui().lines[i].time, later - 12.0f);
  EXPECT_EQ(chat.ui().lines[1].text, "uno");
  EXPECT_EQ(chat.ui().lines[3].text, "tre");

  chat.receive({game::ChatMsgEvent::Notice{"server in riavvio"}});
  EXPECT_EQ(chat.ui().lines.back(), (ChatLine{"server in riavvio", std::nullopt, static_cast<float>(chat.now()), std::nullopt}));
}

// The texts of the log's rows, top to bottom: each row's texts joined by " | ".
std::vector<std::string> row_texts(engine::World& w) {
  std::vector<std::string> rows;
  const auto log = w.query<engine::Entity, engine::With<chat::ChatLog>>().single();
  if (!log) return rows;
  const auto* children = w.get<engine::Children>(*log);
  if (!children) return rows;
  for (engine::Entity row : *children) {
    std::string text;
    std::function<void(engine::Entity)> walk = [&](engine::Entity e) {
      if (const auto* t = w.get<engine::ui::Text>(e)) text += (text.empty() ? "" : " | ") + t->value;
      if (const auto* c = w.get<engine::Children>(e))
        for (engine::Entity child : *c) walk(child);
    };
    walk(row);
    rows.push_back(text);
  }
  return rows;
}

TEST(ChatLog, RowsShowSenderTagsAndNotices) {
  ChatApp chat;
  chat.receive({game::ChatMsgEvent::History{{record(ChatChannel::Global, "Ada", "uno"),
                                             record(ChatChannel::Zone, "Ugo", "due"),
                                             record(ChatChannel::Guild, "Bea", "tre"),
                                             record(ChatChannel::Whisper, "Bea", "quattro")}}});
  chat.receive({game::ChatMsgEvent::Notice{"benvenuto"}});
  EXPECT_EQ(row_texts(chat.app.world()),
            (std::vector<std::string>{"Ada: | uno", "[Vicinato] Ugo: | due", "[Gilda] Bea: | tre",
                                      "[Sussurro] Bea: | quattro", "benvenuto"}));
  // The sender's name is the button that answers; both texts know their row.
  engine::World& w = chat.app.world();
  std::vector<std::string> names;
  for (const chat::ReplyTo& r : w.query<const chat::ReplyTo&>()) names.push_back(r.name);
  EXPECT_EQ(names.size(), 4u);
  std::size_t indexed = 0;
  for (auto [idx, color] : w.query<const chat::LineIdx&, const engine::ui::TextColor&>()) {
    ++indexed;
    EXPECT_LT(idx.k, 5u);
    EXPECT_EQ(color.color.a, 1.0f);
  }
  EXPECT_EQ(indexed, 9u);

  // Folded, the log is empty however many lines there are; unfolded it shows them again.
  chat.settings_mut().chat.collapsed = true;
  chat.ui_mut().dirty = true;
  chat.step();
  EXPECT_TRUE(row_texts(w).empty());
  chat.settings_mut().chat.collapsed = false;
  chat.ui_mut().dirty = true;
  chat.step();
  EXPECT_EQ(row_texts(w).size(), 5u);
}

TEST(ChatLog, OpeningTheLineRecoloursTheRows) {
  ChatApp chat;
  chat.go_to(game::AppState::InGame);
  chat.receive({game::ChatMsgEvent::Line{record(ChatChannel::Zone, "Ugo", "due")}});
  const auto first_color = [&] {
    for (auto [idx, color] : chat.app.world().query<const chat::LineIdx&, const engine::ui::TextColor&>())
      return color.color.with_alpha(1.0f);
    return engine::ui::Color{};
  };
  EXPECT_EQ(first_color(), chat::line_color(ChatChannel::Zone, false));
  chat.open_chat();
  EXPECT_EQ(first_color(), chat::line_color(ChatChannel::Zone, true));
}

TEST(ChatLog, TheRebuildWaitsForExactlyOneLog) {
  ChatApp chat;
  engine::World& w = chat.app.world();
  const engine::Entity second = w.spawn(chat::ChatLog{});
  chat.receive({game::ChatMsgEvent::Notice{"uno"}});
  EXPECT_TRUE(chat.ui().dirty);
  EXPECT_TRUE(row_texts(w).empty());
  w.despawn(second);
  chat.step();
  EXPECT_FALSE(chat.ui().dirty);
  EXPECT_EQ(row_texts(w), std::vector<std::string>{"uno"});
}

TEST(ChatLog, TheWheelOverTheTypingCardsLogScrolls) {
  using engine::input::MouseWheelMessage;
  using engine::input::WheelUnit;
  struct Case {
    std::size_t lines;
    std::uint64_t scroll;
    std::vector<MouseWheelMessage> wheel;
    bool hovered;
    std::uint64_t after;
  } cases[] = {
      {25, 0, {{WheelUnit::Line, 0, 0.5f}}, true, 0},  // the fraction is dropped
      {25, 3, {{WheelUnit::Line, 0, -0.5f}}, true, 2},
      {25, 0, {{WheelUnit::Pixel, 0, 30.0f}}, true, 2},  // 15 px a line
      {25, 0, {{WheelUnit::Line, 0, 3.0f}, {WheelUnit::Pixel, 0, 15.0f}}, true, 4},
      {25, 0, {{WheelUnit::Line, 0, 40.0f}}, true, 15},  // the oldest ten at most
      {25, 4, {{WheelUnit::Line, 0, -9.0f}}, true, 0},
      {3, 0, {{WheelUnit::Line, 0, 2.0f}}, true, 0},
      {25, 0, {{WheelUnit::Line, 0, 3.0f}}, false, 0},  // elsewhere: spent, not kept
  };
  for (const Case& c : cases) {
    ChatApp chat;
    engine::World& w = chat.app.world();
    const auto log = *w.query<engine::Entity, engine::With<chat::ChatLog>>().single();
    ChatUi& ui = chat.ui_mut();
    for (std::size_t i = 0; i < c.lines; ++i) ui.push_line(line(fmt::format("{}", i)));
    ui.scroll = c.scroll;
    ui.typing = true;  // the card that takes the pointer (over the world, see pointer_test.cpp)
    w.insert(log, c.hovered ? engine::ui::Interaction::Hovered : engine::ui::Interaction::None);
    chat.devices().wheel = c.wheel;
    chat.step();
    EXPECT_EQ(chat.ui().scroll, c.after) << c.lines << " " << c.scroll << " " << c.hovered;
    // The turns made elsewhere do not act once the pointer comes.
    w.insert(log, engine::ui::Interaction::Hovered);
    chat.step();
    EXPECT_EQ(chat.ui().scroll, c.after);
  }
}

}  // namespace
