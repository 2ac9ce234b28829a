#pragma once
// The settings panel: one UI node carrying `SettingsPanel`, spawned by the
// main menu's settings screen or by the pause menu, and filled here with one
// of four pages: the first page "Settings" (the player-name field when the
// main menu opened it, and the links to the others), then "Graphics",
// "Audio" and "Controls", made of option rows, drop-down choices, steppers
// and the binding boxes of the 43 actions. Every change a button makes to
// the settings is saved at once; a binding box captures the next key, mouse
// button, wheel turn, pad button or stick direction of its device class.
//
// While a panel exists the chained group below runs once a frame, each
// system seeing the nodes the ones before it spawned: rebuild_panel,
// settings_actions, capture_rebind, sync_labels, sync_control_labels,
// sync_option_rows, scroll_panel, show_whole_rows. Value texts are spawned
// empty and rewritten every frame from the resources, so a change shows in
// the frame of the click.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "binding/action.hpp"
#include "binding/bindings.hpp"
#include "game_state/state.hpp"
#include "graphics/hardware.hpp"
#include "hud/theme.hpp"
#include "input/state.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/input/devices.hpp"
#include "kelvo/engine/transform.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "kelvo/engine/window/window.hpp"
#include "menu/forms.hpp"
#include "menu/widgets.hpp"
#include "net/settings.hpp"

namespace game::settings_ui {

namespace ui = engine::ui;

// Which choice setting a drop-down row edits; option i stands for value i
// of the setting (for `Resolution`, entry i of `ResolutionChoices`).
enum class ChoiceKind : std::uint8_t {
  Preset = 0,
  AntiAliasing = 1,
  DisplayMode = 2,
  Resolution = 3,
  InputScheme = 4,
  ButtonGlyphs = 5,
};

// Resource: the choice whose list is open; at most one at a time.
struct OpenChoice {
  std::optional<ChoiceKind> kind;
  bool operator==(const OpenChoice&) const = default;
};

// Resource: the resolutions the Graphics page offers, native first (no size),
// then the common sizes the largest monitor can show. Filled once a run.
struct ResolutionChoices {
  std::vector<std::optional<net::Resolution>> entries;
  bool operator==(const ResolutionChoices&) const = default;
};

// Resource: the binding box waiting for its new input, if any. A class other
// than 0 is the controller's.
struct Rebinding {
  float started_at = 0.0f;  // the frame clock's elapsed seconds at the press
  std::optional<input::InputAction> action;
  std::uint8_t device_class = 0;
  bool operator==(const Rebinding&) const = default;
};

// An option button of a drop-down list.
struct OptionRow {
  ChoiceKind kind = ChoiceKind::Preset;
  std::uint8_t index = 0;
  bool operator==(const OptionRow&) const = default;
};

// The value texts, each on the text entity that shows it.
struct ChoiceValue {
  ChoiceKind kind = ChoiceKind::Preset;
};
// 0 bloom, 1 rain, 2 vsync.
struct FlagValue {
  std::uint8_t flag = 0;
};
// 0 foliage, 1 terrain, 2 entities, 3 clouds, 4 sky_detail, 5 water,
// 6 ground_detail, 7 god_rays, 8 shadows, 9 ssao.
struct KnobValue {
  std::uint8_t knob = 0;
};
// 0 music, 1 effects.
struct VolumeValue {
  std::uint8_t volume = 0;
};
struct UiScaleValue {};
// The detected hardware and the preset recommended for it.
struct RecommendedText {};
// 0 edge_pan, 1 snap_to_targets.
struct ControlFlagValue {
  std::uint8_t flag = 0;
};
// 0 pan_speed, 1 zoom_speed, 2 rotate_speed, 3 deadzone, 4 zoom_smoothing.
struct ControlValueText {
  std::uint8_t value = 0;
};
// The inputs of one action on one device class (0 keyboard and mouse, 1 pad).
struct BindingValue {
  std::uint8_t slot = 0;
  std::uint8_t action = 0;
};
// The scrolling column of the Graphics, Audio and Controls pages.
struct ScrollArea {};

// What a button of the panel does.
struct SettingsAction {
  struct Knob {
    std::int8_t step = 0;
    std::uint8_t knob = 0;
  };
  struct Flag {
    std::uint8_t flag = 0;  // 0 bloom, 1 rain, any other vsync
  };
  struct ToggleChoice {
    ChoiceKind kind = ChoiceKind::Preset;
  };
  struct PickChoice {
    std::uint8_t index = 0;
    ChoiceKind kind = ChoiceKind::Preset;
  };
  struct Volume {
    std::int8_t step = 0;
    std::uint8_t channel = 0;  // only the lowest bit counts
  };
  struct UiScale {
    std::int8_t step = 0;
  };
  struct UseRecommended {};
  struct ControlFlag {
    std::uint8_t flag = 0;  // only the lowest bit counts
  };
  struct ControlValue {
    std::int8_t step = 0;
    std::uint8_t value = 0;
  };
  struct Rebind {
    input::InputAction action = input::InputAction::pan_forward;
    std::uint8_t slot = 0;
  };
  struct ResetBinding {
    input::InputAction action = input::InputAction::pan_forward;
  };
  struct ResetAllBindings {};
  struct Page {
    SettingsPage page = SettingsPage::Main;
  };
  struct Back {};

