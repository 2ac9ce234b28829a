/*
 * Supplies the settings panel with its texts and option lists, works out which resolutions to
 * offer, and handles the panel's scrolling. For most choices the setting is a number that indexes
 * a fixed list of texts; current_option uses it for the highlight and choice_text for the label.
 * Resolution instead looks its value up in ResolutionChoices, which is filled from the monitors
 * and starts with "Native". The plugin runs the panel's systems as one chain while a panel exists,
 * with scrolling followed by hiding the rows that do not fit.
 */
#include "screens/settings.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "graphics/presets.hpp"
#include "kelvo/base/log.hpp"

namespace game::settings_ui {

namespace {

constinit kelvo::log::Logger logger("kelvo_game::game::settings_ui");

using input::InputAction;

// Owning copies, so the fixed lists and the resolution list built at run time share one return
// type.
template <std::size_t N>
std::vector<std::string> strings(const std::array<std::string_view, N>& texts) {
  return {texts.begin(), texts.end()};
}

// In this list and the four below, a text's place is the number of its enum value, as value_of
// casts it. Reordering a list or its enum alone would put the wrong text on a setting.
constexpr std::array<std::string_view, 5> PRESETS{"Potato", "Low", "Medium", "High", "Ultra"};
constexpr std::array<std::string_view, 3> AA{"Off", "FXAA (cheap)", "TAA (best)"};
constexpr std::array<std::string_view, 3> DISPLAY{"Windowed", "Borderless", "Fullscreen"};
constexpr std::array<std::string_view, 3> SCHEMES{"Auto (switch on use)", "Keyboard & mouse", "Controller"};
constexpr std::array<std::string_view, 5> GLYPHS{"Auto (detected)", "Xbox (A / B / X / Y)",
                                                 "PlayStation (✕ / ○ / □ / △)", "Nintendo (B / A / Y / X)",
                                                 "Steam Deck"};

// The value number of a choice setting and how many options its list has
// (the resolution list aside).
std::size_t value_of(ChoiceKind kind, const net::Settings& s) {
  switch (kind) {
    case ChoiceKind::Preset: return static_cast<std::size_t>(s.graphics.preset);
    case ChoiceKind::AntiAliasing: return static_cast<std::size_t>(s.graphics.aa);
    case ChoiceKind::DisplayMode: return static_cast<std::size_t>(s.graphics.display_mode);
    case ChoiceKind::InputScheme: return static_cast<std::size_t>(s.controls.scheme);
    case ChoiceKind::ButtonGlyphs: return static_cast<std::size_t>(s.controls.glyphs);
    // A resolution is a size, not a number, so current_option and choice_text send this kind to
    // resolution_index before they get here.
    case ChoiceKind::Resolution: break;
  }
  return 0;
}

// A display's video modes smaller than this are left out of the list.
constexpr net::Resolution SMALLEST_MODE{640, 360};

// The common window sizes, smallest first.
constexpr std::array<net::Resolution, 10> RESOLUTION_TABLE{{
    {1280, 720}, {1366, 768}, {1600, 900}, {1920, 1080}, {2048, 1152},
    {2560, 1440}, {2880, 1620}, {3200, 1800}, {3440, 1440}, {3840, 2160},
}};

}  // namespace

// Goes by the action's number: 0 to 12 is Camera, 13 to 15 Selection, 16 and 29 to 32 Orders, 17,
// 18 and 33 upwards Build, which leaves 19 to 28 for Interface. An action inserted in the middle
// of the enum shifts all later ones, and one added at the end lands in Build.
BindingGroup binding_group(InputAction action) {
  const auto i = static_cast<std::uint8_t>(action);
  if (i <= 12) return BindingGroup::Camera;
  if (i <= 15) return BindingGroup::Selection;
  if (i == 16 || (i >= 29 && i <= 32)) return BindingGroup::Orders;
  if (i == 17 || i == 18 || i >= 33) return BindingGroup::Build;
  return BindingGroup::Interface;
}

std::string_view binding_group_name(BindingGroup group) {
  switch (group) {
    case BindingGroup::Camera: return "CAMERA";
    case BindingGroup::Selection: return "SELECTION";
    case BindingGroup::Orders: return "ORDERS";
    case BindingGroup::Build: return "BUILD";
    case BindingGroup::Interface: return "INTERFACE";
  }
  // Reached by a value without a case above. With no default in the switch, a compiler can warn
  // about a group that was left out.
  return "INTERFACE";
}

std::string_view page_title(SettingsPage page) {
  switch (page) {
    case SettingsPage::Main: return "Settings";
    case SettingsPage::Graphics: return "Graphics";
    case SettingsPage::Audio: return "Audio";
    case SettingsPage::Controls: return "Controls";
  }
  return "Settings";
}

std::string_view choice_label(ChoiceKind kind) {
  switch (kind) {
    case ChoiceKind::Preset: return "Graphics preset";
    case ChoiceKind::AntiAliasing: return "Anti-aliasing";
    case ChoiceKind::DisplayMode: return "Display mode";
    case ChoiceKind::Resolution: return "Resolution — windowed & fullscreen only";
    case ChoiceKind::InputScheme: return "Input scheme — Auto switches as soon as you touch a keyboard or a pad";
    case ChoiceKind::ButtonGlyphs: return "Controller button names — same positions, different labels";
  }
  return "";
}

// No value stands for the display's own size; 1920 by 1080 gives "1920 × 1080".
std::string resolution_text(const std::optional<net::Resolution>& entry) {
  if (!entry) return "Native";
  return fmt::format("{} × {}", entry->width, entry->height);
}

std::vector<std::string> choice_options(ChoiceKind kind, const ResolutionChoices& resolutions) {
  switch (kind) {
    case ChoiceKind::Preset: return strings(PRESETS);
    case ChoiceKind::AntiAliasing: return strings(AA);
    case ChoiceKind::DisplayMode: return strings(DISPLAY);
    case ChoiceKind::InputScheme: return strings(SCHEMES);
    case ChoiceKind::ButtonGlyphs: return strings(GLYPHS);
    case ChoiceKind::Resolution: break;
  }
  // Until the monitors are known there are no entries, and the list still offers one option.
  // current_option counts on the same single option.
  if (resolutions.entries.empty()) return {"Native"};
  std::vector<std::string> out;
  for (const auto& e : resolutions.entries) out.push_back(resolution_text(e));
  return out;
}

// An unset resolution matches the leading "Native" entry. A size that is not offered, or an empty
// list, also gives 0, so both are shown as "Native".
std::size_t resolution_index(const std::optional<net::Resolution>& setting, const ResolutionChoices& choices) {
  for (std::size_t i = 0; i < choices.entries.size(); ++i)
    if (choices.entries[i] == setting) return i;
  return 0;
}

// The place of the option to highlight, or nothing when the setting's number lies past the end of
// the list: with five presets, 0 to 4 highlight a row and 5 does not.
std::optional<std::size_t> current_option(ChoiceKind kind, const net::Settings& settings,
                                          const ResolutionChoices& resolutions) {
  std::size_t index = 0;
  std::size_t options = 0;
  if (kind == ChoiceKind::Resolution) {
    index = resolution_index(settings.graphics.resolution, resolutions);
    // An empty list counts as one option, so index 0 passes the test below and the lone "Native"
    // is highlighted.
    options = std::max<std::size_t>(resolutions.entries.size(), 1);
  } else {
    index = value_of(kind, settings);
    // The preset list has no `Custom`, so a custom record highlights nothing.
    options = choice_options(kind, resolutions).size();
  }
  if (index >= options) return std::nullopt;
  return index;
}

std::string choice_text(ChoiceKind kind, const net::Settings& settings, const ResolutionChoices& resolutions) {
  // Not taken from the option list, which has no text for a custom record, though the label still
  // has to name it.
  if (kind == ChoiceKind::Preset) return std::string(graphics::preset_name(settings.graphics.preset));
  if (kind == ChoiceKind::Resolution) {
    const std::size_t i = resolution_index(settings.graphics.resolution, resolutions);
    // resolution_index also returns 0 for an empty list, so the index has to be tested before use.
    return i < resolutions.entries.size() ? resolution_text(resolutions.entries[i]) : "Native";
  }
  const std::vector<std::string> options = choice_options(kind, resolutions);
  const std::size_t i = value_of(kind, settings);
  return i < options.size() ? options[i] : "?";
}

// Offers sizes for the monitor with the largest area. No monitors gives no entries, which
// refresh_resolution_choices takes as a sign to try again; otherwise there is at least "Native".
ResolutionChoices resolutions_for(const std::vector<engine::window::Monitor>& monitors) {
  ResolutionChoices out;
  if (monitors.empty()) return out;
  const engine::window::Monitor* largest = nullptr;
  std::uint64_t area = 0;
  for (const engine::window::Monitor& m : monitors) {
    // Widened before the multiplication, so the product cannot wrap at 32 bits.
    const std::uint64_t a = std::uint64_t{m.physical_size.x} * m.physical_size.y;
    // With equal areas the later monitor wins.
    if (!largest || a >= area) {
      largest = &m;
      area = a;
    }
  }
  // The usable area counts only if both its sides are above zero; otherwise the full size is
  // taken. On a 1920 × 1080 display with 1920 × 1040 usable, the table's 1920 × 1080 does not fit.
  const glm::uvec2 room = largest->usable.size.x > 0 && largest->usable.size.y > 0 ? largest->usable.size
                                                                                     : largest->physical_size;
  std::vector<net::Resolution> sizes;
  for (const net::Resolution& r : RESOLUTION_TABLE)
    if (r.width <= room.x && r.height <= room.y) sizes.push_back(r);
  // The display's own modes are not measured against `room`, so that 1920 × 1080 is still offered
  // if the display lists it as a mode.
  for (const engine::window::VideoMode& v : largest->video_modes)
    if (v.physical_size.x >= SMALLEST_MODE.width && v.physical_size.y >= SMALLEST_MODE.height)
      sizes.push_back({v.physical_size.x, v.physical_size.y});
  // A size can come from the table and from several modes. Ordering by width and then height puts
  // equal sizes side by side, which `unique` needs to drop the repeats.
  std::ranges::sort(sizes, {}, [](const net::Resolution& r) { return std::pair{r.width, r.height}; });
  const auto [end, last] = std::ranges::unique(sizes);
  sizes.erase(end, last);
  // Must stay first: resolution_index falls back to entry 0 for a size it does not find.
  out.entries.push_back(std::nullopt);
  for (const net::Resolution& r : sizes) out.entries.push_back(r);
  return out;
}

// 560 px wide where there is room, at most 94 % of the parent: a parent 500 px wide gives 470 px.
ui::Node panel_node() {
  return ui::Node{.width = ui::px(560), .max_width = ui::percent(94),
                  .padding = ui::UiRect::axes(ui::px(15.5f), ui::px(13)), .flex_direction = ui::FlexDirection::Column,
                  .align_items = ui::AlignItems::Stretch, .row_gap = ui::px(10)};
}

bool panel_open(engine::Query<engine::Entity, engine::With<SettingsPanel>> panels) { return !panels.is_empty(); }

// Fills the list once monitors exist. The result holds at least "Native", so the first test ends
// later calls as long as nothing empties the list.
void refresh_resolution_choices(engine::ResMut<ResolutionChoices> choices,
                                engine::Query<const engine::window::Monitor&> monitors) {
  if (!choices.read().entries.empty() || monitors.is_empty()) return;
  std::vector<engine::window::Monitor> all;
  for (const engine::window::Monitor& m : monitors) all.push_back(m);
  *choices = resolutions_for(all);
  std::vector<std::string> offered;
  for (const auto& e : choices.read().entries) offered.push_back(resolution_text(e));
  logger->info("[gfx] risoluzioni offerte: {}", fmt::join(offered, ", "));
}

// Adds up the frame's wheel messages, lines converted to pixels and pixels taken as they are. A
// positive `y` lowers the offset, so turning the wheel up moves towards the top.
void scroll_panel(engine::Res<engine::input::InputSnapshot> devices,
                  engine::Query<engine::Mut<ui::ScrollPosition>, const ui::ComputedNode&, engine::With<ScrollArea>>
                      areas) {
  float delta = 0.0f;
  for (const engine::input::MouseWheelMessage& m : devices->wheel)
    delta -= m.unit == engine::input::WheelUnit::Line ? m.y * WHEEL_LINE_PX : m.y;
  if (delta == 0.0f) return;
  for (auto [scroll, node] : areas) {
    // The node sizes are in physical pixels and the offset in logical ones, hence the factor.
    // Content of 1000 in a view of 600 at a factor of 0.5 can scroll by 200; content shorter than
    // the view gives 0.
    const float largest = std::max((node.content_size.y - node.size.y) * node.inverse_scale_factor, 0.0f);
    const float next = std::max(scroll.read().y + delta, 0.0f);
    scroll->y = std::min(next, largest);
  }
}

// Hides rows cut by the top or bottom edge, so none is drawn in part. In a view from 100 to 500, a
// row from 480 to 510 is hidden, and one ending at 500.4 is shown thanks to the slack.
void show_whole_rows(
    engine::Query<engine::Entity, const ui::ComputedNode&, const engine::Children&, engine::With<ScrollArea>> areas,
    engine::Query<const ui::ComputedNode&, const engine::Visibility*> rows, engine::Commands commands) {
  // Half a pixel of slack: a row flush with an edge is whole.
  constexpr float SLACK = 0.5f;
  for (auto [area, view_node, kids] : areas) {
    const ui::Rect view = view_node.rect();
    for (engine::Entity e : kids) {
      const auto row = rows.get(e);
      // A child that is not a UI node has no rectangle to compare and is left as it is.
      if (!row) continue;
      const auto [node, visibility] = *row;
      const ui::Rect r = node.rect();
      const bool whole = r.min.y >= view.min.y - SLACK && r.max.y <= view.max.y + SLACK;
      // Inherited lets a row follow its parent, where forcing it visible would show it inside a
      // hidden panel.
      const engine::Visibility wanted = whole ? engine::Visibility::Inherited : engine::Visibility::Hidden;
      // Inserted only on a difference, so a panel at rest queues no commands. A row without the
      // component counts as different.
      if (!visibility || *visibility != wanted) commands.entity(e).insert(wanted);
    }
  }
}

void SettingsUiPlugin::build(engine::App& app) {
  app.init_resource<OpenChoice>();
  app.init_resource<SettingsPage>(SettingsPage::Main);
  app.init_resource<ResolutionChoices>();
  app.init_resource<Rebinding>();
  app.add_message<SettingsClosed>();
  // Not tied to an open panel, so the resolutions can be ready before the player first opens it.
  app.add_systems(engine::Update, engine::system<refresh_resolution_choices>());
  // The order matters at the end: the offset is moved before the rows are checked against the
  // view.
  app.add_systems(engine::Update, engine::chain<rebuild_panel, settings_actions, capture_rebind, sync_labels,
                                                sync_control_labels, sync_option_rows, scroll_panel,
                                                show_whole_rows>()
                                      .run_if(engine::Condition(panel_open, "panel_open"))
                                      .in_set(SettingsUiSystems::Panel));
  // The opposite condition of the chain above, so this runs when no panel exists.
  app.add_systems(engine::Update,
                  engine::system<cancel_rebind>().run_if(engine::not_(engine::Condition(panel_open, "panel_open"))));
}

}  // namespace game::settings_ui
