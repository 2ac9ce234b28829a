/*
 * Checks JSON parsing, writing, merging and comparing, and the mapping between JSON and C++
 * structs. Most tests are tables that pair an input with the exact text expected, error messages
 * and positions included, so a change of wording or column breaks them. The structs at the top
 * describe their fields once, and that description drives both reading and writing. Records are
 * read in two ways, straight from text and from a parsed tree, and the two report some faults
 * differently.
 */
#include "kelvo/base/json.hpp"
#include "kelvo/base/json_record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// A record that tolerates unknown keys. x must be present, while slot may be missing and is left
// out of the output when empty.
struct Inner {
  float x = 0;
  std::optional<std::string> slot;
  friend bool operator==(const Inner&, const Inner&) = default;
};
// The pointer parameter has no name and is never read; its type alone selects this overload for
// Inner.
inline auto json_record(const Inner*) {
  return json::record<Inner>("Inner", json::field("x", &Inner::x), json::field("slot", &Inner::slot).omit_none());
}

struct Outer {
  std::uint32_t count = 0;
  double ratio = 0;
  std::vector<Inner> items;
  friend bool operator==(const Outer&, const Outer&) = default;
};
// The order given here is used for writing, for reading the array form and in the "expected one
// of" message. The strict form refuses unknown keys, unlike the record for Inner.
KELVO_JSON_RECORD_STRICT(Outer, count, ratio, items)

// Wider than any fixed list of macro arguments would allow.
struct Wide {
  std::uint32_t f0 = 0, f1 = 0, f2 = 0, f3 = 0, f4 = 0, f5 = 0, f6 = 0, f7 = 0, f8 = 0, f9 = 0;
  std::uint32_t f10 = 0, f11 = 0, f12 = 0, f13 = 0, f14 = 0, f15 = 0, f16 = 0, f17 = 0, f18 = 0, f19 = 0;
  std::uint32_t f20 = 0, f21 = 0, f22 = 0, f23 = 0, f24 = 0, f25 = 0, f26 = 0, f27 = 0, f28 = 0, f29 = 0;
  std::uint32_t f30 = 0, f31 = 0, f32 = 0, f33 = 0, f34 = 0, f35 = 0, f36 = 0, f37 = 0, f38 = 0, f39 = 0;
  friend bool operator==(const Wide&, const Wide&) = default;
};
KELVO_JSON_RECORD_STRICT(Wide, f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12, f13, f14, f15, f16, f17, f18, f19, f20, f21, f22, f23, f24, f25, f26, f27, f28, f29, f30, f31, f32, f33, f34, f35, f36, f37, f38, f39)

using Arr3 = std::array<float, 3>;
using Arr1 = std::array<float, 1>;
using Arr4 = std::array<float, 4>;
// Gives "ok" on success, so a case that wrongly passes shows up as a readable mismatch against the
// expected error.
std::string err_text(const json::Result<json::Value>& r) { return r ? "ok" : r.error().message(); }
template <class T>
std::string err_of(std::string_view text) {
  auto r = json::from_text<T>(text);
  return r ? "ok" : r.error().message();
}

