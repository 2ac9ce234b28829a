#pragma once
// Typed JSON records: strict readers from text (with line and column) and from
// a value tree, and writers to pretty text, compact text or a value tree, all
// driven by one description per type.
//
// Reading rules shared by every record:
// - a record is an object, or (where allowed) an array of its field values in
//   declaration order; trailing fields of the array form may be left out only
//   when they are `defaulted`;
// - keys are matched exactly; a key met twice is "duplicate field `{}`"; a
//   missing required key is "missing field `{}`"; an unknown key is skipped
//   with its value, or refused with "unknown field `{}`, expected {}" when the
//   record denies unknown keys;
// - a value of the wrong JSON type is "invalid type: {}, expected {}", a number
//   out of range "invalid value: {}, expected {}".
//
// A record opts in with an ADL-visible `json_record(const T*)` returning
// `json::record<T>("Name", json::field("key", &T::member), ...)`; the macro
// KELVO_JSON_RECORD(T, member, ...) writes it with keys equal to the member
// names. An enumeration opts in with an ADL-visible
// `json_variant_names(E) -> std::span<const std::string_view>` (names in value
// order, values 0..n-1). Any other type may specialise json::Codec<T>.

#include <array>
#include <bit>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "kelvo/base/json.hpp"

namespace json {

// ---- the two readers -------------------------------------------------------

// A parsed number token or tree number.
struct Number {
  Kind kind = Kind::Unsigned;  // Unsigned, Negative or Float
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string describe() const;
};

// Streaming reader over text. Faults found in the text carry their position at
// once; faults raised by a record reader get the position where reading
// stopped when they leave the enclosing array or object.
class TextReader {
 public:
  static constexpr bool from_text = true;
  // Arrays and objects may nest `max_depth` levels deep.
  explicit TextReader(std::string_view text, std::size_t max_depth = MAX_DEPTH) : s_(text), max_depth_(max_depth) {}

  // Scalars; `expected` names the wanted type in the invalid-type message.
  Result<bool> read_bool(std::string_view expected = "a boolean");
  Result<Number> read_number(std::string_view expected);
  Result<std::string> read_string(std::string_view expected = "a string");
  // An enumeration value given by one of `names`; returns its index.
  Result<std::size_t> read_variant(std::span<const std::string_view> names);
  // Consumes a null and returns true; leaves any other value and returns false.
  Result<bool> read_null();
  Result<Value> read_value();
  Result<void> skip_value();

  // Containers. The body reads the elements (next_element) or the members
  // (next_key, then begin_value and the value); its own faults get positioned.
  template <class F>
  auto seq(std::string_view expected, F&& body) -> std::invoke_result_t<F> {
    if (auto s = enter('[', expected); !s) return std::unexpected(std::move(s.error()));
    auto r = body();
    return finish_seq(std::move(r));
  }
  template <class F>
  auto map(std::string_view expected, F&& body) -> std::invoke_result_t<F> {
    if (auto s = enter('{', expected); !s) return std::unexpected(std::move(s.error()));
    auto r = body();
    return finish_map(std::move(r));
  }
  // An object, or an array of the values in order.
  template <class FA, class FO>
  auto structure(std::string_view expected, FA&& on_array, FO&& on_object) -> std::invoke_result_t<FO> {
    auto c = peek_container();
    if (c == '[') return seq(expected, on_array);
    if (c == '{') return map(expected, on_object);
    return std::unexpected(invalid_type_here(expected));
  }
  Result<bool> next_element();
  Result<std::optional<std::string>> next_key();
  Result<void> begin_value();

  // Whitespace, then the end of the text ("trailing characters" otherwise).
  Result<void> end();
  // Gives a fault raised by a caller the current position, unless it has one.
  Error positioned(Error e) const;

