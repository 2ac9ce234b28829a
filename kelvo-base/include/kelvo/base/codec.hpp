#pragma once
// The compact binary encoding of every binary record of the system (messages,
// world files, cache files, the bundle index, saves): fields in declaration
// order, unsigned LEB128 varints, zigzag for signed integers, little-endian
// floats, length-prefixed strings and sequences, a 0/1 marker for optionals and
// a u32 variant index for enumerations. No tags, no padding.
//
// A record type opts in with KELVO_CODEC_FIELDS(a, b, c) inside its body, or by
// giving `void encode(codec::Writer&) const` and `static codec::Result<T>
// decode(codec::Reader&)`. A plain enum opts in with an ADL-visible
// `constexpr std::uint32_t codec_variants(E)` giving its number of variants.
// std::variant encodes as an enumeration whose variants are its alternatives.

#include <array>
#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "kelvo/base/error.hpp"

namespace codec {

using Bytes = std::vector<std::uint8_t>;

// What a decoder refuses. An error's code() compares equal to its kind, and
// its message is the kind's text.
enum class ErrorKind : std::uint8_t { UnexpectedEnd = 1, BadVarint, BadBool, BadUtf8, BadOption, BadValue };
}  // namespace codec

template <>
struct std::is_error_code_enum<codec::ErrorKind> : std::true_type {};

namespace codec {

const std::error_category& error_category();
inline std::error_code make_error_code(ErrorKind k) { return {static_cast<int>(k), error_category()}; }

using kelvo::Error;
using kelvo::Result;

inline std::unexpected<Error> fail(ErrorKind k) { return std::unexpected(Error(make_error_code(k))); }

// The largest frame body a reader accepts.
inline constexpr std::size_t MAX_FRAME_LEN = 1'048'576;
// Sequences reserve at most this many bytes' worth of items ahead of the data.
inline constexpr std::size_t MAX_PREALLOC_BYTES = 1'048'576;

class Writer;
class Reader;

template <class T>
struct Codec;  // specialised per kind of value below

class Writer {
 public:
  Writer() = default;
  explicit Writer(std::size_t reserve) { buf_.reserve(reserve); }

  void u8(std::uint8_t v) { buf_.push_back(v); }
  void boolean(bool v) { buf_.push_back(v ? 1 : 0); }
  void u16(std::uint16_t v) { varint(v); }
  void u32(std::uint32_t v) { varint(v); }
  void u64(std::uint64_t v) { varint(v); }
  void i16(std::int16_t v) { varint(static_cast<std::uint16_t>((static_cast<std::uint16_t>(v) << 1) ^ static_cast<std::uint16_t>(v >> 15))); }
  void i32(std::int32_t v) { varint((static_cast<std::uint32_t>(v) << 1) ^ static_cast<std::uint32_t>(v >> 31)); }
  void i64(std::int64_t v) { varint((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63)); }
  void f32(float v) { raw_le(std::bit_cast<std::uint32_t>(v)); }
  void f64(double v) { raw_le(std::bit_cast<std::uint64_t>(v)); }
  void vec3(double x, double y, double z) { f64(x); f64(y); f64(z); }
  void bytes_fixed(std::span<const std::uint8_t> b) { buf_.insert(buf_.end(), b.begin(), b.end()); }
  void length(std::uint64_t n) { varint(n); }
  void string(std::string_view s) {
    length(s.size());
    buf_.insert(buf_.end(), s.begin(), s.end());
  }
  void bytes(std::span<const std::uint8_t> b) {
    length(b.size());
    bytes_fixed(b);
  }
  void option_marker(bool present) { buf_.push_back(present ? 1 : 0); }
  void variant(std::uint32_t index) { varint(index); }

  template <class T>
  void write(const T& v) { Codec<T>::encode(*this, v); }
  template <class... T>
  void write_all(const T&... v) { (write(v), ...); }

  const Bytes& data() const& { return buf_; }
  Bytes take() && { return std::move(buf_); }
  std::size_t size() const { return buf_.size(); }

  void varint(std::uint64_t v) {
    while (v >= 0x80) {
      buf_.push_back(static_cast<std::uint8_t>((v & 0x7F) | 0x80));
      v >>= 7;
    }
    buf_.push_back(static_cast<std::uint8_t>(v));
  }

 private:
  template <class U>
  void raw_le(U v) {
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    buf_.insert(buf_.end(), p, p + sizeof(U));
  }
  Bytes buf_;
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}
  Reader(const std::uint8_t* data, std::size_t len) : data_(data, len) {}

