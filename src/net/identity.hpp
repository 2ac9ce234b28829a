#pragma once
// The player's long-lived Ed25519 identity: a 32-byte seed kept raw in
// identity.key (no header) in the per-user directory. Its public key is the
// player's id on every game server.

#include <filesystem>
#include <functional>
#include <string_view>

#include "kelvo/base/ed25519.hpp"
#include "kelvo/base/error.hpp"
#include "kelvo/base/file.hpp"

namespace net {

// Resource: the signing key and its public key. The seed is wiped from memory
// when an Identity goes; copies (the network thread's) wipe their own.
class Identity {
 public:
  explicit Identity(const kelvo::ed25519::SecretKey& seed) : key_(seed) {}
  Identity(const Identity&) = default;
  Identity& operator=(const Identity&) = default;
  ~Identity();

  const kelvo::ed25519::KeyPair& signing_key() const { return key_; }
  const kelvo::ed25519::PublicKey& public_key() const { return key_.public_key(); }

 private:
  kelvo::ed25519::KeyPair key_;
};

namespace identity {

inline constexpr std::string_view FILE_NAME = "identity.key";

// How the key file is read (tests stand in for a failing device).
using ReadFile = std::function<kelvo::Result<kelvo::Bytes>(const std::filesystem::path&)>;

// The identity of the file at `path`. A file of exactly 32 bytes is the seed
// and stays as it is. A missing file, or one of any other length, gets a new
// seed from the operating system, written owner-only; when that write fails
// "[identity] impossibile salvare la chiave: {}" goes to the log and
// the key lives for this run only. Any other read failure (rights, device)
// keeps the file untouched: a transient error must never replace a player's
// identity, so this run uses a key of its own that is not saved.
// Fails only when the random source does (there is no identity without it).
kelvo::Result<Identity> load_or_create(const std::filesystem::path& path, const ReadFile& read = kelvo::read_file);

}  // namespace identity

}  // namespace net
