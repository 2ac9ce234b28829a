/*
 * Converts between bytes and readable hex, and checks that a value survives encoding and decoding.
 */
#pragma once
// Helpers shared by the protocol tests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelvo/base/codec.hpp"

namespace protocol_test {

// Spaces are skipped, so pairs may be grouped freely; an unpaired last digit is dropped, so "0A 1"
// gives one byte.
inline codec::Bytes hex_bytes(std::string_view h) {
  codec::Bytes out;
  std::string digits;
  for (char c : h) {
    if (c != ' ') digits += c;
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

inline std::string hex(std::span<const std::uint8_t> b) {
  std::string s;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i) s += ' ';
    s += fmt::format("{:02X}", b[i]);
  }
  return s;
}

// Encodes, decodes and compares; also checks that every strict prefix fails.
template <class T>
void expect_round_trip(const T& value, bool check_prefixes = true) {
  auto bytes = codec::to_bytes(value);
  auto back = codec::from_bytes<T>(bytes);
  // On failure this returns from the helper only, before *back is read; the calling test carries
  // on.
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_TRUE(*back == value);
  if (check_prefixes) {
    // Runs from the empty prefix to one byte short of the full encoding, so a decoder that fills
    // in missing trailing fields is caught.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      auto cut = codec::from_bytes<T>(std::span<const std::uint8_t>(bytes).first(n));
      EXPECT_FALSE(cut.has_value()) << "prefix of " << n << " bytes decoded";
    }
  }
}

}  // namespace protocol_test
