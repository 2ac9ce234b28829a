/*
 * Turns text into byte vectors, writes them to disk and produces bundles in two ways. `packed`
 * goes through the shared bundle helper, while `RawBundle` lays out header, data and index itself,
 * so a test can choose header fields and index bytes that do not agree. Failures are reported to
 * GoogleTest.
 */
#pragma once
// Fixtures shared by the bundle and mount tests: file helpers and raw bundles
// assembled field by field.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "kbundle/writer.hpp"
#include "kelvo/base/file.hpp"
#include "kelvo/testing/bundle.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "kelvo/vfs/bundle.hpp"
#include "kelvo/vfs/zstd.hpp"

namespace vfs_test {

namespace fs = std::filesystem;

// A literal passed here ends at its first zero byte, because the conversion to string_view
// measures it that way.
inline vfs::Bytes bytes_of(std::string_view s) { return vfs::Bytes(s.begin(), s.end()); }
inline std::string text_of(const vfs::Bytes& b) { return std::string(b.begin(), b.end()); }

using kelvo::testing::TempDir;

inline void put(const fs::path& p, const vfs::Bytes& content) {
  fs::create_directories(p.parent_path());
  // ASSERT_TRUE leaves only this function: the test is marked as failed, but its body goes on
  // after the call.
  ASSERT_TRUE(kelvo::write_file_atomic(p, content, {.mode = std::nullopt, .sync = false}).has_value()) << p;
}
inline void put(const fs::path& p, std::string_view content) { put(p, bytes_of(content)); }

using kelvo::testing::CwdGuard;
using EnvGuard = kelvo::testing::ScopedEnv;

inline vfs::Bytes packed(const std::vector<kbundle::FileEntry>& files, std::optional<vfs::Key> key = {}) {
  auto b = kelvo::testing::bundle_bytes(files, key);
  // ADD_FAILURE rather than an ASSERT, which cannot return a value; the caller goes on with empty
  // bytes.
  if (!b) ADD_FAILURE() << b.error().chain();
  return b ? *b : vfs::Bytes{};
}

// A plain bundle assembled by hand: the header, `data` at offset 56, then the
// stored index (the raw entries zstd-compressed, unless `stored_index` is given).
struct RawBundle {
  vfs::BundleHeader header;
  vfs::Bytes data;
  std::vector<kbundle::RawEntry> entries;
  std::optional<vfs::Bytes> stored_index;

  vfs::Bytes build() const {
    vfs::Bytes index = stored_index ? *stored_index : vfs::zstd_compress(kbundle::encode_index(entries), 3);
    vfs::BundleHeader h = header;
    const std::size_t index_at = vfs::BUNDLE_HEADER_LEN + data.size();
    // Filled in only when both fields are zero, so a test that sets either one keeps its own
    // values, even wrong ones. With 10 bytes of data the index lands at 56 + 10 = 66.
    if (h.index_offset == 0 && h.index_len == 0 && !index.empty()) {
      h.index_offset = index_at;
      h.index_len = index.size();
    }
    vfs::Bytes out(index_at + index.size());
    auto raw = h.encode();
    std::copy(raw.begin(), raw.end(), out.begin());
    std::copy(data.begin(), data.end(), out.begin() + vfs::BUNDLE_HEADER_LEN);
    std::copy(index.begin(), index.end(), out.begin() + static_cast<std::ptrdiff_t>(index_at));
    return out;
  }
};

}  // namespace vfs_test
