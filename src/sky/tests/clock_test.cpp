#include <gtest/gtest.h>

#include "kelvo/core/sun.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "materials/fog.hpp"
#include "materials/grass.hpp"
#include "materials/material.hpp"
#include "materials/river.hpp"
#include "materials/water.hpp"
#include "sky/calendar.hpp"
#include "sky/clock.hpp"
#include "sky/clock_hud.hpp"
#include "support.hpp"

namespace sky::clock {
namespace {

using engine::render::Material;

constexpr double DAY = 86'400.0;

class Clock : public sky_test::SkyApp {
 protected:
  void SetUp() override { app.add_plugins(ClockPlugin{}); }

  engine::Entity the_sun() {
    std::vector<engine::Entity> found;
    for (engine::Entity e : app.world().query<engine::Entity, engine::With<graphics::Sun>>()) found.push_back(e);
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? engine::Entity{} : found.front();
  }
  glm::vec3 light_forward() { return app.world().get<engine::Transform>(the_sun())->forward(); }

  engine::AssetId<Material> add(Material m) {
    auto h = app.world().resource_mut<engine::Assets<Material>>()->add(std::move(m));
    handles_.push_back(h);
    return h.id();
  }
  glm::vec4 sun_dir(engine::AssetId<Material> id, std::uint32_t binding) {
    return materials::vec4_at(*app.world().resource<engine::Assets<Material>>()->get(id), binding);
  }

 private:
  std::vector<engine::Handle<Material>> handles_;
};

TEST_F(Clock, TheDefaultClockRunsAtSixtyFromTheFirstFrame) {
  EXPECT_EQ(clock().time, 16'812'000.0);
  EXPECT_EQ(clock().speed, 60.0);
  step(0.5);
  EXPECT_EQ(clock().time, 16'812'030.0);
  clock().speed = 0.0;
  step(0.5);
  step(0.5);
  EXPECT_EQ(clock().time, 16'812'030.0);
  // Nothing but the pump sets a negative speed; the time still stops at 0.
  clock().speed = -1e9;
  step(0.5);
  EXPECT_EQ(clock().time, 0.0);
}

TEST_F(Clock, TheSunLightShinesAlongTheSunsDirection) {
  step();
  EXPECT_EQ(*app.world().get<engine::render::DirectionalLight>(the_sun()), sun_light());
  clock().speed = 0.0;
  step();
  const glm::vec3 f = light_forward();
  EXPECT_NEAR(f.x, 0.4653f, 1e-4f);
  EXPECT_NEAR(f.y, -0.3662f, 1e-4f);
  EXPECT_NEAR(f.z, -0.8059f, 1e-4f);
  // Equinox noon: down along -z onto longitude 0 (half a day past the
  // equinox the sun stands 0.0036 rad north); a jump of the clock turns the
  // light in the same frame.
  clock().time = 81 * DAY + 43'200.0;
  step();
  const glm::vec3 noon = light_forward();
  EXPECT_NEAR(noon.x, 0.0f, 1e-5f);
  EXPECT_NEAR(noon.y, -0.0036f, 1e-4f);
  EXPECT_NEAR(noon.z, -1.0f, 1e-5f);
}

TEST_F(Clock, MaterialsTakeTheSunWhenTheQuarterSecondTimerCompletes) {
  const auto water = add(materials::material(materials::WaterExtension{}, {}));
  const auto river = add(materials::material(materials::RiverExtension{}, {}));
  const auto grass = add(materials::material(materials::GrassExtension{}, {}));
  const auto fog = add(materials::material(materials::FogExtension{}, {}));
  const std::uint32_t w = materials::binding<&materials::WaterExtension::sun_dir>();
  const std::uint32_t r = materials::binding<&materials::RiverExtension::sun_dir>();
  const std::uint32_t g = materials::binding<&materials::GrassExtension::sun_dir>();
  const glm::vec4 up(0.0f, 1.0f, 0.0f, 0.0f);
  step(0.1);
  step(0.1);
  EXPECT_EQ(sun_dir(water, w), up);
  EXPECT_EQ(sun_dir(river, r), up);
  step(0.1);  // 0.3 s: the first completion
  const glm::vec4 s(sun::sun_direction(clock().time), 0.0f);
  EXPECT_EQ(sun_dir(water, w), s);
  EXPECT_EQ(sun_dir(river, r), s);
  EXPECT_EQ(sun_dir(grass, g), s);
  EXPECT_TRUE(materials::block(*app.world().resource<engine::Assets<Material>>()->get(fog), 101).empty());
  // Between completions the materials keep the last direction.
  step(0.1);
  EXPECT_EQ(sun_dir(water, w), s);
}

TEST_F(Clock, DateAsksTheServerAndLeavesTheClock) {
  kelvo::testing::LogCapture log("kelvo_game::plugins::clock");
  clock().speed = 0.0;
  type({game::ConsoleCommand::Date{3, 22}});
  type({game::ConsoleCommand::Weather{0.75f}});  // the weather's, not the clock's
  type({game::ConsoleCommand::Date{2, 31}});
  step();
  EXPECT_EQ(clock().time, 16'812'000.0);
  const auto msgs = sent();
  ASSERT_EQ(msgs.size(), 2u);
  std::vector<std::uint8_t> want = {7, 13, 1};
  sky_test::append_raw(want, 7'048'800.0);
  want.push_back(0);
  EXPECT_EQ(sky_test::body(msgs[0]), want);
  const auto& second = std::get<protocol::AdminCommand::SetClock>(std::get<protocol::ClientMsg::Admin>(msgs[1].msg).command.v);
  EXPECT_EQ(second.time, 59 * DAY + 14 * 3'600.0);
  EXPECT_EQ(second.time_scale, std::nullopt);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"info richiesta data \u2192 giorno 22 mese 3 (al server)",
                                                   "info richiesta data \u2192 giorno 30 mese 2 (al server)"}));
}

