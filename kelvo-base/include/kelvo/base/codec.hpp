#pragma once
// The compact binary encoding of every binary record of the system (messages,
// world files, cache files, the bundle index, saves): fields in declaration
// order, unsigned LEB128 varints, zigzag for signed integers, little-endian
// floats, length-prefixed strings and sequences, a 0/1 marker for optionals and
// a u32 variant index for enumerations. No tags, no padding.
//
// A record type opts in with KELVO_CODEC_FIELDS(a, b, c) inside its body, or by
// giving `void encode(codec::Writer&) const` and `static kelvo::Result<T>
// decode(codec::Reader&)`. A plain enum opts in with an ADL-visible
// `constexpr std::uint32_t codec_variants(E)` giving its number of variants.
// std::variant encodes as an enumeration whose variants are its alternatives.

#include <algorithm>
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
// A sequence reserves room for its items before reading them only when its
// count fits the bytes left, and never more memory than this: a hostile
// count cannot make a small input reserve much, and a long sequence grows
// with what really decodes.
inline constexpr std::size_t MAX_PREALLOC_BYTES = 1'048'576;

class Writer;
class Reader;

// How one kind of value is written and read. A specialisation gives
// `static void encode(Writer&, const T&)` and either
// `static bool decode_into(Reader&, T&)` (reads in place; false with the
// reason left in the reader) or `static Result<T> decode(Reader&)`.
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

