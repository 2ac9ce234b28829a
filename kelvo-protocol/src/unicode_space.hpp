#pragma once
// Unicode White_Space over UTF-8 text that is already known to be valid.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace protocol::detail {

inline std::size_t utf8_char_len(std::string_view s, std::size_t i) {
  auto b = static_cast<std::uint8_t>(s[i]);
  std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  return n <= s.size() - i ? n : s.size() - i;
}

inline char32_t utf8_decode_at(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<std::uint8_t>(s[i + k])); };
  std::size_t n = utf8_char_len(s, i);
  switch (n) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

inline bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The byte length of the white-space character at i, or 0 when there is none.
inline std::size_t white_space_len(std::string_view s, std::size_t i) {
  return is_white_space(utf8_decode_at(s, i)) ? utf8_char_len(s, i) : 0;
}

// The text without white space at either end.
inline std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t len = white_space_len(s, begin);
    if (len == 0) break;
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<std::uint8_t>(s[start]) & 0xC0) == 0x80) --start;
    if (white_space_len(s, start) != end - start) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace protocol::detail
