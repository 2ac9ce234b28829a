/*
 * Turns input of any length into a BLAKE3 digest, a keyed digest or a derived key. Input gathers
 * in one open chunk; once more input follows a full chunk, its chaining value goes onto a stack
 * that holds one value per complete subtree and merges them as the chunk count grows. With a SIMD
 * backend, long runs of chunks bypass the open chunk and are reduced to one subtree value at a
 * time. Finalizing folds the open chunk and the stack into the root and leaves the hasher
 * unchanged, so more input may follow. The chosen backend is one process-wide atomic, read at the
 * start of each update.
 */
#include "kelvo/base/blake3.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "blake3_impl.hpp"

namespace kelvo::blake3 {

using detail::CHUNK_END;
using detail::CHUNK_START;
using detail::DERIVE_KEY_CONTEXT;
using detail::DERIVE_KEY_MATERIAL;
using detail::IV;
using detail::KEYED_HASH;
using detail::PARENT;
using detail::ROOT;

namespace {

using Words8 = std::array<std::uint32_t, 8>;
using Words16 = std::array<std::uint32_t, 16>;

// Word i of the next round's message is word MSG_PERMUTATION[i] of the current one, so word 2
// moves to place 0 after the first round.
constexpr std::array<std::uint8_t, 16> MSG_PERMUTATION = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};

// Mixes two message words into four state words; the additions wrap modulo 2^32. Any SIMD backend
// has to rotate by the same 16, 12, 8 and 7 bits to give the same hash.
inline void g(Words16& s, int a, int b, int c, int d, std::uint32_t mx, std::uint32_t my) {
  s[a] = s[a] + s[b] + mx;
  s[d] = std::rotr(s[d] ^ s[a], 16);
  s[c] = s[c] + s[d];
  s[b] = std::rotr(s[b] ^ s[c], 12);
  s[a] = s[a] + s[b] + my;
  s[d] = std::rotr(s[d] ^ s[a], 8);
  s[c] = s[c] + s[d];
  s[b] = std::rotr(s[b] ^ s[c], 7);
}

// The first four calls mix the columns of the 4x4 state, the last four its diagonals. Calls within
// a group touch separate words, but the diagonals need the finished columns.
inline void round_fn(Words16& s, const Words16& m) {
  g(s, 0, 4, 8, 12, m[0], m[1]);
  g(s, 1, 5, 9, 13, m[2], m[3]);
  g(s, 2, 6, 10, 14, m[4], m[5]);
  g(s, 3, 7, 11, 15, m[6], m[7]);
  g(s, 0, 5, 10, 15, m[8], m[9]);
  g(s, 1, 6, 11, 12, m[10], m[11]);
  g(s, 2, 7, 8, 13, m[12], m[13]);
  g(s, 3, 4, 9, 14, m[14], m[15]);
}

// Returns all 16 words: the first eight are the chaining value, and only root output uses the
// rest. The 64-bit counter is split over state words 12 and 13, low half first.
Words16 compress(const Words8& cv, const Words16& block, std::uint64_t counter, std::uint32_t block_len,
                 std::uint32_t flags) {
  Words16 s = {cv[0], cv[1], cv[2], cv[3], cv[4], cv[5], cv[6], cv[7],
               IV[0], IV[1], IV[2], IV[3], static_cast<std::uint32_t>(counter),
               static_cast<std::uint32_t>(counter >> 32), block_len, flags};
  Words16 m = block;
  for (int r = 0; r < 7; ++r) {
    round_fn(s, m);
    if (r == 6) break;
    Words16 p;
    // Permuted into a second array, because doing it in place would overwrite words that are still
    // to be read.
    for (std::size_t i = 0; i < 16; ++i) p[i] = m[MSG_PERMUTATION[i]];
    m = p;
  }
  for (std::size_t i = 0; i < 8; ++i) {
    // The lower half has to take the upper half before the chaining value is mixed into the
    // latter.
    s[i] ^= s[i + 8];
    s[i + 8] ^= cv[i];
  }
  return s;
}

// Assembles little-endian words byte by byte, so neither the host's byte order nor the alignment
// matters. It reads a whole 64-byte block, so a short one must already be padded with zeros.
Words16 block_words(const std::uint8_t* bytes) {
  Words16 w;
  for (std::size_t i = 0; i < 16; ++i) {
    const std::uint8_t* p = bytes + 4 * i;
    w[i] = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  }
  return w;
}

Words8 first8(const Words16& w) {
  Words8 out;
  std::copy_n(w.begin(), 8, out.begin());
  return out;
}

Words8 key_words(const Key& key) {
  Words8 w;
  for (std::size_t i = 0; i < 8; ++i) {
    const std::uint8_t* p = key.data() + 4 * i;
    w[i] = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
  }
  return w;
}

// Little-endian like block_words, so two stored chaining values side by side can be read back
// directly as a parent's message block.
void store_words(const Words8& w, std::uint8_t* out) {
  for (std::size_t i = 0; i < 8; ++i) {
    for (std::size_t b = 0; b < 4; ++b) out[4 * i + b] = static_cast<std::uint8_t>(w[i] >> (8 * b));
  }
}

Words8 load_words(const std::uint8_t* p) {
  Words8 w;
  for (std::size_t i = 0; i < 8; ++i) {
    w[i] = static_cast<std::uint32_t>(p[4 * i]) | (static_cast<std::uint32_t>(p[4 * i + 1]) << 8) |
           (static_cast<std::uint32_t>(p[4 * i + 2]) << 16) | (static_cast<std::uint32_t>(p[4 * i + 3]) << 24);
  }
  return w;
}

bool cpu_has(Backend b) {
#if defined(__x86_64__) || defined(__i386__)
  // The first hash may come from a static initialiser, before the runtime's
  // own CPU probe has run.
  __builtin_cpu_init();
#endif
  switch (b) {
    case Backend::portable:
      return true;
#if defined(__x86_64__) || defined(__i386__)
    case Backend::sse41:
      return __builtin_cpu_supports("sse4.1");
    case Backend::avx2:
      return __builtin_cpu_supports("avx2");
    case Backend::avx512:
      // The remainder of a batch goes to the AVX2 code.
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2");
#else
    // On other processors each backend but the portable one is reported as unsupported.
    default:
      return false;
#endif
  }
  return false;
}

Backend best_backend() {
  // Widest first, as the first supported backend wins.
  for (Backend b : {Backend::avx512, Backend::avx2, Backend::sse41}) {
    if (cpu_has(b)) return b;
  }
  return Backend::portable;
}

// A function-local static is set up on first use and by one thread only, so hashing works even
// from another file's static initialiser.
std::atomic<Backend>& chosen_backend() {
  static std::atomic<Backend> chosen{best_backend()};
  return chosen;
}

// The side-by-side compression of the chosen backend; none for the portable
// backend, which keeps to one chunk at a time.
detail::HashManyFn hash_many_fn() {
  switch (chosen_backend().load(std::memory_order_relaxed)) {
    case Backend::avx512:
      return detail::hash_many_avx512;
    case Backend::avx2:
      return detail::hash_many_avx2;
    case Backend::sse41:
      return detail::hash_many_sse41;
    case Backend::portable:
      break;
  }
  return nullptr;
}

// Subtrees up to this many chunks are compressed level by level in one
// buffer; larger ones split in halves first.
constexpr std::size_t SUBTREE_BATCH = 64;

// Chaining value of a complete subtree of n chunks that starts at chunk number `counter`. n must
// be a power of two, or the halving would lose chunks: 256 chunks split into two times 128, then
// into four batches of 64. The result is never a root, as ROOT is not set here.
Words8 subtree_cv(detail::HashManyFn many, const std::uint8_t* input, std::uint64_t n, std::uint64_t counter,
                  const Words8& key, std::uint32_t flags) {
  if (n > SUBTREE_BATCH) {
    const std::uint64_t half = n / 2;
    const Words8 left = subtree_cv(many, input, half, counter, key, flags);
    const Words8 right = subtree_cv(many, input + half * CHUNK_LEN, half, counter + half, key, flags);
    Words16 block;
    std::copy(left.begin(), left.end(), block.begin());
    std::copy(right.begin(), right.end(), block.begin() + 8);
    return first8(compress(key, block, 0, BLOCK_LEN, flags | PARENT));
  }
  const std::uint8_t* inputs[SUBTREE_BATCH];
  // Chaining values of one level, then of the next; a parent reads two
  // neighbours (64 bytes) as its block.
  std::uint8_t cvs[2][SUBTREE_BATCH * OUT_LEN];
  for (std::size_t i = 0; i < n; ++i) inputs[i] = input + i * CHUNK_LEN;
  // Chunk level: each input is a whole chunk with its own counter, and its first and last blocks
  // get the start and end flags.
  many(inputs, n, CHUNK_LEN / BLOCK_LEN, key, counter, true, flags, CHUNK_START, CHUNK_END, cvs[0]);
  int level = 0;
  // The two buffers swap roles at each level, so parents never overwrite values still to be read.
  // With n = 4, four values in cvs[0] give two in cvs[1], then one in cvs[0], where the result is
  // read. With n = 1 the loop is skipped.
  for (; n > 1; n /= 2, level ^= 1) {
    for (std::size_t i = 0; i < n / 2; ++i) inputs[i] = cvs[level] + i * 2 * OUT_LEN;
    // A parent is a single block with counter 0 and no start or end flag, hence the fixed counter
    // and the zeros.
    many(inputs, n / 2, 1, key, 0, false, flags | PARENT, 0, 0, cvs[level ^ 1]);
  }
  return load_words(cvs[level]);
}

}  // namespace