  std::size_t remaining() const { return data_.size() - pos_; }
  std::size_t position() const { return pos_; }

  Result<std::uint8_t> u8() {
    if (remaining() < 1) return fail(ErrorKind::UnexpectedEnd);
    return data_[pos_++];
  }
  Result<bool> boolean() {
    if (remaining() < 1) return fail(ErrorKind::UnexpectedEnd);
    std::uint8_t b = data_[pos_];
    if (b > 1) return fail(ErrorKind::BadBool);
    ++pos_;
    return b == 1;
  }
  Result<std::uint16_t> u16() {
    auto v = varint(3, 0x03);
    if (!v) return std::unexpected(v.error());
    return static_cast<std::uint16_t>(*v);
  }
  Result<std::uint32_t> u32() {
    auto v = varint(5, 0x0F);
    if (!v) return std::unexpected(v.error());
    return static_cast<std::uint32_t>(*v);
  }
  Result<std::uint64_t> u64() { return varint(10, 0x01); }
  Result<std::int16_t> i16() {
    auto v = u16();
    if (!v) return std::unexpected(v.error());
    return static_cast<std::int16_t>((*v >> 1) ^ static_cast<std::uint16_t>(0 - (*v & 1)));
  }
  Result<std::int32_t> i32() {
    auto v = u32();
    if (!v) return std::unexpected(v.error());
    return static_cast<std::int32_t>((*v >> 1) ^ (0u - (*v & 1u)));
  }
  Result<std::int64_t> i64() {
    auto v = u64();
    if (!v) return std::unexpected(v.error());
    return static_cast<std::int64_t>((*v >> 1) ^ (0ull - (*v & 1ull)));
  }
  Result<float> f32() {
    auto v = raw_le<std::uint32_t>();
    if (!v) return std::unexpected(v.error());
    return std::bit_cast<float>(*v);
  }
  Result<double> f64() {
    auto v = raw_le<std::uint64_t>();
    if (!v) return std::unexpected(v.error());
    return std::bit_cast<double>(*v);
  }
  Result<void> bytes_fixed(std::span<std::uint8_t> out) {
    if (remaining() < out.size()) return fail(ErrorKind::UnexpectedEnd);
    if (!out.empty()) std::memcpy(out.data(), data_.data() + pos_, out.size());
    pos_ += out.size();
    return {};
  }
  Result<std::uint64_t> length() { return u64(); }
  Result<std::string> string();
  Result<Bytes> bytes();
  Result<bool> option_marker() {
    if (remaining() < 1) return fail(ErrorKind::UnexpectedEnd);
    std::uint8_t b = data_[pos_];
    if (b > 1) return fail(ErrorKind::BadOption);
    ++pos_;
    return b == 1;
  }
  // A variant index, refused at or above `count`.
  Result<std::uint32_t> variant(std::uint32_t count) {
    std::size_t start = pos_;
    auto v = u32();
    if (!v) return v;
    if (*v >= count) {
      pos_ = start;
      return fail(ErrorKind::BadValue);
    }
    return v;
  }

  // How many items a sequence of `count` items of `item_size` bytes in memory
  // may reserve before any has been read.
  std::size_t prealloc_items(std::uint64_t count, std::size_t item_size) const {
    if (count > remaining()) return 0;
    std::size_t cap = MAX_PREALLOC_BYTES / (item_size == 0 ? 1 : item_size);
    return static_cast<std::size_t>(std::min<std::uint64_t>(count, cap));
  }

  template <class T>
  Result<T> read() { return Codec<T>::decode(*this); }

  // Reads each target in order; stops at the first error.
  template <class... T>
  Result<void> read_into(T&... targets) {
    Result<void> status;
    (void)((read_one(targets, status)) && ...);
    return status;
  }

  Result<std::uint64_t> varint(int max_bytes, std::uint8_t last_max) {
    std::uint64_t value = 0;
    for (int i = 0; i < max_bytes; ++i) {
      if (pos_ + static_cast<std::size_t>(i) >= data_.size()) return fail(ErrorKind::UnexpectedEnd);
      std::uint8_t b = data_[pos_ + static_cast<std::size_t>(i)];
      if (i == max_bytes - 1 && b > last_max) return fail(ErrorKind::BadVarint);
      value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
      if ((b & 0x80) == 0) {
        pos_ += static_cast<std::size_t>(i) + 1;
        return value;
      }
    }
    return fail(ErrorKind::BadVarint);  // unreachable: the last byte is checked above
  }