 private:
  char peek_container();
  Result<void> enter(char open, std::string_view expected);
  template <class R>
  R finish_seq(R r) {
    auto e = end_seq();
    --depth_;
    first_.pop_back();
    if (!r) return std::unexpected(positioned(std::move(r.error())));
    if (!e) return std::unexpected(std::move(e.error()));
    return r;
  }
  template <class R>
  R finish_map(R r) {
    auto e = end_map();
    --depth_;
    first_.pop_back();
    if (!r) return std::unexpected(positioned(std::move(r.error())));
    if (!e) return std::unexpected(std::move(e.error()));
    return r;
  }
  Result<void> end_seq();
  Result<void> end_map();
  Error invalid_type_here(std::string_view expected);

 public:
  // Low-level scanning, shared with json::parse.
  bool skip_ws();  // false at the end of the text
  int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }
  Error error_at(std::string_view message, std::size_t index) const;
  Error error(std::string message) const { return error_at(std::move(message), i_); }  // after the consumed bytes
  Error peek_error(std::string message) const { return error_at(std::move(message), std::min(s_.size(), i_ + 1)); }
  Result<std::string> scan_string();  // after the opening quote
  Result<Number> scan_number();
  Result<void> scan_ident(std::string_view rest);

 private:
  Result<Value> read_value_at(std::size_t depth);
  Result<void> skip_value_at(std::size_t depth);

  std::string_view s_;
  std::size_t max_depth_ = MAX_DEPTH;
  std::size_t i_ = 0;
  std::size_t depth_ = 0;
  std::vector<bool> first_;
};

// Reader over a value tree: the same rules, no positions, no duplicates.
// An array with elements left over is "invalid length {len}, expected fewer
// elements in array"; with `set_aside` rules (values first kept aside as a
// tree, then read as a record) it is "invalid length {len}, expected {read}
// elements in sequence".
class TreeReader {
 public:
  static constexpr bool from_text = false;
  explicit TreeReader(const Value& root, bool set_aside = false) : cur_(&root), set_aside_(set_aside) {}

  Result<bool> read_bool(std::string_view expected = "a boolean");
  Result<Number> read_number(std::string_view expected);
  Result<std::string> read_string(std::string_view expected = "a string");
  Result<std::size_t> read_variant(std::span<const std::string_view> names);
  Result<bool> read_null();
  Result<Value> read_value() { return *cur_; }
  Result<void> skip_value() { return {}; }

  template <class F>
  auto seq(std::string_view expected, F&& body) -> std::invoke_result_t<F> {
    const Array* a = cur_->as_array();
    if (!a) return std::unexpected(Error{msg::invalid_type(describe(*cur_), expected)});
    const Value* saved = cur_;
    frames_.push_back({a, nullptr, 0, {}});
    auto r = body();
    Frame f = frames_.back();
    frames_.pop_back();
    cur_ = saved;
    if (r && f.index < a->size()) {
      if (set_aside_) {
        return std::unexpected(Error{msg::invalid_length(
            a->size(), fmt::format("{} element{} in sequence", f.index, f.index == 1 ? "" : "s"))});
      }
      return std::unexpected(Error{msg::invalid_length(a->size(), "fewer elements in array")});
    }
    return r;
  }
  template <class F>
  auto map(std::string_view expected, F&& body) -> std::invoke_result_t<F> {
    const Object* o = cur_->as_object();
    if (!o) return std::unexpected(Error{msg::invalid_type(describe(*cur_), expected)});
    const Value* saved = cur_;
    frames_.push_back({nullptr, o, 0, o->begin()});
    auto r = body();
    frames_.pop_back();
    cur_ = saved;
    return r;
  }
  template <class FA, class FO>
  auto structure(std::string_view expected, FA&& on_array, FO&& on_object) -> std::invoke_result_t<FO> {
    if (cur_->is_array()) return seq(expected, on_array);
    if (cur_->is_object()) return map(expected, on_object);
    return std::unexpected(Error{msg::invalid_type(describe(*cur_), expected)});
  }
  Result<bool> next_element();
  Result<std::optional<std::string>> next_key();
  Result<void> begin_value();
  Result<void> end() { return {}; }
  Error positioned(Error e) const { return e; }