namespace detail {

// Hashes the inputs one after another, each `blocks` full blocks long and each starting from
// `key`. With blocks = 1 the same block gets both the start and the end flags.
void hash_many_portable(const std::uint8_t* const* inputs, std::size_t n, std::size_t blocks,
                        const std::array<std::uint32_t, 8>& key, std::uint64_t counter, bool increment_counter,
                        std::uint32_t flags, std::uint32_t flags_start, std::uint32_t flags_end, std::uint8_t* out) {
  for (std::size_t i = 0; i < n; ++i) {
    Words8 cv = key;
    for (std::size_t b = 0; b < blocks; ++b) {
      std::uint32_t block_flags = flags;
      if (b == 0) block_flags |= flags_start;
      if (b + 1 == blocks) block_flags |= flags_end;
      cv = first8(compress(cv, block_words(inputs[i] + b * BLOCK_LEN), counter, BLOCK_LEN, block_flags));
    }
    store_words(cv, out + i * OUT_LEN);
    if (increment_counter) ++counter;
  }
}

}  // namespace detail

bool backend_supported(Backend backend) { return cpu_has(backend); }

Backend active_backend() { return chosen_backend().load(std::memory_order_relaxed); }

// An unsupported backend leaves the choice as it was. An update already running keeps the function
// it fetched; hashers hold plain words, so they can go on under another backend.
bool set_backend(Backend backend) {
  if (!cpu_has(backend)) return false;
  chosen_backend().store(backend, std::memory_order_relaxed);
  return true;
}

