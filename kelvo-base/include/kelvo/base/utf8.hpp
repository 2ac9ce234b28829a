#pragma once

#include <string>
#include <string_view>

namespace kelvo {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Replaces every invalid sequence with U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace kelvo