 private:
  struct Frame {
    const Array* array;
    const Object* object;
    std::size_t index;
    Object::const_iterator it;
  };
  const Value* cur_;
  bool set_aside_;
  const Value* pending_ = nullptr;
  std::vector<Frame> frames_;
};

// ---- writing ---------------------------------------------------------------

// Where a typed writer puts its values: text (pretty or compact) or a tree.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void null() = 0;
  virtual void boolean(bool b) = 0;
  virtual void unsigned_int(std::uint64_t u) = 0;
  virtual void signed_int(std::int64_t i) = 0;
  virtual void f64(double d) = 0;  // non-finite: null
  virtual void f32(float f) = 0;   // text: the f32 rule; tree: widened exactly
  virtual void string(std::string_view s) = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  virtual void begin_object() = 0;
  virtual void key(std::string_view k) = 0;
  virtual void end_object() = 0;
  void value(const Value& v);
};

class TextSink final : public Sink {
 public:
  explicit TextSink(bool pretty) : pretty_(pretty) {}
  void null() override;
  void boolean(bool b) override;
  void unsigned_int(std::uint64_t u) override;
  void signed_int(std::int64_t i) override;
  void f64(double d) override;
  void f32(float f) override;
  void string(std::string_view s) override;
  void begin_array() override { open('['); }
  void end_array() override { close(']'); }
  void begin_object() override { open('{'); }
  void key(std::string_view k) override;
  void end_object() override { close('}'); }
  std::string take() && { return std::move(out_); }
  const std::string& text() const { return out_; }

 private:
  void before_value();
  void open(char c);
  void close(char c);
  void newline_indent();
  bool pretty_;
  bool after_key_ = false;
  std::vector<bool> first_;
  std::string out_;
};

class TreeSink final : public Sink {
 public:
  void null() override { put(Value()); }
  void boolean(bool b) override { put(Value(b)); }
  void unsigned_int(std::uint64_t u) override { put(Value(u)); }
  void signed_int(std::int64_t i) override { put(Value(i)); }
  void f64(double d) override { put(Value(d)); }
  void f32(float f) override { put(Value(static_cast<double>(f))); }
  void string(std::string_view s) override { put(Value(s)); }
  void begin_array() override;
  void end_array() override { stack_.pop_back(); }
  void begin_object() override;
  void key(std::string_view k) override { key_.assign(k); }
  void end_object() override { stack_.pop_back(); }
  Value take() && { return std::move(root_); }

 private:
  Value* put(Value v);
  Value root_;
  std::vector<Value*> stack_;
  std::string key_;
};

// ---- codecs ----------------------------------------------------------------

template <class T>
struct Codec;

template <class T>
concept NamedEnum = std::is_enum_v<T> && requires(T e) {
  { json_variant_names(e) } -> std::convertible_to<std::span<const std::string_view>>;
};

template <class T>
concept HasRecord = requires(const T* p) { json_record(p); };

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

