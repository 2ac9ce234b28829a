/*
 * Encodes and decodes the bundle header, applies AES-256 in counter mode and gives access to a
 * bundle's entries by key. Bundle::open checks the header, then loads, decrypts and decompresses
 * the index and builds two tables from it: entries by path and children by directory. Lookups and
 * listings work from these tables alone, while Bundle::read goes back to the open descriptor for
 * one entry's bytes. The key kept in the bundle decides whether stored bytes are decrypted, for
 * the index and the entries alike, and decryption comes before decompression.
 */
#include <fcntl.h>
#include <nettle/aes.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string.h>
#include <utility>

#include <fmt/format.h>

#include "kelvo/base/file.hpp"
#include "kelvo/vfs/bundle.hpp"
#include "kelvo/vfs/zstd.hpp"

namespace vfs {

namespace {

// Builds the value from single bytes, lowest first, so neither the host's byte order nor the
// alignment of p matters: 01 02 00 00 reads as 513.
template <class U>
U load_le(const std::uint8_t* p) {
  U v = 0;
  for (std::size_t i = 0; i < sizeof(U); ++i) v |= static_cast<U>(p[i]) << (8 * i);
  return v;
}

template <class U>
void store_le(std::uint8_t* p, U v) {
  for (std::size_t i = 0; i < sizeof(U); ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

constexpr std::size_t BLOCK = 16;

// Shared by a read that meets the end of the file and a header that places the index beyond it.
kelvo::Error truncated() { return kelvo::Error::io(std::make_error_code(std::errc::io_error), "bundle troncato"); }

// Exactly `len` bytes at `offset`; the end of the file before that is "bundle
// troncato", any other failure the system's error.
kelvo::Result<void> read_at(int fd, std::uint8_t* out, std::size_t len, std::uint64_t offset) {
  auto r = kelvo::pread_exact(fd, out, len, offset);
  switch (r.status) {
    case kelvo::PreadStatus::Ok: return {};
    case kelvo::PreadStatus::Eof: return kelvo::fail(truncated());
    case kelvo::PreadStatus::Error: return kelvo::fail(kelvo::Error::from_errno(r.err));
  }
  return kelvo::fail(truncated());
}

// Whether [offset, offset + len) lies within a file of `size` bytes.
bool fits(std::uint64_t offset, std::uint64_t len, std::uint64_t size) {
  // The first test keeps the subtraction from wrapping, and offset + len is not formed because it
  // could overflow. With size 100, offset 90 and len 20, 20 <= 10 is false.
  return offset <= size && len <= size - offset;
}

// Bundle::read gives its failures after the lookup this one code, so a caller can tell them from a
// missing key; the cause survives only as text.
kelvo::Error read_error(std::string text) {
  return kelvo::Error::io(std::make_error_code(std::errc::io_error), std::move(text));
}

}  // namespace

// ---- header -----------------------------------------------------------------

std::array<std::uint8_t, BUNDLE_HEADER_LEN> BundleHeader::encode() const {
  // The positions must match decode byte for byte. The fields fill bytes 0 to 55, the index IV
  // being the last 16.
  std::array<std::uint8_t, BUNDLE_HEADER_LEN> out{};
  std::copy(magic.begin(), magic.end(), out.begin());
  store_le(out.data() + 8, version);
  store_le(out.data() + 12, flags);
  store_le(out.data() + 16, index_offset);
  store_le(out.data() + 24, index_len);
  std::copy(reserved.begin(), reserved.end(), out.begin() + 32);
  std::copy(index_iv.begin(), index_iv.end(), out.begin() + 40);
  return out;
}

// Only splits the bytes; Bundle::open judges the magic, the version and the index range.
BundleHeader BundleHeader::decode(std::span<const std::uint8_t, BUNDLE_HEADER_LEN> b) {
  BundleHeader h;
  std::copy_n(b.begin(), 8, h.magic.begin());
  h.version = load_le<std::uint32_t>(b.data() + 8);
  h.flags = load_le<std::uint32_t>(b.data() + 12);
  h.index_offset = load_le<std::uint64_t>(b.data() + 16);
  h.index_len = load_le<std::uint64_t>(b.data() + 24);
  std::copy_n(b.begin() + 32, 8, h.reserved.begin());
  std::copy_n(b.begin() + 40, 16, h.index_iv.begin());
  return h;
}

// ---- counter mode -----------------------------------------------------------

namespace detail {

bool cpu_has_aes() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("aes") != 0;
  }();
  return has;
}

// Encrypts and decrypts alike, by XOR with a keystream made from counter blocks. The first 8 bytes
// of a block are a little-endian counter that starts at the IV's value, the last 8 stay as in the
// IV; the counter wraps at 2^64 without a carry into them. blocks_per_step changes the batch size,
// not the result.
void aes256_ctr_blocks(const Key& key, const Iv& iv, std::span<std::uint8_t> data, std::size_t blocks_per_step) {
  if (data.empty()) return;
  blocks_per_step = std::clamp<std::size_t>(blocks_per_step, 1, 8);
  aes256_ctx ctx;
  aes256_set_encrypt_key(&ctx, key.data());
  const std::uint64_t base = load_le<std::uint64_t>(iv.data());
  std::array<std::uint8_t, 8 * BLOCK> counters{};
  std::array<std::uint8_t, 8 * BLOCK> stream{};
  for (std::size_t b = 0; b < 8; ++b) std::copy(iv.begin() + 8, iv.end(), counters.begin() + b * BLOCK + 8);

  std::uint64_t block = 0;  // index of the first block of this step, mod 2^64
  std::size_t pos = 0;
  while (pos < data.size()) {
    std::size_t left = data.size() - pos;
    // Rounded up so that a partial last block gets its keystream: 40 bytes left at 8 blocks per
    // step make 3 blocks, and 40 of the 48 keystream bytes are used. Only the last step can be
    // partial, so every step starts on a block boundary.
    std::size_t blocks = std::min(blocks_per_step, (left + BLOCK - 1) / BLOCK);
    for (std::size_t b = 0; b < blocks; ++b) store_le(counters.data() + b * BLOCK, base + block + b);
    // nettle picks its AES-NI code itself when the processor has it.
    aes256_encrypt(&ctx, blocks * BLOCK, stream.data(), counters.data());
    std::size_t n = std::min(left, blocks * BLOCK);
    std::uint8_t* p = data.data() + pos;
    for (std::size_t i = 0; i < n; ++i) p[i] ^= stream[i];
    pos += n;
    block += blocks;
  }
  // The expanded key and the keystream stay no longer than the call.
  ::explicit_bzero(&ctx, sizeof ctx);
  ::explicit_bzero(stream.data(), stream.size());
}

}  // namespace detail

void aes256_ctr(const Key& key, const Iv& iv, std::span<std::uint8_t> data) {
  detail::aes256_ctr_blocks(key, iv, data, detail::cpu_has_aes() ? 8 : 4);
}

// ---- bundle -------------------------------------------------------------------

Bundle::Bundle(Bundle&& o) noexcept
    : path_(std::move(o.path_)),
      entries_(std::move(o.entries_)),
      dirs_(std::move(o.dirs_)),
      fd_(std::exchange(o.fd_, -1)),
      file_size_(o.file_size_),
      key_(o.key_) {}

// Closes its own descriptor before taking the other's and leaves -1 behind, so one object at most
// closes each file. Without the self check it would close the file it is about to keep.
Bundle& Bundle::operator=(Bundle&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(o.path_);
    entries_ = std::move(o.entries_);
    dirs_ = std::move(o.dirs_);
    fd_ = std::exchange(o.fd_, -1);
    file_size_ = o.file_size_;
    key_ = o.key_;
  }
  return *this;
}

