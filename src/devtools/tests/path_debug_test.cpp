// The navigation overlay: the start switch, when requests go out and what
// they carry, the console word and its log line, the mesh and the lines
// built from an answer, and what switching off takes away.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "devtools/path_debug.hpp"
#include "graphics/presets.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/rt/channel.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/log_capture.hpp"

namespace game::path_debug {
namespace {

using namespace std::chrono_literals;
using protocol::NavCell;
using Walkable = ConsoleCommand::Walkable;

// A square cell of `size` game units a side centred on a latitude and
// longitude (radians), its corners in the server's order.
NavCell cell(double lat, double lon, double size, bool walkable = true) {
  // The side becomes an angle by dividing by the radius, and half of it goes each way from the
  // centre. The longitude offset is not widened by 1/cos(lat), so away from the equator a cell is
  // narrower east to west: at latitude 0.7 a 20-unit cell is about 15.3 units wide.
  const double h = 0.5 * size / PLANET_RADIUS;
  return NavCell{{camera::direction_of(lat - h, lon - h), camera::direction_of(lat - h, lon + h),
                  camera::direction_of(lat + h, lon + h), camera::direction_of(lat + h, lon - h)},
                 walkable};
}

// The plugin alone in an app, with both ends of its traffic in the test's hands: requests are read
// back from `sent`, and answers and console words are put into the world as messages. `w` refers
// to `app`, so `app` has to stay declared before it. `log` is a member too, so it is already
// capturing when the constructor's body adds the plugin.
struct Overlay {
  engine::App app;
  engine::World& w = app.world();
  rt::Receiver<net::NetCommand> sent;
  // The overlay is the game's module `game::path_debug`: its lines carry that target.
  kelvo::testing::LogCapture log{"kelvo_game::game::path_debug"};

  explicit Overlay(bool on = true) {
    auto [tx, rx] = rt::channel<net::NetCommand>();
    sent = std::move(rx);
    // The event channel's sending end dies with this statement, so no network event can arrive;
    // only `answer` feeds cells in.
    app.insert_resource(net::NetBridge(std::move(tx), rt::channel<net::NetEvent>().second));
    app.init_resource<engine::Assets<engine::render::Mesh>>();
    app.init_resource<engine::Assets<engine::render::Material>>();
    app.init_resource<engine::render::Gizmos>();
    camera::OrbitCam cam;
    cam.distance = 500.0;
    app.insert_resource(cam);
    app.add_plugins(PathDebugPlugin{});
    // Set after the plugin is built, so `on` wins over whatever the plugin took from the
    // environment.
    w.resource_mut<PathDebug>()->on = on;
  }
  // Needs one frame first: the region is inserted at start-up, and the pointer is dereferenced
  // unchecked.
  NavRegion& region() { return *w.resource_mut<NavRegion>(); }
  PathDebug& debug() { return *w.resource_mut<PathDebug>(); }
  camera::OrbitCam& cam() { return *w.resource_mut<camera::OrbitCam>(); }
  const engine::render::Mesh& mesh() { return *w.resource<engine::Assets<engine::render::Mesh>>()->get(region().mesh); }
  std::size_t lines() { return w.resource<engine::render::Gizmos>()->lines.size(); }
  // One frame: the lines of the frame before are gone, as the renderer takes them.
  void frame(std::chrono::milliseconds dt = 16ms) {
    w.resource_mut<engine::render::Gizmos>()->lines.clear();
    app.update(dt);
  }
  // Only queues the message: the region and the mesh change in the next `frame`. The same holds
  // for `type`.
  void answer(std::vector<NavCell> cells) { w.send(NavRegionMsg{std::move(cells)}); }
  void type(std::uint8_t grid) { w.send(ConsoleCommand{Walkable{grid}}); }
  // Empties the channel, so a call whose result is dropped serves to forget earlier requests.
  // `std::get` throws on any other command or message, which makes a stray one fail the test.
  std::vector<protocol::ClientMsg::RequestRegion> requests() {
    std::vector<protocol::ClientMsg::RequestRegion> out;
    while (auto c = sent.try_recv()) {
      out.push_back(std::get<protocol::ClientMsg::RequestRegion>(std::get<net::NetCommand::Send>(c->v).msg.msg));
    }
    return out;
  }
};

TEST(PathDebugStart, TheArgumentOrTheVariableSwitchesItOn) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> env;
    bool on;
  };
  // An empty variable and "0" both mean off, and any other tried value means on. The argument wins
  // over a "0", wherever it stands in the list, but must match as a whole word: "--debug-path=1"
  // does not count.
  const Case cases[] = {
      {{}, std::nullopt, false}, {{}, "", false},     {{}, "0", false},
      {{}, "1", true},           {{}, "yes", true},   {{"--debug-path"}, "0", true},
      {{"--windowed", "--debug-path"}, std::nullopt, true}, {{"--debug-path=1"}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.value_or("(unset)") + (c.args.empty() ? "" : " " + c.args.back()));
    EXPECT_EQ(start_on(c.args, c.env), c.on);
  }
  // Built with the switch on, the plugin says so once.
  kelvo::testing::ScopedEnv env("KELVO_PATH_DEBUG", "yes");
  // No frame is run here, so the logged line can only come from building the plugin with the
  // variable set, not from the constructor's `on`.
  Overlay o(true);
  EXPECT_TRUE(o.w.resource<PathDebug>()->fine);
  EXPECT_EQ(o.log.count("debug quadtree nav ATTIVO (alto zoom): tessere verdi/rosse"), 1u);
  kelvo::testing::ScopedEnv off("KELVO_PATH_DEBUG", "0");
  Overlay quiet(false);
  EXPECT_FALSE(quiet.w.resource<PathDebug>()->on);
}

