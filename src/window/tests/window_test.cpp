#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "kelvo/base/file.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "window/icon.hpp"
#include "window/screenshot.hpp"

namespace {

TEST(WindowIcon, EmbeddedPngDecodesTo256SquareRgba) {
  auto icon = window_icon::decode_icon(window_icon::icon_png());
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 256u);
  EXPECT_EQ(icon->height, 256u);
  EXPECT_EQ(icon->rgba.size(), 256u * 256u * 4u);
  EXPECT_EQ(icon->rgba[3], 0);  // transparent corner
  const std::uint8_t junk[] = {1, 2, 3};
  EXPECT_FALSE(window_icon::decode_icon(junk));
}

// The one WARN line whenever the system's icon stays: bytes that do not
// decode, or an icon the window system refuses.
TEST(WindowIcon, AnIconThatCannotBeSetIsSaidOnce) {
  struct Case {
    const char* name;
    bool good_png;
    bool refused;
  } cases[] = {{"set", true, false}, {"refused by the window system", true, true}, {"not a PNG", false, false}};
  const std::uint8_t junk[] = {1, 2, 3};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kelvo::testing::LogCapture log("kelvo_game::plugins::window_icon");
    int calls = 0;
    const auto icon = window_icon::install_icon(
        c.good_png ? window_icon::icon_png() : std::span<const std::uint8_t>(junk),
        [&](const engine::window::WindowIcon& i) -> kelvo::Result<void> {
          ++calls;
          EXPECT_EQ(i.width, 256u);
          if (c.refused) return kelvo::fail("icon surface: out of memory");
          return {};
        });
    EXPECT_EQ(calls, c.good_png ? 1 : 0);
    const bool set = c.good_png && !c.refused;
    EXPECT_EQ(icon.has_value(), set);
    EXPECT_EQ(log.count("warning [icona] PNG della finestra illeggibile: resta l'icona di sistema"), set ? 0u : 1u)
        << log.text();
  }
}

TEST(Screenshot, NamesAndDelays) {
  EXPECT_EQ(screenshot::key_path(0), "screenshots/kelvo-000.png");
  EXPECT_EQ(screenshot::key_path(999), "screenshots/kelvo-999.png");
  EXPECT_EQ(screenshot::key_path(1000), "screenshots/kelvo-1000.png");
  EXPECT_EQ(screenshot::autoshot_delay(""), 6.0);
  EXPECT_EQ(screenshot::autoshot_delay("10"), 10.0);
  EXPECT_EQ(screenshot::autoshot_delay("0.2"), 1.0);
  EXPECT_EQ(screenshot::autoshot_delay("-3"), 1.0);
  EXPECT_EQ(screenshot::autoshot_delay("+10"), 10.0);
  EXPECT_EQ(screenshot::autoshot_delay("+-10"), 6.0);
  EXPECT_EQ(screenshot::autoshot_delay("+"), 6.0);
  EXPECT_EQ(screenshot::autoshot_delay(" 10"), 6.0);  // not trimmed
  EXPECT_EQ(screenshot::autoshot_delay("soon"), 6.0);
  // NaN reads as a number, and raised to the floor it is the floor.
  EXPECT_EQ(screenshot::autoshot_delay("nan"), 1.0);
  EXPECT_EQ(screenshot::autoshot_delay("NaN"), 1.0);
  EXPECT_EQ(screenshot::autoshot_delay("nan(1)"), 6.0);
  EXPECT_EQ(screenshot::env_delay("nan", 10.0, 2.0), 2.0);
}

TEST(Screenshot, KeyPressesCountAndHoldingTakesOne) {
  kelvo::testing::TempDir dir;
  kelvo::testing::CwdGuard cwd;
  std::filesystem::current_path(dir.path());
  engine::App app;
  app.insert_resource(input::InputState{});
  app.insert_resource(camera::OrbitCam{});
  app.insert_resource(engine::render::ScreenshotRequests{});
  app.add_plugins(screenshot::ScreenshotPlugin{});
  auto press = [&](bool just) {
    auto* s = app.world().resource_mut<input::InputState>();
    s->just_pressed.clear();
    if (just) s->just_pressed.insert(input::InputAction::screenshot);
    app.update(std::chrono::milliseconds(16));
  };
  press(true);
  press(true);
  press(false);  // held: not newly pressed
  const auto& req = app.world().resource<engine::render::ScreenshotRequests>()->primary_window;
  ASSERT_EQ(req.size(), 2u);
  EXPECT_EQ(req[0], "screenshots/kelvo-000.png");
  EXPECT_EQ(req[1], "screenshots/kelvo-001.png");
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "screenshots"));
}

