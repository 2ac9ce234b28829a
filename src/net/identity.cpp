#include "net/identity.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>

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

// An exclusive hold on the key file as it is now (not on one that took its
// place since it was opened): while it is held, no other client starting in
// the same folder decides what becomes of it.
class HeldKeyFile {
 public:
  // ENOENT when the file went meanwhile; ETIMEDOUT when another holder does
  // not let go (a start must not wait for ever).
  static kelvo::Result<HeldKeyFile> take(const std::filesystem::path& path) {
    using namespace std::chrono_literals;
    const auto until = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      HeldKeyFile held;
      held.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
      if (held.fd_ < 0) return kelvo::fail(kelvo::Error::from_errno(errno));
      while (::flock(held.fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return kelvo::fail(kelvo::Error::from_errno(errno));
        if (std::chrono::steady_clock::now() > until)
          return kelvo::fail(kelvo::Error::from_errno(ETIMEDOUT, "un altro avvio la tiene da più di 5 s"));
        std::this_thread::sleep_for(2ms);
      }
      struct stat mine {}, there {};
      if (::fstat(held.fd_, &mine) != 0) return kelvo::fail(kelvo::Error::from_errno(errno));
      if (::stat(path.c_str(), &there) != 0) return kelvo::fail(kelvo::Error::from_errno(errno));
      if (mine.st_dev == there.st_dev && mine.st_ino == there.st_ino) return held;
      // Replaced while this one waited: the file there now is the one to hold.
      if (std::chrono::steady_clock::now() > until)
        return kelvo::fail(kelvo::Error::from_errno(ETIMEDOUT, "cambia di continuo sotto questo avvio"));
    }
  }
  HeldKeyFile() = default;
  HeldKeyFile(HeldKeyFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  HeldKeyFile& operator=(HeldKeyFile&&) = delete;
  ~HeldKeyFile() {
    // Closing lets the hold go.
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
};

// A file system that has no such locks: the file is replaced as it was
// before locks were taken.
bool no_locks_here(const kelvo::Error& e) {
  return e.code() == std::errc::no_lock_available || e.code() == std::errc::operation_not_supported ||
         e.code() == std::errc::invalid_argument;
}

}  // namespace

kelvo::Result<Loaded> load_or_create(const std::filesystem::path& path, const ReadFile& read, const KeepAside& keep) {
  auto bytes = read(path);
  if (bytes && bytes->size() == 32) return Loaded{from_key_bytes(*bytes), std::nullopt};
  auto id = fresh();
  if (!id) return std::unexpected(std::move(id.error()));
  // A file that is no key is replaced by one client only: clients starting
  // at once on it would each replace it, and all but the last would play
  // under a key no longer on disk. Under the hold it is read again; a key
  // there now is another client's new one, and this client uses it too.
  std::optional<HeldKeyFile> held;
  if (bytes) {
    if (!bytes->empty()) ::explicit_bzero(bytes->data(), bytes->size());
    if (auto h = HeldKeyFile::take(path)) {
      held.emplace(std::move(*h));
      bytes = read(path);
      if (bytes && bytes->size() == 32) return Loaded{from_key_bytes(*bytes), std::nullopt};
    } else if (!no_locks_here(h.error())) {
      bytes = std::unexpected(std::move(h.error()));
    }
  }
  // Only a file that is not there is made anew.
  const bool missing = !bytes && is_absent(bytes.error());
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
