// The four pages of the settings panel, built whole into the panel node when
// the page or the panel changes. Builders spawn their nodes as the next
// children of the node they are given, so the order of calls is the order on
// screen; every value text is spawned empty, for the label systems to fill.

#include <fmt/format.h>

#include "graphics/presets.hpp"
#include "menu/widgets.hpp"
#include "screens/settings.hpp"

namespace game::settings_ui {

namespace {

using input::InputAction;
using Action = SettingsAction;

// A page taller than the panel scrolls rather than squeezing its rows: no
// node of a page gives up height to fit the scroll area.
ui::Node keep(ui::Node node) {
  node.flex_shrink = 0.0f;
  return node;
}

// The sliced image mode takes its border from the skins, so one picture serves buttons of
// different sizes without stretching its rim. `sunken` picks the pressed picture, which the option
// rows of a choice use from the start.
ui::ImageNode skin(const hud::Skins& skins, bool sunken) {
  return ui::ImageNode{sunken ? skins.button_pressed : skins.button, ui::WHITE, ui::ImageMode::sliced(skins.button_slice)};
}

void text(engine::ChildSpawner& p, std::string value, float size, ui::Color colour, ui::Node node = {}) {
  p.spawn(keep(std::move(node)), ui::Text{std::move(value)}, ui::TextFont{.font_size = size}, ui::TextColor{colour});
}

// A value text: empty, with its value component.
template <class Value>
void value_text(engine::ChildSpawner& p, Value value, float size, ui::Node node = {}) {
  p.spawn(keep(std::move(node)), ui::Text{}, ui::TextFont{.font_size = size}, ui::TextColor{INK}, std::move(value));
}

// Centres its child on both axes. With an AUTO width the parent's layout decides: in the scroll
// area, whose items stretch, such a button spans the page.
ui::Node centred(ui::Val width, ui::Val height) {
  return ui::Node{.width = width, .height = height, .justify_content = ui::JustifyContent::Center,
                  .align_items = ui::AlignItems::Center};
}

// A button of the panel: its node, the raised skin and its action.
engine::EntityCommands button(engine::ChildSpawner& p, const hud::Skins& skins, ui::Node node, Action action) {
  // Hands back the new entity's commands, so that the caller can hang a label or a value text
  // under the button.
  return p.spawn(keep(std::move(node)), ui::Button{}, ui::Interaction::None, std::move(action), skin(skins, false));
}

// The 10 px margin comes on top of the 6 px row gap of the scroll area, so a heading stands 16 px
// below the row before it and reads as the start of a new block.
void spawn_section(engine::ChildSpawner& p, std::string_view label) {
  text(p, std::string(label), 12, ACCENT, ui::Node{.margin = ui::UiRect::with_top(ui::px(10))});
}

// A label and its control, as one child of the page: a page shows only whole
// children, so a label never stands at the edge without the control it names.
engine::Entity spawn_labelled(engine::ChildSpawner& p, std::string_view label) {
  // The label is spawned before the id is returned, so whatever the caller then adds to the group
  // lands below it in the column.
  const engine::Entity group =
      p.spawn(keep(ui::Node{.flex_direction = ui::FlexDirection::Column, .align_items = ui::AlignItems::Stretch,
                            .row_gap = ui::px(6)}))
          .id();
  engine::ChildSpawner g(p.commands(), group);
  text(g, std::string(label), 12, MUTED_INK);
  return group;
}

// Returns the inner row, not the labelled group: children added to it stand side by side under the
// label.
engine::Entity spawn_row(engine::ChildSpawner& p, std::string_view label) {
  engine::ChildSpawner group(p.commands(), spawn_labelled(p, label));
  return group
      .spawn(keep(ui::Node{.margin = ui::UiRect::with_bottom(ui::px(2)), .flex_direction = ui::FlexDirection::Row,
                           .align_items = ui::AlignItems::Center, .column_gap = ui::px(8)}))
      .id();
}

void spawn_wide_button(engine::ChildSpawner& p, const hud::Skins& skins, std::string_view label, Action action) {
  button(p, skins, centred(ui::AUTO, ui::px(42)), std::move(action)).with_children([&](engine::ChildSpawner& b) {
    text(b, std::string(label), 16, INK);
  });
}

void spawn_small_button(engine::ChildSpawner& p, const hud::Skins& skins, std::string_view label, Action action) {
  button(p, skins, centred(ui::px(34), ui::px(30)), std::move(action)).with_children([&](engine::ChildSpawner& b) {
    text(b, std::string(label), 16, INK);
  });
}

// A row of a "–" button, the value text and a "+" button.
template <class Value, class Step>
void spawn_stepper_row(engine::ChildSpawner& p, const hud::Skins& skins, std::string_view label, Step step,
                       Value value) {
  // `step` runs twice here, while the row is built, with -1 and with 1; the buttons keep the
  // resulting actions, not the function. It may therefore return any alternative that `Action` can
  // hold.
  engine::ChildSpawner row(p.commands(), spawn_row(p, label));
  spawn_small_button(row, skins, "–", Action{step(-1)});
  // The fixed width keeps the "+" button in place while the value changes length. The row is 34 +
  // 8 + 96 + 8 + 34 = 180 px wide.
  value_text(row, value, 15, ui::Node{.width = ui::px(96), .justify_content = ui::JustifyContent::Center});
  spawn_small_button(row, skins, "+", Action{step(1)});
}

// A row holding one on/off button whose text shows the flag.
template <class Value>
void spawn_toggle_row(engine::ChildSpawner& p, const hud::Skins& skins, std::string_view label, Action action,
                      Value value) {
  engine::ChildSpawner row(p.commands(), spawn_row(p, label));
  button(row, skins, centred(ui::px(110), ui::px(30)), std::move(action))
      .with_children([&](engine::ChildSpawner& b) { value_text(b, value, 14); });
}

// `flag` must be 0 to 2. It picks the label and also goes into the action and the value component,
// so the table's order is part of the meaning: 2 gives "V-Sync", and reordering the table would
// put a name on another flag's button.
void spawn_flag_row(engine::ChildSpawner& p, const hud::Skins& skins, std::uint8_t flag) {
  static constexpr std::string_view LABELS[] = {"Bloom", "Rain", "V-Sync"};
  spawn_toggle_row(p, skins, LABELS[flag], Action{Action::Flag{flag}}, FlagValue{flag});
}

// These flags, 0 and 1, are numbered apart from those of `spawn_flag_row`: 0 is "Bloom" there and
// the edge pan here. The separate action and value types keep the two sets from mixing.
void spawn_control_flag_row(engine::ChildSpawner& p, const hud::Skins& skins, std::uint8_t flag) {
  static constexpr std::string_view LABELS[] = {"Edge pan — cursor at the screen border moves the camera",
                                                "Magnetic crosshair (controller) — sticks to the nearest unit"};
  spawn_toggle_row(p, skins, LABELS[flag], Action{Action::ControlFlag{flag}}, ControlFlagValue{flag});
}

// The label, the button showing the value with its "▾", and the list's
// options under it, hidden until the list opens.
void spawn_choice_row(engine::ChildSpawner& p, const hud::Skins& skins, ChoiceKind kind,
                      const ResolutionChoices& resolutions) {
  engine::ChildSpawner group(p.commands(), spawn_labelled(p, choice_label(kind)));
  button(group, skins,
         ui::Node{.height = ui::px(34), .padding = ui::UiRect::horizontal(ui::px(9.5f)),
                  .justify_content = ui::JustifyContent::SpaceBetween, .align_items = ui::AlignItems::Center},
         Action{Action::ToggleChoice{kind}})
      .with_children([&](engine::ChildSpawner& b) {
        value_text(b, ChoiceValue{kind}, 15);
        text(b, "▾", 13, MUTED_INK);
      });
  // The options become children of the page, not of the group with the label, so each is a whole
  // child that can scroll in or out by itself. They must be spawned right after the group to
  // appear beneath their button.
  const std::vector<std::string> options = choice_options(kind, resolutions);
  for (std::size_t i = 0; i < options.size(); ++i) {
    // The option's position in `choice_options` is its identity, held in one byte, so a list may
    // have at most 256 entries.
    const auto index = static_cast<std::uint8_t>(i);
    // Display::None takes the row out of the layout, so a closed list leaves no empty space. The
    // row and its action carry the same pair, but in opposite field order: OptionRow has the kind
    // first, PickChoice the index.
    p.spawn(keep(ui::Node{.display = ui::Display::None, .height = ui::px(30),
                          .margin = ui::UiRect::with_left(ui::px(18)), .padding = ui::UiRect::horizontal(ui::px(9.5f)),
                          .justify_content = ui::JustifyContent::Start, .align_items = ui::AlignItems::Center}),
            ui::Button{}, ui::Interaction::None, OptionRow{kind, index}, Action{Action::PickChoice{index, kind}},
            skin(skins, true))
        .with_children([&](engine::ChildSpawner& b) { text(b, options[i], 14, INK); });
  }
}

void spawn_binding_row(engine::ChildSpawner& p, const hud::Skins& skins, InputAction action) {
  engine::ChildSpawner row(p.commands(), spawn_row(p, input::action::label(action)));
  const auto index = static_cast<std::uint8_t>(action);
  // Both boxes carry their slot twice, in the action that starts the capture and in the value that
  // shows the binding; the two must agree, or a box would show one binding and change another.
  for (std::uint8_t slot : {std::uint8_t{0}, std::uint8_t{1}}) {
    button(row, skins, centred(ui::px(150), ui::px(30)), Action{Action::Rebind{action, slot}})
        .with_children([&](engine::ChildSpawner& b) { value_text(b, BindingValue{slot, index}, 13); });
  }
  // The reset carries the action without a slot, so it stands for the row and not for one of its
  // two boxes.
  spawn_small_button(row, skins, "×", Action{Action::ResetBinding{action}});
}

engine::Entity spawn_scroll_area(engine::ChildSpawner& p) {
  // The height is a ceiling, not a fixed size: a short page takes what it needs, a long one
  // scrolls vertically. In a window 720 px high the limit is about 446 px.
  return p
      .spawn(ui::Node{.max_height = ui::vh(62), .flex_direction = ui::FlexDirection::Column,
                      .align_items = ui::AlignItems::Stretch, .row_gap = ui::px(6),
                      .overflow = {ui::OverflowAxis::Visible, ui::OverflowAxis::Scroll}},
             ScrollArea{}, ui::ScrollPosition{})
      .id();
}

// Goes straight into the panel, without a scroll area. The form is used just when the panel asks
// for the name field.
void build_main(engine::ChildSpawner& panel, const PageSources& s, bool player_name) {
  if (player_name) {
    menu::spawn_field(panel, *s.skins, *s.form, "Player name", menu::FieldId::PlayerName);
    panel.spawn(ui::Node{.height = ui::px(6)});
  }
  spawn_wide_button(panel, *s.skins, "Graphics", Action{Action::Page{SettingsPage::Graphics}});
  spawn_wide_button(panel, *s.skins, "Audio", Action{Action::Page{SettingsPage::Audio}});
  spawn_wide_button(panel, *s.skins, "Controls", Action{Action::Page{SettingsPage::Controls}});
}

void build_graphics(engine::ChildSpawner& area, const PageSources& s) {
  const hud::Skins& skins = *s.skins;
  spawn_section(area, "PRESET");
  spawn_choice_row(area, skins, ChoiceKind::Preset, *s.resolutions);
  // Spawned by hand because `value_text` would colour it INK, and this line is muted.
  area.spawn(keep(ui::Node{}), ui::Text{}, ui::TextFont{.font_size = 11}, ui::TextColor{MUTED_INK}, RecommendedText{});
  // Worked out while the page is built, so the name on the button stays as it is until the next
  // rebuild.
  const std::string_view recommended = graphics::preset_name(graphics::classify_gpu(*s.hw));
  button(area, skins, centred(ui::AUTO, ui::px(30)), Action{Action::UseRecommended{}})
      .with_children([&](engine::ChildSpawner& b) { text(b, fmt::format("Use recommended ({})", recommended), 13, INK); });
  spawn_section(area, "DISPLAY");
  spawn_choice_row(area, skins, ChoiceKind::DisplayMode, *s.resolutions);
  spawn_choice_row(area, skins, ChoiceKind::Resolution, *s.resolutions);
  spawn_flag_row(area, skins, 2);
  spawn_stepper_row(
      area, skins, "UI scale — size of HUD, menus and console",
      [](std::int8_t step) { return Action::UiScale{step}; }, UiScaleValue{});
  spawn_section(area, "QUALITY");
  spawn_choice_row(area, skins, ChoiceKind::AntiAliasing, *s.resolutions);
  // Indexed by knob number, not by place on screen; the loop below sets that. A new entry needs
  // its index in the loop too, or it gets no row.
  static constexpr std::string_view KNOBS[] = {
      "Foliage — tree distance & density (CPU, RAM, draw calls)",
      "Terrain detail — chunks in view (CPU, RAM)",
      "Unit & building distance — GLB rigs kept alive (CPU, RAM)",
      "Volumetric clouds — fullscreen raymarch (GPU)",
      "Sky detail — per-pixel weather field (GPU)",
      "Water — waves & foam (GPU)",
      "Ground detail — grass, sand, rock up close (GPU)",
      "God rays & lens flare — fullscreen pass (GPU)",
      "Sun shadows — cascades, resolution & softness (GPU)",
      "Ambient occlusion — contact shadows in creases (GPU)",
  };
  // The graphics card's knobs first, then the processor's.
  for (std::uint8_t knob : {3, 4, 5, 6, 7, 8, 9, 0, 1, 2}) {
    // The knob number ties together the label, the action and the value. The first row is knob 3,
    // the clouds; knob 0, the foliage, comes eighth.
    spawn_stepper_row(
        area, skins, KNOBS[knob], [knob](std::int8_t step) { return Action::Knob{step, knob}; }, KnobValue{knob});
  }
  spawn_flag_row(area, skins, 0);
  spawn_flag_row(area, skins, 1);
}

void spawn_volume_row(engine::ChildSpawner& p, const hud::Skins& skins, std::uint8_t volume, std::string_view label) {
  spawn_stepper_row(
      p, skins, label, [volume](std::int8_t step) { return Action::Volume{step, volume}; }, VolumeValue{volume});
}

void build_audio(engine::ChildSpawner& area, const PageSources& s) {
  spawn_volume_row(area, *s.skins, 0, "Music volume");
  spawn_volume_row(area, *s.skins, 1, "SFX volume");
}

void build_controls(engine::ChildSpawner& area, const PageSources& s) {
  const hud::Skins& skins = *s.skins;
  spawn_section(area, "INPUT");
  spawn_choice_row(area, skins, ChoiceKind::InputScheme, *s.resolutions);
  spawn_choice_row(area, skins, ChoiceKind::ButtonGlyphs, *s.resolutions);
  // Plain text with no value component: it names the platform and the pad as they were when the
  // page was built.
  text(area,
       fmt::format("Detected: {}  ·  controller: {}", input::platform_label(*s.platform),
                   s.pad->connected ? s.pad->name : "none"),
       12, MUTED_INK);
  spawn_section(area, "CAMERA");
  spawn_control_flag_row(area, skins, 0);
  spawn_control_flag_row(area, skins, 1);
  static constexpr std::string_view VALUES[] = {"Pan speed", "Zoom speed", "Rotation speed", "Stick deadzone",
                                                "Zoom smoothing — tames trackpads and analog triggers"};
  for (std::uint8_t value : {0, 1, 2, 3, 4}) {
    spawn_stepper_row(
        area, skins, VALUES[value], [value](std::int8_t step) { return Action::ControlValue{step, value}; },
        ControlValueText{value});
  }
  spawn_section(area, "BINDINGS");
  text(area, "Click a box, then press the key or the controller button. Esc cancels, and the × restores the default.",
       12, MUTED_INK);
  // The outer loop orders the sections, and within each the rows follow the order of `ALL`. An
  // action whose group is not listed here gets no row.
  for (BindingGroup group : {BindingGroup::Camera, BindingGroup::Selection, BindingGroup::Orders, BindingGroup::Build,
                             BindingGroup::Interface}) {
    spawn_section(area, binding_group_name(group));
    for (InputAction action : input::action::ALL)
      if (binding_group(action) == group) spawn_binding_row(area, skins, action);
  }
  spawn_wide_button(area, skins, "Reset all bindings", Action{Action::ResetAllBindings{}});
}

}  // namespace

// Compares the wanted page and the panel entity with those last built, and does nothing while both
// match. Moving from Audio to Controls rebuilds, and so does a new panel that opens on the same
// page; a changed value does not.
void rebuild_panel(PageSources sources, engine::ResMut<OpenChoice> open, engine::Local<BuiltPage> built,
                   engine::Query<engine::Entity, const SettingsPanel&> panels,
                   engine::Query<const engine::Children&> children, engine::Commands commands) {
  auto first = panels.begin();
  if (first == panels.end()) {
    // An empty page equals no page, so the next panel is built even if it shows the same page as
    // the last one.
    built->page.reset();
    return;
  }
  const auto [panel, settings_panel] = *first;
  const SettingsPage page = *sources.page;
  if (built->page == page && built->panel == panel) return;
  *built = BuiltPage{page, panel};
  // The new page's option rows start hidden, so a list still marked as open would disagree with
  // what is on screen.
  open->kind.reset();
  // The old children go before the new ones are spawned, or the new page would be added below the
  // old. A panel without children yields null here and has nothing to clear.
  if (const engine::Children* kids = children.get(panel))
    for (engine::Entity c : *kids) commands.despawn(c);
  const bool player_name = settings_panel.player_name_field;
  commands.entity(panel).with_children([&](engine::ChildSpawner& p) {
    text(p, std::string(page_title(page)), 24, INK, ui::Node{.margin = ui::UiRect::with_bottom(ui::px(4))});
    if (page == SettingsPage::Main) {
      build_main(p, sources, player_name);
    } else {
      // Created between the title and the "Back" button, which are children of the panel itself
      // and so stay in place while the page scrolls.
      engine::ChildSpawner area(commands, spawn_scroll_area(p));
      switch (page) {
        case SettingsPage::Graphics: build_graphics(area, sources); break;
        case SettingsPage::Audio: build_audio(area, sources); break;
        case SettingsPage::Controls: build_controls(area, sources); break;
        // Not reached, since the branch above has taken the main page.
        case SettingsPage::Main: break;
      }
    }
    spawn_wide_button(p, *sources.skins, "Back", Action{Action::Back{}});
  });
}

}  // namespace game::settings_ui
