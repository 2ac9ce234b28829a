#pragma once
// GnuTLS set-up for QUIC: the server's credentials and certificate, the
// client's accept-any-certificate credentials, and one TLS session per
// connection wired to ngtcp2's GnuTLS crypto helper.

#include <memory>
#include <string>

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include "kelvo/base/error.hpp"

namespace quic::detail {

// TLS 1.3 only, the ciphers and groups QUIC starts with; without
// %DISABLE_TLS13_COMPAT_MODE the client sends a legacy session id that QUIC
// forbids.
inline constexpr const char* QUIC_PRIORITY =
    "%DISABLE_TLS13_COMPAT_MODE:NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:"
    "+CHACHA20-POLY1305:+AES-128-CCM:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:"
    "+GROUP-SECP521R1";

// Shared, read-only TLS settings of one endpoint.
class TlsConfig {
 public:
  ~TlsConfig();
  TlsConfig(const TlsConfig&) = delete;
  TlsConfig& operator=(const TlsConfig&) = delete;

  // Server settings with a fresh self-signed certificate for "localhost".
  // Errors: "generazione certificato", "config TLS server", "wrap QUIC crypto".
  static kelvo::Result<std::shared_ptr<TlsConfig>> server(std::string alpn);
  // Client settings that accept any certificate. Error: "wrap QUIC client crypto".
  static kelvo::Result<std::shared_ptr<TlsConfig>> client(std::string alpn);

  // A TLS session for one connection; `conn_ref` must outlive it.
  kelvo::Result<gnutls_session_t> new_session(ngtcp2_crypto_conn_ref* conn_ref,
                                              const std::string& server_name) const;

  bool is_server() const { return server_; }
  const std::string& alpn() const { return alpn_; }

 private:
  TlsConfig() = default;
  bool server_ = false;
  std::string alpn_;
  gnutls_certificate_credentials_t cred_ = nullptr;
  gnutls_priority_t prio_ = nullptr;
};

// The ALPN protocol the session agreed on, or "".
std::string selected_alpn(gnutls_session_t session);

kelvo::Error gnutls_error(int rv);

}  // namespace quic::detail
