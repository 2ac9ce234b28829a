// Atlas tiles come from the bundle or the disk: their records must decode or
// fail cleanly, and what decodes must be safe to sample.
#include <cstddef>
#include <cstdint>
#include <span>

#include "kelvo/base/codec.hpp"
#include "kelvo/core/atlas.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);
  if (auto h = codec::from_bytes<atlas::HeightTile>(in); h && h->complete()) {
    volatile int s = h->samples[63 + 65 * 63];
    (void)s;
  }
  if (auto b = codec::from_bytes<atlas::BiomeTile>(in); b && b->complete()) {
    volatile int s = b->classes[4224] + b->weight[4224];
    (void)s;
  }
  return 0;
}
