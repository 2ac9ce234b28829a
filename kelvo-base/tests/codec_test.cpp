/*
 * Pins down the codec's wire format byte by byte and checks that decoding reverses it. Most tests
 * go through enc and dec, thin wrappers over to_bytes and from_bytes, comparing exact bytes one
 * way and values or error codes the other. The record tests add types with macro-declared fields
 * and a hand-written decoder, and use a Reader directly where one value is decoded into
 * repeatedly. The last test reads length-prefixed frames from an in-memory stream. Tests share
 * only these helpers and types, no state, so they can run in any order.
 */
#include "kelvo/base/codec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using codec::ErrorKind;
using Bytes = codec::Bytes;

template <class T>
Bytes enc(const T& v) { return codec::to_bytes(v); }

// T has to be named by the caller, since nothing in the bytes tells it. Taking Bytes by value lets
// tests pass a braced list directly.
template <class T>
codec::Result<T> dec(Bytes b) { return codec::from_bytes<T>(b); }

TEST(CodecVarint, EncodesShortestForm) {
  struct Case { std::uint64_t value; Bytes bytes; };
  // Each byte carries seven bits, lowest group first, and its top bit says another follows. 300
  // has low bits 0x2C, written as 0xAC with that bit set, then 300 >> 7 = 2.
  const Case u32_cases[] = {
      {0, {0x00}}, {127, {0x7F}}, {128, {0x80, 0x01}}, {300, {0xAC, 0x02}},
      {16384, {0x80, 0x80, 0x01}}, {4294967295u, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
  };
  for (const auto& c : u32_cases) {
    EXPECT_EQ(enc(static_cast<std::uint32_t>(c.value)), c.bytes) << c.value;
    EXPECT_EQ(dec<std::uint32_t>(c.bytes).value(), c.value);
  }
  // Nine bytes carry 63 bits, so the tenth holds only the one bit left of a 64-bit value.
  Bytes max64(9, 0xFF);
  max64.push_back(0x01);
  EXPECT_EQ(enc(std::numeric_limits<std::uint64_t>::max()), max64);
  EXPECT_EQ(dec<std::uint64_t>(max64).value(), std::numeric_limits<std::uint64_t>::max());
}

TEST(CodecVarint, WidthLimits) {
  struct Case { const char* name; Bytes bytes; int width; std::optional<ErrorKind> error; std::uint64_t value; };
  Bytes ff9_02(9, 0xFF);
  ff9_02.push_back(0x02);
  // The last byte allowed for a width may hold only the bits still missing: four in a u32's fifth
  // byte (at most 0x0F), two in a u16's third (at most 0x03). A fifth u32 byte that asks for a
  // sixth is BadVarint even though the input ends there. Overlong zero is accepted, so the decoder
  // takes more forms than the encoder writes.
  const Case cases[] = {
      {"u32 fifth byte 0x10", {0xFF, 0xFF, 0xFF, 0xFF, 0x10}, 32, ErrorKind::BadVarint, 0},
      {"u32 fifth byte 0x0F", {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 32, std::nullopt, 4294967295u},
      {"u32 fifth byte continues", {0xFF, 0xFF, 0xFF, 0xFF, 0x8F}, 32, ErrorKind::BadVarint, 0},
      {"u32 input ends", {0xFF, 0xFF, 0xFF, 0xFF}, 32, ErrorKind::UnexpectedEnd, 0},
      {"u32 overlong zero", {0x80, 0x00}, 32, std::nullopt, 0},
      {"u32 empty", {}, 32, ErrorKind::UnexpectedEnd, 0},
      {"u16 max", {0xFF, 0xFF, 0x03}, 16, std::nullopt, 65535},
      {"u16 third byte 0x04", {0xFF, 0xFF, 0x04}, 16, ErrorKind::BadVarint, 0},
      {"u64 tenth byte 0x02", ff9_02, 64, ErrorKind::BadVarint, 0},
  };
  for (const auto& c : cases) {
    // No row expects BadValue, so a row whose width matches no branch below fails instead of
    // passing unnoticed.
    codec::Result<std::uint64_t> got = codec::fail(ErrorKind::BadValue);
    // Brings the narrower results to one type, errors unchanged, so a single set of checks serves
    // every width.
    auto widen = [](auto r) -> codec::Result<std::uint64_t> {
      if (!r) return std::unexpected(r.error());
      return *r;
    };
    if (c.width == 16) got = widen(dec<std::uint16_t>(c.bytes));
    if (c.width == 32) got = widen(dec<std::uint32_t>(c.bytes));
    if (c.width == 64) got = dec<std::uint64_t>(c.bytes);
    if (c.error) {
      // ASSERT leaves the test here, so error() is never asked of a result that holds a value.
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().code(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ(*got, c.value) << c.name;
    }
  }
}

TEST(CodecZigzag, SignedValues) {
  struct Case { std::int16_t v; Bytes b; };
  // Zigzag maps v to 2v, or to -2v - 1 when negative, which keeps small magnitudes short. -32768
  // becomes 65535 and 32767 becomes 65534, both still within a u16 varint of three bytes.
  const Case cases[] = {{0, {0x00}}, {-1, {0x01}}, {1, {0x02}}, {-2, {0x03}}, {2, {0x04}},
                        {-32768, {0xFF, 0xFF, 0x03}}, {32767, {0xFE, 0xFF, 0x03}}};
  for (const auto& c : cases) {
    EXPECT_EQ(enc(c.v), c.b) << c.v;
    EXPECT_EQ(dec<std::int16_t>(c.b).value(), c.v);
  }
  for (std::int64_t v : {std::numeric_limits<std::int64_t>::min(), std::int64_t{-1}, std::numeric_limits<std::int64_t>::max()}) {
    EXPECT_EQ(dec<std::int64_t>(enc(v)).value(), v);
  }
  for (std::int32_t v : {std::numeric_limits<std::int32_t>::min(), -5, std::numeric_limits<std::int32_t>::max()}) {
    EXPECT_EQ(dec<std::int32_t>(enc(v)).value(), v);
  }
}

TEST(CodecScalars, FloatsStringsOptionsBools) {
  // Floats are raw IEEE 754 bits, low byte first: 1.0f is 0x3F800000.
  EXPECT_EQ(enc(1.0f), (Bytes{0x00, 0x00, 0x80, 0x3F}));
  EXPECT_EQ(enc(1.0), (Bytes{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
  // NaN compares unequal to itself, so the round trip is checked with isnan.
  EXPECT_TRUE(std::isnan(dec<double>(enc(std::nan(""))).value()));
  EXPECT_EQ(dec<float>(enc(-std::numeric_limits<float>::infinity())).value(), -std::numeric_limits<float>::infinity());

  EXPECT_EQ(enc(std::string("abc")), (Bytes{0x03, 0x61, 0x62, 0x63}));
  // Lengths either side of the in-place storage of short strings, and long ones.
  for (std::size_t len : {0u, 1u, 15u, 16u, 17u, 31u, 200u}) {
    std::string s(len, 'k');
    // Replaces two of the k's, so the byte length stays len; for 15 they are bytes 7 and 8. The
    // guard keeps index len / 2 + 1 inside the string.
    if (len > 2) s[len / 2] = '\xC3', s[len / 2 + 1] = '\xA8';  // one two-byte character inside
    EXPECT_EQ(dec<std::string>(enc(s)).value(), s) << len;
  }
  EXPECT_EQ(enc(std::string()), (Bytes{0x00}));
  // The length is satisfied here, but 0x28 cannot continue the character 0xC3 begins. The next
  // line has valid text and a length of 5 with two bytes left.
  EXPECT_EQ(dec<std::string>({0x02, 0xC3, 0x28}).error().code(), ErrorKind::BadUtf8);
  EXPECT_EQ(dec<std::string>({0x05, 0x61, 0x62}).error().code(), ErrorKind::UnexpectedEnd);

  EXPECT_EQ(enc(std::optional<std::uint32_t>()), (Bytes{0x00}));
  EXPECT_EQ(enc(std::optional<std::uint32_t>(5)), (Bytes{0x01, 0x05}));
  EXPECT_EQ(dec<std::optional<std::uint32_t>>({0x02}).error().code(), ErrorKind::BadOption);
  EXPECT_EQ(dec<bool>({0x02}).error().code(), ErrorKind::BadBool);
  EXPECT_EQ(dec<bool>({0x01}).value(), true);

  EXPECT_EQ(kelvo::Error(ErrorKind::UnexpectedEnd).message(), "Hit the end of buffer, expected more data");
  EXPECT_EQ(kelvo::Error(ErrorKind::BadBool).message(), "Found a bool that wasn't 0 or 1");
  EXPECT_EQ(kelvo::Error(ErrorKind::BadUtf8).message(), "Tried to parse invalid utf-8");
}

enum class Nineteen : std::uint8_t { First = 0, Last = 18 };
// The count is one past the highest index: 18 decodes, 19 is refused. It must grow with the
// enumeration.
constexpr std::uint32_t codec_variants(Nineteen) { return 19; }

struct Inner {
  std::uint32_t a = 0;
  std::string b;
  // The order listed here is the order on the wire, so swapping names changes the format.
  KELVO_CODEC_FIELDS(a, b)
  friend bool operator==(const Inner&, const Inner&) = default;
};
struct Unit {
  KELVO_CODEC_EMPTY()
  friend bool operator==(const Unit&, const Unit&) = default;
};
// Fixed arrays are written without a count, their size being part of the type, while items is
// preceded by one. The variant's index follows the order of its alternatives: Unit 0, Inner 1.
struct Outer {
  std::array<std::uint8_t, 4> id{};
  std::vector<Inner> items;
  std::optional<Nineteen> kind;
  std::variant<Unit, Inner> choice;
  std::array<double, 3> pos{};
  KELVO_CODEC_FIELDS(id, items, kind, choice, pos)
  friend bool operator==(const Outer&, const Outer&) = default;
};

TEST(CodecRecords, RoundTripAndLayout) {
  Outer o{{1, 2, 3, 4}, {{7, "x"}, {300, ""}}, Nineteen::Last, Inner{1, "y"}, {1.0, 2.0, 3.0}};
  Bytes b = enc(o);
  // id raw, count 2, (07 01 'x'), (AC 02 00), some 18, variant 1 (01 01 'y'), 24 bytes of f64
  Bytes head{1, 2, 3, 4, 0x02, 0x07, 0x01, 'x', 0xAC, 0x02, 0x00, 0x01, 18, 0x01, 0x01, 0x01, 'y'};
  // Must stop the test on a mismatch: std::equal below reads head.size() bytes from b without
  // checking its end.
  ASSERT_EQ(b.size(), head.size() + 24);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), b.begin()));
  EXPECT_EQ(dec<Outer>(b).value(), o);

  // Trailing bytes after a complete value are ignored.
  b.push_back(0xEE);
  EXPECT_EQ(dec<Outer>(b).value(), o);
}

// One value kept across frames ends each decode equal to a fresh decode of
// the frame: longer and shorter sequences, present and absent optionals, a
// variant changing alternative, strings of other lengths.
TEST(CodecRecords, DecodingIntoAKeptValueMatchesAFreshDecode) {
  const std::vector<Outer> frames = {
      {{1, 2, 3, 4}, {{7, "a long name that leaves short storage"}, {8, "b"}, {9, "c"}}, Nineteen::Last, Inner{1, "y"},
       {1.0, 2.0, 3.0}},
      {{5, 5, 5, 5}, {{1, ""}}, std::nullopt, Unit{}, {-1.0, 0.0, 0.5}},
      {{}, {}, Nineteen::First, Inner{2, "z"}, {}},
      {{9, 9, 9, 9}, {{3, "x"}, {4, "yy"}, {5, "zzz"}, {6, "wwww"}}, Nineteen::Last, Inner{3, ""}, {7.0, 8.0, 9.0}},
      {{9, 9, 9, 9}, {{3, "x"}, {4, "yy"}}, Nineteen::First, Inner{4, "q"}, {7.0, 8.0, 9.0}},
  };
  // Both kept values live outside the loop on purpose, so each decode meets what the previous
  // frame left behind.
  std::vector<Outer> kept_list;
  Outer kept;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    Bytes b = enc(frames[i]);
    codec::Reader r(b);
    ASSERT_TRUE(r.decode(kept)) << i << ": " << r.error().message();
    EXPECT_EQ(kept, frames[i]) << i;
    EXPECT_EQ(r.remaining(), 0u) << i;
    // Sequences of records and of numbers shrink and grow the same way.
    std::vector<Outer> list(frames.begin() + static_cast<std::ptrdiff_t>(i), frames.end());
    // The list loses its first frame at every step, so each kept element is overwritten by a
    // different frame: at i = 1, element 0 goes from three items to one.
    Bytes lb = enc(list);
    codec::Reader lr(lb);
    ASSERT_TRUE(lr.decode(kept_list)) << i;
    EXPECT_EQ(kept_list, list) << i;
  }
  std::vector<std::uint16_t> numbers = {1, 2, 3, 4, 5};
  Bytes nb = enc(std::vector<std::uint16_t>{40000, 7});
  codec::Reader nr(nb);
  ASSERT_TRUE(nr.decode(numbers));
  EXPECT_EQ(numbers, (std::vector<std::uint16_t>{40000, 7}));
}

// A decoder written by hand refuses with its own error or a codec kind; both
// reach the caller unchanged from inside a sequence.
struct Percent {
  std::uint32_t value = 0;
  void encode(codec::Writer& w) const { w.u32(value); }
  static kelvo::Result<Percent> decode(codec::Reader& r) {
    auto v = r.u32();
    // Passes the reader's error on as it is, which is what lets a cut input still show as
    // UnexpectedEnd.
    if (!v) return std::unexpected(v.error());
    if (*v > 100) return kelvo::failf("percentuale {} oltre 100", *v);
    return Percent{*v};
  }
};

TEST(CodecRecords, HandWrittenDecodersKeepTheirErrors) {
  // A Percent is encoded as a bare u32, so plain numbers give the same bytes, 02 05 65, and can
  // carry the 101 its decoder refuses. Dropping the last byte later leaves a count of 2 with one
  // element.
  Bytes b = enc(std::vector<std::uint32_t>{5, 101});
  auto own = dec<std::vector<Percent>>(b);
  ASSERT_FALSE(own.has_value());
  EXPECT_EQ(own.error().message(), "percentuale 101 oltre 100");
  EXPECT_NE(own.error().code(), ErrorKind::BadValue);
  b.pop_back();
  auto cut = dec<std::vector<Percent>>(b);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().code(), ErrorKind::UnexpectedEnd);
  EXPECT_EQ(cut.error().message(), "Hit the end of buffer, expected more data");
}

TEST(CodecRecords, EnumerationIndexLimits) {
  EXPECT_EQ(dec<Nineteen>({18}).value(), Nineteen::Last);
  EXPECT_EQ(dec<Nineteen>({19}).error().code(), ErrorKind::BadValue);
  EXPECT_EQ((dec<std::variant<Unit, Inner>>({2}).error().code()), ErrorKind::BadValue);
  // Every truncation of a valid record is UnexpectedEnd, never a crash.
  Bytes b = enc(Outer{{9, 9, 9, 9}, {{1, "abc"}}, std::nullopt, Unit{}, {}});
  // Runs from the empty input to one byte short. The record ends in 24 fixed bytes of pos, so no
  // shorter prefix can be complete.
  for (std::size_t n = 0; n < b.size(); ++n) {
    auto got = codec::from_bytes<Outer>(std::span(b.data(), n));
    ASSERT_FALSE(got.has_value()) << n;
    EXPECT_EQ(got.error().code(), ErrorKind::UnexpectedEnd) << n;
  }
}

TEST(CodecRecords, HostileSequenceCountReservesLittle) {
  codec::Writer w;
  // Claims a billion elements with only three one-byte values behind it. The count takes five
  // bytes, so eight are left in all, too few for that many items, and nothing is reserved.
  w.length(1'000'000'000);
  for (std::uint64_t v : {1u, 2u, 3u}) w.u64(v);
  Bytes b = std::move(w).take();
  codec::Reader r(b);
  EXPECT_EQ(r.prealloc_items(1'000'000'000, 8), 0u);
  EXPECT_EQ(r.read<std::vector<std::uint64_t>>().error().code(), ErrorKind::UnexpectedEnd);
  // A count the bytes left can hold reserves at most 1 MiB of memory,
  // however many bytes are left.
  codec::Reader big(Bytes(2'000'000, 0));
  // 1 MiB is 1,048,576 bytes: divided by an item size of 8 it gives 131,072 items, by 64 it gives
  // 16,384.
  EXPECT_EQ(big.prealloc_items(1'500'000, 8), 131'072u);
  EXPECT_EQ(big.prealloc_items(1'500'000, 64), 16'384u);
  EXPECT_EQ(big.prealloc_items(1'500'000, 1), 1'048'576u);
  codec::Reader small(Bytes(100, 0));
  // 100 items of 8 bytes stay under the cap, so the count itself is returned; at 65,536 bytes
  // each, the cap allows 16.
  EXPECT_EQ(small.prealloc_items(100, 8), 100u);
  EXPECT_EQ(small.prealloc_items(100, 65'536), 16u);

  // A sequence longer than the reservation decodes whole, growing as it reads.
  std::vector<std::uint64_t> many(300'000);
  // Values below 100 take one byte each, so the 300,000 items occupy little input yet exceed the
  // 131,072 that may be reserved at first.
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = i % 100;
  std::vector<std::string> words(100'000, "ab");
  const Bytes long_bytes = enc(many);
  const Bytes word_bytes = enc(words);
  EXPECT_EQ(codec::from_bytes<std::vector<std::uint64_t>>(long_bytes).value(), many);
  EXPECT_EQ(codec::from_bytes<std::vector<std::string>>(word_bytes).value(), words);
}

// An in-memory stream for read_frame: each call fills the whole span or fails without consuming
// anything. pos advances only after the check, so the subtraction cannot wrap.
struct Pipe {
  Bytes data;
  std::size_t pos = 0;
  kelvo::Result<void> operator()(std::span<std::uint8_t> out) {
    if (data.size() - pos < out.size()) return kelvo::fail("stream chiuso");
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(pos), out.size(), out.begin());
    pos += out.size();
    return {};
  }
};

TEST(CodecFrames, LengthPrefixAndLimit) {
  Bytes body(33, 0xAB);
  Bytes f = codec::frame(body);
  ASSERT_EQ(f.size(), 37u);
  // The prefix is the body length in four bytes, low byte first: 33 is 0x21, and 4 + 33 makes 37.
  EXPECT_EQ((Bytes{f[0], f[1], f[2], f[3]}), (Bytes{0x21, 0, 0, 0}));
  Pipe p{f};
  EXPECT_EQ(codec::read_frame(p).value(), body);

  // Exactly the limit is read; one more is refused before the body is touched.
  Bytes at_limit = codec::frame(Bytes(codec::MAX_FRAME_LEN, 1));
  Pipe ok{at_limit};
  EXPECT_EQ(codec::read_frame(ok).value().size(), codec::MAX_FRAME_LEN);
  // Reads as 0x00100001, or 1,048,577. No body follows, so trying to read one would give the
  // stream's error instead, and pos staying at 4 shows that only the prefix was consumed.
  Pipe over{{0x01, 0x00, 0x10, 0x00}};
  auto err = codec::read_frame(over);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().message(), "frame troppo grande: 1048577");
  EXPECT_EQ(over.pos, 4u);

  Pipe empty{{0, 0, 0, 0}};
  EXPECT_TRUE(codec::read_frame(empty).value().empty());

  Pipe short_len{{0x01, 0x00}};
  // The context put before the stream's own message tells which of the two reads failed.
  EXPECT_EQ(codec::read_frame(short_len).error().chain(), "read len: stream chiuso");
  Pipe short_body{{0x05, 0, 0, 0, 1, 2}};
  EXPECT_EQ(codec::read_frame(short_body).error().chain(), "read body: stream chiuso");
}

}  // namespace
