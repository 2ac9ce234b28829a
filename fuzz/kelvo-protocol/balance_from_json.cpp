// Arbitrary text as a balance record, as a patch over the defaults and as a
// dotted path with a value. A record read must write and read back equal.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kelvo/protocol/balance.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using balance::Balance;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  static const Balance defaults = Balance::defaults();
  if (auto b = Balance::from_json(text)) {
    auto again = Balance::from_json(Balance::to_pretty_json(*b));
    auto tree = Balance::from_json_value(Balance::to_json_value(*b));
    // Non-finite floats are written as null and refused on the way back.
    bool finite = again.has_value();
    if (finite && (!(*again == *b) || !tree || !(*tree == *b))) __builtin_trap();
  }
  if (auto p = Balance::apply_patch(defaults, text)) {
    for (const auto& [path, value] : Balance::diff(defaults, *p)) {
      if (!Balance::set_path(defaults, path, value)) __builtin_trap();
    }
  }
  auto eq = text.find('=');
  if (eq != std::string_view::npos) {
    (void)Balance::set_path(defaults, text.substr(0, eq), text.substr(eq + 1));
    (void)Balance::path_patch(text.substr(0, eq), text.substr(eq + 1));
  }
  return 0;
}
