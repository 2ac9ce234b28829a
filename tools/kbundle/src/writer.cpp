/*
 * Packs the files of a directory tree into one bundle image in memory and saves it. `pack_dir`
 * drives the work: `collect` reads the files and gives each a key, `build` turns them into
 * entries, index and header, and the image is written only when both have succeeded. `load_key`
 * stands apart: its caller uses it beforehand to fill the key in PackOptions.
 */
#include "kbundle/writer.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include <fmt/format.h>

#include "kelvo/base/codec.hpp"
#include "kelvo/base/file.hpp"
#include "kelvo/base/utf8.hpp"
#include "kelvo/vfs/vfs.hpp"
#include "kelvo/vfs/zstd.hpp"

namespace kbundle {

namespace fs = std::filesystem;

vfs::Iv random_iv() {
  vfs::Iv iv{};
  std::size_t got = 0;
  while (got < iv.size()) {
    ssize_t n = ::getrandom(iv.data() + got, iv.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // no random source at all: the zero rest still decrypts correctly
    }
    got += static_cast<std::size_t>(n);
  }
  return iv;
}

vfs::Bytes encode_index(const std::vector<RawEntry>& entries) {
  codec::Writer w;
  w.length(entries.size());
  // The order and width of these fields are the index format, so the reader must match any change.
  for (const RawEntry& e : entries) {
    w.string(e.path);
    w.u64(e.offset);
    w.u64(e.stored_len);
    w.u64(e.size);
    w.u8(e.compressed);
    w.bytes_fixed(e.iv);
  }
  return std::move(w).take();
}

kelvo::Result<vfs::Bytes> build(const std::vector<FileEntry>& files, const PackOptions& options) {
  std::set<std::string_view> seen;
  for (const FileEntry& f : files) {
    if (!seen.insert(f.key).second) return kelvo::failf("chiave ripetuta: {}", f.key);
    if (!kelvo::is_valid_utf8(f.key)) return kelvo::failf("chiave non UTF-8: {}", kelvo::to_utf8_lossy(f.key));
  }

  // Zeros keep the header's place, so out.size() is already an offset within the file. With a
  // 56-byte header and entries stored as 100 and 40 bytes, the offsets are 56 and 156 and the
  // index starts at 196. The header is filled in last, once the index's offset and length are
  // known.
  vfs::Bytes out(vfs::BUNDLE_HEADER_LEN, 0);
  std::vector<RawEntry> index;
  index.reserve(files.size());
  for (const FileEntry& f : files) {
    RawEntry e;
    e.path = f.key;
    e.size = f.content.size();
    e.iv = random_iv();
    vfs::Bytes stored;
    if (options.compress && !f.content.empty()) {
      stored = vfs::zstd_compress(f.content, options.level);
      // A result that is no smaller is dropped: 1000 bytes that compress to 1000 are stored raw
      // with `compressed` 0.
      e.compressed = stored.size() < f.content.size() ? 1 : 0;
    }
    if (e.compressed == 0) stored = f.content;
    // Encryption comes after compression, as encrypted bytes hardly compress. CTR mode keeps the
    // length, so stored_len is the same with or without a key.
    if (options.key) vfs::aes256_ctr(*options.key, e.iv, stored);
    e.offset = out.size();
    e.stored_len = stored.size();
    out.insert(out.end(), stored.begin(), stored.end());
    index.push_back(std::move(e));
  }

  vfs::BundleHeader h;
  h.flags = options.key ? vfs::BUNDLE_FLAG_ENCRYPTED : 0;
  h.index_iv = random_iv();
  // The index is compressed even when `options.compress` is false; that switch covers the entries
  // only.
  vfs::Bytes stored_index = vfs::zstd_compress(encode_index(index), options.level);
  if (options.key) vfs::aes256_ctr(*options.key, h.index_iv, stored_index);
  h.index_offset = out.size();
  h.index_len = stored_index.size();
  out.insert(out.end(), stored_index.begin(), stored_index.end());
  auto header = h.encode();
  std::copy(header.begin(), header.end(), out.begin());
  return out;
}

kelvo::Result<std::vector<FileEntry>> collect(const fs::path& root, const std::vector<fs::path>& only,
                                              const std::optional<fs::path>& exclude) {
  std::vector<fs::path> starts;
  if (only.empty()) {
    starts.push_back(root);
  } else {
    for (const fs::path& sub : only) starts.push_back(root / sub);
  }
  std::error_code ec;
  std::optional<fs::path> skip;
  // Canonical paths let the check below recognise the output file however its path is spelled or
  // linked. When no such file exists yet, nothing is skipped.
  if (exclude && fs::exists(*exclude, ec)) skip = fs::canonical(*exclude, ec);

  std::vector<FileEntry> files;
  for (const fs::path& start : starts) {
    if (!fs::is_directory(start, ec)) return kelvo::failf("{}: non è una cartella", start.string());
    fs::recursive_directory_iterator it(start, fs::directory_options::follow_directory_symlink, ec);
    if (ec) return kelvo::fail(kelvo::Error::io(ec).context(fmt::format("lettura {}", start.string())));
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) return kelvo::fail(kelvo::Error::io(ec).context(fmt::format("lettura {}", start.string())));
      const fs::path& p = it->path();
      if (!fs::is_regular_file(p, ec)) continue;
      if (skip && fs::canonical(p, ec) == *skip) continue;
      // Relative to `root` even when the walk began in a subdirectory: with root `data` and
      // subdirectory `ui`, data/ui/a.png becomes ui/a.png before normalising.
      std::string key = vfs::normalize_path(p.lexically_relative(root));
      if (!kelvo::is_valid_utf8(p.lexically_relative(root).native())) {
        return kelvo::failf("nome non UTF-8: {}", kelvo::to_utf8_lossy(p.native()));
      }
      auto bytes = kelvo::read_file(p);
      if (!bytes) return kelvo::fail(std::move(bytes.error()).context(fmt::format("lettura {}", p.string())));
      files.push_back(FileEntry{std::move(key), std::move(*bytes)});
    }
  }
  // Directory iteration order is unspecified; sorting fixes the entry order and brings equal keys
  // together, which std::unique needs.
  std::sort(files.begin(), files.end(), [](const FileEntry& a, const FileEntry& b) { return a.key < b.key; });
  // Overlapping subdirectories name a file twice: keep it once.
  files.erase(std::unique(files.begin(), files.end(), [](const FileEntry& a, const FileEntry& b) { return a.key == b.key; }),
              files.end());
  return files;
}

