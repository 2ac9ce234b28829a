/*
 * Keeps the capped list of chat lines and computes what the rows and the input line show.
 * push_line is the one function here that changes state; the others derive their result from their
 * arguments. The scroll it maintains counts back from the newest line, and shown_lines turns that
 * count into a range of indices.
 */
#include "chat/state.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace chat {

namespace ui = engine::ui;

void ChatUi::push_line(ChatLine line) {
  lines.push_back(std::move(line));
  while (lines.size() > LINE_LIMIT) lines.pop_front();
  // One line further from the newest; at the cap the oldest line has gone
  // too, so a view at the top stays at the top, ten rows high, where the
  // wheel can take it again.
  const std::uint64_t top = lines.size() > SHOWN_LINES ? lines.size() - SHOWN_LINES : 0;
  // Zero is left alone, so a view at the newest line keeps following it. With 400 lines top is
  // 390: a scroll of 50 becomes 51, and 390 stays 390.
  if (scroll != 0) scroll = std::min<std::uint64_t>(scroll + 1, top);
  dirty = true;
}

ShownLines shown_lines(std::size_t count, std::uint64_t scroll) {
  // Compared before subtracting, since unsigned values would wrap: a scroll past the oldest line
  // gives an empty range. With 25 lines, scroll 3 gives 12 to 22 and scroll 20 gives 0 to 5.
  const std::size_t end = scroll >= count ? 0 : count - static_cast<std::size_t>(scroll);
  return {end > SHOWN_LINES ? end - SHOWN_LINES : 0, end};
}

std::string_view channel_label(ChatChannel c) {
  switch (c) {
    case ChatChannel::Global: return "Mondo";
    case ChatChannel::Zone: return "Vicinato";
    case ChatChannel::Guild: return "Gilda";
    case ChatChannel::Whisper: return "Sussurro";
  }
  return "Mondo";
}

ui::Color line_color(std::optional<ChatChannel> channel, bool typing) {
  if (!channel) return typing ? ui::Color::srgb(0.44f, 0.35f, 0.25f) : ui::Color::srgb(0.72f, 0.68f, 0.60f);
  switch (*channel) {
    case ChatChannel::Global:
      return typing ? ui::Color::srgb(0.24f, 0.16f, 0.09f) : ui::Color::srgb(0.93f, 0.90f, 0.82f);
    case ChatChannel::Zone:
      return typing ? ui::Color::srgb(0.13f, 0.36f, 0.15f) : ui::Color::srgb(0.55f, 0.85f, 0.55f);
    case ChatChannel::Guild:
      return typing ? ui::Color::srgb(0.55f, 0.35f, 0.03f) : ui::Color::srgb(0.98f, 0.78f, 0.32f);
    case ChatChannel::Whisper:
      return typing ? ui::Color::srgb(0.42f, 0.18f, 0.55f) : ui::Color::srgb(0.85f, 0.62f, 0.98f);
  }
  return line_color(std::nullopt, typing);
}

float passive_alpha(float age, std::size_t k) {
  const float fade = std::clamp((age - 12.0f) / 4.0f, 0.0f, 1.0f);
  // From 0.46 at k = 0 to 1 at k = 9; the divisor is the full window, however many rows are shown.
  const float place = 0.4f + 0.6f * static_cast<float>(k + 1) / static_cast<float>(SHOWN_LINES);
  // A NaN age (a clock gone wrong) shows the line rather than poisoning the colour.
  return std::isnan(fade) ? place : (1.0f - fade) * place;
}

std::string_view caret(double elapsed) {
  const double twice = 2.0 * elapsed;
  std::int32_t c = 0;
  // Converting an out-of-range double to an integer is undefined, hence the limits; NaN fails both
  // comparisons and leaves c at 0, caret shown. At 1.75 s, c is 3 and the caret is blank.
  if (twice >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    c = std::numeric_limits<std::int32_t>::max();
  else if (twice <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    c = std::numeric_limits<std::int32_t>::min();
  else if (!std::isnan(twice))
    c = static_cast<std::int32_t>(twice);
  return c % 2 == 0 ? "\u258C" : " ";
}

std::string input_text(const ChatUi& ui, double elapsed) {
  std::string label;
  // A whisper with no partner falls back to the channel's label.
  if (ui.channel == ChatChannel::Whisper && ui.reply_to)
    label = "a " + *ui.reply_to;
  else
    label = channel_label(ui.channel);
  std::string text = "[" + label + "] ";
  text += ui.input;
  text += caret(elapsed);
  return text;
}

std::string sender_label(std::optional<ChatChannel> channel, std::string_view from) {
  std::string text;
  if (channel && *channel != ChatChannel::Global) {
    text += '[';
    text += channel_label(*channel);
    text += "] ";
  }
  text += from;
  text += ':';
  return text;
}

ChatChannel next_channel(ChatChannel c) {
  // Relies on the enumerators' numeric order: Whisper as 3 gives (3 + 1) % 3 = 1, Zone.
  return static_cast<ChatChannel>((static_cast<std::uint8_t>(c) + 1) % 3);
}

}  // namespace chat
