#pragma once
// One declaration per own record and material: the C++ record and, in it, a
// static table of its fields. For a record (a block shared by materials) a
// field is its name, its member and its documentation; for a material also
// its binding, a texture's dimension and, for a quality knob, the graphics
// level whose table its x follows. The binding layout, the std140 blocks, the
// instance the renderer draws, the type registry's entry and the quality
// system all follow from the table (materials/material.hpp):
//
//   struct WaterExtension {
//     glm::vec4 sun_dir{0.0f, 1.0f, 0.0f, 0.0f};
//     glm::vec4 quality{1.0f, 0.0f, 0.0f, 0.0f};
//
//     static constexpr MaterialType type{.module = "ocean", .name = "WaterExtension",
//                                        .kind = MaterialKind::Extension, .fragment = "water.frag"};
//     static constexpr auto members() {
//       return std::tuple{uniform("sun_dir", &WaterExtension::sun_dir, 100),
//                         knob("quality", &WaterExtension::quality, 101,
//                              {&GraphicsConfig::water, graphics::water_quality})};
//     }
//   };
//
// and the material is known to an application by one plugin line,
// `app.add_plugins(MaterialPlugin<WaterExtension>{})`, its shader declaring
// the blocks at BINDING_<n> (kelvo/engine/render/material.hpp).
//
// Every uniform field is a block of its own at its own binding: a record's
// block holds the record's members, any other value is its block's only
// member, named as the field. A texture field takes its binding for the image
// and the next one for the image's own sampler.

#include <cstdint>
#include <limits>
#include <string_view>
#include <tuple>
#include <type_traits>

#include <glm/vec4.hpp>

#include "graphics/quality.hpp"
#include "kelvo/engine/handle.hpp"
#include "kelvo/engine/render/image.hpp"
#include "kelvo/engine/render/material.hpp"
#include "kelvo/engine/render/std140.hpp"
#include "materials/conventions.hpp"

namespace materials {

using engine::render::AlphaMode;
using engine::render::MaterialKind;
using graphics::GraphicsConfig;

inline constexpr std::uint32_t NO_BINDING = std::numeric_limits<std::uint32_t>::max();

using ImageHandle = engine::Handle<engine::render::Image>;

// A record or a material, as the inspector names it:
// kelvo_game::plugins::<module>::<name>.
struct RecordType {
  std::string_view module;
  std::string_view name;
  std::string_view doc = {};
};

struct MaterialType {
  std::string_view module;
  std::string_view name;
  MaterialKind kind = MaterialKind::Extension;
  // An extension that shades only the fragment stage keeps the standard
  // material's vertex stage.
  std::string_view vertex = "engine/pbr.vert";
  std::string_view fragment;
  bool depth_prepass = true;
  bool shadows = true;
  // Stand-alone materials only; they draw both faces and have no depth bias.
  AlphaMode alpha_mode = AlphaMode::Opaque;
  // Stand-alone materials only: whether their shaders take the camera's
  // distance fog. One that never does (a sky, its clouds) says so: the
  // renderer then weighs no fog for its items and builds them no fog-less twin.
  bool distance_fog = true;
  std::string_view doc = {};
};

// The graphics level a quality knob's x follows, through its table
// (`graphics::water_quality` and the like), and what its y follows where a
// second setting tunes the same cost (the clouds' jitter follows the
// anti-aliasing); z and w stay 0.
struct QualitySource {
  std::uint8_t GraphicsConfig::*level = nullptr;
  float (*table)(std::uint8_t) = nullptr;
  float (*lane_y)(const GraphicsConfig&) = nullptr;

  // A knob always names both (a function's address is not compared at compile time).
  constexpr bool follows() const { return level != nullptr; }
  glm::vec4 operator()(const GraphicsConfig& g) const {
    return {table(g.*level), lane_y ? lane_y(g) : 0.0f, 0.0f, 0.0f};
  }
};

template <class T, class M>
struct Field {
  using owner_type = T;
  using value_type = M;

  std::string_view name;
  M T::*member = nullptr;
  std::uint32_t binding = NO_BINDING;  // none for a record's members
  TextureDimension dimension = TextureDimension::None;
  QualitySource quality;
  std::string_view doc;  // empty: none
};

template <class M>
inline constexpr bool is_texture = std::is_same_v<M, ImageHandle>;

// The fog-of-war block's type (fog.hpp says which), held at FOG_BINDING.
template <class M>
inline constexpr bool is_fog_block = false;

// A member of a record.
template <class T, class M>
constexpr Field<T, M> field(std::string_view name, M T::*member, std::string_view doc = {}) {
  return {name, member, NO_BINDING, TextureDimension::None, {}, doc};
}

// A material's block.
template <class T, class M>
  requires(!is_texture<M>)
constexpr Field<T, M> uniform(std::string_view name, M T::*member, std::uint32_t binding, std::string_view doc = {}) {
  return {name, member, binding, TextureDimension::None, {}, doc};
}

// A material's image, at `binding` with its sampler at the next one.
template <class T>
constexpr Field<T, ImageHandle> texture(std::string_view name, ImageHandle T::*member, std::uint32_t binding,
                                        TextureDimension dimension, std::string_view doc = {}) {
  return {name, member, binding, dimension, {}, doc};
}

// A material's quality knob: x follows `source`, and at 0 the shaders take
// their cheap variant (CHEAP_QUALITY).
template <class T>
constexpr Field<T, glm::vec4> knob(std::string_view name, glm::vec4 T::*member, std::uint32_t binding,
                                   QualitySource source, std::string_view doc = {}) {
  return {name, member, binding, TextureDimension::None, source, doc};
}

template <class T>
concept OwnType = requires {
  T::type.module;
  T::type.name;
  T::members();
};

template <class T>
concept OwnMaterial = OwnType<T> && requires { T::type.fragment; };

// Calls `fn` with each entry of T's table, in declaration order.
template <OwnType T, class F>
constexpr void for_each_field(F&& fn) {
  std::apply([&](const auto&... f) { (fn(f), ...); }, T::members());
}

}  // namespace materials