namespace detail {
template <class R>
Error at(const R& r, std::string message) {
  return r.positioned(Error{std::move(message)});
}

template <class U, class R>
Result<U> read_unsigned(R& r, std::string_view expected) {
  auto n = r.read_number(expected);
  if (!n) return std::unexpected(std::move(n.error()));
  switch (n->kind) {
    case Kind::Unsigned:
      if (n->u > std::numeric_limits<U>::max()) return std::unexpected(at(r, msg::invalid_value(n->describe(), expected)));
      return static_cast<U>(n->u);
    case Kind::Negative:
      return std::unexpected(at(r, msg::invalid_value(n->describe(), expected)));
    default:
      return std::unexpected(at(r, msg::invalid_type(n->describe(), expected)));
  }
}

template <class I, class R>
Result<I> read_signed(R& r, std::string_view expected) {
  auto n = r.read_number(expected);
  if (!n) return std::unexpected(std::move(n.error()));
  switch (n->kind) {
    case Kind::Unsigned:
      if (n->u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
        return std::unexpected(at(r, msg::invalid_value(n->describe(), expected)));
      return static_cast<I>(n->u);
    case Kind::Negative:
      if (n->i < std::numeric_limits<I>::min()) return std::unexpected(at(r, msg::invalid_value(n->describe(), expected)));
      return static_cast<I>(n->i);
    default:
      return std::unexpected(at(r, msg::invalid_type(n->describe(), expected)));
  }
}

// The nearest f32 of a double; beyond the f32 range, an infinity.
float narrow_f32(double d);
}  // namespace detail

template <>
struct Codec<bool> {
  template <class R>
  static Result<bool> read(R& r) { return r.read_bool("a boolean"); }
  static void write(Sink& s, bool v) { s.boolean(v); }
};

#define KELVO_JSON_UNSIGNED(T, NAME)                                                        \
  template <>                                                                              \
  struct Codec<T> {                                                                        \
    template <class R>                                                                     \
    static Result<T> read(R& r) { return detail::read_unsigned<T>(r, NAME); }              \
    static void write(Sink& s, T v) { s.unsigned_int(v); }                                 \
  };
KELVO_JSON_UNSIGNED(std::uint8_t, "u8")
KELVO_JSON_UNSIGNED(std::uint16_t, "u16")
KELVO_JSON_UNSIGNED(std::uint32_t, "u32")
KELVO_JSON_UNSIGNED(std::uint64_t, "u64")
#undef KELVO_JSON_UNSIGNED

#define KELVO_JSON_SIGNED(T, NAME)                                                          \
  template <>                                                                              \
  struct Codec<T> {                                                                        \
    template <class R>                                                                     \
    static Result<T> read(R& r) { return detail::read_signed<T>(r, NAME); }                \
    static void write(Sink& s, T v) { s.signed_int(v); }                                   \
  };
KELVO_JSON_SIGNED(std::int8_t, "i8")
KELVO_JSON_SIGNED(std::int16_t, "i16")
KELVO_JSON_SIGNED(std::int32_t, "i32")
KELVO_JSON_SIGNED(std::int64_t, "i64")
#undef KELVO_JSON_SIGNED

// Any JSON number; an integer converts to the nearest float.
template <>
struct Codec<double> {
  template <class R>
  static Result<double> read(R& r) {
    auto n = r.read_number("f64");
    if (!n) return std::unexpected(std::move(n.error()));
    if (n->kind == Kind::Unsigned) return static_cast<double>(n->u);
    if (n->kind == Kind::Negative) return static_cast<double>(n->i);
    return n->f;
  }
  static void write(Sink& s, double v) { s.f64(v); }
};

// Any JSON number: an integer converts to the nearest f32, a float is read as
// f64 and then narrowed. A number beyond the f32 range is refused as an
// invalid value: narrowed to an infinity it would be written as null, and the
// record could never be read back from its own text.
template <>
struct Codec<float> {
  template <class R>
  static Result<float> read(R& r) {
    auto n = r.read_number("f32");
    if (!n) return std::unexpected(std::move(n.error()));
    if (n->kind == Kind::Unsigned) return static_cast<float>(n->u);
    if (n->kind == Kind::Negative) return static_cast<float>(n->i);
    float f = detail::narrow_f32(n->f);
    if (std::isinf(f)) return std::unexpected(detail::at(r, msg::invalid_value(n->describe(), "f32")));
    return f;
  }
  static void write(Sink& s, float v) { s.f32(v); }
};

template <>
struct Codec<std::string> {
  template <class R>
  static Result<std::string> read(R& r) { return r.read_string("a string"); }
  static void write(Sink& s, const std::string& v) { s.string(v); }
};

template <>
struct Codec<Value> {
  template <class R>
  static Result<Value> read(R& r) { return r.read_value(); }
  static void write(Sink& s, const Value& v) { s.value(v); }
};

// null is "none".
template <class T>
struct Codec<std::optional<T>> {
  template <class R>
  static Result<std::optional<T>> read(R& r) {
    auto n = r.read_null();
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n) return std::optional<T>();
    auto v = Codec<T>::read(r);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<T>(std::move(*v));
  }
  static void write(Sink& s, const std::optional<T>& v) {
    if (v) Codec<T>::write(s, *v);
    else s.null();
  }
};

