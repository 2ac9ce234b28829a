// Arbitrary bytes through the update recipe reader (the web service's reply
// and the local copy). A recipe that reads must be valid, write compactly and
// read back equal, and writing it again must give the same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kelvo/update/recipe.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = update::Recipe::parse(text);
  if (!r) return 0;
  if (!update::validate(*r)) __builtin_trap();
  for (const auto& f : r->files) {
    if (!update::is_safe_path(f.path) || !update::is_valid_hash(f.hash)) __builtin_trap();
    for (const auto& c : f.chunks) (void)r->chunk_url(c.hash);
  }
  std::string written = r->to_json();
  auto back = update::Recipe::parse(written);
  if (!back || !(*back == *r) || back->to_json() != written) __builtin_trap();
  return 0;
}
