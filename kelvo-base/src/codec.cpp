#include "kelvo/base/codec.hpp"

#include "kelvo/base/utf8.hpp"

namespace codec {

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
  static const Category category;
  return category;
}

Result<std::string> Reader::string() {
  std::size_t start = pos_;
  auto n = length();
  if (!n) return std::unexpected(n.error());
  if (*n > remaining()) {
    pos_ = start;
    return fail(ErrorKind::UnexpectedEnd);
  }
  std::string_view sv(reinterpret_cast<const char*>(data_.data() + pos_), static_cast<std::size_t>(*n));
  if (!kelvo::is_valid_utf8(sv)) {
    pos_ = start;
    return fail(ErrorKind::BadUtf8);
  }
  pos_ += sv.size();
  return std::string(sv);
}

Result<Bytes> Reader::bytes() {
  std::size_t start = pos_;
  auto n = length();
  if (!n) return std::unexpected(n.error());
  if (*n > remaining()) {
    pos_ = start;
    return fail(ErrorKind::UnexpectedEnd);
  }
  Bytes out(data_.begin() + static_cast<std::ptrdiff_t>(pos_),
            data_.begin() + static_cast<std::ptrdiff_t>(pos_ + *n));
  pos_ += static_cast<std::size_t>(*n);
  return out;
}

Bytes frame(std::span<const std::uint8_t> body) {
  Bytes out(body.size() + 4);
  auto n = static_cast<std::uint32_t>(body.size());
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
  if (!body.empty()) std::memcpy(out.data() + 4, body.data(), body.size());
  return out;
}

kelvo::Result<std::uint32_t> frame_len(std::span<const std::uint8_t, 4> h) {
  std::uint32_t n = static_cast<std::uint32_t>(h[0]) | (static_cast<std::uint32_t>(h[1]) << 8) |
                    (static_cast<std::uint32_t>(h[2]) << 16) | (static_cast<std::uint32_t>(h[3]) << 24);
  if (n > MAX_FRAME_LEN) return kelvo::failf("frame troppo grande: {}", n);
  return n;
}

}  // namespace codec
