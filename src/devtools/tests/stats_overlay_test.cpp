// The statistics overlay: byte and count formatting, the /proc readers on
// fixtures (a process name with spaces and brackets among them), the
// processor share and its cap, the overlay text with its domain rows and
// total, the frame-rate log line, and the panel's switch and refresh.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>

#include "devtools/stats_overlay.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "kelvo/testing/temp_dir.hpp"

namespace stats {
namespace {

using namespace std::chrono_literals;

TEST(StatsFormat, BytesInDecimalUnits) {
  const std::pair<double, const char*> cases[] = {
      {0, "0 B"},         {999, "999 B"},         {1000, "1 KB"},         {999'999, "1000 KB"},
      {1'000'000, "1.0 MB"}, {123'456'789, "123.5 MB"}, {1e9, "1.00 GB"}, {2.5e12, "2500.00 GB"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(fmt_bytes(v), want) << v;
}

TEST(StatsFormat, CountsSaturate) {
  const std::pair<double, std::uint64_t> cases[] = {
      {-3.0, 0}, {std::nan(""), 0}, {7.9, 7}, {1e30, std::numeric_limits<std::uint64_t>::max()},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<std::uint64_t>::max()}};
  for (const auto& [v, want] : cases) EXPECT_EQ(to_u64(v), want) << v;
}

TEST(StatsProc, ReadsResidentPagesAndProcessorTicksAfterTheLastBracket) {
  EXPECT_EQ(statm_resident_pages("1234 567 89 1 0 300 0\n"), 567u);
  EXPECT_EQ(statm_resident_pages("garbage"), std::nullopt);
  // pid (comm) state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime ...
  const char* plain = "42 (kelvo-dawn) S 1 42 42 0 -1 4194560 100 0 0 0 250 50 0 0 20 0 12 0 1000 2000 300";
  const char* tricky = "42 (a b) (c) S 1 42 42 0 -1 4194560 100 0 0 0 250 50 0 0 20 0 12 0 1000 2000 300";
  EXPECT_EQ(stat_cpu_ticks(plain), 300u);
  EXPECT_EQ(stat_cpu_ticks(tricky), 300u);
  EXPECT_EQ(stat_cpu_ticks("42 (short) S 1 2"), std::nullopt);
  EXPECT_EQ(stat_cpu_ticks("no brackets"), std::nullopt);
}

TEST(StatsProc, TheProcessorShareIsOfTheWholeMachineAndCappedAt100) {
  struct Case {
    std::uint64_t ticks;
    double seconds;
    float cpus, want;
  };
  const Case cases[] = {
      {50, 0.5, 1, 100},   // one processor fully busy
      {50, 0.5, 4, 25},    // of four
      {400, 0.5, 2, 100},  // above the machine: capped
      {0, 0.0, 1, 100},    // not a number
      {0, 0.5, 8, 0},
  };
  for (const Case& c : cases) EXPECT_NEAR(cpu_percent(c.ticks, 100.0, c.seconds, c.cpus), c.want, 1e-4f) << c.ticks;
}

// What top shows: four and a half processors busy is 450 %, never capped.
TEST(StatsProc, TheShareOfOneProcessorIsUncapped) {
  const std::pair<std::uint64_t, float> cases[] = {{225, 450.0f}, {50, 100.0f}, {0, 0.0f}};
  for (const auto& [ticks, want] : cases) EXPECT_NEAR(cpu_of_one_percent(ticks, 100.0, 0.5), want, 1e-3f) << ticks;
  EXPECT_EQ(cpu_of_one_percent(0, 100.0, 0.0), 0.0f) << "not a number";
}

TEST(StatsText, FillsItsTemplatesAndTheDomainTable) {
  EXPECT_EQ(stats_text(0, 0, ProcStats{}, 0, {}),
            "FPS     0   frame  0.00 ms\n"
            "RAM   0.00 GiB   CPU   0% of 1 CPUs (0% of one)\n"
            "entities        0\n");
  const std::string t =
      stats_text(59.6, 16.789, ProcStats{.ram_bytes = 3ull << 29, .cpu_percent = 12.4f, .cpu_of_one = 198.4f, .cpus = 16},
                 4321, {{"units", 12, 1500, 2e6}, {"veins", 0, 0, 0}, {"averylongdomainname", 3, 999'999, 0}});
  EXPECT_EQ(t,
            "FPS    60   frame 16.79 ms\n"
            "RAM   1.50 GiB   CPU  12% of 16 CPUs (198% of one)\n"
            "entities     4321\n"
            "\n"
            "  domain          N        RAM       VRAM\n"
            "  units            12       2 KB     2.0 MB\n"
            "  veins             0        0 B        0 B\n"
            "  averylongdomainname      3    1000 KB        0 B\n"
            "  = tracciato             1.0 MB     2.0 MB\n");
}

TEST(StatsLog, TheFrameRateLineNeedsTheVariableAndBothFigures) {
  EXPECT_EQ(fps_log_line("1", 59.96, 16.6789), "[perf] FPS 60.0  frame 16.68 ms");
  EXPECT_EQ(fps_log_line("yes", 30.0, 33.3333), "[perf] FPS 30.0  frame 33.33 ms");
  for (const auto& env : {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{"0"}})
    EXPECT_EQ(fps_log_line(env, 60.0, 16.0), std::nullopt);
  EXPECT_EQ(fps_log_line("1", std::nullopt, 16.0), std::nullopt);
  EXPECT_EQ(fps_log_line("1", 60.0, std::nullopt), std::nullopt);
}

// The plugin with the frame clock driven by hand and /proc fixtures.
struct StatsApp {
  engine::App app;
  engine::World& w = app.world();
  kelvo::testing::TempDir proc{"kelvo-stats-proc"};
  StatsApp() {
    app.add_plugins(StatsPlugin{});
    w.resource_mut<ProcSampler>()->proc_dir = proc.path();
    w.resource_mut<ProcSampler>()->cpu_count = 2.0f;
    write_proc(1000, 0);
    app.update(16ms);
  }
  void write_proc(std::uint64_t pages, std::uint64_t ticks) {
    std::ofstream(proc.path() / "statm") << "5000 " << pages << " 10 1 0 100 0\n";
    std::ofstream(proc.path() / "stat") << "7 (x) R 1 7 7 0 -1 0 0 0 0 0 " << ticks << " 0 0 0 20 0 1 0 1 2 3\n";
  }
  void command(game::ConsoleCommand c) { w.resource_mut<engine::Messages<game::ConsoleCommand>>()->write(std::move(c)); }
  std::string text() {
    for (auto [t, tag] : w.query<const engine::ui::Text&, const StatsText&>()) return t.value;
    return "?";
  }
  engine::Visibility visibility() {
    for (auto [v, tag] : w.query<const engine::Visibility&, const StatsRoot&>()) return v;
    return engine::Visibility::Inherited;
  }
};

TEST(StatsOverlayPlugin, SwitchesWithTheConsoleWordAndRefreshesOnlyWhileShown) {
  StatsApp s;
  EXPECT_EQ(s.visibility(), engine::Visibility::Hidden);
  EXPECT_EQ(s.text(), "");
  s.command({game::ConsoleCommand::Stats{}});
  s.app.update(16ms);
  EXPECT_EQ(s.visibility(), engine::Visibility::Visible);
  EXPECT_TRUE(s.text().starts_with("FPS    ")) << s.text();
  EXPECT_NE(s.text().find("entities "), std::string::npos);
  // Two in one frame leave it as it was.
  s.command({game::ConsoleCommand::Stats{}});
  s.command({game::ConsoleCommand::Stats{}});
  s.app.update(16ms);
  EXPECT_EQ(s.visibility(), engine::Visibility::Visible);
  // Hidden: the text keeps its content.
  s.command({game::ConsoleCommand::Stats{}});
  s.app.update(16ms);
  EXPECT_EQ(s.visibility(), engine::Visibility::Hidden);
  const std::string kept = s.text();
  // Another kind of command changes nothing.
  s.command({game::ConsoleCommand::Walkable{}});
  s.app.update(500ms);
  EXPECT_EQ(s.text(), kept);
  EXPECT_EQ(s.visibility(), engine::Visibility::Hidden);
}

// The figures of the overlay and of the log line are one measurement over
// the same frames: after the long first frame of a game and a run of short
// ones, the frame rate times the frame time is one second, in both.
TEST(StatsOverlayPlugin, FrameRateAndFrameTimeAgreeAfterALongFirstFrame) {
  kelvo::testing::ScopedEnv log_on("KELVO_FPS_LOG", "1");
  kelvo::testing::LogCapture log("kelvo_game::plugins::stats");
  StatsApp s;
  s.app.update(3s);
  for (int i = 0; i < 60; ++i) s.app.update(60ms);
  s.command({game::ConsoleCommand::Stats{}});
  s.app.update(60ms);
  double fps = 0, ms = 0;
  ASSERT_EQ(std::sscanf(s.text().c_str(), "FPS %lf frame %lf ms", &fps, &ms), 2) << s.text();
  // Each figure as printed: the rate without decimals in the overlay.
  EXPECT_NEAR(fps, 1000.0 / ms, 0.5) << s.text();
  bool logged = false;
  for (const std::string& line : log.lines()) {
    double lf = 0, lm = 0;
    const std::size_t at = line.find("[perf] FPS");
    if (at == std::string::npos || std::sscanf(line.c_str() + at, "[perf] FPS %lf frame %lf ms", &lf, &lm) != 2)
      continue;
    logged = true;
    EXPECT_NEAR(lf, 1000.0 / lm, 0.05) << line;
  }
  EXPECT_TRUE(logged);
}

TEST(StatsOverlayPlugin, SamplesTheProcessEveryHalfSecond) {
  StatsApp s;
  s.app.update(500ms);  // the first sample: memory, and the base of the ticks
  const long page = sysconf(_SC_PAGE_SIZE);
  EXPECT_EQ(s.w.resource<ProcStats>()->ram_bytes, 1000u * static_cast<std::uint64_t>(page));
  const long hz = sysconf(_SC_CLK_TCK);
  // A quarter of a second of processor time in half a second, of two processors.
  s.write_proc(2000, static_cast<std::uint64_t>(hz) / 4);
  s.app.update(100ms);
  EXPECT_EQ(s.w.resource<ProcStats>()->ram_bytes, 1000u * static_cast<std::uint64_t>(page)) << "not yet due";
  s.app.update(400ms);
  EXPECT_EQ(s.w.resource<ProcStats>()->ram_bytes, 2000u * static_cast<std::uint64_t>(page));
  EXPECT_NEAR(s.w.resource<ProcStats>()->cpu_percent, 25.0f, 2.0f);
  EXPECT_NEAR(s.w.resource<ProcStats>()->cpu_of_one, 50.0f, 4.0f);
  EXPECT_EQ(s.w.resource<ProcStats>()->cpus, 2u);
  // Unreadable figures keep the last ones.
  std::filesystem::remove(s.proc.path() / "stat");
  s.app.update(500ms);
  EXPECT_EQ(s.w.resource<ProcStats>()->ram_bytes, 2000u * static_cast<std::uint64_t>(page));
}

TEST(StatsOverlayPlugin, ShowsADomainBeforeItsFirstMeasurementAsZeros) {
  StatsApp s;
  register_domain(s.app, "units");
  s.command({game::ConsoleCommand::Stats{}});
  s.app.update(16ms);
  EXPECT_NE(s.text().find("  units             0        0 B        0 B\n"), std::string::npos) << s.text();
  EXPECT_NE(s.text().find("  = tracciato" + std::string(16, ' ') + "0 B        0 B\n"), std::string::npos) << s.text();
}

}  // namespace
}  // namespace stats
