// The automatic founding of unattended runs: one request at the territory's
// centre, only with the switch set, only once a territory is known, only in
// the placement phase with no modal open.

#include <gtest/gtest.h>

#include "game/session.hpp"
#include "game_state/state.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "placement/plugin.hpp"

namespace game::placement {
namespace {

// A small app around the placement plugin with the far end of the command channel in the test's
// hands. It inserts no input state or terrain of its own, so a request seen here comes from the
// automatic founding and not from a click.
struct PlacementApp {
  engine::App app;
  rt::Receiver<net::NetCommand> commands;

  PlacementApp() {
    auto [tx, rx] = rt::channel<net::NetCommand>();
    // The event sender ends with the constructor, so no server event can reach the session; the
    // tests write to it directly instead.
    auto [ev_tx, ev_rx] = rt::channel<net::NetEvent>();
    (void)ev_tx;
    commands = std::move(rx);
    app.insert_resource(net::NetBridge(std::move(tx), std::move(ev_rx)));
    app.init_state(AppState::TownHallPlacement);
    app.init_resource<Session>();
    // The plugin's `no_modal` condition needs this to decide whether the chain runs.
    app.init_resource<UiModal>();
    app.add_plugins(PlacementPlugin{});
  }
  Session& session() { return *app.world().resource_mut<Session>(); }
  // Empties the channel, so each call returns only what was sent since the previous one. Commands
  // other than found-capital orders are dropped on the way.
  std::vector<protocol::ClientMsg::FoundCapital> sent() {
    std::vector<protocol::ClientMsg::FoundCapital> out;
    while (auto c = commands.try_recv()) {
      if (auto* s = std::get_if<net::NetCommand::Send>(&c->v)) {
        if (auto* f = std::get_if<protocol::ClientMsg::FoundCapital>(&s->msg.msg)) out.push_back(*f);
      }
    }
    return out;
  }
};

TEST(AutoPlace, FoundsTheCapitalAtTheTerritoryCentreOnceTheTerritoryIsKnown) {
  kelvo::testing::ScopedEnv env("KELVO_AUTOPLACE", "1");
  kelvo::testing::LogCapture log("kelvo_game::game::placement");
  PlacementApp p;
  // A run without a territory must send nothing and must not use up the single request either, or
  // the second update would stay silent.
  p.app.update();
  EXPECT_TRUE(p.sent().empty()) << "no territory yet";
  // A unit direction: 0.36 + 0.64 = 1.
  const protocol::Vec3 centre{0.0, 0.6, 0.8};
  p.session().territory = protocol::Territory{centre, 300.0};
  p.app.update();
  const auto sent = p.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].position, centre);
  EXPECT_EQ(sent[0].heading, 0.0f);
  // Set by the client itself along with the request, as no server answers in this test.
  EXPECT_EQ(p.session().capital, std::optional(centre));
  EXPECT_TRUE(log.contains("KELVO_AUTOPLACE: capitale fondata al centro del territorio"));
  // A lobby update clearing the capital again does not bring a second request.
  p.session().capital.reset();
  // The capital is empty and the territory known, so only the system's own memory of having asked
  // holds back a second request.
  p.app.update();
  EXPECT_TRUE(p.sent().empty());
}

TEST(AutoPlace, StaysQuietWithoutTheSwitchOutsideThePhaseOrUnderAModal) {
  struct Case {
    const char* what;
    std::optional<std::string> value;
    AppState state;
    bool modal;
  };
  // Each row breaks one condition and leaves the others met, so a failure points at that condition
  // by its `what` text.
  const Case cases[] = {
      {"unset", std::nullopt, AppState::TownHallPlacement, false},
      {"empty", "", AppState::TownHallPlacement, false},
      {"zero", "0", AppState::TownHallPlacement, false},
      {"in game", "1", AppState::InGame, false},
      {"loading", "1", AppState::Loading, false},
      {"modal open", "1", AppState::TownHallPlacement, true},
  };
  for (const Case& c : cases) {
    kelvo::testing::ScopedEnv env("KELVO_AUTOPLACE", c.value);
    PlacementApp p;
    // Written straight into the current state instead of being queued as a transition, so it
    // already holds at the first update.
    p.app.world().resource_mut<engine::State<AppState>>()->current = c.state;
    p.app.world().resource_mut<UiModal>()->open = c.modal;
    // A known territory, so that a missing one cannot be the reason for the silence.
    p.session().territory = protocol::Territory{{1.0, 0.0, 0.0}, 300.0};
    p.app.update();
    // A second frame catches a request that would come one update late.
    p.app.update();
    EXPECT_TRUE(p.sent().empty()) << c.what;
    EXPECT_FALSE(p.session().capital) << c.what;
  }
}

}  // namespace
}  // namespace game::placement
