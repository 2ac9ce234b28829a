// The social panel: the lines of a player's row, the rows rebuilt from the
// server's list, the camera sent to a village and back home, the O key, the
// whisper button and closing.

#include <gtest/gtest.h>

#include <numbers>

#include "support.hpp"

namespace {

using namespace chat_test;
using namespace chat::social;
using engine::Visibility;
using protocol::LastSeen;
using protocol::SocialEntry;
namespace ui = engine::ui;
using Bytes = std::vector<std::vector<std::uint8_t>>;

SocialEntry player(std::string name, bool online = true, std::optional<std::string> guild = std::nullopt,
                   double years = 1.0, LastSeen seen = LastSeen::Online) {
  SocialEntry e;
  e.name = std::move(name);
  e.online = online;
  e.seen = seen;
  e.guild = std::move(guild);
  e.years = years;
  return e;
}

protocol::VillageEntry village(std::string name, glm::dvec3 at, bool capital = false) {
  protocol::VillageEntry v;
  v.name = std::move(name);
  v.position = at;
  v.population = 40;
  v.level = 2;
  v.capital = capital;
  return v;
}

TEST(SocialLines, NameInfoAndVillageLines) {
  SocialEntry a = player("Ada", true, "Aquile", 3.5);
  a.villages = {village("Adaia", {0, 1, 0}, true), village("Colonia 7", {1, 0, 0})};
  a.population = 130;
  EXPECT_EQ(name_line(a), "\u25CF Ada");
  EXPECT_EQ(info_line(a), "\u2039Aquile\u203A  2 villaggi · 130 abitanti · 4 anni · online");
  EXPECT_EQ(village_line(a.villages[0]), "    \u2605 Adaia · 40 abitanti · liv. 2");
  EXPECT_EQ(village_line(a.villages[1]), "    \u2022 Colonia 7 · 40 abitanti · liv. 2");

  // Years to whole numbers, halves to even.
  for (const auto& [years, text] : {std::pair{2.5, "2"}, {3.5, "4"}, {0.4, "0"}, {0.0, "0"}})
    EXPECT_EQ(info_line(player("Bea", false, std::nullopt, years, LastSeen::Within24Hours)),
              fmt::format("0 villaggi · 0 abitanti · {} anni · ultime 24h", text));

  // Offline: each last-seen text; only "more than a year" is dimmed.
  const std::pair<LastSeen, std::string_view> seen[] = {
      {LastSeen::Online, "online"},
      {LastSeen::Within24Hours, "ultime 24h"},
      {LastSeen::Within7Days, "ultimi 7 giorni"},
      {LastSeen::Within14Days, "ultimi 14 giorni"},
      {LastSeen::WithinMonth, "ultimo mese"},
      {LastSeen::WithinYear, "ultimo anno"},
      {LastSeen::OverYear, "più di un anno"}};
  for (const auto& [s, text] : seen) {
    const SocialEntry e = player("Ugo", false, std::nullopt, 1.0, s);
    EXPECT_EQ(name_line(e), "\u25CB Ugo");
    EXPECT_TRUE(info_line(e).ends_with(fmt::format(" · {}", text))) << info_line(e);
    EXPECT_EQ(info_color(e), s == LastSeen::OverYear ? ui::Color::srgba(0.44f, 0.35f, 0.25f, 0.85f)
                                                     : ui::Color::srgba(0.34f, 0.25f, 0.16f, 0.95f));
  }
}

TEST(SocialJump, TheCameraLooksDownAtTheDirection) {
  const double deg = std::numbers::pi / 180.0;
  struct Case {
    glm::dvec3 at;
    double lat, lon;
  } cases[] = {{{0, 1, 0}, 85 * deg, 0},      {{1, 0, 0}, 0, 90 * deg},      {{0, 0, -1}, 0, 180 * deg},
               {{0, -7, 0}, -85 * deg, 0},    {{0, 0, 12742}, 0, 0},         {{3, 0, 3}, 0, 45 * deg}};
  for (const Case& c : cases) {
    camera::OrbitCam cam;
    cam.heading = 0.3;
    ASSERT_TRUE(jump_to(cam, c.at));
    EXPECT_NEAR(cam.lat, c.lat, 1e-12) << c.at.x << " " << c.at.y << " " << c.at.z;
    EXPECT_NEAR(std::abs(cam.lon), c.lon, 1e-12);
    EXPECT_EQ(cam.target_distance, 900.0);
    EXPECT_EQ(cam.heading, 0.3);  // heading and tilt stay
  }
  camera::OrbitCam cam;
  EXPECT_FALSE(jump_to(cam, {0, 0, 0}));
  EXPECT_EQ(cam, camera::OrbitCam{});
}

class Social : public ::testing::Test {
 protected:
  void SetUp() override {
    chat.app.insert_resource(camera::OrbitCam{});
    chat.go_to(game::AppState::InGame);
    chat.sent();
  }
  engine::World& w() { return chat.app.world(); }
  void list(std::vector<SocialEntry> entries) {
    chat.social().players = std::move(entries);
    chat.social().dirty = true;
    chat.step();
  }
  // The texts under the list, in order, a row's own texts joined by " | ".
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    const auto l = w().query<engine::Entity, engine::With<SocialList>>().single();
    const auto* children = l ? w().get<engine::Children>(*l) : nullptr;
    if (!children) return out;
    for (engine::Entity row : *children) {
      std::string text;
      std::function<void(engine::Entity)> walk = [&](engine::Entity e) {
        if (const auto* t = w().get<ui::Text>(e)) text += (text.empty() ? "" : " | ") + t->value;
        if (const auto* c = w().get<engine::Children>(e))
          for (engine::Entity child : *c) walk(child);
      };
      walk(row);
      out.push_back(text);
    }
    return out;
  }
  template <class C>
  engine::Entity find(std::function<bool(const C&)> pick = [](const C&) { return true; }) {
    for (auto [e, c] : w().query<engine::Entity, const C&>())
      if (pick(c)) return e;
    ADD_FAILURE() << "no such entity";
    return engine::Entity{};
  }
  void click(engine::Entity e) {
    w().insert(e, ui::Interaction::Pressed);
    chat.step();
    w().insert(e, ui::Interaction::None);
    chat.step();
  }
  Visibility visibility_of_panel() { return *w().query<const Visibility&, engine::With<SocialRoot>>().single(); }
  Visibility visibility_of_home() { return *w().query<const Visibility&, engine::With<HomeBtnRoot>>().single(); }
  const camera::OrbitCam& cam() { return *w().resource<camera::OrbitCam>(); }
  ChatApp chat;
};