kelvo::Result<std::size_t> pack_dir(const fs::path& root, const fs::path& out, const PackOptions& options,
                                    const std::vector<fs::path>& only) {
  // Passing `out` as the exclusion keeps an earlier bundle inside `root` from being packed into
  // the new one.
  auto files = collect(root, only, out);
  if (!files) return std::unexpected(std::move(files.error()));
  auto bytes = build(*files, options);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (auto w = kelvo::write_file_atomic(out, *bytes, {.mode = std::nullopt, .sync = true}); !w) {
    return kelvo::fail(std::move(w.error()).context(fmt::format("scrittura {}", out.string())));
  }
  return files->size();
}

kelvo::Result<vfs::Key> load_key(const std::optional<std::string>& hex, const std::optional<fs::path>& file) {
  // An explicit key wins over a key file, and the built-in key is used only when neither is given.
  if (hex) return vfs::parse_hex_key(*hex);
  if (file) {
    auto text = kelvo::read_text_file(*file);
    if (!text) return kelvo::fail(std::move(text.error()).context(fmt::format("lettura {}", file->string())));
    return vfs::parse_hex_key(*text);
  }
  auto builtin = vfs::builtin_key();
  if (!builtin) return kelvo::fail("la chiave incorporata non è valida");
  return *builtin;
}

}  // namespace kbundle
