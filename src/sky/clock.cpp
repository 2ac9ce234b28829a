/*
 * Moves the game time forward and passes it on to the sun light, the materials and the clock
 * widget. GameClock is the state they share: tick_clock writes it, and the systems after it in the
 * chain derive their values from the new time. A date typed in the console takes another way,
 * leaving as a message over the network bridge without touching the clock here.
 */
#include "sky/clock.hpp"

#include <chrono>

#include "hud/theme.hpp"
#include "kelvo/base/log.hpp"
#include "kelvo/core/sun.hpp"
#include "kelvo/protocol/client_msg.hpp"
#include "materials/grass.hpp"
#include "materials/material.hpp"
#include "materials/river.hpp"
#include "materials/water.hpp"
#include "sky/calendar.hpp"
#include "sky/clock_hud.hpp"

namespace sky::clock {

namespace {

constinit kelvo::log::Logger logger("kelvo_game::plugins::clock");

using engine::render::Material;

template <class K>
void write_sun_dir(engine::Assets<Material>& store, std::span<const engine::AssetId<Material>> ids,
                   const glm::vec4& v) {
  // The read-only get comes first, so get_mut is asked for only on materials that are a K; ids
  // whose material is gone are skipped.
  for (const auto id : ids) {
    const Material* m = store.get(id);
    if (!m || !materials::is_instance<K>(*m)) continue;
    materials::set<&K::sun_dir>(*store.get_mut(id), v);
  }
}

}  // namespace

engine::render::DirectionalLight sun_light() {
  engine::render::DirectionalLight light;
  light.color = glm::vec3(1.0f);
  light.illuminance = 10'000.0f;
  light.shadows_enabled = true;
  // The two biases keep lit surfaces from shadowing themselves; larger values detach shadows from
  // their casters.
  light.shadow_depth_bias = 0.02f;
  light.shadow_normal_bias = 1.8f;
  return light;
}

engine::Transform sun_transform(double t) {
  // Built afresh each time: only the rotation of a directional light counts.
  return engine::Transform{}.looking_at(-sun::sun_direction(t), glm::vec3(0.0f, 1.0f, 0.0f));
}

void setup_sun(engine::Res<game::GameClock> clock, engine::Commands commands) {
  commands.spawn(graphics::Sun{}, sun_light(), sun_transform(clock->time), engine::GlobalTransform{},
                 engine::Name("sun"));
}

void tick_clock(engine::Res<engine::Time> time, engine::ResMut<game::GameClock> clock) {
  double t = clock.read().time + time->delta_secs_f64() * clock.read().speed;
  // A negative speed can run the clock backwards: at time 2, a step of 0.5 s at speed −10 gives
  // −3, which is held at 0.
  if (t < 0.0) t = 0.0;
  clock->time = t;
}

void update_sun(engine::Res<game::GameClock> clock,
                engine::Query<engine::Mut<engine::Transform>, engine::With<graphics::Sun>> suns) {
  const engine::Transform t = sun_transform(clock->time);
  for (auto transform : suns) *transform = t;
}

void sync_sun_to_materials(engine::Res<game::GameClock> clock,
                           engine::ResMut<engine::Assets<engine::render::Material>> materials) {
  const glm::vec4 v(sun::sun_direction(clock->time), 0.0f);
  // One list of ids serves the three passes below, each of which picks out its own kind of
  // material.
  const auto ids = materials.read().ids();
  auto& store = *materials;
  write_sun_dir<materials::GrassExtension>(store, ids, v);
  write_sun_dir<materials::WaterExtension>(store, ids, v);
  write_sun_dir<materials::RiverExtension>(store, ids, v);
}

void apply_clock_console(engine::MessageReader<game::ConsoleCommand> commands, engine::Res<game::GameClock> clock,
                         std::optional<engine::ResMut<net::NetBridge>> bridge) {
  for (const game::ConsoleCommand& c : commands.read()) {
    const auto* date = c.get_if<game::ConsoleCommand::Date>();
    if (!date) continue;
    // Several dates read in one frame all start from the same clock time, since nothing here moves
    // it. Without a bridge no request is sent.
    const DateRequest r = date_request(clock->time, date->month, date->day);
    protocol::AdminCommand::SetClock set;
    set.time = r.time;
    // A request needs no change mark on the bridge: it is a queue.
    if (bridge) bridge->bypass_change_detection().send({net::NetCommand::Send{protocol::ClientMsg::Admin{set}}});
    logger->info("richiesta data \u2192 giorno {} mese {} (al server)", r.day, r.month);
  }
}

void ClockPlugin::build(engine::App& app) {
  app.init_resource<game::GameClock>();
  app.configure_sets(engine::Update, engine::configure(ClockSystems::Advance));
  app.add_message<game::ConsoleCommand>();
  app.init_asset<engine::render::Material>();
  // setup_clock_hud takes hud::Skins as a resource, so it must exist by the time the start-up
  // systems run.
  hud::init_skins(app);
  app.add_systems(engine::Startup, engine::group<setup_sun, setup_clock_hud>());
  // The order matters: the light and the widget must follow tick_clock to show this frame's time.
  // Between two firings of the timer the materials keep the previous direction, up to about a
  // quarter second old.
  app.add_systems(engine::Update,
                  engine::chain(engine::system<apply_clock_console>(), engine::system<tick_clock>(),
                                engine::system<update_sun>(),
                                engine::system<sync_sun_to_materials>().run_if(
                                    engine::on_timer(std::chrono::milliseconds(250))),
                                engine::system<update_clock_hud>())
                      .in_set(ClockSystems::Advance));
}

}  // namespace sky::clock