TEST_F(Social, RowsFromTheListWithTheSelectedPlayersVillages) {
  list({});
  EXPECT_EQ(rows(), std::vector<std::string>{"nessun giocatore conosciuto"});

  SocialEntry bea = player("Bea", false, std::nullopt, 0.4, LastSeen::OverYear);
  bea.villages = {village("Beaia", {0, 1, 0}, true), village("Colonia 3", {1, 0, 0})};
  // The own entry, first in the server's order, is a row like any other.
  list({player("Ada"), bea});
  EXPECT_EQ(rows(), (std::vector<std::string>{"\u25CF Ada | scrivi | 0 villaggi · 0 abitanti · 1 anni · online",
                                              "\u25CB Bea | scrivi | 2 villaggi · 0 abitanti · 0 anni · più di un anno"}));
  EXPECT_EQ(w().query<const WhisperBtn&>().count(), 2u);

  // A row unfolds its villages right below it; pressed again it folds; another row moves the listing.
  click(find<PlayerRow>([](const PlayerRow& r) { return r.index == 1; }));
  EXPECT_EQ(chat.social().expanded, 1u);
  ASSERT_EQ(rows().size(), 4u);
  EXPECT_EQ(rows()[2], "    \u2605 Beaia · 40 abitanti · liv. 2");
  EXPECT_EQ(rows()[3], "    \u2022 Colonia 3 · 40 abitanti · liv. 2");
  click(find<PlayerRow>([](const PlayerRow& r) { return r.index == 1; }));
  EXPECT_FALSE(chat.social().expanded);
  EXPECT_EQ(rows().size(), 2u);
  click(find<PlayerRow>([](const PlayerRow& r) { return r.index == 1; }));
  click(find<PlayerRow>([](const PlayerRow& r) { return r.index == 0; }));
  EXPECT_EQ(chat.social().expanded, 0u);
  EXPECT_EQ(rows().size(), 2u);  // Ada has no villages

  // A shorter list keeps the index, which now selects nothing.
  chat.social().expanded = 1;
  list({player("Ada")});
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_EQ(chat.social().expanded, 1u);
}

