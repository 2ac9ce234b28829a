// The founding against a whole game server started in this process on
// loopback over the sample world: a click at the territory's centre goes out
// as the found-capital order, the server's next lobby carries the capital,
// and with one player needed the game starts.

#include <gtest/gtest.h>

#include <algorithm>

#include "kelvo/engine/asset.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/tasks.hpp"
#include "kelvo/engine/window/window.hpp"
#include "game/tests/loopback.hpp"
#include "kelvo/server/state.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "placement/plugin.hpp"

namespace game::placement {
namespace {

using namespace std::chrono_literals;

class FoundingOnServer : public loopback::OnServer {
 protected:
  FoundingOnServer() : OnServer("kelvo-placement-config") {}
  void SetUp() override {
    start();
    if (HasFatalFailure()) return;
    loopback::add_player(app, "Ada");
    app.add_plugins(engine::TaskPoolPlugin{1, 1}, engine::AssetPlugin{assets_.path().string()},
                    engine::TransformPlugin{}, engine::VisibilityPlugin{});
    loopback::add_client(app);
    app.init_asset<engine::render::Material>();
    app.insert_resource(input::InputState{});
    // No terrain loaded: the ground is the sea-level sphere, on both sides.
    app.insert_resource(planet::TerrainHeights{});
    app.add_plugins(PlacementPlugin{});
    app.update(16ms);
  }

  template <class F>
  bool frames_until(F done) {
    return loopback::frames_until(app, done);
  }
  void input_frame(std::optional<glm::vec2> at, bool down, bool up) {
    input::InputState& in = *app.world().resource_mut<input::InputState>();
    in = input::InputState{};
    in.pointer = at;
    if (down) {
      in.just_pressed.insert(input::InputAction::select);
      in.pressed.insert(input::InputAction::select);
    }
    if (up) in.just_released.insert(input::InputAction::select);
    app.update(16ms);
  }

  kelvo::testing::TempDir assets_{"kelvo-placement-assets"};
  kelvo::testing::ScopedEnv autoplace_{"KELVO_AUTOPLACE", std::nullopt};
};

TEST_F(FoundingOnServer, AClickAtTheTerritoryCentreFoundsTheCapitalAndStartsTheGame) {
  connect("Ada");
  ASSERT_TRUE(frames_until([&] { return session().my_id && session().territory && session().lobby; }));
  // The loading screen's part: past the loading, into the founding.
  app.world().resource_mut<engine::NextState<AppState>>()->set(AppState::TownHallPlacement);
  bridge().send(protocol::ClientMsg{protocol::ClientMsg::LoadingProgress{100}});
  app.update(16ms);
  ASSERT_EQ(state(), AppState::TownHallPlacement);
  ASSERT_EQ(session().lobby->players_needed, 1u);

  // A window and a camera 100 units above the territory's centre, looking down.
  const glm::dvec3 centre = session().territory->centre;
  engine::window::Window win;
  win.resolution = {800, 600};
  app.world().spawn(win);
  const glm::vec3 up = std::abs(centre.y) < 0.9 ? glm::vec3(0, 1, 0) : glm::vec3(1, 0, 0);
  const engine::Transform t =
      engine::Transform::from_translation(glm::vec3(glm::normalize(centre) * (12742.0 + 100.0))).looking_at({0, 0, 0}, up);
  app.world().spawn(t, engine::GlobalTransform(t), engine::render::Camera3d{}, engine::render::PerspectiveProjection{});

  input_frame(glm::vec2(400, 300), true, false);
  input_frame(glm::vec2(400, 300), false, true);
  ASSERT_TRUE(session().capital) << "set at once, before the server answers";
  const glm::dvec3 clicked = *session().capital;
  EXPECT_LT(glm::distance(clicked, glm::normalize(centre)) * 12742.0, 0.5);

  const auto own_entry = [&]() -> const protocol::PlayerEntry* {
    if (!session().lobby || !session().my_id) return nullptr;
    for (const auto& p : session().lobby->players)
      if (p.id == *session().my_id) return &p;
    return nullptr;
  };
  ASSERT_TRUE(frames_until([&] {
    const auto* me = own_entry();
    return me && me->capital;
  }));
  EXPECT_TRUE(own_entry()->ready);
  EXPECT_LT(glm::distance(glm::normalize(*own_entry()->capital), clicked) * 12742.0, 1.0);
  ASSERT_TRUE(frames_until([&] { return state() == AppState::InGame; }));
  EXPECT_FALSE(app.world().contains_resource<GhostState>());
}

}  // namespace
}  // namespace game::placement