TEST_F(Clock, WithoutABridgeTheDateIsOnlyLogged) {
  kelvo::testing::LogCapture log("kelvo_game::plugins::clock");
  app.world().remove_resource<net::NetBridge>();
  type({game::ConsoleCommand::Date{12, std::nullopt}});
  step();
  EXPECT_EQ(log.count("giorno 15 mese 12"), 1u);
}

// Console, advance, sun, materials and widget, in this order within one frame.
TEST_F(Clock, TheChainRunsInOrderWithinOneFrame) {
  const auto water = add(materials::material(materials::WaterExtension{}, {}));
  step(0.0);  // start-up: the sun and the widget
  clock().time = 0.0;
  clock().speed = 3'600.0;  // an hour a second
  type({game::ConsoleCommand::Date{1, 2}});
  step(0.25);  // a quarter hour passes; the material timer completes
  const double now = 900.0;
  ASSERT_EQ(clock().time, now);
  // The console read the time before the advance: day 2 at 00:00, not 00:15.
  const auto msgs = sent();
  ASSERT_EQ(msgs.size(), 1u);
  const auto& set = std::get<protocol::AdminCommand::SetClock>(std::get<protocol::ClientMsg::Admin>(msgs[0].msg).command.v);
  EXPECT_EQ(set.time, DAY);
  // The sun, the materials and the widget show the advanced time.
  EXPECT_EQ(*app.world().get<engine::Transform>(the_sun()), sun_transform(now));
  EXPECT_EQ(sun_dir(water, materials::binding<&materials::WaterExtension::sun_dir>()),
            glm::vec4(sun::sun_direction(now), 0.0f));
  std::vector<std::string> times;
  for (const engine::ui::Text& t : app.world().query<const engine::ui::Text&, engine::With<ClockTimeText>>())
    times.push_back(t.value);
  EXPECT_EQ(times, std::vector<std::string>{"00:15 UTC"});
}

}  // namespace
}  // namespace sky::clock
