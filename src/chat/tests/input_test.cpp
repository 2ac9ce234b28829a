// Typing into the chat's input line: what Enter makes of a line (the bytes
// sent or the notice added), the editing keys, the keys that open and close
// the line, and the text capture following it.

#include <gtest/gtest.h>

#include "support.hpp"

namespace {

using namespace chat_test;
using chat::ChatUi;
using Bytes = std::vector<std::vector<std::uint8_t>>;

class ChatInput : public ::testing::Test {
 protected:
  void SetUp() override {
    chat.go_to(game::AppState::InGame);
    chat.open_chat();
    ASSERT_TRUE(chat.ui().typing);
  }
  std::vector<std::string> notices() {
    std::vector<std::string> out;
    for (const chat::ChatLine& l : chat.ui().lines)
      if (!l.from) out.push_back(l.text);
    return out;
  }
  ChatApp chat;
};

TEST_F(ChatInput, EnterReadsTheLine) {
  const std::string unknown(chat::UNKNOWN_PREFIX), nobody(chat::NO_RECIPIENT);
  ASSERT_EQ(unknown.size(), 86u);
  ASSERT_TRUE(unknown.ends_with('\\'));
  struct Case {
    std::string_view line;
    ChatChannel channel;
    std::optional<std::string> reply_to;
    Bytes sent;
    std::vector<std::string> notices;
    ChatChannel channel_after;
    std::optional<std::string> reply_after;
    bool open_after = true;
  } cases[] = {
      // Nothing to say closes the line.
      {"", ChatChannel::Zone, {}, {}, {}, ChatChannel::Zone, {}, false},
      {"   ", ChatChannel::Zone, {}, {}, {}, ChatChannel::Zone, {}, false},
      // A plain line goes to the current channel, trimmed.
      {"  ciao a tutti ", ChatChannel::Zone, {}, {chat_bytes(ChatChannel::Zone, "ciao a tutti")}, {},
       ChatChannel::Zone, {}},
      {"ciao", ChatChannel::Whisper, "Bea", {chat_bytes(ChatChannel::Whisper, "ciao", "Bea")}, {},
       ChatChannel::Whisper, "Bea"},
      {"ciao", ChatChannel::Whisper, {}, {}, {nobody}, ChatChannel::Whisper, {}},
      // A slash word that picks no channel, and a slash with a space, are never sent.
      {"/gi ciao", ChatChannel::Zone, {}, {}, {unknown}, ChatChannel::Zone, {}},
      {"/ ciao", ChatChannel::Zone, {}, {}, {unknown}, ChatChannel::Zone, {}},
      {"/help", ChatChannel::Global, {}, {}, {unknown}, ChatChannel::Global, {}},
      // A bare prefix only switches; the whisper one not even that.
      {"/g", ChatChannel::Whisper, "Bea", {}, {}, ChatChannel::Global, {}},
      {"/gilda", ChatChannel::Zone, {}, {}, {}, ChatChannel::Guild, {}},
      {"/w", ChatChannel::Zone, "Bea", {}, {}, ChatChannel::Zone, "Bea"},
      // Prefixes in capitals; a public prefix keeps the whisper partner.
      {"/Gilda  salve", ChatChannel::Zone, "Bea", {chat_bytes(ChatChannel::Guild, "salve")}, {}, ChatChannel::Guild,
       "Bea"},
      {"/G hi", ChatChannel::Zone, {}, {chat_bytes(ChatChannel::Global, "hi")}, {}, ChatChannel::Global, {}},
      {"/Z hi", ChatChannel::Global, {}, {chat_bytes(ChatChannel::Zone, "hi")}, {}, ChatChannel::Zone, {}},
      // A whisper with a name and words.
      {"/w Bea ci vediamo  al porto", ChatChannel::Zone, {}, {chat_bytes(ChatChannel::Whisper, "ci vediamo  al porto", "Bea")},
       {}, ChatChannel::Whisper, "Bea"},
      {"/sussurra Ugo ehi", ChatChannel::Zone, "Bea", {chat_bytes(ChatChannel::Whisper, "ehi", "Ugo")}, {},
       ChatChannel::Whisper, "Ugo"},
      // One word answers the last partner, or asks who.
      {"/r grazie", ChatChannel::Global, "Bea", {chat_bytes(ChatChannel::Whisper, "grazie", "Bea")}, {},
       ChatChannel::Whisper, "Bea"},
      {"/w grazie", ChatChannel::Global, {}, {}, {nobody}, ChatChannel::Global, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line));
    ChatUi& ui = chat.ui_mut();
    ui.lines.clear();
    ui.typing = true;
    ui.channel = c.channel;
    ui.reply_to = c.reply_to;
    chat.send(c.line);
    EXPECT_EQ(chat.sent(), c.sent);
    EXPECT_EQ(notices(), c.notices);
    EXPECT_EQ(chat.ui().channel, c.channel_after);
    EXPECT_EQ(chat.ui().reply_to, c.reply_after);
    EXPECT_EQ(chat.ui().typing, c.open_after);
    EXPECT_EQ(chat.ui().input, "");
  }
}