TEST(PathDebugRequests, AStillCameraAsksEveryHalfSecondAndATurnAsksAtOnce) {
  Overlay o;
  o.frame();
  auto first = o.requests();
  ASSERT_EQ(first.size(), 1u) << "the first frame asks at once";
  const glm::dvec3 d = view_direction(*o.w.resource<camera::OrbitCam>());
  EXPECT_NEAR(glm::length(first[0].centre - d), 0.0, 1e-12);
  // Half widths travel as angles in radians. At the fixture's distance of 500 the reach is 750
  // game units, 1.5 times the distance.
  EXPECT_EQ(first[0].half_width, static_cast<float>(750.0 / PLANET_RADIUS));
  EXPECT_TRUE(first[0].fine);

  // 16 ms frames: the next request at the first frame 0.5 s after.
  int frames = 0;
  // Each check also drains the channel, so the request that ends the loop is already consumed
  // before the turns below. The bound of 100 keeps a missing request from hanging the test.
  while (o.requests().empty() && frames < 100) {
    o.frame();
    ++frames;
  }
  EXPECT_EQ(frames, 32);  // 31 × 16 ms = 0.496 s, 32 × 16 ms = 0.512 s

  // Only 16 ms have passed since the last request, so the half-second timer cannot be what
  // triggers this one.
  o.cam().lon += 0.02;
  o.frame();
  EXPECT_EQ(o.requests().size(), 1u) << "a turn of 0.02 rad";
  // The turn is measured from the direction last asked for: the 0.02 just requested is not counted
  // again.
  o.cam().lon += 0.005;
  o.frame();
  EXPECT_TRUE(o.requests().empty()) << "a turn of 0.005 rad waits";
}

TEST(PathDebugRequests, TheAltitudeSetsTheRadiusAndStopsRequestsAtTheLimit) {
  struct Case {
    double altitude;
    std::optional<float> radius;  // none: no request, the cells emptied
  };
  // At 1.5 times the distance, 20 would give 30 and 2000 would give 3000; the expected 60 and 1400
  // are the floor and the ceiling. The limit itself, 2600, is already out. NaN must count as
  // beyond the limit, though it compares false with every number.
  const Case cases[] = {
      {20.0, static_cast<float>(60.0 / PLANET_RADIUS)},
      {2000.0, static_cast<float>(1400.0 / PLANET_RADIUS)},
      {2599.0, static_cast<float>(1400.0 / PLANET_RADIUS)},
      {2600.0, std::nullopt},
      {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.altitude);
    Overlay o;
    o.frame();  // the start-up inserts the region
    o.requests();
    o.region().cells = {cell(0.7, 0.2, 20.0)};
    // A direction away from the view makes the next frame ask at once, without waiting half a
    // second, and gives the cases past the limit something to clear.
    o.region().last_request = glm::dvec3(0, 1, 0);
    o.cam().distance = c.altitude;
    o.frame();
    const auto sent = o.requests();
    if (c.radius) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].half_width, *c.radius);
    } else {
      EXPECT_TRUE(sent.empty());
      EXPECT_TRUE(o.region().cells.empty());
      EXPECT_FALSE(o.region().last_request);
      EXPECT_EQ(o.mesh().vertex_count(), 0u);
      EXPECT_EQ(o.lines(), 0u);
    }
  }
}

