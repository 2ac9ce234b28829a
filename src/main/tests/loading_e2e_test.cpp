// The loading screen with another player, end to end: `kelvo-dawn --sp` on
// its first start (an empty cache: the server prepares the world's
// navigation, so the screen stands some seconds) on a virtual X display,
// and, while it connects, a second player joins the same single-player
// server from this test and reports 40 % of its own loading. The game's
// screenshot (F12) of the loading screen shows the panel of the other
// players in the top right corner, with the second player's name, share and
// bar; alone the panel stays hidden, as before.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "kelvo/engine/render/image.hpp"
#include "kelvo/testing/game_run.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "kelvo/testing/picture_census.hpp"
#include "kelvo/testing/protocol_client.hpp"
#include "kelvo/testing/quic.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "kelvo/testing/x_display.hpp"
#include "x_steps.hpp"

namespace {

namespace fs = std::filesystem;
using kelvo::testing::read_picture;

constexpr unsigned W = 1280, H = 720;

const std::regex LOCAL_SERVER(R"(server locale su 127\.0\.0\.1:(\d+))");

TEST(LoadingEndToEnd, AnotherPlayerJoiningShowsInThePanelOfTheOtherPlayers) {
  kelvo::testing::XDisplay x(W, H);
  ASSERT_TRUE(x.ready()) << x.ready().error().chain();
  // A player's first start: nothing derived from the world yet.
  kelvo::testing::TempDir cache("kelvo-first-start-cache");
  auto env = x.game_env();
  env["KELVO_CACHE_DIR"] = cache.path().string();
  kelvo::testing::GameRun game({.args = {"--sp", "--windowed"}, .env = env});
  ASSERT_TRUE(game.ready()) << game.ready().error().chain();
  auto net = kelvo::testing::ClientNet::create();
  ASSERT_TRUE(net) << net.error().chain();
  std::optional<kelvo::testing::TestClient> ada;
  std::string failure;
  game_steps::Player steps(x, game.folder() / "screenshots");
  int shot = -1;
  // The panel 16 from the top and right, 210 wide: its paper, brighter than
  // the page under it, and the amber of the other player's bar in it.
  auto panel = [](const engine::render::Image& picture) {
    int paper = 0, amber = 0;
    for (unsigned y = 16; y < 90; ++y)
      for (unsigned px = W - 16 - 210; px < W - 16; ++px) {
        const auto c = picture.pixel_rgba8(px, y);
        paper += c[0] > 215 && c[1] > 190 ? 1 : 0;
        amber += c[0] > 150 && c[1] > 100 && c[1] < 150 && c[2] < 80 ? 1 : 0;
      }
    return std::pair{paper, amber};
  };
  auto shows_ada = [&](const engine::render::Image& picture) {
    const auto [paper, amber] = panel(picture);
    return paper > 3000 && amber > 60;
  };

  const kelvo::testing::GameResult r = game.run([&](const kelvo::testing::GameRun& g) {
    const std::string log = g.log();
    switch (steps.step) {
      case 0: {
        std::smatch m;
        if (!std::regex_search(log, m, LOCAL_SERVER)) return false;
        const auto port = static_cast<std::uint16_t>(std::stoi(m[1].str()));
        auto c = kelvo::testing::TestClient::connect(**net, kelvo::testing::loopback(port));
        if (!c) {
          failure = c.error().chain();
          return true;
        }
        ada.emplace(std::move(*c));
        auto joined = ada->join_welcome(kelvo::testing::join_as(2, "Ada"));
        if (!joined) {
          failure = joined.error().chain();
          return true;
        }
        if (auto s = ada->send(protocol::ClientMsg{protocol::ClientMsg::LoadingProgress{40}}); !s) {
          failure = s.error().chain();
          return true;
        }
        ++steps.step;
        return false;
      }
      case 1:
        if (!log.contains("[stato] Loading") || !steps.find_window()) return false;
        shot = steps.act({steps.to(640, 600)});
        break;
      default: {
        // Pictures of the loading screen until the game shows Ada's row in
        // it, as a player watches it come.
        const auto seen = steps.picture(shot);
        if (!seen) return false;
        if (shows_ada(*seen) || log.contains("[stato] TownHallPlacement")) return true;
        shot = steps.look();
        return false;
      }
    }
    return !steps.failure.empty();
  });
  std::ofstream(fs::path(KELVO_BINARY_DIR) / "loading_e2e.log") << r.log;
  ASSERT_TRUE(failure.empty()) << failure << "\n" << r.log;
  ASSERT_TRUE(steps.failure.empty()) << steps.failure << "\n" << r.log;
  ASSERT_TRUE(r.done) << "stuck at step " << steps.step << "\n" << r.log;
  const auto taken = r.log.find(fmt::format("screenshot -> screenshots/kelvo-{:03}.png", shot));
  ASSERT_NE(taken, std::string::npos) << r.log;
  EXPECT_LT(taken, r.log.find("[stato] TownHallPlacement")) << "the picture came after the loading screen\n" << r.log;

  auto picture = steps.picture(shot);
  ASSERT_TRUE(picture);
  ASSERT_EQ(picture->width, W);
  EXPECT_TRUE(kelvo::testing::keep_picture(*picture, "loading-e2e-other-player"));
  const auto [paper, amber] = panel(*picture);
  EXPECT_GT(paper, 3000) << "the panel of the other players";
  EXPECT_GT(amber, 60) << "the other player's bar, at 40 %";
}

}  // namespace
