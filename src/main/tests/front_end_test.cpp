// The front end as a new player meets it, end to end (the game on SDL's
// offscreen driver in the test world, the web service faked on loopback):
// without an account the sign-in screen with a QR code that a phone could
// read; with a stored account and the service down, the main menu offering
// no multiplayer; a single-player world without its models' files waiting in
// the loading screen and saying why. (With them the single-player test goes
// on to founding the capital.)

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kelvo/engine/render/image.hpp"
#include "kelvo/testing/game_run.hpp"
#include "kelvo/testing/loopback_http_server.hpp"
#include "kelvo/testing/qr_reader.hpp"

namespace {

namespace fs = std::filesystem;
using kelvo::testing::GameResult;
using kelvo::testing::GameRun;
using kelvo::testing::HttpReply;
using kelvo::testing::HttpRequestSeen;

constexpr const char* VERIFY_URL = "https://kelvo.invalid/link?code=WXYZ-1234";

// The web service: a sign-in code for whoever asks, a poll that stays
// pending, and a token check that answers 503 (the service is down).
HttpReply service(const HttpRequestSeen& r) {
  HttpReply reply;
  reply.headers = {{"content-type", "application/json"}};
  if (r.method == "POST" && r.target == "/api/link/start") {
    reply.body = fmt::format(R"({{"deviceCode": "dev", "userCode": "WXYZ-1234", "verifyUrl": "{}",
                                  "pollIntervalSeconds": 5}})",
                             VERIFY_URL);
  } else if (r.target.starts_with("/api/link/poll")) {
    reply.body = R"({"status": "pending"})";
  } else {
    reply.status = r.target == "/api/players/me" ? 503 : 404;
  }
  return reply;
}

// The shot and the log of a run, kept beside the build for a look.
void keep(const GameResult& r, const std::string& name) {
  std::error_code ec;
  if (!r.screenshot.empty())
    fs::copy_file(r.screenshot, fs::path(KELVO_BINARY_DIR) / (name + ".png"), fs::copy_options::overwrite_existing, ec);
  std::ofstream(fs::path(KELVO_BINARY_DIR) / (name + ".log")) << r.log;
}

engine::render::Image picture(const GameResult& r) {
  auto image = engine::render::read_png(r.screenshot);
  EXPECT_TRUE(image) << image.error().chain();
  return image ? std::move(*image) : engine::render::Image{};
}

int luma(const engine::render::Image& img, std::uint32_t x, std::uint32_t y) {
  const auto p = img.pixel_rgba8(x, y);
  return (p[0] * 3 + p[1] * 6 + p[2]) / 10;
}

struct FrontEnd : ::testing::Test {
  kelvo::testing::LoopbackHttpServer web{service};
};

TEST_F(FrontEnd, WithoutAnAccountTheSignInScreenShowsACodeAPhoneCanRead) {
  // The shot some seconds in: the code comes from the (local) service at once.
  GameRun game({.args = {}, .env = {{"KELVO_AUTOSHOT", "8"}, {"KELVO_API_URL", web.url()}}});
  ASSERT_TRUE(game.ready()) << game.ready().error().chain();
  const GameResult r = game.run(
      [](const GameRun& g) { return g.log().contains("[account] accesso in corso") && g.screenshot_complete(); });
  keep(r, "front_end_sign_in");
  ASSERT_TRUE(r.done) << r.log;
  ASSERT_LT(r.log.find("[account] accesso in corso"), r.log.find("autoshot: cam pos")) << r.log;
  EXPECT_EQ(r.exit_code(), 0) << r.log;
  EXPECT_FALSE(r.log.contains("[stato] MainMenu")) << r.log;
  EXPECT_EQ(kelvo::testing::read_qr_code(r.screenshot), VERIFY_URL) << "the QR code on screen";
}

