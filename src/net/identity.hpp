#pragma once
// The player's long-lived Ed25519 identity: a 32-byte seed kept raw in
// identity.key (no header) in the per-user directory. Its public key is the
// player's id on every game server.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "kelvo/base/ed25519.hpp"
#include "kelvo/base/error.hpp"
#include "kelvo/base/file.hpp"
#include "net/config_dir.hpp"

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

// Resource, present only when start-up could not use the key file it found:
// the main menu tells the player, who would otherwise meet every server as a
// stranger without knowing why.
struct IdentityNotice {
  // Where the file's bytes are kept now; none when they stayed where they
  // were and this run plays under a temporary identity.
  std::optional<std::filesystem::path> kept_as;
  friend bool operator==(const IdentityNotice&, const IdentityNotice&) = default;
};

namespace identity {

inline constexpr std::string_view FILE_NAME = "identity.key";

// How the key file is read (tests stand in for a failing device).
using ReadFile = std::function<kelvo::Result<kelvo::Bytes>(const std::filesystem::path&)>;

// How a file that is no key is kept before it is replaced (tests stand in
// for a folder that refuses).
using KeepAside = std::function<kelvo::Result<std::filesystem::path>(const std::filesystem::path&)>;

struct Loaded {
  Identity identity;
  std::optional<IdentityNotice> notice;  // the key file could not be used
};

// The identity of the file at `path`. A file of exactly 32 bytes is the seed
// and stays as it is. A missing file gets a new seed from the operating
// system, written owner-only, and never over a key that appeared since the
// read (another client starting in the same folder): that key is used
// instead. A file of any other length is no key, but it may
// be what is left of one (a seed an editor gave a line end), the player's only
// way back to his villages: it is kept aside first (`keep_aside`) and then
// replaced by a new seed; when it cannot be kept it stays untouched and the
// new key is this run's only. Clients starting at once on such a file take
// turns on it (a lock on the file itself): the first replaces it, the others
// find its key there and use it, so all of them end on the key on disk.
// When the write fails
// "[identity] impossibile salvare la chiave: {}" goes to the log and the key
// lives for this run only. Any other read failure (rights, device) keeps the
// file untouched too: a transient error must never replace a player's
// identity, so this run uses a key of its own that is not saved. So does a
// symbolic link (the key's, or a folder's on its way) whose target is
// missing: the link stays, and the key it leads to is found again once its
// volume is back.
// Fails only when the random source does (there is no identity without it).
kelvo::Result<Loaded> load_or_create(const std::filesystem::path& path, const ReadFile& read = kelvo::read_file,
                                     const KeepAside& keep = keep_aside);

}  // namespace identity

}  // namespace net
