#include "kelvo/base/ed25519.hpp"

#include <gmp.h>
#include <nettle/eddsa.h>

#include "kelvo/base/random.hpp"

namespace kelvo::ed25519 {

PublicKey public_key(const SecretKey& secret) {
  PublicKey pub{};
  ::ed25519_sha512_public_key(pub.data(), secret.data());
  return pub;
}

Signature sign(const SecretKey& secret, const PublicKey& pub, std::span<const std::uint8_t> message) {
  Signature sig{};
  ::ed25519_sha512_sign(pub.data(), secret.data(), message.size(), message.data(), sig.data());
  return sig;
}

bool verify(const PublicKey& pub, std::span<const std::uint8_t> message, const Signature& signature) {
  if (is_small_order(pub)) return false;
  return ::ed25519_sha512_verify(pub.data(), message.size(), message.data(), signature.data()) == 1;
}

bool is_small_order(const PublicKey& pub) {
  // The points of order 1, 2 and 4 have y = 1, -1 and 0. A point P of order 8
  // doubles to (±sqrt(-1), 0), which on -x² + y² = 1 + d x² y² means
  // x² = -y², so d y⁴ + 2 y² - 1 = 0; with d = -121665/121666 that is
  // -121665 y⁴ + 243332 y² - 121666 = 0 (mod p). Every root is on the curve
  // because -1 is a square modulo p.
  mpz_t p, y, y2, t, u;
  mpz_inits(p, y, y2, t, u, nullptr);
  mpz_ui_pow_ui(p, 2, 255);
  mpz_sub_ui(p, p, 19);
  PublicKey be{};
  for (std::size_t i = 0; i < 32; ++i) be[i] = pub[31 - i];
  be[0] &= 0x7F;  // the sign bit of x
  mpz_import(y, 32, 1, 1, 1, 0, be.data());
  mpz_mod(y, y, p);

  bool small = mpz_cmp_ui(y, 0) == 0 || mpz_cmp_ui(y, 1) == 0;
  mpz_sub_ui(t, p, 1);
  small = small || mpz_cmp(y, t) == 0;
  if (!small) {
    mpz_mul(y2, y, y);
    mpz_mod(y2, y2, p);
    mpz_mul(t, y2, y2);
    mpz_mul_si(t, t, -121665);
    mpz_mul_ui(u, y2, 243332);
    mpz_add(t, t, u);
    mpz_sub_ui(t, t, 121666);
    mpz_mod(t, t, p);
    small = mpz_cmp_ui(t, 0) == 0;
  }
  mpz_clears(p, y, y2, t, u, nullptr);
  return small;
}

Result<KeyPair> KeyPair::generate() {
  auto seed = random_array<32>();
  if (!seed) return std::unexpected(std::move(seed.error()));
  return KeyPair(*seed);
}

}  // namespace kelvo::ed25519