 private:
  template <class T>
  bool read_one(T& target, Result<void>& status) {
    auto v = read<T>();
    if (!v) {
      status = std::unexpected(v.error());
      return false;
    }
    target = std::move(*v);
    return true;
  }
  template <class U>
  Result<U> raw_le() {
    if (remaining() < sizeof(U)) return fail(ErrorKind::UnexpectedEnd);
    U v = 0;
    for (std::size_t i = 0; i < sizeof(U); ++i) v |= static_cast<U>(data_[pos_ + i]) << (8 * i);
    pos_ += sizeof(U);
    return v;
  }

  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

// ---- kinds of values -------------------------------------------------------

#define KELVO_CODEC_SCALAR(T, W, R)                                  \
  template <>                                                        \
  struct Codec<T> {                                                  \
    static void encode(Writer& w, T v) { w.W(v); }                   \
    static Result<T> decode(Reader& r) { return r.R(); }             \
  };
KELVO_CODEC_SCALAR(std::uint8_t, u8, u8)
KELVO_CODEC_SCALAR(bool, boolean, boolean)
KELVO_CODEC_SCALAR(std::uint16_t, u16, u16)
KELVO_CODEC_SCALAR(std::uint32_t, u32, u32)
KELVO_CODEC_SCALAR(std::uint64_t, u64, u64)
KELVO_CODEC_SCALAR(std::int16_t, i16, i16)
KELVO_CODEC_SCALAR(std::int32_t, i32, i32)
KELVO_CODEC_SCALAR(std::int64_t, i64, i64)
KELVO_CODEC_SCALAR(float, f32, f32)
KELVO_CODEC_SCALAR(double, f64, f64)
KELVO_CODEC_SCALAR(std::string, string, string)
#undef KELVO_CODEC_SCALAR

// std::vector<uint8_t> is a sequence of u8: the same bytes as a length-prefixed blob.
template <class T>
struct Codec<std::vector<T>> {
  static void encode(Writer& w, const std::vector<T>& v) {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      w.bytes(v);
    } else {
      w.length(v.size());
      for (const T& item : v) w.write(item);
    }
  }
  static Result<std::vector<T>> decode(Reader& r) {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      return r.bytes();
    } else {
      auto n = r.length();
      if (!n) return std::unexpected(n.error());
      std::vector<T> out;
      out.reserve(r.prealloc_items(*n, sizeof(T)));
      for (std::uint64_t i = 0; i < *n; ++i) {
        auto item = r.read<T>();
        if (!item) return std::unexpected(item.error());
        out.push_back(std::move(*item));
      }
      return out;
    }
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static void encode(Writer& w, const std::optional<T>& v) {
    w.option_marker(v.has_value());
    if (v) w.write(*v);
  }
  static Result<std::optional<T>> decode(Reader& r) {
    auto present = r.option_marker();
    if (!present) return std::unexpected(present.error());
    if (!*present) return std::optional<T>{};
    auto v = r.read<T>();
    if (!v) return std::unexpected(v.error());
    return std::optional<T>(std::move(*v));
  }
};

// Fixed arrays carry no length: N raw bytes for byte arrays, else N items.
template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  static void encode(Writer& w, const std::array<T, N>& v) {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      w.bytes_fixed(v);
    } else {
      for (const T& item : v) w.write(item);
    }
  }
  static Result<std::array<T, N>> decode(Reader& r) {
    std::array<T, N> out{};
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      auto s = r.bytes_fixed(out);
      if (!s) return std::unexpected(s.error());
    } else {
      for (T& item : out) {
        auto v = r.read<T>();
        if (!v) return std::unexpected(v.error());
        item = std::move(*v);
      }
    }
    return out;
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
  static void encode(Writer& w, const std::pair<A, B>& v) { w.write_all(v.first, v.second); }
  static Result<std::pair<A, B>> decode(Reader& r) {
    std::pair<A, B> out{};
    auto s = r.read_into(out.first, out.second);
    if (!s) return std::unexpected(s.error());
    return out;
  }
};

template <class... T>
struct Codec<std::tuple<T...>> {
  static void encode(Writer& w, const std::tuple<T...>& v) {
    std::apply([&](const auto&... x) { w.write_all(x...); }, v);
  }
  static Result<std::tuple<T...>> decode(Reader& r) {
    std::tuple<T...> out{};
    auto s = std::apply([&](auto&... x) { return r.read_into(x...); }, out);
    if (!s) return std::unexpected(s.error());
    return out;
  }
};

