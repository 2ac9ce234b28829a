/*
 * Checks BLAKE3 hashing, Ed25519 signatures and random bytes. BLAKE3 digests are compared with the
 * output of the b3sum program, run as a child process, so b3sum must be on the PATH for those
 * tests. The vector code is also held against the portable code, through the public hasher and by
 * calling the kernels directly. The active backend is state shared by the whole process:
 * for_each_backend switches it around a callback and puts it back. Ed25519 is checked against RFC
 * 8032 vectors and against keys of small order.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../src/blake3_impl.hpp"
#include "kelvo/base/blake3.hpp"
#include "kelvo/base/ed25519.hpp"
#include "kelvo/base/random.hpp"
#include "kelvo/testing/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// Writes two lowercase digits per byte, high half first (0xAF gives "af"), the form that b3sum
// prints and the RFC table uses, so results compare as plain strings.
std::string hex(std::span<const std::uint8_t> b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (auto x : b) {
    s += digits[x >> 4];
    s += digits[x & 15];
  }
  return s;
}

std::vector<std::uint8_t> unhex(std::string_view h) {
  std::vector<std::uint8_t> out;
  // Reads two digits at a time; the bound i + 1 < size leaves out an odd last digit. Empty text
  // gives an empty vector, which the first RFC case needs for its empty message.
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> unhex_array(std::string_view h) {
  auto v = unhex(h);
  std::array<std::uint8_t, N> a{};
  // This check does not stop the test, so the copy below is bounded by the shorter length and any
  // bytes left over stay zero.
  EXPECT_EQ(v.size(), N);
  std::copy_n(v.begin(), std::min(N, v.size()), a.begin());
  return a;
}

// Runs a program with an argument vector, feeding `input` on its standard
// input, and returns its standard output.
std::string run(std::vector<std::string> argv, std::span<const std::uint8_t> input) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return "pipe failed";
  pid_t pid = ::fork();
  // The child has to close its own copies of the pipe ends after dup2. If it kept in[1] open, its
  // standard input would never reach end of file and b3sum would wait for ever.
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[0]); ::close(in[1]); ::close(out[0]); ::close(out[1]);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    // execvp needs a null pointer after the last argument. If the program cannot be started, the
    // child exits with 127 and prints nothing, so the caller gets an empty string and its
    // comparison fails.
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  std::size_t off = 0;
  // A pipe may take fewer bytes than offered, so the loop goes on from the offset reached. All
  // input is written before any output is read; that works here because b3sum prints its short
  // digest only after reading its input to the end.
  while (off < input.size()) {
    ssize_t n = ::write(in[1], input.data() + off, input.size() - off);
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
  ::close(in[1]);
  std::string result;
  char buf[4096];
  // read returns 0 only when no write end is open any more, which is why the parent closes its
  // copy of out[1] before it gets here.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) result.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  while (!result.empty() && (result.back() == '\n' || result.back() == ' ')) result.pop_back();
  // b3sum ends its digest with a newline; with that stripped, the text can equal the result of
  // hex().
  return result;
}

std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  // 251 is prime, so the pattern does not repeat in step with 64-byte blocks or 1024-byte chunks.
  // The second chunk starts with 1024 % 251 = 20 rather than 0, so mixing up chunks changes the
  // input seen by the hash.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i % 251);
  return v;
}

// Lengths on both sides of block, chunk and tree-level boundaries, and long
// enough for every subtree size the vector code compresses in one batch.
const std::vector<std::size_t> kLengths = {0,     1,     63,    64,    65,    1023,   1024,    1025,     2048,
                                           2049,  3072,  3073,  4096,  4097,  5120,   5121,    8192,     8193,
                                           16384, 31744, 65537, 102400, 1 << 20, (1 << 20) + 1, 9 << 20};

// Portable has to stay first: the random-input test takes its expected digests from the portable
// pass and compares the later backends with them.
constexpr kelvo::blake3::Backend kBackends[] = {kelvo::blake3::Backend::portable, kelvo::blake3::Backend::sse41,
                                                kelvo::blake3::Backend::avx2, kelvo::blake3::Backend::avx512};

const char* backend_name(kelvo::blake3::Backend b) {
  switch (b) {
    case kelvo::blake3::Backend::portable: return "portable";
    case kelvo::blake3::Backend::sse41: return "sse4.1";
    case kelvo::blake3::Backend::avx2: return "avx2";
    case kelvo::blake3::Backend::avx512: return "avx512";
  }
  return "?";
}

// Runs `f` with each backend this CPU has pinned in turn; the start-up choice
// comes back afterwards.
template <class F>
void for_each_backend(F&& f) {
  const auto before = kelvo::blake3::active_backend();
  for (auto b : kBackends) {
    // set_backend returns false for a backend that cannot be used here, and the callback is then
    // skipped, so a machine without AVX-512 still passes.
    if (!kelvo::blake3::set_backend(b)) continue;
    // Adds the backend name to any failure reported inside f; the trace ends with this loop pass.
    SCOPED_TRACE(backend_name(b));
    f(b);
  }
  // Without this, later tests in the same process would run on whichever backend was set last.
  kelvo::blake3::set_backend(before);
}

TEST(Blake3, MatchesB3sumAcrossBoundaries) {
  for (std::size_t n : kLengths) {
    auto data = pattern(n);
    // b3sum runs once per length, outside the backend loop, so all backends are held to the same
    // answer.
    std::string expect = run({"b3sum", "--no-names"}, data);
    // Extended output: the first 32 bytes are the hash, the rest follow on.
    std::string expect_xof = run({"b3sum", "--no-names", "--length", "131"}, data);
    for_each_backend([&](auto) {
      EXPECT_EQ(hex(kelvo::blake3::hash(data)), expect) << "length " << n;
      // 131 bytes are two full 64-byte output blocks and 3 bytes more (2 * 64 + 3), so the output
      // crosses block boundaries and ends inside a block.
      std::vector<std::uint8_t> xof(131);
      kelvo::blake3::Hasher().update(data).finalize(xof);
      EXPECT_EQ(hex(xof), expect_xof) << "length " << n;
    });
  }
}

TEST(Blake3, KeyedAndDeriveKeyMatchB3sum) {
  kelvo::blake3::Key key{};
  // Fills the 32 key bytes with 0xA0 to 0xBF, all different, so a key loaded in the wrong byte
  // order would change the result.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xA0 + i);
  const std::string context = "kelvo-dawn 2026-12-17 test context";
  kelvo::testing::TempDir dir;
  for (std::size_t n : kLengths) {
    auto data = pattern(n);
    // b3sum reads the key from standard input and hashes the named file.
    auto file = dir / "input";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before b3sum opens it. Each length truncates and rewrites the same file.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(n));
    std::string keyed = run({"b3sum", "--no-names", "--keyed", file.string()}, key);
    // The context travels as an argument, which leaves standard input free for the data, unlike
    // the keyed run above.
    std::string derived = run({"b3sum", "--no-names", "--derive-key", context}, data);
    for_each_backend([&](auto) {
      EXPECT_EQ(hex(kelvo::blake3::keyed_hash(key, data)), keyed) << "length " << n;
      EXPECT_EQ(hex(kelvo::blake3::derive_key(context, data)), derived) << "length " << n;
    });
  }
}

// The vector backends against the portable one on random inputs fed in random
// pieces (so subtrees start at every kind of chunk count), in all three modes,
// with outputs of random length.
TEST(Blake3, VectorBackendsAgreeWithPortableOnRandomInputs) {
  // The fixed seed gives the same inputs, cuts and keys on each run, so a failure can be repeated.
  std::mt19937_64 rng(20261217);
  const std::string context = "kelvo-dawn 2026-12-17 differential";
  for (int round = 0; round < 60; ++round) {
    // Mostly short inputs, some of several hundred chunks.
    const std::size_t n = round % 6 == 0 ? rng() % (600 << 10) : rng() % (20 << 10);
    std::vector<std::uint8_t> data(n);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    std::vector<std::size_t> cuts;
    // Collects the end offset of each piece in rising order. A piece has at least one byte, so the
    // loop ends, and the last cut equals n. When n is 0 there are no cuts and the digest is that
    // of empty input.
    for (std::size_t at = 0; at < n;) {
      const std::size_t longest = rng() % 2 ? 64 : 200'000;
      at += std::min<std::size_t>(n - at, 1 + rng() % longest);
      cuts.push_back(at);
    }
    kelvo::blake3::Key key;
    for (auto& b : key) b = static_cast<std::uint8_t>(rng());
    const std::size_t out_len = 1 + rng() % 300;
    // The hasher is taken by value, so each call starts from a fresh state and replays the same
    // cuts; only the mode and the active backend differ between calls.
    auto digest = [&](kelvo::blake3::Hasher h) {
      std::size_t from = 0;
      for (std::size_t to : cuts) {
        h.update(std::span<const std::uint8_t>(data).subspan(from, to - from));
        from = to;
      }
      std::vector<std::uint8_t> out(out_len);
      h.finalize(out);
      return hex(out);
    };
    auto all_modes = [&] {
      return std::array<std::string, 3>{digest(kelvo::blake3::Hasher()), digest(kelvo::blake3::Hasher::keyed(key)),
                                        digest(kelvo::blake3::Hasher::derive_key(context))};
    };
    std::array<std::string, 3> expected;
    for_each_backend([&](kelvo::blake3::Backend b) {
      // The portable pass comes first in kBackends and fills expected; later passes only compare
      // with it.
      if (b == kelvo::blake3::Backend::portable) {
        expected = all_modes();
      } else {
        EXPECT_EQ(all_modes(), expected) << "length " << n << " in " << cuts.size() << " pieces";
      }
    });
  }
}

// The side-by-side kernels on their own, where whole-input tests cannot reach:
// block counters that carry into the high word within one batch, and every
// count of inputs around the vector widths.
TEST(Blake3, KernelsAgreeAtCounterCarriesAndOddCounts) {
  namespace d = kelvo::blake3::detail;
  std::vector<std::uint8_t> bytes(40 * 1024);
  std::mt19937_64 rng(5);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  std::vector<const std::uint8_t*> inputs;
  // Each pointer marks the start of one full 1024-byte chunk, 40 in all, matching the largest
  // count tried below.
  for (std::size_t i = 0; i < 40; ++i) inputs.push_back(bytes.data() + 1024 * i);
  const std::array<std::uint32_t, 8> key = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Fn {
    kelvo::blake3::Backend backend;
    d::HashManyFn fn;
  };
  const Fn vector_fns[] = {{kelvo::blake3::Backend::sse41, d::hash_many_sse41},
                           {kelvo::blake3::Backend::avx2, d::hash_many_avx2},
                           {kelvo::blake3::Backend::avx512, d::hash_many_avx512}};
  // From 0xFFFFFFFD the fourth input reaches 0x100000000, so the carry falls inside even a batch
  // of four. From 0x1FFFFFFFA the seventh input reaches 0x200000000, moving the high word from 1
  // to 2.
  for (std::uint64_t counter : {std::uint64_t{0}, std::uint64_t{0xFFFFFFFDu}, std::uint64_t{0x1FFFFFFFAull}}) {
    for (std::size_t n : {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 40}) {
      // With a single block, that block is both the first and the last of its input, so the start
      // and end flags meet on it; 16 blocks make a full chunk.
      for (std::size_t blocks : {1, 16}) {
        for (bool increment : {false, true}) {
          std::vector<std::uint8_t> expected(32 * n), got(32 * n);
          d::hash_many_portable(inputs.data(), n, blocks, key, counter, increment, 0, d::CHUNK_START, d::CHUNK_END,
                                expected.data());
          for (const Fn& f : vector_fns) {
            // The kernels are called directly here, without set_backend, so this check is what
            // keeps unsupported instructions from running.
            if (!kelvo::blake3::backend_supported(f.backend)) continue;
            f.fn(inputs.data(), n, blocks, key, counter, increment, 0, d::CHUNK_START, d::CHUNK_END, got.data());
            EXPECT_EQ(got, expected) << backend_name(f.backend) << " counter " << counter << " n " << n
                                     << " blocks " << blocks << " increment " << increment;
          }
        }
      }
    }
  }
}

TEST(Blake3, IncrementalUpdatesEqualOneShot) {
  auto data = pattern(9000);
  // Steps of 1 and 7 split blocks, 64 and 1024 match block and chunk sizes, and 4096 feeds several
  // chunks at once. The last piece is cut to fit: 9000 bytes in steps of 4096 end with 808.
  for (std::size_t step : {1, 7, 64, 1000, 1024, 4096}) {
    kelvo::blake3::Hasher h;
    for (std::size_t off = 0; off < data.size(); off += step) {
      h.update(std::span<const std::uint8_t>(data).subspan(off, std::min(step, data.size() - off)));
    }
    EXPECT_EQ(h.finalize(), kelvo::blake3::hash(data)) << "step " << step;
  }
  // finalize leaves the state usable.
  kelvo::blake3::Hasher h;
  h.update("ab");
  (void)h.finalize();
  h.update("c");
  EXPECT_EQ(h.finalize(), kelvo::blake3::hash(std::string_view("abc")));
}

// One signature case, with every field in hex: a 32-byte secret, the 32-byte public key, the
// message (possibly empty) and the 64-byte signature.
struct RfcCase {
  const char* secret;
  const char* pub;
  const char* message;
  const char* signature;
};

// RFC 8032, section 7.1, TEST 1 to 3.
const RfcCase kRfc[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
};

TEST(Ed25519, Rfc8032Vectors) {
  for (const auto& c : kRfc) {
    auto secret = unhex_array<32>(c.secret);
    auto msg = unhex(c.message);
    kelvo::ed25519::KeyPair pair(secret);
    EXPECT_EQ(hex(pair.public_key()), c.pub);
    auto sig = pair.sign(msg);
    EXPECT_EQ(hex(sig), c.signature);
    EXPECT_TRUE(kelvo::ed25519::verify(pair.public_key(), msg, sig));
    EXPECT_FALSE(kelvo::ed25519::is_small_order(pair.public_key()));

    auto other = msg;
    other.push_back(0);
    EXPECT_FALSE(kelvo::ed25519::verify(pair.public_key(), other, sig));
    auto bad = sig;
    // Byte 10 lies in R, the first 32 bytes of the signature, and byte 40 below lies in S, the
    // second half. The copy is taken anew in between, so each check sees one changed bit.
    bad[10] ^= 1;
    EXPECT_FALSE(kelvo::ed25519::verify(pair.public_key(), msg, bad));
    bad = sig;
    bad[40] ^= 1;
    EXPECT_FALSE(kelvo::ed25519::verify(pair.public_key(), msg, bad));
  }
}

TEST(Ed25519, SmallOrderKeysAreRefused) {
  // Encodings of the eight points of order 1, 2, 4 and 8, their sign-bit
  // twins and non-canonical forms (y + p).
  const char* small[] = {
      "0100000000000000000000000000000000000000000000000000000000000000",  // identity
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // order 2
      "0000000000000000000000000000000000000000000000000000000000000000",  // order 4
      "0000000000000000000000000000000000000000000000000000000000000080",  // order 4
      "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",  // order 8
      "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",  // order 8
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",  // order 8
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",  // order 8
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = p + 1
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = p
  };
  for (const char* h : small) EXPECT_TRUE(kelvo::ed25519::is_small_order(unhex_array<32>(h))) << h;

  // With the identity as key, R = identity and S = 0 satisfy the verification
  // equation for every message: the forgery the refusal exists for.
  auto identity = unhex_array<32>(small[0]);
  kelvo::ed25519::Signature forged{};
  // Points are encoded little-endian by their y, so a 1 followed by zeros is y = 1, the identity.
  // The second half stays zero and gives S = 0.
  forged[0] = 1;
  std::array<std::uint8_t, 32> nonce{};
  nonce.fill(0x5A);
  EXPECT_FALSE(kelvo::ed25519::verify(identity, nonce, forged));

  // Ordinary keys pass the check.
  for (int i = 0; i < 16; ++i) {
    auto pair = kelvo::ed25519::KeyPair::generate();
    // Stops the test if generation failed, because the lines below dereference the pair.
    ASSERT_TRUE(pair.has_value());
    EXPECT_FALSE(kelvo::ed25519::is_small_order(pair->public_key()));
    EXPECT_TRUE(kelvo::ed25519::verify(pair->public_key(), nonce, pair->sign(nonce)));
  }
}

TEST(Random, FillsAndDiffers) {
  std::set<std::array<std::uint8_t, 32>> seen;
  for (int i = 0; i < 8; ++i) {
    auto a = kelvo::random_array<32>();
    ASSERT_TRUE(a.has_value());
    seen.insert(*a);
  }
  // The set drops duplicates, so a size of 8 means that all eight draws differed; a chance repeat
  // among 32-byte values is negligible.
  EXPECT_EQ(seen.size(), 8u);
  std::vector<std::uint8_t> big(100000, 0);
  ASSERT_TRUE(kelvo::random_bytes(big).has_value());
  // Fails only if the whole buffer is still zero. A random fill holds about 100000 / 256, or
  // roughly 390, zero bytes.
  EXPECT_NE(std::count(big.begin(), big.end(), 0), 100000);
}

}  // namespace
