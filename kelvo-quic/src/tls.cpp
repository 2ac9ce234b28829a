/*
 * Builds the TLS settings of a QUIC endpoint, opens sessions from them and makes self-signed
 * certificates. A server config gets a new key and certificate loaded into its credentials, while
 * a client config leaves them empty. Both factories then parse the same priority string and open
 * one throwaway session before handing the config out. Each later session borrows the config's
 * credentials, so the config has to outlive its sessions. The PEM generator shares the certificate
 * maker with the server factory, but exports the pair instead of loading it.
 */
#include "tls.hpp"

#include <cstring>
#include <ctime>

#include <gnutls/crypto.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "kelvo/quic/cert.hpp"

namespace quic::detail {

kelvo::Error gnutls_error(int rv) { return kelvo::Error(gnutls_strerror(rv)); }

namespace {

// Owns both GnuTLS handles and frees whichever were created, so a maker that stops halfway leaks
// nothing. Copying is deleted because two owners would free the same handles twice.
struct KeyAndCert {
  gnutls_x509_privkey_t key = nullptr;
  gnutls_x509_crt_t crt = nullptr;
  KeyAndCert() = default;
  KeyAndCert(const KeyAndCert&) = delete;
  KeyAndCert& operator=(const KeyAndCert&) = delete;
  ~KeyAndCert() {
    if (crt) gnutls_x509_crt_deinit(crt);
    if (key) gnutls_x509_privkey_deinit(key);
  }
};

// Returns from the enclosing function on failure, so it fits only functions returning a
// kelvo::Result. Only negative values count as errors.
#define KELVO_TRY_GNUTLS(call)                  \
  do {                                          \
    int rv_ = (call);                           \
    if (rv_ < 0) return kelvo::fail(gnutls_error(rv_)); \
  } while (0)

// Expects an empty kc, since the init calls overwrite its handles. On an error kc stays partly
// filled and its destructor cleans up.
kelvo::Result<void> make_key_and_cert(KeyAndCert& kc, std::string_view dns_name) {
  KELVO_TRY_GNUTLS(gnutls_x509_privkey_init(&kc.key));
  KELVO_TRY_GNUTLS(gnutls_x509_privkey_generate(kc.key, GNUTLS_PK_ECDSA,
                                                GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0));
  KELVO_TRY_GNUTLS(gnutls_x509_crt_init(&kc.crt));
  KELVO_TRY_GNUTLS(gnutls_x509_crt_set_version(kc.crt, 3));
  unsigned char serial[16];
  KELVO_TRY_GNUTLS(gnutls_rnd(GNUTLS_RND_NONCE, serial, sizeof serial));
  serial[0] &= 0x7f;  // a positive integer
  // Keeps the first byte from being zero, so the serial keeps its full 16 bytes: 0x80 becomes 0x00
  // under the mask above, then 0x01 here.
  serial[0] |= 0x01;
  KELVO_TRY_GNUTLS(gnutls_x509_crt_set_serial(kc.crt, serial, sizeof serial));
  std::time_t now = std::time(nullptr);
  // Starting an hour in the past lets a peer whose clock runs somewhat behind still find the
  // certificate valid.
  KELVO_TRY_GNUTLS(gnutls_x509_crt_set_activation_time(kc.crt, now - 3600));
  KELVO_TRY_GNUTLS(gnutls_x509_crt_set_expiration_time(kc.crt, now + 365L * 24 * 3600));
  std::string dn = "CN=" + std::string(dns_name);
  const char* err = nullptr;
  KELVO_TRY_GNUTLS(gnutls_x509_crt_set_dn(kc.crt, dn.c_str(), &err));
  // Takes pointer and length, so dns_name needs no terminator here; the DN call above needs one,
  // hence the std::string.
  KELVO_TRY_GNUTLS(gnutls_x509_crt_set_subject_alt_name(kc.crt, GNUTLS_SAN_DNSNAME, dns_name.data(),
                                                        static_cast<unsigned>(dns_name.size()),
                                                        GNUTLS_FSAN_SET));
  KELVO_TRY_GNUTLS(gnutls_x509_crt_set_key(kc.crt, kc.key));
  // 0 marks the certificate as not a CA, and -1 leaves out the path length limit.
  KELVO_TRY_GNUTLS(gnutls_x509_crt_set_basic_constraints(kc.crt, 0, -1));
  KELVO_TRY_GNUTLS(gnutls_x509_crt_set_key_usage(kc.crt, GNUTLS_KEY_DIGITAL_SIGNATURE));
  KELVO_TRY_GNUTLS(gnutls_x509_crt_set_key_purpose_oid(kc.crt, GNUTLS_KP_TLS_WWW_SERVER, 0));
  // Issuer and subject are the same certificate, which makes it self-signed. Signing comes last
  // because the signature covers the fields set above.
  KELVO_TRY_GNUTLS(gnutls_x509_crt_sign2(kc.crt, kc.crt, kc.key, GNUTLS_DIG_SHA256, 0));
  return {};
}

// Refuses a client whose ALPN list lacks ours: GnuTLS alone lets a client
// that offers no ALPN at all through.
int client_hello_hook(gnutls_session_t session, unsigned, unsigned, unsigned, const gnutls_datum_t*) {
  gnutls_datum_t proto{};
  if (gnutls_alpn_get_selected_protocol(session, &proto) != 0) return GNUTLS_E_NO_APPLICATION_PROTOCOL;
  // The list set on the session holds exactly our protocol, so any selected
  // protocol is ours.
  return 0;
}

// Opens and discards a session so that bad settings surface when the config is built, not at the
// first connection. No handshake runs, so a reference yielding a null connection is enough. The
// non-empty name makes a client config exercise the server name call too.
kelvo::Result<void> probe_session(const TlsConfig& cfg) {
  ngtcp2_crypto_conn_ref ref{[](ngtcp2_crypto_conn_ref*) -> ngtcp2_conn* { return nullptr; }, nullptr};
  auto s = cfg.new_session(&ref, "localhost");
  if (!s) return kelvo::fail(std::move(s.error()));
  gnutls_deinit(*s);
  return {};
}

}  // namespace

// The null checks matter because a factory that fails early destroys a config with only some
// handles set.
TlsConfig::~TlsConfig() {
  if (prio_) gnutls_priority_deinit(prio_);
  if (cred_) gnutls_certificate_free_credentials(cred_);
}

kelvo::Result<std::shared_ptr<TlsConfig>> TlsConfig::server(std::string alpn) {
  // The constructor is private, so std::make_shared could not call it.
  std::shared_ptr<TlsConfig> cfg(new TlsConfig());
  cfg->server_ = true;
  cfg->alpn_ = std::move(alpn);
  KeyAndCert kc;
  if (auto r = make_key_and_cert(kc, "localhost"); !r) {
    return kelvo::fail(std::move(r.error()).context("generazione certificato"));
  }
  if (int rv = gnutls_certificate_allocate_credentials(&cfg->cred_); rv < 0) {
    return kelvo::fail(gnutls_error(rv).context("config TLS server"));
  }
  // The credentials keep their own copies of key and certificate, so kc can free its handles when
  // this function returns.
  if (int rv = gnutls_certificate_set_x509_key(cfg->cred_, &kc.crt, 1, kc.key); rv < 0) {
    return kelvo::fail(gnutls_error(rv).context("config TLS server"));
  }
  const char* err = nullptr;
  if (int rv = gnutls_priority_init2(&cfg->prio_, QUIC_PRIORITY, &err, 0); rv < 0) {
    // Cleared so that the destructor does not release a priority handle whose initialisation
    // failed.
    cfg->prio_ = nullptr;
    return kelvo::fail(gnutls_error(rv).context("wrap QUIC crypto"));
  }
  if (auto r = probe_session(*cfg); !r) return kelvo::fail(std::move(r.error()).context("wrap QUIC crypto"));
  return cfg;
}

kelvo::Result<std::shared_ptr<TlsConfig>> TlsConfig::client(std::string alpn) {
  std::shared_ptr<TlsConfig> cfg(new TlsConfig());
  cfg->server_ = false;
  cfg->alpn_ = std::move(alpn);
  // Empty credentials and no verify function: GnuTLS then checks no chain and
  // no name, while TLS 1.3 still makes the server prove it holds the key.
  if (int rv = gnutls_certificate_allocate_credentials(&cfg->cred_); rv < 0) {
    return kelvo::fail(gnutls_error(rv).context("wrap QUIC client crypto"));
  }
  const char* err = nullptr;
  if (int rv = gnutls_priority_init2(&cfg->prio_, QUIC_PRIORITY, &err, 0); rv < 0) {
    cfg->prio_ = nullptr;
    return kelvo::fail(gnutls_error(rv).context("wrap QUIC client crypto"));
  }
  if (auto r = probe_session(*cfg); !r) return kelvo::fail(std::move(r.error()).context("wrap QUIC client crypto"));
  return cfg;
}

// The caller owns the returned session and must gnutls_deinit it; on failure it is already freed
// here. server_name is used only by clients, and an empty one sends no server name.
kelvo::Result<gnutls_session_t> TlsConfig::new_session(ngtcp2_crypto_conn_ref* conn_ref,
                                                       const std::string& server_name) const {
  gnutls_session_t s = nullptr;
  // No session resumption is ever attempted, so no tickets; a client offers a
  // key share for its first group only (ours lead with it), which saves a key
  // pair per handshake.
  unsigned flags = (server_ ? GNUTLS_SERVER : GNUTLS_CLIENT | GNUTLS_KEY_SHARE_TOP) | GNUTLS_NO_END_OF_EARLY_DATA |
                   GNUTLS_NO_TICKETS;
  if (int rv = gnutls_init(&s, flags); rv < 0) return kelvo::fail(gnutls_error(rv));
  auto fail = [&](int rv) {
    gnutls_deinit(s);
    return kelvo::fail(gnutls_error(rv));
  };
  int rv = server_ ? ngtcp2_crypto_gnutls_configure_server_session(s)
                   : ngtcp2_crypto_gnutls_configure_client_session(s);
  // The ngtcp2 helper reports failure as a plain nonzero value, not a GnuTLS code, so the message
  // is fixed text and the fail lambda is not used.
  if (rv != 0) {
    gnutls_deinit(s);
    return kelvo::fail("la sessione TLS non si lega a QUIC");
  }
  if ((rv = gnutls_priority_set(s, prio_)) < 0) return fail(rv);
  // GnuTLS stores the pointer without copying the credentials, so cred_ must stay alive until the
  // session is deinitialised.
  if ((rv = gnutls_credentials_set(s, GNUTLS_CRD_CERTIFICATE, cred_)) < 0) return fail(rv);
  // The cast only satisfies the datum's non-const field; GnuTLS copies the name and does not write
  // to it.
  gnutls_datum_t proto{reinterpret_cast<unsigned char*>(const_cast<char*>(alpn_.data())),
                       static_cast<unsigned>(alpn_.size())};
  if ((rv = gnutls_alpn_set_protocols(s, &proto, 1, GNUTLS_ALPN_MANDATORY)) < 0) return fail(rv);
  if (server_) {
    // Runs after the ClientHello has been processed, when the ALPN choice is already known; an
    // error from the hook aborts the handshake.
    gnutls_handshake_set_hook_function(s, GNUTLS_HANDSHAKE_CLIENT_HELLO, GNUTLS_HOOK_POST, client_hello_hook);
  } else if (!server_name.empty()) {
    if ((rv = gnutls_server_name_set(s, GNUTLS_NAME_DNS, server_name.data(), server_name.size())) < 0) {
      return fail(rv);
    }
  }
  // ngtcp2's crypto callbacks find the connection through this pointer, so it must be set before
  // the handshake and not reused for other data.
  gnutls_session_set_ptr(s, conn_ref);
  return s;
}

// Copies the name out, because the datum points into memory owned by the session.
std::string selected_alpn(gnutls_session_t session) {
  gnutls_datum_t proto{};
  if (gnutls_alpn_get_selected_protocol(session, &proto) != 0) return {};
  return std::string(reinterpret_cast<const char*>(proto.data), proto.size);
}

}  // namespace quic::detail

