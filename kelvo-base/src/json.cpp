/*
 * Reads, writes, merges and compares JSON. TextReader scans text as it is asked for values and
 * TreeReader walks a Value already in memory, with matching read calls, so decoding code can be
 * written once for both. On the way out, TextSink writes text and TreeSink builds a Value from the
 * same sequence of events. Inside a container the readers expect next_element or next_key before
 * an item, and begin_value between a key and its value. Faults found while scanning text carry a
 * line and column, whereas those of TreeReader are plain messages.
 */
#include "kelvo/base/json.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "kelvo/base/float_text.hpp"
#include "kelvo/base/json_record.hpp"
#include "kelvo/base/utf8.hpp"

namespace json {

namespace {

class FaultCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "json"; }
  std::string message(int) const override { return "JSON fault at a position of the text"; }
};

}  // namespace

// Error categories are compared by address, so callers must all get this one static instance.
const std::error_category& fault_category() {
  static const FaultCategory category;
  return category;
}

Value::Value(double d) {
  // JSON has no NaN or infinity; for those v_ keeps its default instead of holding a number that
  // could not be written.
  if (std::isfinite(d)) v_ = d;
}

// A null pointer means either that this is not an object or that the key is absent. A member whose
// value is null still gives a valid pointer.
const Value* Value::find(std::string_view key) const {
  const Object* o = as_object();
  if (!o) return nullptr;
  auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

Value* Value::find(std::string_view key) {
  Object* o = as_object();
  if (!o) return nullptr;
  auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

// ---- float texts -------------------------------------------------------------

namespace {

template <class F>
void write_float(std::string& out, F v, int plain_lo, int plain_hi) {
  // Stops NaN and infinities here, since write_shortest expects a finite number.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  kelvo::write_shortest(out, v, kelvo::FloatForm{plain_lo, plain_hi, true});
}

}  // namespace

// The lower limit is included and the upper is not: 1e15 is written out with its zeros and ".0",
// while 1e16 becomes "1e+16". Below, 1e-5 gives "0.00001" and 1e-6 gives "1e-6".
void write_f64(std::string& out, double v) { write_float(out, v, -5, 16); }
// A float has its own limits: 1e12 is still written plainly and 1e13 becomes "1e+13".
void write_f32(std::string& out, float v) { write_float(out, v, -6, 13); }
std::string f64_text(double v) {
  std::string s;
  write_f64(s, v);
  return s;
}
std::string f32_text(float v) {
  std::string s;
  write_f32(s, v);
  return s;
}

// Copies stretches of ordinary bytes in one go and breaks them just for characters that need an
// escape. Bytes from 0x80 up pass through unchanged and unchecked, so the caller has to supply
// valid UTF-8.
void write_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Writes the pending stretch before the escape; run then starts after the escaped byte.
    out.append(s, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
  }
  out.append(s, run);
  out.push_back('"');
}

// ---- descriptions and messages -------------------------------------------

std::string describe_float(double d) { return fmt::format("floating point `{}`", f64_text(d)); }

// Meant for messages, not for JSON output: zero becomes \0 and other control characters get a
// braced form that JSON does not know.
std::string describe_string(std::string_view s) {
  std::string out = "string \"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

std::string describe(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return fmt::format("boolean `{}`", *v.as_bool());
    case Kind::Unsigned: return fmt::format("integer `{}`", *v.as_unsigned());
    case Kind::Negative: return fmt::format("integer `{}`", *v.as_negative());
    case Kind::Float: return describe_float(*v.as_float());
    case Kind::String: return describe_string(*v.as_string());
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

std::string Number::describe() const {
  switch (kind) {
    case Kind::Unsigned: return fmt::format("integer `{}`", u);
    case Kind::Negative: return fmt::format("integer `{}`", i);
    // Float shares the default branch; the scanner and TreeReader produce no other kinds of
    // Number.
    default: return describe_float(f);
  }
}

namespace msg {
std::string invalid_type(std::string_view unexpected, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected, expected);
}
std::string invalid_value(std::string_view unexpected, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", unexpected, expected);
}
std::string invalid_length(std::size_t len, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", len, expected);
}
std::string missing_field(std::string_view field) { return fmt::format("missing field `{}`", field); }
std::string duplicate_field(std::string_view field) { return fmt::format("duplicate field `{}`", field); }
// Two names give "`a` or `b`", three give "one of `a`, `b`, `c`". The callers below handle an
// empty list themselves, since the wording here would have nothing to name.
std::string one_of(const std::string_view* names, std::size_t n) {
  if (n == 1) return fmt::format("`{}`", names[0]);
  if (n == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}
std::string unknown_field(std::string_view field, const std::string_view* names, std::size_t n) {
  if (n == 0) return fmt::format("unknown field `{}`, there are no fields", field);
  return fmt::format("unknown field `{}`, expected {}", field, one_of(names, n));
}
std::string unknown_variant(std::string_view variant, const std::string_view* names, std::size_t n) {
  if (n == 0) return fmt::format("unknown variant `{}`, there are no variants", variant);
  return fmt::format("unknown variant `{}`, expected {}", variant, one_of(names, n));
}
}  // namespace msg

// ---- text reader -------------------------------------------------------------

Error TextReader::error_at(std::string_view message, std::size_t index) const {
  std::size_t line = 1;
  std::size_t column = 0;
  for (std::size_t k = 0; k < index && k < s_.size(); ++k) {
    if (s_[k] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return Error(Fault::AtPosition, fmt::format("{} at line {} column {}", message, line, column));
}

// An error that already has a position keeps it, since that one is closer to the cause; others,
// such as the unknown name from read_variant, get the current one.
Error TextReader::positioned(Error e) const {
  if (e.code() == Fault::AtPosition) return e;
  return error_at(e.message(), i_);
}

// Returns true with i_ on the next significant character, and false when the text has run out, so
// callers can index s_[i_] after a true result.
bool TextReader::skip_ws() {
  while (i_ < s_.size()) {
    char c = s_[i_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return true;
    ++i_;
  }
  return false;
}

// The caller has already consumed the first letter. What follows the word is not examined: in
// "nullx" the x is left for the next structural call to refuse.
Result<void> TextReader::scan_ident(std::string_view rest) {
  for (char want : rest) {
    if (i_ >= s_.size()) return std::unexpected(error("EOF while parsing a value"));
    char c = s_[i_++];
    if (c != want) return std::unexpected(error("expected ident"));
  }
  return {};
}

namespace {
bool is_digit(int c) { return c >= '0' && c <= '9'; }
// Returns -1 for a character that is no hex digit; scan_string relies on that sign.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// Packs a code point into one to four bytes: 0x20AC becomes E2 82 AC. It does not check for
// surrogates or values above 0x10FFFF; scan_string has excluded them before calling.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}
}  // namespace

// Starts just after the opening quote and ends just after the closing one. Plain stretches are
// copied whole, with run marking the first byte not yet copied, and escapes are decoded between
// them.
Result<std::string> TextReader::scan_string() {
  std::string out;
  std::size_t run = i_;
  // Checks each stretch as UTF-8 on its own. That is enough, because a quote or backslash cannot
  // be part of a multi-byte character.
  auto flush = [&](std::size_t end) -> bool {
    std::string_view part = s_.substr(run, end - run);
    if (!kelvo::is_valid_utf8(part)) return false;
    out.append(part);
    return true;
  };
  for (;;) {
    if (i_ >= s_.size()) return std::unexpected(error("EOF while parsing a string"));
    unsigned char c = static_cast<unsigned char>(s_[i_]);
    if (c == '"') {
      if (!flush(i_)) return std::unexpected(error("invalid unicode code point"));
      ++i_;
      return out;
    }
    // A raw newline or tab in a string is refused; i_ moves first so that the reported position
    // takes in the offending byte.
    if (c < 0x20) {
      ++i_;
      return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (c != '\\') {
      ++i_;
      continue;
    }
    if (!flush(i_)) return std::unexpected(error("invalid unicode code point"));
    ++i_;
    if (i_ >= s_.size()) return std::unexpected(error("EOF while parsing a string"));
    char e = s_[i_++];
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        // Reads exactly four hex digits and leaves i_ after them; it serves both halves of a
        // surrogate pair.
        auto hex4 = [&]() -> Result<std::uint32_t> {
          std::uint32_t v = 0;
          for (int k = 0; k < 4; ++k) {
            if (i_ >= s_.size()) return std::unexpected(error("EOF while parsing a string"));
            int h = hex_value(s_[i_++]);
            if (h < 0) return std::unexpected(error("invalid escape"));
            v = v * 16 + static_cast<std::uint32_t>(h);
          }
          return v;
        };
        auto cp = hex4();
        if (!cp) return std::unexpected(std::move(cp.error()));
        std::uint32_t code = *cp;
        // A trailing surrogate cannot come first, so this is refused before looking for a pair.
        if (code >= 0xDC00 && code <= 0xDFFF) return std::unexpected(error("invalid unicode code point"));
        if (code >= 0xD800 && code <= 0xDBFF) {
          if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
            return std::unexpected(error("lone leading surrogate in hex escape"));
          }
          i_ += 2;
          auto lo = hex4();
          if (!lo) return std::unexpected(std::move(lo.error()));
          if (*lo < 0xDC00 || *lo > 0xDFFF) return std::unexpected(error("invalid unicode code point"));
          // Each half supplies ten bits. For D83D and DE00 this is 0x10000 + 0xF400 + 0x200 =
          // 0x1F600.
          code = 0x10000 + ((code - 0xD800) << 10) + (*lo - 0xDC00);
        }
        append_utf8(out, code);
        break;
      }
      default:
        return std::unexpected(error("invalid escape"));
    }
    // The escape has been decoded into out, so the next stretch must begin after it.
    run = i_;
  }
}

// Walks the JSON grammar first and converts afterwards. Whole numbers stay exact as Unsigned or
// Negative where they fit in 64 bits; a fraction, an exponent or a larger value gives Float, so 1
// and 1.0 end up as different kinds.
Result<Number> TextReader::scan_number() {
  const std::size_t start = i_;
  bool neg = false;
  if (peek() == '-') {
    neg = true;
    ++i_;
  }
  if (i_ >= s_.size()) return std::unexpected(error("EOF while parsing a value"));
  char c = s_[i_++];
  // Points at the first digit after a possible minus, because the conversion below treats the sign
  // separately.
  const std::size_t int_start = i_ - 1;
  if (c == '0') {
    // JSON forbids leading zeros: "01" fails here, while "0" and "0.1" go on.
    if (is_digit(peek())) return std::unexpected(peek_error("invalid number"));
  } else if (c >= '1' && c <= '9') {
    while (is_digit(peek())) ++i_;
  } else {
    return std::unexpected(error("invalid number"));
  }
  const std::size_t int_end = i_;
  bool is_float = false;
  std::size_t frac_start = i_, frac_end = i_;
  long long exp = 0;
  if (peek() == '.') {
    ++i_;
    if (!is_digit(peek())) {
      if (i_ >= s_.size()) return std::unexpected(peek_error("EOF while parsing a value"));
      return std::unexpected(peek_error("invalid number"));
    }
    frac_start = i_;
    while (is_digit(peek())) ++i_;
    frac_end = i_;
    is_float = true;
  }
  if (peek() == 'e' || peek() == 'E') {
    ++i_;
    bool eneg = false;
    if (peek() == '+' || peek() == '-') {
      eneg = peek() == '-';
      ++i_;
    }
    if (i_ >= s_.size()) return std::unexpected(error("EOF while parsing a value"));
    char d = s_[i_++];
    if (!is_digit(d)) return std::unexpected(error("invalid number"));
    exp = d - '0';
    while (is_digit(peek())) {
      // The exponent stops growing once it has nine digits, so a long run of digits cannot
      // overflow it. The digits are still consumed, and the value serves just to tell too large
      // from too small.
      if (exp < 100000000) exp = exp * 10 + (s_[i_] - '0');
      ++i_;
    }
    if (eneg) exp = -exp;
    is_float = true;
  }
  Number n;
  if (!is_float) {
    std::uint64_t u = 0;
    bool overflow = false;
    for (std::size_t k = int_start; k < int_end; ++k) {
      std::uint64_t d = static_cast<std::uint64_t>(s_[k] - '0');
      // Tests before multiplying, as unsigned overflow would wrap silently. After
      // 1844674407370955161 a final 5 still fits and gives the largest 64-bit value; a final 6
      // does not.
      if (u > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        overflow = true;
        break;
      }
      u = u * 10 + d;
    }
    if (!overflow) {
      if (!neg) {
        n.kind = Kind::Unsigned;
        n.u = u;
        return n;
      }
      // An integer cannot hold a negative zero, so "-0" becomes a Float to keep its sign.
      if (u == 0) {
        n.kind = Kind::Float;
        n.f = -0.0;
        return n;
      }
      // The extra 1 admits the smallest int64, whose magnitude is one above the largest. The
      // subtraction wraps in unsigned arithmetic, which avoids negating a value that has no
      // positive counterpart.
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        n.kind = Kind::Negative;
        n.i = static_cast<std::int64_t>(0 - u);
        return n;
      }
    }
  }
  n.kind = Kind::Float;
  double d = 0;
  // The text from start to i_ has passed the grammar above, so forms such as "inf" that from_chars
  // would accept cannot get this far.
  auto res = std::from_chars(s_.data() + start, s_.data() + i_, d);
  // from_chars gives this one code for both overflow and underflow and leaves d untouched, so the
  // direction has to be worked out here.
  if (res.ec == std::errc::result_out_of_range) {
    // Which way it fell out: the decimal exponent of the first significant digit.
    long long mag = 0;
    std::size_t k = int_start;
    while (k < int_end && s_[k] == '0') ++k;
    if (k < int_end) {
      // "1e400" has one significant integer digit, giving 0 + 400, which is too large.
      mag = static_cast<long long>(int_end - k) - 1 + exp;
    } else {
      std::size_t z = frac_start;
      while (z < frac_end && s_[z] == '0') ++z;
      // "0.001e-400" has two zeros before its first digit, giving -2 - 1 - 400 = -403, which is
      // too small.
      mag = -static_cast<long long>(z - frac_start) - 1 + exp;
    }
    if (mag > 0) return std::unexpected(error("number out of range"));
    // A number too close to zero is accepted as zero with its sign, whereas one too large is an
    // error.
    d = neg ? -0.0 : 0.0;
  } else if (res.ec != std::errc()) {
    return std::unexpected(error("invalid number"));
  }
  n.f = d;
  return n;
}

// Builds the error for a value of the wrong type. Scalars are scanned so that the message can
// quote them, which means a malformed one is reported as a syntax fault instead. Arrays and
// objects are named by their bracket alone and not entered.
Error TextReader::invalid_type_here(std::string_view expected) {
  if (!skip_ws()) return peek_error("EOF while parsing a value");
  std::string unexpected;
  switch (s_[i_]) {
    case 'n':
      ++i_;
      if (auto r = scan_ident("ull"); !r) return r.error();
      unexpected = "null";
      break;
    case 't':
      ++i_;
      if (auto r = scan_ident("rue"); !r) return r.error();
      unexpected = "boolean `true`";
      break;
    case 'f':
      ++i_;
      if (auto r = scan_ident("alse"); !r) return r.error();
      unexpected = "boolean `false`";
      break;
    case '"': {
      ++i_;
      auto s = scan_string();
      if (!s) return s.error();
      unexpected = describe_string(*s);
      break;
    }
    case '[': unexpected = "sequence"; break;
    case '{': unexpected = "map"; break;
    default:
      if (s_[i_] == '-' || is_digit(s_[i_])) {
        auto n = scan_number();
        if (!n) return n.error();
        unexpected = n->describe();
        break;
      }
      return peek_error("expected value");
  }
  return error(msg::invalid_type(unexpected, expected));
}

Result<bool> TextReader::read_bool(std::string_view expected) {
  skip_ws();
  if (peek() == 't') {
    ++i_;
    if (auto r = scan_ident("rue"); !r) return std::unexpected(r.error());
    return true;
  }
  if (peek() == 'f') {
    ++i_;
    if (auto r = scan_ident("alse"); !r) return std::unexpected(r.error());
    return false;
  }
  // The two literals are ruled out by now, so the shared helper names what was found, or reports
  // the end of the text.
  return std::unexpected(invalid_type_here(expected));
}

Result<Number> TextReader::read_number(std::string_view expected) {
  skip_ws();
  int c = peek();
  if (c == '-' || is_digit(c)) return scan_number();
  return std::unexpected(invalid_type_here(expected));
}

Result<std::string> TextReader::read_string(std::string_view expected) {
  skip_ws();
  if (peek() == '"') {
    ++i_;
    return scan_string();
  }
  return std::unexpected(invalid_type_here(expected));
}

// Returns the index of the first equal name. An unknown name gives an error without a position,
// which positioned can add later.
Result<std::size_t> TextReader::read_variant(std::span<const std::string_view> names) {
  if (!skip_ws()) return std::unexpected(peek_error("EOF while parsing a value"));
  if (peek() != '"') return std::unexpected(peek_error("expected value"));
  ++i_;
  auto s = scan_string();
  if (!s) return std::unexpected(std::move(s.error()));
  for (std::size_t k = 0; k < names.size(); ++k)
    if (names[k] == *s) return k;
  return std::unexpected(Error{msg::unknown_variant(*s, names.data(), names.size())});
}

// False means the next value is something else and has not been consumed, so the caller can go on
// to read it.
Result<bool> TextReader::read_null() {
  skip_ws();
  if (peek() != 'n') return false;
  ++i_;
  if (auto r = scan_ident("ull"); !r) return std::unexpected(r.error());
  return true;
}

// Looks ahead past whitespace without consuming the bracket; a zero character stands for a scalar
// or the end of the text.
char TextReader::peek_container() {
  skip_ws();
  int c = peek();
  return c == '[' || c == '{' ? static_cast<char>(c) : '\0';
}

Result<void> TextReader::enter(char open, std::string_view expected) {
  skip_ws();
  if (peek() != open) return std::unexpected(invalid_type_here(expected));
  // Checked before the bracket is consumed or state changes. The limit bounds the nesting, and
  // with it the recursion of read_value_at.
  if (depth_ >= max_depth_) return std::unexpected(peek_error("recursion limit exceeded"));
  ++i_;
  ++depth_;
  // Each open container has its own flag saying that no item has been read yet; next_element and
  // next_key use it to decide whether a comma is due.
  first_.push_back(true);
  return {};
}

// Moves to the start of the next element, taking the comma in between. On false, i_ is still at
// the closing bracket, which end_seq consumes.
Result<bool> TextReader::next_element() {
  if (!skip_ws()) return std::unexpected(peek_error("EOF while parsing a list"));
  char c = s_[i_];
  if (c == ']') return false;
  if (c == ',' && !first_.back()) {
    ++i_;
    if (!skip_ws()) return std::unexpected(peek_error("EOF while parsing a value"));
    // A bracket after the comma has to be caught here, or a later call would take it for a normal
    // end.
    if (s_[i_] == ']') return std::unexpected(peek_error("trailing comma"));
    return true;
  }
  if (!first_.back()) return std::unexpected(peek_error("expected `,` or `]`"));
  // Reached just for the first element. In "[,1]" the comma is left in place, and reading the
  // value then fails on it.
  first_.back() = false;
  return true;
}

// An empty optional means the object is finished, with the brace left for end_map; an empty key ""
// is a string and does not end it. After a key the caller must call begin_value before reading the
// value.
Result<std::optional<std::string>> TextReader::next_key() {
  if (!skip_ws()) return std::unexpected(peek_error("EOF while parsing an object"));
  char c = s_[i_];
  if (c == '}') return std::optional<std::string>();
  if (c == ',' && !first_.back()) {
    ++i_;
    if (!skip_ws()) return std::unexpected(peek_error("EOF while parsing a value"));
    // The comma has been passed, so c must be read again for the tests below.
    c = s_[i_];
  } else if (!first_.back()) {
    return std::unexpected(peek_error("expected `,` or `}`"));
  } else {
    first_.back() = false;
  }
  if (c == '"') {
    ++i_;
    auto k = scan_string();
    if (!k) return std::unexpected(std::move(k.error()));
    return std::optional<std::string>(std::move(*k));
  }
  if (c == '}') return std::unexpected(peek_error("trailing comma"));
  return std::unexpected(peek_error("key must be a string"));
}

Result<void> TextReader::begin_value() {
  if (!skip_ws()) return std::unexpected(peek_error("EOF while parsing an object"));
  if (s_[i_] != ':') return std::unexpected(peek_error("expected `:`"));
  ++i_;
  return {};
}

// Consumes the closing bracket. It also catches callers that stopped early: if one element of
// "[1,2]" was read, the comma found here gives "trailing characters", while "[1,]" gives "trailing
// comma".
Result<void> TextReader::end_seq() {
  if (!skip_ws()) return std::unexpected(peek_error("EOF while parsing a list"));
  char c = s_[i_];
  if (c == ']') {
    ++i_;
    return {};
  }
  if (c == ',') {
    ++i_;
    skip_ws();
    if (peek() == ']') return std::unexpected(peek_error("trailing comma"));
    return std::unexpected(peek_error("trailing characters"));
  }
  return std::unexpected(peek_error("expected `,` or `]`"));
}

Result<void> TextReader::end_map() {
  if (!skip_ws()) return std::unexpected(peek_error("EOF while parsing an object"));
  char c = s_[i_];
  if (c == '}') {
    ++i_;
    return {};
  }
  if (c == ',') return std::unexpected(peek_error("trailing comma"));
  return std::unexpected(peek_error("trailing characters"));
}

// Whitespace may follow the value; other text is an error.
Result<void> TextReader::end() {
  if (skip_ws()) return std::unexpected(peek_error("trailing characters"));
  return {};
}

Result<Value> TextReader::read_value() { return read_value_at(0); }

// Builds the value and drops it, so a skipped value is checked as strictly as one that is kept.
Result<void> TextReader::skip_value() {
  auto v = read_value();
  if (!v) return std::unexpected(std::move(v.error()));
  return {};
}

// Chooses by the first character and calls itself for members. The lambdas for arrays and objects
// stop with the closing bracket unread, and an error from a nested value ends the outer loops at
// once.
Result<Value> TextReader::read_value_at(std::size_t depth) {
  if (!skip_ws()) return std::unexpected(peek_error("EOF while parsing a value"));
  char c = s_[i_];
  switch (c) {
    case 'n':
      ++i_;
      if (auto r = scan_ident("ull"); !r) return std::unexpected(r.error());
      return Value();
    case 't':
      ++i_;
      if (auto r = scan_ident("rue"); !r) return std::unexpected(r.error());
      return Value(true);
    case 'f':
      ++i_;
      if (auto r = scan_ident("alse"); !r) return std::unexpected(r.error());
      return Value(false);
    case '"': {
      ++i_;
      auto s = scan_string();
      if (!s) return std::unexpected(std::move(s.error()));
      return Value(std::move(*s));
    }
    case '[':
      return seq("a sequence", [&]() -> Result<Value> {
        Array out;
        for (;;) {
          auto more = next_element();
          if (!more) return std::unexpected(std::move(more.error()));
          if (!*more) return Value(std::move(out));
          auto v = read_value_at(depth + 1);
          if (!v) return std::unexpected(std::move(v.error()));
          out.push_back(std::move(*v));
        }
      });
    case '{':
      return map("a map", [&]() -> Result<Value> {
        Object out;
        for (;;) {
          auto k = next_key();
          if (!k) return std::unexpected(std::move(k.error()));
          // Two layers are tested: the Result for a fault just above, then the optional for the
          // end of the object.
          if (!*k) return Value(std::move(out));
          if (auto b = begin_value(); !b) return std::unexpected(std::move(b.error()));
          auto v = read_value_at(depth + 1);
          if (!v) return std::unexpected(std::move(v.error()));
          // A repeated key replaces the earlier value: {"a":1,"a":2} yields 2.
          out.insert_or_assign(std::move(**k), std::move(*v));
        }
      });
    default:
      if (c == '-' || is_digit(c)) {
        auto n = scan_number();
        if (!n) return std::unexpected(std::move(n.error()));
        if (n->kind == Kind::Unsigned) return Value(n->u);
        if (n->kind == Kind::Negative) return Value(n->i);
        return Value(n->f);
      }
      return std::unexpected(peek_error("expected value"));
  }
}

// Demands that the text be one value: "1 2" reads the 1 and then fails in end.
Result<Value> parse(std::string_view text, std::size_t max_depth) {
  TextReader r(text, max_depth);
  auto v = r.read_value();
  if (!v) return v;
  if (auto e = r.end(); !e) return std::unexpected(std::move(e.error()));
  return v;
}

// ---- tree reader -------------------------------------------------------------

Result<bool> TreeReader::read_bool(std::string_view expected) {
  if (const bool* b = cur_->as_bool()) return *b;
  return std::unexpected(Error{msg::invalid_type(describe(*cur_), expected)});
}

// Carries over the kind stored in the tree without converting, so the caller decides whether, for
// example, a Float is acceptable where an integer is wanted.
Result<Number> TreeReader::read_number(std::string_view expected) {
  Number n;
  if (const auto* u = cur_->as_unsigned()) {
    n.kind = Kind::Unsigned;
    n.u = *u;
  } else if (const auto* i = cur_->as_negative()) {
    n.kind = Kind::Negative;
    n.i = *i;
  } else if (const auto* f = cur_->as_float()) {
    n.kind = Kind::Float;
    n.f = *f;
  } else {
    return std::unexpected(Error{msg::invalid_type(describe(*cur_), expected)});
  }
  return n;
}

Result<std::string> TreeReader::read_string(std::string_view expected) {
  if (const std::string* s = cur_->as_string()) return *s;
  return std::unexpected(Error{msg::invalid_type(describe(*cur_), expected)});
}

Result<std::size_t> TreeReader::read_variant(std::span<const std::string_view> names) {
  const std::string* s = cur_->as_string();
  if (!s) return std::unexpected(Error{msg::invalid_type(describe(*cur_), "string or map")});
  for (std::size_t k = 0; k < names.size(); ++k)
    if (names[k] == *s) return k;
  return std::unexpected(Error{msg::unknown_variant(*s, names.data(), names.size())});
}

// There is no text to consume here, so cur_ stays where it is whatever the answer.
Result<bool> TreeReader::read_null() { return cur_->is_null(); }

// Points cur_ at the element and advances the index in one step. cur_ refers into the tree itself,
// which therefore has to stay alive and unchanged while it is read.
Result<bool> TreeReader::next_element() {
  Frame& f = frames_.back();
  if (!f.array || f.index >= f.array->size()) return false;
  cur_ = &(*f.array)[f.index++];
  return true;
}

Result<std::optional<std::string>> TreeReader::next_key() {
  Frame& f = frames_.back();
  if (!f.object || f.it == f.object->end()) return std::optional<std::string>();
  // The value is held back until begin_value makes it current. The iterator moves on right away,
  // so a caller may ignore a value and ask for the next key.
  pending_ = &f.it->second;
  std::string k = f.it->first;
  ++f.it;
  return std::optional<std::string>(std::move(k));
}

Result<void> TreeReader::begin_value() {
  // Valid only after next_key has returned a key, since that is what sets pending_.
  cur_ = pending_;
  return {};
}

// ---- sinks -------------------------------------------------------------------

void Sink::value(const Value& v) {
  // Replays a tree as the sequence of events that a direct writer would send, so the same sink
  // serves both. It recurses once per level of nesting.
  switch (v.kind()) {
    case Kind::Null: null(); break;
    case Kind::Bool: boolean(*v.as_bool()); break;
    case Kind::Unsigned: unsigned_int(*v.as_unsigned()); break;
    case Kind::Negative: signed_int(*v.as_negative()); break;
    case Kind::Float: f64(*v.as_float()); break;
    case Kind::String: string(*v.as_string()); break;
    case Kind::Array:
      begin_array();
      for (const Value& item : *v.as_array()) value(item);
      end_array();
      break;
    case Kind::Object:
      begin_object();
      for (const auto& [k, item] : *v.as_object()) {
        key(k);
        value(item);
      }
      end_object();
      break;
  }
}

void TextSink::newline_indent() {
  out_.push_back('\n');
  // Two spaces per open container. close removes its own entry first, so the closing bracket lines
  // up with the line that opened it.
  out_.append(first_.size() * 2, ' ');
}

// Writes whatever must stand before an item. The comma goes in front of the second and later
// items, so none is left over at the end. A value after a key needs nothing, as key has already
// done this work, and neither does the outermost value.
void TextSink::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (first_.empty()) return;
  if (!first_.back()) out_.push_back(',');
  first_.back() = false;
  if (pretty_) newline_indent();
}

void TextSink::open(char c) {
  // Must run before the push below, because the comma and indent belong to the enclosing
  // container.
  before_value();
  out_.push_back(c);
  first_.push_back(true);
}

void TextSink::close(char c) {
  bool empty = first_.back();
  first_.pop_back();
  // An empty container stays on one line, as "[]" or "{}", in pretty output too.
  if (!empty && pretty_) newline_indent();
  out_.push_back(c);
}

void TextSink::key(std::string_view k) {
  before_value();
  write_string(out_, k);
  out_ += pretty_ ? ": " : ":";
  // Tells the next before_value that its item continues this member, so that no comma separates
  // the two.
  after_key_ = true;
}

void TextSink::null() {
  before_value();
  out_ += "null";
}
void TextSink::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
}
void TextSink::unsigned_int(std::uint64_t u) {
  before_value();
  // The longest results have 20 characters, for the largest uint64 and the smallest int64 alike,
  // so the conversion cannot run out of room and its error is not examined.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  out_.append(buf, r.ptr);
}
void TextSink::signed_int(std::int64_t i) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out_.append(buf, r.ptr);
}
void TextSink::f64(double d) {
  before_value();
  write_f64(out_, d);
}
// Kept apart from f64 so that 0.1f is written as "0.1"; widened to double it would need many more
// digits.
void TextSink::f32(float f) {
  before_value();
  write_f32(out_, f);
}
void TextSink::string(std::string_view s) {
  before_value();
  write_string(out_, s);
}

