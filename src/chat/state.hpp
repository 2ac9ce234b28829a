#pragma once
// The chat's state and the rules every chat system shares: the kept lines
// with their one way in, the window of at most ten lines that the card shows
// at a scroll position, the colours of a line by channel and typing, the
// fading of lines over the world, and the texts of a row and of the input
// line.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include <glm/glm.hpp>

#include "kelvo/engine/ui/color.hpp"
#include "kelvo/protocol/chat.hpp"

namespace chat {

using protocol::ChatChannel;

inline constexpr std::size_t LINE_LIMIT = 400;
// Characters (code points); spaces may go beyond it.
inline constexpr std::size_t INPUT_LIMIT = 400;
inline constexpr std::size_t SHOWN_LINES = 10;
// Lines of a history batch arrive this many seconds in the past, so they fade at once.
inline constexpr float HISTORY_AGE = 12.0f;

// One kept line. A notice (the client's or the server's) has no sender and no channel.
struct ChatLine {
  std::string text;
  std::optional<std::string> from;
  float time = 0.0f;  // elapsed seconds of the frame clock when it arrived
  std::optional<ChatChannel> channel;
  bool operator==(const ChatLine&) const = default;
};

// Resource: the chat window's state.
struct ChatUi {
  std::deque<ChatLine> lines;  // oldest first, at most LINE_LIMIT
  std::string input;
  std::optional<std::string> reply_to;  // where whispers go
  std::uint64_t scroll = 0;             // lines back from the newest; 0 shows the newest
  std::optional<glm::vec2> drag;        // grab offset from the card's bottom-left while dragging
  bool typing = false;                  // the input line is open and owns the keyboard
  bool dirty = false;                   // the rows must be rebuilt
  ChatChannel channel = ChatChannel::Zone;

  // The only way a line enters `lines`. A scrolled-back view moves with the
  // new line so that it keeps showing the same lines; one at the oldest lines
  // stays there, full, as the cap drops the oldest.
  void push_line(ChatLine line);
};

// The shown part of `lines` for `count` lines at `scroll`: [start, end).
struct ShownLines {
  std::size_t start = 0, end = 0;
  std::size_t size() const { return end - start; }
  bool contains(std::size_t k) const { return k < size(); }
};
ShownLines shown_lines(std::size_t count, std::uint64_t scroll);

// "Mondo", "Vicinato", "Gilda", "Sussurro".
std::string_view channel_label(ChatChannel c);
// The colour of a line's text, dark on the card while typing, light over the
// world otherwise; a notice has no channel. Full opacity.
engine::ui::Color line_color(std::optional<ChatChannel> channel, bool typing);
// The opacity of a shown line over the world: full for 12 s, gone after 16 s,
// and the older rows of the window paler (k = 0 is the top row).
float passive_alpha(float age, std::size_t k);
// The blinking caret at `elapsed` seconds: shown in the first half of each second.
std::string_view caret(double elapsed);
// The input line as the card shows it: "[Vicinato] ciao▌".
std::string input_text(const ChatUi& ui, double elapsed);
// The sender label of a row: "[Gilda] Bea:"; a world line has no tag.
std::string sender_label(std::optional<ChatChannel> channel, std::string_view from);
// Tab: Global → Zone → Guild → Global; a whisper goes to Zone.
ChatChannel next_channel(ChatChannel c);

}  // namespace chat
