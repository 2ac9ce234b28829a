// Reading a compressed bundle entry (plain and encrypted) against reading the
// same bytes as a plain file from disk, and the counter mode against memcpy.
// The file is 1 MiB of terrain-like data: smooth 16-bit heights with noise.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>

#include "kbundle/writer.hpp"
#include "kelvo/base/file.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "kelvo/vfs/bundle.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* KEY = "assets/atlas/height/0/0/0_0.hgt";

// Members are destroyed in reverse order, so the open bundles go before `tmp`, which owns the
// directory their files are in. `tmp` must also stay ahead of `dir`, which is initialised from it.
struct Fixture {
  kelvo::testing::TempDir tmp{"kelvo-vfs-bench"};
  fs::path dir = tmp.path();
  vfs::Bytes content;
  vfs::Key key{};
  std::optional<vfs::Bundle> plain, encrypted;

  Fixture() {
    // The fixed seed gives the same content in every run, which keeps compressed sizes and timings
    // comparable.
    std::mt19937 rng(42);
    content.resize(1 << 20);
    for (std::size_t i = 0; i + 1 < content.size(); i += 2) {
      // The 1 MiB holds 524288 heights in rows of 512: byte offset 1026 is height 513, so x = 1
      // and y = 1.
      double x = static_cast<double>(i / 2 % 512), y = static_cast<double>(i / 2 / 512);
      // Heights stay between 1200 and 2807 (2000 plus or minus 800, plus noise of 0 to 7), well
      // within 16 bits.
      auto h = static_cast<std::uint16_t>(2000 + 800 * std::sin(x / 40) * std::cos(y / 55) + rng() % 8);
      content[i] = static_cast<std::uint8_t>(h);
      content[i + 1] = static_cast<std::uint8_t>(h >> 8);
    }
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 13 + 5);
    (void)kelvo::write_file_atomic(dir / "plain.hgt", content);
    for (bool enc : {false, true}) {
      kbundle::PackOptions opt;
      if (enc) opt.key = key;
      auto b = kbundle::build({{KEY, content}}, opt);
      fs::path p = dir / (enc ? "enc.bundle" : "plain.bundle");
      (void)kelvo::write_file_atomic(p, b.value());
      // The key is passed both times; a plain bundle does not need it and drops it.
      auto opened = vfs::Bundle::open(p, key);
      // Stops the run if the entry was stored uncompressed, because the read benchmarks would then
      // measure no decompression.
      if (!opened || !opened->entry(KEY)->compressed) std::abort();
      (enc ? encrypted : plain).emplace(std::move(*opened));
    }
  }
};

Fixture& fixture() {
  // Built on the first call. Each benchmark calls this before its timed loop, so the setup is not
  // measured.
  static Fixture f;
  return f;
}

void BM_BundleReadCompressed(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto b = f.plain->read(KEY);
    benchmark::DoNotOptimize(b);
  }
  // Throughput counts the unpacked content, not the stored bytes, so the figure compares directly
  // with the plain file read.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.content.size()));
  state.counters["stored_bytes"] = static_cast<double>(f.plain->entry(KEY)->stored_len);
}
BENCHMARK(BM_BundleReadCompressed);

void BM_BundleReadCompressedEncrypted(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    // Differs from the plain bundle read only by the deciphering, so the gap between the two is
    // the cost of encryption.
    auto b = f.encrypted->read(KEY);
    benchmark::DoNotOptimize(b);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.content.size()));
}
BENCHMARK(BM_BundleReadCompressedEncrypted);

// Baseline: the same bytes as a plain file (from the page cache).
void BM_BaselineReadFileFromDisk(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto b = kelvo::read_file(f.dir / "plain.hgt");
    benchmark::DoNotOptimize(b);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.content.size()));
}
BENCHMARK(BM_BaselineReadFileFromDisk);

void BM_Aes256Ctr(benchmark::State& state) {
  auto& f = fixture();
  // The cipher works in place, so it gets a copy; the shared fixture content must stay intact for
  // the other benchmarks.
  vfs::Bytes data = f.content;
  vfs::Iv iv{};
  for (auto _ : state) {
    // With the same key and counter start each time, a second pass undoes the first, so the buffer
    // alternates between enciphered and original bytes.
    vfs::aes256_ctr(f.key, iv, data);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  // The label records which implementation the processor check picks, since results from the two
  // are not comparable.
  state.SetLabel(vfs::detail::cpu_has_aes() ? "aes instructions, 8 blocks a step" : "portable, 4 blocks a step");
}
BENCHMARK(BM_Aes256Ctr);

void BM_BaselineMemcpy(benchmark::State& state) {
  auto& f = fixture();
  // Allocated outside the loop so that only the copy is timed.
  vfs::Bytes out(f.content.size());
  for (auto _ : state) {
    std::memcpy(out.data(), f.content.data(), out.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_BaselineMemcpy);

}  // namespace