// Reads values from a byte slice. Values are decoded in place: decode(out)
// fills `out` and returns true, or returns false and leaves the reason for
// error(); nothing is copied through intermediate results, so a string or a
// record is built once, where it stays. Decoding into a value that already
// holds data overwrites every field on the wire and keeps the storage of its
// strings, sequences and their items (members off the wire keep what they
// held; after a refusal the value is valid but unspecified), so a receiver
// that keeps one value per stream allocates only when a message outgrows it.
// The Result forms (read<T>(), u32(), ...) serve decoders written by hand.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> data)
      : begin_(data.data()), p_(data.data()), end_(data.data() + data.size()) {}
  Reader(const std::uint8_t* data, std::size_t len) : Reader(std::span<const std::uint8_t>(data, len)) {}

  std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }
  std::size_t position() const { return static_cast<std::size_t>(p_ - begin_); }

  // ---- in place ----------------------------------------------------------

  template <class T>
  bool decode(T& out);
  // Each target in order; stops at the first refusal.
  template <class... T>
  bool decode_all(T&... out) { return (decode(out) && ...); }

  // Why the last decode returned false.
  Error error() const { return other_ ? *other_ : Error(make_error_code(failure_)); }
  bool refuse(ErrorKind kind) {
    failure_ = kind;
    return false;
  }
  bool refuse(Error e) {
    if (e.code().category() == error_category()) return refuse(static_cast<ErrorKind>(e.code().value()));
    other_ = std::move(e);
    return false;
  }

  bool take_u8(std::uint8_t& out) {
    if (p_ == end_) return refuse(ErrorKind::UnexpectedEnd);
    out = *p_++;
    return true;
  }
  // A byte that must be 0 or 1 (a bool, an optional's marker).
  bool take_flag(bool& out, ErrorKind otherwise) {
    if (p_ == end_) return refuse(ErrorKind::UnexpectedEnd);
    if (*p_ > 1) return refuse(otherwise);
    out = *p_++ == 1;
    return true;
  }
  // An unsigned varint of at most `Bytes` bytes whose last byte is at most `LastMax`.
  template <int Bytes, std::uint8_t LastMax, class U>
  bool take_varint(U& out) {
    if (remaining() >= static_cast<std::size_t>(Bytes)) [[likely]] {
      // Room for the widest form: no bounds check per byte.
      std::uint64_t v = 0;
      for (int i = 0; i < Bytes; ++i) {
        const std::uint8_t b = p_[i];
        if (i == Bytes - 1 && b > LastMax) return refuse(ErrorKind::BadVarint);
        v |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
        if ((b & 0x80) == 0) {
          p_ += i + 1;
          out = static_cast<U>(v);
          return true;
        }
      }
      return refuse(ErrorKind::BadVarint);  // unreachable: the last byte is checked above
    }
    std::uint64_t v = 0;
    if (!varint_slow(Bytes, LastMax, v)) return false;
    out = static_cast<U>(v);
    return true;
  }
  bool take_u16(std::uint16_t& out) { return take_varint<3, 0x03>(out); }
  bool take_u32(std::uint32_t& out) { return take_varint<5, 0x0F>(out); }
  bool take_u64(std::uint64_t& out) { return take_varint<10, 0x01>(out); }
  // Little-endian raw bits of a float or integer.
  template <class U>
  bool take_raw(U& out) {
    if (remaining() < sizeof(U)) return refuse(ErrorKind::UnexpectedEnd);
    std::memcpy(&out, p_, sizeof(U));
    if constexpr (std::endian::native == std::endian::big) {
      using Bits = std::conditional_t<sizeof(U) == 8, std::uint64_t, std::uint32_t>;
      out = std::bit_cast<U>(std::byteswap(std::bit_cast<Bits>(out)));
    }
    p_ += sizeof(U);
    return true;
  }
  bool take_fixed(std::span<std::uint8_t> out) {
    if (remaining() < out.size()) return refuse(ErrorKind::UnexpectedEnd);
    if (!out.empty()) std::memcpy(out.data(), p_, out.size());
    p_ += out.size();
    return true;
  }
  // A length-prefixed UTF-8 string.
  bool take_string(std::string& out);
  // A length-prefixed blob.
  bool take_bytes(Bytes& out);
  // A variant index, refused at or above `count` (the index is left unread).
  bool take_variant(std::uint32_t count, std::uint32_t& out) {
    const std::uint8_t* start = p_;
    if (!take_u32(out)) return false;
    if (out >= count) {
      p_ = start;
      return refuse(ErrorKind::BadValue);
    }
    return true;
  }

  // How many items a sequence of `count` items of `item_size` bytes in memory
  // may reserve before any has been read (MAX_PREALLOC_BYTES above).
  std::size_t prealloc_items(std::uint64_t count, std::size_t item_size) const {
    if (count > remaining()) return 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(count, MAX_PREALLOC_BYTES / std::max<std::size_t>(item_size, 1)));
  }

  // ---- Result forms ------------------------------------------------------

  template <class T>
  Result<T> read() {
    T v{};
    if (!decode(v)) return std::unexpected(error());
    return v;
  }
  // Reads each target in order; stops at the first error.
  template <class... T>
  Result<void> read_into(T&... targets) {
    if (!decode_all(targets...)) return std::unexpected(error());
    return {};
  }
  Result<std::uint8_t> u8() { return read<std::uint8_t>(); }
  Result<bool> boolean() { return read<bool>(); }
  Result<std::uint16_t> u16() { return read<std::uint16_t>(); }
  Result<std::uint32_t> u32() { return read<std::uint32_t>(); }
  Result<std::uint64_t> u64() { return read<std::uint64_t>(); }
  Result<std::int16_t> i16() { return read<std::int16_t>(); }
  Result<std::int32_t> i32() { return read<std::int32_t>(); }
  Result<std::int64_t> i64() { return read<std::int64_t>(); }
  Result<float> f32() { return read<float>(); }
  Result<double> f64() { return read<double>(); }
  Result<std::uint64_t> length() { return read<std::uint64_t>(); }
  Result<std::string> string() { return read<std::string>(); }
  Result<Bytes> bytes() { return read<Bytes>(); }
  Result<void> bytes_fixed(std::span<std::uint8_t> out) {
    if (!take_fixed(out)) return std::unexpected(error());
    return {};
  }
  Result<bool> option_marker() {
    bool present = false;
    if (!take_flag(present, ErrorKind::BadOption)) return std::unexpected(error());
    return present;
  }
  // A variant index, refused at or above `count`.
  Result<std::uint32_t> variant(std::uint32_t count) {
    std::uint32_t index = 0;
    if (!take_variant(count, index)) return std::unexpected(error());
    return index;
  }
  // An unsigned varint of at most `max_bytes` bytes whose last byte is at most `last_max`.
  Result<std::uint64_t> varint(int max_bytes, std::uint8_t last_max) {
    std::uint64_t v = 0;
    if (!varint_slow(max_bytes, last_max, v)) return std::unexpected(error());
    return v;
  }

 private:
  bool varint_slow(int max_bytes, std::uint8_t last_max, std::uint64_t& out);
  // A length and that many bytes, or nothing (and the length left unread).
  std::optional<std::span<const std::uint8_t>> take_sized();

  const std::uint8_t* begin_;
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  ErrorKind failure_ = ErrorKind::UnexpectedEnd;
  std::optional<Error> other_;
};

