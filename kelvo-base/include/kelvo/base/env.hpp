#pragma once
// Environment reads. A text value that is not valid UTF-8 counts as absent,
// so a variable holding garbage behaves as if it were not set at all; a value
// that names a file is taken as the bytes it holds (env_bytes), since a path
// need not be UTF-8 and another file would be used in its place.

#include <optional>
#include <string>

namespace kelvo {

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> env_var(const char* name);

// The variable's bytes as they are, when it is set: for values used as paths.
std::optional<std::string> env_bytes(const char* name);

// Whether the variable is set at all, whatever its bytes.
bool env_present(const char* name);

// Set, not empty and not "0" (the switch rule of KELVO_DEV, KELVO_NO_CACHE ...).
bool env_flag(const char* name);

}  // namespace kelvo
