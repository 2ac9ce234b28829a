#include "sky/fog.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "kelvo/base/env.hpp"
#include "kelvo/base/float_text.hpp"
#include "kelvo/core/sphere.hpp"
#include "kelvo/protocol/balance.hpp"
#include "materials/grass.hpp"
#include "materials/material.hpp"
#include "materials/plugins.hpp"
#include "materials/river.hpp"
#include "materials/tree.hpp"

namespace sky::fog {

namespace {

using engine::render::Material;

std::optional<glm::dvec3> unit(const glm::dvec3& v) {
  const double len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  const glm::dvec3 u = v / len;
  if (!(len > 0.0) || !std::isfinite(u.x) || !std::isfinite(u.y) || !std::isfinite(u.z)) return std::nullopt;
  return u;
}

struct SettlementSource {
  protocol::PlayerId owner;
  glm::dvec3 centre;
};

SettlementSource source_of(const protocol::SettlementView& v) {
  return std::visit([](const auto& s) { return SettlementSource{s.owner, s.centre}; }, v.value);
}

// Whether a settlement's centre lies within the inner radius of one of the
// discs before it: then its own disc would spend a slot for nothing.
bool cleared(const std::vector<FogDisc>& discs, const glm::dvec3& centre) {
  for (const FogDisc& d : discs) {
    const auto c = unit(glm::dvec3(d.center));
    if (c && glm::dot(*c, centre) >= static_cast<double>(d.cos_inner)) return true;
  }
  return false;
}

void overwrite_fog(Material& m, const materials::FogUniform& fog, const std::vector<std::uint8_t>& bytes) {
  materials::specialise(m, fog);
  for (auto& u : m.uniforms) {
    if (u.binding != materials::FOG_BINDING) continue;
    if (u.bytes.size() == bytes.size()) {
      std::memcpy(u.bytes.data(), bytes.data(), bytes.size());
    } else {
      u.bytes = bytes;
    }
    return;
  }
  materials::set_block(m, materials::FOG_BINDING, bytes);
}

}  // namespace

std::optional<FogDisc> disc(const glm::dvec3& centre, double radius) {
  const auto c = unit(centre);
  if (!c) return std::nullopt;
  const double r = sphere::PLANET_RADIUS;
  return FogDisc{glm::vec3(*c), static_cast<float>(std::cos((radius + SOFT_EDGE) / r)),
                 static_cast<float>(std::cos(std::max(radius - SOFT_EDGE, 0.0) / r))};
}

double test_radius(std::string_view value) {
  const std::optional<double> r = kelvo::parse_decimal(value);
  // The environment gives no non-finite radius: "inf" or "nan" is as good as no number.
  if (!r || !std::isfinite(*r)) return TEST_RADIUS;
  return *r;
}

std::uint32_t noise_octaves(std::uint8_t clouds) {
  constexpr std::uint32_t table[] = {0, 0, 2, 3, 3};
  return table[std::min<std::uint8_t>(clouds, 4)];
}

std::optional<FogUniform> fog_block(const FogInputs& in) {
  const game::Session& s = *in.session;
  if (!s.my_id) return std::nullopt;
  const protocol::PlayerId me = *s.my_id;
  auto on_my_side = [&](const protocol::PlayerId& owner) {
    return owner == me || std::find(in.guild_members.begin(), in.guild_members.end(), owner) != in.guild_members.end();
  };
  std::vector<FogDisc> discs;
  auto add = [&](const glm::dvec3& centre, double radius) {
    if (auto d = disc(centre, radius)) discs.push_back(*d);
  };

  if (in.test) add(TEST_CENTRE, test_radius(*in.test));
  if (s.territory) add(s.territory->centre, s.territory->radius);
  for (const auto& [owner, t] : s.territories) {
    if (on_my_side(t.player)) add(t.centre, t.radius);
  }
  // Only the discs above decide which settlements need one of their own.
  std::vector<glm::vec3> settlements;
  for (const auto* table : {&s.settlements, &s.settlement_summaries}) {
    for (const auto& [id, view] : *table) {
      const SettlementSource src = source_of(view);
      if (!on_my_side(src.owner)) continue;
      const auto c = unit(src.centre);
      if (c && !cleared(discs, *c)) settlements.push_back(glm::vec3(*c));
    }
  }
  for (const glm::vec3& c : settlements) discs.push_back(FogDisc{c, SETTLEMENT_COS_OUTER, SETTLEMENT_COS_INNER});
  for (const VisionUnit& u : in.units) {
    // Allies' scouts see for their owners only; a route without a point
    // places no one.
    if (u.owner != me || u.kind != protocol::UnitKind::Scout || !u.route || u.route->points.empty()) continue;
    add(u.route->position_at(in.seconds, sphere::PLANET_RADIUS).position, in.scout_vision);
  }
  return FogUniform::from_discs(discs, noise_octaves(in.clouds));
}

void deliver(engine::Assets<Material>& store, const FogUniform& fog) {
  const std::vector<std::uint8_t> bytes = engine::render::std140_block(fog);
  // One look at each material sorts it into its kind; the kinds are then
  // written in their order.
  constexpr std::array<bool (*)(const Material&), 4> kinds = {
      &materials::is_instance<materials::GrassExtension>, &materials::is_instance<materials::TreeMaterial>,
      &materials::is_instance<materials::RiverExtension>, &materials::is_instance<materials::FogExtension>};
  std::array<std::vector<engine::AssetId<Material>>, kinds.size()> of_kind;
  for (const auto id : store.ids()) {
    const Material* m = store.get(id);
    for (std::size_t k = 0; m && k < kinds.size(); ++k) {
      if (kinds[k](*m)) {
        of_kind[k].push_back(id);
        break;
      }
    }
  }
  for (const auto& ids : of_kind)
    for (const auto id : ids) overwrite_fog(*store.get_mut(id), fog, bytes);
}

void update_fog_discs(engine::Res<game::Session> session, engine::Res<game::GameClock> clock,
                      engine::Res<net::Settings> settings, std::optional<engine::Res<game::MyGuild>> guild,
                      std::optional<engine::Res<game::units::UnitRegistry>> registry,
                      engine::ResMut<engine::Assets<engine::render::Material>> materials) {
  std::vector<protocol::PlayerId> members;
  if (guild && (*guild)->guild)
    for (const protocol::GuildMember& m : (*guild)->guild->members) members.push_back(m.id);
  std::vector<VisionUnit> units;
  if (registry) {
    units.reserve((*registry)->units.size());
    for (const auto& [id, u] : (*registry)->units) units.push_back(VisionUnit{u.owner, u.kind, &u.path});
  }
  FogInputs in;
  in.guild_members = members;
  in.units = units;
  in.session = &*session;
  in.seconds = clock->time;
  in.clouds = settings->graphics.clouds;
  in.scout_vision = balance::balance_current().people.scout_vision_gu;
  // Read every frame, so a test disc comes and goes without a restart.
  in.test = kelvo::env_var("KELVO_FOG_TEST");
  const std::optional<FogUniform> fog = fog_block(in);
  if (!fog) return;
  deliver(*materials, *fog);
}

void FogPlugin::build(engine::App& app) {
  if (!app.is_plugin_added<materials::FogPlugin>()) app.add_plugins(materials::FogPlugin{});
  app.add_systems(engine::Update, engine::system<update_fog_discs>());
}

}  // namespace sky::fog