// ---- kinds of values -------------------------------------------------------

template <>
struct Codec<std::uint8_t> {
  static void encode(Writer& w, std::uint8_t v) { w.u8(v); }
  static bool decode_into(Reader& r, std::uint8_t& out) { return r.take_u8(out); }
};
template <>
struct Codec<bool> {
  static void encode(Writer& w, bool v) { w.boolean(v); }
  static bool decode_into(Reader& r, bool& out) { return r.take_flag(out, ErrorKind::BadBool); }
};
template <>
struct Codec<std::uint16_t> {
  static void encode(Writer& w, std::uint16_t v) { w.u16(v); }
  static bool decode_into(Reader& r, std::uint16_t& out) { return r.take_u16(out); }
};
template <>
struct Codec<std::uint32_t> {
  static void encode(Writer& w, std::uint32_t v) { w.u32(v); }
  static bool decode_into(Reader& r, std::uint32_t& out) { return r.take_u32(out); }
};
template <>
struct Codec<std::uint64_t> {
  static void encode(Writer& w, std::uint64_t v) { w.u64(v); }
  static bool decode_into(Reader& r, std::uint64_t& out) { return r.take_u64(out); }
};

// Signed integers travel zigzag-encoded in the varint of their unsigned width.
template <class I>
  requires(std::is_same_v<I, std::int16_t> || std::is_same_v<I, std::int32_t> || std::is_same_v<I, std::int64_t>)
struct Codec<I> {
  using U = std::make_unsigned_t<I>;
  static void encode(Writer& w, I v) {
    if constexpr (sizeof(I) == 2) w.i16(v);
    else if constexpr (sizeof(I) == 4) w.i32(v);
    else w.i64(v);
  }
  static bool decode_into(Reader& r, I& out) {
    U z = 0;
    if (!Codec<U>::decode_into(r, z)) return false;
    out = static_cast<I>(static_cast<U>((z >> 1) ^ static_cast<U>(0 - (z & 1))));
    return true;
  }
};

template <class F>
  requires(std::is_same_v<F, float> || std::is_same_v<F, double>)
struct Codec<F> {
  static void encode(Writer& w, F v) {
    if constexpr (sizeof(F) == 4) w.f32(v);
    else w.f64(v);
  }
  static bool decode_into(Reader& r, F& out) { return r.take_raw(out); }
};

template <>
struct Codec<std::string> {
  static void encode(Writer& w, const std::string& v) { w.string(v); }
  static bool decode_into(Reader& r, std::string& out) { return r.take_string(out); }
};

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
  static bool decode_into(Reader& r, std::vector<T>& out) {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      return r.take_bytes(out);
    } else {
      std::uint64_t n = 0;
      if (!r.take_u64(n)) return false;
      if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
        // Numbers: sized at once when the whole count may be reserved.
        if (r.prealloc_items(n, sizeof(T)) == n) {
          out.resize(static_cast<std::size_t>(n));
          for (T& item : out) {
            if (!Codec<T>::decode_into(r, item)) return false;
          }
          return true;
        }
      }
      // Items already there are decoded in place (keeping their storage);
      // the rest are built where they stay, in room reserved ahead.
      const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(n, out.size()));
      out.erase(out.begin() + static_cast<std::ptrdiff_t>(kept), out.end());
      out.reserve(std::max(kept, r.prealloc_items(n, sizeof(T))));
      for (std::size_t i = 0; i < kept; ++i) {
        if (!r.decode(out[i])) return false;
      }
      for (std::uint64_t i = kept; i < n; ++i) {
        if (!r.decode(out.emplace_back())) return false;
      }
      return true;
    }
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static void encode(Writer& w, const std::optional<T>& v) {
    w.option_marker(v.has_value());
    if (v) w.write(*v);
  }
  static bool decode_into(Reader& r, std::optional<T>& out) {
    bool present = false;
    if (!r.take_flag(present, ErrorKind::BadOption)) return false;
    if (!present) {
      out.reset();
      return true;
    }
    return r.decode(out ? *out : out.emplace());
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
  static bool decode_into(Reader& r, std::array<T, N>& out) {
    if constexpr (std::is_same_v<T, std::uint8_t>) {
      return r.take_fixed(out);
    } else if constexpr ((std::is_same_v<T, float> || std::is_same_v<T, double>) &&
                         std::endian::native == std::endian::little) {
      // Floats are stored as they lie in memory: one bounds check, one copy.
      return r.take_fixed(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(out.data()), sizeof(out)));
    } else {
      for (T& item : out) {
        if (!r.decode(item)) return false;
      }
      return true;
    }
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
  static void encode(Writer& w, const std::pair<A, B>& v) { w.write_all(v.first, v.second); }
  static bool decode_into(Reader& r, std::pair<A, B>& out) { return r.decode_all(out.first, out.second); }
};

