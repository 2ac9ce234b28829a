#pragma once
// Field kinds every protocol record shares: the 32-byte player id and the
// 3-vector of f64 (x, y, z; 24 bytes) used for positions and directions.

#include <array>
#include <cstdint>

#include <glm/vec3.hpp>

#include "kelvo/base/codec.hpp"

namespace protocol {

// The identity under which a server knows a player: the player's Ed25519
// public key, or an id derived from the player's account.
using PlayerId = std::array<std::uint8_t, 32>;

using Vec3 = glm::dvec3;

}  // namespace protocol

template <>
struct codec::Codec<glm::dvec3> {
  static void encode(Writer& w, const glm::dvec3& v) { w.vec3(v.x, v.y, v.z); }
  static bool decode_into(Reader& r, glm::dvec3& v) { return r.decode_all(v.x, v.y, v.z); }
};
