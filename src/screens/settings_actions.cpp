// What the panel's buttons do: each press changes the settings within their
// limits and saves the whole file in the same frame, or switches a page,
// opens a list or starts a capture, which save nothing.

#include <algorithm>
#include <cmath>

#include "graphics/presets.hpp"
#include "kelvo/base/log.hpp"
#include "menu/widgets.hpp"
#include "screens/settings.hpp"

namespace game::settings_ui {

namespace {

constinit kelvo::log::Logger logger("kelvo_game::game::settings_ui");

using Action = SettingsAction;

std::uint8_t* knob_field(net::GraphicsConfig& g, std::uint8_t knob) {
  switch (knob) {
    case 0: return &g.foliage;
    case 1: return &g.terrain;
    case 2: return &g.entities;
    case 3: return &g.clouds;
    case 4: return &g.sky_detail;
    case 5: return &g.water;
    case 6: return &g.ground_detail;
    case 7: return &g.god_rays;
    case 8: return &g.shadows;
    case 9: return &g.ssao;
    default: return nullptr;
  }
}

float* control_field(net::ControlsConfig& c, std::uint8_t value) {
  switch (value) {
    case 0: return &c.pan_speed;
    case 1: return &c.zoom_speed;
    case 2: return &c.rotate_speed;
    case 3: return &c.deadzone;
    case 4: return &c.zoom_smoothing;
    default: return nullptr;
  }
}

// x divided by s, taken to the nearest whole number (halves away from zero,
// as roundf does), times s; in single precision throughout (for s = 0.25 the
// division is exactly a multiplication by 4).
float snap(float x, float s) { return std::round(x / s) * s; }

// Out-of-range indices change nothing: a list whose entries went away since
// the page was built must not write a value the setting cannot hold.
void pick(const Action::PickChoice& p, ActionTargets& t) {
  net::GraphicsConfig& g = t.settings.graphics;
  switch (p.kind) {
    case ChoiceKind::Preset:
      if (p.index < 5) graphics::apply_preset(g, static_cast<net::GraphicsPreset>(p.index));
      break;
    case ChoiceKind::AntiAliasing:
      if (p.index < 3) {
        g.aa = static_cast<net::AntiAliasing>(p.index);
        graphics::detect_preset(g);
      }
      break;
    case ChoiceKind::DisplayMode:
      if (p.index < 3) g.display_mode = static_cast<net::DisplayMode>(p.index);
      break;
    case ChoiceKind::Resolution:
      if (p.index < t.resolutions.entries.size()) g.resolution = t.resolutions.entries[p.index];
      break;
    case ChoiceKind::InputScheme:
      if (p.index < 3) t.settings.controls.scheme = static_cast<input::InputScheme>(p.index);
      break;
    case ChoiceKind::ButtonGlyphs:
      if (p.index < 5) t.settings.controls.glyphs = static_cast<input::GlyphSetting>(p.index);
      break;
  }
  t.open.kind.reset();
}

}  // namespace

bool apply_action(const SettingsAction& action, ActionTargets& t) {
  net::GraphicsConfig& g = t.settings.graphics;
  net::ControlsConfig& c = t.settings.controls;
  return std::visit(
      [&](const auto& a) -> bool {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, Action::Knob>) {
          if (std::uint8_t* level = knob_field(g, a.knob)) {
            // In a wider integer: a stored level of 255 stepped up must not
            // wrap round to 0 before it is held to the range.
            *level = static_cast<std::uint8_t>(std::clamp(int{*level} + int{a.step}, 0, 4));
          }
          graphics::detect_preset(g);
          return true;
        } else if constexpr (std::is_same_v<A, Action::Flag>) {
          bool& flag = a.flag == 0 ? g.bloom : a.flag == 1 ? g.rain : g.vsync;
          flag = !flag;
          graphics::detect_preset(g);
          return true;
        } else if constexpr (std::is_same_v<A, Action::ToggleChoice>) {
          if (t.open.kind == a.kind) {
            t.open.kind.reset();
          } else {
            t.open.kind = a.kind;
          }
          return false;
        } else if constexpr (std::is_same_v<A, Action::PickChoice>) {
          pick(a, t);
          return true;
        } else if constexpr (std::is_same_v<A, Action::Volume>) {
          float& v = (a.channel & 1) == 0 ? t.settings.music_volume : t.settings.sfx_volume;
          v = std::clamp(v + static_cast<float>(a.step) * 0.1f, 0.0f, 1.0f);
          return true;
        } else if constexpr (std::is_same_v<A, Action::UiScale>) {
          g.ui_scale = std::clamp(snap(static_cast<float>(a.step) * 0.05f + g.ui_scale, 0.05f), 0.6f, 2.5f);
          return true;
        } else if constexpr (std::is_same_v<A, Action::UseRecommended>) {
          const net::GraphicsPreset p = graphics::classify_gpu(t.hw);
          graphics::apply_preset(g, p);
          logger->info("[gfx] preset consigliato applicato: {}", graphics::preset_name(p));
          return true;
        } else if constexpr (std::is_same_v<A, Action::ControlFlag>) {
          bool& flag = (a.flag & 1) == 0 ? c.edge_pan : c.snap_to_targets;
          flag = !flag;
          return true;
        } else if constexpr (std::is_same_v<A, Action::ControlValue>) {
          if (float* v = control_field(c, a.value)) {
            const float step = static_cast<float>(a.step);
            if (a.value <= 2) {
              *v = std::clamp(snap(step * 0.25f + *v, 0.25f), 0.25f, 3.0f);
            } else if (a.value == 3) {
              *v = std::clamp(snap(step * 0.05f + *v, 0.05f), 0.05f, 0.4f);
            } else {
              *v = std::clamp(snap(step * 0.1f + *v, 0.1f), 0.0f, 0.9f);
            }
          }
          return true;
        } else if constexpr (std::is_same_v<A, Action::Rebind>) {
          t.rebinding = Rebinding{t.now, a.action, a.slot};
          return false;
        } else if constexpr (std::is_same_v<A, Action::ResetBinding>) {
          t.bindings.set(a.action, input::default_inputs(a.action));
          c.bindings = t.bindings.to_config();
          return true;
        } else if constexpr (std::is_same_v<A, Action::ResetAllBindings>) {
          t.bindings = input::Bindings::defaults();
          c.bindings.clear();
          return true;
        } else if constexpr (std::is_same_v<A, Action::Page>) {
          t.page = a.page;
          return false;
        } else {
          static_assert(std::is_same_v<A, Action::Back>);
          if (t.page != SettingsPage::Main) {
            t.page = SettingsPage::Main;
          } else {
            t.closed = true;
          }
          return false;
        }
      },
      action.v);
}

