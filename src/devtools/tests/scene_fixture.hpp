#pragma once
// The character debug scene over the stand-in art, written once per test
// suite to a temporary directory and loaded through the engine; no window.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "devtools/character_debug.hpp"
#include "kelvo/engine/render/components.hpp"
#include "kelvo/engine/tasks.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "kelvo/testing/wait.hpp"
#include "standins/standins.hpp"

namespace devtools::character_debug::testing {

class StandinScene : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new kelvo::testing::TempDir("kelvo-chardebug");
    auto made = standins::write_all(dir_->path() / "assets");
    made_ = made.has_value();
    if (!made) error_ = made.error().chain();
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(made_) << error_;
    app.add_plugins(engine::TaskPoolPlugin{1, 2}, engine::AssetPlugin{(dir_->path() / "assets").string()},
                    engine::TransformPlugin{}, engine::VisibilityPlugin{});
    app.insert_resource(engine::Assets<engine::render::Mesh>{});
    app.insert_resource(engine::Assets<engine::render::Material>{});
    app.add_plugins(CharacterDebugPlugin{});
    app.update(std::chrono::milliseconds(0));
  }
  // Frames until `pred` holds; the loads run on the IO pool, so bounded by time.
  template <class P>
  bool pump(P pred) {
    return kelvo::testing::until(pred, [&] { app.update(std::chrono::milliseconds(16)); }, std::chrono::seconds(60),
                                 std::chrono::microseconds(200));
  }
  engine::App app;
  engine::World& w = app.world();
  static inline kelvo::testing::TempDir* dir_ = nullptr;
  static inline bool made_ = false;
  static inline std::string error_;
};

}  // namespace devtools::character_debug::testing