TEST(JsonParse, NumbersKeepTheirKind) {
  // Integers that fit stay integers. -0 becomes a float because an integer cannot hold its sign,
  // 2.0 and 5e0 are floats by their notation, and the last number is 2^64, one past the largest
  // unsigned value, so it falls back to a float.
  auto v = json::parse(R"([0, 18446744073709551615, -1, -9223372036854775808, -0, 2.0, 5e0, 18446744073709551616])");
  ASSERT_TRUE(v) << v.error().message();
  const auto& a = *v->as_array();
  EXPECT_EQ(a[0].kind(), json::Kind::Unsigned);
  EXPECT_EQ(*a[1].as_unsigned(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(*a[2].as_negative(), -1);
  EXPECT_EQ(*a[3].as_negative(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(a[4].kind(), json::Kind::Float);
  EXPECT_TRUE(std::signbit(*a[4].as_float()));
  EXPECT_EQ(a[5].kind(), json::Kind::Float);
  EXPECT_EQ(a[6].kind(), json::Kind::Float);
  EXPECT_EQ(a[7].kind(), json::Kind::Float);
  // Kind is part of equality: 5 and 5.0 are different values, which is also why diff reports such
  // a change.
  EXPECT_NE(json::Value(5u), json::Value(5.0));
  // JSON has no way to write an infinity, so the value becomes null as soon as it is built.
  EXPECT_TRUE(json::Value(std::numeric_limits<double>::infinity()).is_null());
}

TEST(JsonParse, SyntaxFaultsCarryPositions) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n  ", "EOF while parsing a value at line 2 column 2"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1, 2] [3]", "trailing characters at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,\n", "EOF while parsing a value at line 2 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"01", "invalid number at line 1 column 2"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"{1:2}", "key must be a string at line 1 column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(err_text(json::parse(c.text)), c.error) << c.text;
}

TEST(JsonParse, NestingLimit) {
  // By default 127 levels pass and the 128th opening bracket is refused, which is why the error
  // names column 128.
  std::string ok(127, '[');
  ok += std::string(127, ']');
  EXPECT_TRUE(json::parse(ok));
  std::string deep(128, '[');
  deep += std::string(128, ']');
  EXPECT_EQ(err_text(json::parse(deep)), "recursion limit exceeded at line 1 column 128");
  // Far more nesting than the limit must end in an ordinary error, not in recursion that uses up
  // the stack.
  std::string huge(100000, '[');
  EXPECT_FALSE(json::parse(huge));
  // A format that allows one level more (the registry's replies).
  EXPECT_TRUE(json::parse(deep, 128));
  std::string deeper(129, '[');
  deeper += std::string(129, ']');
  // The optional second argument is the number of levels allowed: with 128, the fault moves to the
  // 129th bracket.
  EXPECT_EQ(err_text(json::parse(deeper, 128)), "recursion limit exceeded at line 1 column 129");
}

TEST(JsonParse, StringsAndEscapes) {
  auto v = json::parse(R"(["a\"b\\c\/\b\f\n\r\t", "\u00e9\ud83d\ude00", "caf\u00e9"])");
  ASSERT_TRUE(v) << v.error().message();
  const auto& a = *v->as_array();
  EXPECT_EQ(*a[0].as_string(), "a\"b\\c/\b\f\n\r\t");
  EXPECT_EQ(*a[1].as_string(), "\xC3\xA9\xF0\x9F\x98\x80");
  // The byte 0xFF cannot occur in UTF-8, and the next line has a high surrogate without its
  // partner; both are refused rather than replaced.
  EXPECT_FALSE(json::parse("\"\xFF\""));
  EXPECT_FALSE(json::parse(R"("\ud800")"));
  EXPECT_EQ(json::to_compact(json::Value(std::string("q\"\\\b\f\n\r\t\x01\x1f\xC3\xA9"))),
            "\"q\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\xC3\xA9\"");
}

TEST(JsonWrite, FloatTexts) {
  struct Case {
    double v;
    const char* text;
  } f64_cases[] = {
      {0.0, "0.0"}, {-0.0, "-0.0"}, {1.0, "1.0"}, {180.0, "180.0"}, {0.1, "0.1"}, {1.5, "1.5"},
      {1e-5, "0.00001"}, {9.9e-6, "9.9e-6"}, {1e15, "1000000000000000.0"}, {1e16, "1e+16"},
      {1e20, "1e+20"}, {1.25e20, "1.25e+20"}, {1.0 / 300.0, "0.0033333333333333335"},
      {0.30000001192092896, "0.30000001192092896"}, {-2.5, "-2.5"}, {123.456, "123.456"},
      {std::numeric_limits<double>::quiet_NaN(), "null"}, {std::numeric_limits<double>::infinity(), "null"},
  };
  // Plain notation is used from 1e-5 and below 1e16, and exponents outside that: 1e15 is written
  // out in full, 1e16 becomes "1e+16". Whole numbers keep ".0", so they read back as floats and
  // not as integers.
  for (const auto& c : f64_cases) EXPECT_EQ(json::f64_text(c.v), c.text) << c.text;
  struct FCase {
    float v;
    const char* text;
  } f32_cases[] = {
      {0.1f, "0.1"}, {0.15f, "0.15"}, {0.3f, "0.3"}, {1e-6f, "0.000001"}, {1e-7f, "1e-7"},
      {1e12f, "1000000000000.0"}, {1e13f, "1e+13"}, {-0.0f, "-0.0"}, {3.0f, "3.0"},
  };
  // Floats need their own writer: 0.1f gives "0.1", whereas widened to double it would show extra
  // digits, as 0.3f does in the table above. The switch to exponents also comes elsewhere, between
  // 1e-6 and 1e-7 and between 1e12 and 1e13.
  for (const auto& c : f32_cases) EXPECT_EQ(json::f32_text(c.v), c.text) << c.text;
  // Every written f64 reads back to the same value.
  for (double d : {0.1, 1.0 / 3.0, 6.02214076e23, 5e-324, 1.7976931348623157e308, 2.2250738585072014e-308}) {
    auto v = json::parse(json::f64_text(d));
    ASSERT_TRUE(v);
    EXPECT_EQ(*v->as_float(), d);
  }
}

TEST(JsonWrite, PrettyAndCompactLayout) {
  json::Object o;
  // Keys are inserted as b, a, c but written as a, b, c, so the output does not depend on
  // insertion order.
  o["b"] = json::Array{json::Value(1u), json::Value(json::Array{})};
  o["a"] = json::Object{};
  o["c"] = json::Value(json::Object{{"x", json::Value(-3)}});
  json::Value v(std::move(o));
  EXPECT_EQ(json::to_compact(v), R"({"a":{},"b":[1,[]],"c":{"x":-3}})");
  // Empty objects and arrays stay on one line as {} and [], even in the indented layout.
  EXPECT_EQ(json::to_pretty(v), "{\n  \"a\": {},\n  \"b\": [\n    1,\n    []\n  ],\n  \"c\": {\n    \"x\": -3\n  }\n}");
  auto back = json::parse(json::to_pretty(v));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, v);
}

TEST(JsonMerge, ObjectsMergeOthersReplace) {
  auto t = json::parse(R"({"a":{"x":1,"y":[1,2]},"b":2})").value();
  // Only objects are merged key by key. The array y is replaced whole, and a null is stored as a
  // value; it does not delete the key.
  json::merge(t, json::parse(R"({"a":{"y":[3],"z":null},"c":true})").value());
  EXPECT_EQ(json::to_compact(t), R"({"a":{"x":1,"y":[3],"z":null},"b":2,"c":true})");
  std::vector<std::pair<std::string, std::string>> d;
  // Each entry pairs a dotted path with the new value as compact text. Unchanged a.x is not
  // listed, a changed array appears whole, and the new object n is one entry, not one per key.
  json::diff("", json::parse(R"({"a":{"x":1,"y":[1]},"b":5})").value(),
             json::parse(R"({"a":{"x":1,"y":[1,2]},"b":5.0,"n":{"q":1}})").value(), d);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0], std::make_pair(std::string("a.y"), std::string("[1,2]")));
  EXPECT_EQ(d[1], std::make_pair(std::string("b"), std::string("5.0")));
  EXPECT_EQ(d[2], std::make_pair(std::string("n"), std::string(R"({"q":1})")));
}