TEST_F(ChatInput, AFollowingPlainLineGoesToTheSameName) {
  chat.send("/w Bea ciao");
  chat.send("come va?");
  EXPECT_EQ(chat.sent(), (Bytes{chat_bytes(ChatChannel::Whisper, "ciao", "Bea"),
                                chat_bytes(ChatChannel::Whisper, "come va?", "Bea")}));
  // Sent lines enter the log only when the server sends them back.
  EXPECT_TRUE(chat.ui().lines.empty());
}

TEST_F(ChatInput, TabMovesAcrossThePublicChannels) {
  const std::pair<ChatChannel, ChatChannel> cases[] = {{ChatChannel::Global, ChatChannel::Zone},
                                                       {ChatChannel::Zone, ChatChannel::Guild},
                                                       {ChatChannel::Guild, ChatChannel::Global},
                                                       {ChatChannel::Whisper, ChatChannel::Zone}};
  for (const auto& [from, to] : cases) {
    chat.ui_mut().channel = from;
    chat.ui_mut().reply_to = "Bea";
    chat.step({press("Tab")});
    EXPECT_EQ(chat.ui().channel, to) << static_cast<int>(from);
    EXPECT_FALSE(chat.ui().reply_to);
  }
}

TEST_F(ChatInput, EditingKeepsTheLimitAndWholeCharacters) {
  // 400 characters at most, but Space still goes in.
  std::vector<KeyboardMessage> keys(401, typed("è"));
  chat.step(std::move(keys));
  EXPECT_EQ(kelvo::utf8_char_count(chat.ui().input), 400u);
  chat.step({press("Space", " "), press("Space", " ")});
  EXPECT_EQ(kelvo::utf8_char_count(chat.ui().input), 402u);
  EXPECT_TRUE(chat.ui().input.ends_with("è  "));

  // Backspace takes a whole accented letter; control characters never go in.
  chat.ui_mut().input = "perché";
  chat.step({press("Backspace")});
  EXPECT_EQ(chat.ui().input, "perch");
  chat.step({typed("\x07"), typed("\xC2\x85"), typed("a\tb")});
  EXPECT_EQ(chat.ui().input, "perchab");
}

TEST_F(ChatInput, KeysThatCloseTheLine) {
  // Besides Enter, a key without text is bound to the chat action (F13).
  std::optional<KeyboardMessage> chat_key;
  for (const input::InputCode& code : chat.app.world().resource<input::Bindings>()->get(input::InputAction::chat))
    if (const auto* k = code.get_if<input::KeyCode>(); k && *k != key("Enter")) chat_key = KeyboardMessage{*k};
  ASSERT_TRUE(chat_key);
  for (const KeyboardMessage& k : {press("Escape"), *chat_key}) {
    chat.ui_mut().typing = true;
    chat.ui_mut().input = "a metà";
    chat.step({k});
    EXPECT_FALSE(chat.ui().typing) << static_cast<int>(k.key_code);
    EXPECT_EQ(chat.ui().input, "");
  }
  // A key bound to nothing does nothing.
  chat.ui_mut().typing = true;
  chat.step({press("F7")});
  EXPECT_TRUE(chat.ui().typing);

  // Keys of the same frame after the closing one were typed to a closed line:
  // they are not kept in it, to come back (or be sent by an Enter) when the
  // line opens again.
  for (const KeyboardMessage& k : {press("Escape"), press("Enter")}) {
    chat.ui_mut().typing = true;
    chat.ui_mut().input.clear();
    chat.step({k, typed("w"), press("Space", " "), typed("x"), press("Enter")});
    EXPECT_FALSE(chat.ui().typing);
    EXPECT_EQ(chat.ui().input, "");
  }
  EXPECT_TRUE(chat.sent().empty());
}

