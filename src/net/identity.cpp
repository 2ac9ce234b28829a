#include "net/identity.hpp"

#include <cstring>
#include <optional>
#include <string>

#include "kelvo/base/log.hpp"
#include "kelvo/base/random.hpp"
#include "net/config_dir.hpp"

namespace net {

Identity::~Identity() {
  // KeyPair offers its seed read-only; the member itself is ours to clear.
  auto& seed = const_cast<kelvo::ed25519::SecretKey&>(key_.secret_key());
  ::explicit_bzero(seed.data(), seed.size());
}

namespace identity {

namespace {

constinit kelvo::log::Logger logger("kelvo_game::net::identity");

kelvo::Result<Identity> fresh() {
  auto seed = kelvo::random_array<32>();
  if (!seed) return std::unexpected(std::move(seed.error()));
  Identity id(*seed);
  ::explicit_bzero(seed->data(), seed->size());
  return id;
}

// The identity of a key file's 32 bytes, which are wiped after.
Identity from_key_bytes(kelvo::Bytes& bytes) {
  kelvo::ed25519::SecretKey seed{};
  std::memcpy(seed.data(), bytes.data(), seed.size());
  Identity id(seed);
  ::explicit_bzero(seed.data(), seed.size());
  ::explicit_bzero(bytes.data(), bytes.size());
  return id;
}

}  // namespace

kelvo::Result<Loaded> load_or_create(const std::filesystem::path& path, const ReadFile& read, const KeepAside& keep) {
  auto bytes = read(path);
  if (bytes && bytes->size() == 32) return Loaded{from_key_bytes(*bytes), std::nullopt};
  auto id = fresh();
  if (!id) return std::unexpected(std::move(id.error()));
  // Only a file that is not there (nor could be: a path component is no
  // directory) is made anew.
  const bool missing = !bytes && (bytes.error().is_not_found() || bytes.error().code() == std::errc::not_a_directory);
  if (missing) {
    if (auto link = dangling_link(path)) {
      std::error_code ec;
      const std::filesystem::path target = std::filesystem::read_symlink(*link, ec);
      logger->warn("[identity] {} porta a {}, che non c'è: uso una chiave provvisoria, il collegamento resta com'è",
                   link->string(), ec ? std::string("?") : target.string());
      return Loaded{std::move(*id), IdentityNotice{}};
    }
  }
  if (!bytes && !missing) {
    logger->warn("[identity] impossibile leggere la chiave ({}): uso una chiave provvisoria, il file resta com'è",
                 bytes.error().message());
    return Loaded{std::move(*id), IdentityNotice{}};
  }
  std::optional<IdentityNotice> notice;
  if (bytes) {
    const std::size_t length = bytes->size();
    if (length > 0) ::explicit_bzero(bytes->data(), length);
    auto kept = keep(path);
    if (!kept) {
      logger->warn(
          "[identity] la chiave di {} byte non è valida e non si può mettere da parte ({}): uso una chiave "
          "provvisoria, il file resta com'è",
          length, kept.error().message());
      return Loaded{std::move(*id), IdentityNotice{}};
    }
    logger->warn("[identity] la chiave di {} byte non è valida: conservata come {}, ne creo una nuova", length,
                 kept->string());
    notice = IdentityNotice{std::move(*kept)};
  }
  const auto& seed = id->signing_key().secret_key();
  std::string_view data(reinterpret_cast<const char*>(seed.data()), seed.size());
  // A missing key is created, never written over one that appeared since it
  // was read (another client starting in the same folder): a key that joined
  // a server is kept, and both play under it.
  auto w = bytes ? write_user_file(path, data, /*secret=*/true) : create_user_file(path, data, /*secret=*/true);
  if (!w && w.error().code() == std::errc::file_exists) {
    auto theirs = read(path);
    if (theirs && theirs->size() == 32) return Loaded{from_key_bytes(*theirs), std::move(notice)};
  }
  if (!w) logger->warn("[identity] impossibile salvare la chiave: {}", w.error().message());
  return Loaded{std::move(*id), std::move(notice)};
}

}  // namespace identity

}  // namespace net
