// The four material kinds besides the fog extension: their layouts and how a
// value becomes the engine's material.

#include "materials/grass.hpp"
#include "materials/river.hpp"
#include "materials/tree.hpp"
#include "materials/water.hpp"

namespace materials {

using engine::render::MaterialKind;
using engine::render::MaterialTexture;
using engine::render::StandardMaterial;

namespace {

// A texture takes two rows under one name: the image at NOISE and its sampler at the next binding,
// so NOISE + 1 must stay free for it. Sizes matter for uniform blocks only, 16 bytes being one
// vec4 of four 4-byte floats; images and samplers carry 0. The uniform and image rows have to
// match what GrassExtension::material fills.
constexpr BindingEntry GRASS_BINDINGS[] = {
    {GrassExtension::FOG, BindingKind::Uniform, FOG_UNIFORM_SIZE, TextureDimension::None, "fog"},
    {GrassExtension::FIELDS, BindingKind::Uniform, FIELDS_UNIFORM_SIZE, TextureDimension::None, "fields"},
    {GrassExtension::QUALITY, BindingKind::Uniform, 16, TextureDimension::None, "quality"},
    {GrassExtension::SUN_DIR, BindingKind::Uniform, 16, TextureDimension::None, "sun_dir"},
    {GrassExtension::NOISE, BindingKind::Texture, 0, TextureDimension::D3, "noise"},
    {GrassExtension::NOISE + 1, BindingKind::Sampler, 0, TextureDimension::None, "noise"},
};

// There is no fog row because WaterExtension::material writes no fog block; adding fog means
// changing both places.
constexpr BindingEntry WATER_BINDINGS[] = {
    {WaterExtension::SUN_DIR, BindingKind::Uniform, 16, TextureDimension::None, "sun_dir"},
    {WaterExtension::QUALITY, BindingKind::Uniform, 16, TextureDimension::None, "quality"},
};

constexpr BindingEntry RIVER_BINDINGS[] = {
    {RiverExtension::FOG, BindingKind::Uniform, FOG_UNIFORM_SIZE, TextureDimension::None, "fog"},
    {RiverExtension::SUN_DIR, BindingKind::Uniform, 16, TextureDimension::None, "sun_dir"},
    {RiverExtension::QUALITY, BindingKind::Uniform, 16, TextureDimension::None, "quality"},
};

// Two textures make four rows, since ATLAS and IMPOSTOR each need the following binding for their
// sampler. The impostor is a 2D array, sampled with a layer index, while the atlas is a single 2D
// image.
constexpr BindingEntry TREE_BINDINGS[] = {
    {TreeMaterial::WIND, BindingKind::Uniform, 16, TextureDimension::None, "wind"},
    {TreeMaterial::SUN, BindingKind::Uniform, 16, TextureDimension::None, "sun"},
    {TreeMaterial::LOD, BindingKind::Uniform, 16, TextureDimension::None, "lod"},
    {TreeMaterial::SEASON, BindingKind::Uniform, 16, TextureDimension::None, "season"},
    {TreeMaterial::ATLAS, BindingKind::Texture, 0, TextureDimension::D2, "atlas"},
    {TreeMaterial::ATLAS + 1, BindingKind::Sampler, 0, TextureDimension::None, "atlas"},
    {TreeMaterial::IMPOSTOR, BindingKind::Texture, 0, TextureDimension::D2Array, "impostor"},
    {TreeMaterial::IMPOSTOR + 1, BindingKind::Sampler, 0, TextureDimension::None, "impostor"},
    {TreeMaterial::FOG, BindingKind::Uniform, FOG_UNIFORM_SIZE, TextureDimension::None, "fog"},
};

// Shared start of the three extension kinds. The material made from the standard one comes first
// and the descriptor's values are written over it, so the shaders and shadow casting come from the
// kind, whatever the standard material holds. The caller must still fill the uniform blocks and
// textures that its binding table lists.
Material extension(const StandardMaterial& standard, const MaterialDescriptor& d) {
  Material m = Material::from_standard(standard);
  m.kind = MaterialKind::Extension;
  m.shaders.vertex = d.vertex;
  m.shaders.fragment = d.fragment;
  m.casts_shadows = d.shadows;
  return m;
}

}  // namespace

// The local static is built on the first call, once even when several threads call together, and
// lasts for the rest of the run, so a pointer to it stays valid.
const MaterialDescriptor& GrassExtension::descriptor() {
  static const MaterialDescriptor d{"GrassExtension", MaterialKind::Extension, "engine/pbr.vert",
                                    "terrain_grass.frag", GRASS_BINDINGS};
  return d;
}

// Builds a new Material from the current field values on each call and enters it in no asset
// store; that is left to the caller.
Material GrassExtension::material(const StandardMaterial& standard) const {
  Material m = extension(standard, descriptor());
  set_block(m, FOG, pack(fog));
  set_block(m, FIELDS, pack(fields));
  set_quality(m, QUALITY, quality);
  set_vec4(m, SUN_DIR, sun_dir);
  // Only the image's binding is given here; the sampler row at NOISE + 1 gets no entry of its own.
  m.textures.push_back(MaterialTexture{NOISE, noise});
  return m;
}

const MaterialDescriptor& WaterExtension::descriptor() {
  static const MaterialDescriptor d{"WaterExtension", MaterialKind::Extension, "engine/pbr.vert", "water.frag",
                                    WATER_BINDINGS};
  return d;
}

// Sets no blending itself: a see-through surface has to come from the standard material passed in,
// as water_standard gives with AlphaMode::Blend.
Material WaterExtension::material(const StandardMaterial& standard) const {
  Material m = extension(standard, descriptor());
  set_vec4(m, SUN_DIR, sun_dir);
  set_quality(m, QUALITY, quality);
  return m;
}

const MaterialDescriptor& RiverExtension::descriptor() {
  // Ribbons lie on the ground they were cut into: no depth prepass.
  static const MaterialDescriptor d{"RiverExtension", MaterialKind::Extension, "engine/pbr.vert", "river.frag",
                                    RIVER_BINDINGS, false};
  return d;
}

Material RiverExtension::material(const StandardMaterial& standard) const {
  Material m = extension(standard, descriptor());
  set_block(m, FOG, pack(fog));
  set_vec4(m, SUN_DIR, sun_dir);
  // An untouched RiverExtension writes (1, 0, 0, 0) here, the full surface quality.
  // detail::write_knobs uses the same setter when the graphics settings ask for another level.
  set_quality(m, QUALITY, quality);
  return m;
}

const MaterialDescriptor& TreeMaterial::descriptor() {
  static const MaterialDescriptor d{"TreeMaterial", MaterialKind::StandAlone, "tree.vert", "tree.frag",
                                    TREE_BINDINGS, false};
  return d;
}

// Takes no standard material and does not go through extension: it starts from a default Material
// and sets the kind and both shaders itself. Apart from culling and alpha mode, m.standard keeps
// its default values.
Material TreeMaterial::material() const {
  Material m;
  m.kind = MaterialKind::StandAlone;
  m.shaders.vertex = descriptor().vertex;
  m.shaders.fragment = descriptor().fragment;
  // Leaves and cards are seen from both sides; any cut-out is the shader's.
  m.standard.cull_mode = engine::render::CullMode::None;
  m.standard.alpha_mode = engine::render::AlphaMode::Opaque;
  set_vec4(m, WIND, wind);
  set_vec4(m, SUN, sun);
  set_vec4(m, LOD, lod);
  set_vec4(m, SEASON, season);
  m.textures.push_back(MaterialTexture{ATLAS, atlas});
  m.textures.push_back(MaterialTexture{IMPOSTOR, impostor});
  set_block(m, FOG, pack(fog));
  return m;
}

}  // namespace materials