// Stores a value in the innermost open container, or as the root, and returns its address there.
// begin_array and begin_object keep that address on the stack. It stays good because an array
// grows only while it is the innermost one, when none of its elements is open.
Value* TreeSink::put(Value v) {
  if (stack_.empty()) {
    root_ = std::move(v);
    return &root_;
  }
  Value* top = stack_.back();
  if (Array* a = top->as_array()) {
    a->push_back(std::move(v));
    return &a->back();
  }
  Object* o = top->as_object();
  // An object member is stored under key_, so key must have been called first; a repeated key
  // overwrites the earlier member.
  auto [it, _] = o->insert_or_assign(key_, std::move(v));
  return &it->second;
}

// The empty container is put in its parent first and then filled in place, so closing it needs no
// further copy.
void TreeSink::begin_array() { stack_.push_back(put(Value(Array{}))); }
void TreeSink::begin_object() { stack_.push_back(put(Value(Object{}))); }

std::string to_compact(const Value& v) {
  TextSink s(false);
  s.value(v);
  return std::move(s).take();
}

std::string to_pretty(const Value& v) {
  TextSink s(true);
  s.value(v);
  return std::move(s).take();
}

// ---- merge and diff ------------------------------------------------------------

void merge(Value& target, Value patch) {
  // Objects are merged member by member, and in other cases the patch replaces the target:
  // {"a":{"x":1}} with {"a":{"y":2}} keeps both x and y. Arrays are replaced whole, and a null in
  // the patch is stored as null rather than removing the member.
  Object* t = target.as_object();
  Object* p = patch.as_object();
  if (t && p) {
    for (auto& [k, member] : *p) {
      auto it = t->find(k);
      if (it != t->end()) merge(it->second, std::move(member));
      else t->emplace(k, std::move(member));
    }
    return;
  }
  target = std::move(patch);
}

