/*
 * Reads composite documents from JSON, checks them and writes them back. Loading checks the bytes
 * as UTF-8 and parses them through the record descriptions, while each part goes through its own
 * codec, because the keys a part may hold depend on its "type", which can come last. That codec
 * keeps the kind's keys as plain values and converts them once the object has ended. Saving first
 * looks for a float that is not finite, then builds the whole text, and touches the disk after
 * both have succeeded.
 */
#include "kelvo/core/composite.hpp"

#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "kelvo/base/file.hpp"
#include "kelvo/base/json.hpp"
#include "kelvo/base/json_record.hpp"
#include "kelvo/core/read_file.hpp"

namespace composite {

// ---- record descriptions -----------------------------------------------------

inline auto json_record(const TintDef*) {
  // Tints inside a part are written through this record but read by tint_of, so a new field has to
  // be added there and in is_tint_key as well.
  return json::record<TintDef>("TintDef", json::field("material", &TintDef::material),
                               json::field("slot", &TintDef::slot).omit_none(),
                               json::field("color", &TintDef::color).omit_none());
}
inline auto json_record(const SlotDef*) {
  return json::record<SlotDef>("SlotDef", json::field("name", &SlotDef::name), json::field("color", &SlotDef::color));
}
inline auto json_record(const PaletteDef*) {
  return json::record<PaletteDef>("PaletteDef", json::field("name", &PaletteDef::name),
                                  json::field("overrides", &PaletteDef::overrides).with_default());
}
inline auto json_record(const CompositeDef*) {
  // The name is the one key a document must give; the others may be absent. The parts go through
  // the PartDef codec below.
  return json::record<CompositeDef>(
      "CompositeDef", json::field("version", &CompositeDef::version).with_default(),
      json::field("name", &CompositeDef::name), json::field("origin", &CompositeDef::origin).with_default(),
      json::field("slots", &CompositeDef::slots).with_default(),
      json::field("palettes", &CompositeDef::palettes).with_default(),
      json::field("parts", &CompositeDef::parts).with_default());
}

namespace {

using json::Error;
using json::Value;
namespace msg = json::msg;

std::unexpected<Error> err(std::string m) { return std::unexpected(Error{std::move(m)}); }

// ---- kind keys, read from the values set aside while the part was read -------

json::Result<float> f32_of(const Value& v) {
  // Whole numbers are taken as floats too, and large ones are rounded: 16777217 becomes 16777216.
  if (auto u = v.as_unsigned()) return static_cast<float>(*u);
  if (auto i = v.as_negative()) return static_cast<float>(*i);
  if (auto f = v.as_float()) {
    // As for the part's own arrays: an infinity could be neither drawn nor
    // saved, so the file is refused here, naming the value.
    const float narrowed = json::detail::narrow_f32(*f);
    if (std::isinf(narrowed)) return err(msg::invalid_value(json::describe(v), "f32"));
    return narrowed;
  }
  return err(msg::invalid_type(json::describe(v), "f32"));
}

json::Result<std::string> string_of(const Value& v) {
  if (auto s = v.as_string()) return *s;
  return err(msg::invalid_type(json::describe(v), "a string"));
}

json::Result<bool> bool_of(const Value& v) {
  if (auto b = v.as_bool()) return *b;
  return err(msg::invalid_type(json::describe(v), "a boolean"));
}

// A fixed array of N numbers held in a value: too short is the fixed array's
// length error, too long the sequence's.
template <std::size_t N>
json::Result<std::array<float, N>> floats_of(const Value& v) {
  // For N = 3, an array of two fails with length 2 against "an array of length 3", and one of five
  // fails with length 5 against "3 elements in sequence". The excess is looked at last, so a bad
  // value among the first N is reported ahead of it.
  static const std::string expected = fmt::format("an array of length {}", N);
  static const std::string longer = fmt::format("{} elements in sequence", N);
  const json::Array* a = v.as_array();
  if (!a) return err(msg::invalid_type(json::describe(v), expected));
  std::array<float, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    if (i >= a->size()) return err(msg::invalid_length(i, expected));
    auto f = f32_of((*a)[i]);
    if (!f) return std::unexpected(std::move(f.error()));
    out[i] = *f;
  }
  if (a->size() > N) return err(msg::invalid_length(a->size(), longer));
  return out;
}

json::Result<std::optional<std::string>> opt_string_of(const Value& v) {
  if (v.is_null()) return std::optional<std::string>();
  auto s = string_of(v);
  if (!s) return std::unexpected(std::move(s.error()));
  return std::optional<std::string>(std::move(*s));
}

json::Result<std::optional<Color>> opt_color_of(const Value& v) {
  if (v.is_null()) return std::optional<Color>();
  auto c = floats_of<4>(v);
  if (!c) return std::unexpected(std::move(c.error()));
  return std::optional<Color>(*c);
}

// A tint may be an array by position or an object by key. The array ["wood", null, [1, 0, 0, 1]]
// sets the material, no slot and a red colour; the slot and the colour may be left off the end. In
// an object, keys other than the three are ignored and the order is free.
json::Result<TintDef> tint_of(const Value& v) {
  TintDef t;
  if (const json::Array* a = v.as_array()) {
    if (a->empty()) return err(msg::invalid_length(0, "struct TintDef with 3 elements"));
    auto m = string_of((*a)[0]);
    if (!m) return std::unexpected(std::move(m.error()));
    t.material = std::move(*m);
    if (a->size() > 1) {
      auto s = opt_string_of((*a)[1]);
      if (!s) return std::unexpected(std::move(s.error()));
      t.slot = std::move(*s);
    }
    if (a->size() > 2) {
      auto c = opt_color_of((*a)[2]);
      if (!c) return std::unexpected(std::move(c.error()));
      t.color = *c;
    }
    // Checked after the first three elements, so an error inside one of those is the one reported.
    if (a->size() > 3) return err(msg::invalid_length(a->size(), "3 elements in sequence"));
    return t;
  }
  const json::Object* o = v.as_object();
  if (!o) return err(msg::invalid_type(json::describe(v), "struct TintDef"));
  bool has_material = false;
  for (const auto& [key, val] : *o) {
    if (key == "material") {
      auto m = string_of(val);
      if (!m) return std::unexpected(std::move(m.error()));
      t.material = std::move(*m);
      has_material = true;
    } else if (key == "slot") {
      auto s = opt_string_of(val);
      if (!s) return std::unexpected(std::move(s.error()));
      t.slot = std::move(*s);
    } else if (key == "color") {
      auto c = opt_color_of(val);
      if (!c) return std::unexpected(std::move(c.error()));
      t.color = *c;
    }
  }
  if (!has_material) return err(msg::missing_field("material"));
  return t;
}

// The tints are read from a value set aside while the part was read, whose
// objects keep one member per key: a key that a tint object gave twice is
// noted then, by the tint's index, so that the tint is refused for it as any
// other record is.
using TintRepeats = std::vector<std::pair<std::size_t, std::string>>;

// Has to name the same keys as tint_of: a repeated key that is not listed here goes unnoticed, as
// fits a key whose value is ignored.
bool is_tint_key(std::string_view k) { return k == "material" || k == "slot" || k == "color"; }

// Tints are judged in document order. A repeat noted for tint 2 is reported after the errors of
// tints 0 and 1, but ahead of whatever else is wrong with tint 2.
json::Result<std::vector<TintDef>> tints_of(const Value& v, const TintRepeats& repeats) {
  const json::Array* a = v.as_array();
  if (!a) return err(msg::invalid_type(json::describe(v), "a sequence"));
  std::vector<TintDef> out;
  for (std::size_t i = 0; i < a->size(); ++i) {
    for (const auto& [index, key] : repeats)
      if (index == i) return err(msg::duplicate_field(key));
    auto t = tint_of((*a)[i]);
    if (!t) return std::unexpected(std::move(t.error()));
    out.push_back(std::move(*t));
  }
  return out;
}

// The value of a part's "tints" key, set aside like every kind key, noting
// the first repeated tint key of each tint object. From a tree nothing is
// repeated any more.
template <class R>
json::Result<Value> read_tints_aside(R& r, TintRepeats& repeats) {
  // Chosen at compile time: the text reader offers the peeking used here, while the other kind of
  // reader hands over a value already built.
  if constexpr (R::from_text) {
    r.skip_ws();
    // A value that is not an array is kept as it is instead of being refused. The part may turn
    // out to be of a kind without tints, where the key is dropped whatever it holds; for a model,
    // tints_of refuses it.
    if (r.peek() != '[') return r.read_value();
    return r.seq("a sequence", [&]() -> json::Result<Value> {
      json::Array out;
      for (;;) {
        auto more = r.next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return Value(std::move(out));
        r.skip_ws();
        // Tints in array form and values of a wrong type have no keys to repeat, so they are kept
        // whole for tint_of to judge.
        if (r.peek() != '{') {
          auto e = r.read_value();
          if (!e) return std::unexpected(std::move(e.error()));
          out.push_back(std::move(*e));
          continue;
        }
        auto tint = r.map("a map", [&]() -> json::Result<Value> {
          json::Object o;
          bool noted = false;
          for (;;) {
            auto k = r.next_key();
            if (!k) return std::unexpected(std::move(k.error()));
            if (!*k) return Value(std::move(o));
            if (auto b = r.begin_value(); !b) return std::unexpected(std::move(b.error()));
            auto e = r.read_value();
            if (!e) return std::unexpected(std::move(e.error()));
            // The test must come before the insertion below, which would make the key present. The
            // tint is appended to `out` after its object ends, so out.size() is its own index:
            // with two tints already read, a third that gives "slot" twice is noted as (2,
            // "slot"). `noted` keeps the first repeat of each tint.
            if (!noted && is_tint_key(**k) && o.contains(**k)) {
              repeats.emplace_back(out.size(), **k);
              noted = true;
            }
            o.insert_or_assign(std::move(**k), std::move(*e));
          }
        });
        if (!tint) return std::unexpected(std::move(tint.error()));
        out.push_back(std::move(*tint));
      }
    });
  } else {
    return r.read_value();
  }
}

// The position in SHAPE_NAMES is cast to the enum, so the names must stand in the order of the
// ColliderShape values. write_kind relies on the same order in the other direction.
json::Result<ColliderShape> shape_by_name(std::string_view s) {
  for (std::size_t i = 0; i < SHAPE_NAMES.size(); ++i) {
    if (SHAPE_NAMES[i] == s) return static_cast<ColliderShape>(i);
  }
  return err(msg::unknown_variant(s, SHAPE_NAMES.data(), SHAPE_NAMES.size()));
}

// A shape is either a bare name or an object with that name as its single key and null or an empty
// object as its value. write_kind produces the bare name.
json::Result<ColliderShape> shape_of(const Value& v) {
  if (auto s = v.as_string()) return shape_by_name(*s);
  if (const json::Object* o = v.as_object()) {
    if (o->size() != 1) return err(msg::invalid_value(json::describe(v), "map with a single key"));
    const auto& [key, val] = *o->begin();
    auto shape = shape_by_name(key);
    if (!shape) return shape;
    const json::Object* inner = val.as_object();
    if (!val.is_null() && !(inner && inner->empty())) return err(msg::invalid_type(json::describe(val), "unit"));
    return shape;
  }
  return err(msg::invalid_type(json::describe(v), "string or map"));
}

// The kind may be given by name or by its number in KIND_NAMES. That number selects the case in
// kind_of, and write_kind looks names up by the variant's index, so KIND_NAMES, the cases and the
// alternatives of PartKind must keep one order. The bound in the message is written out and does
// not follow the table.
json::Result<std::size_t> kind_index_of(const Value& v) {
  if (auto s = v.as_string()) {
    for (std::size_t i = 0; i < KIND_NAMES.size(); ++i) {
      if (KIND_NAMES[i] == *s) return i;
    }
    return err(msg::unknown_variant(*s, KIND_NAMES.data(), KIND_NAMES.size()));
  }
  if (auto u = v.as_unsigned()) {
    if (*u < KIND_NAMES.size()) return static_cast<std::size_t>(*u);
    return err(msg::invalid_value(json::describe(v), "variant index 0 <= i < 7"));
  }
  return err(msg::invalid_type(json::describe(v), "variant identifier"));
}

using SetAside = std::vector<std::pair<std::string, Value>>;

// Matches the set-aside keys against the kind's own keys, in their order.
// `apply(key, value)` returns false for a key the kind does not have.
template <class Apply>
json::Result<void> match_keys(const SetAside& keys, std::initializer_list<std::string_view> own, Apply&& apply) {
  // Views into `keys`, which outlives this call.
  std::vector<std::string_view> seen;
  for (const auto& [key, val] : keys) {
    if (key == "type") continue;
    bool known = false;
    for (std::string_view k : own) known |= k == key;
    if (!known) continue;  // dropped with its value, whatever it is
    for (std::string_view s : seen) {
      // Repeats matter just for the kind's own keys, since unknown ones have been skipped above.
      if (s == key) return err(msg::duplicate_field(key));
    }
    seen.push_back(key);
    // `apply` sees the kind's own keys alone, and its first error ends the matching, so errors
    // come in document order.
    if (auto r = apply(key, val); !r) return r;
  }
  return {};
}

bool has_key(const SetAside& keys, std::string_view k) {
  for (const auto& kv : keys) {
    if (kv.first == k) return true;
  }
  return false;
}

// Stores the value of a result or returns its error from the enclosing function, which below is
// the lambda given to match_keys. The do/while makes it one statement, so it can follow an `if`
// without braces.
#define KELVO_TRY_SET(target, expr)                          \
  do {                                                       \
    auto kelvo_v_ = (expr);                                  \
    if (!kelvo_v_) return std::unexpected(std::move(kelvo_v_.error())); \
    target = std::move(*kelvo_v_);                           \
  } while (0)

// Works in three steps: find "type" among all the keys, wherever it stands, then convert the keys
// that belong to that kind, then check that the required ones were given. A missing or unknown
// type is therefore reported before a fault in another kind key.
json::Result<PartKind> kind_of(const SetAside& keys, const TintRepeats& tint_repeats) {
  const Value* type = nullptr;
  for (const auto& [key, val] : keys) {
    if (key != "type") continue;
    if (type) return err(msg::duplicate_field("type"));
    type = &val;
  }
  if (!type) return err(msg::missing_field("type"));
  auto index = kind_index_of(*type);
  if (!index) return std::unexpected(std::move(index.error()));

  // Asks whether the key was given and not whether the field is filled, so an empty string counts
  // as present. It runs after match_keys, which puts a malformed value ahead of a missing key.
  auto require = [&](std::string_view key) -> json::Result<void> {
    if (!has_key(keys, key)) return err(msg::missing_field(key));
    return {};
  };
  switch (*index) {
    case 0: {
      ModelPart m;
      auto r = match_keys(keys, {"model", "tints", "texture"}, [&](std::string_view k, const Value& v) -> json::Result<void> {
        if (k == "model") KELVO_TRY_SET(m.model, string_of(v));
        if (k == "tints") KELVO_TRY_SET(m.tints, tints_of(v, tint_repeats));
        if (k == "texture") KELVO_TRY_SET(m.texture, opt_string_of(v));
        return {};
      });
      if (!r) return std::unexpected(std::move(r.error()));
      if (auto q = require("model"); !q) return std::unexpected(std::move(q.error()));
      return m;
    }
    case 1: {
      // No key is required for a light: those left out keep the defaults of LightPart.
      LightPart l;
      auto r = match_keys(keys, {"color", "intensity", "range", "shadows"}, [&](std::string_view k, const Value& v) -> json::Result<void> {
        if (k == "color") KELVO_TRY_SET(l.color, floats_of<3>(v));
        if (k == "intensity") KELVO_TRY_SET(l.intensity, f32_of(v));
        if (k == "range") KELVO_TRY_SET(l.range, f32_of(v));
        if (k == "shadows") KELVO_TRY_SET(l.shadows, bool_of(v));
        return {};
      });
      if (!r) return std::unexpected(std::move(r.error()));
      return l;
    }
    case 2: {
      EmitterPart e;
      auto r = match_keys(keys, {"effect", "color", "rate"}, [&](std::string_view k, const Value& v) -> json::Result<void> {
        if (k == "effect") KELVO_TRY_SET(e.effect, string_of(v));
        if (k == "color") KELVO_TRY_SET(e.color, floats_of<4>(v));
        if (k == "rate") KELVO_TRY_SET(e.rate, f32_of(v));
        return {};
      });
      if (!r) return std::unexpected(std::move(r.error()));
      if (auto q = require("effect"); !q) return std::unexpected(std::move(q.error()));
      return e;
    }
    case 3:
      // A socket has no keys of its own, so match_keys is not needed and anything else in the
      // object is dropped, repeats included.
      return SocketPart{};
    case 4: {
      ColliderPart c;
      // The key name is not tested, because match_keys lets just "shape" through.
      auto r = match_keys(keys, {"shape"}, [&](std::string_view, const Value& v) -> json::Result<void> {
        KELVO_TRY_SET(c.shape, shape_of(v));
        return {};
      });
      if (!r) return std::unexpected(std::move(r.error()));
      if (auto q = require("shape"); !q) return std::unexpected(std::move(q.error()));
      return c;
    }
    case 5: {
      GroundPart g;
      auto r = match_keys(keys, {"surface", "edge_fade"}, [&](std::string_view k, const Value& v) -> json::Result<void> {
        if (k == "surface") KELVO_TRY_SET(g.surface, string_of(v));
        if (k == "edge_fade") KELVO_TRY_SET(g.edge_fade, f32_of(v));
        return {};
      });
      if (!r) return std::unexpected(std::move(r.error()));
      if (auto q = require("surface"); !q) return std::unexpected(std::move(q.error()));
      return g;
    }
    // kind_index_of has bounded the index, so this is the last kind. A kind added after it needs a
    // case of its own, or it would be read as a ScatterPart.
    default: {
      ScatterPart s;
      auto r = match_keys(keys, {"prop", "density", "height", "jitter", "stiffness", "row_pitch"},
                          [&](std::string_view k, const Value& v) -> json::Result<void> {
                            if (k == "prop") KELVO_TRY_SET(s.prop, string_of(v));
                            if (k == "density") KELVO_TRY_SET(s.density, f32_of(v));
                            if (k == "height") KELVO_TRY_SET(s.height, f32_of(v));
                            if (k == "jitter") KELVO_TRY_SET(s.jitter, f32_of(v));
                            if (k == "stiffness") KELVO_TRY_SET(s.stiffness, f32_of(v));
                            if (k == "row_pitch") KELVO_TRY_SET(s.row_pitch, f32_of(v));
                            return {};
                          });
      if (!r) return std::unexpected(std::move(r.error()));
      if (auto q = require("prop"); !q) return std::unexpected(std::move(q.error()));
      return s;
    }
  }
}
#undef KELVO_TRY_SET

// ---- writing -----------------------------------------------------------------

template <std::size_t N>
void write_floats(json::Sink& s, const std::array<float, N>& a) {
  s.begin_array();
  for (float f : a) s.f32(f);
  s.end_array();
}

// Writes into the part's object, which the caller has opened and will close: the kind's keys stand
// beside the common ones, where the reader expects them.
void write_kind(json::Sink& s, const PartKind& kind) {
  s.key("type");
  s.string(KIND_NAMES[kind.index()]);
  // A socket matches no branch, so its "type" is all that is written for it.
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, ModelPart>) {
          s.key("model");
          s.string(k.model);
          // Tints and texture are left out when there are none; the reader requires neither.
          if (!k.tints.empty()) {
            s.key("tints");
            json::Codec<std::vector<TintDef>>::write(s, k.tints);
          }
          if (k.texture) {
            s.key("texture");
            s.string(*k.texture);
          }
        } else if constexpr (std::is_same_v<K, LightPart>) {
          // From here on values are written even when they equal the defaults, so a saved part
          // keeps its look if a default changes.
          s.key("color");
          write_floats(s, k.color);
          s.key("intensity");
          s.f32(k.intensity);
          s.key("range");
          s.f32(k.range);
          s.key("shadows");
          s.boolean(k.shadows);
        } else if constexpr (std::is_same_v<K, EmitterPart>) {
          s.key("effect");
          s.string(k.effect);
          s.key("color");
          write_floats(s, k.color);
          s.key("rate");
          s.f32(k.rate);
        } else if constexpr (std::is_same_v<K, ColliderPart>) {
          s.key("shape");
          s.string(SHAPE_NAMES[static_cast<std::size_t>(k.shape)]);
        } else if constexpr (std::is_same_v<K, GroundPart>) {
          s.key("surface");
          s.string(k.surface);
          s.key("edge_fade");
          s.f32(k.edge_fade);
        } else if constexpr (std::is_same_v<K, ScatterPart>) {
          s.key("prop");
          s.string(k.prop);
          s.key("density");
          s.f32(k.density);
          s.key("height");
          s.f32(k.height);
          s.key("jitter");
          s.f32(k.jitter);
          s.key("stiffness");
          s.f32(k.stiffness);
          s.key("row_pitch");
          s.f32(k.row_pitch);
        }
      },
      kind);
}

}  // namespace
}  // namespace composite