TEST(PathDebugConsole, TheWordSwitchesTheOverlayAndTheGrid) {
  // One console word and the state expected a frame later. `cells_kept` tells whether the cell
  // planted before the word survives it.
  struct Step {
    std::uint8_t grid;  // 0 coarse, 1 fine, 2 none
    bool on, fine, cells_kept;
    const char* line;
  };
  struct Case {
    const char* what;
    bool start_on;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"no argument flips",
       false,
       {{2, true, true, true, "/walkable: acceso (fine)"}, {2, false, true, false, "/walkable: spento (fine)"}}},
      {"coarse while off switches on in the coarse grid", false, {{0, true, false, false, "/walkable: acceso (coarse)"}}},
      {"fine while on in the fine grid changes nothing", true, {{1, true, true, true, "/walkable: acceso (fine)"}}},
      {"coarse while on in the fine grid empties the overlay", true,
       {{0, true, false, false, "/walkable: acceso (coarse)"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Overlay o(c.start_on);
    o.frame();
    // The steps of a case share one overlay, so the second starts from the switch and grid the
    // first left; the planted cell and the log are renewed each time.
    for (const Step& s : c.steps) {
      o.region().cells = {cell(0.7, 0.2, 20.0)};
      o.region().last_request = view_direction(*o.w.resource<camera::OrbitCam>());
      o.requests();
      o.log.clear();
      o.type(s.grid);
      o.frame();
      EXPECT_EQ(o.debug().on, s.on);
      EXPECT_EQ(o.debug().fine, s.fine);
      EXPECT_EQ(o.log.count(s.line), 1u) << o.log.text();
      EXPECT_EQ(o.region().cells.size(), s.cells_kept ? 1u : 0u);
    }
    // A change of grid asks for the other grid's cells in the next frame.
    if (!c.steps.back().fine) {
      o.frame();
      // Holds the requests of both frames since the word was typed, hence the look at the last one
      // only.
      const auto sent = o.requests();
      ASSERT_FALSE(sent.empty());
      EXPECT_FALSE(sent.back().fine);
    }
  }
}

TEST(PathDebugMesh, CellsBecomeGridsOfLiftedPointsInTheirColours) {
  struct Case {
    const char* what;
    double size;
    std::size_t vertices, indices;
  };
  // The diagonal sets the division, in steps of about 6 units. At latitude 0.3 the 20-unit cell
  // measures about 27.7 across, 4.6 steps, so 5 a side: 6 × 6 = 36 vertices and 5 × 5 × 6 = 150
  // indices. At 14 a side that is 15 × 15 = 225 and 14 × 14 × 6 = 1176.
  const Case cases[] = {
      {"a diagonal under 6 units: one quad", 3.0, 4, 6},
      {"a diagonal of no length: one quad", 0.0, 4, 6},
      {"20 units: 5 a side", 20.0, 36, 150},
      {"a large cell is held to 14 a side", 400.0, 225, 1176},
  };
  const planet::TerrainHeights sea;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<glm::vec3> positions;
    std::vector<glm::vec4> colors;
    std::vector<std::uint32_t> indices;
    fill_mesh(std::vector{cell(0.3, -1.0, c.size, false)}, sea, positions, colors, indices);
    EXPECT_EQ(positions.size(), c.vertices);
    EXPECT_EQ(indices.size(), c.indices);
    EXPECT_EQ(colors.size(), c.vertices);
    EXPECT_EQ(colors.front(), BLOCKED_FILL);
    EXPECT_LT(*std::max_element(indices.begin(), indices.end()), positions.size());
    // Over the sea (no terrain): at the planet's radius, lifted 0.6 along the normal.
    for (const glm::vec3& p : positions) EXPECT_NEAR(glm::length(p), PLANET_RADIUS + LIFT, 0.01);
  }
  // Vertex (i, j) runs from corner 0 towards corner 1 along j and towards corner 3 along i.
  std::vector<glm::vec3> positions;
  std::vector<glm::vec4> colors;
  std::vector<std::uint32_t> indices;
  const NavCell c = cell(0.3, -1.0, 3.0, true);
  // The same cell twice, to show that the second one's indices start after the first one's four
  // vertices.
  fill_mesh(std::vector{c, c}, sea, positions, colors, indices);
  ASSERT_EQ(positions.size(), 8u);
  EXPECT_LT(glm::length(positions[1] - lifted(sea, c.corners[1])), 1e-3f);
  // Corners run round the square while vertices run row by row, so vertex 2 is corner 3 and vertex
  // 3 is corner 2.
  EXPECT_LT(glm::length(positions[2] - lifted(sea, c.corners[3])), 1e-3f);
  EXPECT_LT(glm::length(positions[3] - lifted(sea, c.corners[2])), 1e-3f);
  EXPECT_EQ(colors[4], WALKABLE_FILL);
  EXPECT_EQ(std::vector<std::uint32_t>(indices.begin() + 6, indices.end()), (std::vector<std::uint32_t>{4, 5, 6, 5, 7, 6}));
}

TEST(PathDebugMesh, AnswersRewriteTheOneMeshAndTheLinesFollowTheCellCount) {
  Overlay o;
  o.frame();
  const auto handle = o.region().mesh;
  EXPECT_FALSE(o.region().overlay) << "no overlay before the first answer";

  o.answer({cell(0.7, 0.2, 3.0)});
  o.answer({cell(0.7, 0.2, 3.0), cell(0.7, 0.2005, 3.0, false)});
  o.frame();
  ASSERT_TRUE(o.region().overlay);
  const engine::Entity overlay = *o.region().overlay;
  EXPECT_EQ(o.region().cells.size(), 2u) << "the second answer of the frame wins";
  EXPECT_EQ(o.mesh().vertex_count(), 8u);
  const auto* shown = o.w.get<engine::render::Mesh3d>(overlay);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->handle, handle);
  EXPECT_NE(o.w.get<engine::render::NotShadowCaster>(overlay), nullptr);
  // At 3 units an edge is shorter than one 6-unit segment, so two cells give 2 × 4 lines.
  EXPECT_EQ(o.lines(), 8u) << "four one-segment edges a cell";

  struct Case {
    std::size_t cells;
    bool lines;
  };
  // 2500 cells is the last count still outlined. The empty answer comes first and must leave the
  // handle and the entity in place for the next one.
  for (const Case c : {Case{0, false}, Case{2500, true}, Case{2501, false}}) {
    SCOPED_TRACE(c.cells);
    o.answer(std::vector<NavCell>(c.cells, cell(0.7, 0.2, 3.0)));
    o.frame();
    EXPECT_EQ(o.mesh().vertex_count(), 4 * c.cells) << "the mesh has no cell limit";
    EXPECT_EQ(o.lines() > 0, c.lines);
    EXPECT_EQ(o.region().mesh, handle);
    EXPECT_EQ(*o.region().overlay, overlay);
  }
  // A long edge is cut into 6-unit segments, at most 48.
  o.answer({cell(0.0, 0.2, 27.0)});
  o.frame();
  // 27 / 6 = 4.5, so 5 segments an edge. The cell sits on the equator to keep all four edges at
  // full length; at latitude 0.7 the east-west ones would shrink to about 20.6 and need fewer.
  EXPECT_EQ(o.lines(), 4u * 5u);
  o.answer({cell(0.0, 0.2, 1000.0)});
  o.frame();
  EXPECT_EQ(o.lines(), 4u * 48u);
}

