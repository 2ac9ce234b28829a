// Arbitrary bytes through the codec reader: every kind of value and a nested
// record, plus the frame reader. Nothing may crash or read out of bounds.
#include <cstddef>
#include <algorithm>
#include <cstdint>

#include "kelvo/base/codec.hpp"

namespace {
struct Inner {
  std::uint16_t a = 0;
  std::int64_t b = 0;
  std::string c;
  KELVO_CODEC_FIELDS(a, b, c)
};
struct Outer {
  std::vector<Inner> items;
  std::optional<std::array<std::uint8_t, 32>> key;
  std::variant<std::uint32_t, std::string, std::vector<std::int16_t>> v;
  bool flag = false;
  float f = 0;
  std::vector<std::uint8_t> blob;
  KELVO_CODEC_FIELDS(items, key, v, flag, f, blob)
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);
  auto o = codec::from_bytes<Outer>(in);
  if (o) {
    auto again = codec::from_bytes<Outer>(codec::to_bytes(*o));
    if (!again) __builtin_trap();
  }
  // Decoding into a value that holds an earlier decode gives what a fresh
  // decode gives, whatever the earlier value left behind.
  Outer kept;
  codec::Reader earlier(in.subspan(size / 2));
  (void)earlier.decode(kept);
  codec::Reader again(in);
  bool ok = again.decode(kept);
  if (ok != o.has_value()) __builtin_trap();
  if (ok && codec::to_bytes(kept) != codec::to_bytes(*o)) __builtin_trap();
  (void)codec::from_bytes<std::vector<std::uint64_t>>(in);
  std::size_t pos = 0;
  auto read_exact = [&](std::span<std::uint8_t> out) -> kelvo::Result<void> {
    if (size - pos < out.size()) return kelvo::fail("stream chiuso");
    std::copy_n(data + pos, out.size(), out.begin());
    pos += out.size();
    return {};
  };
  (void)codec::read_frame(read_exact);
  return 0;
}
