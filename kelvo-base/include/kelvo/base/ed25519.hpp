#pragma once
// Ed25519 signatures (RFC 8032) through nettle, plus the refusal of public keys
// of small order: such a key lets a forged signature verify for any message.

#include <array>
#include <cstdint>
#include <span>

#include "kelvo/base/error.hpp"

namespace kelvo::ed25519 {

using PublicKey = std::array<std::uint8_t, 32>;
using SecretKey = std::array<std::uint8_t, 32>;  // the RFC 8032 private seed
using Signature = std::array<std::uint8_t, 64>;

PublicKey public_key(const SecretKey& secret);
Signature sign(const SecretKey& secret, const PublicKey& public_key, std::span<const std::uint8_t> message);

// True only for a valid signature under a key that is not of small order.
bool verify(const PublicKey& public_key, std::span<const std::uint8_t> message, const Signature& signature);

// True when the encoded point (after reducing y modulo p, whatever the sign
// bit) is one of the eight points whose order divides 8.
bool is_small_order(const PublicKey& public_key);

// A secret seed with its public key.
class KeyPair {
 public:
  KeyPair(const SecretKey& secret) : secret_(secret), public_(ed25519::public_key(secret)) {}
  // A fresh pair from the operating system's random generator.
  static Result<KeyPair> generate();

  const PublicKey& public_key() const { return public_; }
  const SecretKey& secret_key() const { return secret_; }
  Signature sign(std::span<const std::uint8_t> message) const { return ed25519::sign(secret_, public_, message); }

 private:
  SecretKey secret_;
  PublicKey public_;
};

}  // namespace kelvo::ed25519
