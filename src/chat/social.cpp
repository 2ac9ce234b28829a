/*
 * Builds the player list panel and its home button once, hidden, and from then on drives them from
 * `SocialUi`. The key handler and the clicks change that resource, `rebuild` runs while its
 * `dirty` flag is set and brings the row entities in line with the player list, and `visibility`
 * derives what is on screen from `open` and `away_from_home`. Code that changes what the rows show
 * therefore has to set `dirty`, while opening and closing alone need no rebuild. `ShownRows`
 * remembers the entities and the data last written to them, and it must match the real children
 * for rows to be reused.
 */
#include "chat/social.hpp"

#include <algorithm>
#include <map>
#include <span>

#include <fmt/format.h>

#include "chat/buttons.hpp"
#include "game/social_ui.hpp"
#include "game_state/state.hpp"

namespace chat::social {

namespace ui = engine::ui;
using engine::Visibility;

namespace {

constexpr ui::Color INK = ui::Color::srgba(0.24f, 0.16f, 0.09f, 1.0f);
constexpr ui::Color MUTED = ui::Color::srgba(0.44f, 0.35f, 0.25f, 0.85f);
constexpr ui::Color ACCENT = ui::Color::srgba(0.72f, 0.5f, 0.16f, 1.0f);
constexpr ui::Color ONLINE = ui::Color::srgba(0.45f, 0.85f, 0.45f, 1.0f);
constexpr ui::Color INFO = ui::Color::srgba(0.34f, 0.25f, 0.16f, 0.95f);

ui::TextFont font(float size) { return ui::TextFont{.font_size = size, .language = ui::TextLanguage::Italian}; }

engine::Entity text(engine::ChildSpawner& parent, std::string value, float size, ui::Color color, ui::Node node = {}) {
  return parent.spawn(std::move(node), ui::Text{std::move(value)}, font(size), ui::TextColor{color});
}

ui::ImageNode button_skin(const hud::Skins& skins) {
  return ui::ImageNode{skins.button, ui::WHITE, ui::ImageMode::sliced(skins.button_slice)};
}

// The capital wins over the territory's centre. With neither there is no home, and `visibility`
// keeps the home button hidden.
std::optional<glm::dvec3> home_of(const game::Session& s) {
  if (s.capital) return *s.capital;
  if (s.territory) return s.territory->centre;
  return std::nullopt;
}

}  // namespace

std::string name_line(const protocol::SocialEntry& e) {
  return fmt::format("{} {}", e.online ? "\u25CF" : "\u25CB", e.name);
}

std::string_view seen_text(protocol::LastSeen seen) {
  return seen == protocol::LastSeen::Online ? "online" : protocol::last_seen_label(seen);
}

// The guild part carries its own two trailing spaces, so a player without a guild gets a line that
// starts at the village count. Years are rounded, not cut: 3.6 reads "4 anni". The `online` flag
// outranks `seen`, which is consulted only when the flag is off.
std::string info_line(const protocol::SocialEntry& e) {
  const std::string guild = e.guild ? fmt::format("\u2039{}\u203A  ", *e.guild) : std::string();
  return fmt::format("{}{} villaggi · {} abitanti · {:.0f} anni · {}", guild, e.villages.size(), e.population, e.years,
                     e.online ? std::string_view("online") : seen_text(e.seen));
}

// Looks at `seen` alone, not at the `online` flag, so text and colour can change independently.
ui::Color info_color(const protocol::SocialEntry& e) { return e.seen == protocol::LastSeen::OverYear ? MUTED : INFO; }

std::string village_line(const protocol::VillageEntry& v) {
  return fmt::format("    {} {} · {} abitanti · liv. {}", v.capital ? "\u2605" : "\u2022", v.name, v.population,
                     v.level);
}

// The direction is checked before anything is written, so a refused jump leaves the camera
// untouched. Latitude and longitude are set outright, the distance only as a target.
bool jump_to(camera::OrbitCam& cam, const glm::dvec3& position) {
  const auto focus = camera::focus_of(position);
  if (!focus) return false;
  cam.lat = focus->lat;
  cam.lon = focus->lon;
  cam.target_distance = JUMP_DISTANCE;
  return true;
}

// The home button is a root of its own rather than a child of the panel, so it can stay on screen
// while the panel is closed.
void setup(engine::Res<hud::Skins> skins, engine::Commands commands) {
  commands
      .spawn(SocialRoot{},
             ui::Node{.position_type = ui::PositionType::Absolute,
                      .width = ui::percent(100),
                      .height = ui::percent(100),
                      .justify_content = ui::JustifyContent::Center,
                      .align_items = ui::AlignItems::Center},
             // The full-screen root neither catches the pointer nor hides the world from it; the panel does.
             ui::Pickable::ignore(), Visibility::Hidden)
      .with_children([&](engine::ChildSpawner& root) {
        root.spawn(ui::Node{.width = ui::px(360),
                            .max_height = ui::percent(70),
                            .padding = ui::UiRect::axes(ui::px(11.5f), ui::px(10)),
                            .flex_direction = ui::FlexDirection::Column,
                            .row_gap = ui::px(4),
                            .overflow = ui::Overflow::clip()},
                   ui::ImageNode{skins->panel, ui::WHITE, ui::ImageMode::sliced(skins->panel_slice)})
            .with_children([&](engine::ChildSpawner& panel) {
              panel.spawn(ui::Node{.align_items = ui::AlignItems::Center, .column_gap = ui::px(6)})
                  .with_children([&](engine::ChildSpawner& header) {
                    // The title takes all the free width, which pushes the close button to the
                    // right edge.
                    text(header, "Rubrica del server", 13.0f, ACCENT, ui::Node{.flex_grow = 1.0f});
                    header
                        .spawn(CloseBtn{}, ui::Button{}, ui::Interaction::None,
                               ui::Node{.padding = ui::UiRect::axes(ui::px(6), ui::px(1))}, button_skin(*skins))
                        .with_children([&](engine::ChildSpawner& b) { text(b, "\u2715", 12.0f, INK); });
                  });
              // Starts empty and is filled by `rebuild`, which expects exactly one `SocialList`
              // and does nothing otherwise.
              panel.spawn(SocialList{}, ui::Node{.flex_direction = ui::FlexDirection::Column, .row_gap = ui::px(2)});
            });
      });
  // The left edge sits at the middle of the screen and the margin pulls it 60 px back, which
  // centres a button about 120 px wide.
  commands
      .spawn(HomeBtnRoot{}, HomeBtn{}, ui::Button{}, ui::Interaction::None,
             ui::Node{.position_type = ui::PositionType::Absolute,
                      .left = ui::percent(50),
                      .top = ui::px(90),
                      .margin = ui::UiRect::with_left(ui::px(-60)),
                      .padding = ui::UiRect::axes(ui::px(10), ui::px(4))},
             button_skin(*skins), Visibility::Hidden)
      .with_children([&](engine::ChildSpawner& b) { text(b, "\u21A9 Torna a casa", 12.0f, INK); });
}

void toggle_hotkey(engine::Res<engine::input::InputSnapshot> devices, engine::Res<ChatUi> chat,
                   engine::Res<input::TextFocus> focus, std::optional<engine::Res<engine::ui::TextCapture>> capture,
                   engine::ResMut<game::SocialUi> social, std::optional<engine::ResMut<net::NetBridge>> bridge) {
  static const engine::input::KeyCode O = engine::input::key("KeyO");
  // The capture holds what owned the keyboard at the end of the last frame:
  // an O typed into the console in the frame it closes, before the Enter and
  // the key that shut it, is the console's.
  if (chat->typing || focus->console_open || (capture && (*capture)->fields) || !devices->keys.just_pressed(O)) return;
  // Both directions mark the list dirty, and `rebuild` follows in the chain, so an opened panel
  // shows the players already held while the request is on its way. Closing sends no request.
  social->open = !social.read().open;
  social->dirty = true;
  if (social.read().open) request_social_list(bridge);
}

namespace {

ui::Color name_color(const protocol::SocialEntry& e) { return e.online ? ONLINE : MUTED; }

// `entry` and `index` must be filled in before the call. The entities of the row, name, whisper
// button and info line are stored in `r`, so that `update_row` can later rewrite them one by one.
void spawn_player_row(engine::ChildSpawner& rows, const hud::Skins& skins, ShownRows::Row& r) {
  const protocol::SocialEntry& e = r.entry;
  r.row = rows.spawn(PlayerRow{r.index}, ui::Button{}, ui::Interaction::None,
                     ui::Node{.padding = ui::UiRect::axes(ui::px(4), ui::px(2)), .flex_direction = ui::FlexDirection::Column})
              .with_children([&](engine::ChildSpawner& row) {
                row.spawn(ui::Node{.align_items = ui::AlignItems::Center, .column_gap = ui::px(6)})
                    .with_children([&](engine::ChildSpawner& header) {
                      r.name = text(header, name_line(e), 12.5f, name_color(e));
                      r.whisper = header
                                      .spawn(WhisperBtn{e.name}, ui::Button{}, ui::Interaction::None,
                                             ui::Node{.padding = ui::UiRect::axes(ui::px(6), ui::px(1))},
                                             button_skin(skins))
                                      .with_children([&](engine::ChildSpawner& b) { text(b, "scrivi", 10.5f, ACCENT); });
                    });
                r.info = text(row, info_line(e), 10.5f, info_color(e));
              });
}

// Village rows are siblings of the player's row, not its children. They are appended to
// `r.villages`, so the caller clears that list first when it respawns them.
void spawn_village_rows(engine::ChildSpawner& rows, ShownRows::Row& r) {
  for (const protocol::VillageEntry& v : r.entry.villages) {
    r.villages.push_back(rows.spawn(VillageRow{v.position}, ui::Button{}, ui::Interaction::None,
                                    ui::Node{.padding = ui::UiRect::axes(ui::px(4), ui::px(1))})
                             .with_children([&](engine::ChildSpawner& row) { text(row, village_line(v), 11.0f, INK); }));
  }
}

// The villages need their own despawn, because removing the player's row does not take its
// siblings along.
void despawn_row(engine::Commands& commands, const ShownRows::Row& r) {
  commands.despawn(r.row);
  for (engine::Entity v : r.villages) commands.despawn(v);
}

// Rewrites what differs between the row as shown and the player's entry now.
void update_row(engine::Commands& commands, engine::ChildSpawner& rows, ShownRows::Row& r,
                const protocol::SocialEntry& e, std::uint64_t index, bool unfolded) {
  // Clicks fold by index, so a player who only moved within the list still needs a new
  // `PlayerRow`, even when the entry itself is unchanged.
  if (r.index != index) {
    commands.entity(r.row).insert(PlayerRow{index});
    r.index = index;
  }
  // Compared before `r.entry` is overwritten below; afterwards the two would always be equal.
  const bool villages_differ = r.entry.villages != e.villages;
  if (!(r.entry == e)) {
    if (r.entry.name != e.name || r.entry.online != e.online)
      commands.entity(r.name).insert(ui::Text{name_line(e)}, ui::TextColor{name_color(e)});
    // Compares the finished text, so a change that does not show costs nothing: 4.1 and 4.2 years
    // both read "4 anni". The colour is compared as well, because for an online player the text
    // ignores `seen` while the colour follows it.
    if (std::string line = info_line(e); line != info_line(r.entry) || info_color(e) != info_color(r.entry))
      commands.entity(r.info).insert(ui::Text{std::move(line)}, ui::TextColor{info_color(e)});
    // The button holds its own name, which a press hands to the chat, so a renamed player needs a
    // new one.
    if (r.entry.name != e.name) commands.entity(r.whisper).insert(WhisperBtn{e.name});
    r.entry = e;
  }
  // A folded row whose villages changed has nothing to redraw; `r.entry` already holds the new
  // villages for the next unfolding. Otherwise the village rows are replaced as a group, and
  // folding is the same step without the respawn.
  if (unfolded != r.unfolded || (unfolded && villages_differ)) {
    for (engine::Entity v : r.villages) commands.despawn(v);
    r.villages.clear();
    if (unfolded) spawn_village_rows(rows, r);
    r.unfolded = unfolded;
  }
}

// Puts the list's children in the order built, once the spawns and despawns
// before it are applied; a list that holds anything else is left alone (the
// next rebuild then starts afresh).
void order_children(engine::World& w, engine::Entity list, const std::vector<engine::Entity>& order) {
  engine::Children* children = w.get_mut<engine::Children>(list);
  if (!children) return;
  // Sorted copies are compared, so the test is whether both lists hold the same entities in
  // whatever order. Only a pure reordering is written back, and no child can be lost or added
  // here.
  std::vector<engine::Entity> have = children->list, want = order;
  const auto by_bits = [](engine::Entity a, engine::Entity b) { return a.to_bits() < b.to_bits(); };
  std::sort(have.begin(), have.end(), by_bits);
  std::sort(want.begin(), want.end(), by_bits);
  if (have == want) children->list = order;
}

}  // namespace

void rebuild(engine::Query<engine::Entity, engine::With<SocialList>> lists,
             engine::Query<const engine::Children&> children, engine::ResMut<game::SocialUi> social,
             engine::Res<hud::Skins> skins, engine::Local<ShownRows> shown, engine::Commands commands) {
  const auto list = lists.single();
  // Leaves before `dirty` is cleared, so the rebuild is tried again in the next frame.
  if (!list) return;
  social->dirty = false;
  ShownRows& was = *shown;
  const engine::Children* old = children.get(*list);
  const std::span<const engine::Entity> current = old ? std::span(old->list) : std::span<const engine::Entity>();
  // Another list, or children that came or went behind the panel's back:
  // what is kept no longer describes it, so everything is built afresh.
  if (was.list != *list || !std::ranges::equal(current, was.order)) {
    for (engine::Entity row : current) commands.despawn(row);
    // Forgetting the old rows matters as much as despawning them: otherwise their dead entities
    // would be matched by player id and updated below.
    was = ShownRows{};
    was.list = *list;
  }
  const game::SocialUi& s = social.read();
  engine::ChildSpawner rows(commands, *list);
  std::vector<engine::Entity> order;
  if (s.players.empty()) {
    for (const ShownRows::Row& r : was.rows) despawn_row(commands, r);
    was.rows.clear();
    // The notice is kept between rebuilds and spawned only when it is not there yet.
    if (!was.empty) was.empty = text(rows, "nessun giocatore conosciuto", 11.0f, MUTED);
    order.push_back(*was.empty);
  } else {
    if (was.empty) commands.despawn(*was.empty);
    was.empty.reset();
    // The rows shown, by player id; a repeated id takes its rows in turn.
    std::map<protocol::PlayerId, std::vector<std::size_t>> by_id;
    // Goes backwards so that the topmost row of an id ends up last in its vector, where `back`
    // finds it. An id shown at rows 1 and 4 gives {4, 1}: its first entry in the new list takes
    // row 1, its second row 4.
    for (std::size_t k = was.rows.size(); k-- > 0;) by_id[was.rows[k].entry.id].push_back(k);
    std::vector<ShownRows::Row> next;
    next.reserve(s.players.size());
    for (std::size_t i = 0; i < s.players.size(); ++i) {
      const protocol::SocialEntry& e = s.players[i];
      // `expanded` is a position in the list, so at most one player is unfolded, and none when it
      // is empty.
      const bool unfolded = s.expanded == i;
      auto found = by_id.find(e.id);
      if (found != by_id.end() && !found->second.empty()) {
        next.push_back(std::move(was.rows[found->second.back()]));
        // Taking the index out marks the row as used; what remains in `by_id` after the loop is
        // despawned.
        found->second.pop_back();
        update_row(commands, rows, next.back(), e, i, unfolded);
      } else {
        ShownRows::Row& r = next.emplace_back();
        // These fields come first because both spawn functions read them from `r`.
        r.entry = e;
        r.index = i;
        r.unfolded = unfolded;
        spawn_player_row(rows, *skins, r);
        if (unfolded) spawn_village_rows(rows, r);
      }
      // Read after the update or spawn, since either may have replaced the village entities. Each
      // player's row is followed directly by its villages.
      order.push_back(next.back().row);
      order.insert(order.end(), next.back().villages.begin(), next.back().villages.end());
    }
    // Rows no new entry claimed belong to players who left the list. This has to happen before
    // `was.rows` is replaced, as the indices point into the old rows.
    for (const auto& [id, left] : by_id)
      for (std::size_t k : left) despawn_row(commands, was.rows[k]);
    was.rows = std::move(next);
  }
  if (order != was.order) {
    // The command runs later, after `order` has been moved into `was`, so it carries its own copy.
    // `was.order` is also what the next rebuild checks the real children against.
    commands.add([list = *list, order](engine::World& w) { order_children(w, list, order); });
    was.order = std::move(order);
  }
}

// The query yields only nodes whose interaction changed, so a button held down does not act again
// in every frame. The pointers are null for markers the node does not carry.
void clicks(engine::Query<const ui::Interaction&, const PlayerRow*, const VillageRow*, const WhisperBtn*,
                          engine::Has<HomeBtn>, engine::Has<CloseBtn>, engine::Changed<ui::Interaction>>
                pressed,
            engine::ResMut<game::SocialUi> social, engine::ResMut<ChatUi> chat,
            std::optional<engine::ResMut<camera::OrbitCam>> cam, std::optional<engine::Res<game::Session>> session) {
  // "scrivi" sits inside its player's row, and a press reaches every node
  // under the pointer: the row does not fold or unfold for it.
  bool whisper_pressed = false;
  // A separate first pass, because the query may yield the row before the whisper button inside
  // it.
  for (auto [interaction, row, village, whisper, home, close_btn] : pressed)
    whisper_pressed = whisper_pressed || (whisper && interaction == ui::Interaction::Pressed);
  for (auto [interaction, row, village, whisper, home, close_btn] : pressed) {
    if (interaction != ui::Interaction::Pressed) continue;
    // `away_from_home` stays as it is, so the way back remains on screen after the panel closes.
    if (close_btn) social->open = false;
    if (row && !whisper_pressed) {
      // With row 2 unfolded, a press on row 2 clears `expanded`, and a press on row 5 sets it to
      // 5, which also folds row 2. The rebuild runs before the clicks in the chain, so the change
      // shows in the next frame.
      social->expanded = social.read().expanded == row->index ? std::nullopt : std::optional(row->index);
      social->dirty = true;
    }
    if (village) {
      if (cam) jump_to(**cam, village->position);
      social->away_from_home = true;
    }
    if (whisper) {
      ChatUi& c = *chat;
      // Recipient, channel and open input line are set together, so the player can type the
      // message straight away.
      c.reply_to = whisper->name;
      c.channel = ChatChannel::Whisper;
      c.typing = true;
    }
    if (home) {
      if (const auto at = session ? home_of(**session) : std::nullopt; at && cam) jump_to(**cam, *at);
      // Cleared even when the camera could not move, so one press always dismisses the button.
      social->away_from_home = false;
    }
  }
}

// The filters keep the two queries on separate entities, since both write `Visibility`.
void visibility(engine::Res<game::SocialUi> social, std::optional<engine::Res<game::Session>> session,
                engine::Query<engine::Mut<Visibility>, engine::With<SocialRoot>, engine::Without<HomeBtnRoot>> panels,
                engine::Query<engine::Mut<Visibility>, engine::With<HomeBtnRoot>, engine::Without<SocialRoot>> home) {
  const bool has_home = session && home_of(**session);
  for (auto v : panels) *v = social->open ? Visibility::Inherited : Visibility::Hidden;
  for (auto v : home) *v = social->away_from_home && has_home ? Visibility::Inherited : Visibility::Hidden;
}

// Only the two flags are reset; the player list and the unfolded row are kept. The nodes
// themselves are hidden by `visibility`, which for that reason runs outside the game too.
void close(engine::ResMut<game::SocialUi> social) {
  social->open = false;
  social->away_from_home = false;
}

void SocialPlugin::build(engine::App& app) {
  app.init_resource<game::SocialUi>();
  hud::init_skins(app);
  app.add_systems(engine::Startup, engine::system<setup>());
  // The order lets one key press open, fill and show the panel within a frame, and lets a press on
  // the close button hide it in the frame it is handled.
  app.add_systems(engine::Update,
                  engine::chain(engine::system<toggle_hotkey>().run_if(engine::in_state(game::AppState::InGame)),
                                engine::system<rebuild>().run_if(engine::Condition(
                                    [](engine::Res<game::SocialUi> s) { return s->dirty; }, "social_dirty")),
                                engine::system<clicks>(), engine::system<visibility>()));
  app.add_systems(engine::OnExit(game::AppState::InGame), engine::system<close>());
}

}  // namespace chat::social
