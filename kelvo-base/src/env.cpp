/*
 * Looks up environment variables as UTF-8 text, as raw bytes, or as a plain yes or no.
 */
#include "kelvo/base/env.hpp"

#include <cstdlib>

#include "kelvo/base/utf8.hpp"

namespace kelvo {

std::optional<std::string> env_var(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  std::string s(v);
  if (!is_valid_utf8(s)) return std::nullopt;
  return s;
}

std::optional<std::string> env_bytes(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

bool env_present(const char* name) { return std::getenv(name) != nullptr; }

bool env_flag(const char* name) {
  // Unset, empty, invalid UTF-8 and exactly "0" all count as off; "false" counts as on.
  auto v = env_var(name);
  return v && !v->empty() && *v != "0";
}

}  // namespace kelvo
