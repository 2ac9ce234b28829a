#pragma once
// Unicode rules of the system's texts, through ICU: the White_Space property
// for trimming and splitting, and full lower-case mapping. Invalid UTF-8 bytes
// count as ordinary (non-space) characters and are kept as they are.

#include <string>
#include <string_view>
#include <vector>

namespace kelvo {

bool is_white_space(char32_t c);
// C0 and C1 control characters and DEL: U+0000 to U+001F, U+007F to U+009F.
bool is_control(char32_t c);
// The characters that steer the direction of the text around them
// (Unicode's Bidi_Control: marks, embeddings, overrides and isolates): in a
// name they make a line read as something it is not.
bool is_bidi_control(char32_t c);
// A control or direction character anywhere in a UTF-8 text (an invalid byte
// is neither).
bool has_control_or_bidi(std::string_view s);
// A character that shows nothing of its own where a name or a line of text
// is read, or breaks the line: the controls; the format characters
// (General_Category Cf: zero-width spaces and joiners, the soft hyphen, the
// byte-order mark, the direction controls); the other default-ignorable code
// points (fillers that draw as blanks, variation selectors); the line and
// paragraph separators U+2028 and U+2029. Two names that differ only in
// these look the same; a text that holds nothing else looks empty.
bool is_invisible(char32_t c);
// The text with every invisible character dropped (invalid bytes kept).
std::string drop_invisible(std::string_view s);

// The form in which names are compared, so that whatever two names a reader
// cannot tell apart are one: invisible characters dropped, white space
// trimmed and every run of it made one space, then compatibility-normalised
// and case-folded (NFKC_Casefold): "Luigi", "LUIGI", "lu\u200Bigi" and the
// full-width "Luigi" all give "luigi".
std::string name_key(std::string_view name);

// Removes Unicode white space from both ends.
std::string_view trim_white_space(std::string_view s);

// The words between runs of Unicode white space (no empty words).
std::vector<std::string_view> split_white_space(std::string_view s);

// Full Unicode lower-casing (one character may become several).
std::string to_lower(std::string_view s);

// Only A-Z become a-z; every other byte is kept.
std::string ascii_lowercase(std::string_view s);

}  // namespace kelvo