template <class T>
struct Codec<std::vector<T>> {
  template <class R>
  static Result<std::vector<T>> read(R& r) {
    return r.seq("a sequence", [&]() -> Result<std::vector<T>> {
      std::vector<T> out;
      for (;;) {
        auto more = r.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return out;
        auto item = Codec<T>::read(r);
        if (!item) return std::unexpected(std::move(item.error()));
        out.push_back(std::move(*item));
      }
    });
  }
  static void write(Sink& s, const std::vector<T>& v) {
    s.begin_array();
    for (const T& item : v) Codec<T>::write(s, item);
    s.end_array();
  }
};

// Exactly N elements: "an array of length N".
template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  template <class R>
  static Result<std::array<T, N>> read(R& r) {
    static const std::string expected = fmt::format("an array of length {}", N);
    return r.seq(expected, [&]() -> Result<std::array<T, N>> {
      std::array<T, N> out{};
      for (std::size_t i = 0; i < N; ++i) {
        auto more = r.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return std::unexpected(Error{msg::invalid_length(i, expected)});
        auto item = Codec<T>::read(r);
        if (!item) return std::unexpected(std::move(item.error()));
        out[i] = std::move(*item);
      }
      return out;
    });
  }
  static void write(Sink& s, const std::array<T, N>& v) {
    s.begin_array();
    for (const T& item : v) Codec<T>::write(s, item);
    s.end_array();
  }
};

// A two-element array: "a tuple of size 2".
template <class A, class B>
struct Codec<std::pair<A, B>> {
  template <class R>
  static Result<std::pair<A, B>> read(R& r) {
    return r.seq("a tuple of size 2", [&]() -> Result<std::pair<A, B>> {
      auto more = r.next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return std::unexpected(Error{msg::invalid_length(0, "a tuple of size 2")});
      auto a = Codec<A>::read(r);
      if (!a) return std::unexpected(std::move(a.error()));
      more = r.next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return std::unexpected(Error{msg::invalid_length(1, "a tuple of size 2")});
      auto b = Codec<B>::read(r);
      if (!b) return std::unexpected(std::move(b.error()));
      return std::pair<A, B>(std::move(*a), std::move(*b));
    });
  }
  static void write(Sink& s, const std::pair<A, B>& v) {
    s.begin_array();
    Codec<A>::write(s, v.first);
    Codec<B>::write(s, v.second);
    s.end_array();
  }
};

template <NamedEnum E>
struct Codec<E> {
  template <class R>
  static Result<E> read(R& r) {
    auto i = r.read_variant(json_variant_names(E{}));
    if (!i) return std::unexpected(std::move(i.error()));
    return static_cast<E>(*i);
  }
  static void write(Sink& s, E v) { s.string(json_variant_names(E{})[static_cast<std::size_t>(v)]); }
};

// Name of a key of a map: a text, or a named enumeration.
template <class K>
struct MapKey;
template <>
struct MapKey<std::string> {
  static Result<std::string> from(std::string k) { return k; }
  static std::string_view name(const std::string& k) { return k; }
};
template <NamedEnum E>
struct MapKey<E> {
  static Result<E> from(const std::string& k) {
    auto names = json_variant_names(E{});
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == k) return static_cast<E>(i);
    return std::unexpected(Error{msg::unknown_variant(k, names.data(), names.size())});
  }
  static std::string_view name(E k) { return json_variant_names(E{})[static_cast<std::size_t>(k)]; }
};

