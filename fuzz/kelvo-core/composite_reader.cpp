// Composite files come from the bundle, the disk and the editor's users: any
// text must be read or refused cleanly, and whatever is read must write out
// and read back to the same document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kelvo/core/composite.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = composite::parse(text);
  if (!doc) return 0;
  // Every float a document can hold once read is finite, so it always saves.
  auto out = composite::to_json(*doc);
  if (!out) std::abort();
  auto back = composite::parse(*out);
  if (!back || !(*back == *doc)) std::abort();
  for (std::size_t i = 0; i < doc->parts.size(); ++i) {
    (void)doc->parts[i].label();
    (void)doc->part_tints(i, std::nullopt);
  }
  (void)doc->ground_patches();
  (void)doc->scatter_areas();
  return 0;
}
