#pragma once
// Recolouring a model part: the part's standing wish (`TintSpec`), its
// pending job (`TintTask`), each mesh's source material (`SourceMat`) and the
// cache of derived materials shared by every composite, so that identical
// models with equal tints draw with one material. A job stays until every
// mesh below its part is resolved in one run; tints never compound, as each
// derived material is made from the mesh's first-seen material.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "composite/components.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/gltf/loader.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/render/material.hpp"
#include "kelvo/engine/system.hpp"
#include "kelvo/engine/world.hpp"

namespace game::composite {

using TintColor = std::array<float, 4>;  // linear R, G, B, A
using TintList = std::vector<std::pair<std::string, TintColor>>;

// Component on a model part: its tint list under the composite's palette,
// in the order of the part's tints.
struct TintSpec {
  TintList tints;
  engine::Handle<engine::gltf::Gltf> model;
  std::optional<engine::Handle<engine::render::Image>> texture;
};

// Component on a model part: one pending recolour job.
struct TintTask {
  TintList tints;
  engine::Handle<engine::gltf::Gltf> model;
  std::optional<engine::Handle<engine::render::Image>> texture;

  static TintTask from(const TintSpec& s) { return {s.tints, s.model, s.texture}; }
};

// Component on a mesh below a tinted part, fixed the first time it is resolved.
struct SourceMat {
  std::string name;
  engine::Handle<engine::render::Material> source;
};

// The colour of a key when no tint colour applies; real colours lie in 0-4096.
inline constexpr std::uint32_t NO_COLOR = 4294967295u;

struct TintKey {
  std::uint64_t source = 0;
  std::array<std::uint32_t, 4> color{NO_COLOR, NO_COLOR, NO_COLOR, NO_COLOR};
  std::optional<std::uint64_t> texture;
  bool operator==(const TintKey&) const = default;
};

struct TintKeyHash {
  std::size_t operator()(const TintKey& k) const;
};

// Resource: one derived material per key, kept for the life of the application.
struct TintCache {
  std::unordered_map<TintKey, engine::Handle<engine::render::Material>, TintKeyHash> materials;
};

// A channel in steps of 1/1024, clamped to 0-4 (NaN gives 0).
std::uint32_t quantize_channel(float c);
std::array<std::uint32_t, 4> quantize_color(const TintColor& c);

// The name a mesh's material label is looked up by: a trailing "/std" dropped.
std::string_view strip_std(std::string_view label);

// Resolves every live job's meshes into derived materials.
void apply_tint_tasks(engine::Query<engine::Entity, const TintTask&> tasks,
                      engine::Query<const engine::Children&> children, engine::Query<const SourceMat&> sources,
                      engine::Query<engine::Entity, engine::With<CompositePart>> parts,
                      engine::Query<engine::Mut<engine::render::MeshMaterial3d>> meshes,
                      engine::Res<engine::Assets<engine::gltf::Gltf>> gltfs, engine::Res<engine::AssetServer> server,
                      engine::ResMut<engine::Assets<engine::render::Material>> materials,
                      engine::ResMut<TintCache> cache, engine::Commands commands);

// Re-arms the job of a finished part whose scene was spawned anew.
void retint_respawned(engine::Query<engine::Entity, const TintSpec&, engine::Without<TintTask>> wanted_tints,
                      engine::Query<const engine::Children&> children,
                      engine::Query<engine::Entity, engine::With<CompositePart>> parts,
                      engine::Query<engine::Entity, engine::With<engine::render::MeshMaterial3d>> meshes,
                      engine::Query<engine::Entity, engine::With<SourceMat>> resolved,
                      engine::Commands commands);

}  // namespace game::composite