// An object; a key given twice keeps the later value. Written in the map's order.
template <class K, class V, class C>
struct Codec<std::map<K, V, C>> {
  using M = std::map<K, V, C>;
  template <class R>
  static Result<M> read(R& r) {
    return r.map("a map", [&]() -> Result<M> {
      M out;
      for (;;) {
        auto k = r.next_key();
        if (!k) return std::unexpected(std::move(k.error()));
        if (!*k) return out;
        auto key = MapKey<K>::from(std::move(**k));
        if (!key) return std::unexpected(std::move(key.error()));
        if (auto c = r.begin_value(); !c) return std::unexpected(std::move(c.error()));
        auto v = Codec<V>::read(r);
        if (!v) return std::unexpected(std::move(v.error()));
        out.insert_or_assign(std::move(*key), std::move(*v));
      }
    });
  }
  static void write(Sink& s, const M& m) {
    s.begin_object();
    for (const auto& [k, v] : m) {
      s.key(MapKey<K>::name(k));
      Codec<V>::write(s, v);
    }
    s.end_object();
  }
};

// ---- records ---------------------------------------------------------------

// One field of a record: its key, its member and how absence is handled.
template <class T, class M, class C = Codec<M>>
struct Field {
  using Record = T;
  using Member = M;
  using Coder = C;
  std::string_view key;
  M T::*member;
  bool defaulted = false;     // may be absent (keeps the record's default), also at the end of the array form
  bool skip_if_none = false;  // an empty optional is not written

  // The field may be left out; the record keeps its default value.
  constexpr Field with_default() const {
    Field f = *this;
    f.defaulted = true;
    return f;
  }
  // An empty optional is left out when writing (and read back as empty).
  constexpr Field omit_none() const {
    Field f = *this;
    f.skip_if_none = true;
    f.defaulted = true;
    return f;
  }
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member) {
  return Field<T, M>{key, member};
}
// A field read and written by a codec of the caller's choice.
template <class C, class T, class M>
constexpr Field<T, M, C> field_with(std::string_view key, M T::*member) {
  return Field<T, M, C>{key, member};
}

template <class T, class... F>
struct RecordDef {
  std::string_view name;  // "struct {name}" in messages
  std::tuple<F...> fields;
  bool deny_unknown = false;
  bool allow_array = true;
  std::array<std::string_view, sizeof...(F)> keys{};

  // Unknown keys are refused rather than skipped.
  RecordDef strict() const {
    RecordDef r = *this;
    r.deny_unknown = true;
    return r;
  }
  // Only the object form is accepted.
  RecordDef object_only() const {
    RecordDef r = *this;
    r.allow_array = false;
    return r;
  }
};

template <class T, class... F>
RecordDef<T, F...> record(std::string_view name, F... fields) {
  RecordDef<T, F...> r{name, std::tuple<F...>(fields...)};
  std::size_t i = 0;
  ((r.keys[i++] = fields.key), ...);
  return r;
}

namespace detail {
template <class T>
const auto& record_of() {
  static const auto def = json_record(static_cast<const T*>(nullptr));
  return def;
}
template <class T>
const std::string& struct_expected() {
  static const std::string s = fmt::format("struct {}", record_of<T>().name);
  return s;
}
template <class T>
const std::string& struct_len_expected() {
  static const std::string s =
      fmt::format("struct {} with {} elements", record_of<T>().name, std::tuple_size_v<decltype(record_of<T>().fields)>);
  return s;
}
}  // namespace detail

