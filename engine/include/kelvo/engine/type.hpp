#pragma once
// Type identity for the world's stores: a dense index per type (component and
// resource vectors), a constant key (schedule labels, sets, plugins) and a
// readable name for logs (of types and of functions).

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

namespace detail {
// The template argument `name` in a __PRETTY_FUNCTION__ text ("[with T = X; ...]").
constexpr std::string_view template_argument(std::string_view pretty, std::string_view name) {
  auto start = pretty.find(name);
  if (start == std::string_view::npos) return pretty;
  start += name.size();
  if (pretty.substr(start, 1) == "&") start += 1;
  auto end = pretty.find_first_of(";]", start);
  return pretty.substr(start, end - start);
}
}  // namespace detail

template <class T>
constexpr std::string_view type_name() {
  return detail::template_argument(__PRETTY_FUNCTION__, "T = ");
}

// The name a function has in the code: `game::units::move_units` (names in
// the engine's own namespace lose its prefix: `animation::advance_animations`).
template <auto F>
constexpr std::string_view function_name() {
  return detail::template_argument(__PRETTY_FUNCTION__, "F = ");
}

}  // namespace engine
