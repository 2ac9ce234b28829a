#pragma once
// Type identity for the world's stores: a dense index per type (component and
// resource vectors), a constant key (schedule labels, sets, plugins) and a
// readable name for logs.

#include <cstdint>
#include <string_view>

namespace engine {

using TypeKey = const void*;

namespace detail {
template <class T>
inline constexpr char type_key_anchor = 0;
std::uint32_t next_type_index();
}  // namespace detail

template <class T>
constexpr TypeKey type_key() {
  return &detail::type_key_anchor<T>;
}

// Dense per-process index of a type, handed out on first use.
template <class T>
std::uint32_t type_index() {
  static const std::uint32_t index = detail::next_type_index();
  return index;
}

template <class T>
constexpr std::string_view type_name() {
  std::string_view p = __PRETTY_FUNCTION__;
  auto start = p.find("T = ");
  if (start == std::string_view::npos) return p;
  start += 4;
  auto end = p.find_first_of(";]", start);
  return p.substr(start, end - start);
}

}  // namespace engine
