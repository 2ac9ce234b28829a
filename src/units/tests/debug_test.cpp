// The units' debug and test commands: the console's spawn and punch, the
// automatic troops of unattended runs and the units' measurements.

#include <gtest/gtest.h>

#include <cmath>

#include "kelvo/testing/env.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "pointer_fixture.hpp"
#include "units/debug.hpp"

namespace game::units {
namespace {

using namespace testing;
using protocol::AdminCommand;
using protocol::ClientMsg;

// The admin spawn requests and the moves among the messages sent.
std::vector<AdminCommand::Spawn> spawns(const std::vector<ClientMsg>& sent) {
  // Keeps the order of sending, which the tests rely on when they index the result.
  std::vector<AdminCommand::Spawn> out;
  for (const ClientMsg& m : sent)
    if (const auto* admin = std::get_if<ClientMsg::Admin>(&m.msg))
      if (const auto* s = std::get_if<AdminCommand::Spawn>(&admin->command.v)) out.push_back(*s);
  return out;
}

TEST(DebugTroops, TheConsolesSpawnAsksTheServerOnceACommand) {
  kelvo::testing::LogCapture log("kelvo_game::game::units");
  PointerApp p;
  p.app.add_message<ConsoleCommand>();
  p.add(engine::system<spawn_debug_troops>());
  const protocol::Vec3 at{0.6, 0.8, 0};
  // The fields are kind, count and place; kind 1 becomes a villager and kind 0 a soldier.
  p.w.send(ConsoleCommand{ConsoleCommand::SpawnAt{1, 10, at}});
  // Shares the message type with the spawns but must neither send a request nor log a refusal.
  p.w.send(ConsoleCommand{ConsoleCommand::Punch{}});
  p.w.send(ConsoleCommand{ConsoleCommand::SpawnAt{7, 3, at}});  // no such kind
  p.w.send(ConsoleCommand{ConsoleCommand::SpawnAt{0, 2, at}});
  p.app.update(std::chrono::milliseconds(16));
  const auto asked = spawns(p.sent());
  // Of four messages two lead to a request; the unknown kind 7 is logged as ignored and does not
  // stop the one after it.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], (AdminCommand::Spawn{protocol::UnitKind::Villager, at, 10}));
  EXPECT_EQ(asked[1], (AdminCommand::Spawn{protocol::UnitKind::Soldier, at, 2}));
  EXPECT_EQ(log.count("spawn di 10 Villager"), 1u);
  EXPECT_EQ(log.count("spawn di 2 Soldier"), 1u);
  EXPECT_EQ(log.count("spawn ignorato"), 1u);
  // A second frame without new messages shows that the reader does not see the old ones again.
  p.app.update(std::chrono::milliseconds(16));
  EXPECT_TRUE(p.sent().empty()) << "each command once";
}

TEST(DebugTroops, APunchStartsOnTheSelectedAndASecondInTheSameFrameRestartsItNextFrame) {
  PointerApp p;
  p.app.add_message<ConsoleCommand>();
  UnitAssets assets;
  // Must differ from node 1, the idle below, so that the two clips can be told apart on the
  // player.
  assets.fight_punching_node = 3;
  p.app.insert_resource(assets);
  // Written in the frame, before the punch reads them, as the console does.
  int punches = 0;
  // Drains the counter, so setting `punches` to 2 puts two messages into a single frame and none
  // into the next.
  p.add(engine::system([&punches](engine::MessageWriter<ConsoleCommand> out) {
          for (; punches > 0; --punches) out.write(ConsoleCommand{ConsoleCommand::Punch{}});
        }),
        engine::system<trigger_punch>());
  engine::animation::AnimationPlayer player;
  player.start(1).repeat();  // the idle, left alone
  const engine::Entity player_e = p.w.spawn(std::move(player));
  const engine::Entity punching = p.w.spawn(RigPlayer{player_e}, AnimState{}, Selected{});
  // Shares the player with the selected unit, so what tells them apart is their own AnimState.
  const engine::Entity idle = p.w.spawn(RigPlayer{player_e}, AnimState{});  // not selected
  auto punch = [&] { return p.w.get<engine::animation::AnimationPlayer>(player_e)->animation(3); };

  // An empty frame that only moves the frame clock to 0.5 s.
  p.app.update(std::chrono::milliseconds(500));  // elapsed 0.5
  // Both arrive in the next frame, but one is applied there and the other waits for the frame
  // after.
  punches = 2;
  p.app.update(std::chrono::milliseconds(500));  // 1.0: the first
  ASSERT_NE(punch(), nullptr);
  EXPECT_FLOAT_EQ(punch()->weight(), 1.0f);
  // The end is the elapsed time of the frame plus the length of the punch.
  EXPECT_FLOAT_EQ(*p.w.get<AnimState>(punching)->punch_until, 1.0f + PUNCH_SECONDS);
  EXPECT_FALSE(p.w.get<AnimState>(idle)->punch_until);
  // Moves the clip forward by hand, so that the restart shows as a jump back to 0.
  p.w.get_mut<engine::animation::AnimationPlayer>(player_e)->animation_mut(3)->seek_to(1.5f);
  p.app.update(std::chrono::milliseconds(500));  // 1.5: the second restarts it
  EXPECT_FLOAT_EQ(punch()->seek_time(), 0.0f);
  // The restart also pushes the end back by the 0.5 s between the two frames.
  EXPECT_FLOAT_EQ(*p.w.get<AnimState>(punching)->punch_until, 1.5f + PUNCH_SECONDS);
  EXPECT_NE(p.w.get<engine::animation::AnimationPlayer>(player_e)->animation(1), nullptr);

  // Nothing selected: nothing changes.
  p.w.remove<Selected>(punching);
  // With no selected unit the message has no target, so the end set by the second punch must
  // stand.
  punches = 1;
  p.app.update(std::chrono::milliseconds(500));
  EXPECT_FLOAT_EQ(*p.w.get<AnimState>(punching)->punch_until, 1.5f + PUNCH_SECONDS);
}

// Text that is not wholly a number falls back to 50, while "0" is a valid count and stays 0. The
// largest 32-bit value, 4294967295, is accepted; one more overflows and also gives 50.
TEST(AutoTroops, TheCountReadsDigitsWithAnOptionalPlus) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"", 50}, {"abc", 50}, {"+20", 20}, {"20", 20}, {"0", 0}, {"+", 50}, {"-", 50}, {"-3", 50}, {"++2", 50},
      {" 5", 50}, {"5x", 50}, {"4294967295", 4294967295u}, {"4294967296", 50},
  };
  for (auto [text, n] : cases) EXPECT_EQ(troop_count(text), n) << '"' << text << '"';
}

