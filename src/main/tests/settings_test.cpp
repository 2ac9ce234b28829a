// The settings screen end to end, as a signed-in player uses it: the game on
// a virtual X display with a stored account and the web service faked on
// loopback, driven through xdotool at the buttons' places (the same screens
// laid out headless). "Settings", a new player name typed with spaces around
// it, "Graphics" (pictured as it opens), the preset list, "Low", "Back",
// "Controls" and the wheel down it to the camera's keys (pictured), "Back"
// twice: the settings file holds the Low preset with its levels and the
// trimmed name, and the game's next screenshot shows the main menu again.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "graphics/presets.hpp"
#include "kelvo/engine/render/image.hpp"
#include "kelvo/testing/game_run.hpp"
#include "kelvo/testing/gl_render.hpp"
#include "kelvo/testing/loopback_http_server.hpp"
#include "kelvo/testing/picture_census.hpp"
#include "kelvo/testing/x_display.hpp"
#include "x_steps.hpp"
#include "menu_layout.hpp"
#include "net/settings.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using game::settings_ui::ChoiceKind;
using game::settings_ui::SettingsPage;

constexpr unsigned W = 1280, H = 720;

using kelvo::testing::read_picture;

std::optional<net::Settings> read_settings(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  auto settings = net::settings::from_json(s.str());
  return settings ? std::optional(std::move(*settings)) : std::nullopt;
}

std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The web service: the stored account's token is good.
kelvo::testing::HttpReply service(const kelvo::testing::HttpRequestSeen& r) {
  kelvo::testing::HttpReply reply;
  reply.headers = {{"content-type", "application/json"}};
  if (r.target == "/api/players/me") reply.body = R"({"username": "ada"})";
  else reply.status = 404;
  return reply;
}

