/*
 * Decodes variable-length integers, byte strings and text from a buffer through the Reader's
 * cursor, and writes and checks the four-byte little-endian length that precedes a frame.
 * take_string and take_bytes both build on take_sized, which reads a length and then steps over
 * that many bytes. Failures are reported as an ErrorKind through refuse, and Category supplies the
 * text for each kind.
 */
#include "kelvo/base/codec.hpp"

#include "kelvo/base/utf8.hpp"

namespace codec {

namespace {

// Most strings on the wire are ASCII: one pass over whole words settles them.
bool ascii_only(const std::uint8_t* p, std::size_t n) {
  // Collects the bits of all bytes and tests once at the end: a byte of 0x80 or more leaves its
  // top bit set. The tail bytes land in the lowest byte, which the mask covers too; an empty input
  // counts as ASCII.
  std::uint64_t seen = 0;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    seen |= word;
  }
  for (; i < n; ++i) seen |= p[i];
  return (seen & 0x8080808080808080ull) == 0;
}

}  // namespace

namespace {

class Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "codec"; }
  std::string message(int kind) const override {
    switch (static_cast<ErrorKind>(kind)) {
      case ErrorKind::UnexpectedEnd: return "Hit the end of buffer, expected more data";
      case ErrorKind::BadVarint: return "Found a varint that didn't terminate within its width";
      case ErrorKind::BadBool: return "Found a bool that wasn't 0 or 1";
      case ErrorKind::BadUtf8: return "Tried to parse invalid utf-8";
      case ErrorKind::BadOption: return "Found an Option discriminant that wasn't 0 or 1";
      case ErrorKind::BadValue: return "Found a value the record type does not accept";
    }
    return "unknown decode error";
  }
};

}  // namespace

const std::error_category& error_category() {
  // One shared object, because std::error_category compares by address.
  static const Category category;
  return category;
}

// Seven bits per byte, lowest group first, with the top bit meaning that more follow: AC 02 gives
// 0x2C + (2 << 7) = 300. The cursor and out change only on success.
bool Reader::varint_slow(int max_bytes, std::uint8_t last_max, std::uint64_t& out) {
  std::uint64_t value = 0;
  for (int i = 0; i < max_bytes; ++i) {
    if (p_ + i >= end_) return refuse(ErrorKind::UnexpectedEnd);
    std::uint8_t b = p_[i];
    // The last byte may have fewer usable bits than seven: in a ten-byte 64-bit value, nine bytes
    // carry 63 bits and leave room for one.
    if (i == max_bytes - 1 && b > last_max) return refuse(ErrorKind::BadVarint);
    value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) {
      p_ += i + 1;
      out = value;
      return true;
    }
  }
  return refuse(ErrorKind::BadVarint);  // unreachable: the last byte is checked above
}

std::optional<std::span<const std::uint8_t>> Reader::take_sized() {
  const std::uint8_t* start = p_;
  std::uint64_t n = 0;
  if (!take_u64(n)) return std::nullopt;
  // Compared as a 64-bit count before any pointer arithmetic, so a huge length cannot wrap the
  // cursor. On refusal the cursor returns to before the length.
  if (n > remaining()) {
    p_ = start;
    refuse(ErrorKind::UnexpectedEnd);
    return std::nullopt;
  }
  // A view into the reader's own buffer, not a copy.
  std::span<const std::uint8_t> body(p_, static_cast<std::size_t>(n));
  p_ += body.size();
  return body;
}

bool Reader::take_string(std::string& out) {
  const std::uint8_t* start = p_;
  auto body = take_sized();
  if (!body) return false;
  const std::uint8_t* src = body->data();
  const std::size_t len = body->size();
  if (!ascii_only(src, len) && !kelvo::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(src), len))) {
    // take_sized has already moved past the body, so step back to the length.
    p_ = start;
    return refuse(ErrorKind::BadUtf8);
  }
  // libstdc++ 12 may hand the operation a size above the one asked for when
  // the string grows: copy and keep exactly `len`.
  out.resize_and_overwrite(len, [src, len](char* dst, std::size_t) {
    if (len != 0) std::memcpy(dst, src, len);
    return len;
  });
  return true;
}

bool Reader::take_bytes(Bytes& out) {
  auto body = take_sized();
  if (!body) return false;
  out.assign(body->begin(), body->end());
  return true;
}

Bytes frame(std::span<const std::uint8_t> body) {
  Bytes out(body.size() + 4);
  auto n = static_cast<std::uint32_t>(body.size());
  // Lowest byte first: a body of 300 bytes starts with 2C 01 00 00.
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
  if (!body.empty()) std::memcpy(out.data() + 4, body.data(), body.size());
  return out;
}

kelvo::Result<std::uint32_t> frame_len(std::span<const std::uint8_t, 4> h) {
  // Each byte is widened before its shift; as a plain int, h[3] << 24 could reach the sign bit.
  std::uint32_t n = static_cast<std::uint32_t>(h[0]) | (static_cast<std::uint32_t>(h[1]) << 8) |
                    (static_cast<std::uint32_t>(h[2]) << 16) | (static_cast<std::uint32_t>(h[3]) << 24);
  if (n > MAX_FRAME_LEN) return kelvo::failf("frame troppo grande: {}", n);
  return n;
}

}  // namespace codec