// The last compression of a node, kept unfinished so the root can be
// recompressed with ROOT and any output block counter.
struct Hasher::Output {
  // The chunk's running chaining value, or the key words for a parent.
  Words8 input_cv;
  Words16 block;
  // The chunk's index, or 0 for a parent; root_bytes counts output blocks in its place.
  std::uint64_t counter;
  std::uint32_t block_len;
  std::uint32_t flags;

  Words8 chaining_value() const { return first8(compress(input_cv, block, counter, block_len, flags)); }

  // Each compression yields 64 bytes, so 100 bytes take two: all of block 0 and 36 bytes of block
  // 1. A shorter output is therefore a prefix of a longer one.
  void root_bytes(std::span<std::uint8_t> out) const {
    std::uint64_t block_counter = 0;
    std::size_t pos = 0;
    while (pos < out.size()) {
      Words16 w = compress(input_cv, block, block_counter, block_len, flags | ROOT);
      for (std::size_t i = 0; i < 16 && pos < out.size(); ++i) {
        for (int b = 0; b < 4 && pos < out.size(); ++b) out[pos++] = static_cast<std::uint8_t>(w[i] >> (8 * b));
      }
      ++block_counter;
    }
  }
};

Hasher::Hasher() : Hasher(IV, 0) {}

// chunk_ is built from the parameter rather than from key_, so it does not depend on the order in
// which the members are initialised.
Hasher::Hasher(const std::array<std::uint32_t, 8>& key, std::uint32_t flags)
    : key_(key), chunk_(new_chunk(key, 0, flags)), flags_(flags) {}

