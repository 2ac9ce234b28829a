#pragma once
// A world in the middle of a game, for the save tests: a settlement whose
// villagers are out cutting wood and whose builder works on a site under
// construction, a house kept with that settlement though it stands beyond
// the link radius, a second player's settlement, a guild with an invitation, a
// scout of no settlement, felled trees, a worked vein and players known only
// by name. And helpers to read a save directory back as bytes.

#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "kelvo/base/file.hpp"
#include "kelvo/server/persist/load.hpp"
#include "kelvo/server/persist/save.hpp"

#include "economy_test_util.hpp"

namespace server::testing {

struct WorkingWorld : SmallWorld {
  UnitId cutter{};
  UnitId builder{};
  UnitId scout{};
  BuildingId site{};
  BuildingId far_house{};
  BuildingId other_hall{};
  PlayerId other = pid(2);
  PlayerId remembered = pid(3);

  WorkingWorld() {
    World& world = w();
    world.settings = in_process_config();
    world.clock = 5'000.0;
    world.started = true;
    world.player_names[owner] = "ada";
    world.player_names[other] = "bruno";
    world.player_names[remembered] = "carla";
    world.home_zones[owner] = HomeZone{at(0, 0), 140.0};
    world.capital_positions[other] = at(400, 400);

    plant(nav, {at(40, 12), at(60, -30), at(-50, 20)});
    cutter = villager(at(30, 0));
    builder = villager(at(5, 5));
    const SettlementId sid = settlement();
    world.settlement_links.link_unit(cutter, sid);
    world.settlement_links.link_unit(builder, sid);
    order(cutter, protocol::JobTarget{protocol::JobTarget::WoodCutting{}});
    site = BuildingId{world.add_building(owner, protocol::BuildingKind::House, at(15, -10), 0.5f, {}, {}, false,
                                         false, 1.0f, std::nullopt)
                          .id};
    world.link_building_settlement(site);
    order(builder, protocol::JobTarget{protocol::JobTarget::Construction{site.value}});
    // Out in the woods, on the way back, or building: whatever the steps reach.
    run_jobs([&] { return world.felled_trees.size() >= 1 && world.clock > 5'200.0; }, 400);

    Settlement& s = world.settlements.at(sid);
    s.vein_workers[VeinId{7}] = 2;
    s.building_workers[warehouse] = 1;
    s.resource_workers[protocol::Resource::Wood] = 3;
    s.resource_workers[protocol::Resource::Apples] = 1;
    s.delivery_rates[protocol::Resource::Wood] = 0.25;
    s.builders = 1;
    s.idle_villagers = 4;
    s.population = 9;
    s.housing_capacity = 12;
    s.famine_days = 2;
    s.morale = 1.25f;

    other_hall = BuildingId{world.add_building(other, protocol::BuildingKind::TownHall, at(400, 400), 0, {}, {}, true,
                                               true, 1.0f, std::nullopt)
                                .id};
    world.ensure_settlement(other_hall);
    world.settlements.at(settlement_of(other_hall)).population = 3;

    // A scout of no settlement walking on the +y face.
    scout = UnitId{world.spawn_unit(other, protocol::UnitKind::Scout,
                                    protocol::SpherePath{{Vec3{0, 1, 0}, nav::normalise(Vec3{0.01, 1, 0})},
                                                         world.clock, 2.0})
                       .id};

    world.guilds.restore(Guild{GuildId{4}, "lupi", owner, {owner, other}, {remembered}});
    world.next_guild_id = 5;
    world.veins.set_amount(VeinId{7}, 120);
    world.felled_trees.set(TreeId{99}, std::numeric_limits<double>::infinity());
    // Placed buildings belong to the settlement around them, as in a running game.
    world.relink_all_buildings();
    // A link is decided once, when the building is made; the save keeps it
    // whatever the distance to the hall is now (a 140-unit link would drop it).
    far_house = BuildingId{world.add_building(owner, protocol::BuildingKind::House, at(277, 0), 0, {}, {}, true, false,
                                              1.0f, std::nullopt)
                               .id};
    world.settlement_links.link_building(far_house, sid);
  }
};

// Every file under a directory (relative path -> bytes; a file that cannot be
// read has none), the temporary ones included.
inline std::map<std::string, std::vector<std::uint8_t>> files_under(const std::filesystem::path& dir) {
  std::map<std::string, std::vector<std::uint8_t>> out;
  if (!std::filesystem::exists(dir)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    // A link that leads nowhere (or round in a loop) is no file.
    std::error_code ec;
    if (!e.is_regular_file(ec)) continue;
    auto bytes = kelvo::read_file(e.path());
    out[e.path().lexically_relative(dir).generic_string()] = bytes ? *bytes : std::vector<std::uint8_t>{};
  }
  return out;
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

}  // namespace server::testing
