/*
 * Validates, repairs, decodes, counts and edits UTF-8. The reading side rests on one check that
 * gives the length of the well-formed sequence at an index, or 0. Callers differ in what they make
 * of the 0: a failure, a U+FFFD in the output, or a unit of one byte to step over. utf8_append
 * goes the other way and encodes a code point.
 */
#include "kelvo/base/utf8.hpp"

#include <cstdint>
#include <algorithm>
#include <cstring>

namespace kelvo {

namespace {

// Length of the valid sequence at s[i], or 0 when it is invalid.
size_t valid_sequence_len(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const size_t n = s.size();
  uint8_t c = b(i);
  if (c < 0x80) return 1;
  auto cont = [&](size_t k) { return k < n && (b(k) & 0xC0) == 0x80; };
  // 0xC0 and 0xC1 are left out because they could begin only overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (i + 1 >= n) return 0;
    uint8_t c1 = b(i + 1);
    if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
    if (c == 0xED && c1 >= 0xA0) return 0;  // surrogates
    return cont(i + 1) && cont(i + 2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (i + 1 >= n) return 0;
    uint8_t c1 = b(i + 1);
    // Overlong: the value would be below U+10000 and fit in three bytes.
    if (c == 0xF0 && c1 < 0x90) return 0;
    // F4 90 would begin U+110000, past the last code point.
    if (c == 0xF4 && c1 >= 0x90) return 0;
    return cont(i + 1) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  }
  return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // Runs of ASCII (most names and keys) eight bytes at a time.
    while (i + 8 <= s.size()) {
      // Copied rather than cast, since the position may not be aligned for a 64-bit read.
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      // A set top bit in any of the eight bytes means non-ASCII, so the next sequence is checked
      // singly before this loop is tried again.
      if ((word & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    // The fast loop can end exactly at the end of the text, where the check below would read past
    // it.
    if (i == s.size()) break;
    size_t len = valid_sequence_len(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// A text ending in the cut sequence E2 82 gets one U+FFFD for both bytes, while utf8_char_count
// counts them as two.
std::string to_utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len = valid_sequence_len(s, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // Skip the lead byte and any continuation bytes that belonged to it.
      ++i;
      while (i < s.size() && (static_cast<uint8_t>(s[i]) & 0xC0) == 0x80) ++i;
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

// The index must lie inside s, as the byte there is read unchecked. An invalid byte counts as 1 so
// that loops advance.
std::size_t utf8_char_len(std::string_view s, std::size_t at) {
  const std::size_t len = valid_sequence_len(s, at);
  return len == 0 ? 1 : len;
}

char32_t utf8_code_point(std::string_view s, std::size_t at) {
  const auto b = [&](size_t k) { return static_cast<char32_t>(static_cast<uint8_t>(s[at + k])); };
  switch (valid_sequence_len(s, at)) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    // E2 82 AC gives 0x2000 | 0x80 | 0x2C = U+20AC.
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    case 4: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    default: return U'\uFFFD';
  }
}

std::size_t utf8_char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += utf8_char_len(s, i)) ++n;
  return n;
}

void utf8_pop_back(std::string& text) {
  if (text.empty()) return;
  // The last character starts at most three bytes before the end; a sequence
  // found there counts only when it reaches exactly to the end.
  const std::size_t n = text.size();
  // For "aE2 82 AC" in bytes, back = 4 finds the one-byte "a" and fails, and back = 3 matches and
  // leaves "a".
  for (std::size_t back = std::min<std::size_t>(4, n); back >= 2; --back) {
    if (valid_sequence_len(text, n - back) == back) {
      text.resize(n - back);
      return;
    }
  }
  // What is left is an ASCII character or an invalid byte, and either goes as a single byte.
  text.pop_back();
}

void utf8_append(std::string& text, char32_t c) {
  // Surrogates and values past U+10FFFF have no UTF-8 form, so U+FFFD is written instead.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    text += static_cast<char>(c);
  } else if (c < 0x800) {
    // U+00E9 becomes C3 A9: the top bits, 3, go in the lead byte and the low six, 0x29, in the
    // next.
    text += static_cast<char>(0xC0 | (c >> 6));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    text += static_cast<char>(0xE0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (c >> 18));
    text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace kelvo
