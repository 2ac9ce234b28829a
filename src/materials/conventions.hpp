#pragma once
// What every own material shares. There are two kinds: extensions of the
// engine's standard material (own bindings from 100, the standard material's
// values and textures still bound) and stand-alone materials (bindings from 0).
// Every uniform field is a block of its own at its own binding, so a writer
// that owns one field (the clock's sun direction, the graphics settings'
// quality) replaces exactly that block; materials/material.hpp writes a field
// by its member, these helpers by its binding.
//
// Binding numbers are the engine's logical ids; shaders declare them with the
// BINDING_<id> macros (see kelvo/engine/render/material.hpp).

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <glm/vec4.hpp>

#include "kelvo/engine/render/material.hpp"

namespace materials {

using engine::render::Material;

// Where every material that fogs binds the fog-of-war block; the shared
// module `fog.glsl` declares it there for all of them.
inline constexpr std::uint32_t FOG_BINDING = 100;

enum class BindingKind : std::uint8_t { Uniform, Texture, Sampler };
enum class TextureDimension : std::uint8_t { None, D2, D2Array, D3 };

// One entry of a material's bind-group layout.
struct BindingEntry {
  std::uint32_t binding = 0;
  BindingKind kind = BindingKind::Uniform;
  std::uint32_t min_size = 0;  // uniforms: the block's size
  TextureDimension dimension = TextureDimension::None;
  std::string_view field;
};

// What the renderer is told about a material kind.
struct MaterialDescriptor {
  std::string_view label;  // the type's short name
  engine::render::MaterialKind kind = engine::render::MaterialKind::Extension;
  std::string_view vertex;
  std::string_view fragment;
  // The own entries, in binding order; an extension's layout is the standard
  // material's entries followed by these.
  std::span<const BindingEntry> bindings;
  bool depth_prepass = true;
  bool shadows = true;
};

// The block at `binding` (replacing it) or appended.
void set_block(Material& m, std::uint32_t binding, std::vector<std::uint8_t> bytes);
void set_vec4(Material& m, std::uint32_t binding, glm::vec4 v);
// The block's bytes, empty when the material has none at `binding`.
std::span<const std::uint8_t> block(const Material& m, std::uint32_t binding);
glm::vec4 vec4_at(const Material& m, std::uint32_t binding);
std::vector<std::uint8_t> vec4_bytes(glm::vec4 v);

// The `quality` knob (x: the cost level, 0 the cheapest path). Besides the
// block, a level of 0 selects the shaders' cheap variant by a definition
// (CHEAP_QUALITY), so a software rasteriser never runs the full path's code.
void set_quality(Material& m, std::uint32_t binding, glm::vec4 quality);

// Adds or removes one definition of the material's shaders (a change selects
// another program variant). Blocks whose content decides which code a shader
// needs at all carry it this way as well: on a software rasteriser code left
// out costs nothing, code skipped by a branch costs as much as code run.
void set_define(Material& m, std::string_view name, bool on);

}  // namespace materials