namespace quic {

kelvo::Result<SelfSignedCert> generate_self_signed(std::string_view dns_name) {
  using namespace detail;
  KeyAndCert kc;
  if (auto r = make_key_and_cert(kc, dns_name); !r) {
    return kelvo::fail(std::move(r.error()).context("generazione certificato"));
  }
  SelfSignedCert out;
  gnutls_datum_t d{};
  if (int rv = gnutls_x509_crt_export2(kc.crt, GNUTLS_X509_FMT_PEM, &d); rv < 0) {
    return kelvo::fail(gnutls_error(rv).context("generazione certificato"));
  }
  out.cert_pem.assign(reinterpret_cast<const char*>(d.data), d.size);
  gnutls_free(d.data);
  // d can be reused because its first buffer was copied and freed above. The null password with
  // GNUTLS_PKCS_PLAIN writes the private key unencrypted, so whoever stores key_pem has to protect
  // it.
  if (int rv = gnutls_x509_privkey_export2_pkcs8(kc.key, GNUTLS_X509_FMT_PEM, nullptr, GNUTLS_PKCS_PLAIN, &d);
      rv < 0) {
    return kelvo::fail(gnutls_error(rv).context("generazione certificato"));
  }
  out.key_pem.assign(reinterpret_cast<const char*>(d.data), d.size);
  gnutls_free(d.data);
  return out;
}

}  // namespace quic
