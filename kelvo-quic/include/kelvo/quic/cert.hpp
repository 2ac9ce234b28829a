#pragma once
// The server's certificate: a fresh ECDSA P-256 key and a self-signed X.509
// certificate for one DNS name, made in memory at every start.

#include <string>
#include <string_view>

#include "kelvo/base/error.hpp"

namespace quic {

struct SelfSignedCert {
  std::string cert_pem;
  std::string key_pem;  // PKCS #8, unencrypted
};

// A new key pair and certificate. Error "generazione certificato" with the
// TLS library's cause.
kelvo::Result<SelfSignedCert> generate_self_signed(std::string_view dns_name = "localhost");

}  // namespace quic
