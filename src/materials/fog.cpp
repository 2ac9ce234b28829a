#include "materials/fog.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/core.h>

namespace materials {

using engine::render::Std140Layout;
using engine::render::Std140Type;
using engine::render::Std140Writer;

FogUniform FogUniform::from_discs(std::span<const FogDisc> discs, std::uint32_t noise_octaves) {
  FogUniform f;
  const std::size_t n = std::min<std::size_t>(discs.size(), MAX_FOG_DISCS);
  std::copy_n(discs.begin(), n, f.discs.begin());
  f.count = static_cast<std::uint32_t>(n);
  f.enabled = discs.empty() ? 0 : 1;
  f.noise_octaves = noise_octaves;
  return f;
}

FogDisc fog_disc(const glm::vec3& center, float radius, float fade) {
  constexpr float R = 12742.0f;
  return FogDisc{center, std::cos((radius + fade) / R), std::cos(std::max(radius - fade, 0.0f) / R)};
}

const Std140Layout& fog_disc_layout() {
  static const Std140Layout l = [] {
    Std140Layout d;
    d.field("center", Std140Type::Vec3);
    d.field("cos_outer", Std140Type::Float);
    d.field("cos_inner", Std140Type::Float);
    return d;
  }();
  return l;
}

const Std140Layout& fog_uniform_layout() {
  static const Std140Layout l = [] {
    Std140Layout f;
    f.field("count", Std140Type::UInt);
    f.field("enabled", Std140Type::UInt);
    f.field("noise_octaves", Std140Type::UInt);
    f.field("_pad", Std140Type::UInt);
    f.array("discs", fog_disc_layout(), MAX_FOG_DISCS);
    return f;
  }();
  return l;
}

std::vector<std::uint8_t> pack(const FogUniform& fog) {
  Std140Writer w(fog_uniform_layout());
  w.set("count", fog.count);
  w.set("enabled", fog.enabled);
  w.set("noise_octaves", fog.noise_octaves);
  w.set("_pad", fog._pad);
  for (std::uint32_t i = 0; i < MAX_FOG_DISCS; ++i) {
    const FogDisc& d = fog.discs[i];
    w.set(fmt::format("discs[{}].center", i), d.center);
    w.set(fmt::format("discs[{}].cos_outer", i), d.cos_outer);
    w.set(fmt::format("discs[{}].cos_inner", i), d.cos_inner);
  }
  return std::move(w).take();
}

namespace {
constexpr BindingEntry FOG_EXTENSION_BINDINGS[] = {
    {FOG_BINDING, BindingKind::Uniform, FOG_UNIFORM_SIZE, TextureDimension::None, "fog"},
};
}  // namespace

const MaterialDescriptor& FogExtension::descriptor() {
  static const MaterialDescriptor d{"FogExtension", engine::render::MaterialKind::Extension, "engine/pbr.vert",
                                    "fog_ext.frag", FOG_EXTENSION_BINDINGS};
  return d;
}

Material FogExtension::material(const engine::render::StandardMaterial& standard) const {
  Material m = Material::from_standard(standard);
  m.kind = engine::render::MaterialKind::Extension;
  m.shaders.vertex = descriptor().vertex;
  m.shaders.fragment = descriptor().fragment;
  set_block(m, FOG_BINDING, pack(fog));
  return m;
}

}  // namespace materials
