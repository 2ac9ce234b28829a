// The loading screen: its six rows and percentage for the server's reports
// and the client's own steps, the report to the server on every change (the
// wire bytes 0C nn), one request to leave per stay, the failed model told
// once, and the peer list.

#include <gtest/gtest.h>

#include <thread>

#include "kelvo/testing/log_capture.hpp"
#include "screens/loading.hpp"
#include "screens/tests/support.hpp"
#include "kelvo/engine/gltf/loader.hpp"
#include "standins/standins.hpp"

namespace {

using namespace screens_test;
using namespace game::loading;
using Progress = protocol::ServerMsg::ServerLoading;
using game::veins::VeinListState;
constexpr VeinListState WAITING = VeinListState::Waiting;
constexpr VeinListState RECEIVED = VeinListState::Received;
const ModelsState LOADING{};
const ModelsState LOADED{true, {}};

Progress all_ready() {
  Progress p;
  p.rivers = {true, 412, 0};
  p.veins = {true, 96, 0};
  p.nav_fine = {true, 6, 6};
  p.nav_coarse = {true, 3100, 0};
  return p;
}

TEST(LoadingScreen, RowsAndPercentForEachStage) {
  const ui::Color done = ui::Color::srgba(0.24f, 0.16f, 0.09f, 1.0f);
  const ui::Color active = ui::Color::srgba(0.34f, 0.25f, 0.16f, 0.95f);
  const ui::Color waiting = ui::Color::srgba(0.44f, 0.35f, 0.25f, 0.85f);
  // Before any report: rows 0 to 3 wait, not active; row 2 shows its counters.
  auto r = rows(std::nullopt, LOADING, WAITING);
  EXPECT_EQ(r[0].text, "Loading rivers…");
  EXPECT_EQ(r[1].text, "Generating veins…");
  EXPECT_EQ(r[2].text, "Terrain nav (fine grid): 0/0 faces");
  EXPECT_EQ(r[3].text, "Building coarse grid + quadtree…");
  EXPECT_EQ(r[4].text, "Loading models…");
  EXPECT_EQ(r[5].text, "Computing vein placement (client)…");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(row_color(r[i]), waiting) << i;
  EXPECT_EQ(row_color(r[4]), active);
  EXPECT_EQ(percent(r), 0);
  EXPECT_EQ(percent(rows(std::nullopt, LOADED, WAITING)), 16);
  EXPECT_EQ(percent(rows(std::nullopt, LOADED, RECEIVED)), 33);
  // Counters without the ready flag: not done, whatever they say, and with
  // every face counted the row says the grid is still being finished.
  const std::pair<protocol::LoadRow, const char*> fine[] = {
      {{false, 3, 6}, "Terrain nav (fine grid): 3/6 faces"},
      {{false, 6, 6}, "Terrain nav (fine grid): 6/6 faces, finishing\u2026"},
  };
  for (const auto& [counters, text] : fine) {
    Progress p;
    p.nav_fine = counters;
    r = rows(p, LOADING, WAITING);
    EXPECT_EQ(r[2].text, text);
    EXPECT_FALSE(r[2].done);
    EXPECT_EQ(row_color(r[2]), active);
  }
  // A build the server gave up settles the row short of its faces.
  Progress given_up = all_ready();
  given_up.nav_fine = {true, 3, 6};
  given_up.nav_coarse = {true, 0, 0};
  r = rows(given_up, LOADED, RECEIVED);
  EXPECT_EQ(r[2].text, "Terrain nav (fine grid) unavailable: checked cell by cell");
  EXPECT_EQ(r[3].text, "Coarse grid + quadtree unavailable");
  EXPECT_EQ(row_color(r[2]), done);
  EXPECT_EQ(row_color(r[3]), done);
  EXPECT_EQ(percent(r), 100);
  // The server done and the client's veins, one model still loading: 83.
  r = rows(all_ready(), LOADING, RECEIVED);
  EXPECT_EQ(percent(r), 83);
  EXPECT_EQ(r[0].text, "Rivers ready (412 nearby cells)");
  EXPECT_EQ(r[1].text, "Veins generated: 96");
  EXPECT_EQ(r[2].text, "Terrain nav (fine grid): 6/6 faces");
  EXPECT_EQ(r[3].text, "Coarse grid + quadtree: 3100 cells");
  EXPECT_EQ(row_color(r[0]), done);
  r = rows(all_ready(), LOADED, RECEIVED);
  EXPECT_EQ(r[4].text, "Models loaded (units, minerals, buildings)");
  EXPECT_EQ(r[5].text, "Vein placement ready (client)");
  EXPECT_EQ(percent(r), 100);
  // A list that arrived empty (a world without veins, a cached empty list)
  // is the client's veins done, and so is a worker that failed: loading ends
  // either way, the row saying which.
  r = rows(all_ready(), LOADED, VeinListState::Failed);
  EXPECT_EQ(r[5].text, "Vein placement unavailable (client)");
  EXPECT_EQ(row_color(r[5]), done);
  EXPECT_EQ(percent(r), 100);
  // Models that failed end the row as well, and it names them.
  const struct {
    std::vector<std::string> failed;
    const char* text;
  } failures[] = {
      {{"models/a.glb#Scene0"}, "Model failed to load: models/a.glb#Scene0"},
      {{"a.glb", "b.glb"}, "2 models failed to load: a.glb, b.glb"},
      {{"a.glb", "b.glb", "c.glb", "d.glb", "e.glb"}, "5 models failed to load: a.glb, b.glb, c.glb, \u2026"},
  };
  for (const auto& f : failures) {
    r = rows(all_ready(), ModelsState{true, f.failed}, RECEIVED);
    EXPECT_EQ(r[4].text, f.text);
    EXPECT_EQ(row_color(r[4]), done);
    EXPECT_EQ(percent(r), 100);
  }
  std::vector<int> seen;
  for (int d = 0; d <= 6; ++d) {
    std::array<Row, ROWS> some{};
    for (int i = 0; i < d; ++i) some[i].done = true;
    seen.push_back(percent(some));
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 16, 33, 50, 66, 83, 100}));
}

