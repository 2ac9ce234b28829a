#include <gtest/gtest.h>

#include <fstream>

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
    std::uint32_t next;
  };
  const Case cases[] = {
      {"no folder", {}, 0},
      {"gaps and other files",
       {"kelvo-007.png", "kelvo-012.png", "kelvo-abc.png", "kelvo-.png", "kelvo-3.jpg", "auto.png", "kelvo-99a.png"},
       13},
      {"four digits after three", {"kelvo-999.png", "kelvo-1000.png"}, 1001},
      {"the last number there is", {"kelvo-4294967295.png", "kelvo-99999999999.png"}, 4294967295u},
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

}  // namespace