Bundle::~Bundle() {
  if (fd_ >= 0) ::close(fd_);
}

kelvo::Result<Bundle> Bundle::open(const std::filesystem::path& path, std::optional<Key> key) {
  Bundle b;  // closes the file on every early return
  b.path_ = path;
  b.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (b.fd_ < 0) {
    // Saved at once, before a later call can change errno.
    int err = errno;
    kelvo::Error os = kelvo::Error::from_errno(err);
    return kelvo::fail(kelvo::Error::io(os.code(), fmt::format("apertura bundle {}: {}", path.string(), os.message())));
  }
  struct stat st {};
  if (::fstat(b.fd_, &st) != 0) return kelvo::fail(kelvo::Error::from_errno(errno));
  b.file_size_ = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;

  std::array<std::uint8_t, BUNDLE_HEADER_LEN> raw{};
  if (auto r = read_at(b.fd_, raw.data(), raw.size(), 0); !r) return kelvo::fail(std::move(r.error()));
  BundleHeader h = BundleHeader::decode(raw);
  if (h.magic != BUNDLE_MAGIC) return kelvo::fail("non è un bundle Kelvo Dawn (magic errato)");
  if (h.version != BUNDLE_VERSION) return kelvo::failf("versione bundle {}, attesa {}", h.version, BUNDLE_VERSION);
  // A key passed for a bundle that is not encrypted is not kept, since a set key_ is what makes
  // read decrypt.
  if (h.encrypted()) {
    if (!key) return kelvo::failf("{} è cifrato ma non è stata fornita una chiave", path.string());
    b.key_ = key;
  }

  // The header's claim is checked against the file before anything is held.
  if (!fits(h.index_offset, h.index_len, b.file_size_)) return kelvo::fail(truncated());
  Bytes stored(static_cast<std::size_t>(h.index_len));
  if (auto r = read_at(b.fd_, stored.data(), stored.size(), h.index_offset); !r) return kelvo::fail(std::move(r.error()));
  // A wrong key goes unnoticed here and only shows as an index that fails to decompress or parse,
  // hence the hint in both messages.
  if (b.key_) aes256_ctr(*b.key_, h.index_iv, stored);

  auto plain = zstd_decompress(stored);
  if (!plain) return kelvo::failf("indice illeggibile (chiave sbagliata?): {}", plain.error().message());
  auto list = codec::from_bytes<std::vector<BundleEntry>>(*plain);
  if (!list) return kelvo::failf("indice malformato (chiave sbagliata?): {}", list.error().message());

  b.entries_.reserve(list->size());
  // Each entry is listed under its parent, then each parent under its own, up to the root, whose
  // key is the empty string. For "a/b/c.txt", "a/b" gets "a/b/c.txt", "a" gets "a/b" and the root
  // gets "a". Children are stored as full paths, not bare names.
  for (BundleEntry& e : *list) {
    std::string_view child = e.path;
    for (;;) {
      std::size_t slash = child.rfind('/');
      std::string_view parent = slash == std::string_view::npos ? std::string_view() : child.substr(0, slash);
      auto it = b.dirs_.find(parent);
      if (it == b.dirs_.end()) it = b.dirs_.emplace(std::string(parent), std::set<std::string>{}).first;
      bool added = it->second.emplace(child).second;
      // A child already listed means its ancestors are listed too.
      if (slash == std::string_view::npos || !added) break;
      child = parent;
    }
    // Copied because the next line moves the entry, path included, into the table. When a path
    // occurs twice, the later entry replaces the earlier.
    std::string k = e.path;
    b.entries_.insert_or_assign(std::move(k), std::move(e));
  }
  return b;
}

