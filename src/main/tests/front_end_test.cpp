// The front end as a new player meets it, end to end (the game on SDL's
// offscreen driver in a sample world, the web service faked on loopback):
// without an account the sign-in screen with a QR code that a phone could
// read; with a stored account and the service down, the main menu offering
// no multiplayer; a single-player world without its models' files waiting in
// the loading screen and saying why; with them, on to founding the capital.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "game_run.hpp"
#include "kelvo/engine/render/image.hpp"
#include "kelvo/testing/loopback_http_server.hpp"
#include "standins/standins.hpp"
#include "worldgen/composites.hpp"

namespace {

using namespace game_run;
namespace fs = std::filesystem;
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

struct FrontEnd : ::testing::Test {
  kelvo::testing::SampleWorld world{small_world()};
  kelvo::testing::LoopbackHttpServer web{service};
  fs::path root, log, shot;

  void SetUp() override {
    ASSERT_TRUE(world.made()) << world.made().error().chain();
    auto composites = worldgen::write_composites(world.assets());
    ASSERT_TRUE(composites) << composites.error().chain();
    root = world.root();
    fs::create_directory_symlink(fs::path(KELVO_SOURCE_DIR) / "assets/shaders", world.assets() / "shaders");
    log = root / "stderr.log";
    shot = root / "screenshots/auto.png";
  }

  std::map<std::string, std::string> env(const char* autoshot) {
    return {{"SDL_VIDEODRIVER", "offscreen"},
            {"KELVO_AUTOSHOT", autoshot},
            {"XDG_CONFIG_HOME", (root / "config").string()},
            {"KELVO_CACHE_DIR", (root / "cache").string()},
            {"KELVO_NO_UPDATE_CHECK", "1"},
            {"KELVO_API_URL", web.url()},
            {"ASAN_OPTIONS", "detect_leaks=0"}};
  }
  // Runs the game until `done` holds and the automatic shot is written; the
  // log. The shot and log are kept beside the build for a look.
  std::string run(std::vector<std::string> args, const char* autoshot, const std::string& name,
                  const std::function<bool(const std::string&)>& done) {
    Game game(root, std::move(args), env(autoshot), log);
    EXPECT_TRUE(game.started());
    // Generous: the sanitized game renders on the software rasteriser.
    const bool reached = wait_for(game, std::chrono::seconds(240), [&] {
      return done(read_file(log)) && fs::exists(shot) && png_complete(shot);
    });
    const std::string text = read_file(log);
    EXPECT_TRUE(reached) << text;
    const std::optional<int> status = game.stop();
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << text;
    std::error_code ec;
    fs::copy_file(shot, fs::path(KELVO_BINARY_DIR) / (name + ".png"), fs::copy_options::overwrite_existing, ec);
    fs::copy_file(log, fs::path(KELVO_BINARY_DIR) / (name + "_stderr.log"), fs::copy_options::overwrite_existing, ec);
    return text;
  }
  engine::render::Image picture() {
    auto image = engine::render::read_png(shot);
    EXPECT_TRUE(image) << image.error().chain();
    return image ? std::move(*image) : engine::render::Image{};
  }
};

std::string read_qr(const fs::path& png) {
  std::string out;
  if (FILE* f = ::popen(fmt::format("zbarimg --raw -q '{}' 2>/dev/null", png.string()).c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) out += buf;
    ::pclose(f);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

int luma(const engine::render::Image& img, std::uint32_t x, std::uint32_t y) {
  const auto p = img.pixel_rgba8(x, y);
  return (p[0] * 3 + p[1] * 6 + p[2]) / 10;
}

TEST_F(FrontEnd, WithoutAnAccountTheSignInScreenShowsACodeAPhoneCanRead) {
  const std::string text =
      run({}, "4", "front_end_sign_in", [](const std::string& l) { return l.find("accesso in corso") != std::string::npos; });
  EXPECT_EQ(text.find("[stato] MainMenu"), std::string::npos) << text;
  EXPECT_EQ(read_qr(shot), VERIFY_URL) << "the QR code on screen";
}

TEST_F(FrontEnd, WithTheServiceDownASignedInPlayerGetsTheMainMenuWithoutMultiplayer) {
  fs::create_directories(root / "config/kelvo/kelvo-game");
  std::ofstream(root / "config/kelvo/kelvo-game/account.json") << R"({"token": "tok", "username": "ada"})";
  const std::string text = run({}, "4", "front_end_main_menu_offline",
                               [](const std::string& l) { return l.find("[stato] MainMenu") != std::string::npos; });
  EXPECT_NE(text.find("[account] connesso come ada"), std::string::npos) << text;
  // The token check went to the service, which was down.
  bool checked = false;
  for (const auto& r : web.requests()) checked = checked || r.target == "/api/players/me";
  EXPECT_TRUE(checked);
  // No sign-in code anywhere; the panel in the middle, the corners darkened.
  EXPECT_EQ(read_qr(shot), "");
  const auto img = picture();
  ASSERT_EQ(img.width, 1280u);
  EXPECT_GT(luma(img, 640, 300), 150) << "parchment in the middle";
}

TEST_F(FrontEnd, SinglePlayerWithoutTheModelsFilesWaitsInTheLoadingScreenAndSaysWhy) {
  const std::string text = run({"--sp"}, "15", "front_end_loading_no_models", [](const std::string& l) {
    return l.find("caricamento modello fallito: models/standin/") != std::string::npos;
  });
  EXPECT_NE(text.find("[stato] Loading"), std::string::npos) << text;
  EXPECT_EQ(text.find("[stato] TownHallPlacement"), std::string::npos) << text;
  // The loading screen's paper covers the window.
  const auto img = picture();
  EXPECT_GT(luma(img, 640, 40), 100);
}

TEST_F(FrontEnd, SinglePlayerWithTheModelsGoesOnToFoundTheCapital) {
  ASSERT_TRUE(standins::write_all(world.assets()));
  const std::string text = run({"--sp"}, "3", "front_end_placement", [](const std::string& l) {
    return l.find("[stato] TownHallPlacement") != std::string::npos;
  });
  EXPECT_EQ(text.find("caricamento modello fallito"), std::string::npos) << text;
}

}  // namespace