TEST(LoadingScreen, TheReportIsVariantTwelveAndOneByte) {
  for (std::uint8_t pct : {0, 16, 83, 100}) {
    auto bytes = protocol::ClientMsg{protocol::ClientMsg::LoadingProgress{pct}}.encode();
    ASSERT_TRUE(bytes);
    // A frame of two bytes (the little-endian length first): tag 12, the percentage.
    EXPECT_EQ(*bytes, (codec::Bytes{0x02, 0x00, 0x00, 0x00, 0x0C, pct}));
  }
}

// The units' record with every scene the loading screen waits for set to one
// scene (the units feature loads nine different ones).
game::units::UnitAssets units_of(const engine::Handle<engine::gltf::GltfSceneAsset>& scene) {
  game::units::UnitAssets u;
  for (auto* h : {&u.king_scene, &u.peasant_male_scene, &u.peasant_female_scene, &u.pickaxe_scene, &u.shovel_scene,
                  &u.log_scene, &u.stone_rock_scene, &u.iron_rock_scene, &u.box_scene})
    *h = scene;
  return u;
}

struct LoadingApp : ScreensApp {
  explicit LoadingApp(bool stand_ins = true) : ScreensApp(AppState::Connecting) {
    app.add_plugins(LoadingPlugin{});
    if (stand_ins) {
      EXPECT_TRUE(standins::write_all(dir / "assets"));
      app.add_plugins(engine::gltf::GltfPlugin{});
      // The buildings' and the veins' models as their features leave them
      // (the stand-in block), and one vein generated.
      auto& server = *app.world().resource_mut<engine::AssetServer>();
      game::buildings::BuildingAssets buildings;
      buildings.models.push_back(
          server.load<engine::gltf::GltfSceneAsset>(std::string(standins::STAND_IN_BLOCK) + "#Scene0"));
      app.insert_resource(std::move(buildings));
      app.insert_resource(game::veins::VeinAssets{
          {server.load<engine::gltf::GltfSceneAsset>(std::string(standins::STAND_IN_BLOCK) + "#Scene0")}, {}});
      game::veins::VeinRegistry generated;
      generated.list = RECEIVED;
      generated.veins.emplace(game::veins::VeinId{1},
                              ::veins::Vein{.id = 1, .pos = {0.0, 1.0, 0.0}, .amount = 1, .size = 2});
      app.insert_resource(std::move(generated));
      // The skinned stand-in figure in every unit scene, so that "loaded
      // with its dependencies" covers a skinned model.
      app.insert_resource(units_of(app.world().resource_mut<engine::AssetServer>()->load<engine::gltf::GltfSceneAsset>(
          std::string(standins::STAND_IN_FIGURE) + "#Scene0")));
    } else {
      app.init_resource<game::veins::VeinRegistry>();  // generated nothing yet
    }
  }
  std::vector<std::uint8_t> reports() {
    std::vector<std::uint8_t> out;
    for (auto& c : sent())
      if (auto* s = std::get_if<net::NetCommand::Send>(&c.v))
        if (auto* l = std::get_if<protocol::ClientMsg::LoadingProgress>(&s->msg.msg)) out.push_back(l->percent);
    return out;
  }
  std::vector<std::string> rows_shown() {
    std::vector<std::string> out(ROWS);
    for (auto [row, t] : world().query<const LoadRow&, const ui::Text&>())
      if (row.index < ROWS) out[row.index] = t.value;
    return out;
  }
  std::string pct_text() {
    for (const ui::Text& t : world().query<const ui::Text&, engine::With<LoadPctText>>()) return t.value;
    return {};
  }
  ui::Val fill_width() {
    for (const ui::Node& n : world().query<const ui::Node&, engine::With<LoadBarFill>>()) return n.width;
    return {};
  }
  // Frames until the percentage reads `pct` (the models load meanwhile).
  bool until_percent(std::uint8_t pct) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      step();
      if (pct_text() == fmt::format("{}%", pct)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
};

TEST(LoadingScreen, ReportsEachChangeOnceAndAsksToLeaveOncePerStay) {
  LoadingApp m;
  // A row of another screen that happens to carry an index past the six.
  m.world().spawn(ui::Node{}, ui::Text{"keep"}, ui::TextColor{ui::WHITE}, LoadRow{6});
  m.go(AppState::Loading);
  // No report yet from the server: the client's own rows, loading on.
  EXPECT_EQ(m.rows_shown().at(0), "Loading rivers…");
  ASSERT_TRUE(m.until_percent(33)) << m.pct_text();
  EXPECT_EQ(m.rows_shown().at(4), "Models loaded (units, minerals, buildings)");
  EXPECT_EQ(m.fill_width(), ui::percent(33));
  // Every change reported once, in order, starting with the first frame's.
  const auto early = m.reports();
  ASSERT_FALSE(early.empty());
  EXPECT_EQ(early.back(), 33);
  for (std::size_t i = 1; i < early.size(); ++i) EXPECT_NE(early[i], early[i - 1]);
  m.step();
  EXPECT_TRUE(m.reports().empty()) << "nothing changed";
  // The server done: 100 %, reported in the frame of the one request.
  m.res<game::LoadStatus>().progress = all_ready();
  m.step();
  EXPECT_EQ(m.reports(), std::vector<std::uint8_t>{100});
  EXPECT_EQ(m.requested(), AppState::TownHallPlacement) << "no game started: found the capital first";
  m.res<engine::NextState<AppState>>().reset();  // held back, to see that it is not asked again
  m.step();
  m.step();
  EXPECT_FALSE(m.requested());
  // A report that drops is reported too.
  m.res<game::LoadStatus>().progress->rivers.done = false;
  m.step();
  EXPECT_EQ(m.reports(), std::vector<std::uint8_t>{83});
  // A row that is not this screen's keeps its text.
  for (auto [row, t] : m.world().query<const LoadRow&, const ui::Text&>())
    if (row.index == 6) {
      EXPECT_EQ(t.value, "keep");
    }
  // A second stay (the network pump resets the status on each entry) reports
  // from scratch and may ask again; with the game started and a capital it
  // goes straight into the game.
  m.go(AppState::MainMenu);
  EXPECT_EQ((m.world().query<engine::Entity, engine::With<LoadRoot>>().count()), 0u);
  EXPECT_EQ((m.world().query<engine::Entity, engine::With<PeerRoot>>().count()), 0u);
  m.res<game::LoadStatus>() = game::LoadStatus{};
  m.res<game::LoadStatus>().progress = all_ready();
  game::Session& s = m.res<game::Session>();
  s.lobby = protocol::ServerMsg::PlayerList{protocol::GamePhase::Started, {}, 1, 8};
  s.capital = protocol::Vec3{0, 1, 0};
  m.reports();
  m.go(AppState::Loading);
  EXPECT_EQ(m.reports(), std::vector<std::uint8_t>{100});
  m.step();
  EXPECT_EQ(m.state(), AppState::InGame);
}

// A model that failed to load used to hold the screen at 83 % for ever, and
// with it the start of the game for everybody on the server: the row names
// it, it is told once, and loading ends. A model still loading, or one the
// asset server does not track, keeps it waiting.
TEST(LoadingScreen, AModelThatFailsToLoadIsToldOnceAndLoadingEnds) {
  kelvo::testing::LogCapture log("kelvo_game::game::loading");
  LoadingApp m;
  auto& server = m.res<engine::AssetServer>();
  const auto missing = server.load<engine::gltf::GltfSceneAsset>("models/missing.glb#Scene0");
  // The failed model is a building's and a vein's at once: named once.
  m.res<game::buildings::BuildingAssets>().models.push_back(missing);
  m.res<game::veins::VeinAssets>().models.push_back(missing);
  // A vein model never tracked by the server waits, as one still loading does.
  auto untracked = m.res<engine::Assets<engine::gltf::GltfSceneAsset>>().add(engine::gltf::GltfSceneAsset{});
  m.res<game::veins::VeinAssets>().models.push_back(untracked);
  m.go(AppState::Loading);
  m.res<game::LoadStatus>().progress = all_ready();
  // Waits bounded by time, not by frames: on a loaded machine the asset
  // server's threads may need many frames to get to the failed file.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end &&
         log.count("caricamento modello fallito: models/missing.glb#Scene0") == 0) {
    m.step();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (int i = 0; i < 5; ++i) m.step();
  EXPECT_EQ(log.count("caricamento modello fallito: models/missing.glb#Scene0"), 1u) << log.text();
  EXPECT_EQ(m.pct_text(), "83%");
  EXPECT_EQ(m.rows_shown().at(4), "Loading models…");
  EXPECT_FALSE(m.requested());

  m.res<game::veins::VeinAssets>().models.pop_back();  // the untracked one
  // The stand-ins may still be loading; once they are, loading ends.
  ASSERT_TRUE(m.until_percent(100)) << m.pct_text();
  EXPECT_EQ(m.rows_shown().at(4), "Model failed to load: models/missing.glb#Scene0");
  EXPECT_EQ(m.requested(), AppState::TownHallPlacement);
  EXPECT_EQ(log.count("caricamento modello fallito"), 1u) << log.text();
}

// An empty vein list used to keep the screen at 83 % for ever, and with it
// the start of the game for everybody on the server.
TEST(LoadingScreen, AnEmptyOrFailedVeinListStillEndsTheStay) {
  for (VeinListState end : {RECEIVED, VeinListState::Failed}) {
    SCOPED_TRACE(static_cast<int>(end));
    LoadingApp m;
    m.res<game::veins::VeinRegistry>() = game::veins::VeinRegistry{};  // nothing generated yet
    m.go(AppState::Loading);
    m.res<game::LoadStatus>().progress = all_ready();
    ASSERT_TRUE(m.until_percent(83)) << m.pct_text();
    EXPECT_EQ(m.rows_shown().at(5), "Computing vein placement (client)…");
    EXPECT_FALSE(m.requested());
    m.res<game::veins::VeinRegistry>().list = end;  // and still no vein at all
    m.step();
    EXPECT_EQ(m.pct_text(), "100%");
    EXPECT_EQ(m.rows_shown().at(5), end == RECEIVED ? "Vein placement ready (client)"
                                                    : "Vein placement unavailable (client)");
    EXPECT_EQ(m.requested(), AppState::TownHallPlacement);
  }
}

TEST(LoadingScreen, WithoutTheFeaturesResourcesLoadingStaysShort) {
  LoadingApp m(false);
  m.go(AppState::Loading);
  m.res<game::LoadStatus>().progress = all_ready();
  m.step();
  m.step();
  EXPECT_EQ(m.pct_text(), "66%") << "no models, no client veins";
  EXPECT_FALSE(m.requested());
}

protocol::PlayerEntry player(std::uint8_t id, std::string name, std::uint8_t loading) {
  protocol::PlayerEntry p;
  p.id[0] = id;
  p.name = std::move(name);
  p.loading = loading;
  return p;
}

TEST(LoadingScreen, TheOtherPlayersAndHowFarEachHasLoaded) {
  LoadingApp m(false);
  m.go(AppState::Loading);
  game::Session& s = m.res<game::Session>();
  s.my_id = player(0, "me", 0).id;
  const auto shown = [&] {
    std::vector<std::string> out;
    engine::World& w = m.world();
    for (auto [row, v] : w.query<const PeerRow&, const engine::Visibility&>())
      if (v != engine::Visibility::Hidden)
        for (auto [name, t] : w.query<const PeerName&, const ui::Text&>())
          if (name.index == row.index) out.push_back(t.value);
    return out;
  };
  // Rows out of use give up their place too.
  const auto displayed = [&] {
    std::size_t n = 0;
    for (auto [row, node] : m.world().query<const PeerRow&, const ui::Node&>()) n += node.display == ui::Display::Flex;
    return n;
  };
  const auto root_visible = [&] {
    for (const engine::Visibility& v : m.world().query<const engine::Visibility&, engine::With<PeerRoot>>())
      return v == engine::Visibility::Visible;
    return false;
  };
  const auto fill = [&](std::uint64_t i) {
    for (auto [f, n] : m.world().query<const PeerFill&, const ui::Node&>())
      if (f.index == i) return n.width;
    return ui::Val{};
  };
  struct Step {
    std::vector<protocol::PlayerEntry> players;
    std::vector<std::string> rows;
  };
  std::vector<protocol::PlayerEntry> nine;
  for (std::uint8_t i = 1; i <= 9; ++i) nine.push_back(player(i, fmt::format("p{}", i), i * 10));
  nine.insert(nine.begin() + 4, player(0, "me", 50));
  for (const Step& st : {
           Step{{player(0, "me", 33)}, {}},
           Step{{player(1, "Ada", 100), player(0, "me", 33), player(2, "Bea", 0), player(3, "Cid", 66)},
                {"Ada  100%", "Bea  0%", "Cid  66%"}},
           Step{{player(1, "Ada", 100), player(0, "me", 33), player(3, "Cid", 83)}, {"Ada  100%", "Cid  83%"}},
           Step{nine, {"p1  10%", "p2  20%", "p3  30%", "p4  40%", "p5  50%", "p6  60%", "p7  70%", "p8  80%"}},
       }) {
    s.lobby = protocol::ServerMsg::PlayerList{protocol::GamePhase::Lobby, st.players, 1, 16};
    m.step();
    EXPECT_EQ(shown(), st.rows);
    EXPECT_EQ(displayed(), st.rows.size());
    EXPECT_EQ(root_visible(), !st.rows.empty());
  }
  EXPECT_EQ(fill(0), ui::percent(10));
  // A player who leaves: the rows close up, the last one hides but keeps its text.
  s.lobby->players = {player(1, "Ada", 100), player(0, "me", 33)};
  m.step();
  EXPECT_EQ(shown(), std::vector<std::string>{"Ada  100%"});
  EXPECT_EQ(fill(0), ui::percent(100));
  for (auto [name, t] : m.world().query<const PeerName&, const ui::Text&>())
    if (name.index == 1) {
      EXPECT_EQ(t.value, "p2  20%");
    }
  // Without an own id nobody is shown.
  s.my_id.reset();
  m.step();
  EXPECT_TRUE(shown().empty());
  EXPECT_FALSE(root_visible());
}

}  // namespace