  std::variant<Knob, Flag, ToggleChoice, PickChoice, Volume, UiScale, UseRecommended, ControlFlag, ControlValue,
               Rebind, ResetBinding, ResetAllBindings, Page, Back>
      v;
};

// The panel's texts in the front end's ink, muted ink and accent; a binding
// row that waits for its input in the accent, one sharing an input with
// another action in the danger ink.
using menu::ACCENT;
using menu::INK;
using menu::MUTED_INK;
inline constexpr ui::Color WAITING_INK = menu::ACCENT;
inline constexpr ui::Color CONFLICT_INK = menu::DANGER_INK;
// The open list's current option.
inline constexpr ui::Color CURRENT_OPTION_TINT = ui::Color::srgba(0.72f, 0.5f, 0.16f, 0.55f);

// The binding groups of the Controls page, in page order.
enum class BindingGroup : std::uint8_t { Camera, Selection, Orders, Build, Interface };
BindingGroup binding_group(input::InputAction action);
// "CAMERA", "SELECTION", "ORDERS", "BUILD", "INTERFACE".
std::string_view binding_group_name(BindingGroup group);

// Texts of the pages and labels.
std::string_view page_title(SettingsPage page);
std::string_view choice_label(ChoiceKind kind);
// The options of a list, in list order (the resolution list from its entries:
// one "Native" when there is none).
std::vector<std::string> choice_options(ChoiceKind kind, const ResolutionChoices& resolutions);
// "Native", or "{width} × {height}".
std::string resolution_text(const std::optional<net::Resolution>& entry);
// The index of the current resolution in the list (0 when none matches).
std::size_t resolution_index(const std::optional<net::Resolution>& setting, const ResolutionChoices& choices);
// The option of a list that equals the setting; none for the preset `Custom`.
std::optional<std::size_t> current_option(ChoiceKind kind, const net::Settings& settings,
                                          const ResolutionChoices& resolutions);

// The value texts.
std::string knob_text(std::uint8_t knob, const net::GraphicsConfig& graphics);
std::string flag_text(std::uint8_t flag, const net::GraphicsConfig& graphics);
std::string choice_text(ChoiceKind kind, const net::Settings& settings, const ResolutionChoices& resolutions);
std::string volume_text(std::uint8_t volume, const net::Settings& settings);
std::string ui_scale_text(const net::GraphicsConfig& graphics);
std::string recommended_text(const graphics::HwInfo& hw);
std::string control_flag_text(std::uint8_t flag, const net::ControlsConfig& controls);
std::string control_value_text(std::uint8_t value, const net::ControlsConfig& controls);
// "KB  W / ↑", "PAD  A", "KB  —"; "press…" while the box waits.
std::string binding_text(const BindingValue& row, const input::Bindings& bindings, input::GlyphStyle style,
                         const Rebinding& rebinding);
// The waiting ink while the box waits; the conflict ink while another action
// shares one of the row's inputs, unless both have it by default (shared on
// purpose, by actions that never act at once); else the plain ink.
ui::Color binding_colour(const BindingValue& row, const input::Bindings& bindings, const Rebinding& rebinding);

// What one press of a button changes; true when the settings are to be saved.
// (`ToggleChoice`, `Page`, `Back` and `Rebind` save nothing.)
struct ActionTargets {
  net::Settings& settings;
  input::Bindings& bindings;
  OpenChoice& open;
  SettingsPage& page;
  Rebinding& rebinding;
  const ResolutionChoices& resolutions;
  const graphics::HwInfo& hw;
  float now = 0.0f;
  bool closed = false;  // set by `Back` on the first page
};
bool apply_action(const SettingsAction& action, ActionTargets& targets);

// The resolutions for the largest of these monitors (by area; the last of
// equal ones): native, then, smallest first, the monitor's own video modes
// (for fullscreen; none smaller than the smallest window the HUD is laid out
// for, 640 x 360) and the table's common window sizes that fit the part of
// the screen a window may take (its whole desktop where that is not known).
ResolutionChoices resolutions_for(const std::vector<engine::window::Monitor>& monitors);

// The panel node the screens spawn: 560 px wide, at most 94 % of its parent,
// padding 15.5 px left and right and 13 px top and bottom, its children in
// a column stretched across, 10 px apart.
ui::Node panel_node();

// Run condition: some entity carries `SettingsPanel`.
bool panel_open(engine::Query<engine::Entity, engine::With<SettingsPanel>> panels);

// Which page was built into which panel, so an equal page is not built again.
struct BuiltPage {
  std::optional<SettingsPage> page;
  engine::Entity panel;
};

void refresh_resolution_choices(engine::ResMut<ResolutionChoices> choices,
                                engine::Query<const engine::window::Monitor&> monitors);

// The page's pieces, read when a page is built.
struct PageSources {
  using param_bundle = void;
  engine::Res<SettingsPage> page;
  engine::Res<hud::Skins> skins;
  engine::Res<menu::FormState> form;
  engine::Res<graphics::HwInfo> hw;
  engine::Res<ResolutionChoices> resolutions;
  engine::Res<input::Platform> platform;
  engine::Res<input::PadInfo> pad;
};
void rebuild_panel(PageSources sources, engine::ResMut<OpenChoice> open, engine::Local<BuiltPage> built,
                   engine::Query<engine::Entity, const SettingsPanel&> panels,
                   engine::Query<const engine::Children&> children, engine::Commands commands);

// What the panel's buttons change.
struct ActionState {
  using param_bundle = void;
  engine::ResMut<net::Settings> settings;
  engine::ResMut<input::Bindings> bindings;
  engine::ResMut<OpenChoice> open;
  engine::ResMut<SettingsPage> page;
  engine::ResMut<Rebinding> rebinding;
  engine::Res<ResolutionChoices> resolutions;
  engine::Res<graphics::HwInfo> hw;
  engine::Res<engine::Time> time;
  engine::MessageWriter<SettingsClosed> closed;
};
void settings_actions(engine::Query<const ui::Interaction&, const SettingsAction&, engine::Mut<ui::ImageNode>,
                                    engine::Has<OptionRow>, engine::Changed<ui::Interaction>>
                          buttons,
                      engine::Res<hud::Skins> skins, ActionState state);

// The binding capture's devices.
struct CaptureDevices {
  using param_bundle = void;
  engine::Res<engine::Time> time;
  engine::Res<engine::input::InputSnapshot> devices;
  // The captured press is the capture's alone: the actions it would trigger
  // this frame (the pause menu's step back among them) do not see it.
  std::optional<engine::ResMut<input::InputState>> input;
};
void capture_rebind(engine::ResMut<Rebinding> rebinding, engine::ResMut<input::Bindings> bindings,
                    engine::ResMut<net::Settings> settings, CaptureDevices devices);
void cancel_rebind(engine::ResMut<Rebinding> rebinding);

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
                     ui_scale);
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
        numbers);
