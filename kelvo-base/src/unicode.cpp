/*
 * Classifies code points and trims, splits, cleans and folds UTF-8 text, with ICU behind most of
 * it. The scans walk a string by byte index, decode one character and step by its length, which is
 * at least 1 even for an invalid byte, so they always end. Lowercasing and folding go through
 * UTF-16 and back. name_key chains the pieces into one key under which differently written names
 * compare equal.
 */
#include "kelvo/base/unicode.hpp"

#include <optional>

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "kelvo/base/utf8.hpp"

namespace kelvo {

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

// The C0 range, DEL and the C1 range, so tab and newline count as controls.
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

// Wider than is_control: it adds the line and paragraph separators, format characters such as
// U+200B, and the default ignorables. A plain space is not among them.
bool is_invisible(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  return is_control(c) || c == 0x2028 || c == 0x2029 || u_charType(u) == U_FORMAT_CHAR ||
         u_hasBinaryProperty(u, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) != 0;
}

// Tabs and newlines are controls, so they vanish rather than turn into spaces: "a\tb" gives "ab".
std::string drop_invisible(std::string_view s) {
  std::string kept;
  kept.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = utf8_char_len(s, i);
    // An invalid byte decodes as U+FFFD, which shows.
    if (!is_invisible(utf8_code_point(s, i))) kept.append(s.substr(i, len));
    i += len;
  }
  return kept;
}

namespace {
// The code point at byte i and its length; invalid bytes decode as one
// non-space unit.
UChar32 next_cp(std::string_view s, std::size_t i, std::size_t& len) {
  int32_t pos = static_cast<int32_t>(i);
  UChar32 c = 0;
  // U8_NEXT moves pos past what it read and sets c negative for an ill-formed sequence.
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
  len = static_cast<std::size_t>(pos) - i;
  if (len == 0) len = 1;
  return c;
}
bool space_at(std::string_view s, std::size_t i, std::size_t& len) {
  UChar32 c = next_cp(s, i, len);
  // A negative c is an invalid sequence, which counts as text, not space.
  return c >= 0 && u_isUWhiteSpace(c);
}
}  // namespace

// The result is a view into s, so it must not outlive the text behind it.
std::string_view trim_white_space(std::string_view s) {
  std::size_t i = 0, len = 0;
  while (i < s.size() && space_at(s, i, len)) i += len;
  std::size_t end = i;
  // end moves past each non-space character, so inner spaces stay and trailing ones fall off: " a
  // b " has i = 1 and end = 4, giving "a b". A text of spaces alone leaves end at i, an empty
  // view.
  for (std::size_t k = i; k < s.size(); k += len) {
    if (!space_at(s, k, len)) end = k + len;
  }
  return s.substr(i, end - i);
}

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> out;
  // start is npos between words and the word's first byte inside one, so a run of spaces yields no
  // empty words.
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

namespace {

// UTF-8 to UTF-16 and back for ICU's string calls; none when ICU refuses.
std::optional<std::u16string> to_utf16(std::string_view s) {
  UErrorCode err = U_ZERO_ERROR;
  // UTF-16 never takes more units than UTF-8 takes bytes, so this holds the text and a terminating
  // null.
  std::u16string wide(s.size() + 1, u'\0');
  int32_t wlen = 0;
  u_strFromUTF8(reinterpret_cast<UChar*>(wide.data()), static_cast<int32_t>(wide.size()), &wlen, s.data(),
                static_cast<int32_t>(s.size()), &err);
  if (U_FAILURE(err)) return std::nullopt;
  wide.resize(static_cast<std::size_t>(wlen));
  return wide;
}

std::optional<std::string> to_utf8(std::u16string_view w) {
  UErrorCode err = U_ZERO_ERROR;
  // One unit becomes at most 3 bytes, and a surrogate pair 4 for its two units, so the result
  // always fits.
  std::string out(w.size() * 3 + 4, '\0');
  int32_t olen = 0;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &olen, reinterpret_cast<const UChar*>(w.data()),
              static_cast<int32_t>(w.size()), &err);
  if (U_FAILURE(err)) return std::nullopt;
  out.resize(static_cast<std::size_t>(olen));
  return out;
}

// NFKC_Casefold of a text; none when ICU refuses it.
std::optional<std::string> nfkc_casefold(std::string_view s) {
  UErrorCode err = U_ZERO_ERROR;
  const UNormalizer2* fold = unorm2_getNFKCCasefoldInstance(&err);
  if (U_FAILURE(err)) return std::nullopt;
  const auto wide = to_utf16(s);
  if (!wide) return std::nullopt;
  // A folded character grows to at most a few units; ICU says how many
  // when the first guess is short.
  std::u16string out(wide->size() * 4 + 4, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Reset on each pass: ICU calls do nothing while err still holds a failure, such as the
    // overflow of the first pass.
    err = U_ZERO_ERROR;
    const int32_t n = unorm2_normalize(fold, reinterpret_cast<const UChar*>(wide->data()),
                                       static_cast<int32_t>(wide->size()), reinterpret_cast<UChar*>(out.data()),
                                       static_cast<int32_t>(out.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow n is the full length needed, so the second pass has room.
      out.assign(static_cast<std::size_t>(n) + 1, u'\0');
      continue;
    }
    if (U_FAILURE(err)) return std::nullopt;
    return to_utf8(std::u16string_view(out).substr(0, static_cast<std::size_t>(n)));
  }
  return std::nullopt;
}

// White space trimmed and every inner run of it one plain space.
std::string one_space_between_words(std::string_view s) {
  std::string out;
  for (std::string_view word : split_white_space(s)) {
    if (!out.empty()) out.push_back(' ');
    out.append(word);
  }
  return out;
}

}  // namespace

std::string to_lower(std::string_view s) {
  // ICU refuses ill-formed UTF-8. The lossy copy is valid, so this recurses at most once.
  if (!is_valid_utf8(s)) return to_lower(to_utf8_lossy(s));
  const auto wide = to_utf16(s);
  if (!wide) return std::string(s);
  // A letter can lowercase to more than one unit, as U+0130 does to i and U+0307, hence the larger
  // buffer. If ICU fails, the text comes back unchanged.
  std::u16string lower(wide->size() * 3 + 4, u'\0');
  UErrorCode err = U_ZERO_ERROR;
  const int32_t llen = u_strToLower(reinterpret_cast<UChar*>(lower.data()), static_cast<int32_t>(lower.size()),
                                    reinterpret_cast<const UChar*>(wide->data()), static_cast<int32_t>(wide->size()),
                                    "", &err);
  if (U_FAILURE(err)) return std::string(s);
  return to_utf8(std::u16string_view(lower).substr(0, static_cast<std::size_t>(llen))).value_or(std::string(s));
}

// Hidden characters go first, then spaces collapse, then compatibility forms and case fold: "
// Foo", U+3000 and "BAR " together give "foo bar". If ICU refuses the folding, the lowercased text
// takes its place and the last pass still cleans it.
std::string name_key(std::string_view name) {
  const std::string valid = is_valid_utf8(name) ? std::string(name) : to_utf8_lossy(name);
  std::string folded = nfkc_casefold(one_space_between_words(drop_invisible(valid))).value_or(to_lower(valid));
  // Folding can leave what was hidden inside a compatibility form, or space
  // where a compatibility character stood.
  return one_space_between_words(drop_invisible(folded));
}

// Bytes of multi-byte characters lie outside A to Z, so UTF-8 text stays intact.
std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace kelvo
