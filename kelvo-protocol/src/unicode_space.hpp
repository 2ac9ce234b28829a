#pragma once
// Stepping through UTF-8 text that is already known to be valid, finding
// Unicode white space.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kelvo/base/unicode.hpp"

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

// The byte length of the white-space character at i, or 0 when there is none.
inline std::size_t white_space_len(std::string_view s, std::size_t i) {
  return kelvo::is_white_space(utf8_decode_at(s, i)) ? utf8_char_len(s, i) : 0;
}

}  // namespace protocol::detail
