#include "kelvo/core/cache.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <zstd.h>

#include "kelvo/base/env.hpp"
#include "kelvo/base/file.hpp"
#include "kelvo/base/log.hpp"
#include "kelvo/base/utf8.hpp"
#include "kelvo/base/mix.hpp"
#include "kelvo/vfs/vfs.hpp"

namespace cache {
namespace fs = std::filesystem;

namespace {

constexpr std::uint8_t MAGIC[8] = {'K', 'E', 'L', 'V', 'O', 'C', 'H', 0x01};
constexpr std::size_t HEADER_LEN = 36;
constexpr std::uint32_t VERSION = 1;
// A stored payload length only sizes the first reservation up to this much; a
// damaged header cannot make the loader reserve gigabytes ahead of the data.
constexpr std::size_t MAX_RESERVE = 256u << 20;

std::atomic<std::uint64_t> g_tmp_counter{0};

std::uint64_t get_u64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}
std::uint32_t get_u32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  return v;
}
void put_u64(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void set_u64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void set_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// How much to reserve before decompressing: the whole payload (up to the cap)
// only when the data itself agrees with the header, as one complete frame that
// declares `expected` bytes (what store writes). A damaged or foreign header
// then costs no reservation; the buffer grows with what really decompresses.
std::size_t initial_reserve(std::span<const std::uint8_t> in, std::uint64_t expected) {
  const unsigned long long declared = ZSTD_getFrameContentSize(in.data(), in.size());
  if (declared == ZSTD_CONTENTSIZE_UNKNOWN || declared == ZSTD_CONTENTSIZE_ERROR || declared != expected) return 0;
  if (ZSTD_findFrameCompressedSize(in.data(), in.size()) != in.size()) return 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>(expected, MAX_RESERVE));
}

// A zstd stream (one or more frames) into exactly `expected` bytes, or nothing.
std::optional<Bytes> decompress_exact(std::span<const std::uint8_t> in, std::uint64_t expected) {
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  if (!dctx) return std::nullopt;
  Bytes out;
  out.reserve(initial_reserve(in, expected));
  std::vector<std::uint8_t> chunk(ZSTD_DStreamOutSize());
  ZSTD_inBuffer ib{in.data(), in.size(), 0};
  std::size_t last = 0;
  bool ok = true;
  for (;;) {
    ZSTD_outBuffer ob{chunk.data(), chunk.size(), 0};
    last = ZSTD_decompressStream(dctx, &ob, &ib);
    if (ZSTD_isError(last) || out.size() + ob.pos > expected) {
      ok = false;
      break;
    }
    out.insert(out.end(), chunk.data(), chunk.data() + ob.pos);
    if (ib.pos < ib.size) continue;
    // All input taken: done at a frame's end, or when the decoder can give no more.
    if (last == 0 || ob.pos == 0) break;
  }
  // A non-zero hint means the input ended inside a frame (or was empty).
  if (last != 0) ok = false;
  ZSTD_freeDCtx(dctx);
  if (!ok || out.size() != expected) return std::nullopt;
  return out;
}

std::optional<Bytes> compress_level1(std::span<const std::uint8_t> in) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  if (!cctx) return std::nullopt;
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 1);
  // The frame's checksum: a byte damaged on disk would otherwise decompress
  // to other, well-formed data (other veins, other cells) rather than fail.
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1);
  ZSTD_CCtx_setPledgedSrcSize(cctx, in.size());
  Bytes out;
  std::vector<std::uint8_t> chunk(32 * 1024);
  std::size_t fed = 0;
  bool ok = true;
  for (;;) {
    // Fed through a 32 KiB window so a 192 MiB payload never needs a second
    // full-size buffer for the compressor's bound.
    const std::size_t take = std::min<std::size_t>(chunk.size(), in.size() - fed);
    const bool last = fed + take == in.size();
    ZSTD_inBuffer ib{in.data() + fed, take, 0};
    const ZSTD_EndDirective mode = last ? ZSTD_e_end : ZSTD_e_continue;
    std::size_t remaining;
    do {
      ZSTD_outBuffer ob{chunk.data(), chunk.size(), 0};
      remaining = ZSTD_compressStream2(cctx, &ob, &ib, mode);
      if (ZSTD_isError(remaining)) {
        ok = false;
        break;
      }
      out.insert(out.end(), chunk.data(), chunk.data() + ob.pos);
    } while (last ? remaining != 0 : ib.pos < ib.size);
    if (!ok) break;
    fed += take;
    if (last) break;
  }
  ZSTD_freeCCtx(cctx);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace

bool disabled() {
  auto v = kelvo::env_var("KELVO_NO_CACHE");
  return v && !v->empty() && *v != "0";
}

fs::path cache_dir() {
  if (auto v = kelvo::env_var("KELVO_CACHE_DIR"); v && !v->empty()) return fs::path(*v);
  if (auto x = kelvo::env_var("XDG_CACHE_HOME"); x && !x->empty() && fs::path(*x).is_absolute()) {
    return fs::path(*x) / "kelvo" / "kelvo-game";
  }
  if (auto h = kelvo::env_var("HOME"); h && !h->empty()) return fs::path(*h) / ".cache" / "kelvo" / "kelvo-game";
  return fs::path("cache");
}

std::uint64_t name_hash(std::uint64_t k1, std::uint64_t k2) {
  return kelvo::splitmix(k2 ^ kelvo::splitmix(k1 ^ 0xe5490353016dd5d2ull));
}

fs::path file_path(const fs::path& dir, std::string_view name, std::uint64_t k1, std::uint64_t k2) {
  return dir / fmt::format("{}-{:016x}.kcache", name, name_hash(k1, k2));
}

namespace {
constinit kelvo::log::Logger logger("kelvo_core::cache");
}  // namespace

void debug_log(std::string_view message) {
  if (!kelvo::env_var("KELVO_CACHE_DEBUG")) return;
  logger->info("[cache] {}", message);
}

namespace {

std::uint64_t fnv1a(std::string_view s) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

// Size and modification time (whole seconds since 1970, 0 before it) as the
// file system reports them, folders included.
std::optional<std::pair<std::uint64_t, std::uint64_t>> file_stamp(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  const std::uint64_t size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  const std::uint64_t mtime = st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
  return std::pair{size, mtime};
}

// Every file below a tile folder as its metadata tells it, without reading
// it: its path below the folder, size, modification and change times to the
// nanosecond and inode. A tile rewritten or renamed into place changes at
// least one of them (the change time and inode even when a copy keeps the
// old modification time and size). The terms are summed, so the listing's
// order does not matter.
std::uint64_t tile_files_digest(const fs::path& folder) {
  const std::size_t prefix = folder.native().size();
  std::uint64_t sum = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    const std::string& path = it->path().native();
    std::uint64_t h = kelvo::splitmix(fnv1a(std::string_view(path).substr(std::min(prefix, path.size()))));
    for (std::uint64_t x : {static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_mtim.tv_sec),
                            static_cast<std::uint64_t>(st.st_mtim.tv_nsec), static_cast<std::uint64_t>(st.st_ctim.tv_sec),
                            static_cast<std::uint64_t>(st.st_ctim.tv_nsec), static_cast<std::uint64_t>(st.st_ino)}) {
      h = kelvo::splitmix(h ^ x);
    }
    sum += h;
  }
  return sum;
}

// The canonical form of a path as UTF-8 text (the path itself when it has none).
std::string canonical_text(const fs::path& p) {
  std::error_code ec;
  const fs::path c = fs::canonical(p, ec);
  return kelvo::to_utf8_lossy((ec ? p : c).string());
}

}  // namespace

std::uint64_t world_data_fingerprint(const fs::path& dir) { return world_data_fingerprint(dir, vfs::bundle_path()); }

