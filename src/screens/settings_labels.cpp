// The panel's live texts and the drop-down lists: every value text is
// rewritten each frame from the resources, so a click shows in its frame;
// the lists show the open one's options and tint the one that equals the
// setting.

#include <fmt/format.h>

#include "binding/binding.hpp"
#include "binding/bindings.hpp"
#include "graphics/presets.hpp"
#include "screens/settings.hpp"

namespace game::settings_ui {

namespace {

// The indices must match `knob_field` in the actions file, or a row would show one setting while
// its buttons step another. They differ only past the table: an index above 9 reads as `ssao`
// here, while the stepper finds no field for it.
std::uint8_t knob_level(std::uint8_t knob, const net::GraphicsConfig& g) {
  switch (knob) {
    case 0: return g.foliage;
    case 1: return g.terrain;
    case 2: return g.entities;
    case 3: return g.clouds;
    case 4: return g.sky_detail;
    case 5: return g.water;
    case 6: return g.ground_detail;
    case 7: return g.god_rays;
    case 8: return g.shadows;
    default: return g.ssao;
  }
}

// Rounded to whole percent, which also hides the small float error that repeated steps leave:
// 0.70000005 shows as "70%".
std::string percent(float v) { return fmt::format("{:.0f}%", v * 100.0f); }

// Keeps the order in which the action's inputs are stored, so a row lists them in that order. The
// result is empty when the action has no input on this device class.
std::vector<input::InputCode> of_class(const input::Bindings& bindings, input::InputAction action, bool pad) {
  std::vector<input::InputCode> out;
  for (const input::InputCode& c : bindings.get(action))
    if (c.is_pad() == pad) out.push_back(c);
  return out;
}

// The classes are compared only as zero against non-zero, since any class other than 0 is the
// controller's. So of an action's two boxes just the one that was pressed waits, and with no
// capture running none does.
bool waiting(const BindingValue& row, const Rebinding& r) {
  return r.action && static_cast<std::uint8_t>(*r.action) == row.action && (r.device_class != 0) == (row.slot != 0);
}

}  // namespace

std::string knob_text(std::uint8_t knob, const net::GraphicsConfig& g) {
  const std::uint8_t level = knob_level(knob, g);
  // Catches stored levels beyond the range too, such as 255, and so keeps the index into `NAMES`
  // below within 0 to 3.
  if (level >= 4) return "Ultra";
  // The effects that can be switched off call their lowest level so.
  const bool off = knob == 3 || knob == 7 || knob == 8 || knob == 9;
  static constexpr std::string_view NAMES[] = {"Potato", "Low", "Medium", "High"};
  // Level 0 of knob 8 gives "Off" but level 0 of knob 0 gives "Potato"; level 2 gives "Medium" for
  // both.
  return level == 0 && off ? "Off" : std::string(NAMES[level]);
}

// Picks the field just as the `Flag` action does, with any index past 1 meaning vsync, so the text
// follows what the button toggles.
std::string flag_text(std::uint8_t flag, const net::GraphicsConfig& g) {
  const bool on = flag == 0 ? g.bloom : flag == 1 ? g.rain : g.vsync;
  return on ? "On" : "Off";
}

std::string volume_text(std::uint8_t volume, const net::Settings& s) {
  return percent(volume == 0 ? s.music_volume : s.sfx_volume);
}

std::string ui_scale_text(const net::GraphicsConfig& g) { return percent(g.ui_scale); }

// Asks the same `classify_gpu` as the `UseRecommended` action, so the preset named here is the one
// that button applies.
std::string recommended_text(const graphics::HwInfo& hw) {
  return fmt::format("Detected: {}  ·  recommended: {}", hw.summary(), graphics::preset_name(graphics::classify_gpu(hw)));
}

std::string control_flag_text(std::uint8_t flag, const net::ControlsConfig& c) {
  return (flag == 0 ? c.edge_pan : c.snap_to_targets) ? "On" : "Off";
}

std::string control_value_text(std::uint8_t value, const net::ControlsConfig& c) {
  switch (value) {
    // Speeds move in steps of 0.25, so two decimals show each step in full: 1.25 reads "1.25×".
    case 0: return fmt::format("{:.2f}×", c.pan_speed);
    case 1: return fmt::format("{:.2f}×", c.zoom_speed);
    case 2: return fmt::format("{:.2f}×", c.rotate_speed);
    case 3: return percent(c.deadzone);
    // The small tolerance lets a value a rounding error above zero still read "Off"; the first
    // real step, 0.1, reads "10%".
    default: return c.zoom_smoothing <= 0.001f ? "Off" : percent(c.zoom_smoothing);
  }
}

std::string binding_text(const BindingValue& row, const input::Bindings& bindings, input::GlyphStyle style,
                         const Rebinding& rebinding) {
  // Tested before the inputs are gathered, so the old ones are hidden for as long as the box
  // waits.
  if (waiting(row, rebinding)) return "press…";
  const auto action = static_cast<input::InputAction>(row.action);
  std::string list;
  for (const input::InputCode& c : of_class(bindings, action, row.slot != 0)) {
    if (!list.empty()) list += " / ";
    list += input::binding::pad_glyph(c, style);
  }
  // The dash speaks for this device class alone: the action may still have inputs in its other
  // box.
  return fmt::format("{}  {}", row.slot == 0 ? "KB" : "PAD", list.empty() ? "—" : list);
}

ui::Color binding_colour(const BindingValue& row, const input::Bindings& bindings, const Rebinding& rebinding) {
  if (waiting(row, rebinding)) return WAITING_INK;
  const auto action = static_cast<input::InputAction>(row.action);
  const bool pad = row.slot != 0;
  // When this is empty the search below finds nothing shared, so a row without inputs keeps the
  // plain ink.
  const std::vector<input::InputCode> mine = of_class(bindings, action, pad);
  const auto by_default = [](input::InputAction a, const input::InputCode& c) {
    const std::vector<input::InputCode>& d = input::default_inputs(a);
    return std::find(d.begin(), d.end(), c) != d.end();
  };
  for (const auto& [other, codes] : bindings.all()) {
    // Without this skip each bound action would share its inputs with itself.
    if (other == action) continue;
    for (const input::InputCode& c : codes) {
      if (c.is_pad() != pad || std::find(mine.begin(), mine.end(), c) == mine.end()) continue;
      // The game ships some keys on two actions that never act at once (the
      // arrows pan the world and move through menus, Q and E turn the camera
      // and a ghost being placed): a sharing the player made is a conflict,
      // one the defaults make is not.
      if (by_default(action, c) && by_default(other, c)) continue;
      // One shared input is enough. If the player gives action A a key that only B has by default,
      // the default test fails for A, and as it treats both actions alike, both rows turn to the
      // conflict ink.
      return CONFLICT_INK;
    }
  }
  return INK;
}

// The `Without` filters keep the six queries apart, so no text is writable through two of them. A
// new kind of value text needs its own query, excluded from the others in the same way.
void sync_labels(engine::Res<net::Settings> settings, engine::Res<graphics::HwInfo> hw,
                 engine::Res<ResolutionChoices> resolutions,
                 engine::Query<const KnobValue&, engine::Mut<ui::Text>> knobs,
                 engine::Query<const FlagValue&, engine::Mut<ui::Text>, engine::Without<KnobValue>> flags,
                 engine::Query<const ChoiceValue&, engine::Mut<ui::Text>, engine::Without<KnobValue>,
                               engine::Without<FlagValue>>
                     choices,
                 engine::Query<const VolumeValue&, engine::Mut<ui::Text>, engine::Without<KnobValue>,
                               engine::Without<FlagValue>, engine::Without<ChoiceValue>>
                     volumes,
                 engine::Query<engine::Mut<ui::Text>, engine::With<RecommendedText>, engine::Without<KnobValue>,
                               engine::Without<FlagValue>, engine::Without<ChoiceValue>, engine::Without<VolumeValue>>
                     recommended,
                 engine::Query<engine::Mut<ui::Text>, engine::With<UiScaleValue>, engine::Without<RecommendedText>,
                               engine::Without<KnobValue>, engine::Without<FlagValue>, engine::Without<ChoiceValue>,
                               engine::Without<VolumeValue>>
                     ui_scale) {
  const net::Settings& s = *settings;
  for (auto [knob, text] : knobs) text->value = knob_text(knob.knob, s.graphics);
  for (auto [flag, text] : flags) text->value = flag_text(flag.flag, s.graphics);
  for (auto [choice, text] : choices) text->value = choice_text(choice.kind, s, *resolutions);
  for (auto [volume, text] : volumes) text->value = volume_text(volume.volume, s);
  for (auto text : ui_scale) text->value = ui_scale_text(s.graphics);
  for (auto text : recommended) text->value = recommended_text(*hw);
}

void sync_control_labels(
    engine::Res<net::Settings> settings, engine::Res<input::Bindings> bindings, engine::Res<input::InputState> input,
    engine::Res<Rebinding> rebinding,
    engine::Query<const BindingValue&, engine::Mut<ui::Text>, engine::Mut<ui::TextColor>,
                  engine::Without<ControlFlagValue>, engine::Without<ControlValueText>>
        rows,
    engine::Query<const ControlFlagValue&, engine::Mut<ui::Text>, engine::Without<BindingValue>,
                  engine::Without<ControlValueText>>
        flags,
    engine::Query<const ControlValueText&, engine::Mut<ui::Text>, engine::Without<BindingValue>,
                  engine::Without<ControlFlagValue>>
        numbers) {
  for (auto [row, text, colour] : rows) {
    text->value = binding_text(row, *bindings, input->glyphs, *rebinding);
    // Worked out for every row, not just the one rebound, because a new input can start or end a
    // conflict on another action's row.
    colour->color = binding_colour(row, *bindings, *rebinding);
  }
  for (auto [flag, text] : flags) text->value = control_flag_text(flag.flag, settings->controls);
  for (auto [value, text] : numbers) text->value = control_value_text(value.value, settings->controls);
}

void sync_option_rows(engine::Query<const OptionRow&, engine::Mut<ui::Node>, engine::Mut<ui::ImageNode>,
                                    const ui::Interaction&>
                          rows,
                      engine::Res<OpenChoice> open, engine::Res<net::Settings> settings,
                      engine::Res<hud::Skins> skins, engine::Res<ResolutionChoices> resolutions) {
  std::optional<std::size_t> current;
  // Stays empty when no list is open or when the setting equals no option, as with the preset
  // `Custom`.
  if (open->kind) current = current_option(*open->kind, *settings, *resolutions);
  for (auto [row, node, image, state] : rows) {
    // With no list open the empty `kind` equals no row's kind, so all option rows are hidden.
    const bool shown = open->kind == row.kind;
    const ui::Display display = shown ? ui::Display::Flex : ui::Display::None;
    // Only a real change, so the layout is not redone every frame.
    if (node.read().display != display) node->display = display;
    // A hovered or pressed row keeps the image `settings_actions` gave it when its interaction
    // changed; painting it here each frame would wipe out the hover tint. Once the pointer leaves,
    // that system paints the row white and this one, running later in the chain, puts the current
    // option's tint back in the same frame.
    if (!shown || state != ui::Interaction::None) continue;
    const bool is_current = current == row.index;
    *image = ui::ImageNode{skins->button_pressed, is_current ? CURRENT_OPTION_TINT : ui::WHITE,
                           ui::ImageMode::sliced(skins->button_slice)};
  }
}

}  // namespace game::settings_ui
