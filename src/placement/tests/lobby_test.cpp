// The lobby panel's list and the King at the requested capital.

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "kelvo/engine/gltf/loader.hpp"
#include "units/rig.hpp"

namespace game::placement {
namespace {

using namespace testing;

// Every byte of the id gets the same value, so two entries differ as soon as their `id` arguments
// do. The cases below expect "(you)" beside the player made with 7 when `my_id` is ME.
protocol::PlayerEntry player(std::string name, bool ready, std::uint8_t id) {
  protocol::PlayerEntry p;
  p.name = std::move(name);
  p.ready = ready;
  p.id.fill(id);
  return p;
}

// Each case fills a fresh Session and compares the whole text, line breaks included. In "three
// players, two ready", 3/8 is players over slots and 2/2 is ready players over players needed, so
// Gamma not being ready does not show in the second pair. The start line follows the phase alone:
// it appears even with no players.
TEST(LobbyText, HeaderOneLinePerPlayerAndTheStart) {
  using protocol::GamePhase;
  const auto lobby = [](std::vector<protocol::PlayerEntry> players, GamePhase phase, std::uint32_t needed,
                        std::uint32_t slots) {
    return protocol::ServerMsg::PlayerList{phase, std::move(players), needed, slots};
  };
  struct Case {
    const char* name;
    std::optional<protocol::ServerMsg::PlayerList> lobby;
    std::optional<protocol::PlayerId> me;
    const char* text;
  } cases[] = {
      {"no lobby yet", std::nullopt, ME, "Waiting for the lobby…"},
      {"three players, two ready",
       lobby({player("Alpha", true, 7), player("Beta", true, 8), player("Gamma", false, 9)}, GamePhase::Lobby, 2, 8),
       ME, "Giocatori 3/8 — pronti 2/2\n♛ Alpha (you)\n♛ Beta\n· Gamma\n"},
      {"empty", lobby({}, GamePhase::Lobby, 2, 8), ME, "Giocatori 0/8 — pronti 0/2\n"},
      {"started, empty", lobby({}, GamePhase::Started, 1, 4), ME, "Giocatori 0/4 — pronti 0/1\n\nGame started!"},
      {"me, not ready", lobby({player("Alpha", false, 7)}, GamePhase::Lobby, 1, 4), ME,
       "Giocatori 1/4 — pronti 0/1\n· Alpha (you)\n"},
      {"no local id", lobby({player("Alpha", true, 7)}, GamePhase::Started, 1, 4), std::nullopt,
       "Giocatori 1/4 — pronti 1/1\n♛ Alpha\n\nGame started!"},
  };
  for (const Case& c : cases) {
    Session s;
    s.my_id = c.me;
    s.lobby = c.lobby;
    EXPECT_EQ(lobby_text(s), c.text) << c.name;
  }
}

// The panel is counted after a real change of state from Loading into the founding, so one left
// over or spawned twice would show as a wrong count.
TEST(PlacementHud, ThePanelComesWithThePhaseAndItsListIsWrittenOnlyWhenItIsTheOnlyOne) {
  FoundingApp f;
  f.go(AppState::Loading);
  f.go(AppState::TownHallPlacement);
  ASSERT_EQ(f.entities<PlacementHud>().size(), 1u);
  const auto list = f.entities<LobbyListText>();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(f.w.get<engine::ui::Text>(list[0])->value, "Waiting for the lobby…");
  const auto* root = f.w.get<engine::ui::Node>(f.entities<PlacementHud>()[0]);
  EXPECT_EQ(root->width, engine::ui::px(320));

  f.session().lobby = protocol::ServerMsg::PlayerList{protocol::GamePhase::Lobby, {player("Alpha", true, 7)}, 1, 4};
  f.idle();
  EXPECT_EQ(f.w.get<engine::ui::Text>(list[0])->value, "Giocatori 1/4 — pronti 1/1\n♛ Alpha (you)\n");

  // A second list text: neither is written.
  const engine::Entity extra = f.w.spawn(LobbyListText{}, engine::ui::Text{"mine"});
  // With the lobby gone, a write would put the waiting text back, so the old player list still
  // standing proves that nothing was written.
  f.session().lobby.reset();
  f.idle();
  EXPECT_EQ(f.w.get<engine::ui::Text>(list[0])->value, "Giocatori 1/4 — pronti 1/1\n♛ Alpha (you)\n");
  EXPECT_EQ(f.w.get<engine::ui::Text>(extra)->value, "mine");

  f.go(AppState::InGame);
  EXPECT_TRUE(f.entities<PlacementHud>().empty());
  // The list's entity is checked by the id taken earlier, which shows that it went together with
  // the panel's root.
  EXPECT_FALSE(f.w.is_alive(list[0]));
}

TEST(CapitalMarker, StandsAtTheCapitalOnceTheUnitModelsExist) {
  // Flat ground at height 3, hence the expected distance of R + 3 from the planet's centre.
  FoundingApp f(3.0f);
  const glm::dvec3 capital = beside({0, 0, 1}, 15.0);
  f.session().capital = capital;
  f.idle();
  EXPECT_TRUE(f.entities<CapitalMarker>().empty()) << "no unit models yet";

  f.w.insert_resource(units::UnitAssets{});
  f.idle();
  auto markers = f.entities<CapitalMarker>();
  ASSERT_EQ(markers.size(), 1u);
  EXPECT_TRUE(f.w.get<units::AnimRig>(markers[0])->idle_only);
  EXPECT_TRUE(f.w.get<engine::gltf::SceneRoot>(markers[0]));
  const glm::vec3 at = f.w.get<engine::Transform>(markers[0])->translation;
  EXPECT_NEAR(glm::length(at), R + 3.0, 0.01);
  // Both directions have length 1, so their distance times R is the error along the ground in
  // world units.
  EXPECT_NEAR(glm::distance(glm::normalize(glm::dvec3(at)), capital) * R, 0.0, 0.01);

  // Cleared: gone in that frame; set again: a new one.
  f.session().capital.reset();
  f.idle();
  EXPECT_TRUE(f.entities<CapitalMarker>().empty());
  f.session().capital = capital;
  f.idle();
  // Asked for again because the earlier entity went when the capital was cleared.
  markers = f.entities<CapitalMarker>();
  ASSERT_EQ(markers.size(), 1u);

  // A second marker: only the first found moves, neither goes.
  const engine::Entity other = f.w.spawn(CapitalMarker{}, engine::Transform{});
  // Far from the first capital, so a marker left standing there cannot pass for one that moved.
  const glm::dvec3 moved = beside({0, 0, 1}, -30.0);
  f.session().capital = moved;
  f.idle();
  const auto both = f.entities<CapitalMarker>();
  ASSERT_EQ(both.size(), 2u);
  const glm::vec3 first = f.w.get<engine::Transform>(markers[0])->translation;
  const glm::vec3 second = f.w.get<engine::Transform>(other)->translation;
  const bool first_moved = glm::distance(glm::normalize(glm::dvec3(first)), moved) * R < 0.01;
  // The test does not assume which marker is found first. If the old one moved, the other is still
  // at the origin: true against false. If the other moved, it is false against true. Both moving
  // or neither gives equal sides and fails.
  EXPECT_NE(first_moved, second != glm::vec3(0.0f)) << "exactly one of the two moved";

  // Leaving the phase takes every marker.
  f.go(AppState::InGame);
  EXPECT_TRUE(f.entities<CapitalMarker>().empty());
}

}  // namespace
}  // namespace game::placement