std::uint64_t world_data_fingerprint(const fs::path& dir, const std::optional<fs::path>& bundle) {
  std::vector<std::uint64_t> parts;
  auto fold = [&parts] {
    std::uint64_t h = 0xced674ab01d3e567ull;
    for (std::uint64_t x : parts) h = kelvo::splitmix(h ^ x);
    return h;
  };
  auto add_stamp = [&parts](const std::pair<std::uint64_t, std::uint64_t>& st) {
    parts.push_back(st.first);
    parts.push_back(st.second);
  };
  if (bundle) {
    const auto st = file_stamp(*bundle);
    if (!st) return 0;
    parts.push_back(fnv1a(canonical_text(*bundle)));
    add_stamp(*st);
    return fold();
  }
  const std::string dir_text = canonical_text(dir);
  parts.push_back(fnv1a(dir_text));
  bool found = false;
  if (const auto st = file_stamp(dir / "rivers.riv")) {
    add_stamp(*st);
    found = true;
  }
  for (const char* name : {"height", "biome"}) {
    const auto st = file_stamp(dir / name);
    if (st) {
      add_stamp(*st);
      found = true;
    }
    std::uint64_t entries = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir / name, ec), end; !ec && it != end; it.increment(ec)) ++entries;
    parts.push_back(entries);
    // The tiles live folders deep, where the folder's own stamp and count
    // see no change.
    if (st) parts.push_back(tile_files_digest(dir / name));
  }
  if (!found) {
    debug_log(fmt::format("atlante non trovato in {}: cache disattivata", dir_text));
    return 0;
  }
  return fold();
}

Bytes u64s_to_bytes(std::span<const std::uint64_t> words) {
  Bytes out;
  out.reserve(words.size() * 8);
  for (std::uint64_t w : words) put_u64(out, w);
  return out;
}

std::optional<Bytes> decode_file(std::string_view name, std::span<const std::uint8_t> file, std::uint64_t k1,
                                 std::uint64_t k2) {
  if (file.size() < HEADER_LEN || std::memcmp(file.data(), MAGIC, 8) != 0) return std::nullopt;
  const std::uint32_t version = get_u32(file.data() + 8);
  const std::uint64_t sk1 = get_u64(file.data() + 12);
  const std::uint64_t sk2 = get_u64(file.data() + 20);
  if (version != VERSION || sk1 != k1 || sk2 != k2) {
    debug_log(fmt::format("cache '{}': chiave diversa, rigenero", name));
    return std::nullopt;
  }
  const std::uint64_t len = get_u64(file.data() + 28);
  return decompress_exact(file.subspan(HEADER_LEN), len);
}

std::optional<Bytes> load(std::string_view name, std::uint64_t k1, std::uint64_t k2) {
  if (k2 == 0 || disabled()) return std::nullopt;
  auto bytes = kelvo::read_file(file_path(cache_dir(), name, k1, k2));
  if (!bytes) return std::nullopt;
  return decode_file(name, *bytes, k1, k2);
}

namespace {

void prune(const fs::path& dir) {
  struct Entry {
    fs::path path;
    fs::file_time_type time;
  };
  std::vector<Entry> files;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path& p = it->path();
    if (p.extension() != ".kcache") continue;
    std::error_code tec;
    auto t = it->last_write_time(tec);
    if (tec) continue;  // vanished meanwhile (another pruner)
    files.push_back({p, t});
  }
  if (files.size() <= MAX_FILES) return;
  std::stable_sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) { return a.time < b.time; });
  const std::size_t excess = files.size() - MAX_FILES;
  for (std::size_t i = 0; i < excess; ++i) {
    std::error_code rec;
    fs::remove(files[i].path, rec);
  }
}

}  // namespace

void store(std::string_view name, std::uint64_t k1, std::uint64_t k2, std::span<const std::uint8_t> payload) {
  if (k2 == 0 || disabled()) return;
  const fs::path dir = cache_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    debug_log(fmt::format("cache '{}': cartella non creata ({})", name, ec.message()));
    return;
  }
  auto compressed = compress_level1(payload);
  if (!compressed) return;
  Bytes image(HEADER_LEN + compressed->size());
  std::memcpy(image.data(), MAGIC, 8);
  set_u32(image.data() + 8, VERSION);
  set_u64(image.data() + 12, k1);
  set_u64(image.data() + 20, k2);
  set_u64(image.data() + 28, payload.size());
  if (!compressed->empty()) std::memcpy(image.data() + HEADER_LEN, compressed->data(), compressed->size());
  compressed.reset();

  // Not flushed: a file that a power cut leaves torn fails the magic, the
  // frame's checksum or the length check, and is derived again. A failed
  // write or rename takes its temporary file away, since nothing else would;
  // the store still prunes.
  const fs::path tmp =
      dir / fmt::format("{}.{}.{}.tmp", name, static_cast<long>(::getpid()), g_tmp_counter.fetch_add(1));
  (void)kelvo::write_file_atomic(file_path(dir, name, k1, k2), image, {.sync = false, .temp_path = tmp});
  prune(dir);
}

}  // namespace cache