TEST(SettingsEndToEnd, ThePresetAndANameChosenWithTheMouseAreSavedAndTheMenuComesBack) {
  const auto menu = screens_e2e::main_menu({W, H}, "ada");
  const auto main_page = screens_e2e::settings_screen({W, H}, SettingsPage::Main);
  const auto graphics_page = screens_e2e::settings_screen({W, H}, SettingsPage::Graphics);
  const auto preset_open = screens_e2e::settings_screen({W, H}, SettingsPage::Graphics, ChoiceKind::Preset);
  const auto settings_button = menu.button("Settings");
  const auto field = main_page.button("field");
  const auto graphics_button = main_page.button("Graphics");
  const auto main_back = main_page.button("Back");
  const auto preset = graphics_page.button("choice:0");
  const auto low = preset_open.button("option:0:1");
  const auto graphics_back = preset_open.button("Back");
  const auto controls_button = main_page.button("Controls");
  const auto controls_back = screens_e2e::settings_screen({W, H}, SettingsPage::Controls).button("Back");
  for (const auto& at :
       {settings_button, field, graphics_button, main_back, preset, low, graphics_back, controls_button, controls_back})
    ASSERT_TRUE(at);

  kelvo::testing::LoopbackHttpServer web{service};
  kelvo::testing::XDisplay x(W, H);
  ASSERT_TRUE(x.ready()) << x.ready().error().chain();
  auto env = x.game_env();
  env["KELVO_API_URL"] = web.url();
  kelvo::testing::GameRun game({.args = {"--windowed"}, .env = env});
  ASSERT_TRUE(game.ready()) << game.ready().error().chain();
  const fs::path config = game.folder() / "config/kelvo/kelvo-game";
  fs::create_directories(config);
  std::ofstream(config / "account.json") << R"({"token": "tok", "username": "ada"})";
  const fs::path first_shot = game.folder() / "screenshots" / "kelvo-000.png";
  const fs::path graphics_shot = game.folder() / "screenshots" / "kelvo-001.png";
  const fs::path picked_shot = game.folder() / "screenshots" / "kelvo-002.png";
  const fs::path controls_shot = game.folder() / "screenshots" / "kelvo-003.png";
  const fs::path shot = game.folder() / "screenshots" / "kelvo-004.png";

  game_steps::XSteps steps(x);
  int& step = steps.step;
  std::string& failure = steps.failure;
  auto act = [&](const std::vector<std::vector<std::string>>& commands) { steps.act(commands); };
  std::string window;
  // A press held as a hand holds it (over a frame): a button acts on being
  // pressed, which a press and release within one frame never shows.
  auto click = [&](const std::optional<glm::vec2>& at) {
    return std::vector<std::vector<std::string>>{
        {"mousemove", "--window", window, fmt::format("{:.0f}", at->x), fmt::format("{:.0f}", at->y)},
        {"mousedown", "1"},
        {"sleep", "0.6"},
        {"mouseup", "1"}};
  };
  // The game under the sanitizers draws a few frames a second: each press
  // gets its frames before the next one comes.
  auto settled = [&] { return std::chrono::steady_clock::now() - steps.since > 2s; };
  auto then = [](std::vector<std::vector<std::string>> a, const std::vector<std::vector<std::string>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const kelvo::testing::GameResult r = game.run([&](const kelvo::testing::GameRun& g) {
    const std::string log = g.log();
    switch (step) {
      case 0: {
        // The menu as it stands once the account's check has come back.
        bool checked = false;
        for (const auto& q : web.requests()) checked = checked || q.target == "/api/players/me";
        if (!log.contains("[stato] MainMenu") || !checked) return false;
        auto found = x.xdotool({"search", "--name", "^Kelvo Dawn$"});
        if (!found || found->empty()) return false;
        window = found->substr(0, found->find('\n'));
        std::this_thread::sleep_for(1s);
        act({{"mousemove", "--window", window, "5", "5"}, {"key", "F12"}});
        break;
      }
      case 1:
        if (!read_picture(first_shot)) return false;
        act(click(settings_button));
        break;
      case 2:
        if (!log.contains("[stato] Settings")) {
          // A click that came while the menu was being rebuilt: again.
          if (std::chrono::steady_clock::now() - steps.since > 5s) {
            --step;
            act(click(settings_button));
          }
          return false;
        }
        if (!settled()) return false;
        // The field holds the stored name: take it away, then type the new one.
        act(then(click(field), {{"key", "--repeat", "8", "--delay", "120", "BackSpace"},
                                {"type", "--delay", "120", "  Bea  "}}));
        break;
      case 3:
        if (!settled()) return false;
        act(click(graphics_button));
        break;
      case 4:
        if (!settled()) return false;
        // The page as it opens, the pointer off its rows.
        act({{"mousemove", "--window", window, "5", "5"}, {"key", "F12"}});
        break;
      case 5:
        if (!read_picture(graphics_shot) || !settled()) return false;
        act(click(preset));
        break;
      case 6:
        if (!settled()) return false;
        act(then(click(low), {{"key", "F12"}}));
        break;
      case 7: {
        const auto saved = read_settings(config / "settings.json");
        if (!saved || saved->graphics.preset != net::GraphicsPreset::Low || !read_picture(picked_shot) || !settled())
          return false;
        act(click(graphics_back));
        break;
      }
      case 8:
        if (!settled()) return false;
        act(click(controls_button));
        break;
      case 9:
        if (!settled()) return false;
        // The wheel turned down the page to the camera's keys, a notch at a
        // time as a hand turns it.
        act({{"mousemove", "--window", window, fmt::format("{:.0f}", W / 2.0f), fmt::format("{:.0f}", H / 2.0f)},
             {"click", "--repeat", "26", "--delay", "150", "5"},
             {"sleep", "1.5"},
             {"mousemove", "--window", window, "5", "5"},
             {"key", "F12"}});
        break;
      case 10:
        if (!read_picture(controls_shot) || !settled()) return false;
        act(click(controls_back));
        break;
      case 11:
        if (!settled()) return false;
        act(click(main_back));
        break;
      case 12:
        if (count(log, "[stato] MainMenu") < 2) return false;
        act({{"mousemove", "--window", window, "5", "5"}, {"key", "F12"}});
        break;
      default: return read_picture(shot).has_value();
    }
    return !failure.empty();
  });
  std::ofstream(fs::path(KELVO_BINARY_DIR) / "settings_e2e.log") << r.log;
  if (auto menu_shot = read_picture(first_shot)) EXPECT_TRUE(kelvo::testing::keep_picture(*menu_shot, "settings-e2e-menu"));
  if (auto page = read_picture(graphics_shot))
    EXPECT_TRUE(kelvo::testing::keep_picture(*page, "settings-e2e-graphics-opened"));
  if (auto picked = read_picture(picked_shot)) EXPECT_TRUE(kelvo::testing::keep_picture(*picked, "settings-e2e-low-picked"));
  if (auto page = read_picture(controls_shot))
    EXPECT_TRUE(kelvo::testing::keep_picture(*page, "settings-e2e-controls-scrolled"));
  ASSERT_TRUE(failure.empty()) << failure << "\n" << r.log;
  ASSERT_TRUE(r.done) << "stuck at step " << step << "\n" << r.log;

  const auto saved = read_settings(config / "settings.json");
  ASSERT_TRUE(saved);
  net::GraphicsConfig low_levels = saved->graphics;
  graphics::apply_preset(low_levels, net::GraphicsPreset::Low);
  EXPECT_EQ(saved->graphics, low_levels) << "the Low preset with its levels";
  EXPECT_EQ(saved->player_name, "Bea") << "saved trimmed";

  auto picture = read_picture(shot);
  ASSERT_TRUE(picture);
  EXPECT_TRUE(kelvo::testing::keep_picture(*picture, "settings-e2e-back-in-the-menu"));
  // The main menu's panel again: its title row and its buttons, not the
  // settings screen's wider panel.
  const auto at = [&](glm::vec2 p) {
    const auto px = picture->pixel_rgba8(static_cast<std::uint32_t>(p.x), static_cast<std::uint32_t>(p.y));
    return (px[0] * 3 + px[1] * 6 + px[2]) / 10;
  };
  EXPECT_GT(at({(menu.panel.min.x + menu.panel.max.x) / 2, menu.panel.min.y + 6}), 150);
  EXPECT_LT(at({menu.panel.min.x - 60, H / 2.0f}), 150) << "the backdrop beside the menu's narrower panel";
}

}  // namespace
