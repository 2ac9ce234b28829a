#pragma once
// Bytes from the operating system's random generator (getrandom).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "kelvo/base/error.hpp"

namespace kelvo {

// Fills the whole span, blocking only until the kernel's pool is seeded.
Result<void> random_bytes(std::span<std::uint8_t> out);

template <std::size_t N>
Result<std::array<std::uint8_t, N>> random_array() {
  std::array<std::uint8_t, N> out{};
  if (auto r = random_bytes(out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

}  // namespace kelvo
