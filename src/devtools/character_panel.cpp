/*
 * Builds a column of buttons whose entities carry an `Action`, and turns presses on them into
 * edits of `Rig` and `Bones`. A press travels from apply_buttons to apply_action, which changes
 * the state at once or, where entities must be replaced, raises a pending flag that
 * switch_character or reequip picks up later. The highlight, readout and pause label systems work
 * in the other direction, from state to widgets, so a change made by a key shows just like one
 * made by a button. They find their widgets by component, so they have nothing to do until
 * setup_ui has spawned the panel.
 */
#include "devtools/character_panel.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "devtools/character_gizmo.hpp"
#include "units/rig.hpp"

namespace devtools::character_debug {

namespace {

namespace ui = engine::ui;
using Kind = Action::Kind;

constexpr ui::Color PANEL_BG = ui::Color::srgba(0.93f, 0.86f, 0.70f, 0.95f);
constexpr ui::Color TITLE_INK = ui::Color::srgba(0.24f, 0.16f, 0.09f, 1.0f);
constexpr ui::Color LABEL_INK = ui::Color::srgba(0.72f, 0.50f, 0.16f, 1.0f);
constexpr ui::Color BUTTON_INK = ui::Color::srgba(0.24f, 0.16f, 0.09f, 1.0f);
constexpr ui::Color READOUT_INK = ui::Color::srgba(0.34f, 0.25f, 0.16f, 0.95f);
constexpr ui::Color BUTTON_BG = ui::Color::srgba(0.88f, 0.79f, 0.62f, 0.95f);
constexpr ui::Color BUTTON_BORDER = ui::Color::srgba(0.55f, 0.40f, 0.24f, 0.85f);
// Shared by active and hovered buttons; the background is what tells the two apart.
constexpr ui::Color ACTIVE_BORDER = ui::Color::srgba(0.72f, 0.50f, 0.16f, 1.0f);
constexpr ui::Color ACTIVE_BG = ui::Color::srgba(0.78f, 0.66f, 0.47f, 1.0f);
constexpr ui::Color HOVER_BG = ui::Color::srgba(0.95f, 0.88f, 0.72f, 0.97f);

// A factor, not an amount: one step up and one down cancel apart from rounding, as in 100 to 110
// and back to 100.
constexpr float SCALE_STEP = 1.1f;
constexpr float WEIGHT_STEP = 0.1f;

// The guard lets the readout print an index that is out of range instead of reading past the
// table.
std::string_view clip_name(std::size_t i) { return i < CLIPS.size() ? CLIPS[i].name : "?"; }

// Wrapping moves buttons that do not fit the panel's width to a further line, so a long table of
// names needs no layout of its own.
engine::Entity spawn_row(engine::Commands& commands, engine::Entity panel) {
  return commands
      .spawn(ui::Node{.flex_direction = ui::FlexDirection::Row,
                      .flex_wrap = ui::FlexWrap::Wrap,
                      .row_gap = ui::px(4),
                      .column_gap = ui::px(4)})
      .set_parent(panel)
      .id();
}

}  // namespace

// Runs one action to completion on the shared state. `clipboard` may be null and is passed on as
// it is to copy_equip_transform. Replacing the character or the equipped item is not done here,
// since that needs entity commands; those cases leave a flag behind.
void apply_action(const Action& action, Rig& rig, Bones& bones, engine::ui::Clipboard* clipboard) {
  const std::size_t n = bones.list.size();
  switch (action.kind) {
    case Kind::Character:
      // Choosing the character already shown does nothing, so its bones, animation and selected
      // anchor survive the press.
      if (action.value != rig.character) {
        rig.character = action.value;
        rig.respawn_pending = true;
      }
      break;
    case Kind::Clip: rig.clip = action.value; break;
    case Kind::Item:
      rig.item = action.value;
      rig.equip_pending = true;
      break;
    case Kind::TogglePause: rig.paused = !rig.paused; break;
    case Kind::PrevBone:
      // With no bones the modulo below would divide by zero; the selection stays put until
      // collect_bones has filled the list.
      if (n == 0) break;
      // Adding n before subtracting keeps the unsigned index from wrapping below zero: with 5
      // bones, 0 goes to (0 + 5 - 1) % 5 = 4, and 3 goes to 7 % 5 = 2.
      bones.selected = (bones.selected + n - 1) % n;
      rig.equip_pending = true;
      break;
    case Kind::NextBone:
      if (n == 0) break;
      bones.selected = (bones.selected + 1) % n;
      rig.equip_pending = true;
      break;
    // Takes the first right-hand bone in list order; the inner break ends the loop, not the
    // switch. When none matches, the selection and the equipment are left alone.
    case Kind::HandBone:
      for (std::size_t i = 0; i < n; ++i) {
        if (!game::units::is_right_hand(bones.list[i].first)) continue;
        bones.selected = i;
        rig.equip_pending = true;
        break;
      }
      break;
    case Kind::Mode: rig.gizmo_mode = static_cast<std::uint8_t>(action.value); break;
    // The floor keeps the scale positive, so later steps, being multiplications, can still grow it
    // again. At 0.01 a step down gives about 0.0091 and is lifted back to 0.01.
    case Kind::ScaleUp: rig.equip_scale = std::max(rig.equip_scale * SCALE_STEP, MIN_EQUIP_SCALE); break;
    case Kind::ScaleDown: rig.equip_scale = std::max(rig.equip_scale / SCALE_STEP, MIN_EQUIP_SCALE); break;
    case Kind::Axis: rig.axis = static_cast<std::uint8_t>(action.value); break;
    case Kind::Copy: copy_equip_transform(rig, bones, clipboard); break;
    // Restores the placement only: item, anchor bone, mode and axis stay. No re-equip is
    // requested, because the equipment follows these three fields every frame.
    case Kind::ResetTransform:
      rig.equip_translation = glm::vec3(0.0f);
      // glm takes w first, so this is the identity rotation.
      rig.equip_rotation = glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
      rig.equip_scale = RESET_EQUIP_SCALE;
      break;
    case Kind::ToggleLayer: rig.overlay_on = !rig.overlay_on; break;
    // Picking an overlay clip also switches the layer on, as its weight would otherwise have no
    // effect in clip_weights.
    case Kind::Overlay:
      rig.overlay_clip = action.value;
      rig.overlay_on = true;
      break;
    // Clamped to the range 0 to 1, which also absorbs the rounding that repeated steps of 0.1
    // build up: 0.95 goes to 1.0, not 1.05.
    case Kind::WeightUp: rig.overlay_weight = std::min(rig.overlay_weight + WEIGHT_STEP, 1.0f); break;
    case Kind::WeightDown: rig.overlay_weight = std::max(rig.overlay_weight - WEIGHT_STEP, 0.0f); break;
  }
}

// Answers for actions that stand for a lasting state. One-shot actions such as the bone steps,
// copy and reset fall to the default and are never shown as active.
bool is_active(const Action& action, const Rig& rig) {
  switch (action.kind) {
    case Kind::Character: return rig.character == action.value;
    case Kind::Clip: return rig.clip == action.value;
    case Kind::Item: return rig.item == action.value;
    case Kind::TogglePause: return rig.paused;
    case Kind::Mode: return rig.gizmo_mode == action.value;
    case Kind::Axis: return rig.axis == action.value;
    case Kind::ToggleLayer: return rig.overlay_on;
    // While the layer is off no overlay clip is lit, although `overlay_clip` still remembers the
    // choice for when it is switched on again.
    case Kind::Overlay: return rig.overlay_on && rig.overlay_clip == action.value;
    default: return false;
  }
}

// Pure formatting of the current state, so it can be called at any time, even before a character
// has bones; the bone name is then a dash.
std::string readout_text(const Rig& rig, const Bones& bones) {
  const std::size_t n = bones.list.size();
  const std::string bone = bones.selected < n ? bones.list[bones.selected].first : "\u2014";
  static constexpr std::array<std::string_view, 3> MODES = {"MOVE", "ROT", "SCALE"};
  // The mode indexes a table of three names, so anything above 2 is read as SCALE rather than
  // running past the end.
  const std::string_view mode = MODES[std::min<std::size_t>(rig.gizmo_mode, 2)];
  const std::string_view axis = rig.axis == 0 ? "X" : rig.axis == 1 ? "Y" : "Z";
  const std::string layer = rig.overlay_on ? fmt::format("layer: ON  base(lo)={}  over(up)={} w={:.1f}",
                                                         clip_name(rig.clip), clip_name(rig.overlay_clip),
                                                         rig.overlay_weight)
                                           : std::string("layer: off");
  const glm::vec3& t = rig.equip_translation;
  const glm::vec3 e = euler_xyz_degrees(rig.equip_rotation);
  // The selection is stored from zero but shown from one: index 4 of 20 bones reads (5/20).
  return fmt::format("bone: {} ({}/{})\nmode: {}  axis: {}\n{}\nT: {:.3f} {:.3f} {:.3f}\nR(deg): {:.1f} {:.1f} {:.1f}\nscale: {:.3f}",
                     bone, n == 0 ? 0 : bones.selected + 1, n == 0 ? 1 : n, mode, axis, layer, t.x, t.y, t.z, e.x,
                     e.y, e.z, rig.equip_scale);
}

// Button, label and `Action` sit on a single entity. That lets apply_buttons and highlight_buttons
// fetch the action in the same query as the interaction, and lets the returned entity take a
// marker that concerns its text.
engine::Entity spawn_button(engine::Commands& commands, engine::Entity row, std::string_view text, Action action) {
  return commands
      .spawn(ui::Node{.padding = ui::UiRect::axes(ui::px(7), ui::px(4)), .border = ui::UiRect::all(ui::px(1))},
             ui::Button{}, ui::Interaction::None, action, ui::BackgroundColor{BUTTON_BG}, ui::BorderColor{BUTTON_BORDER},
             ui::BorderRadius::px(5), ui::Text{std::string(text)}, ui::TextFont{.font_size = 12},
             ui::TextColor{BUTTON_INK})
      .set_parent(row)
      .id();
}

void spawn_label(engine::Commands& commands, engine::Entity panel, std::string_view text) {
  commands
      .spawn(ui::Node{.margin = ui::UiRect::with_top(ui::px(8))}, ui::Text{std::string(text)},
             ui::TextFont{.font_size = 12, .language = ui::TextLanguage::Italian}, ui::TextColor{LABEL_INK})
      .set_parent(panel);
}

// Children of the panel stack in the order they are spawned, so the order of the calls below is
// the layout from top to bottom.
void setup_ui(engine::Commands commands) {
  // Pinning both top and bottom stretches the panel over the window's height. Content that is
  // taller scrolls by the `ScrollPosition`, which scroll_panel finds through `PanelRoot`.
  const engine::Entity panel =
      commands
          .spawn(ui::Node{.position_type = ui::PositionType::Absolute,
                          .left = ui::px(0),
                          .top = ui::px(0),
                          .bottom = ui::px(0),
                          .width = ui::px(PANEL_WIDTH),
                          .padding = ui::UiRect::all(ui::px(10)),
                          .flex_direction = ui::FlexDirection::Column,
                          .row_gap = ui::px(4),
                          .overflow = ui::Overflow::scroll_y()},
                 ui::BackgroundColor{PANEL_BG}, ui::ScrollPosition{}, PanelRoot{})
          .id();
  commands.spawn(ui::Node{}, ui::Text{"CHARACTER DEBUG"}, ui::TextFont{.font_size = 16}, ui::TextColor{TITLE_INK})
      .set_parent(panel);

  // One button per table entry, with the entry's position as the action's value. apply_action
  // stores that number as the choice, so reordering a table changes what a stored index means.
  auto row_of = [&](auto names, Kind kind) {
    const engine::Entity row = spawn_row(commands, panel);
    for (std::size_t i = 0; i < names.size(); ++i) spawn_button(commands, row, names[i].name, Action{kind, i});
  };
  // For fixed sets of buttons; returns their entities in the order given so that a caller can add
  // components to one of them.
  auto row = [&](std::initializer_list<std::pair<std::string_view, Action>> buttons) {
    const engine::Entity r = spawn_row(commands, panel);
    std::vector<engine::Entity> made;
    for (const auto& [text, action] : buttons) made.push_back(spawn_button(commands, r, text, action));
    return made;
  };
  spawn_label(commands, panel, "Modello");
  row_of(CHARACTERS, Kind::Character);
  spawn_label(commands, panel, "Animazione");
  row_of(CLIPS, Kind::Clip);
  // The marker goes on the button itself because its text is on the same entity;
  // update_pause_label then rewrites it.
  commands.entity(row({{"PAUSE", {Kind::TogglePause}}})[0]).insert(PauseLabel{});
  spawn_label(commands, panel, "Layer: base=^anim  overlay=v");
  row({{"Layer ON/OFF", {Kind::ToggleLayer}}, {"W \u2212", {Kind::WeightDown}}, {"W +", {Kind::WeightUp}}});
  // Runs over the same table as the base clips, so both indices name the same clips and clip_name
  // serves either.
  row_of(CLIPS, Kind::Overlay);
  spawn_label(commands, panel, "Accessorio");
  row_of(ITEMS, Kind::Item);
  spawn_label(commands, panel, "Osso di riferimento");
  row({{"< Prev", {Kind::PrevBone}}, {"Next >", {Kind::NextBone}}, {"\u2192 Hand_R", {Kind::HandBone}}});
  spawn_label(commands, panel, "Gizmo");
  // The values are positions in the mode names of readout_text; the axis row below likewise counts
  // X, Y, Z from 0.
  row({{"Move", {Kind::Mode, 0}}, {"Rot", {Kind::Mode, 1}}, {"Scale", {Kind::Mode, 2}}});
  row({{"X", {Kind::Axis, 0}}, {"Y", {Kind::Axis, 1}}, {"Z", {Kind::Axis, 2}}});
  row({{"Scale \u2212", {Kind::ScaleDown}}, {"Scale +", {Kind::ScaleUp}}});
  spawn_label(commands, panel, "Output");
  row({{"COPY", {Kind::Copy}}, {"Reset TF", {Kind::ResetTransform}}});
  // Spawned empty; update_readout fills it in.
  commands
      .spawn(ui::Node{.margin = ui::UiRect::with_top(ui::px(8))}, ui::Text{}, ui::TextFont{.font_size = 12},
             ui::TextColor{READOUT_INK}, ReadoutText{})
      .set_parent(panel);
  commands
      .spawn(ui::Node{.margin = ui::UiRect::with_top(ui::px(10))}, ui::Text{std::string(HELP_TEXT)},
             ui::TextFont{.font_size = 11, .language = ui::TextLanguage::Italian}, ui::TextColor{READOUT_INK})
      .set_parent(panel);
}

void scroll_panel(engine::Res<engine::input::InputSnapshot> input, camera::PointerWindows windows,
                  engine::Query<engine::Mut<engine::ui::ScrollPosition>, engine::With<PanelRoot>> panels) {
  const float amount = raw_wheel(*input).y;
  if (amount == 0.0f) return;
  // Shift and the wheel scale the equipment.
  if (input->keys.pressed(engine::input::key("ShiftLeft")) || input->keys.pressed(engine::input::key("ShiftRight")))
    return;
  const std::optional<glm::vec2> cursor = cursor_in_window(windows, *input);
  // Without a cursor in the window, or with it at or right of the panel's edge, the wheel is not
  // meant for the panel.
  if (!cursor || cursor->x >= PANEL_WIDTH) return;
  // A positive wheel amount moves towards the top: from offset 100, one unit gives 72. The floor
  // of 0 stops it at the first row.
  for (engine::Mut<engine::ui::ScrollPosition> s : panels) s->y = std::max(s.read().y - SCROLL_STEP * amount, 0.0f);
}

// The change filter makes a press act once instead of on every frame the button is held down.
// Changes to hovered or idle pass the filter too and are skipped.
void apply_buttons(engine::Query<const engine::ui::Interaction&, const Action&, engine::Changed<engine::ui::Interaction>,
                                 engine::With<engine::ui::Button>>
                       buttons,
                   engine::ResMut<Rig> rig, engine::ResMut<Bones> bones,
                   std::optional<engine::ResMut<engine::ui::Clipboard>> clipboard) {
  for (auto [interaction, action] : buttons) {
    if (interaction != engine::ui::Interaction::Pressed) continue;
    // Unwraps the optional resource to a plain pointer, null when the app has no clipboard.
    apply_action(action, *rig, *bones, clipboard ? &**clipboard : nullptr);
  }
}

void highlight_buttons(engine::Res<Rig> rig,
                       engine::Query<const Action&, const engine::ui::Interaction&,
                                     engine::Mut<engine::ui::BackgroundColor>, engine::Mut<engine::ui::BorderColor>>
                           buttons) {
  for (auto [action, interaction, bg, border] : buttons) {
    const bool active = is_active(action, *rig);
    const bool pointed = interaction != engine::ui::Interaction::None;
    border->color = active || pointed ? ACTIVE_BORDER : BUTTON_BORDER;
    // Active wins over hovered, so the current choice keeps its look while the cursor is on it.
    bg->color = active ? ACTIVE_BG : pointed ? HOVER_BG : BUTTON_BG;
  }
}

void update_readout(engine::Res<Rig> rig, engine::Res<Bones> bones,
                    engine::Query<engine::Mut<engine::ui::Text>, engine::With<ReadoutText>> texts) {
  const std::string text = readout_text(*rig, *bones);
  for (engine::Mut<engine::ui::Text> t : texts) t->value = text;
}

void update_pause_label(engine::Res<Rig> rig,
                        engine::Query<engine::Mut<engine::ui::Text>, engine::With<PauseLabel>> labels) {
  // The label names what the next press will do, not the present state.
  for (engine::Mut<engine::ui::Text> t : labels) t->value = rig->paused ? "PLAY" : "PAUSE";
}

}  // namespace devtools::character_debug
