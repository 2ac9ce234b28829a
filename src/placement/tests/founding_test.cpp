// The founding: a click (not a drag) on land far enough inside the territory
// for the walls sends one found-capital order with the ghost's yaw and sets
// the session's capital at once; water, the territory's edge, drags and
// presses begun over the interface send nothing. The automatic founding of
// unattended runs, once per process.

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "kelvo/engine/ui/components.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/log_capture.hpp"

namespace game::placement {
namespace {

using namespace testing;
using input::InputAction;

TEST(FoundedLine, ComponentsInTheirShortestExactForm) {
  struct Case {
    glm::dvec3 dir;
    const char* text;
  } cases[] = {
      {{1.0, 0.0, 0.5}, "capitale fondata @ [1.0, 0.0, 0.5]"},
      {{1e-5, -0.0001, 1e16}, "capitale fondata @ [1e-5, -0.0001, 1e16]"},
      {{0.1, 1.0 / 3.0, -2.5e-7}, "capitale fondata @ [0.1, 0.3333333333333333, -2.5e-7]"},
  };
  for (const Case& c : cases) EXPECT_EQ(founded_line(c.dir), c.text);
}

TEST(FoundingClick, ClicksOnLandInsideTheWallsFoundAndEverythingElseDoesNot) {
  // The site under the window's centre, found once on open land.
  glm::dvec3 site;
  {
    FoundingApp probe;
    probe.click(CENTRE);
    ASSERT_TRUE(probe.session().capital);
    site = *probe.session().capital;
  }
  struct Case {
    const char* name;
    std::optional<float> ground;  // none: no chunk loaded
    float drag;                   // pixels moved while held
    std::optional<protocol::Territory> territory;
    bool founds;
    const char* warning;
  } cases[] = {
      {"a press moved 5.9 px", 5.0f, 5.9f, std::nullopt, true, nullptr},
      {"a drag of 6.0 px", 5.0f, 6.0f, std::nullopt, false, nullptr},
      {"height exactly 0 is water", 0.0f, 0.0f, std::nullopt, false, "cannot found here: it is water"},
      {"under the sea", -4.0f, 0.0f, std::nullopt, false, "cannot found here: it is water"},
      {"no loaded height", std::nullopt, 0.0f, std::nullopt, true, nullptr},
      {"just inside radius - 40", 5.0f, 0.0f, protocol::Territory{beside(site, 59.999), 100.0}, true, nullptr},
      {"just beyond radius - 40", 5.0f, 0.0f, protocol::Territory{beside(site, 60.001), 100.0}, false,
       "cannot found here: le mura uscirebbero dal tuo territorio"},
      {"radius 40 at its centre", 5.0f, 0.0f, protocol::Territory{site, 40.0}, true, nullptr},
      {"radius 40 beside its centre", 5.0f, 0.0f, protocol::Territory{beside(site, 0.05), 40.0}, false,
       "cannot found here: le mura uscirebbero dal tuo territorio"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kelvo::testing::LogCapture log("kelvo_game::game::placement");
    FoundingApp f(c.ground);
    f.session().territory = c.territory;
    const glm::vec2 end = CENTRE + glm::vec2(0.0f, c.drag);
    f.press(InputAction::select, CENTRE);
    if (c.drag > 0.0f) {
      f.hold(InputAction::select, CENTRE + glm::vec2(0.0f, c.drag / 2.0f));
      f.hold(InputAction::select, end);
    }
    f.release(InputAction::select, end);
    const auto sent = f.sent();
    EXPECT_EQ(sent.size(), c.founds ? 1u : 0u);
    EXPECT_EQ(f.session().capital.has_value(), c.founds);
    if (c.founds && !sent.empty()) {
      EXPECT_EQ(sent[0].heading, 0.0f) << "no ghost: no yaw";
      EXPECT_EQ(f.session().capital, std::optional(sent[0].position));
      EXPECT_TRUE(log.contains(founded_line(sent[0].position)));
    }
    if (c.warning) EXPECT_EQ(log.count(c.warning), 1u) << log.text();
    // The next press starts from nothing: a still click now founds on land.
    if (!c.founds && !c.warning) {
      f.click(CENTRE);
      EXPECT_EQ(f.sent().size(), 1u);
    }
  }
}

TEST(FoundingClick, SendsTheGhostsYawAndEveryValidClickAgain) {
  FoundingApp f;
  f.w.insert_resource(GhostState{.dir = std::nullopt, .valid_material = {}, .invalid_material = {}, .yaw = 0.7f});
  f.click(CENTRE);
  f.click(f.screen_of(beside({0, 0, 1}, 10.0)));
  const auto sent = f.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].heading, 0.7f);
  EXPECT_EQ(sent[1].heading, 0.7f);
  EXPECT_EQ(f.session().capital, std::optional(sent[1].position)) << "the second value wins";

