#include "kelvo/vfs/zstd.hpp"

#include <zstd.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

namespace vfs {

namespace {

struct DctxFree {
  void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};

// One decompression context per thread, reset per call: creating one costs
// more than decoding a small entry.
ZSTD_DCtx* thread_dctx() {
  thread_local std::unique_ptr<ZSTD_DCtx, DctxFree> ctx(ZSTD_createDCtx());
  if (ctx) ZSTD_DCtx_reset(ctx.get(), ZSTD_reset_session_only);
  return ctx.get();
}

kelvo::Error zstd_error(std::size_t code) { return kelvo::Error(std::string(ZSTD_getErrorName(code))); }

// Room reserved ahead from what a frame header claims: never more than this,
// since the claim is as untrusted as the rest of the data.
constexpr std::size_t MAX_RESERVE = 64u << 20;
constexpr std::size_t STEP = 128u << 10;

}  // namespace

kelvo::Result<std::uint64_t> zstd_decompress_into(std::span<const std::uint8_t> input, Bytes& out,
                                                  std::size_t keep) {
  out.clear();
  if (input.empty()) return kelvo::fail("no zstd frame in empty input");
  ZSTD_DCtx* dctx = thread_dctx();
  if (dctx == nullptr) return kelvo::fail("zstd: out of memory");

  unsigned long long declared = ZSTD_getFrameContentSize(input.data(), input.size());
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != ZSTD_CONTENTSIZE_ERROR) {
    out.reserve(static_cast<std::size_t>(std::min<unsigned long long>({declared, keep, MAX_RESERVE})));
  }

  ZSTD_inBuffer in{input.data(), input.size(), 0};
  std::uint64_t total = 0;
  std::array<std::uint8_t, 16 * 1024> discard{};
  std::size_t last = 0;
  for (;;) {
    // Decode straight into the kept buffer while it may grow; past `keep`
    // into a scratch buffer that is only counted.
    std::size_t kept = out.size();
    ZSTD_outBuffer ob{};
    bool keeping = kept < keep;
    if (keeping) {
      std::size_t room = std::min(keep - kept, std::max(STEP, out.capacity() - kept));
      out.resize(kept + room);
      ob = ZSTD_outBuffer{out.data() + kept, room, 0};
    } else {
      ob = ZSTD_outBuffer{discard.data(), discard.size(), 0};
    }
    last = ZSTD_decompressStream(dctx, &ob, &in);
    if (keeping) out.resize(kept + ob.pos);
    if (ZSTD_isError(last)) {
      out.clear();
      return std::unexpected(zstd_error(last));
    }
    total += ob.pos;
    if (in.pos == in.size) {
      // A frame just ended with nothing after it: done. Calling again would
      // start a new frame and ask for its header.
      if (last == 0) break;
      // Inside a frame with the output not filled: nothing more will come.
      if (ob.pos < ob.size) break;
    }
  }
  if (last != 0) {
    out.clear();
    return kelvo::fail("zstd stream ends inside a frame");
  }
  return total;
}

kelvo::Result<Bytes> zstd_decompress(std::span<const std::uint8_t> input) {
  Bytes out;
  auto n = zstd_decompress_into(input, out, SIZE_MAX);
  if (!n) return std::unexpected(std::move(n.error()));
  return out;
}

Bytes zstd_compress(std::span<const std::uint8_t> input, int level) {
  Bytes out(ZSTD_compressBound(input.size()));
  std::size_t n = ZSTD_compress(out.data(), out.size(), input.data(), input.size(), level);
  // Only a bad level can fail with a buffer of the bound's size; clamp instead.
  if (ZSTD_isError(n)) n = ZSTD_compress(out.data(), out.size(), input.data(), input.size(), 1);
  out.resize(n);
  return out;
}

}  // namespace vfs
