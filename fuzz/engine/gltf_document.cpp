// glTF documents from arbitrary bytes, with no side file reachable. The first
// byte picks the form: even parses the rest as it stands (JSON, or binary when
// it starts with the magic), odd wraps it in a binary container header so the
// chunk layout is fuzzed.

#include <cstdint>
#include <cstring>
#include <vector>

#include "kelvo/engine/gltf/document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const engine::gltf::SideFileReader refuse =
      [](const std::filesystem::path&) -> kelvo::Result<std::vector<std::uint8_t>> {
    return kelvo::fail("no side files here");
  };
  const bool wrap = data[0] & 1;
  std::span<const std::uint8_t> rest(data + 1, size - 1);
  if (!wrap) {
    (void)engine::gltf::parse_gltf(rest, refuse);
    return 0;
  }
  std::vector<std::uint8_t> glb{'g', 'l', 'T', 'F', 2, 0, 0, 0};
  const auto total = static_cast<std::uint32_t>(12 + rest.size());
  for (int i = 0; i < 4; ++i) glb.push_back(static_cast<std::uint8_t>(total >> (8 * i)));
  glb.insert(glb.end(), rest.begin(), rest.end());
  (void)engine::gltf::parse_gltf(glb, refuse);
  return 0;
}