Hasher Hasher::keyed(const Key& key) { return Hasher(key_words(key), KEYED_HASH); }

// Two stages: the context is hashed under its own flag, and that digest becomes the key for the
// material passed to update later.
Hasher Hasher::derive_key(std::string_view context) {
  Hasher ctx(IV, DERIVE_KEY_CONTEXT);
  ctx.update(context);
  Key context_key = ctx.finalize();
  return Hasher(key_words(context_key), DERIVE_KEY_MATERIAL);
}

// Each chunk starts from the key, not from the chunk before it; this is what lets chunks be
// compressed side by side.
Hasher::ChunkState Hasher::new_chunk(const std::array<std::uint32_t, 8>& key, std::uint64_t counter,
                                     std::uint32_t flags) {
  ChunkState c;
  c.cv = key;
  c.counter = counter;
  c.flags = flags;
  return c;
}

// The caller must not pass more than the chunk still has room for; nothing here checks CHUNK_LEN.
void Hasher::chunk_update(ChunkState& c, std::span<const std::uint8_t> input) {
  while (!input.empty()) {
    // A full block is compressed only once more input shows it is not the last.
    if (c.block_len == BLOCK_LEN) {
      std::uint32_t start = c.blocks_compressed == 0 ? CHUNK_START : 0;
      c.cv = first8(compress(c.cv, block_words(c.block.data()), c.counter, BLOCK_LEN, c.flags | start));
      ++c.blocks_compressed;
      // Cleared so that a short last block is padded with zeros.
      c.block.fill(0);
      c.block_len = 0;
    }
    // With 60 bytes held and 10 coming in, 4 fill the block, and the next turn compresses it and
    // stores the other 6.
    std::size_t take = std::min(BLOCK_LEN - c.block_len, input.size());
    std::memcpy(c.block.data() + c.block_len, input.data(), take);
    c.block_len = static_cast<std::uint8_t>(c.block_len + take);
    input = input.subspan(take);
  }
}

// Works on the last block, full or not, and leaves the chunk as it is. A chunk of one block or
// less gets both CHUNK_START and CHUNK_END.
Hasher::Output Hasher::chunk_output(const ChunkState& c) {
  std::uint32_t start = c.blocks_compressed == 0 ? CHUNK_START : 0;
  return Output{c.cv, block_words(c.block.data()), c.counter, c.block_len, c.flags | start | CHUNK_END};
}

// The children's values form the message, left one first, and the key words serve as the input
// chaining value.
Hasher::Output Hasher::parent_output(const std::array<std::uint32_t, 8>& left, const std::array<std::uint32_t, 8>& right,
                                     const std::array<std::uint32_t, 8>& key, std::uint32_t flags) {
  Words16 block;
  std::copy(left.begin(), left.end(), block.begin());
  std::copy(right.begin(), right.end(), block.begin() + 8);
  return Hasher::Output{key, block, 0, static_cast<std::uint32_t>(BLOCK_LEN), flags | PARENT};
}