// The part object: its five common keys are read as they come, every other key
// is set aside until the object ends, when "type" picks the kind.
template <>
struct json::Codec<composite::PartDef> {
  // This specialisation has to stand before parse and to_json, whose use of the document's codec
  // instantiates it for the parts.
  template <class R>
  static json::Result<composite::PartDef> read(R& r) {
    using composite::PartDef;
    return r.map("struct PartDef", [&]() -> json::Result<PartDef> {
      PartDef p;
      composite::SetAside aside;
      composite::TintRepeats tint_repeats;
      // Indexed like COMMON, as are the cases of the switch below: "rotation" is 3 in all three
      // places. Common keys that are absent keep the defaults of PartDef.
      bool seen[5] = {};
      static constexpr std::string_view COMMON[5] = {"name", "parent", "translation", "rotation", "scale"};
      for (;;) {
        auto k = r.next_key();
        if (!k) return std::unexpected(std::move(k.error()));
        if (!*k) break;
        int which = -1;
        for (int i = 0; i < 5; ++i) {
          if (COMMON[i] == **k) which = i;
        }
        // Repeated common keys are refused here, before the value is read. Other keys are all set
        // aside, repeats too, and are judged in kind_of once the kind is known.
        if (which >= 0 && seen[which]) return std::unexpected(json::Error{json::msg::duplicate_field(**k)});
        if (auto c = r.begin_value(); !c) return std::unexpected(std::move(c.error()));
        if (which < 0) {
          // Repeats are noted for the first "tints" alone. Indices from a second one would be
          // mixed with those of the first, and a model is refused for the second key anyway.
          auto v = **k == "tints" && !composite::has_key(aside, "tints") ? composite::read_tints_aside(r, tint_repeats)
                                                                           : r.read_value();
          if (!v) return std::unexpected(std::move(v.error()));
          aside.emplace_back(std::move(**k), std::move(*v));
          continue;
        }
        seen[which] = true;
        json::Result<void> st;
        switch (which) {
          case 0: {
            auto v = r.read_string("a string");
            if (!v) return std::unexpected(std::move(v.error()));
            p.name = std::move(*v);
            break;
          }
          case 1: {
            // A null parent is the same as none; otherwise the value must be an unsigned integer.
            auto n = r.read_null();
            if (!n) return std::unexpected(std::move(n.error()));
            if (*n) {
              p.parent.reset();
            } else {
              auto v = json::detail::read_unsigned<std::uint64_t>(r, "u64");
              if (!v) return std::unexpected(std::move(v.error()));
              p.parent = *v;
            }
            break;
          }
          // Translation and scale are both three floats and share the reading; rotation, with
          // four, falls to the default case.
          case 2:
          case 4: {
            auto v = json::Codec<std::array<float, 3>>::read(r);
            if (!v) return std::unexpected(std::move(v.error()));
            (which == 2 ? p.translation : p.scale) = *v;
            break;
          }
          default: {
            auto v = json::Codec<std::array<float, 4>>::read(r);
            if (!v) return std::unexpected(std::move(v.error()));
            p.rotation = *v;
            break;
          }
        }
      }
      // Reached when the object has ended, so an error in a common key or in the JSON itself is
      // reported ahead of one in the kind.
      auto kind = composite::kind_of(aside, tint_repeats);
      if (!kind) return std::unexpected(std::move(kind.error()));
      p.kind = std::move(*kind);
      return p;
    });
  }