// A variant is an enumeration: its index as u32, then the alternative's fields.
template <class... T>
struct Codec<std::variant<T...>> {
  using V = std::variant<T...>;
  static void encode(Writer& w, const V& v) {
    w.variant(static_cast<std::uint32_t>(v.index()));
    std::visit([&](const auto& alt) { w.write(alt); }, v);
  }
  static Result<V> decode(Reader& r) {
    auto index = r.variant(sizeof...(T));
    if (!index) return std::unexpected(index.error());
    return decode_at<0>(r, *index);
  }

 private:
  template <std::size_t I>
  static Result<V> decode_at(Reader& r, std::uint32_t index) {
    if constexpr (I < sizeof...(T)) {
      if (index == I) {
        auto alt = r.read<std::variant_alternative_t<I, V>>();
        if (!alt) return std::unexpected(alt.error());
        return V(std::in_place_index<I>, std::move(*alt));
      }
      return decode_at<I + 1>(r, index);
    } else {
      return fail(ErrorKind::BadValue);
    }
  }
};

template <class T>
concept CountedEnum = std::is_enum_v<T> && requires(T e) {
  { codec_variants(e) } -> std::convertible_to<std::uint32_t>;
};

template <CountedEnum E>
struct Codec<E> {
  static void encode(Writer& w, E v) { w.variant(static_cast<std::uint32_t>(v)); }
  static Result<E> decode(Reader& r) {
    auto index = r.variant(codec_variants(E{}));
    if (!index) return std::unexpected(index.error());
    return static_cast<E>(*index);
  }
};

template <class T>
concept HasMemberCodec = requires(const T& v, Writer& w, Reader& r) {
  v.encode(w);
  { T::decode(r) } -> std::same_as<Result<T>>;
};
template <class T>
concept HasFieldCodec = requires(const T& v, T& m, Writer& w, Reader& r) {
  v.encode(w);
  { m.decode_fields(r) } -> std::same_as<Result<void>>;
};

template <class T>
  requires(HasMemberCodec<T> || HasFieldCodec<T>)
struct Codec<T> {
  static void encode(Writer& w, const T& v) { v.encode(w); }
  static Result<T> decode(Reader& r) {
    if constexpr (HasMemberCodec<T>) {
      return T::decode(r);
    } else {
      T v{};
      auto s = v.decode_fields(r);
      if (!s) return std::unexpected(s.error());
      return v;
    }
  }
};

// Inside a record's body: encodes and decodes the named fields in this order.
#define KELVO_CODEC_FIELDS(...)                                                          \
  void encode(::codec::Writer& kelvo_w_) const { kelvo_w_.write_all(__VA_ARGS__); }      \
  ::codec::Result<void> decode_fields(::codec::Reader& kelvo_r_) { return kelvo_r_.read_into(__VA_ARGS__); }

// A record without fields (a unit variant).
#define KELVO_CODEC_EMPTY()                                       \
  void encode(::codec::Writer&) const {}                          \
  ::codec::Result<void> decode_fields(::codec::Reader&) { return {}; }

// ---- whole values and frames ----------------------------------------------

template <class T>
Bytes to_bytes(const T& value) {
  Writer w;
  w.write(value);
  return std::move(w).take();
}

// One value decoded from the start of the bytes; what follows it is ignored.
template <class T>
Result<T> from_bytes(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  return r.read<T>();
}

// The 4-byte little-endian length and the body, in one buffer of the exact size.
Bytes frame(std::span<const std::uint8_t> body);

template <class T>
Bytes frame_of(const T& message) {
  return frame(to_bytes(message));
}

// The body length of a frame header, refused above MAX_FRAME_LEN with
// "frame troppo grande: {}".
kelvo::Result<std::uint32_t> frame_len(std::span<const std::uint8_t, 4> header);

// Reads one frame from a stream whose read_exact(std::span<uint8_t>) ->
// kelvo::Result<void> fills the whole span or fails.
template <class ReadExact>
kelvo::Result<Bytes> read_frame(ReadExact&& read_exact) {
  std::array<std::uint8_t, 4> header{};
  if (auto r = read_exact(std::span<std::uint8_t>(header)); !r) {
    return std::unexpected(std::move(r.error()).context("read len"));
  }
  auto n = frame_len(header);
  if (!n) return std::unexpected(std::move(n.error()));
  Bytes body(*n);
  if (auto r = read_exact(std::span<std::uint8_t>(body)); !r) {
    return std::unexpected(std::move(r.error()).context("read body"));
  }
  return body;
}

}  // namespace codec