// A new run numbers its pictures on from the highest one an earlier run left,
// whatever else the folder holds.
TEST(Screenshot, ARunNeverWritesOverTheLastRunsPictures) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::optional<std::uint32_t> next;
  };
  const Case cases[] = {
      {"no folder", {}, 0},
      {"gaps and other files",
       {"kelvo-007.png", "kelvo-012.png", "kelvo-abc.png", "kelvo-.png", "kelvo-3.jpg", "auto.png", "kelvo-99a.png"},
       13},
      {"four digits after three", {"kelvo-999.png", "kelvo-1000.png"}, 1001},
      {"the one before the last", {"kelvo-4294967294.png"}, 4294967295u},
      {"the last number there is", {"kelvo-4294967295.png"}, std::nullopt},
      {"past the last number", {"kelvo-007.png", "kelvo-99999999999.png"}, std::nullopt},
      {"past what any number holds", {"kelvo-123456789012345678901234567890.png"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kelvo::testing::TempDir dir;
    if (!c.files.empty()) std::filesystem::create_directory(dir / "shots");
    for (const std::string& f : c.files) std::ofstream(dir / "shots" / f) << "png";
    EXPECT_EQ(screenshot::next_key_number(dir / "shots"), c.next);
  }

  kelvo::testing::TempDir dir;
  kelvo::testing::CwdGuard cwd;
  std::filesystem::current_path(dir.path());
  std::filesystem::create_directory("screenshots");
  for (const char* earlier : {"screenshots/kelvo-000.png", "screenshots/kelvo-001.png"}) std::ofstream(earlier) << "png";
  engine::App app;
  app.insert_resource(input::InputState{});
  app.insert_resource(camera::OrbitCam{});
  app.insert_resource(engine::render::ScreenshotRequests{});
  app.add_plugins(screenshot::ScreenshotPlugin{});
  for (int i = 0; i < 2; ++i) {
    auto* s = app.world().resource_mut<input::InputState>();
    s->just_pressed = {input::InputAction::screenshot};
    app.update(std::chrono::milliseconds(16));
  }
  EXPECT_EQ(app.world().resource<engine::render::ScreenshotRequests>()->primary_window,
            (std::vector<std::filesystem::path>{"screenshots/kelvo-002.png", "screenshots/kelvo-003.png"}));
}

// A client with the screenshot plugin, in the current directory.
struct Client {
  Client() {
    app.insert_resource(input::InputState{});
    app.insert_resource(camera::OrbitCam{});
    app.insert_resource(engine::render::ScreenshotRequests{});
    app.add_plugins(screenshot::ScreenshotPlugin{});
  }
  // One press of the screenshot key; the path asked for, if any.
  std::optional<std::filesystem::path> press() {
    auto* s = app.world().resource_mut<input::InputState>();
    s->just_pressed = {input::InputAction::screenshot};
    app.update(std::chrono::milliseconds(16));
    s = app.world().resource_mut<input::InputState>();
    s->just_pressed.clear();
    app.update(std::chrono::milliseconds(16));
    auto& asked = app.world().resource_mut<engine::render::ScreenshotRequests>()->primary_window;
    if (asked.empty()) return std::nullopt;
    EXPECT_EQ(asked.size(), 1u);
    const std::filesystem::path p = asked.front();
    asked.clear();
    return p;
  }
  engine::App app;
};

// Each picture is created under a name nobody holds: two clients in one
// folder (the counter of each read once) wrote over each other's pictures,
// and at the top number every press wrote over the last one. Now a clash
// takes the next number, and past the last one the press is refused with a
// log line, until the player makes room.
TEST(Screenshot, EveryPictureGetsANameNobodyHolds) {
  kelvo::testing::TempDir dir;
  kelvo::testing::CwdGuard cwd;
  std::filesystem::current_path(dir.path());
  Client a, b;
  std::vector<std::filesystem::path> got;
  for (Client* c : {&a, &b, &a, &a, &b}) got.push_back(c->press().value_or("none"));
  EXPECT_EQ(got, (std::vector<std::filesystem::path>{"screenshots/kelvo-000.png", "screenshots/kelvo-001.png",
                                                      "screenshots/kelvo-002.png", "screenshots/kelvo-003.png",
                                                      "screenshots/kelvo-004.png"}));
  // The names are held on disk before the renderer writes the pictures.
  for (const auto& p : got) EXPECT_TRUE(std::filesystem::exists(p)) << p;
  // A picture of somebody else's at the next number is passed over.
  std::ofstream("screenshots/kelvo-005.png") << "png";
  EXPECT_EQ(a.press(), std::filesystem::path("screenshots/kelvo-006.png"));
  EXPECT_EQ(kelvo::read_text_file("screenshots/kelvo-005.png").value(), "png");

  // At the top: the last number once, then refused, and the picture there
  // stays as it is.
  std::filesystem::remove_all("screenshots");
  std::filesystem::create_directory("screenshots");
  std::ofstream("screenshots/kelvo-4294967294.png") << "png";
  kelvo::testing::LogCapture log("kelvo_game::plugins::screenshot");
  Client top;
  EXPECT_EQ(top.press(), std::filesystem::path("screenshots/kelvo-4294967295.png"));
  std::ofstream("screenshots/kelvo-4294967295.png") << "last";
  EXPECT_EQ(top.press(), std::nullopt);
  EXPECT_EQ(top.press(), std::nullopt);
  EXPECT_EQ(log.count("warning screenshot non salvato: screenshots/kelvo-4294967295.png è l'ultimo numero"), 2u)
      << log.text();
  EXPECT_EQ(kelvo::read_text_file("screenshots/kelvo-4294967295.png").value(), "last");
  // Room made: the next press starts again from the folder.
  std::filesystem::remove_all("screenshots");
  EXPECT_EQ(top.press(), std::filesystem::path("screenshots/kelvo-000.png"));

  // A folder that cannot be made: refused and told, nothing asked of the renderer.
  std::filesystem::remove_all("screenshots");
  std::ofstream("screenshots") << "a file";
  log.clear();
  Client blocked;
  EXPECT_EQ(blocked.press(), std::nullopt);
  EXPECT_EQ(log.count("warning screenshot non salvato: screenshots/kelvo-000.png: "), 1u) << log.text();
}

}  // namespace