template <HasRecord T>
struct Codec<T> {
  template <class R>
  static Result<T> read(R& r) {
    const auto& def = detail::record_of<T>();
    constexpr std::size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(def.fields)>>;
    auto on_array = [&]() -> Result<T> {
      T out{};
      Result<void> status;
      std::size_t i = 0;
      bool ended = false;
      auto one = [&](const auto& f) -> bool {
        using F = std::remove_cvref_t<decltype(f)>;
        if (!ended) {
          auto more = r.next_element();
          if (!more) {
            status = std::unexpected(std::move(more.error()));
            return false;
          }
          ended = !*more;
        }
        if (ended) {
          if (!f.defaulted) {
            status = std::unexpected(Error{msg::invalid_length(i, detail::struct_len_expected<T>())});
            return false;
          }
        } else {
          auto v = F::Coder::read(r);
          if (!v) {
            status = std::unexpected(std::move(v.error()));
            return false;
          }
          out.*(f.member) = std::move(*v);
        }
        ++i;
        return true;
      };
      std::apply([&](const auto&... f) { (void)(one(f) && ...); }, def.fields);
      if (!status) return std::unexpected(std::move(status.error()));
      return out;
    };
    auto on_object = [&]() -> Result<T> {
      T out{};
      std::array<bool, N> seen{};
      for (;;) {
        auto k = r.next_key();
        if (!k) return std::unexpected(std::move(k.error()));
        if (!*k) break;
        std::size_t idx = N;
        for (std::size_t j = 0; j < N; ++j)
          if (def.keys[j] == **k) {
            idx = j;
            break;
          }
        if (idx == N) {
          if (def.deny_unknown) return std::unexpected(Error{msg::unknown_field(**k, def.keys.data(), N)});
          if (auto c = r.begin_value(); !c) return std::unexpected(std::move(c.error()));
          if (auto s = r.skip_value(); !s) return std::unexpected(std::move(s.error()));
          continue;
        }
        if (seen[idx]) return std::unexpected(Error{msg::duplicate_field(**k)});
        seen[idx] = true;
        if (auto c = r.begin_value(); !c) return std::unexpected(std::move(c.error()));
        Result<void> status;
        std::size_t j = 0;
        auto one = [&](const auto& f) {
          using F = std::remove_cvref_t<decltype(f)>;
          if (j++ != idx) return;
          auto v = F::Coder::read(r);
          if (!v) status = std::unexpected(std::move(v.error()));
          else out.*(f.member) = std::move(*v);
        };
        std::apply([&](const auto&... f) { (one(f), ...); }, def.fields);
        if (!status) return std::unexpected(std::move(status.error()));
      }
      // Missing keys: the first required one in declaration order is the fault;
      // an optional member without a default is simply empty.
      std::optional<Error> missing;
      std::size_t j = 0;
      auto check = [&](const auto& f) {
        using F = std::remove_cvref_t<decltype(f)>;
        std::size_t at = j++;
        if (seen[at] || missing || f.defaulted) return;
        if constexpr (is_optional<typename F::Member>::value) {
          out.*(f.member) = std::nullopt;
        } else {
          missing = Error{msg::missing_field(f.key)};
        }
      };
      std::apply([&](const auto&... f) { (check(f), ...); }, def.fields);
      if (missing) return std::unexpected(std::move(*missing));
      return out;
    };
    if (def.allow_array) return r.structure(detail::struct_expected<T>(), on_array, on_object);
    return r.map(detail::struct_expected<T>(), on_object);
  }

  static void write(Sink& s, const T& v) {
    const auto& def = detail::record_of<T>();
    s.begin_object();
    auto one = [&](const auto& f) {
      using F = std::remove_cvref_t<decltype(f)>;
      if constexpr (is_optional<typename F::Member>::value) {
        if (f.skip_if_none && !(v.*(f.member))) return;
      }
      s.key(f.key);
      F::Coder::write(s, v.*(f.member));
    };
    std::apply([&](const auto&... f) { (one(f), ...); }, def.fields);
    s.end_object();
  }
};