TEST(AutoTroops, TheMarchGoesFiveUnitsEastOfTheRouteEnd) {
  // The third point lies close to the polar axis, where the east direction before normalising has
  // a length of only about 0.001.
  for (const glm::dvec3 e : {glm::dvec3(0, 0, 1), glm::normalize(glm::dvec3(1, 2, 3)),
                             glm::normalize(glm::dvec3(1e-3, 1, 0))}) {
    const auto t = march_target(e);
    ASSERT_TRUE(t);
    // On a sphere of radius 12742 the angle between the two directions times the radius is the
    // distance along the ground.
    EXPECT_NEAR(std::acos(glm::dot(*t, e)) * 12742.0, 5.0, 1e-4);
    // East: along (0, 1, 0) x e, so no northing.
    EXPECT_NEAR(glm::dot(*t - e, glm::normalize(glm::dvec3(e.z, 0, -e.x))) * 12742.0, 5.0, 1e-3);
  }
  // On the axis that product is zero and there is no east, so the result is empty; the second
  // point shows that this holds for either pole and for a vector not of unit length.
  EXPECT_FALSE(march_target({0, 1, 0}));
  EXPECT_FALSE(march_target({0, -2, 0}));
}

// Runs `auto_troops` alone, with the environment variable unset until a test sets it.
struct TroopsApp : PointerApp {
  kelvo::testing::ScopedEnv env{"KELVO_AUTOTROOPS"};
  TroopsApp() {
    app.init_resource<UnitRegistry>();
    add(engine::system<auto_troops>());
  }
  // Adds a standing unit, by default of the local player. An id already in the registry keeps its
  // old record, because emplace does not replace.
  void own(std::uint64_t id, glm::dvec3 at, const protocol::PlayerId& owner = ME) {
    protocol::UnitRecord r = standing(id, at);
    r.owner = owner;
    w.resource_mut<UnitRegistry>()->units.emplace(id, r);
  }
  void seconds(double s) { app.update(std::chrono::duration<double>(s)); }
};