TEST_F(FrontEnd, WithTheServiceDownASignedInPlayerGetsTheMainMenuWithoutMultiplayer) {
  GameRun game({.args = {}, .env = {{"KELVO_AUTOSHOT", "8"}, {"KELVO_API_URL", web.url()}}});
  ASSERT_TRUE(game.ready()) << game.ready().error().chain();
  fs::create_directories(game.folder() / "config/kelvo/kelvo-game");
  std::ofstream(game.folder() / "config/kelvo/kelvo-game/account.json") << R"({"token": "tok", "username": "ada"})";
  const GameResult r =
      game.run([](const GameRun& g) { return g.log().contains("[stato] MainMenu") && g.screenshot_complete(); });
  keep(r, "front_end_main_menu_offline");
  ASSERT_TRUE(r.done) << r.log;
  EXPECT_EQ(r.exit_code(), 0) << r.log;
  EXPECT_TRUE(r.log.contains("[account] connesso come ada")) << r.log;
  // The token check went to the service, which was down.
  bool checked = false;
  for (const auto& q : web.requests()) checked = checked || q.target == "/api/players/me";
  EXPECT_TRUE(checked);
  // No sign-in code anywhere; the panel's paper in the middle.
  EXPECT_EQ(kelvo::testing::read_qr_code(r.screenshot), "");
  const auto img = picture(r);
  ASSERT_EQ(img.width, 1280u);
  EXPECT_GT(luma(img, 640, 300), 150);
}

// A damaged identity.key (here cut short by a bad disk) is not thrown away:
// it is kept beside the new key, and the main menu tells the player.
TEST_F(FrontEnd, ADamagedIdentityKeyIsKeptAndTheMainMenuSaysSo) {
  GameRun game({.args = {}, .env = {{"KELVO_AUTOSHOT", "8"}, {"KELVO_API_URL", web.url()}}});
  ASSERT_TRUE(game.ready()) << game.ready().error().chain();
  const fs::path config = game.folder() / "config/kelvo/kelvo-game";
  fs::create_directories(config);
  std::ofstream(config / "account.json") << R"({"token": "tok", "username": "ada"})";
  const std::string damaged(20, '\x5a');
  std::ofstream(config / "identity.key", std::ios::binary) << damaged;
  const GameResult r =
      game.run([](const GameRun& g) { return g.log().contains("[stato] MainMenu") && g.screenshot_complete(); });
  keep(r, "front_end_main_menu_damaged_identity");
  ASSERT_TRUE(r.done) << r.log;
  EXPECT_EQ(r.exit_code(), 0) << r.log;
  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(config))
    if (e.path().filename().string().starts_with("identity.key.bad-")) kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 1u) << r.log;
  std::ifstream in(kept[0], std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);
  EXPECT_EQ(fs::file_size(config / "identity.key"), 32u);
  EXPECT_TRUE(r.log.contains("[identity] la chiave di 20 byte non è valida: conservata come " + kept[0].string()))
      << r.log;
  // The notice's danger ink under the title, in the panel's top half, where
  // the undamaged menu has none (its red is the Quit button's, at the bottom).
  const auto img = picture(r);
  ASSERT_EQ(img.width, 1280u);
  std::size_t red = 0;
  for (std::uint32_t y = 150; y < 330; ++y)
    for (std::uint32_t x = 430; x < 850; ++x) {
      const auto p = img.pixel_rgba8(x, y);
      if (p[0] > 120 && p[0] > p[1] + 50 && p[0] > p[2] + 50) ++red;
    }
  EXPECT_GT(red, 200u);
}

// Models that fail to load no longer hold the loading screen (and with it
// every player of the server) for ever: the log names them, the models row
// says which failed, and the game goes on to founding the capital.
TEST_F(FrontEnd, SinglePlayerWithoutTheModelsFilesSaysWhichFailedAndGoesOn) {
  GameRun game({.args = {"--sp"}, .env = {{"KELVO_AUTOSHOT", "12"}}});
  ASSERT_TRUE(game.ready()) << game.ready().error().chain();
  // The installation lost its models folder (the buildings' stand-ins among it).
  fs::remove(game.folder() / "assets/models");
  const GameResult r = game.run([](const GameRun& g) {
    return g.log().contains("[stato] TownHallPlacement") && g.screenshot_complete();
  });
  keep(r, "front_end_loading_no_models");
  ASSERT_TRUE(r.done) << r.log;
  EXPECT_EQ(r.exit_code(), 0) << r.log;
  const auto failed = r.log.find("caricamento modello fallito: models/buildings/");
  ASSERT_NE(failed, std::string::npos) << r.log;
  EXPECT_LT(failed, r.log.find("[stato] TownHallPlacement")) << r.log;
  const auto img = picture(r);
  EXPECT_EQ(img.width, 1280u);
}

}  // namespace