const BundleEntry* Bundle::entry(std::string_view key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string> Bundle::keys() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [k, _] : entries_) out.push_back(k);
  std::sort(out.begin(), out.end());
  return out;
}

kelvo::Result<Bytes> Bundle::read(std::string_view key) const {
  const BundleEntry* e = entry(key);
  if (e == nullptr) {
    return kelvo::fail(kelvo::Error::io(std::make_error_code(std::errc::no_such_file_or_directory), std::string(key)));
  }
  // Checked before the buffer is allocated, so a damaged index cannot ask for more memory than the
  // file has bytes.
  if (!fits(e->offset, e->stored_len, file_size_)) return kelvo::fail(read_error(fmt::format("{}: bundle troncato", key)));
  Bytes stored(static_cast<std::size_t>(e->stored_len));
  if (!stored.empty()) {
    if (auto r = read_at(fd_, stored.data(), stored.size(), e->offset); !r) {
      return kelvo::fail(read_error(fmt::format("{}: {}", key, r.error().message())));
    }
  }
  // Each entry has its own IV and its counter starts afresh, so an entry is decrypted without
  // touching the others.
  if (key_) aes256_ctr(*key_, e->iv, stored);

  std::uint64_t got = stored.size();
  Bytes content;
  if (e->compressed) {
    // Never hold more than the index promised; a longer stream is only counted.
    std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(e->size, SIZE_MAX));
    auto n = zstd_decompress_into(stored, content, keep);
    if (!n) return kelvo::fail(read_error(fmt::format("{}: zstd {}", key, n.error().message())));
    got = *n;
  } else {
    content = std::move(stored);
  }
  // got is the full decoded length, not what was kept: with a size of 100 and a stream of 150
  // bytes, content holds 100 but got is 150, and the read fails instead of returning a cut entry.
  if (got != e->size) {
    return kelvo::fail(read_error(
        fmt::format("{}: {} byte letti, {} attesi (bundle corrotto o chiave sbagliata)", key, got, e->size)));
  }
  return content;
}

// None means that no entry lies below the key. A directory that is found has at least one child,
// because open creates it together with one.
std::optional<std::vector<std::filesystem::path>> Bundle::read_dir(std::string_view key) const {
  auto it = dirs_.find(key);
  if (it == dirs_.end()) return std::nullopt;
  std::vector<std::filesystem::path> out;
  out.reserve(it->second.size());
  for (const std::string& child : it->second) out.emplace_back(child);
  return out;
}

}  // namespace vfs