TEST(ChatKeys, TheOpeningKeyIsNeitherTypedNorEnterAndClosedKeysAreDropped) {
  ChatApp chat;
  chat.go_to(game::AppState::InGame);
  // Typed while closed: not kept for later.
  chat.step(keys_of("abc"));
  EXPECT_FALSE(chat.ui().typing);
  // Enter opens the line; the same press is not taken as Enter on it.
  chat.open_chat();
  EXPECT_TRUE(chat.ui().typing);
  EXPECT_EQ(chat.ui().input, "");
  EXPECT_TRUE(chat.ui().lines.empty());
  EXPECT_TRUE(chat.sent().empty());

  // The text capture follows the line, so game hotkeys and the console keep off it.
  EXPECT_TRUE(chat.app.world().resource<input::TextFocus>()->chat_typing);
  EXPECT_TRUE(chat.app.world().resource<engine::ui::TextCapture>()->fields);
  chat.send("ciao");
  EXPECT_TRUE(chat.ui().typing);  // a sent line keeps it open
  chat.step({press("Escape")});
  EXPECT_FALSE(chat.app.world().resource<input::TextFocus>()->chat_typing);
  EXPECT_FALSE(chat.app.world().resource<engine::ui::TextCapture>()->fields);
}

// Enter held past the repeat delay, as a lingering hand holds it: the line it
// opens stays open through the repeats, and a line sent with a held Enter is
// sent once and leaves the line open; held editing keys go on repeating.
TEST(ChatKeys, AHeldEnterOpensOnceAndSendsOnce) {
  using kelvo::testing::repeat;
  ChatApp chat;
  chat.go_to(game::AppState::InGame);
  chat.devices().keys.press(key("Enter"));
  chat.step({ENTER});
  chat.step({repeat("Enter")});
  chat.step({repeat("Enter"), repeat("Enter")});
  chat.devices().keys.release(key("Enter"));
  chat.step({kelvo::testing::release("Enter")});
  EXPECT_TRUE(chat.ui().typing);
  EXPECT_EQ(chat.ui().input, "");

  chat.step({typed("c"), press("KeyI", "i"), repeat("KeyI", "i"), typed("a"), typed("o")});
  chat.step({repeat("Backspace"), repeat("Backspace")});
  EXPECT_EQ(chat.ui().input, "cii");
  chat.step({ENTER, repeat("Enter")});
  chat.step({repeat("Enter"), repeat("NumpadEnter"), repeat("Escape")});
  EXPECT_TRUE(chat.ui().typing);
  EXPECT_EQ(chat.sent(), (std::vector<std::vector<std::uint8_t>>{chat_bytes(ChatChannel::Zone, "cii")}));
  // A fresh press still closes it.
  chat.step({ENTER});
  EXPECT_FALSE(chat.ui().typing);
}

TEST(ChatKeys, TheChatKeyOpensOnlyInTheGameAndWithTheConsoleShut) {
  ChatApp chat;
  // Outside the game nothing types and nothing opens.
  chat.open_chat();
  EXPECT_FALSE(chat.ui().typing);
  chat.go_to(game::AppState::InGame);

  chat.app.world().resource_mut<input::TextFocus>()->console_open = true;
  chat.open_chat();
  EXPECT_FALSE(chat.ui().typing);
  chat.app.world().resource_mut<input::TextFocus>()->console_open = false;
  chat.step();  // the text capture lets go at the end of a frame

  // Opening goes back to the newest lines; an open line is not opened again.
  chat.ui_mut().scroll = 7;
  chat.open_chat();
  EXPECT_TRUE(chat.ui().typing);
  EXPECT_EQ(chat.ui().scroll, 0u);
}

TEST(ChatKeys, TheChatKeyBringsAHiddenCardBackAndSavesOnce) {
  ChatApp chat;
  chat.go_to(game::AppState::InGame);
  chat.settings_mut().chat.hidden = true;
  chat.saved();
  chat.open_chat();
  EXPECT_TRUE(chat.ui().typing);
  EXPECT_FALSE(chat.settings().chat.hidden);
  EXPECT_TRUE(chat.saved());
  // Closing and opening again writes nothing more.
  chat.step({press("Escape")});
  chat.open_chat();
  EXPECT_FALSE(chat.saved());
}

}  // namespace
