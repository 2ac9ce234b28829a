// Where a window goes on its display: never larger than the part of the
// screen a window may take, and centred there, so that no edge of it lies
// off the screen.

#include <gtest/gtest.h>

#include "kelvo/engine/window/window.hpp"

namespace engine::window {
namespace {

TEST(WindowFit, TheWindowFitsTheUsableAreaAndIsCentredInIt) {
  struct Case {
    const char* name;
    glm::uvec2 size;
    DisplayBounds usable;
    WindowPlace want;
  } cases[] = {
      // SDL alone put this one at -240, -110.
      {"the first window on a small screen", {1280, 720}, {{0, 0}, {800, 500}}, {{0, 0}, {800, 500}}},
      {"a window that fits", {1280, 720}, {{0, 0}, {1920, 1080}}, {{320, 180}, {1280, 720}}},
      {"a desktop panel on top", {1280, 720}, {{0, 32}, {1366, 736}}, {{43, 40}, {1280, 720}}},
      {"too tall only", {1280, 720}, {{0, 0}, {1366, 680}}, {{43, 0}, {1280, 680}}},
      {"too wide only", {1920, 600}, {{0, 0}, {1600, 900}}, {{0, 150}, {1600, 600}}},
      {"a second display right of the first", {2560, 1440}, {{1920, 0}, {1920, 1050}}, {{1920, 0}, {1920, 1050}}},
      {"a display left of the first", {800, 600}, {{-1280, 0}, {1280, 1024}}, {{-1040, 212}, {800, 600}}},
      {"an odd difference rounds towards the top left", {801, 601}, {{0, 0}, {1024, 768}}, {{111, 83}, {801, 601}}},
      {"an area nobody told: the size as asked", {1280, 720}, {{0, 0}, {0, 0}}, {{0, 0}, {1280, 720}}},
      {"no size: a pixel", {0, 0}, {{0, 0}, {800, 500}}, {{399, 249}, {1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowPlace got = fit_to_display(c.size, c.usable);
    EXPECT_EQ(got, c.want) << got.position.x << "," << got.position.y << " " << got.size.x << "x" << got.size.y;
    if (c.usable.size.x == 0) continue;
    // Wholly on the usable area.
    EXPECT_GE(got.position.x, c.usable.origin.x);
    EXPECT_GE(got.position.y, c.usable.origin.y);
    EXPECT_LE(got.position.x + static_cast<int>(got.size.x), c.usable.origin.x + static_cast<int>(c.usable.size.x));
    EXPECT_LE(got.position.y + static_cast<int>(got.size.y), c.usable.origin.y + static_cast<int>(c.usable.size.y));
  }
}

}  // namespace
}  // namespace engine::window
