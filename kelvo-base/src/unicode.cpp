#include "kelvo/base/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "kelvo/base/utf8.hpp"

namespace kelvo {

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_bidi_control(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_BIDI_CONTROL) != 0; }

bool has_control_or_bidi(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const char32_t c = utf8_code_point(s, i);
    // An invalid byte decodes as U+FFFD, which is neither.
    if (is_control(c) || is_bidi_control(c)) return true;
    i += utf8_char_len(s, i);
  }
  return false;
}

namespace {
// The code point at byte i and its length; invalid bytes decode as one
// non-space unit.
UChar32 next_cp(std::string_view s, std::size_t i, std::size_t& len) {
  int32_t pos = static_cast<int32_t>(i);
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
  len = static_cast<std::size_t>(pos) - i;
  if (len == 0) len = 1;
  return c;
}
bool space_at(std::string_view s, std::size_t i, std::size_t& len) {
  UChar32 c = next_cp(s, i, len);
  return c >= 0 && u_isUWhiteSpace(c);
}
}  // namespace

std::string_view trim_white_space(std::string_view s) {
  std::size_t i = 0, len = 0;
  while (i < s.size() && space_at(s, i, len)) i += len;
  std::size_t end = i;
  for (std::size_t k = i; k < s.size(); k += len) {
    if (!space_at(s, k, len)) end = k + len;
  }
  return s.substr(i, end - i);
}

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0, len = 0, start = std::string_view::npos;
  while (i < s.size()) {
    bool sp = space_at(s, i, len);
    if (sp && start != std::string_view::npos) {
      out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!sp && start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

std::string to_lower(std::string_view s) {
  if (!is_valid_utf8(s)) return to_lower(to_utf8_lossy(s));
  UErrorCode err = U_ZERO_ERROR;
  std::u16string wide(s.size() + 1, u'\0');
  int32_t wlen = 0;
  u_strFromUTF8(reinterpret_cast<UChar*>(wide.data()), static_cast<int32_t>(wide.size()), &wlen, s.data(),
                static_cast<int32_t>(s.size()), &err);
  if (U_FAILURE(err)) return std::string(s);
  wide.resize(static_cast<std::size_t>(wlen));
  std::u16string lower(wide.size() * 3 + 4, u'\0');
  err = U_ZERO_ERROR;
  int32_t llen = u_strToLower(reinterpret_cast<UChar*>(lower.data()), static_cast<int32_t>(lower.size()),
                              reinterpret_cast<const UChar*>(wide.data()), wlen, "", &err);
  if (U_FAILURE(err)) return std::string(s);
  std::string out(static_cast<std::size_t>(llen) * 3 + 4, '\0');
  int32_t olen = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &olen, reinterpret_cast<const UChar*>(lower.data()), llen,
              &err);
  if (U_FAILURE(err)) return std::string(s);
  out.resize(static_cast<std::size_t>(olen));
  return out;
}

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace kelvo
