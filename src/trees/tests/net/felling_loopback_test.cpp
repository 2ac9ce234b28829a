// The forest against a whole in-process game server on loopback: the client
// joins, founds its capital at the centre of its territory, and the server
// fells the trees on the site. Every id it reports must be in the felled set,
// and no tree with such an id may stand, also from the layers that were
// built before the felling and spawned after it.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <shared_mutex>

#include "asset_bundle/asset_bundle.hpp"
#include "game/connect.hpp"
#include "game/session.hpp"
#include "game/tests/loopback.hpp"
#include "game/view.hpp"
#include "materials/plugins.hpp"
#include "planet/plugin.hpp"
#include "standins/standins.hpp"
#include "trees/plugin.hpp"

namespace trees {
namespace {

using namespace std::chrono_literals;
using kelvo::testing::server_sample_world;

// What the pump delivered: every id the server reported felled.
struct Reported {
  std::set<std::uint64_t> felled;
  std::size_t messages = 0;
};

TEST(FellingOnLoopback, TheServersCutsLeaveNoFelledTreeStanding) {
  ASSERT_TRUE(server_sample_world().made()) << server_sample_world().made().error().chain();
  const std::string_view only[] = {"trees"};
  ASSERT_TRUE(standins::write_all(server_sample_world().assets(), only));
  game::loopback::ClientEnv env("kelvo-trees-home");
  kelvo::testing::ScopedEnv no_check("KELVO_NO_UPDATE_CHECK", "1");
  kelvo::testing::CwdGuard cwd;
  // The planet reads "assets/atlas" and the trees "assets/models" from here.
  std::filesystem::current_path(server_sample_world().root());

  engine::App app;
  asset_bundle::register_source(app);
  app.add_plugins(engine::TaskPoolPlugin{3, 1}, engine::TransformPlugin{}, engine::VisibilityPlugin{},
                  engine::AssetPlugin{});
  net::Settings settings;
  settings.graphics.foliage = 2;
  app.insert_resource(settings);
  const auto over_spawn = game::loopback::camera_over_spawn(150.0);
  ASSERT_TRUE(over_spawn);
  const camera::OrbitCam cam = *over_spawn;
  app.insert_resource(cam);
  game::loopback::add_session(app);
  game::loopback::add_network(app);
  app.add_plugins(materials::GrassPlugin{}, materials::RiversPlugin{}, TreesPlugin{}, planet::PlanetPlugin{},
                  materials::OceanPlugin{});
  game::loopback::add_pump(app);

  Reported reported;
  bool founded = false;
  app.add_systems(engine::Update, engine::system([&reported](engine::MessageReader<game::TreesMsg> m) {
                    for (const game::TreesMsg& t : m.read()) {
                      ++reported.messages;
                      if (const auto* f = std::get_if<game::TreesMsg::Felled>(&t.msg))
                        for (protocol::TreeId id : f->cells) reported.felled.insert(protocol::id_value(id));
                    }
                  }));
  // Once the capital is asked for, every other chunk's layer is taken back
  // and waits until the felling has come, as a layer does whose turn in the
  // frame budget has not come yet: rebuilt from its trees, its root gone, its
  // chunk without one. The others stand when the felling comes.
  std::vector<std::pair<planet::ChunkKey, planet::TreeLayerData>> held;
  std::size_t held_layers = 0;
  std::set<std::uint64_t> seen_before;  // trees that stood before the felling came
  bool taken_once = false;
  app.add_systems(engine::Update, engine::system([&](engine::ResMut<planet::ChunkStore> store,
                                                     engine::ResMut<planet::PendingTreeLayers> pending,
                                                     engine::Query<const planet::Tree&, const engine::Transform&,
                                                                   const engine::Parent&> trees,
                                                     engine::Commands commands) {
                    if (!founded) return;
                    // On a slow frame the felling can be read in the very frame after the
                    // capital was asked for: the layers are taken back once all the same,
                    // since the trees it fells still stand until the next frame applies it.
                    if (!reported.felled.empty() && taken_once) {
                      for (auto& l : held) pending->layers.push_back(std::move(l));
                      held.clear();
                      return;
                    }
                    taken_once = true;
                    std::map<engine::Entity, planet::TreeLayerData> layers;
                    for (auto [tree, t, parent] : trees) {
                      seen_before.insert(tree.id);
                      planet::TreePoint p;
                      p.cell_key = tree.id;
                      p.position = t.translation;
                      p.up = t.rotation * glm::vec3(0.0f, 1.0f, 0.0f);
                      p.facing = glm::vec4(t.rotation * glm::vec3(1.0f, 0.0f, 0.0f), t.scale.x);
                      p.model = tree.models[0];
                      p.winter_model = tree.models[1];
                      p.thin = tree.evergreen ? 1 : 0;
                      layers[parent.entity].points.push_back(p);
                      if (!tree.evergreen) layers[parent.entity].winter = tree.variant != 0;
                    }
                    for (auto& [key, entry] : store.bypass_change_detection().chunks) {
                      auto* ready = std::get_if<planet::Ready>(&entry.state);
                      if (!ready || !ready->trees || (key.x + key.y) % 2 != 0) continue;
                      auto it = layers.find(*ready->trees);
                      if (it == layers.end()) continue;
                      commands.despawn(*ready->trees);
                      ready->trees.reset();
                      held.emplace_back(key, std::move(it->second));
                      ++held_layers;
                    }
                  }));
  game::loopback::start_local_server_on_first_frame(app);
  app.add_systems(engine::Update, engine::system([&founded, quiet = 0](engine::Res<game::Session> session,
                                                                      engine::ResMut<net::NetBridge> bridge,
                                                                      engine::ResMut<camera::OrbitCam> cam,
                                                                      engine::Res<planet::DebugStats> stats,
                                                                      engine::Res<planet::PendingTreeLayers> pending,
                                                                      engine::Query<const planet::Tree&> trees) mutable {
                    if (founded || !session->territory) return;
                    // The forests around the site first, all built and spawned, so that
                    // some stand and some wait when the felling comes.
                    const bool settled = stats->building == 0 && pending->layers.empty() && !trees.is_empty();
                    quiet = settled ? quiet + 1 : 0;
                    if (quiet < 10) return;
                    const protocol::Vec3 centre = session->territory->centre;
                    // The server sends the trees a player sees: the view is reported first.
                    const glm::vec3 dir = glm::normalize(glm::vec3(centre.x, centre.y, centre.z));
                    bridge.bypass_change_detection().send(net::NetCommand{
                        net::NetCommand::Send{protocol::ClientMsg{game::view_message(game::ViewSample{dir, 150.0f})}}});
                    game::found_capital(bridge.bypass_change_detection(), centre, 0.0f);
                    if (auto f = camera::focus_of(glm::dvec3(centre.x, centre.y, centre.z))) {
                      cam->lat = f->lat;
                      cam->lon = f->lon;
                    }
                    founded = true;
                  }));

  auto felled_ids = [] {
    std::shared_lock lock(planet::FELLED_TREES.mutex);
    return std::set<std::uint64_t>(planet::FELLED_TREES.keys.begin(), planet::FELLED_TREES.keys.end());
  };
  // Until the site's trees are reported and the forests around it stand.
  const auto deadline = std::chrono::steady_clock::now() + 240s;
  int settled = 0;
  while (std::chrono::steady_clock::now() < deadline && settled < 20) {
    app.update(16ms);
    const bool forests = app.world().query<const planet::Tree&>().count() > 0;
    const bool waiting = !app.world().resource<planet::PendingTreeLayers>()->layers.empty() || !held.empty();
    settled = founded && !reported.felled.empty() && forests && !waiting ? settled + 1 : 0;
  }
  ASSERT_TRUE(founded) << "no territory came";
  ASSERT_FALSE(reported.felled.empty()) << "no felled tree reported after " << reported.messages << " tree messages";
  ASSERT_GT(app.world().query<const planet::Tree&>().count(), 0u) << "no forest spawned";
  EXPECT_GT(held_layers, 0u);

  // The site's trees were among those this client had placed.
  std::size_t placed = 0;
  for (std::uint64_t id : reported.felled) placed += seen_before.contains(id);
  EXPECT_GT(placed, 0u);

  const std::set<std::uint64_t> felled = felled_ids();
  for (std::uint64_t id : reported.felled) EXPECT_TRUE(felled.contains(id)) << id;
  std::size_t standing_felled = 0;
  for (const planet::Tree& t : app.world().query<const planet::Tree&>()) standing_felled += felled.contains(t.id);
  EXPECT_EQ(standing_felled, 0u);

  game::loopback::stop_local_server(app);
}

}  // namespace
}  // namespace trees