// Follows one run on the frame clock: unset at 1 s, only a foreign unit at 2 s, an own unit
// without a place at 3 s, the request at 4 s, and the march once more than 8 s have passed since.
TEST(AutoTroops, UnsetNothingSetTroopsForTheFirstOwnUnitThenAMarchForAll) {
  kelvo::testing::LogCapture log("kelvo_game::game::units");
  TroopsApp t;
  t.own(1, {0, 0, 1});
  t.seconds(1);
  EXPECT_TRUE(t.sent().empty()) << "unset";

  t.env.set("+20");
  t.w.resource_mut<UnitRegistry>()->units.clear();
  t.own(2, {1, 0, 0}, THEM);
  t.seconds(1);
  EXPECT_TRUE(t.sent().empty()) << "no own unit yet";
  // A record without a point is passed over.
  protocol::UnitRecord lost;
  // Owned but without a route: it cannot say where the troops should appear, yet it is still among
  // the units ordered to march later.
  lost.id = 3;
  lost.owner = ME;
  t.w.resource_mut<UnitRegistry>()->units.emplace(3, lost);
  t.seconds(1);
  EXPECT_TRUE(t.sent().empty());

  const glm::dvec3 end = glm::normalize(glm::dvec3(0.3, 0.4, 0.8));
  t.own(4, end);
  t.seconds(1);  // elapsed 4
  const auto asked = spawns(t.sent());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].kind, protocol::UnitKind::Soldier);
  EXPECT_EQ(asked[0].count, 20u);
  EXPECT_NEAR(glm::distance(asked[0].at, end), 0.0, 1e-12);
  EXPECT_EQ(log.count("KELVO_AUTOTROOPS: spawn 20 soldati"), 1u);

  // Joins after the request and must still be in the march, so the units are gathered when the
  // order is sent.
  t.own(5, {0, 0, 1});
  // The wait has to be exceeded, not just reached, so nothing is sent at exactly 8 s.
  t.seconds(8);  // 12: exactly 8 after the request
  EXPECT_TRUE(t.sent().empty());
  t.seconds(0.1);
  const auto sent = t.sent();
  ASSERT_EQ(sent.size(), 1u);
  const auto* march = std::get_if<ClientMsg::MoveUnits>(&sent[0].msg);
  ASSERT_NE(march, nullptr);
  std::vector<std::uint64_t> ids = march->units;
  // The order of the ids follows the registry, which the test does not fix, so a sorted copy is
  // compared.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{3, 4, 5}));
  EXPECT_EQ(log.count("KELVO_AUTOTROOPS: ordine di marcia per 3 unità"), 1u);
  // From the end of the first own unit that stands somewhere, in the registry's order.
  const glm::dvec3 from = march->units.front() == 5 || (march->units.front() == 3 && march->units[1] == 5)
                              ? glm::dvec3(0, 0, 1)
                              : end;
  EXPECT_NEAR(std::acos(glm::dot(march->target, from)) * 12742.0, 5.0, 1e-4);
  t.seconds(20);
  EXPECT_TRUE(t.sent().empty()) << "once";
}

// A count of 0 is still sent as a request, and it starts the wait for the march like any other
// count.
TEST(AutoTroops, ZeroTroopsAreAskedForAndTheMarchStillComes) {
  TroopsApp t;
  t.env.set("0");
  t.own(1, {0, 0, 1});
  t.seconds(1);
  const auto asked = spawns(t.sent());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].count, 0u);
  // 9 s after the request, past the wait of 8 s.
  t.seconds(9);
  const auto sent = t.sent();
  ASSERT_EQ(sent.size(), 1u);
  const auto& march = std::get<ClientMsg::MoveUnits>(sent[0].msg);
  EXPECT_NEAR(std::acos(glm::dot(march.target, glm::dvec3(0, 0, 1))) * 12742.0, 5.0, 1e-4);
  EXPECT_GT(march.target.x, 0.0) << "east of the north point is +x";
}

// The request needs only a place, so it goes out; the march needs a direction east, and
// `march_target` has none at (0, 1, 0).
TEST(AutoTroops, ARouteEndingOnTheAxisSendsNoMarch) {
  TroopsApp t;
  t.env.set("5");
  t.own(1, {0, 1, 0});
  t.seconds(1);
  ASSERT_EQ(spawns(t.sent()).size(), 1u);
  // Well past the wait, so a march would have been sent by now.
  t.seconds(9);
  EXPECT_TRUE(t.sent().empty()) << "no target that is not a number leaves the client";
}

TEST(UnitMeasurements, OnlyIntoEnabledDiagnostics) {
  engine::App app;
  const stats::DomainPaths paths{engine::DiagnosticPath("domain/units/count"),
                                 engine::DiagnosticPath("domain/units/ram"),
                                 engine::DiagnosticPath("domain/units/vram")};
  app.insert_resource(UnitsDiag{paths});
  UnitRegistry reg;
  // Five records but only two entities, so that a mix-up of the two counts would change the
  // results.
  for (std::uint64_t id = 1; id <= 5; ++id) reg.units.emplace(id, protocol::UnitRecord{});
  // Blank entities will do, since the measurement goes by the number of entries.
  reg.entities.emplace(1, engine::Entity{});
  reg.entities.emplace(2, engine::Entity{});
  app.insert_resource(std::move(reg));
  app.add_systems(engine::Update, engine::system<measure_units>());
  app.update(std::chrono::milliseconds(16));  // no store at all: nothing, and no failure

  engine::DiagnosticsStore store;
  store.add(engine::Diagnostic(paths.count));
  store.add(engine::Diagnostic(paths.ram));
  engine::Diagnostic vram(paths.vram);
  // The one disabled diagnostic: its history must stay empty although the path is known.
  vram.is_enabled = false;
  store.add(std::move(vram));
  app.insert_resource(std::move(store));
  app.update(std::chrono::milliseconds(16));
  const engine::DiagnosticsStore& s = *app.world().resource<engine::DiagnosticsStore>();
  EXPECT_EQ(s.get(paths.count)->value(), 5.0);
  // Five records at 136 and two entities at 8 make 680 + 16 = 696.
  EXPECT_EQ(s.get(paths.ram)->value(), 136.0 * 5 + 8.0 * 2);
  EXPECT_EQ(s.get(paths.vram)->history_len(), 0u);
}

}  // namespace
}  // namespace game::units