TEST(JsonRecord, ReadsObjectsArraysAndWritesBack) {
  // Mixes the accepted forms: keys in any order, an item given as an array by position, an integer
  // for a float field, and an unknown key with nested content that Inner skips.
  auto o = json::from_text<Outer>(R"({"items": [{"x": 1}, [0.5, "s"], {"x": 2, "other": [1, {"z": 2}]}], "ratio": 3, "count": 7})");
  ASSERT_TRUE(o) << o.error().message();
  EXPECT_EQ(o->count, 7u);
  EXPECT_EQ(o->ratio, 3.0);
  ASSERT_EQ(o->items.size(), 3u);
  EXPECT_EQ(o->items[1].slot, "s");
  EXPECT_FALSE(o->items[2].slot);
  std::string pretty = json::to_pretty_text(*o);
  // Output follows the declared field order, not that of the input. The item read from an array is
  // written as an object, and empty slots are left out.
  EXPECT_EQ(pretty,
            "{\n  \"count\": 7,\n  \"ratio\": 3.0,\n  \"items\": [\n    {\n      \"x\": 1.0\n    },\n    {\n"
            "      \"x\": 0.5,\n      \"slot\": \"s\"\n    },\n    {\n      \"x\": 2.0\n    }\n  ]\n}");
  EXPECT_EQ(json::from_text<Outer>(pretty).value(), *o);
  EXPECT_EQ(json::from_value<Outer>(json::to_value(*o)).value(), *o);
}

TEST(JsonRecord, RefusalTexts) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"count": 1, "ratio": 2})", "missing field `items` at line 1 column 24"},
      {R"({"count": 1, "count": 2})", "duplicate field `count` at line 1 column 20"},
      {R"({"count": 1, "bogus": 2})", "unknown field `bogus`, expected one of `count`, `ratio`, `items` at line 1 column 20"},
      {R"({"count": 2.0})", "invalid type: floating point `2.0`, expected u32 at line 1 column 13"},
      {R"({"count": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 12"},
      {R"({"count": 4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
      {R"({"count": 1, "ratio": null})", "invalid type: null, expected f64 at line 1 column 26"},
      {R"({"count": "x"})", "invalid type: string \"x\", expected u32 at line 1 column 13"},
      {R"({"count": 1, "ratio": 1, "items": {}})", "invalid type: map, expected a sequence at line 1 column 34"},
      {R"([1, 2])", "invalid length 2, expected struct Outer with 3 elements at line 1 column 6"},
      {R"([1, 2, [], 4])", "trailing characters at line 1 column 12"},
      {R"(true)", "invalid type: boolean `true`, expected struct Outer at line 1 column 4"},
      {R"({"count": 1, "ratio": 1, "items": [{"slot": "a"}]})", "missing field `x` at line 1 column 48"},
  };
  // A bad value is reported at its last byte, an unknown or repeated key at its closing quote, and
  // a missing field at the closing brace of its object. For example, 2.0 in {"count": 2.0} covers
  // columns 11 to 13, so the error says 13.
  for (const auto& c : cases) EXPECT_EQ(err_of<Outer>(c.text), c.error) << c.text;
  EXPECT_EQ(err_of<Arr3>("[1, 2]"), "invalid length 2, expected an array of length 3 at line 1 column 6");
  EXPECT_EQ(err_of<Arr3>("[1, 2, 3, 4]"), "trailing characters at line 1 column 11");
}

