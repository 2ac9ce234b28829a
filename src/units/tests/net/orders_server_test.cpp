// Orders against a whole game server started in this process on loopback
// over the sample world: the client's units plugin, the network plugin and
// the pump in a stepped app found the capital, select the starting villagers
// and click. A move comes back as routes ending where the click pointed, and
// a click with a generated vein hovered as a mining job on every villager.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "game/tests/loopback.hpp"
#include "kelvo/server/state.hpp"
#include "units/assets.hpp"
#include "units/orders.hpp"
#include "units/plugin.hpp"
#include "units/selection.hpp"
#include "veins/registry.hpp"
#include "../pointer_fixture.hpp"

namespace game::units {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using input::InputAction;

double ground_distance(const glm::dvec3& a, const glm::dvec3& b) {
  return std::acos(std::clamp(glm::dot(glm::normalize(a), glm::normalize(b)), -1.0, 1.0)) * 12742.0;
}

class OrdersOnServer : public loopback::OnServer {
 protected:
  OrdersOnServer() : OnServer("kelvo-units-config") {}
  void SetUp() override {
    start();
    if (HasFatalFailure()) return;
    loopback::add_player(app, "Ada");
    app.add_plugins(engine::TransformPlugin{}, engine::VisibilityPlugin{});
    loopback::add_client(app);
    app.insert_resource(input::InputState{});
    app.insert_resource(engine::ui::PointerOverUi{});
    // No terrain loaded: the ground is the sea-level sphere, on both sides.
    app.insert_resource(planet::TerrainHeights{});
    app.add_plugins(UnitsPlugin{});
    // The rigs' art is not needed to select and order.
    app.insert_resource(UnitAssets{});
    app.update(16ms);
  }

  const UnitRegistry& registry() { return *app.world().resource<UnitRegistry>(); }
  template <class F>
  bool frames_until(F done) {
    return loopback::frames_until(app, done);
  }
  // The own units' records by id.
  std::vector<protocol::UnitRecord> own_units() {
    std::vector<protocol::UnitRecord> out;
    for (const auto& [id, r] : registry().units)
      if (is_own(r.owner, session())) out.push_back(r);
    return out;
  }
  void click() {
    press(app, InputAction::command, CENTRE);
    release(app, InputAction::command, CENTRE);
  }
};

TEST_F(OrdersOnServer, AMoveComesBackAsRoutesToTheClickAndAVeinClickAsMiningJobs) {
  connect("Ada");
  ASSERT_TRUE(frames_until([&] { return session().my_id && session().territory; }));
  // The loading screen's part: past the loading, into the founding.
  app.world().resource_mut<engine::NextState<AppState>>()->set(AppState::TownHallPlacement);
  const glm::dvec3 centre = session().territory->centre;
  bridge().send(protocol::ClientMsg{protocol::ClientMsg::LoadingProgress{100}});
  found_capital(bridge(), centre, 0.0f);
  ASSERT_TRUE(frames_until([&] {
    return app.world().resource<engine::State<AppState>>()->current == AppState::InGame && !own_units().empty();
  }));

  // The camera over a point 20 units from the capital, where the click goes.
  const glm::dvec3 east = glm::normalize(centre + glm::dvec3(0.0, 0.0, 1.0) * (20.0 / 12742.0));
  spawn_window_and_camera(app.world(), east);
  ASSERT_TRUE(frames_until([&] { return registry().entities.size() >= own_units().size(); }));
  std::vector<std::uint64_t> villagers;
  for (const protocol::UnitRecord& r : own_units()) {
    ASSERT_EQ(r.kind, protocol::UnitKind::Villager);
    villagers.push_back(r.id);
    app.world().insert(registry().entities.at(r.id), Selected{});
  }

  click();
  ASSERT_TRUE(frames_until([&] {
    return std::all_of(villagers.begin(), villagers.end(), [&](std::uint64_t id) {
      const auto& path = registry().units.at(id).path;
      return path.points.size() >= 2 && ground_distance(path.points.back(), east) < 5.0;
    });
  })) << "every villager walks to the clicked point";

  // A vein the server generated, the nearest to the capital.
  std::optional<std::uint64_t> vein;
  ASSERT_TRUE(frames_until([&] {
    server_->world->with([&](server::World& w) {
      double best = INFINITY;
      for (const auto& [id, v] : w.veins) {
        const double d = ground_distance(v.position, centre);
        if (d < best) {
          best = d;
          vein = id.value;
        }
      }
    });
    return vein.has_value();
  }));
  app.world().insert_resource(veins::HoveredVein{protocol::VeinId{*vein}});
  click();
  const protocol::JobTarget mining{protocol::JobTarget::Mining{*vein}};
  ASSERT_TRUE(frames_until([&] {
    return std::all_of(villagers.begin(), villagers.end(),
                       [&](std::uint64_t id) { return registry().units.at(id).task == mining; });
  })) << "every villager is sent to mine vein " << *vein;
}

}  // namespace
}  // namespace game::units
