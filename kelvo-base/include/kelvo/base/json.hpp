#pragma once
// Strict JSON for every contract format of the system (balance record,
// composites, settings, roster, chat log, web replies, update recipe).
//
// - `json::parse` reads one document into a value tree; faults carry the line
//   and column where reading stopped ("EOF while parsing a value at line 1
//   column 0"). Arrays and objects nested 128 deep are refused, unless the
//   caller's format allows more.
// - `json::Value` keeps numbers in one of three kinds (unsigned, negative
//   signed, float) and object keys in ascending byte order.
// - `json::to_compact` / `json::to_pretty` write a tree; `write_f64` and
//   `write_f32` write floats shortest-round-trip with the plain/exponent ranges
//   of the formats (f64: plain from 1e-5 below 1e16; f32: from 1e-6 below 1e13).
// - Typed record readers and writers live in kelvo/base/json_record.hpp.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "kelvo/base/error.hpp"

namespace json {

// A reading fault is a kelvo::Error. A fault found in text carries its
// position in the message ("{} at line {} column {}", line counted from 1,
// column in bytes from 1) and the code Fault::AtPosition, so that it is
// positioned only once.
enum class Fault { AtPosition = 1 };

}  // namespace json

template <>
struct std::is_error_code_enum<json::Fault> : std::true_type {};

namespace json {

const std::error_category& fault_category();
inline std::error_code make_error_code(Fault f) { return {static_cast<int>(f), fault_category()}; }

using kelvo::Error;
using kelvo::Result;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }

// Deepest nesting of arrays and objects a reader accepts by default (128
// levels is refused).
inline constexpr std::size_t MAX_DEPTH = 127;

class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value, std::less<>>;

enum class Kind : std::uint8_t { Null, Bool, Unsigned, Negative, Float, String, Array, Object };

// A JSON document in memory. A number is unsigned (u64), negative (i64 below
// zero) or float (f64, always finite: a non-finite float becomes null).
class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
  Value(I i) {
    if constexpr (std::is_signed_v<I>) {
      if (i < 0) {
        v_ = static_cast<std::int64_t>(i);
        return;
      }
    }
    v_ = static_cast<std::uint64_t>(i);
  }
  Value(double d);
  Value(float f) : Value(static_cast<double>(f)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::Unsigned || kind() == Kind::Negative || kind() == Kind::Float; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Typed views; each is nullptr when the value is of another kind.
  const bool* as_bool() const { return std::get_if<bool>(&v_); }
  const std::uint64_t* as_unsigned() const { return std::get_if<std::uint64_t>(&v_); }
  const std::int64_t* as_negative() const { return std::get_if<std::int64_t>(&v_); }
  const double* as_float() const { return std::get_if<double>(&v_); }
  const std::string* as_string() const { return std::get_if<std::string>(&v_); }
  const Array* as_array() const { return std::get_if<Array>(&v_); }
  const Object* as_object() const { return std::get_if<Object>(&v_); }
  std::string* as_string() { return std::get_if<std::string>(&v_); }
  Array* as_array() { return std::get_if<Array>(&v_); }
  Object* as_object() { return std::get_if<Object>(&v_); }

  // Member of an object, or nullptr (also when this is no object).
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);

  // Equality by kind and content: the unsigned 5 differs from the float 5.0.
  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> v_;
};

// Reads one whole document: white space may surround the value; anything else
// after it is "trailing characters". Arrays and objects may nest `max_depth`
// levels deep.
Result<Value> parse(std::string_view text, std::size_t max_depth = MAX_DEPTH);

// No white space; keys in byte order.
std::string to_compact(const Value& v);
// Two-space indents, one member or element per line, "[]" and "{}" for empty
// containers, no final line feed.
std::string to_pretty(const Value& v);

// Float texts. Non-finite values write "null".
void write_f64(std::string& out, double v);
void write_f32(std::string& out, float v);
std::string f64_text(double v);
std::string f32_text(float v);
// A JSON string literal with the system's escapes.
void write_string(std::string& out, std::string_view s);

// The reader's description of a value met where another was expected:
// "null", "boolean `true`", "integer `5`", "floating point `2.0`",
// "string \"x\"", "sequence", "map".
std::string describe(const Value& v);
std::string describe_string(std::string_view s);
std::string describe_float(double d);

// Merges a patch into a target: objects merge key by key, anything else
// replaces the target whole (a patch never removes a key).
void merge(Value& target, Value patch);

// The paths (dot-joined keys) of the nodes of `b` that differ from `a`, with
// the compact text of b's node; arrays are leaves. Depth first, keys in byte order.
void diff(std::string_view prefix, const Value& a, const Value& b,
          std::vector<std::pair<std::string, std::string>>& out);

// Error texts shared by the typed readers.
namespace msg {
std::string invalid_type(std::string_view unexpected, std::string_view expected);
std::string invalid_value(std::string_view unexpected, std::string_view expected);
std::string invalid_length(std::size_t len, std::string_view expected);
std::string missing_field(std::string_view field);
std::string duplicate_field(std::string_view field);
// "one of `a`, `b`" / "`a` or `b`" / "`a`".
std::string one_of(const std::string_view* names, std::size_t n);
std::string unknown_field(std::string_view field, const std::string_view* names, std::size_t n);
std::string unknown_variant(std::string_view variant, const std::string_view* names, std::size_t n);
}  // namespace msg

}  // namespace json