void settings_actions(engine::Query<const ui::Interaction&, const SettingsAction&, engine::Mut<ui::ImageNode>,
                                    engine::Has<OptionRow>, engine::Changed<ui::Interaction>>
                          buttons,
                      engine::Res<hud::Skins> skins, ActionState s) {
  for (auto [state, action, image, option] : buttons) {
    const bool pressed = state == ui::Interaction::Pressed;
    const bool sunken = pressed || option;
    *image = ui::ImageNode{sunken ? skins->button_pressed : skins->button,
                           state == ui::Interaction::Hovered ? menu::HOVER_TINT : ui::WHITE,
                           ui::ImageMode::sliced(skins->button_slice)};
    if (!pressed) continue;
    // Each resource is marked changed only when this press is of a kind that
    // writes it, so that readers of `Bindings` or the page see real changes.
    net::Settings settings = s.settings.read();
    input::Bindings bindings = s.bindings.read();
    OpenChoice open = s.open.read();
    SettingsPage page = *s.page;
    Rebinding rebinding = s.rebinding.read();
    ActionTargets t{settings, bindings, open, page, rebinding, *s.resolutions, *s.hw,
                    static_cast<float>(s.time->elapsed_secs())};
    const bool save = apply_action(action, t);
    s.settings.set_if_neq(std::move(settings));
    s.bindings.set_if_neq(std::move(bindings));
    s.open.set_if_neq(open);
    s.page.set_if_neq(page);
    s.rebinding.set_if_neq(rebinding);
    if (t.closed) s.closed.write(SettingsClosed{});
    if (save) net::Settings::save(s.settings.read());
  }
}

}  // namespace game::settings_ui
