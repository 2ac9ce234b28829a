// Arbitrary text as a save's journal and as its manifest: the start renames
// and deletes what a journal names and loads what a manifest names, so one
// that reads must name only the save's own files (checked again here); a
// journal writes back as the very same text, a manifest as the same names.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kelvo/server/persist/save.hpp"

namespace {

bool below_the_save(std::string_view name) {
  return !name.empty() && name.front() != '/' && name.find("..") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto manifest = persist::parse_manifest(text)) {
    for (const auto& f : manifest->files) {
      if (!below_the_save(f) || !f.ends_with(".ksave")) __builtin_trap();
    }
    // Its names are a set: written back they read as the same set.
    auto again = persist::parse_manifest(persist::manifest_text(*manifest));
    if (!again || *again != *manifest) __builtin_trap();
  }
  auto journal = persist::parse_journal(text);
  if (!journal) return 0;
  for (const auto& r : journal->renames) {
    if (!below_the_save(r.target) || !below_the_save(r.temporary) || !r.temporary.ends_with(".tmp")) __builtin_trap();
  }
  for (const auto& d : journal->deletions) {
    if (!below_the_save(d) || !d.starts_with("settlements/")) __builtin_trap();
  }
  if (persist::journal_text(*journal) != text) __builtin_trap();
  return 0;
}
