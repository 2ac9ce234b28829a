// The unattended picture and exit: their delays, their independence, and a
// picture requested once.

#include <chrono>
#include <map>

#include <gtest/gtest.h>

#include "editor/autoshot.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "kelvo/testing/temp_dir.hpp"

namespace composite_editor {
namespace {
using namespace std::chrono_literals;

// A number is raised to a floor, 1 s for the picture and 2 s for the exit; text that doesn't read
// as a number gives 6 s and 10 s. "0.2" thus becomes 1 and 2, "4.5" passes through for both, and "
// 3" counts as text because of its leading blank.
TEST(EditorAutoshot, DelaysHaveTheirFloorsAndTheirDefaults) {
  struct Case {
    const char* value;
    double capture, exit;
  };
  for (const Case c : {Case{"0.2", 1.0, 2.0}, Case{"0", 1.0, 2.0}, Case{"-3", 1.0, 2.0}, Case{"soon", 6.0, 10.0},
                       Case{"", 6.0, 10.0}, Case{"4.5", 4.5, 4.5}, Case{"30", 30.0, 30.0}, Case{" 3", 6.0, 10.0}}) {
    EXPECT_EQ(autoshot_capture_delay(c.value), c.capture) << c.value;
    EXPECT_EQ(autoshot_exit_delay(c.value), c.exit) << c.value;
  }
}

// The system over a fake clock of 100 ms frames, with its own variables.
struct AutoRun {
  // Declared before the guard and so destroyed after it: the folder outlives the guard. The guard
  // in turn is built before the constructor's body changes the working directory.
  kelvo::testing::TempDir dir;
  kelvo::testing::CwdGuard cwd;
  engine::App app;
  std::map<std::string, std::string> vars;
  std::optional<double> exit_at;  // elapsed seconds of the first exit
  std::vector<double> shots;      // elapsed seconds of each picture request
  explicit AutoRun(std::map<std::string, std::string> v) : vars(std::move(v)) {
    std::filesystem::current_path(dir.path());
    // Looks names up in this run's map instead of the process environment. The lambda holds this
    // object's address, so an AutoRun must stay where it was built.
    app.insert_resource(AutoshotEnv{[this](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    }});
    app.init_resource<engine::render::ScreenshotRequests>();
    app.add_systems(engine::Update, engine::system<autoshot>());
  }
  // Ten frames a second, rounded to the nearest: 5.05 s gives 51 frames, one past the 5 s mark.
  void run_for(double seconds) {
    for (int i = 1; i <= static_cast<int>(seconds * 10.0 + 0.5); ++i) {
      app.update(100ms);
      const double now = app.world().resource<engine::Time>()->elapsed_secs();
      auto* req = app.world().resource_mut<engine::render::ScreenshotRequests>();
      // Requests are counted and cleared after each frame, so one request is one entry and a
      // repeated one shows up as a second.
      for (std::size_t k = 0; k < req->primary_window.size(); ++k) shots.push_back(now);
      req->primary_window.clear();
      // The exit is taken every frame, but only the first time is kept.
      if (app.take_exit() && !exit_at) exit_at = now;
    }
  }
};

TEST(EditorAutoshot, PictureAndExitAtTheirOwnTimes) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> vars;
    std::optional<double> shot_after;  // the first frame past this time
    std::optional<double> exit_after;
  };
  const Case cases[] = {
      {"0.2 captures after 1 s", {{"KELVO_AUTOSHOT", "0.2"}}, 1.0, std::nullopt},
      {"a word captures after 6 s", {{"KELVO_AUTOSHOT", "later"}}, 6.0, std::nullopt},
      {"exit 0 after 2 s without a picture", {{"KELVO_AUTOEXIT", "0"}}, std::nullopt, 2.0},
      {"exit at 5 before a picture due at 30", {{"KELVO_AUTOSHOT", "30"}, {"KELVO_AUTOEXIT", "5"}}, std::nullopt, 5.0},
      {"both words", {{"KELVO_AUTOSHOT", "x"}, {"KELVO_AUTOEXIT", "y"}}, 6.0, 10.0},
      {"neither", {}, std::nullopt, std::nullopt},
  };
  // Runs without an expected exit last 12 s, past the longest default of 10 s, so a stray picture
  // or exit would show.
  for (const Case& c : cases) {
    AutoRun r(c.vars);
    kelvo::testing::LogCapture log("kelvo_game::plugins::composite_editor");
    // Stop where an exit would: a run past its exit never gets further.
    r.run_for(c.exit_after ? *c.exit_after + 0.05 : 12.0);
    if (c.shot_after) {
      ASSERT_EQ(r.shots.size(), 1u) << c.what;
      // The event falls on the first frame past its delay, at most 0.1 s late; the bound of 0.15
      // leaves half a frame for rounding in the clock.
      EXPECT_GT(r.shots[0], *c.shot_after) << c.what;
      EXPECT_LT(r.shots[0], *c.shot_after + 0.15) << c.what;
      EXPECT_EQ(log.count("autoshot -> screenshots/composite-editor.png"), 1u) << c.what;
      EXPECT_TRUE(std::filesystem::is_directory(r.dir / "screenshots")) << c.what;
    } else {
      EXPECT_TRUE(r.shots.empty()) << c.what;
    }
    if (c.exit_after) {
      ASSERT_TRUE(r.exit_at) << c.what;
      EXPECT_GT(*r.exit_at, *c.exit_after) << c.what;
      EXPECT_LT(*r.exit_at, *c.exit_after + 0.15) << c.what;
    } else {
      EXPECT_FALSE(r.exit_at) << c.what;
    }
  }
}

}  // namespace
}  // namespace composite_editor
