#pragma once
// What follows from a material's declaration (materials/declare.hpp): its
// binding layout, the instance the renderer draws, typed writes of one field,
// and the checks of its bindings, made when the material is compiled.
//
//   Material m = materials::material(WaterExtension{}, water_standard());
//   materials::set<&WaterExtension::sun_dir>(m, {sun, 0.0f});
//   const MaterialDescriptor& d = materials::descriptor<WaterExtension>();

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "materials/conventions.hpp"
#include "materials/declare.hpp"

namespace materials {

using engine::render::Material;
using engine::render::StandardMaterial;

namespace detail {

template <class F>
using value_of = typename std::remove_cvref_t<F>::value_type;

template <class P>
struct MemberPointer;
template <class T, class M>
struct MemberPointer<M T::*> {
  using owner = T;
  using value = M;
};

template <OwnMaterial K>
consteval std::size_t field_count() {
  return std::tuple_size_v<decltype(K::members())>;
}

// The logical ids a material's table takes, a texture's sampler included.
template <OwnMaterial K>
consteval auto taken_bindings() {
  std::array<std::uint32_t, 2 * field_count<K>()> out{};
  std::size_t n = 0;
  for_each_field<K>([&](const auto& f) {
    out[n++] = f.binding;
    out[n++] = is_texture<value_of<decltype(f)>> ? f.binding + 1 : NO_BINDING;
  });
  return out;
}

consteval bool in_engine_range(std::uint32_t b) { return b <= 7 || (b >= 100 && b <= 107); }

template <OwnMaterial K>
consteval bool bindings_in_range() {
  for (std::uint32_t b : taken_bindings<K>()) {
    if (b == NO_BINDING) continue;
    if (!in_engine_range(b)) return false;
    // An extension's own numbers stay clear of the standard material's.
    if (K::type.kind == MaterialKind::Extension && b < 100) return false;
  }
  bool all_bound = true;
  for_each_field<K>([&](const auto& f) { all_bound = all_bound && f.binding != NO_BINDING; });
  return all_bound;
}

template <OwnMaterial K>
consteval bool bindings_distinct() {
  auto b = taken_bindings<K>();
  std::sort(b.begin(), b.end());
  for (std::size_t i = 1; i < b.size(); ++i) {
    if (b[i] != NO_BINDING && b[i] == b[i - 1]) return false;
  }
  return true;
}

template <OwnMaterial K>
consteval bool fog_block_at_its_binding() {
  bool ok = true;
  for_each_field<K>([&](const auto& f) {
    ok = ok && (!is_fog_block<value_of<decltype(f)>> || f.binding == FOG_BINDING);
  });
  return ok;
}

template <OwnMaterial K>
consteval bool textures_have_dimensions() {
  bool ok = true;
  for_each_field<K>([&](const auto& f) {
    ok = ok && (is_texture<value_of<decltype(f)>> == (f.dimension != TextureDimension::None));
  });
  return ok;
}

template <OwnMaterial K>
constexpr bool checked() {
  static_assert(bindings_in_range<K>(),
                "every field is bound within the engine's ids (0-7, 100-107), an extension's at 100 or above");
  static_assert(bindings_distinct<K>(), "two fields (or a texture's sampler) share a binding");
  static_assert(fog_block_at_its_binding<K>(),
                "the fog block is at FOG_BINDING, where the shared fog module declares it");
  static_assert(textures_have_dimensions<K>(), "a texture names its dimension, and only a texture does");
  return true;
}

template <class F, class V>
void write(Material& m, const F& f, const V& value) {
  if constexpr (is_texture<V>) {
    for (auto& t : m.textures) {
      if (t.binding == f.binding) {
        t.image = value;
        return;
      }
    }
    m.textures.push_back(engine::render::MaterialTexture{f.binding, value});
  } else {
    if constexpr (std::is_same_v<V, glm::vec4>) {
      if (f.quality.follows()) {
        set_quality(m, f.binding, value);
        return;
      }
    }
    set_block(m, f.binding, engine::render::std140_block(value));
    if constexpr (requires { specialise(m, value); }) specialise(m, value);
  }
}

template <OwnMaterial K>
Material with_fields(Material m, const K& k) {
  m.shaders.vertex = K::type.vertex;
  m.shaders.fragment = K::type.fragment;
  m.casts_shadows = K::type.shadows;
  m.depth_prepass = K::type.depth_prepass;
  for_each_field<K>([&](const auto& f) { write(m, f, k.*(f.member)); });
  return m;
}

}  // namespace detail

// The logical id of a material's field; a member outside the table does not
// compile.
template <auto Member>
consteval std::uint32_t binding() {
  using P = detail::MemberPointer<decltype(Member)>;
  std::uint32_t out = NO_BINDING;
  for_each_field<typename P::owner>([&](const auto& f) {
    if constexpr (std::is_same_v<detail::value_of<decltype(f)>, typename P::value>) {
      if (f.member == Member) out = f.binding;
    }
  });
  if (out == NO_BINDING) throw "not a field of the material's table";
  return out;
}

// The value a quality knob takes under the graphics settings `g`: what a new
// instance is created with and what the knob's system writes on a change.
template <auto Member>
glm::vec4 knob_value(const GraphicsConfig& g) {
  using P = detail::MemberPointer<decltype(Member)>;
  static_assert(std::is_same_v<typename P::value, glm::vec4>, "a quality knob is a vec4");
  constexpr std::uint32_t b = binding<Member>();
  glm::vec4 out(0.0f);
  for_each_field<typename P::owner>([&](const auto& f) {
    if constexpr (std::is_same_v<detail::value_of<decltype(f)>, glm::vec4>) {
      if (f.binding == b && f.quality.follows()) out = f.quality(g);
    }
  });
  return out;
}

// What the renderer is told about the kind.
template <OwnMaterial K>
const MaterialDescriptor& descriptor() {
  static_assert(detail::checked<K>());
  static const std::vector<BindingEntry> entries = [] {
    std::vector<BindingEntry> out;
    for_each_field<K>([&](const auto& f) {
      using V = detail::value_of<decltype(f)>;
      if constexpr (is_texture<V>) {
        out.push_back({f.binding, BindingKind::Texture, 0, f.dimension, f.name});
        out.push_back({f.binding + 1, BindingKind::Sampler, 0, TextureDimension::None, f.name});
      } else {
        const std::uint32_t size = engine::render::std140_block_layout<V>(f.name).size();
        out.push_back({f.binding, BindingKind::Uniform, size, TextureDimension::None, f.name});
      }
    });
    std::sort(out.begin(), out.end(), [](const BindingEntry& a, const BindingEntry& b) { return a.binding < b.binding; });
    return out;
  }();
  static const MaterialDescriptor d{K::type.name, K::type.kind, K::type.vertex, K::type.fragment, entries,
                                    K::type.depth_prepass, K::type.shadows};
  return d;
}

// An extension's instance: the standard material's values with every field
// of `k` in its block or image.
template <OwnMaterial K>
  requires(K::type.kind == MaterialKind::Extension)
Material material(const K& k, const StandardMaterial& standard) {
  static_assert(detail::checked<K>());
  Material m = Material::from_standard(standard);
  m.kind = MaterialKind::Extension;
  return detail::with_fields(std::move(m), k);
}

// A stand-alone instance: both faces drawn, no depth bias, the kind's alpha
// mode; any cut-out is the shader's.
template <OwnMaterial K>
  requires(K::type.kind == MaterialKind::StandAlone)
Material material(const K& k) {
  static_assert(detail::checked<K>());
  Material m;
  m.kind = MaterialKind::StandAlone;
  m.standard.cull_mode = engine::render::CullMode::None;
  m.standard.alpha_mode = K::type.alpha_mode;
  m.standard.depth_bias = 0.0f;
  m.standard.fog_enabled = K::type.distance_fog;
  return detail::with_fields(std::move(m), k);
}

// Whether `m` is an instance of K (by its kind and shaders).
template <OwnMaterial K>
bool is_instance(const Material& m) {
  return m.kind == K::type.kind && m.shaders.fragment == K::type.fragment && m.shaders.vertex == K::type.vertex;
}

// Writes one field of an instance: its block (a quality knob with its shader
// variant) or its image.
template <auto Member>
void set(Material& m, const typename detail::MemberPointer<decltype(Member)>::value& value) {
  using P = detail::MemberPointer<decltype(Member)>;
  constexpr std::uint32_t b = binding<Member>();
  for_each_field<typename P::owner>([&](const auto& f) {
    if constexpr (std::is_same_v<detail::value_of<decltype(f)>, typename P::value>) {
      if (f.binding == b) detail::write(m, f, value);
    }
  });
}

}  // namespace materials
