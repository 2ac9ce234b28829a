// Arbitrary bytes as roster.json: a roster that reads must write a text that
// reads back to the same roster.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kelvo/server/chat/roster.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto roster = roster::from_json(text);
  if (!roster) return 0;
  auto again = roster::from_json(roster::to_json(*roster));
  if (!again || *again != *roster) __builtin_trap();
  return 0;
}
