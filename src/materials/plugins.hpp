#pragma once
// The plugins that make the own materials known to an application, and the
// river and ocean materials every planet chunk draws its ribbons and its sea
// with.
//
//   app.add_plugins(materials::GrassPlugin{}, materials::RiversPlugin{}, materials::OceanPlugin{},
//                   materials::FogPlugin{});
//
// A material is known by its `MaterialPlugin<K>`, so adding the same kind
// twice to one application is the framework's duplicate-plugin error. The
// plugin also enters the kind into the type registry and, when its table has
// quality knobs, keeps them following the graphics settings.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "graphics/changed.hpp"
#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/commands.hpp"
#include "kelvo/engine/render/material.hpp"
#include "materials/material.hpp"
#include "materials/registry.hpp"
#include "net/settings.hpp"

namespace materials {

// The material kinds of the application, in the order they became known.
struct MaterialRegistry {
  std::vector<const MaterialDescriptor*> kinds;
};

namespace detail {

struct Knob {
  std::uint32_t binding = 0;
  QualitySource source;
};

template <OwnMaterial K>
consteval std::size_t knob_count() {
  std::size_t n = 0;
  for_each_field<K>([&](const auto& f) { n += f.quality.follows() ? 1 : 0; });
  return n;
}

template <OwnMaterial K>
constexpr auto knobs_of() {
  std::array<Knob, knob_count<K>()> out{};
  std::size_t n = 0;
  for_each_field<K>([&](const auto& f) {
    if (f.quality.follows()) out[n++] = Knob{f.binding, f.quality};
  });
  return out;
}

// Writes the knobs' levels into those of `ids` that are instances of the
// kind, where they differ, so an unchanged material is not prepared again.
void write_knobs(engine::ResMut<engine::Assets<Material>>& store, std::span<const engine::AssetId<Material>> ids,
                 bool (*is_kind)(const Material&), std::span<const Knob> knobs, const GraphicsConfig& config);

}  // namespace detail

// Every instance of K takes its quality knobs from the graphics settings: all
// of them at the first run and on each change of the settings, and a new
// instance as it is added.
template <OwnMaterial K>
void follow_quality(engine::MessageReader<graphics::GraphicsChanged> changed,
                    engine::MessageReader<engine::AssetEvent<Material>> events,
                    std::optional<engine::Res<net::Settings>> settings, engine::ResMut<engine::Assets<Material>> store,
                    engine::Local<bool> started) {
  const bool all = !changed.is_empty() || !*started;
  changed.clear();
  std::vector<engine::AssetId<Material>> added;
  for (const auto& e : events.read()) {
    if (e.kind == engine::AssetEvent<Material>::Kind::Added) added.push_back(e.id);
  }
  if (!settings) return;
  *started = true;
  static constexpr auto knobs = detail::knobs_of<K>();
  const auto ids = all ? store.read().ids() : std::move(added);
  if (ids.empty()) return;
  detail::write_knobs(store, ids, &is_instance<K>, knobs, (*settings)->graphics);
}

template <OwnMaterial K>
struct MaterialPlugin {
  void build(engine::App& app) {
    app.init_resource<MaterialRegistry>();
    app.world().resource_untracked<MaterialRegistry>()->kinds.push_back(&descriptor<K>());
    app.init_asset<Material>();
    type_info<K>();
    if constexpr (detail::knob_count<K>() > 0) {
      app.add_message<graphics::GraphicsChanged>();
      app.add_systems(engine::Update, engine::system<follow_quality<K>>().after(graphics::GraphicsSet::Changes));
    }
  }
};

struct RiverMaterialHandle {
  engine::Handle<Material> handle;
};
struct WaterMaterialHandle {
  engine::Handle<Material> handle;
};
// Keeps the shared fog module in use for the whole run; every fogging
// shader includes it.
struct FogShaderLib {
  std::string_view module = "fog.glsl";
};

// Registers the terrain's material kind; the planet creates the material.
struct GrassPlugin {
  void build(engine::App& app);
};
// The river kind and, before start-up, the one river material.
struct RiversPlugin {
  void build(engine::App& app);
};
// The ocean kind and, before start-up, the one ocean material.
struct OceanPlugin {
  void build(engine::App& app);
};
// The fog extension's kind and the shared fog module.
struct FogPlugin {
  void build(engine::App& app);
};

engine::render::StandardMaterial river_standard();
engine::render::StandardMaterial water_standard();
void setup_river_material(engine::ResMut<engine::Assets<Material>> materials, engine::Commands commands);
void setup_water_material(engine::ResMut<engine::Assets<Material>> materials, engine::Commands commands);

}  // namespace materials
