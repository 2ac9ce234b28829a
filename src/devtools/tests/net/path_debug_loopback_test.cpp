// The navigation overlay against a whole server started in this process on
// loopback over the sample world: "/walkable" switches the overlay on, the
// request it sends is the 30-byte message the server reads, and the server's
// answer becomes the overlay's cells around the view, with their mesh.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "devtools/path_debug.hpp"
#include "game/tests/loopback.hpp"
#include "kelvo/engine/transform.hpp"

namespace game::path_debug {
namespace {

using namespace std::chrono_literals;
using kelvo::testing::server_sample_world;

TEST(PathDebugLoopback, TheServersAnswerBecomesTheOverlaysCells) {
  ASSERT_TRUE(server_sample_world().made()) << server_sample_world().made().error().chain();
  loopback::ClientEnv env("kelvo-pathdebug-client");
  kelvo::testing::ScopedEnv switch_env("KELVO_PATH_DEBUG", std::nullopt);
  auto started = loopback::start_server();
  ASSERT_TRUE(started.has_value()) << started.error().chain();
  const std::unique_ptr<server::ServerHandle> server = std::move(*started);

  engine::App app;
  net::Settings settings;
  settings.first_run = false;
  app.insert_resource(settings);
  const auto over_spawn = loopback::camera_over_spawn(300.0);
  ASSERT_TRUE(over_spawn);
  const camera::OrbitCam cam = *over_spawn;
  app.insert_resource(cam);
  app.add_plugins(engine::TransformPlugin{});
  loopback::add_network(app);
  app.init_resource<engine::Assets<engine::render::Mesh>>();
  app.init_resource<engine::Assets<engine::render::Material>>();
  app.init_resource<engine::render::Gizmos>();
  app.add_plugins(PathDebugPlugin{});
  loopback::add_session(app);
  loopback::add_pump(app);
  loopback::connect(app, *server, "Nav");

  auto frames_until = [&](auto pred) { return loopback::frames_until(app, pred); };
  ASSERT_TRUE(frames_until([&] { return app.world().resource<Session>()->my_id.has_value(); }));
  EXPECT_FALSE(app.world().resource<PathDebug>()->on);

  // What goes out for this camera: a body of 30 bytes, the tag, the centre's
  // three doubles, the half width and the grid flag.
  const protocol::ClientMsg request{protocol::ClientMsg::RequestRegion{
      view_direction(cam), request_radius(cam.distance), true}};
  const auto frame = request.encode();
  ASSERT_TRUE(frame) << frame.error().chain();
  ASSERT_EQ(frame->size(), 4u + 30u) << "the length, then the body";
  const std::span<const std::uint8_t> body = std::span<const std::uint8_t>(*frame).subspan(4);
  const auto back = protocol::ClientMsg::decode(body);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, request);

  app.world().send(ConsoleCommand{ConsoleCommand::Walkable{2}});
  ASSERT_TRUE(frames_until([&] { return !app.world().resource<NavRegion>()->cells.empty(); }))
      << "no answer from the server";
  EXPECT_TRUE(app.world().resource<PathDebug>()->on);
  const NavRegion& region = *app.world().resource<NavRegion>();
  // The cells lie around the view point, within the request's radius.
  const glm::dvec3 view = view_direction(cam);
  for (const protocol::NavCell& c : region.cells) {
    const double off = std::acos(std::clamp(glm::dot(glm::normalize(c.corners[0]), view), -1.0, 1.0));
    EXPECT_LT(off, 2.0 * request_radius(cam.distance)) << "a cell far from the view";
  }
  app.update(16ms);
  ASSERT_TRUE(region.overlay);
  const auto* mesh = app.world().resource<engine::Assets<engine::render::Mesh>>()->get(region.mesh);
  ASSERT_NE(mesh, nullptr);
  EXPECT_GE(mesh->vertex_count(), 4 * region.cells.size());
}

}  // namespace
}  // namespace game::path_debug