  // An empty name and an absent parent are left out, while the transform is always written. The
  // order is fixed: common keys first, then "type" and the kind's keys.
  static void write(json::Sink& s, const composite::PartDef& p) {
    s.begin_object();
    if (!p.name.empty()) {
      s.key("name");
      s.string(p.name);
    }
    if (p.parent) {
      s.key("parent");
      s.unsigned_int(*p.parent);
    }
    s.key("translation");
    composite::write_floats(s, p.translation);
    s.key("rotation");
    composite::write_floats(s, p.rotation);
    s.key("scale");
    composite::write_floats(s, p.scale);
    composite::write_kind(s, p.kind);
    s.end_object();
  }
};

namespace composite {

namespace {

// The first non-finite float of the document, by its place.
std::optional<std::string> non_finite(const CompositeDef& doc) {
  // Takes a span so that origins, colours, transforms and the local array of a ScatterPart can
  // share it.
  auto bad = [](std::span<const float> fs) {
    for (float f : fs) {
      if (!std::isfinite(f)) return true;
    }
    return false;
  };
  if (bad(doc.origin)) return "origin";
  for (const auto& s : doc.slots) {
    if (bad(s.color)) return fmt::format("slot '{}' color", s.name);
  }
  for (const auto& pal : doc.palettes) {
    for (const auto& [k, c] : pal.overrides) {
      if (bad(c)) return fmt::format("palette '{}' override '{}'", pal.name, k);
    }
  }
  for (std::size_t i = 0; i < doc.parts.size(); ++i) {
    const PartDef& p = doc.parts[i];
    // Holds the place inside the part; the index is put in front at the end, as in "part 2 scale"
    // or "part 0 light".
    std::optional<std::string> where;
    if (bad(p.translation)) where = "translation";
    else if (bad(p.rotation)) where = "rotation";
    else if (bad(p.scale)) where = "scale";
    // Covers the floats that write_kind puts out. Sockets and colliders have no branch, as no
    // float is written for them. A kind that gains a float needs it added here too.
    std::visit(
        [&](const auto& k) {
          using K = std::decay_t<decltype(k)>;
          // A bad transform has already named the place, and it is kept.
          if (where) return;
          if constexpr (std::is_same_v<K, ModelPart>) {
            for (const auto& t : k.tints) {
              if (t.color && bad(*t.color)) where = fmt::format("tint '{}' color", t.material);
            }
          } else if constexpr (std::is_same_v<K, LightPart>) {
            if (bad(k.color) || !std::isfinite(k.intensity) || !std::isfinite(k.range)) where = "light";
          } else if constexpr (std::is_same_v<K, EmitterPart>) {
            if (bad(k.color) || !std::isfinite(k.rate)) where = "emitter";
          } else if constexpr (std::is_same_v<K, GroundPart>) {
            if (!std::isfinite(k.edge_fade)) where = "edge_fade";
          } else if constexpr (std::is_same_v<K, ScatterPart>) {
            const float fs[] = {k.density, k.height, k.jitter, k.stiffness, k.row_pitch};
            if (bad(fs)) where = "scatter";
          }
        },
        p.kind);
    if (where) return fmt::format("part {} {}", i, *where);
  }
  return std::nullopt;
}

// The index of the first byte that does not continue a valid UTF-8 text.
std::optional<std::size_t> first_bad_utf8(std::string_view s) {
  // The index returned is that of the sequence's first byte, even when a later byte is the wrong
  // one: for 'a', 0xC3, '(' it is 1. A sequence cut off by the end of the text is refused the same
  // way, since `cont` is false past the end.
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto cont = [&](std::size_t j) { return j < n && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80; };
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    // 0xC0 and 0xC1 are left out because they could encode just values below 0x80, which must take
    // one byte. They end in the last branch together with stray continuation bytes and leads above
    // 0xF4.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return i;
    }
    for (std::size_t k = 1; k < len; ++k) {
      if (!cont(i + k)) return i;
      // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    // The lead byte alone does not rule out every bad value. This refuses encodings longer than
    // needed, surrogates (ED A0 80 gives 0xD800) and values past the last code point (F4 90 80 80
    // gives 0x110000).
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return i;
    }
    i += len;
  }
  return std::nullopt;
}

}  // namespace

