/*
 * Turns the server's progress report and the client's asset states into rows of text, and writes
 * them to entities spawned on entering the state. Each frame in Loading, update_loading takes the
 * model states from models_state, passes them through rows and percent, and updates the text and
 * the bar. It sends a message only when the percentage moved. update_peers fills a second panel
 * from the session's lobby. LoadStatus holds what must outlast a frame: the server's report, the
 * last percentage sent and whether leaving was already asked for.
 */
#include "screens/loading.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "kelvo/base/log.hpp"
#include "menu/widgets.hpp"

namespace game::loading {

namespace ui = engine::ui;
using Progress = protocol::ServerMsg::ServerLoading;

namespace {

constinit kelvo::log::Logger logger("kelvo_game::game::loading");

// Done rows in ink, waiting ones muted; a row the server is working on in
// between.
constexpr ui::Color DONE = menu::INK;
constexpr ui::Color ACTIVE = ui::Color::srgba(0.34f, 0.25f, 0.16f, 0.95f);
constexpr ui::Color WAITING = menu::MUTED_INK;
constexpr ui::Color TRACK_BORDER = ui::Color::srgba(0.55f, 0.40f, 0.24f, 0.9f);

// One model as far as the screen waits for it: loaded, failed (told once,
// and named in `out`), or neither yet.
void look_at(const engine::AssetServer& server, const engine::UntypedHandle& h, FailedModels& failed,
             ModelsState& out) {
  // The recursive state takes in the handle's dependencies, so a scene whose own file is read but
  // whose textures are not still counts as loading.
  const engine::LoadState s = server.recursive_dependency_load_state(h.id());
  if (s == engine::LoadState::Loaded) return;
  if (s != engine::LoadState::Failed) {
    // Settled is only ever cleared here, not set, so one model still loading outweighs all that
    // are ready, whatever the order they are looked at.
    out.settled = false;
    return;
  }
  // Settled stays as it is for a failed model, which lets the row finish without it. The path
  // serves both the log and the row; if the server knows none, the id stands in, as "#42" for id
  // 42.
  std::string path = server.path_of(h.id()).value_or(fmt::format("#{}", h.id()));
  // insert reports whether the id is new, so a failure met again on the next frame is not logged
  // again. This check goes by id and outlasts the frame, while the one below goes by path within a
  // single ModelsState.
  if (failed.told.insert(h.id()).second) logger->warn("caricamento modello fallito: {}", path);
  // One model may stand in for several (the stand-in block of veins and
  // buildings alike): named once.
  if (std::find(out.failed.begin(), out.failed.end(), path) == out.failed.end()) out.failed.push_back(std::move(path));
}

// Works on any range whose elements an UntypedHandle can be built from, so one loop serves units,
// veins and buildings.
template <class Handles>
void look_at_all(const engine::AssetServer& server, const Handles& handles, FailedModels& failed, ModelsState& out) {
  // Every handle is looked at, so each failure is told, not only the first.
  for (const auto& h : handles) look_at(server, engine::UntypedHandle(h), failed, out);
}

// The model row once nothing is loading any more: the game goes on without
// the models that failed, and the row says which, so the player waits for
// nothing and the log line has a face on screen.
std::string models_text(const std::vector<std::string>& failed) {
  // rows calls this only for settled models, so an empty list here means that all of them loaded.
  if (failed.empty()) return "Models loaded (units, minerals, buildings)";
  if (failed.size() == 1) return fmt::format("Model failed to load: {}", failed.front());
  constexpr std::size_t NAMED = 3;
  std::string names;
  // The count covers every failure, the names stop at three: a, b, c and d give "4 models failed
  // to load: a, b, c, …", while a and b give both names and no ellipsis. Taking the smaller of the
  // two bounds keeps the index inside a list of two.
  for (std::size_t i = 0; i < std::min(failed.size(), NAMED); ++i) names += (i ? ", " : "") + failed[i];
  if (failed.size() > NAMED) names += ", \u2026";
  return fmt::format("{} models failed to load: {}", failed.size(), names);
}

}  // namespace

namespace {

// The client's vein row: done once the list is there, empty or not, or once
// its worker is known to have failed, so that loading can end either way.
Row vein_row(veins::VeinListState state) {
  // Received and Failed differ only in their text: both are done, so percent counts them alike.
  // Active is true in each case, because this work is the client's and needs no report from the
  // server.
  switch (state) {
    case veins::VeinListState::Received: return Row{"Vein placement ready (client)", true, true};
    case veins::VeinListState::Failed: return Row{"Vein placement unavailable (client)", true, true};
    case veins::VeinListState::Waiting: break;
  }
  return Row{"Computing vein placement (client)…", false, true};
}

// Every face counted is not yet the grid: the server still stamps the
// rivers and veins into it and stores it, and the row says so rather than
// show a full count beside an unfinished mark.
std::string fine_grid_text(const protocol::LoadRow& fine) {
  // Settled short of its faces: the server's build failed, and it plays on
  // with the terrain checked cell by cell.
  if (fine.done && fine.current < fine.total) return "Terrain nav (fine grid) unavailable: checked cell by cell";
  // With 4 of 6 faces and the row not done the text is "4/6 faces"; at 6 of 6, still not done, ",
  // finishing…" follows. The test on total keeps a count of 0/0 from being shown as finishing.
  std::string text = fmt::format("Terrain nav (fine grid): {}/{} faces", fine.current, fine.total);
  if (!fine.done && fine.total > 0 && fine.current >= fine.total) text += ", finishing\u2026";
  return text;
}

}  // namespace

// The position in the array matters: LoadRow's index picks the entry to show. An entry left out
// would be a default Row, which is not done, and would hold the percentage below 100 for good.
std::array<Row, ROWS> rows(const std::optional<Progress>& progress, const ModelsState& models,
                           veins::VeinListState veins) {
  // Without a report a default Progress stands in, so the rows are built the same way in both
  // cases. Whether a report exists is kept apart in active, which row_color uses to tell a waiting
  // row from one in progress.
  const Progress p = progress.value_or(Progress{});
  const bool active = progress.has_value();
  // A coarse grid that is done with zero cells reads as unavailable but still counts as done, so
  // it does not keep the player in Loading. Failed models are named only once all have settled;
  // until then the row just says they are loading.
  return {
      Row{p.rivers.done ? fmt::format("Rivers ready ({} nearby cells)", p.rivers.current) : "Loading rivers…",
          p.rivers.done, active},
      Row{p.veins.done ? fmt::format("Veins generated: {}", p.veins.current) : "Generating veins…", p.veins.done,
          active},
      Row{fine_grid_text(p.nav_fine), p.nav_fine.done, active},
      Row{!p.nav_coarse.done          ? std::string("Building coarse grid + quadtree…")
          : p.nav_coarse.current == 0 ? std::string("Coarse grid + quadtree unavailable")
                                      : fmt::format("Coarse grid + quadtree: {} cells", p.nav_coarse.current),
          p.nav_coarse.done, active},
      Row{models.settled ? models_text(models.failed) : "Loading models…", models.settled, true},
      vein_row(veins),
  };
}

std::uint8_t percent(const std::array<Row, ROWS>& rows) {
  unsigned done = 0;
  for (const Row& r : rows) done += r.done ? 1 : 0;
  // Multiplying first keeps the fraction: five done rows give 500 / 6 = 83, where 5 / 6 would
  // already be 0. The largest result is 600 / 6 = 100, so the cast to eight bits loses nothing.
  return static_cast<std::uint8_t>(done * 100 / ROWS);
}

// Done is tested before active, because the client's two rows are active from the start and must
// still change colour when they finish.
ui::Color row_color(const Row& row) { return row.done ? DONE : row.active ? ACTIVE : WAITING; }

ModelsState models_state(const engine::AssetServer& server, const units::UnitAssets* units,
                         const veins::VeinAssets* veins, const buildings::BuildingAssets* buildings,
                         FailedModels& failed) {
  ModelsState out;
  // A null resource counts as not loaded yet. The ones present are looked at all the same, so
  // their failures reach the log early, and nothing below can turn settled back to true.
  out.settled = units && veins && buildings;
  if (units) look_at_all(server, units->loading_handles(), failed, out);
  if (veins) look_at_all(server, veins->models, failed, out);
  if (buildings) look_at_all(server, buildings->models, failed, out);
  return out;
}

std::vector<std::pair<std::string, std::uint8_t>> peers(const Session& session) {
  std::vector<std::pair<std::string, std::uint8_t>> out;
  // Without the own id the player's own entry could not be told from the others, and the
  // comparison below would read an empty optional.
  if (!session.lobby || !session.my_id) return out;
  for (const protocol::PlayerEntry& p : session.lobby->players)
    if (p.id != *session.my_id) out.emplace_back(p.name, p.loading);
  return out;
}

void spawn_loading_ui(engine::Commands commands, engine::Res<hud::Skins> skins) {
  // Two separate trees are spawned, the page at z-index 100 and the peer panel above it at 101.
  // The parts that change start blank or at zero width and carry marker components, by which the
  // update systems find them again.
  commands
      .spawn(ui::Node{.position_type = ui::PositionType::Absolute, .left = ui::px(0), .top = ui::px(0),
                      .width = ui::percent(100), .height = ui::percent(100),
                      .flex_direction = ui::FlexDirection::Column, .justify_content = ui::JustifyContent::Center,
                      .align_items = ui::AlignItems::Center, .row_gap = ui::px(14)},
             ui::GlobalZIndex{100}, ui::ImageNode{skins->page, ui::WHITE, ui::ImageMode::tiled(true, true, 1.0f)},
             LoadRoot{})
      .with_children([&](engine::ChildSpawner& root) {
        hud::theme::spawn_screen_backdrop(root);
        root.spawn(ui::Node{}, ui::Text{"Preparing the world…"}, ui::TextFont{.font_size = 28.0f},
                   ui::TextColor{DONE});
        root.spawn(ui::Node{.width = ui::px(460), .height = ui::px(16), .border = ui::UiRect::all(ui::px(1))},
                   ui::BackgroundColor{menu::TRACK}, ui::BorderColor{TRACK_BORDER}, ui::BorderRadius::px(4))
            .with_children([](engine::ChildSpawner& track) {
              track.spawn(ui::Node{.width = ui::percent(0), .height = ui::percent(100)}, ui::BackgroundColor{menu::ACCENT},
                          ui::BorderRadius::px(3), LoadBarFill{});
            });
        root.spawn(ui::Node{}, ui::Text{"0%"}, ui::TextFont{.font_size = 15.0f}, ui::TextColor{ACTIVE}, LoadPctText{});
        root.spawn(ui::Node{.margin = ui::UiRect::with_top(ui::px(14)), .flex_direction = ui::FlexDirection::Column,
                            .align_items = ui::AlignItems::Start, .row_gap = ui::px(6)})
            .with_children([](engine::ChildSpawner& column) {
              // The index given here is all that ties a text entity to its entry in the array that
              // rows returns.
              for (std::uint64_t i = 0; i < ROWS; ++i)
                column.spawn(ui::Node{}, ui::Text{""}, ui::TextFont{.font_size = 14.0f}, ui::TextColor{WAITING},
                             LoadRow{i});
            });
      });
  // The panel starts hidden, so a player who is alone sees no empty frame before update_peers has
  // run.
  commands
      .spawn(ui::Node{.position_type = ui::PositionType::Absolute, .right = ui::px(16), .top = ui::px(16),
                      .width = ui::px(210), .padding = ui::UiRect::axes(ui::px(11.5f), ui::px(10)),
                      .flex_direction = ui::FlexDirection::Column, .align_items = ui::AlignItems::Stretch,
                      .row_gap = ui::px(6)},
             ui::GlobalZIndex{101}, engine::Visibility::Hidden, menu::panel_image(*skins), PeerRoot{})
      .with_children([](engine::ChildSpawner& panel) {
        panel.spawn(ui::Node{.margin = ui::UiRect::with_bottom(ui::px(2))}, ui::Text{"Other players"},
                    ui::TextFont{.font_size = 13.0f}, ui::TextColor{ACTIVE}, engine::Visibility::Inherited, PeerTitle{});
        // All peer rows are spawned up front and update_peers shows as many as it needs, so
        // players who join or leave cost no spawning. Row, name and bar share the same index, and
        // the closures copy it because each row needs its own value.
        for (std::uint64_t i = 0; i < PEER_ROWS; ++i) {
          panel.spawn(ui::Node{.display = ui::Display::None, .flex_direction = ui::FlexDirection::Column,
                               .row_gap = ui::px(2)},
                      engine::Visibility::Hidden, PeerRow{i})
              .with_children([i](engine::ChildSpawner& row) {
                row.spawn(ui::Node{}, ui::Text{""}, ui::TextFont{.font_size = 12.0f}, ui::TextColor{DONE}, PeerName{i});
                row.spawn(ui::Node{.width = ui::percent(100), .height = ui::px(6)}, ui::BackgroundColor{menu::TRACK},
                          ui::BorderRadius::px(3))
                    .with_children([i](engine::ChildSpawner& track) {
                      track.spawn(ui::Node{.width = ui::percent(0), .height = ui::percent(100)},
                                  ui::BackgroundColor{menu::ACCENT}, ui::BorderRadius::px(3), PeerFill{i});
                    });
              });
        }
      });
}

void despawn_loading_ui(engine::Commands commands,
                        engine::Query<engine::Entity, engine::Or<engine::With<LoadRoot>, engine::With<PeerRoot>>> roots) {
  // The peer panel is not a child of the page, so matching LoadRoot alone would leave it on screen
  // after Loading.
  for (engine::Entity e : roots) commands.entity(e).despawn();
}

void update_loading(engine::ResMut<LoadStatus> status, engine::Res<Session> session, engine::ResMut<net::NetBridge> bridge,
                    engine::Res<engine::AssetServer> server, std::optional<engine::Res<units::UnitAssets>> unit_assets,
                    std::optional<engine::Res<veins::VeinAssets>> vein_assets,
                    std::optional<engine::Res<buildings::BuildingAssets>> building_assets,
                    engine::Res<veins::VeinRegistry> vein_registry, engine::ResMut<FailedModels> failed,
                    engine::ResMut<engine::NextState<AppState>> next,
                    engine::Query<const LoadRow&, engine::Mut<ui::Text>, engine::Mut<ui::TextColor>,
                                  engine::Without<LoadPctText>>
                        row_texts,
                    engine::Query<engine::Mut<ui::Text>, engine::With<LoadPctText>> pct_texts,
                    engine::Query<engine::Mut<ui::Node>, engine::With<LoadBarFill>> fills) {
  // A model resource that does not exist yet arrives as a null pointer and keeps the model row
  // waiting. The set of told failures is passed around change detection, since this call runs
  // every frame and may add nothing.
  const ModelsState models = models_state(*server, unit_assets ? &unit_assets->get() : nullptr,
                                          vein_assets ? &vein_assets->get() : nullptr,
                                          building_assets ? &building_assets->get() : nullptr,
                                          failed.bypass_change_detection());
  const std::array<Row, ROWS> shown = rows(status->progress, models, vein_registry->list);
  // This query leaves out LoadPctText because pct_texts also writes Text, and two mutable queries
  // in one system must not reach the same entity.
  for (auto [row, text, color] : row_texts) {
    if (row.index >= ROWS) continue;
    const Row& r = shown[row.index];
    // Writing only on a difference leaves unchanged rows unmarked, so a steady frame gives the UI
    // nothing to lay out again.
    text.set_if_neq(ui::Text{r.text});
    color.set_if_neq(ui::TextColor{row_color(r)});
  }
  const std::uint8_t pct = percent(shown);
  for (auto fill : fills) {
    // The width is changed on a copy and the whole node compared, which keeps the other layout
    // fields as they were spawned.
    ui::Node node = fill.read();
    node.width = ui::percent(pct);
    fill.set_if_neq(node);
    break;
  }
  for (auto text : pct_texts) {
    text.set_if_neq(ui::Text{fmt::format("{}%", pct)});
    break;
  }
  // The test is for a difference, not for growth, so a percentage that falls is sent too. Storing
  // the value right after sending keeps the next frame from repeating it.
  if (status.read().last_reported != pct) {
    bridge.bypass_change_detection().send(
        net::NetCommand{net::NetCommand::Send{protocol::ClientMsg{protocol::ClientMsg::LoadingProgress{pct}}}});
    status->last_reported = pct;
  }
  // Only 100 passes, as five done rows stop at 83. The final percentage is sent before the state
  // change is asked for, and finished stops later frames from asking again while Loading lasts.
  if (pct > 99 && !status.read().finished) {
    status->finished = true;
    // The state to enter comes from the session's rule at this moment; reaching 100 does not
    // decide it.
    next->set(session->state_rule());
  }
}

void update_peers(engine::Res<Session> session,
                  engine::Query<engine::Mut<engine::Visibility>, engine::With<PeerRoot>, engine::Without<PeerRow>> roots,
                  engine::Query<engine::Mut<engine::Visibility>, engine::With<PeerTitle>, engine::Without<PeerRoot>,
                                engine::Without<PeerRow>>
                      titles,
                  engine::Query<const PeerRow&, engine::Mut<engine::Visibility>, engine::Mut<engine::ui::Node>,
                                engine::Without<PeerRoot>, engine::Without<PeerTitle>>
                      peer_rows,
                  engine::Query<const PeerName&, engine::Mut<ui::Text>> names,
                  engine::Query<const PeerFill&, engine::Mut<ui::Node>> fills) {
  // The list is built anew each frame and its entry i belongs to peer row i, so when a player
  // leaves, those after them move up one row.
  const auto list = peers(*session);
  const std::size_t n = list.size();
  for (auto v : roots) {
    v.set_if_neq(n >= 1 ? engine::Visibility::Visible : engine::Visibility::Hidden);
    break;
  }
  for (auto v : titles) {
    v.set_if_neq(n >= 1 ? engine::Visibility::Inherited : engine::Visibility::Hidden);
    break;
  }
  for (auto [row, v, node] : peer_rows) {
    // With three other players rows 0 to 2 are shown and 3 to 7 hidden.
    const bool shown = row.index < n;
    v.set_if_neq(shown ? engine::Visibility::Inherited : engine::Visibility::Hidden);
    // A hidden row also gives up its place, so the panel is as tall as its
    // players, not always eight rows.
    const ui::Display display = shown ? ui::Display::Flex : ui::Display::None;
    // The display is read first and written only when it differs, so that an unchanged row does
    // not count as a changed node.
    if (node.read().display != display) node->display = display;
  }
  // Names past the end of the list are skipped, as there is no entry to read. They keep their old
  // text, out of sight in a hidden row, until a player takes that row again.
  for (auto [name, text] : names)
    if (name.index < n) text.set_if_neq(ui::Text{fmt::format("{}  {}%", list[name.index].first, list[name.index].second)});
  for (auto [fill, node] : fills) {
    if (fill.index >= n) continue;
    ui::Node next = node.read();
    next.width = ui::percent(list[fill.index].second);
    node.set_if_neq(next);
  }
}

void LoadingPlugin::build(engine::App& app) {
  // The skins must exist before the state is entered, since spawn_loading_ui takes them as a
  // required resource. Session, NetBridge and VeinRegistry are required by the update systems as
  // well but are not added here, so the app has to provide them.
  hud::init_skins(app);
  app.init_resource<LoadStatus>();
  app.init_resource<FailedModels>();
  app.add_systems(engine::OnEnter(AppState::Loading), engine::system<spawn_loading_ui>());
  app.add_systems(engine::OnExit(AppState::Loading), engine::system<despawn_loading_ui>());
  app.add_systems(engine::Update,
                  engine::group<update_loading, update_peers>().run_if(engine::in_state(AppState::Loading)));
}

}  // namespace game::loading