// ---- whole documents -------------------------------------------------------

// Reads a whole text as a T: surrounding white space only.
template <class T>
Result<T> from_text(std::string_view text) {
  TextReader r(text);
  auto v = Codec<T>::read(r);
  if (!v) return std::unexpected(r.positioned(std::move(v.error())));
  if (auto e = r.end(); !e) return std::unexpected(std::move(e.error()));
  return v;
}

template <class T>
Result<T> from_value(const Value& tree) {
  TreeReader r(tree);
  return Codec<T>::read(r);
}

// Reads a tree under the rules of values kept aside before they are read.
template <class T>
Result<T> from_set_aside(const Value& tree) {
  TreeReader r(tree, true);
  return Codec<T>::read(r);
}

template <class T>
Value to_value(const T& v) {
  TreeSink s;
  Codec<T>::write(s, v);
  return std::move(s).take();
}

template <class T>
std::string to_pretty_text(const T& v) {
  TextSink s(true);
  Codec<T>::write(s, v);
  return std::move(s).take();
}

template <class T>
std::string to_compact_text(const T& v) {
  TextSink s(false);
  Codec<T>::write(s, v);
  return std::move(s).take();
}

}  // namespace json

// KELVO_JSON_RECORD(Type, member, ...): the record description with keys equal
// to the member names, in the order given. Use at namespace scope next to Type.
//
// The members are walked by a macro that calls itself through deferred
// expansion: each rescan of KELVO_JSON_RESCAN_ takes one member further, and
// the nested rescans allow 342 members (more than any record should have).
#define KELVO_JSON_FIELD_(T, m) ::json::field(#m, &T::m)
#define KELVO_JSON_PARENS_ ()
#define KELVO_JSON_RESCAN_(...) KELVO_JSON_RESCAN4_(KELVO_JSON_RESCAN4_(KELVO_JSON_RESCAN4_(KELVO_JSON_RESCAN4_(__VA_ARGS__))))
#define KELVO_JSON_RESCAN4_(...) KELVO_JSON_RESCAN3_(KELVO_JSON_RESCAN3_(KELVO_JSON_RESCAN3_(KELVO_JSON_RESCAN3_(__VA_ARGS__))))
#define KELVO_JSON_RESCAN3_(...) KELVO_JSON_RESCAN2_(KELVO_JSON_RESCAN2_(KELVO_JSON_RESCAN2_(KELVO_JSON_RESCAN2_(__VA_ARGS__))))
#define KELVO_JSON_RESCAN2_(...) KELVO_JSON_RESCAN1_(KELVO_JSON_RESCAN1_(KELVO_JSON_RESCAN1_(KELVO_JSON_RESCAN1_(__VA_ARGS__))))
#define KELVO_JSON_RESCAN1_(...) __VA_ARGS__
#define KELVO_JSON_EACH_(T, m, ...) \
  KELVO_JSON_FIELD_(T, m) __VA_OPT__(, KELVO_JSON_EACH_AGAIN_ KELVO_JSON_PARENS_(T, __VA_ARGS__))
#define KELVO_JSON_EACH_AGAIN_() KELVO_JSON_EACH_
#define KELVO_JSON_FIELDS_(T, ...) KELVO_JSON_RESCAN_(KELVO_JSON_EACH_(T, __VA_ARGS__))

// Keys equal to member names; unknown keys skipped. Chain .strict() on the
// result inside a hand-written json_record for records that refuse them.
#define KELVO_JSON_RECORD(T, ...) \
  inline auto json_record(const T*) { return ::json::record<T>(#T, KELVO_JSON_FIELDS_(T, __VA_ARGS__)); }
#define KELVO_JSON_RECORD_STRICT(T, ...) \
  inline auto json_record(const T*) { return ::json::record<T>(#T, KELVO_JSON_FIELDS_(T, __VA_ARGS__)).strict(); }