TEST(PathDebugMesh, SwitchingOffTakesTheOverlayAwayUntilTheNextAnswer) {
  Overlay o;
  o.answer({cell(0.7, 0.2, 3.0)});
  o.frame();
  ASSERT_TRUE(o.region().overlay);
  const engine::Entity first = *o.region().overlay;

  o.type(2);
  o.frame();
  EXPECT_FALSE(o.debug().on);
  EXPECT_FALSE(o.w.is_alive(first));
  EXPECT_FALSE(o.region().overlay);
  EXPECT_TRUE(o.region().cells.empty());
  EXPECT_FALSE(o.region().last_request);
  // Forgets the requests sent up to now, so that the check below sees the switched-off frame
  // alone.
  o.requests();
  o.frame();
  EXPECT_TRUE(o.requests().empty()) << "no requests while off";
  EXPECT_EQ(o.lines(), 0u);

  o.type(2);
  o.frame();
  EXPECT_FALSE(o.region().overlay) << "nothing shown before an answer";
  // Switching off cleared `last_request`, so switching on asks in the very same frame.
  EXPECT_EQ(o.requests().size(), 1u);
  o.answer({cell(0.7, 0.2, 3.0)});
  o.frame();
  ASSERT_TRUE(o.region().overlay);
  // The first entity was despawned, so the answer has to spawn another; an id kept from before the
  // switch is dead.
  EXPECT_NE(*o.region().overlay, first);
}

}  // namespace
}  // namespace game::path_debug