  // A press outside the window (no position) then a release over the globe is a click.
  f.press(InputAction::select, std::nullopt);
  f.release(InputAction::select, CENTRE);
  EXPECT_EQ(f.sent().size(), 1u);
  // A release without a pointer position founds nothing and forgets the press.
  f.press(InputAction::select, CENTRE);
  f.release(InputAction::select, std::nullopt);
  EXPECT_TRUE(f.sent().empty());
  f.release(InputAction::select, CENTRE);
  EXPECT_EQ(f.sent().size(), 1u) << "a release alone, with the tracker reset, is a click";
  // A modal window freezes the founding.
  f.w.resource_mut<UiModal>()->open = true;
  f.click(CENTRE);
  EXPECT_TRUE(f.sent().empty());
}

TEST(FoundingClick, APressBegunOverTheInterfaceFoundsNothing) {
  FoundingApp f;
  // The lobby panel (or the chat, or the console) under the pointer at the press.
  f.w.insert_resource(engine::ui::PointerOverUi{true});
  f.press(InputAction::select, CENTRE);
  f.w.insert_resource(engine::ui::PointerOverUi{false});
  f.release(InputAction::select, CENTRE);
  EXPECT_TRUE(f.sent().empty());
  EXPECT_FALSE(f.session().capital);
  // A release over the interface of a press begun on the globe still founds.
  f.press(InputAction::select, CENTRE);
  f.w.insert_resource(engine::ui::PointerOverUi{true});
  f.release(InputAction::select, CENTRE);
  EXPECT_EQ(f.sent().size(), 1u);
  // The dropped press is forgotten: the next press on the globe founds.
  f.w.insert_resource(engine::ui::PointerOverUi{true});
  f.press(InputAction::select, CENTRE);
  f.w.insert_resource(engine::ui::PointerOverUi{false});
  f.release(InputAction::select, CENTRE);
  f.click(CENTRE);
  EXPECT_EQ(f.sent().size(), 1u);
}

TEST(AutoPlace, FoundsAtTheTerritoryCentreOncePerProcessOnlyWhenAsked) {
  const protocol::Vec3 centre{0.0, 0.6, 0.8};
  struct Case {
    const char* name;
    std::optional<std::string> value;
    bool territory;
    bool clicked_first;
    bool founds;
  } cases[] = {
      {"unset", std::nullopt, true, false, false},
      {"zero", "0", true, false, false},
      {"empty", "", true, false, false},
      {"set, no territory yet", "1", false, false, false},
      {"set, after a click-founded capital", "1", true, true, false},
      {"set with a territory", "1", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kelvo::testing::ScopedEnv env("KELVO_AUTOPLACE", c.value);
    kelvo::testing::LogCapture log("kelvo_game::game::placement");
    FoundingApp f;
    if (c.clicked_first) {
      f.click(CENTRE);
      ASSERT_EQ(f.sent().size(), 1u);
    }
    if (c.territory) f.session().territory = protocol::Territory{centre, 300.0};
    f.idle();
    f.idle();
    const auto sent = f.sent();
    ASSERT_EQ(sent.size(), c.founds ? 1u : 0u);
    if (c.founds) {
      EXPECT_EQ(sent[0].position, centre);
      EXPECT_EQ(sent[0].heading, 0.0f);
      EXPECT_EQ(f.session().capital, std::optional(centre));
      EXPECT_EQ(log.count("KELVO_AUTOPLACE: capitale fondata al centro del territorio"), 1u);
      // A lobby update clearing the capital again brings no second order,
      // nor does a later founding phase of the same run.
      f.session().capital.reset();
      f.idle();
      f.go(AppState::InGame);
      f.go(AppState::TownHallPlacement);
      f.idle();
      EXPECT_TRUE(f.sent().empty());
    }
  }
}

TEST(AutoPlace, WaitsOutsideThePhaseAndUnderAModal) {
  kelvo::testing::ScopedEnv env("KELVO_AUTOPLACE", "1");
  struct Case {
    const char* name;
    AppState state;
    bool modal;
  } cases[] = {{"in game", AppState::InGame, false}, {"loading", AppState::Loading, false},
               {"modal open", AppState::TownHallPlacement, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FoundingApp f;
    f.w.resource_mut<engine::State<AppState>>()->current = c.state;
    f.w.resource_mut<UiModal>()->open = c.modal;
    f.session().territory = protocol::Territory{{1.0, 0.0, 0.0}, 300.0};
    f.idle();
    f.idle();
    EXPECT_TRUE(f.sent().empty());
    EXPECT_FALSE(f.session().capital);
  }
}

}  // namespace
}  // namespace game::placement
