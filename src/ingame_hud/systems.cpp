/*
 * Turns the selected units and the chosen building into what the in-game interface shows, and
 * turns keys and button clicks into orders. Selection flows one way: select_building and the
 * units' Selected markers feed aggregate_selection, whose HudSelection the panels, buttons and
 * hotkeys read. Hotkeys and clicks meet in one message, HudActionEvent, which dispatch_action
 * turns into network messages, console commands and toasts. The target systems set only a panel's
 * open flag; animate_slide moves and hides the node. Many values are compared before they are
 * written, so that an unchanged one does not count as a change.
 */
#include "ingame_hud/systems.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>
#include <glm/geometric.hpp>

#include "binding/binding.hpp"
#include "game_state/console_state.hpp"
#include "ingame_hud/texts.hpp"
#include "kelvo/protocol/balance.hpp"
#include "kelvo/protocol/catalogue.hpp"
#include "kelvo/protocol/client_msg.hpp"

namespace hud {

namespace {

using input::InputAction;

constexpr ui::Color PLAIN = ui::WHITE;
constexpr ui::Color DEMOLITION = ui::Color::srgba(1.05f, 0.82f, 0.74f, 1.0f);
constexpr ui::Color HOVER = ui::Color::srgba(1.06f, 1.03f, 0.95f, 1.0f);
constexpr ui::Color UNAVAILABLE = ui::Color::srgba(0.72f, 0.70f, 0.66f, 0.8f);
// The alpha here is only a start value: update_toast replaces it with that of toast_alpha.
constexpr ui::Color TOAST_INK = ui::Color::srgb(0.24f, 0.16f, 0.09f);

ui::Color colour(const glm::vec4& c) { return ui::Color::srgba(c.x, c.y, c.z, c.w); }

// Compares through read() and takes the writing access only for a different text, so callers may
// pass the same text every frame.
void set_text(engine::Mut<ui::Text>& text, std::string value) {
  if (text.read().value != value) text->value = std::move(value);
}

// There is one toast: a later notice replaces the text on show and starts its time anew, so of
// several in one frame the last stays. `now` must come from the clock update_toast reads, the
// elapsed seconds.
void notice(Toast& toast, float now, std::string text) {
  toast.text = std::move(text);
  toast.until = now + TOAST_SECONDS;
}

}  // namespace

void compute_pointer_over_ui(std::optional<engine::Res<ui::HoverMap>> hover, engine::Res<input::InputState> input,
                             engine::Query<engine::Entity, engine::With<ui::ComputedNode>> nodes,
                             engine::ResMut<ui::PointerOverUi> over_ui) {
  bool any = false;
  // The hidden pointer of the controller scheme points at nothing, whatever
  // the hover map still lists from where it was last seen.
  if (!(input->gamepad && input->crosshair) && hover) {
    // An entity in the hover map counts only while the query finds a ComputedNode on it. The first
    // such entity settles the answer.
    for (const auto& [pointer, entities] : (*hover)->pointers) {
      for (engine::Entity e : entities)
        if (nodes.contains(e)) {
          any = true;
          break;
        }
      // The break above leaves only the entity loop; this one ends the walk over the pointers.
      if (any) break;
    }
  }
  over_ui.set_if_neq(ui::PointerOverUi{any});
}

float slide_step(float progress, bool open, float dt) {
  // Taking the share from the exponential makes the slide independent of the frame rate: two steps
  // of dt/2 leave the same rest as one of dt. At 1/60 s, k is 1 - exp(-0.2), about 0.18, so an
  // opening panel goes from 0 to 0.18 and then to 0.33.
  const float k = 1.0f - std::exp(-12.0f * dt);
  const float target = open ? 1.0f : 0.0f;
  progress += (target - progress) * k;
  // The exponential alone would only come near the target; the snap ends the slide on exactly 0 or
  // 1. At 60 frames a second a full slide snaps after 35 frames, a little under 0.6 s.
  if (std::abs(progress - target) < 0.001f) progress = target;
  return progress;
}

void animate_slide(engine::Res<engine::Time> time,
                   engine::Query<engine::Mut<SlidePanel>, engine::Mut<ui::Node>, engine::Mut<engine::Visibility>> panels) {
  const float dt = time->delta_secs();
  for (auto [panel, node, visibility] : panels) {
    panel->progress = slide_step(panel.read().progress, panel.read().open, dt);
    const float p = panel.read().progress;
    // Smoothstep eases both ends of the way: 0, 0.5 and 1 stay as they are, while 0.25 becomes
    // 0.156.
    const float s = p * p * (3.0f - 2.0f * p);
    // An open panel stands at rest_bottom and a closed one 90 px below it; at a progress of 0.25
    // it is still about 76 px down.
    node->bottom = ui::px(panel.read().rest_bottom - 90.0f * (1.0f - s));
    // The limit lies above the snap distance of slide_step, so a closing panel is hidden just
    // before it comes to rest. Inherited rather than a forced visible leaves the last word to the
    // parent node.
    visibility.set_if_neq(p <= 0.002f ? engine::Visibility::Hidden : engine::Visibility::Inherited);
  }
}

void button_visuals(engine::Res<HudSelection> selection, engine::Res<Skins> skins,
                    engine::Query<const ui::Interaction&, const HudButton&, engine::Mut<ui::ImageNode>> buttons) {
  for (auto [interaction, button, image] : buttons) {
    const ui::Color base = button.action == InputAction::demolish ? DEMOLITION : PLAIN;
    // Each look starts from the plain one, so nothing of an earlier hover or press has to be
    // undone.
    ui::ImageNode look{skins->button, base, ui::ImageMode::sliced(skins->button_slice)};
    // Availability is tested before the pointer: an unavailable button shows neither hover nor
    // press, just as button_click ignores it.
    if (!action_available(*selection, button.action)) {
      look.color = UNAVAILABLE;
    } else if (interaction == ui::Interaction::Pressed) {
      look.image = skins->button_pressed;
    } else if (interaction == ui::Interaction::Hovered) {
      // The hover tint replaces the base, so the demolition button loses its own tint while
      // hovered but keeps it while pressed.
      look.color = HOVER;
    }
    image.set_if_neq(look);
  }
}

void update_hotkey_chips(engine::Res<input::Bindings> bindings, engine::Res<input::InputState> input,
                         engine::Local<std::optional<ChipKey>> key,
                         engine::Query<const HotkeyChip&, engine::Mut<ui::Text>, const engine::Parent&> chips,
                         engine::Query<engine::Mut<ui::Node>, engine::Without<HotkeyChip>> backdrops) {
  const ChipKey now{input->gamepad, input->glyphs};
  // The key is empty on the first run, which therefore always fills the chips. Changed bindings
  // are not part of the key and need their own test.
  if (key->has_value() && **key == now && !bindings.is_changed()) return;
  *key = now;
  for (auto [chip, text, parent] : chips) {
    std::string label;
    // The first code that belongs to the current device wins; an action without one keeps an empty
    // label.
    for (const input::InputCode& code : bindings->get(chip.action))
      if (code.is_pad() == now.gamepad) {
        label = input::binding::pad_glyph(code, now.glyphs);
        break;
      }
    if (auto backdrop = backdrops.get(parent.get()))
      backdrop->set_if_neq([&] {
        ui::Node n = backdrop->read();
        // Without a label the backdrop would stay as an empty box, so it is taken out of the
        // layout.
        n.display = label.empty() ? ui::Display::None : ui::Display::Flex;
        return n;
      }());
    text->value = std::move(label);
  }
}

// Full until half a second is left, then falling in a straight line: 0.25 s left gives 0.5.
float toast_alpha(float remaining) { return remaining <= 0.0f ? 0.0f : std::min(1.0f, 2.0f * std::min(remaining, 0.5f)); }

void update_toast(engine::Res<engine::Time> time, engine::Res<Toast> toast,
                  engine::Query<engine::Mut<ui::Text>, engine::Mut<ui::TextColor>, engine::Mut<ui::ImageNode>,
                                engine::With<ToastText>>
                      nodes) {
  auto node = nodes.single();
  if (!node) return;
  auto& [text, ink, image] = *node;
  const float remaining = toast->until - static_cast<float>(time->elapsed_secs());
  const float alpha = toast_alpha(remaining);
  // When the time is over the text is emptied once; the colours below are still written, with an
  // alpha of 0.
  if (remaining <= 0.0f) {
    if (!text.read().value.empty()) text->value.clear();
  } else {
    set_text(text, toast->text);
  }
  ink->color = TOAST_INK.with_alpha(alpha);
  image->color = ui::WHITE.with_alpha(alpha);
}

void select_building(engine::Res<ui::PointerOverUi> over_ui, engine::Res<input::InputState> input,
                     std::optional<engine::Res<game::buildings::HoveredBuilding>> hovered,
                     std::optional<engine::Res<game::buildings::PlacementMode>> placement,
                     engine::ResMut<SelectedBuilding> selected, engine::Local<ClickTracker> tracker,
                     engine::Query<engine::Entity, engine::With<game::units::Selected>> selected_units,
                     engine::Commands commands) {
  // Clicks belong to the placement while its ghost is up.
  if (placement) return;
  ClickTracker& t = *tracker;
  const bool over = over_ui->value;
  // A press sets all fields anew, so nothing of an earlier click carries over. Over the interface
  // `last` stays empty and no path is measured.
  if (input->is_just_pressed(InputAction::select)) {
    t.armed = !over;
    t.last = !over ? input->pointer : std::nullopt;
    t.travel = 0.0f;
  }
  if (input->held.contains(InputAction::select) && input->pointer && t.last) {
    // The path is summed, not the distance from the press: 4 units out and 4 back make 8, which is
    // a drag although the pointer ends where it began.
    t.travel += glm::distance(*t.last, *input->pointer);
    t.last = input->pointer;
  }
  if (input->is_just_released(InputAction::select)) {
    // The tracker is emptied before the tests, so that each way out below leaves it ready for the
    // next press.
    const ClickTracker click = t;
    t = ClickTracker{};
    // Both press and release must be off the interface; otherwise the chosen building stays as it
    // is.
    if (!click.armed || over) return;
    const std::optional<std::uint64_t> id = hovered ? (*hovered)->id : std::nullopt;
    if (click.travel < CLICK_TRAVEL && id) {
      selected->building = protocol::BuildingId{*id};
      // A chosen building drops the unit selection.
      for (engine::Entity e : selected_units) commands.entity(e).remove<game::units::Selected>();
    } else {
      // A click on no building and a longer drag both end here and drop the choice.
      selected->building.reset();
    }
  }
}

void aggregate_selection(engine::Query<const game::units::Unit&, engine::With<game::units::Selected>> units,
                         engine::Res<SelectedBuilding> selected,
                         std::optional<engine::Res<game::buildings::BuildingRegistry>> registry,
                         std::optional<engine::Res<game::Session>> session, engine::ResMut<HudSelection> selection) {
  // Counted from nothing each run, so units that lost their marker and buildings that are gone
  // drop out by themselves.
  HudSelection s;
  for (const game::units::Unit& u : units) {
    ++s.units;
    if (u.record.kind == protocol::UnitKind::Villager) ++s.villagers;
  }
  s.has_villagers = s.villagers > 0;
  if (selected->building && registry) {
    // An id without a record counts as no building, though SelectedBuilding keeps it; the info
    // panel then slides out.
    const auto it = (*registry)->records.find(selected->building->value);
    if (it != (*registry)->records.end()) {
      s.building = selected->building->value;
      s.own_building = session && (*session)->my_id && *(*session)->my_id == it->second.owner;
    }
  }
  *selection = s;
}

void update_cluster_target(engine::Res<HudSelection> selection,
                           engine::Query<engine::Mut<SlidePanel>, engine::With<ClusterWrap>> cluster,
                           engine::Query<engine::Mut<ui::Node>, engine::With<BuildRow>> build_row) {
  if (auto panel = cluster.single()) {
    const bool open = selection->units > 0;
    if (panel->read().open != open) (*panel)->open = open;
  }
  // The cluster opens for any selected unit, but the build row inside needs a villager among them.
  if (auto row = build_row.single()) {
    const ui::Display d = selection->has_villagers ? ui::Display::Flex : ui::Display::None;
    if (row->read().display != d) (*row)->display = d;
  }
}

void update_info_target(engine::Res<HudSelection> selection,
                        engine::Query<engine::Mut<SlidePanel>, engine::With<InfoPanel>> info) {
  if (auto panel = info.single()) {
    const bool open = selection->building.has_value();
    if (panel->read().open != open) (*panel)->open = open;
  }
}

void update_unit_bar_text(engine::Res<HudSelection> selection,
                          engine::Query<engine::Mut<ui::Text>, engine::With<UnitBarTitle>> titles) {
  if (!selection.is_changed()) return;
  if (auto title = titles.single()) set_text(*title, unit_bar_title(*selection));
}

void update_info_panel(engine::Res<HudSelection> selection,
                       std::optional<engine::Res<game::buildings::BuildingRegistry>> registry,
                       std::optional<engine::Res<game::units::UnitRegistry>> units,
                       std::optional<engine::Res<game::Session>> session, InfoNodes nodes) {
  // Without a known building the panel keeps its last contents while it slides out.
  if (!selection->building || !registry) return;
  // HudSelection may be from the last frame, so the record can have gone since and is looked up
  // again.
  const auto it = (*registry)->records.find(*selection->building);
  if (it == (*registry)->records.end()) return;
  const std::optional<game::SiteWait> wait =
      units && session ? game::site_wait(it->second, **registry, **units, **session) : std::nullopt;
  const InfoLook look = info_look(it->second, protocol::balance_current(), wait ? &*wait : nullptr);
  if (auto t = nodes.title.single()) set_text(*t, look.title);
  if (auto t = nodes.health.single()) set_text(*t, look.health_text);
  if (auto t = nodes.store.single()) set_text(*t, look.store_text);
  if (auto fill = nodes.fill.single()) {
    auto& [node, background] = *fill;
    // The whole node is copied, given its new width and compared, so the layout is touched only
    // when the bar moves.
    ui::Node n = node.read();
    n.width = ui::percent(look.fill_percent);
    node.set_if_neq(n);
    background.set_if_neq(ui::BackgroundColor{colour(look.fill)});
  }
}

void update_weather(engine::Res<sky::weather::Weather> weather, engine::Res<camera::OrbitCam> cam, WeatherNodes nodes) {
  // The text depends on the camera's latitude too, so it may change with the camera while the
  // weather stays the same.
  const WeatherText w = weather_text(weather->intensity, cam->lat);
  if (auto icon = nodes.icon.single()) icon->set_if_neq(ui::BackgroundColor{colour(w.icon)});
  if (auto t = nodes.label.single()) set_text(*t, w.name);
  if (auto t = nodes.sub.single()) set_text(*t, w.sub);
}

void update_build_tooltip(engine::Query<const ui::Interaction&, const HudButton&> buttons, TooltipNodes nodes) {
  std::optional<protocol::BuildingKind> kind;
  for (auto [interaction, button] : buttons) {
    // Only None is skipped, so the tooltip stays while a button is held down. A hovered button
    // that builds nothing does not end the search.
    if (interaction == ui::Interaction::None) continue;
    if ((kind = build_kind(button.action))) break;
  }
  auto root = nodes.root.single();
  if (!root) return;
  if (!kind) {
    if (root->read().display != ui::Display::None) (*root)->display = ui::Display::None;
    return;
  }
  const protocol::BuildingInfo& info = protocol::building_info(*kind);
  if (auto t = nodes.title.single()) set_text(*t, std::string(info.name));
  // The catalogue breaks its lines for a wider panel: the node wraps them.
  if (auto t = nodes.desc.single()) set_text(*t, one_paragraph(info.description));
  if (auto t = nodes.cost.single()) set_text(*t, cost_line(protocol::building_build_cost(*kind)));
  if (root->read().display != ui::Display::Flex) (*root)->display = ui::Display::Flex;
}

void command_hotkeys(engine::Res<input::InputState> input, engine::Res<HudSelection> selection,
                     std::optional<engine::Res<game::ConsoleState>> console,
                     engine::MessageWriter<HudActionEvent> actions) {
  // The console owns the keys while it is open or waits for a click.
  if (console && !(*console)->closed()) return;
  // Walks the actions by number: the HUD's actions must stay consecutive from FIRST_HUD_ACTION to
  // LAST_HUD_ACTION, and one outside that range gets no hotkey here.
  for (auto i = static_cast<std::uint8_t>(FIRST_HUD_ACTION); i <= static_cast<std::uint8_t>(LAST_HUD_ACTION); ++i) {
    const auto a = static_cast<InputAction>(i);
    if (action_available(*selection, a) && input->is_just_pressed(a)) actions.write(HudActionEvent{a});
  }
}

void button_click(engine::Query<const ui::Interaction&, const HudButton&, engine::Changed<ui::Interaction>> buttons,
                  engine::Res<HudSelection> selection, engine::MessageWriter<HudActionEvent> actions) {
  // The Changed filter makes a press count once, not in every frame it is held. A press on an
  // unavailable button is dropped, and is not made up for if the action becomes available while it
  // is held.
  for (auto [interaction, button] : buttons)
    if (interaction == ui::Interaction::Pressed && action_available(*selection, button.action))
      actions.write(HudActionEvent{button.action});
}

void dispatch_action(engine::MessageReader<HudActionEvent> actions,
                     engine::Query<const game::units::Unit&, engine::With<game::units::Selected>> units,
                     engine::Res<engine::Time> time, engine::Res<game::GameClock> clock, DispatchTargets targets) {
  const float now = static_cast<float>(time->elapsed_secs());
  // Without a bridge the message is dropped, but the toasts below still appear.
  auto send = [&](protocol::ClientMsg msg) {
    if (targets.bridge) (*targets.bridge)->send(std::move(msg));
  };
  for (const HudActionEvent& e : actions.read()) {
    switch (e.action) {
      case InputAction::stop:
      case InputAction::hold: {
        // Each unit is ordered to where it stands now; a stop also takes the
        // villagers off their jobs.
        std::vector<std::uint64_t> villagers;
        for (const game::units::Unit& u : units) {
          // A villager is taken off its job whether or not its route says
          // where it stands.
          if (u.record.kind == protocol::UnitKind::Villager) villagers.push_back(u.record.id);
          // A route without a point has no place to stand at: no move order.
          if (u.record.path.points.empty()) continue;
          // The order takes a direction, so the position is scaled to length 1: (0, 3, 4) becomes
          // (0, 0.6, 0.8). The lower bound on the length avoids a division by zero, and a zero
          // position stays zero.
          const protocol::Vec3 p = u.record.path.position_at(clock->time, ROUTE_DIVISOR).position;
          // One message per unit, since each has its own target.
          send(protocol::ClientMsg{protocol::ClientMsg::MoveUnits{{u.record.id}, p / std::max(glm::length(p), 1e-12)}});
        }
        // The villagers share one message, sent after the move orders; an empty list sends none.
        if (e.action == InputAction::stop && !villagers.empty())
          send(protocol::ClientMsg{protocol::ClientMsg::StopUnits{std::move(villagers)}});
        notice(*targets.toast, now, e.action == InputAction::stop ? "Stop" : "Hold position");
        break;
      }
      case InputAction::patrol: notice(*targets.toast, now, "Patrol \u2014 not available yet"); break;
      case InputAction::attack: notice(*targets.toast, now, "Attack \u2014 not available yet"); break;
      case InputAction::demolish:
        if (targets.selected.read().building) {
          // The id must be read before the reset below. The choice is dropped at once, without
          // waiting for an answer.
          send(protocol::ClientMsg{protocol::ClientMsg::Demolish{targets.selected.read().building->value}});
          targets.selected->building.reset();
          notice(*targets.toast, now, "Demolition requested");
        }
        break;
      default:
        if (const auto kind = build_kind(e.action)) {
          // Building only starts here: the Place command carries the kind as a byte, and no order
          // goes to the server from this branch.
          targets.console.write(game::ConsoleCommand{game::ConsoleCommand::Place{static_cast<std::uint8_t>(*kind)}});
          notice(*targets.toast, now, fmt::format("Choose where to build: {}", protocol::building_info(*kind).name));
        }
        break;
    }
  }
}

void show_order_notices(engine::MessageReader<game::units::OrderNotice> notices, engine::Res<engine::Time> time,
                        engine::ResMut<Toast> toast) {
  for (const game::units::OrderNotice& n : notices.read())
    notice(*toast, static_cast<float>(time->elapsed_secs()), n.text);
}

void show_weather(engine::Query<engine::Mut<engine::Visibility>, engine::With<WeatherRoot>> roots) {
  if (auto v = roots.single()) **v = engine::Visibility::Inherited;
}

void leave_ingame(engine::ResMut<SelectedBuilding> selected, engine::Query<engine::Mut<SlidePanel>> panels,
                  engine::Query<engine::Mut<engine::Visibility>, engine::With<WeatherRoot>> weather) {
  selected->building.reset();
  // The systems that set the open flag run only in the game, so nothing opens the panels again,
  // while animate_slide goes on and slides them out.
  for (auto panel : panels) panel->open = false;
  if (auto v = weather.single()) **v = engine::Visibility::Hidden;
}

}  // namespace hud
