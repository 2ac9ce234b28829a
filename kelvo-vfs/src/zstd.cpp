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

// How far a frame's declared size is believed: at most this many times the
// frame's own length (well above what real assets compress by).
constexpr unsigned long long MAX_RATIO = 1024;
constexpr std::size_t STEP = 128u << 10;

}  // namespace

kelvo::Result<std::uint64_t> zstd_decompress_into(std::span<const std::uint8_t> input, Bytes& out,
                                                  std::size_t keep) {
  out.clear();
  if (input.empty()) return kelvo::fail("no zstd frame in empty input");
  ZSTD_DCtx* dctx = thread_dctx();
  if (dctx == nullptr) return kelvo::fail("zstd: out of memory");

  // Frames that declare their content size are decoded in one call straight
  // into their place: no window buffer, no copies. A declared size is as
  // untrusted as the rest, so it is believed only within what the caller keeps
  // and what the frame could plausibly expand to; anything else goes through
  // the streaming decoder from that frame on.
  std::size_t pos = 0;
  while (pos < input.size()) {
    std::span<const std::uint8_t> rest = input.subspan(pos);
    std::size_t frame_len = ZSTD_findFrameCompressedSize(rest.data(), rest.size());
    if (ZSTD_isError(frame_len)) break;
    unsigned long long declared = ZSTD_getFrameContentSize(rest.data(), frame_len);
    if (declared == ZSTD_CONTENTSIZE_UNKNOWN || declared == ZSTD_CONTENTSIZE_ERROR) break;
    std::size_t kept = out.size();
    if (declared > keep - kept || declared > static_cast<unsigned long long>(frame_len) * MAX_RATIO) break;
    out.resize(kept + static_cast<std::size_t>(declared));
    std::size_t n =
        ZSTD_decompressDCtx(dctx, out.data() + kept, static_cast<std::size_t>(declared), rest.data(), frame_len);
    if (ZSTD_isError(n)) {
      out.clear();
      return std::unexpected(zstd_error(n));
    }
    out.resize(kept + n);
    pos += frame_len;
  }
  if (pos == input.size()) return out.size();
  ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only);

  ZSTD_inBuffer in{input.data(), input.size(), pos};
  std::uint64_t total = out.size();
  std::array<std::uint8_t, 16 * 1024> discard{};
  std::size_t last = 0;
  for (;;) {
    // Decode straight into the kept buffer while it may grow; past `keep`
    // into a scratch buffer that is only counted.
    std::size_t kept = out.size();
    ZSTD_outBuffer ob{};
    bool keeping = kept < keep;
    if (keeping) {
      std::size_t room = std::min(keep - kept, std::max(STEP, kept));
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
