// The engine's image decoding (PNG and the other formats stb reads) on
// arbitrary bytes.

#include <cstdint>

#include "kelvo/engine/render/image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto img = engine::render::decode_image(std::span<const std::uint8_t>(data, size));
  if (img && img->data.size() != static_cast<std::size_t>(img->width) * img->height * 4) __builtin_trap();
  return 0;
}