// Each new list from the server is laid over the rows already there: a
// player's row stays the same entity wherever the list moves them and only
// what differs is rewritten, yet what shows is what a fresh build would show.
TEST_F(Social, ANewListKeepsEachPlayersRowAndShowsWhatAFreshBuildWould) {
  auto with_id = [](SocialEntry e, std::uint8_t id) {
    e.id[0] = id;
    return e;
  };
  SocialEntry ada = with_id(player("Ada"), 1);
  SocialEntry bea = with_id(player("Bea", false, "Aquile", 3.0, LastSeen::Within7Days), 2);
  bea.villages = {village("Beaia", {0, 1, 0}, true)};
  SocialEntry cid = with_id(player("Cid"), 3);
  list({ada, bea, cid});
  auto row_of = [&](std::uint64_t i) { return find<PlayerRow>([i](const PlayerRow& r) { return r.index == i; }); };
  const engine::Entity ada_row = row_of(0), bea_row = row_of(1);
  click(bea_row);
  ASSERT_EQ(chat.social().expanded, 1u);

  struct Case {
    const char* what;
    std::vector<SocialEntry> players;
    std::vector<std::string> rows;
    std::vector<std::pair<std::uint64_t, engine::Entity>> kept;  // index, the row first built for that player
  };
  SocialEntry bea_grown = bea;
  bea_grown.population = 45;
  bea_grown.villages.push_back(village("Colonia 7", {1, 0, 0}));
  SocialEntry ada_renamed = ada;
  ada_renamed.name = "Adele";
  ada_renamed.online = false;
  ada_renamed.seen = LastSeen::Within24Hours;
  const Case cases[] = {
      {"the same list",
       {ada, bea, cid},
       {"\u25CF Ada | scrivi | 0 villaggi · 0 abitanti · 1 anni · online",
        "\u25CB Bea | scrivi | \u2039Aquile\u203A  1 villaggi · 0 abitanti · 3 anni · ultimi 7 giorni",
        "    \u2605 Beaia · 40 abitanti · liv. 2", "\u25CF Cid | scrivi | 0 villaggi · 0 abitanti · 1 anni · online"},
       {{0, ada_row}, {1, bea_row}}},
      {"the unfolded player grew and moved first, one player gone",
       {bea_grown, ada},
       {"\u25CB Bea | scrivi | \u2039Aquile\u203A  2 villaggi · 45 abitanti · 3 anni · ultimi 7 giorni",
        "    \u2605 Beaia · 40 abitanti · liv. 2", "    \u2022 Colonia 7 · 40 abitanti · liv. 2",
        "\u25CF Ada | scrivi | 0 villaggi · 0 abitanti · 1 anni · online"},
       {{0, bea_row}, {1, ada_row}}},
      {"a player renamed and gone offline, one new",
       {with_id(player("Dora"), 4), ada_renamed, bea},
       {"\u25CF Dora | scrivi | 0 villaggi · 0 abitanti · 1 anni · online",
        "\u25CB Adele | scrivi | 0 villaggi · 0 abitanti · 1 anni · ultime 24h",
        "\u25CB Bea | scrivi | \u2039Aquile\u203A  1 villaggi · 0 abitanti · 3 anni · ultimi 7 giorni",
        "    \u2605 Beaia · 40 abitanti · liv. 2"},
       {{1, ada_row}, {2, bea_row}}},
      {"nobody", {}, {"nessun giocatore conosciuto"}, {}},
      {"back from nobody", {ada}, {"\u25CF Ada | scrivi | 0 villaggi · 0 abitanti · 1 anni · online"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    chat.social().replace_players(c.players);
    chat.step();
    EXPECT_EQ(rows(), c.rows);
    // Every row carries its player's index, its whisper button their name.
    for (std::size_t i = 0; i < c.players.size(); ++i) {
      const engine::Entity r = row_of(i);
      const auto* kids = w().get<engine::Children>(r);
      ASSERT_TRUE(kids);
      const engine::Children& header = *w().get<engine::Children>((*kids)[0]);
      EXPECT_EQ(w().get<WhisperBtn>(header[1])->name, c.players[i].name);
      // The name is green exactly while the player is online.
      EXPECT_EQ(w().get<ui::TextColor>(header[0])->color == ui::Color::srgba(0.45f, 0.85f, 0.45f, 1.0f),
                c.players[i].online);
    }
    EXPECT_EQ(w().query<const PlayerRow&>().count(), c.players.size());
    EXPECT_EQ(w().query<const VillageRow&>().count(),
              chat.social().expanded && *chat.social().expanded < c.players.size()
                  ? c.players[*chat.social().expanded].villages.size()
                  : 0u);
    for (const auto& [i, row] : c.kept) EXPECT_EQ(row_of(i), row) << "row " << i;
  }
  EXPECT_FALSE(w().is_alive(bea_row));
}

TEST_F(Social, AVillageSendsTheCameraAndTheHomeButtonBringsItBack) {
  SocialEntry bea = player("Bea");
  bea.villages = {village("Beaia", {1, 0, 0}, true)};
  list({bea});
  chat.social().expanded = 0;
  chat.social().open = true;
  chat.social().dirty = true;
  chat.step();
  click(find<VillageRow>());
  EXPECT_NEAR(cam().lon, std::numbers::pi / 2, 1e-12);
  EXPECT_EQ(cam().target_distance, 900.0);
  EXPECT_TRUE(chat.social().away_from_home);
  // No home known yet: the button stays hidden.
  EXPECT_EQ(visibility_of_home(), Visibility::Hidden);

  // With an assigned territory it shows, and goes there; a capital comes first.
  w().resource_mut<game::Session>()->territory = protocol::Territory{{0, 0, -2}, 5};
  chat.step();
  EXPECT_EQ(visibility_of_home(), Visibility::Inherited);
  // Closing the panel keeps the selection and the home button.
  click(find<CloseBtn>());
  EXPECT_FALSE(chat.social().open);
  EXPECT_EQ(visibility_of_panel(), Visibility::Hidden);
  EXPECT_EQ(chat.social().expanded, 0u);
  EXPECT_EQ(visibility_of_home(), Visibility::Inherited);
  click(find<HomeBtn>());
  EXPECT_NEAR(std::abs(cam().lon), std::numbers::pi, 1e-12);
  EXPECT_FALSE(chat.social().away_from_home);
  EXPECT_EQ(visibility_of_home(), Visibility::Hidden);

  click(find<VillageRow>());
  w().resource_mut<game::Session>()->capital = glm::dvec3(0, 0, 3);
  click(find<HomeBtn>());
  EXPECT_NEAR(cam().lon, 0.0, 1e-12);

  // Without a home the button only clears the mark.
  click(find<VillageRow>());
  w().resource_mut<game::Session>()->capital.reset();
  w().resource_mut<game::Session>()->territory.reset();
  click(find<HomeBtn>());
  EXPECT_NEAR(cam().lon, std::numbers::pi / 2, 1e-12);
  EXPECT_FALSE(chat.social().away_from_home);
}

TEST_F(Social, TheOKeyOpensInTheGameAndAsksForTheList) {
  list({player("Ada")});
  const engine::Entity before = find<PlayerRow>();
  // A list changed without marking the rows: opening shows it.
  chat.social().players[0].population = 12;
  chat.tap("KeyO", "o");
  EXPECT_TRUE(chat.social().open);
  EXPECT_EQ(chat.sent(), Bytes{{9}});
  EXPECT_EQ(visibility_of_panel(), Visibility::Inherited);
  // Brought in line with the list at hand at once, in the row already there.
  EXPECT_FALSE(chat.social().dirty);
  EXPECT_EQ(rows(), std::vector<std::string>{"\u25CF Ada | scrivi | 0 villaggi · 12 abitanti · 1 anni · online"});
  EXPECT_EQ(find<PlayerRow>(), before);
  chat.tap("KeyO", "o");
  EXPECT_FALSE(chat.social().open);
  EXPECT_TRUE(chat.sent().empty());

  // Not while the chat types, not while the console is open, not outside the game.
  chat.ui_mut().typing = true;
  chat.tap("KeyO", "o");
  EXPECT_FALSE(chat.social().open);
  chat.ui_mut().typing = false;
  chat.ui_mut().input.clear();
  w().resource_mut<input::TextFocus>()->console_open = true;
  chat.tap("KeyO", "o");
  EXPECT_FALSE(chat.social().open);
  w().resource_mut<input::TextFocus>()->console_open = false;
  chat.go_to(game::AppState::MainMenu);
  chat.tap("KeyO", "o");
  EXPECT_FALSE(chat.social().open);
  EXPECT_TRUE(chat.sent().empty());
}

// At a low frame rate one frame can carry the last letters typed into the
// console, the Enter that runs the line and the key that shuts it: an O among
// them stays the console's and leaves the panel shut.
TEST_F(Social, AnOTypedIntoTheConsoleInTheFrameItClosesIsTheConsoles) {
  w().resource_mut<input::TextFocus>()->console_open = true;
  chat.step();
  w().resource_mut<input::TextFocus>()->console_open = false;
  chat.tap("KeyO", "o");
  EXPECT_FALSE(chat.social().open);
  EXPECT_TRUE(chat.sent().empty());
  // The next O is the panel's.
  chat.tap("KeyO", "o");
  EXPECT_TRUE(chat.social().open);
}

TEST_F(Social, ScriviStartsAWhisperWithThePanelOpen) {
  list({player("Ada"), player("Bea")});
  chat.social().open = true;
  const engine::Entity bea = find<WhisperBtn>([](const WhisperBtn& b) { return b.name == "Bea"; });
  // The press reaches the row the button sits in too: that row does not unfold for it.
  const engine::Entity row = find<PlayerRow>([](const PlayerRow& r) { return r.index == 1; });
  w().insert(row, ui::Interaction::Pressed);
  click(bea);
  EXPECT_TRUE(chat.ui().typing);
  EXPECT_EQ(chat.ui().channel, ChatChannel::Whisper);
  EXPECT_EQ(chat.ui().reply_to, "Bea");
  EXPECT_TRUE(chat.social().open);
  EXPECT_FALSE(chat.social().expanded);
}

TEST_F(Social, LeavingTheGameClosesThePanelAndForgetsTheTrip) {
  list({player("Ada")});
  chat.social().open = true;
  chat.social().away_from_home = true;
  chat.social().expanded = 0;
  w().resource_mut<game::Session>()->territory = protocol::Territory{{0, 0, 1}, 5};
  chat.step();
  EXPECT_EQ(visibility_of_home(), Visibility::Inherited);
  chat.go_to(game::AppState::MainMenu);
  EXPECT_FALSE(chat.social().open);
  EXPECT_FALSE(chat.social().away_from_home);
  EXPECT_EQ(chat.social().expanded, 0u);
  EXPECT_EQ(visibility_of_panel(), Visibility::Hidden);
  EXPECT_EQ(visibility_of_home(), Visibility::Hidden);
  chat.go_to(game::AppState::InGame);
  EXPECT_EQ(visibility_of_panel(), Visibility::Hidden);
}

}  // namespace
