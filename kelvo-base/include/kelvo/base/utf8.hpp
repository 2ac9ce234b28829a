#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvo {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Replaces every invalid sequence with U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// Character by character, for text typed into fields: a valid sequence is one
// character, and so is each byte of an invalid one (so every byte belongs to
// exactly one character and nothing is ever lost or merged).

// Bytes of the character that starts at bytes[at] (at < size).
std::size_t utf8_char_len(std::string_view bytes, std::size_t at);
// Its code point; U+FFFD for an invalid byte.
char32_t utf8_code_point(std::string_view bytes, std::size_t at);
// Characters in the text.
std::size_t utf8_char_count(std::string_view bytes);
// Removes the last character; nothing happens to an empty text.
void utf8_pop_back(std::string& text);
// Appends the UTF-8 form of a code point (U+FFFD for a surrogate or a value
// above U+10FFFF).
void utf8_append(std::string& text, char32_t code_point);

}  // namespace kelvo