void sync_option_rows(engine::Query<const OptionRow&, engine::Mut<ui::Node>, engine::Mut<ui::ImageNode>,
                                    const ui::Interaction&>
                          rows,
                      engine::Res<OpenChoice> open, engine::Res<net::Settings> settings,
                      engine::Res<hud::Skins> skins, engine::Res<ResolutionChoices> resolutions);
// A wheel line is this many logical pixels.
inline constexpr float WHEEL_LINE_PX = 24.0f;
void scroll_panel(engine::Res<engine::input::InputSnapshot> devices,
                  engine::Query<engine::Mut<ui::ScrollPosition>, const ui::ComputedNode&, engine::With<ScrollArea>>
                      areas);

// A page's rows that the scroll area shows only in part (a heading at its
// bottom edge, a row the wheel moved half under the title) are hidden until
// they come whole into view: the page never shows a cut line.
void show_whole_rows(
    engine::Query<engine::Entity, const ui::ComputedNode&, const engine::Children&, engine::With<ScrollArea>> areas,
    engine::Query<const ui::ComputedNode&, const engine::Visibility*> rows, engine::Commands commands);

// The panel's chained group, for systems that must see a frame's captured
// input taken away (the pause menu's keys).
enum class SettingsUiSystems { Panel };

struct SettingsUiPlugin {
  void build(engine::App& app);
};

}  // namespace game::settings_ui
