/*
 * Pins down how diagnostics keep, average and smooth measurements, and how they are fed from a
 * running App. The first tests drive a Diagnostic directly. The later ones add a plugin or a
 * writing system, call update() with a chosen delta, and read the results back from the
 * DiagnosticsStore resource. Measurements are made during update(), so a value must be read after
 * the frame it belongs to.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "kelvo/engine/diagnostics.hpp"

using namespace engine;
using namespace std::chrono_literals;

namespace {

// The expected results follow from the order of the values alone, so the current time will do as
// the stamp.
DiagnosticMeasurement at(double v) { return DiagnosticMeasurement{std::chrono::steady_clock::now(), v}; }

TEST(Diagnostics_, PathHashIsFnv1a) {
  // Reference values of 64-bit FNV-1a.
  EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(fnv1a_64("foobar"), 0x85944171f73967e8ull);
  DiagnosticPath p("domain/units/count");
  EXPECT_EQ(p.hash(), fnv1a_64("domain/units/count"));
  EXPECT_EQ(p.as_str(), "domain/units/count");
}

TEST(Diagnostics_, HistoryIsBoundedAndAveragesSkipNaN) {
  Diagnostic d = Diagnostic(DiagnosticPath("x")).with_max_history_length(3).with_smoothing_factor(0.5);
  // An empty history gives an empty optional, not zero.
  EXPECT_FALSE(d.value());
  EXPECT_FALSE(d.average());
  for (double v : {1.0, 2.0, 3.0, 4.0}) d.add_measurement(at(v));
  EXPECT_EQ(d.history_len(), 3u);
  EXPECT_DOUBLE_EQ(*d.value(), 4.0);
  EXPECT_DOUBLE_EQ(*d.average(), 3.0);  // 2, 3, 4: the oldest left
  // 1 → 1.5 → 2.25 → 3.125 with factor 0.5.
  EXPECT_DOUBLE_EQ(*d.smoothed(), 3.125);
  // With a limit of 3 the NaN still takes a slot and pushes out the 2, leaving 3, 4, NaN. The
  // smoothed value must ignore it, since one NaN mixed in would make every later result NaN.
  d.add_measurement(at(std::nan("")));
  EXPECT_TRUE(std::isnan(*d.value()));
  EXPECT_DOUBLE_EQ(*d.average(), 3.5);  // 3, 4
  EXPECT_DOUBLE_EQ(*d.smoothed(), 3.125);
  d.add_measurement(at(std::nan("")));
  d.add_measurement(at(std::nan("")));
  EXPECT_FALSE(d.average()) << "only NaN left";
  // The history is now NaN, NaN, 10, so the average must recover once a number arrives.
  d.add_measurement(at(10.0));
  EXPECT_DOUBLE_EQ(*d.average(), 10.0);
  d.clear_history();
  EXPECT_EQ(d.history_len(), 0u);
  EXPECT_FALSE(d.smoothed());
}

TEST(Diagnostics_, WriterMeasuresOnlyRegisteredAndEnabledPaths) {
  App app;
  app.add_plugins(DiagnosticsPlugin{});
  auto& store = *app.world().resource_untracked<DiagnosticsStore>();
  const DiagnosticPath on("domain/veins/count"), off("domain/veins/ram"), absent("domain/veins/vram");
  store.add(Diagnostic(on));
  store.add(Diagnostic(off).with_suffix(" B"));
  store.get_mut(off)->is_enabled = false;
  int computed = 0;
  app.add_systems(Update, [&](Diagnostics diagnostics) {
    // The callback returns its own call count, so two frames with one enabled path give 2 both as
    // the count and as the last value.
    for (const DiagnosticPath* p : {&on, &off, &absent}) diagnostics.add_measurement(*p, [&] { return ++computed; });
  });
  app.update(16ms);
  app.update(16ms);
  EXPECT_EQ(computed, 2) << "missing or disabled paths are never computed";
  EXPECT_EQ(store.get(on)->history_len(), 2u);
  EXPECT_DOUBLE_EQ(*store.get(on)->value(), 2.0);
  EXPECT_EQ(store.get(off)->history_len(), 0u);
  EXPECT_EQ(store.get(off)->suffix(), " B");
  EXPECT_FALSE(store.get_measurement(off));
  EXPECT_EQ(store.get(absent), nullptr);
  // Re-adding a path replaces it; iteration is in path order.
  store.add(Diagnostic(on).with_max_history_length(5));
  EXPECT_EQ(store.size(), 2u);
  EXPECT_EQ(store.get(on)->history_len(), 0u);
  auto all = store.iter();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]->path(), on);
  EXPECT_EQ(all[1]->path(), off);
}

TEST(Diagnostics_, WriterWithoutStoreStillRunsTheSystem) {
  App app;
  bool ran = false;
  // No plugin is added here, so there is no store for the writer to find.
  app.add_systems(Update, [&](Diagnostics diagnostics) {
    ran = true;
    diagnostics.add_measurement(DiagnosticPath("fps"), [] { return 1.0; });
  });
  app.update(16ms);
  EXPECT_TRUE(ran);
}

TEST(Diagnostics_, FrameTime) {
  App app;
  app.add_plugins(FrameTimeDiagnosticsPlugin{});
  const auto& store = *app.world().resource_untracked<DiagnosticsStore>();
  app.update(20ms);
  app.update(40ms);
  app.update(0ms);  // a zero delta gives no frame time
  const Diagnostic* ft = store.get(FrameTimeDiagnosticsPlugin::FRAME_TIME);
  ASSERT_NE(ft, nullptr);
  EXPECT_EQ(ft->suffix(), "ms");
  EXPECT_EQ(ft->history_len(), 2u);
  EXPECT_NEAR(*ft->value(), 40.0, 1e-9);
  EXPECT_NEAR(*store.get(FrameTimeDiagnosticsPlugin::FPS)->value(), 25.0, 1e-9);
  // The mean of the per-frame rates, (50 + 25) / 2, and not two frames over 60 ms, which would be
  // 33.3.
  EXPECT_NEAR(*store.get(FrameTimeDiagnosticsPlugin::FPS)->average(), 37.5, 1e-9);
  // The zero-delta frame still counts as a frame.
  EXPECT_DOUBLE_EQ(*store.get(FrameTimeDiagnosticsPlugin::FRAME_COUNT)->value(), 3.0);
}

TEST(Diagnostics_, FrameTimeSmoothsByItsFactor) {
  struct Case {
    double factor;
    double want;  // the smoothed fps after 50 fps, then 25 fps
  };
  // The first sample seeds the smoothed value and the next moves it by factor times the
  // difference: 50 + (25 - 50) * 0.5 = 37.5.
  for (const Case& c : {Case{2.0 / 121.0, 50.0 + (25.0 - 50.0) * 2.0 / 121.0}, Case{0.5, 37.5}}) {
    App app;
    app.add_plugins(FrameTimeDiagnosticsPlugin{.max_history_length = 120, .smoothing_factor = c.factor});
    app.update(20ms);
    app.update(40ms);
    const Diagnostic* fps = app.world().resource_untracked<DiagnosticsStore>()->get(FrameTimeDiagnosticsPlugin::FPS);
    ASSERT_TRUE(fps && fps->smoothed());
    EXPECT_NEAR(*fps->smoothed(), c.want, 1e-9) << c.factor;
    EXPECT_EQ(fps->max_history_length(), 120u);
  }
}

TEST(Diagnostics_, EntityCountFollowsTheWorld) {
  App app;
  app.add_plugins(EntityCountDiagnosticsPlugin{});
  const auto& store = *app.world().resource_untracked<DiagnosticsStore>();
  app.update(16ms);
  // Later counts are compared with this baseline, so the test holds even if the app has entities
  // of its own.
  const double before = *store.get(EntityCountDiagnosticsPlugin::ENTITY_COUNT)->value();
  std::vector<Entity> made;
  for (int i = 0; i < 5; ++i) made.push_back(app.world().spawn());
  app.update(16ms);
  EXPECT_DOUBLE_EQ(*store.get(EntityCountDiagnosticsPlugin::ENTITY_COUNT)->value(), before + 5);
  app.world().despawn(made[0]);
  app.update(16ms);
  EXPECT_DOUBLE_EQ(*store.get(EntityCountDiagnosticsPlugin::ENTITY_COUNT)->value(), before + 4);
}

}  // namespace
