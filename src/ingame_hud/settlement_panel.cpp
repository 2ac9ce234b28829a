/*
 * Shows the figures of the settlement nearest the camera in a panel on the right, with a help box
 * beside it while the pointer is on the panel. At intervals refresh turns the camera's position
 * into a direction, lets nearest choose a visible settlement, asks waiting_site about the player's
 * own, and writes the text. It also logs changes, comparing with what it last logged. show_help
 * reads just the panel's interaction and runs each frame, so the help answers at once. Both run
 * only in the game, so hide clears the two boxes on leaving it.
 */
#include "ingame_hud/settlement_panel.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <glm/geometric.hpp>

#include "game_state/state.hpp"
#include "hud/layers.hpp"
#include "hud/popover.hpp"
#include "input/pad_nav.hpp"
#include "game/world_messages.hpp"
#include "ingame_hud/texts.hpp"
#include "kelvo/base/log.hpp"
#include "kelvo/protocol/balance.hpp"
#include "kelvo/protocol/catalogue.hpp"
#include "kelvo/protocol/resource.hpp"

namespace hud::settlement_panel {

namespace ui = engine::ui;

namespace {
// constinit makes the compiler reject any initialisation at run time, so the logger does not
// depend on the order in which static objects are set up.
constinit kelvo::log::Logger logger("kelvo_game::hud::settlement");
}  // namespace

// Expects a unit direction and returns null when no visible settlement lies within RANGE. The
// result points into the session's own map, so use it before the session changes.
const protocol::SettlementView::Visible* nearest(const game::Session& session, const glm::vec3& d) {
  const protocol::SettlementView::Visible* best = nullptr;
  float best_distance = 0.0f;
  for (const auto& [id, view] : session.settlements) {
    const auto* s = std::get_if<protocol::SettlementView::Visible>(&view.value);
    if (!s) continue;
    // Rounding can push the dot product of two unit vectors just past 1, where acos gives NaN. A
    // NaN fails the range test below and would pass as a near settlement.
    const float c = std::clamp(glm::dot(d, glm::vec3(s->centre)), -1.0f, 1.0f);
    // The angle in radians is scaled to the unit of RANGE: 0.01 radians gives 127.42.
    const float distance = std::acos(c) * 12742.0f;
    if (distance > RANGE) continue;
    if (!best || distance < best_distance) {
      best = s;
      best_distance = distance;
    }
  }
  return best;
}

// Finds, around the settlement's centre, the one building site to report as waiting for builders,
// or nothing. Sites that wait for some other reason are passed over.
std::optional<WaitingSite> waiting_site(const protocol::SettlementView::Visible& s, const game::Session& session,
                                        const game::buildings::BuildingRegistry& buildings,
                                        const game::units::UnitRegistry& units) {
  const glm::dvec3 centre = glm::normalize(glm::dvec3(s.centre));
  const protocol::BuildingRecord* best = nullptr;
  std::optional<game::SiteWait> best_wait;
  // The walls are the founding's, not the player's own choice.
  auto placed = [](const protocol::BuildingRecord& b) {
    // Comes first in the ranking below, so a wall or tower is reported only when no other kind of
    // site waits.
    return b.kind != protocol::BuildingKind::WallSegment && b.kind != protocol::BuildingKind::WatchTower;
  };
  for (const auto& [id, b] : buildings.records) {
    const double c = std::clamp(glm::dot(glm::normalize(glm::dvec3(b.position)), centre), -1.0, 1.0);
    if (std::acos(c) * 12742.0 > RANGE) continue;
    const std::optional<game::SiteWait> wait = game::site_wait(b, buildings, units, session);
    if (!wait || !wait->waits_for_builders()) continue;
    // Pairs compare the placed flag first, then the id, so the newest-numbered placed site wins
    // whatever the order of the records. If best is a placed site with id 4, a wall with id 9
    // loses, since (true, 4) > (false, 9), but a placed site with id 7 takes over.
    if (best && std::pair(placed(*best), best->id) > std::pair(placed(b), b.id)) continue;
    best = &b;
    best_wait = wait;
  }
  // best and best_wait are set together, so past this check best_wait holds a value.
  if (!best) return std::nullopt;
  return WaitingSite{best->kind, best_wait->in_store, best->missing};
}

// Spawns two separate roots, both hidden. The help is not a child of the panel, so it has its own
// visibility and its own layer. It ignores the pointer, so opening it takes no hover or click from
// what lies beneath.
void setup(engine::Commands commands, engine::Res<Skins> skins) {
  // A button of no action of its own, so that the pointer on it is seen
  // (never the pad's focus).
  commands
      .spawn(ui::Node{.position_type = ui::PositionType::Absolute,
                      .right = ui::px(12),
                      .top = ui::px(148),
                      .width = ui::px(WIDTH),
                      .padding = ui::UiRect::axes(ui::px(11.5f), ui::px(10)),
                      .flex_direction = ui::FlexDirection::Column,
                      .row_gap = ui::px(2)},
             ui::ImageNode{skins->panel, ui::WHITE, ui::ImageMode::sliced(skins->panel_slice)},
             engine::Visibility::Hidden, SettlementPanel{}, ui::Button{}, ui::Interaction::None,
             input::pad_nav::FocusSkip{}, ClearOfPopovers{}, engine::Name("settlement panel"))
      .with_children([](engine::ChildSpawner& panel) {
        panel.spawn(ui::Node{}, ui::Text{""}, ui::TextFont{.font_size = 12.0f},
                    ui::TextColor{ui::Color::srgba(0.24f, 0.16f, 0.09f, 1.0f)}, SettlementPanelText{});
      });
  // Left of the panel, its top level with the panel's.
  commands
      .spawn(ui::Node{.position_type = ui::PositionType::Absolute,
                      .right = ui::px(12 + WIDTH + 8),
                      .top = ui::px(148),
                      .width = ui::px(280),
                      .padding = ui::UiRect::axes(ui::px(11.5f), ui::px(10))},
             ui::ImageNode{skins->panel, ui::WHITE, ui::ImageMode::sliced(skins->panel_slice)}, ui::Pickable::ignore(),
             ui::GlobalZIndex{POPOVER_LAYER}, engine::Visibility::Hidden, SettlementHelp{},
             engine::Name("settlement panel help"))
      .with_children([](engine::ChildSpawner& help) {
        help.spawn(ui::Node{}, ui::Text{""}, ui::TextFont{.font_size = 11.5f},
                   ui::TextColor{ui::Color::srgba(0.34f, 0.25f, 0.16f, 0.95f)}, ui::Pickable::ignore(),
                   SettlementHelpText{});
      });
}

// Keeps its timer and the last logged figures in Locals, which last between runs.
void refresh(std::optional<engine::Res<game::Session>> session, engine::Res<engine::Time> time,
             std::optional<engine::Res<game::GameClock>> clock,
             std::optional<engine::Res<game::buildings::BuildingRegistry>> buildings,
             std::optional<engine::Res<game::units::UnitRegistry>> units, engine::Local<float> accumulator,
             engine::Local<Shown> shown,
             engine::Query<const engine::GlobalTransform&, engine::With<engine::render::Camera3d>> cameras,
             engine::Query<engine::Mut<engine::Visibility>, engine::With<SettlementPanel>> panels,
             engine::Query<engine::Mut<ui::Text>, engine::With<SettlementPanelText>> texts) {
  *accumulator += time->delta_secs();
  // The timer restarts from zero before the checks below, so a run that finds no session or camera
  // waits a full interval to try again.
  if (*accumulator < REFRESH_SECONDS) return;
  *accumulator = 0.0f;
  auto panel = panels.single();
  auto text = texts.single();
  if (!panel || !text || !session) return;
  auto camera = cameras.begin();
  if (camera == cameras.end()) return;
  // The fourth column of the transform holds the camera's position. The world is centred on the
  // origin, so dividing by the length gives the direction to compare with the settlements.
  const glm::vec3 position((*camera).matrix[3]);
  const float length = glm::length(position);
  const glm::vec3 d = length > 0.0f && std::isfinite(length) ? position / length : glm::vec3(0.0f);
  // A unit vector dotted with itself gives 1 and the zero fallback gives 0, so 0.5 tells them
  // apart without an exact comparison.
  const protocol::SettlementView::Visible* s = glm::dot(d, d) < 0.5f ? nullptr : nearest(**session, d);
  if (!s) {
    **panel = engine::Visibility::Hidden;
    // The logged figures are kept, so returning to the same settlement with unchanged numbers logs
    // nothing.
    return;
  }
  **panel = engine::Visibility::Visible;
  // A village that grows or gets room is told in the log too, with the game
  // time, so that a run can be followed without its pictures.
  const double at = clock ? (*clock)->time : 0.0;
  // The comparison does not include the settlement's id: moving the camera to another one with
  // different figures is logged as well.
  if (const std::pair now{s->population, s->capacity}; now != shown->people) {
    shown->people = now;
    logger->info("[insediamento] Population {} / {} (tempo di gioco {:.0f} s)", now.first, now.second, at);
  }
  const game::Session& sn = **session;
  const bool own = sn.my_id && *sn.my_id == s->owner;
  std::optional<WaitingSite> waiting;
  // Stays empty for another player's settlement or while a registry is absent. Moving from an own
  // settlement with a waiting site to a foreign one therefore logs that no site waits.
  if (own && buildings && units) waiting = waiting_site(*s, sn, **buildings, **units);
  if (waiting != shown->waiting) {
    shown->waiting = waiting;
    if (waiting) {
      std::string held;
      // Lists each missing resource with its stock and the amount needed: 3 of 10 and 0 of 5
      // become "X 3 di 10, Y 0 di 5", X and Y being the display names.
      for (const protocol::StockEntry& e : waiting->missing.entries)
        held += fmt::format("{}{} {} di {}", held.empty() ? "" : ", ", protocol::resource_display_name(e.resource),
                            waiting->in_store.amount_of(e.resource), e.amount);
      logger->info("[insediamento] il cantiere {} aspetta costruttori (in magazzino: {}; tempo di gioco {:.0f} s)",
                   protocol::building_kind_name(waiting->kind), held, at);
    } else {
      logger->info("[insediamento] nessun cantiere aspetta costruttori (tempo di gioco {:.0f} s)", at);
    }
  }
  const balance::Balance& b = protocol::balance_current();
  std::string value = settlement_text(*s, sn.my_id, b.food.per_villager_per_day, waiting);
  // The store is the town hall's, whose record the building registry holds
  // while it is near.
  if (buildings) {
    // When the hall's record is not there, the text simply goes without the line about the store.
    const auto hall = (*buildings)->records.find(s->id);
    if (hall != (*buildings)->records.end()) value += store_full_line(hall->second, b.storage);
  }
  (*text)->value = std::move(value);
}

// Works from the panel's interaction alone, so a press counts as well as a hover.
void show_help(engine::Query<const ui::Interaction&, engine::With<SettlementPanel>> panels,
               engine::Query<engine::Mut<engine::Visibility>, engine::With<SettlementHelp>> helps,
               engine::Query<engine::Mut<ui::Text>, engine::With<SettlementHelpText>> texts) {
  bool on_panel = false;
  for (const ui::Interaction& i : panels) on_panel = on_panel || i != ui::Interaction::None;
  if (on_panel) {
    // The balance may be tuned while the game runs: the numbers follow it.
    const std::string help = settlement_figures_help(protocol::balance_current());
    // Compares through read() before writing, so an unchanged text is not assigned again each
    // frame.
    for (auto t : texts)
      if (t.read().value != help) t->value = help;
  }
  const engine::Visibility wanted = on_panel ? engine::Visibility::Visible : engine::Visibility::Hidden;
  for (auto v : helps) v.set_if_neq(wanted);
}

// Needed because refresh and show_help stop with the InGame state: a box left visible would
// otherwise stay on the next screen.
void hide(engine::Query<engine::Mut<engine::Visibility>, engine::Or<engine::With<SettlementPanel>, engine::With<SettlementHelp>>>
              panels) {
  for (auto v : panels) *v = engine::Visibility::Hidden;
}

// The two Update systems are added with no order between them; neither reads a component that the
// other writes.
void SettlementPanelPlugin::build(engine::App& app) {
  app.add_systems(engine::Startup, engine::system<setup>());
  app.add_systems(engine::Update, engine::system<refresh>().run_if(engine::in_state(game::AppState::InGame)));
  app.add_systems(engine::Update, engine::system<show_help>().run_if(engine::in_state(game::AppState::InGame)));
  app.add_systems(engine::OnExit(game::AppState::InGame), engine::system<hide>());
}

}  // namespace hud::settlement_panel