CompositeDef CompositeDef::new_document() {
  CompositeDef d;
  d.name = "untitled";
  return d;
}

kelvo::Result<CompositeDef> parse(std::string_view text) {
  return json::from_text<CompositeDef>(text);
}

kelvo::Result<std::string> to_json(const CompositeDef& doc) {
  // JSON has no notation for infinities or NaN, so the document is refused with the place of the
  // value before any text is made.
  if (auto where = non_finite(doc)) {
    return kelvo::failf("composite '{}': {} is not a finite number", doc.name, *where);
  }
  json::TextSink sink(true);
  json::Codec<CompositeDef>::write(sink, doc);
  return std::move(sink).take();
}

kelvo::Result<CompositeDef> load(const std::filesystem::path& path) {
  auto bytes = core::read_file(path);
  if (!bytes) return kelvo::fail(std::move(bytes.error()));
  // A view into `bytes`, which must stay alive until parse has returned.
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // Checked ahead of parsing, so a file in another encoding fails with an I/O error and a byte
  // position instead of a JSON error.
  if (auto bad = first_bad_utf8(text)) {
    return kelvo::fail(kelvo::Error::io(std::make_error_code(std::errc::illegal_byte_sequence),
                                        fmt::format("stream did not contain valid UTF-8: invalid byte at index {}", *bad)));
  }
  return parse(text);
}

kelvo::Result<void> save(const std::filesystem::path& path, const CompositeDef& doc) {
  // The text is complete before the disk is touched: a document that cannot be written creates no
  // folder and leaves an existing file as it was.
  auto text = to_json(doc);
  if (!text) return kelvo::fail(std::move(text.error()));
  // A bare file name has no parent folder to create. Folders that already exist are not an error.
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return kelvo::fail(kelvo::Error::io(ec, fmt::format("create {}: {}", path.parent_path().string(), ec.message())));
  }
  return kelvo::write_file_atomic(path, std::string_view(*text));
}

}  // namespace composite