void diff(std::string_view prefix, const Value& a, const Value& b,
          std::vector<std::pair<std::string, std::string>>& out) {
  // Lists what b adds or changes, as dotted paths with compact JSON. The comparison is one-sided:
  // a member found just in a is not reported. From {"a":{"x":1}} to {"a":{"x":2}} the result is
  // the pair "a.x" and "2".
  const Object* oa = a.as_object();
  const Object* ob = b.as_object();
  if (oa && ob) {
    for (const auto& [k, member] : *ob) {
      std::string path = prefix.empty() ? k : fmt::format("{}.{}", prefix, k);
      auto it = oa->find(k);
      if (it != oa->end()) diff(path, it->second, member, out);
      else out.emplace_back(std::move(path), to_compact(member));
    }
    return;
  }
  // Reached when at least one side is not an object; arrays are therefore compared and reported
  // whole.
  if (a == b) return;
  out.emplace_back(std::string(prefix), to_compact(b));
}

namespace detail {
float narrow_f32(double d) {
  if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  constexpr double fmax = std::numeric_limits<float>::max();
  // Halfway between the largest float and 2^128: at or above it, rounding
  // to nearest gives an infinity.
  constexpr double overflow = 0x1.ffffffp127;
  double m = std::fabs(d);
  // Converting a double beyond the range of float is undefined in C++, so these cases are decided
  // by hand: 3.4028235e38 lies below the halfway point and gives the largest float, 1e39 gives
  // infinity.
  if (m > fmax) {
    float r = m >= overflow ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::max();
    return d < 0 ? -r : r;
  }
  return static_cast<float>(d);
}
}  // namespace detail

}  // namespace json