template <class... T>
struct Codec<std::tuple<T...>> {
  static void encode(Writer& w, const std::tuple<T...>& v) {
    std::apply([&](const auto&... x) { w.write_all(x...); }, v);
  }
  static bool decode_into(Reader& r, std::tuple<T...>& out) {
    return std::apply([&](auto&... x) { return r.decode_all(x...); }, out);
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
  static bool decode_into(Reader& r, V& out) {
    std::uint32_t index = 0;
    if (!r.take_variant(sizeof...(T), index)) return false;
    return decode_alternative(r, out, index, std::index_sequence_for<T...>{});
  }

 private:
  template <std::size_t I>
  static bool decode_at(Reader& r, V& out) {
    return r.decode(out.index() == I ? std::get<I>(out) : out.template emplace<I>());
  }
  template <std::size_t... I>
  static bool decode_alternative(Reader& r, V& out, std::uint32_t index, std::index_sequence<I...>) {
    static constexpr bool (*table[])(Reader&, V&) = {&decode_at<I>...};
    return table[index](r, out);
  }
};

template <class T>
concept CountedEnum = std::is_enum_v<T> && requires(T e) {
  { codec_variants(e) } -> std::convertible_to<std::uint32_t>;
};

template <CountedEnum E>
struct Codec<E> {
  static void encode(Writer& w, E v) { w.variant(static_cast<std::uint32_t>(v)); }
  static bool decode_into(Reader& r, E& out) {
    std::uint32_t index = 0;
    if (!r.take_variant(codec_variants(E{}), index)) return false;
    out = static_cast<E>(index);
    return true;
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
  { m.codec_decode(r) } -> std::same_as<bool>;
};

template <class T>
  requires(HasMemberCodec<T> || HasFieldCodec<T>)
struct Codec<T> {
  static void encode(Writer& w, const T& v) { v.encode(w); }
  static bool decode_into(Reader& r, T& out) {
    if constexpr (HasFieldCodec<T>) {
      return out.codec_decode(r);
    } else {
      auto v = T::decode(r);
      if (!v) return r.refuse(std::move(v.error()));
      out = std::move(*v);
      return true;
    }
  }
};

template <class T>
bool Reader::decode(T& out) {
  if constexpr (requires { Codec<T>::decode_into(*this, out); }) {
    return Codec<T>::decode_into(*this, out);
  } else {
    auto v = Codec<T>::decode(*this);
    if (!v) return refuse(std::move(v.error()));
    out = std::move(*v);
    return true;
  }
}

// Inside a record's body: encodes and decodes the named fields in this order.
#define KELVO_CODEC_FIELDS(...)                                                          \
  void encode(::codec::Writer& kelvo_w_) const { kelvo_w_.write_all(__VA_ARGS__); }      \
  bool codec_decode(::codec::Reader& kelvo_r_) { return kelvo_r_.decode_all(__VA_ARGS__); }

// A record without fields (a unit variant).
#define KELVO_CODEC_EMPTY()                                       \
  void encode(::codec::Writer&) const {}                          \
  bool codec_decode(::codec::Reader&) { return true; }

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
