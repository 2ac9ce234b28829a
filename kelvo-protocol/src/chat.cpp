/*
 * Names the chat channels and reads the slash command that picks one at the start of a line. The
 * parser cuts the line at the first white space, matches the word before it, and returns the
 * channel with the text after it.
 */
#include "kelvo/protocol/chat.hpp"

#include "unicode_space.hpp"

namespace protocol {

std::string_view chat_channel_name(ChatChannel c) {
  switch (c) {
    case ChatChannel::Global: return "Global";
    case ChatChannel::Zone: return "Zone";
    case ChatChannel::Guild: return "Guild";
    case ChatChannel::Whisper: return "Whisper";
  }
  return "Global";
}

namespace chat {

// "/G  ciao" gives Global and "ciao"; "/g" alone gives Global and an empty text. No slash, an
// unknown word, or white space right after the slash gives nullopt.
std::optional<std::pair<ChatChannel, std::string>> parse_channel_prefix(std::string_view line) {
  if (line.size() < 2 || line[0] != '/') return std::nullopt;
  std::string_view after = line.substr(1);
  std::size_t word_end = after.size();
  std::size_t rest_begin = after.size();
  for (std::size_t i = 0; i < after.size();) {
    std::size_t len = detail::white_space_len(after, i);
    if (len > 0) {
      word_end = i;
      rest_begin = i + len;
      // The whole run of white space after the word separates it from the rest.
      while (rest_begin < after.size()) {
        std::size_t more = detail::white_space_len(after, rest_begin);
        if (more == 0) break;
        rest_begin += more;
      }
      break;
    }
    // Steps by whole characters, so that a byte inside a longer one is not tested as white space.
    i += detail::utf8_char_len(after, i);
  }
  std::string word(after.substr(0, word_end));
  if (word.empty()) return std::nullopt;
  for (char& ch : word) {
    // Lowering ASCII letters is enough, since the words compared below are all ASCII.
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  ChatChannel channel;
  if (word == "1" || word == "g" || word == "global" || word == "mondo") {
    channel = ChatChannel::Global;
  } else if (word == "2" || word == "z" || word == "zone" || word == "vicinato") {
    channel = ChatChannel::Zone;
  } else if (word == "3" || word == "c" || word == "guild" || word == "gilda") {
    channel = ChatChannel::Guild;
  } else if (word == "r" || word == "w" || word == "whisper" || word == "sussurra") {
    channel = ChatChannel::Whisper;
  } else {
    return std::nullopt;
  }
  return std::pair{channel, std::string(after.substr(rest_begin))};
}

}  // namespace chat
}  // namespace protocol
