/*
 * Connects devices, saved settings and the console to the input state that the game reads. In
 * PreUpdate the pad information and the bindings are refreshed first, then read_input gathers the
 * frame's data for read_frame, and apply_cursor carries the resulting pointer visibility to the
 * windows. Console commands change the bindings later in the frame, in Update. Text capture is set
 * in Last, so read_input sees a newly opened chat or console from the next frame on.
 */
#include "input/plugin.hpp"

#include "binding/binding.hpp"
#include "input/read.hpp"
#include "kelvo/base/env.hpp"
#include "kelvo/base/log.hpp"

namespace input {

namespace {

constinit kelvo::log::Logger logger("kelvo_game::input");

// The result points into `s` and must not outlive it. build passes it on within the same
// expression, which keeps a temporary alive for the length of the call.
std::optional<std::string_view> view(const std::optional<std::string>& s) {
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

ReadSettings read_settings(const net::ControlsConfig& c) {
  // The values are matched by position, so their order must follow that of ReadSettings.
  return ReadSettings{c.scheme, c.glyphs, c.edge_pan, c.pan_speed, c.zoom_speed, c.rotate_speed, c.deadzone};
}

}  // namespace

namespace device {
void track_pads(engine::Res<engine::input::InputSnapshot> devices, engine::Res<Platform> platform,
                engine::ResMut<PadInfo> pad) {
  // Works on a copy, so PadInfo counts as changed only when something in it really differs.
  PadInfo next = pad.read();
  track_pad(next, *platform, *devices);
  pad.set_if_neq(std::move(next));
}
}  // namespace device

void sync_bindings(engine::Res<net::Settings> settings, engine::ResMut<Bindings> bindings) {
  // Rebuilds only after a change to the settings, of whatever kind, and replaces the whole set of
  // bindings.
  if (!settings.is_changed()) return;
  *bindings = Bindings::from_config(settings->controls.bindings);
}

void read_input(engine::ResMut<InputState> state, engine::Res<Bindings> bindings, engine::Res<net::Settings> settings,
                engine::Res<PadInfo> pad, std::optional<engine::Res<engine::ui::TextCapture>> capture,
                engine::Res<engine::input::InputSnapshot> devices, engine::Res<engine::Time> time,
                engine::Query<const engine::window::Window&, engine::With<engine::window::PrimaryWindow>> windows) {
  FrameDevices f;
  f.devices = &*devices;
  f.now = static_cast<float>(time->elapsed_secs());
  // Without a TextCapture resource the keys act as if nobody were typing.
  f.text_capture = capture && (*capture)->fields;
  for (float amount : devices->pinch) f.pinch += amount;
  // Takes the first primary window. If there is none, f.window stays empty and read_frame clears
  // the pointer.
  for (const engine::window::Window& w : windows) {
    f.window = WindowView{glm::vec2(w.resolution), devices->cursor_position};
    break;
  }
  read_frame(*state, *bindings, read_settings(settings->controls), *pad, f);
}

void apply_cursor(engine::Res<InputState> state, engine::Query<engine::Mut<engine::window::Window>> windows) {
  for (auto w : windows)
    if (w.read().cursor_visible != state->pointer_visible) w->cursor_visible = state->pointer_visible;
}

void apply_console_bind(engine::MessageReader<game::ConsoleCommand> commands, engine::ResMut<Bindings> bindings,
                        engine::ResMut<net::Settings> settings, engine::Res<InputState> state, engine::Res<PadInfo> pad) {
  for (const game::ConsoleCommand& c : commands.read()) {
    if (const auto* bind = c.get_if<game::ConsoleCommand::Bind>()) {
      // A command with an unknown action or input is logged and skipped; the ones after it still
      // run.
      auto action = action::from_name(bind->action);
      if (!action) {
        logger->warn("/bind: azione ignota '{}' (vedi le impostazioni → Controls)", bind->action);
        continue;
      }
      auto code = binding::parse_input(bind->input);
      if (!code) {
        logger->warn("/bind: input ignoto '{}'", bind->input);
        continue;
      }
      bindings->replace_in_class(*action, code->is_pad(), *code);
      // The settings must receive the new binding too: this write marks them changed, and
      // sync_bindings then rebuilds the bindings from them.
      settings->controls.bindings = bindings.read().to_config();
      net::Settings::save(settings.read());
      logger->info("bind {} → {}", action::name(*action), binding::pad_glyph(*code, state->glyphs));
    } else if (c.get_if<game::ConsoleCommand::Controls>()) {
      logger->info("[input] piattaforma {} · schema {} · glifi {} · controller {}", platform_label(state->platform),
                   state->gamepad ? "Controller" : "Keyboard & mouse", glyph_style_name(state->glyphs),
                   pad->connected ? pad->name : std::string("nessuno"));
    }
  }
}

void sync_text_capture(std::optional<engine::Res<TextFocus>> focus,
                       std::optional<engine::ResMut<engine::ui::TextCapture>> capture) {
  if (!capture) return;
  const bool owned = focus && ((*focus)->chat_typing || (*focus)->console_open);
  // Compares first, so the resource is not marked as changed in every frame.
  if ((*capture).read().fields != owned) (*capture)->fields = owned;
}

void InputPlugin::build(engine::App& app) {
  engine::World& world = app.world();
  const Platform platform = detect_platform(view(kelvo::env_var("KELVO_PLATFORM")), view(kelvo::env_var("SteamDeck")));
  logger->info("[input] piattaforma: {}", platform_label(platform));
  const auto* settings = world.resource<net::Settings>();
  // If no settings resource exists yet, the default controls decide the scheme and the bindings.
  const net::ControlsConfig controls = settings ? settings->controls : net::ControlsConfig{};
  const bool gamepad = initial_gamepad(controls.scheme, view(kelvo::env_var("KELVO_INPUT")), platform);
  app.insert_resource(platform);
  app.insert_resource(Bindings::from_config(controls.bindings));
  app.insert_resource(initial_state(platform, gamepad));
  app.init_resource<PadInfo>();
  app.init_resource<engine::ui::TextCapture>();
  app.init_resource<engine::input::InputSnapshot>();
  app.add_message<game::ConsoleCommand>();
  // The order matters: read_input needs this frame's pad and bindings, and apply_cursor needs the
  // visibility that read_input has just set. Running after Poll gives them fresh device data.
  app.add_systems(engine::PreUpdate,
                  engine::chain<device::track_pads, sync_bindings, read_input, apply_cursor>()
                      .in_set(InputSet::Read)
                      .after(engine::window::WindowSystems::Poll));
  app.add_systems(engine::Update, engine::system<apply_console_bind>());
  app.add_systems(engine::Last, engine::system<sync_text_capture>());
}

}  // namespace input