TEST(JsonRecord, RecordsOfManyFields) {
  // Every member is read from its own key, whatever the count of members.
  std::string text = "{";
  // Writes f39 first and f0 last, each with the value 100 + i, so reading by position instead of
  // by key would give wrong numbers. The entry for f0 closes the brace.
  for (int i = 39; i >= 0; --i) text += fmt::format("\"f{}\": {}{}", i, 100 + i, i ? ", " : "}");
  auto w = json::from_text<Wide>(text);
  ASSERT_TRUE(w) << w.error().message();
  EXPECT_EQ(w->f0, 100u);
  EXPECT_EQ(w->f23, 123u);
  EXPECT_EQ(w->f24, 124u);
  EXPECT_EQ(w->f39, 139u);
  EXPECT_EQ(json::from_text<Wide>(json::to_compact_text(*w)).value(), *w);
  EXPECT_TRUE(json::to_compact_text(*w).ends_with(R"("f38":138,"f39":139})"));
  // With many fields absent, only the first in declared order is named.
  EXPECT_EQ(err_of<Wide>(R"({"f0": 1})"), "missing field `f1` at line 1 column 9");
  // The key f39 comes first in the text, so the renamed f40 is met before any other fault could be
  // reported.
  text.replace(text.find("\"f39\""), 5, "\"f40\"");
  EXPECT_TRUE(err_of<Wide>(text).starts_with("unknown field `f40`, expected one of `f0`, `f1`,")) << err_of<Wide>(text);
}

TEST(JsonRecord, TreeReaderRefusals) {
  // A parsed tree no longer knows where its values stood, so the messages below carry no line or
  // column.
  auto tree = [](const char* t) { return json::parse(t).value(); };
  auto e = json::from_value<Outer>(tree(R"({"count": 1, "ratio": 2, "items": [], "zz": 1})"));
  EXPECT_EQ(e.error().message(), "unknown field `zz`, expected one of `count`, `ratio`, `items`");
  e = json::from_value<Outer>(tree(R"([1, 2, [], 4])"));
  // The tree reader knows the full length and reports it, where the text reader stops at the first
  // extra element with "trailing characters".
  EXPECT_EQ(e.error().message(), "invalid length 4, expected fewer elements in array");
  e = json::from_value<Outer>(tree(R"({"count": 5.0, "ratio": 2, "items": []})"));
  EXPECT_EQ(e.error().message(), "invalid type: floating point `5.0`, expected u32");
  // Values kept aside and read later name the count they expected.
  auto four = json::from_set_aside<Arr4>(tree("[1, 2, 3, 4, 5]"));
  EXPECT_EQ(four.error().message(), "invalid length 5, expected 4 elements in sequence");
  auto inner = json::from_set_aside<Inner>(tree("[1, \"s\", 3]"));
  EXPECT_EQ(inner.error().message(), "invalid length 3, expected 2 elements in sequence");
  EXPECT_EQ(json::from_set_aside<Arr1>(tree("[1, 2]")).error().message(),
            "invalid length 2, expected 1 element in sequence");
}

TEST(JsonRecord, FloatFieldsNarrow) {
  // 16777217 is 2^24 + 1, one bit more than a float holds, and rounds to 16777216. 1e-50 is too
  // small and becomes 0. Both losses are accepted.
  auto v = json::from_text<std::vector<float>>("[0.1, 16777217, 3.4028235e38, 1e-50]").value();
  EXPECT_EQ(v[0], 0.1f);
  EXPECT_EQ(v[1], 16777216.0f);
  EXPECT_EQ(v[2], std::numeric_limits<float>::max());
  EXPECT_EQ(v[3], 0.0f);
  // Beyond the f32 range a value would turn into an infinity that writes as null.
  EXPECT_EQ(err_of<std::vector<float>>("[1, 1e39]"),
            "invalid value: floating point `1e+39`, expected f32 at line 1 column 8");
  // The limit holds for negative numbers too, and the message shows the value as read, before
  // narrowing.
  EXPECT_EQ(err_of<std::vector<float>>("[-3.5e38]"),
            "invalid value: floating point `-3.5e+38`, expected f32 at line 1 column 8");
}

}  // namespace