// total_chunks counts the chunks up to and including this subtree, which has 2^level of them. It
// must not be 0, or the loop would not end. Adding chunk 4 (binary 100, level 0) merges twice and
// leaves one value; a subtree of 4 chunks that brings the total to 8 merges once.
void Hasher::add_subtree_cv(std::array<std::uint32_t, 8> cv, std::uint64_t total_chunks, unsigned level) {
  // Each trailing zero bit of the chunk count above the subtree's own level
  // closes one more complete subtree.
  total_chunks >>= level;
  while ((total_chunks & 1) == 0) {
    // The popped value covers earlier input, so it is the left child.
    cv = parent_output(cv_stack_[--cv_stack_len_], cv, key_, flags_).chaining_value();
    total_chunks >>= 1;
  }
  cv_stack_[cv_stack_len_++] = cv;
}

Hasher& Hasher::update(std::span<const std::uint8_t> input) {
  const detail::HashManyFn many = hash_many_fn();
  while (!input.empty()) {
    // A full chunk is closed only when more input arrives: until then it may be the last one,
    // which finalize has to finish itself.
    if (chunk_.len() == CHUNK_LEN) {
      Words8 cv = chunk_output(chunk_).chaining_value();
      std::uint64_t total = chunk_.counter + 1;
      add_subtree_cv(cv, total, 0);
      chunk_ = new_chunk(key_, total, flags_);
    }
    if (many && chunk_.len() == 0 && input.size() > CHUNK_LEN) {
      // The largest complete subtree that starts here (its size divides the
      // chunk count so far) and leaves at least one byte for the chunk state:
      // the last chunk is only finished by finalize.
      const std::uint64_t counter = chunk_.counter;
      // Exactly 10 chunks from counter 0: (10240 - 1) / 1024 = 9 gives n = 8. The next turn takes
      // 1 more, and the tenth goes to the chunk state.
      std::uint64_t n = std::bit_floor((input.size() - 1) / CHUNK_LEN);
      // The lowest set bit of the counter is the largest subtree that may start here: at chunk 6
      // that is 2 chunks.
      if (counter != 0) n = std::min(n, counter & (~counter + 1));
      const Words8 cv = subtree_cv(many, input.data(), n, counter, key_, flags_);
      // n is a power of two, so its trailing zeros are the subtree's level: 3 for 8 chunks.
      add_subtree_cv(cv, counter + n, static_cast<unsigned>(std::countr_zero(n)));
      chunk_ = new_chunk(key_, counter + n, flags_);
      input = input.subspan(n * CHUNK_LEN);
      continue;
    }
    std::size_t take = std::min(CHUNK_LEN - chunk_.len(), input.size());
    chunk_update(chunk_, input.first(take));
    input = input.subspan(take);
  }
  return *this;
}

Hasher& Hasher::update(std::string_view input) {
  return update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
}

// Goes from the top of the stack, the most recent and smallest subtree, down to the oldest, each
// entry being the left sibling of what has been folded so far. After three chunks the stack holds
// the value of the first two, and one parent joins it to the open third. With an empty stack the
// open chunk itself is the root. Only the last output gets ROOT, in root_bytes.
void Hasher::finalize(std::span<std::uint8_t> out) const {
  Output output = chunk_output(chunk_);
  for (std::size_t i = cv_stack_len_; i > 0; --i) {
    output = parent_output(cv_stack_[i - 1], output.chaining_value(), key_, flags_);
  }
  output.root_bytes(out);
}

Hash Hasher::finalize() const {
  Hash h;
  finalize(std::span<std::uint8_t>(h));
  return h;
}

Hash hash(std::span<const std::uint8_t> input) { return Hasher().update(input).finalize(); }
Hash hash(std::string_view input) { return Hasher().update(input).finalize(); }
Hash keyed_hash(const Key& key, std::span<const std::uint8_t> input) {
  return Hasher::keyed(key).update(input).finalize();
}
Key derive_key(std::string_view context, std::span<const std::uint8_t> material) {
  return Hasher::derive_key(context).update(material).finalize();
}
Key derive_key(std::string_view context, std::string_view material) {
  return Hasher::derive_key(context).update(material).finalize();
}

}  // namespace kelvo::blake3
