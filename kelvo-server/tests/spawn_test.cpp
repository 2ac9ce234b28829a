// Units coming into the world: the starting villagers at a capital's door,
// the start of play and the administrator's spawn command with its limits.

#include <gtest/gtest.h>

#include "kelvo/server/admin/admin.hpp"
#include "kelvo/server/orders/common.hpp"
#include "kelvo/server/orders/spawn.hpp"

#include "orders_test_util.hpp"

using namespace server;
using namespace server::testing;
using protocol::UnitKind;

namespace {

// The order of the members matters: w and mine are initialised from ow, so ow must be declared
// first, and connect needs me before it.
struct SpawnFixture : ::testing::Test {
  OrdersWorld ow;
  World& w = ow.w();
  PlayerId me = pid(1), other = pid(2);
  PlayerSession& mine = ow.connect(me, at(0, 0));

  // A founded capital at a point with the town hall turned by `yaw`.
  BuildingId found(const PlayerId& p, const Vec3& where, float yaw) {
    const BuildingId id{w.add_building(p, protocol::BuildingKind::TownHall, where, yaw, {}, {}, true, true, 1.0f,
                                       std::nullopt)
                            .id};
    // A capital is recorded in several places: the settlement, the world's map of capital
    // positions and the player's session. The session is filled in only if there is one, so a
    // player who is not connected can be given a capital as well.
    w.ensure_settlement(id);
    w.capital_positions[p] = where;
    if (auto* s = w.sessions.find(p)) s->capital = where;
    return id;
  }
};

TEST_F(SpawnFixture, StartingVillagersStandInFrontOfTheCapitalsDoorOnce) {
  EXPECT_TRUE(spawn_starting_villagers(w, ow.nav, me).empty());  // no capital yet
  const Vec3 hall = at(100, 100);
  found(me, hall, static_cast<float>(M_PI / 2));
  const auto units = spawn_starting_villagers(w, ow.nav, me);
  ASSERT_EQ(units.size(), balance::balance_current().people.starting_villagers);
  // The door: 2.5 beyond the town hall's reach (6 here), at heading pi/2.
  const sphere::LocalFrame f = sphere::local_frame(hall);
  // Passes through float as the yaw given to found() does, so that both sides round pi/2 alike.
  const double yaw = static_cast<float>(M_PI / 2);
  // The hall is a unit direction; multiplied by 12742 it is on the same scale as the 8.5, and
  // normalise makes it a direction again. At pi/2 the cosine is practically 0, so the door lies
  // north of the hall.
  const Vec3 door = sphere::normalise(hall * 12742.0 + (f.east * std::cos(yaw) + f.north * std::sin(yaw)) * 8.5);
  EXPECT_TRUE(same_direction(units[0].path.points[0], door));
  for (const auto& u : units) {
    EXPECT_EQ(u.owner, me);
    EXPECT_EQ(u.kind, UnitKind::Villager);
    // A path of one point with speed 0 is a unit standing still.
    ASSERT_EQ(u.path.points.size(), 1u);
    EXPECT_EQ(u.path.speed, 0.0);
    EXPECT_LT(distance_gu(u.path.points[0], door), 2.0);
  }
  // Owning a villager, the player gets no more.
  EXPECT_TRUE(spawn_starting_villagers(w, ow.nav, me).empty());
}

TEST_F(SpawnFixture, TheStartOfPlayMarksEverythingTellsEverybodyAndHandsOutVillagers) {
  ow.connect(other, at(0, 0));
  PlayerSession& third = ow.connect(pid(3), at(0, 0));  // no capital
  const BuildingId my_hall = found(me, at(0, 0), 0.0f);
  found(other, at(400, 0), 0.0f);
  // I got mine at the founding already.
  ow.unit(me, UnitKind::Villager, at(5, 0));
  // Connecting and founding may have queued messages already; they are thrown away so that only
  // those of start_of_play are counted.
  drain(mine);
  drain(third);
  // Must exist before start_of_play runs in order to catch its line.
  LogLines log("kelvo_server");
  w.clock = 1234.4;

  start_of_play(w, ow.nav);
  EXPECT_TRUE(w.save_marks.world_dirty() && w.save_marks.overlays_dirty() && w.save_marks.travellers_dirty());
  EXPECT_TRUE(w.settlement_links.is_dirty(settlement_of(my_hall)));
  EXPECT_EQ(w.units.owned_by(me).size(), 1u);
  EXPECT_EQ(w.units.owned_by(other).size(), balance::balance_current().people.starting_villagers);
  EXPECT_TRUE(w.units.owned_by(pid(3)).empty());
  for (PlayerSession* s : {&mine, &third}) {
    const auto msgs = drain(*s);
    const auto started = messages_of<ServerMsg::GameStarted>(msgs);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].time, 1234.4);
    std::size_t told = 0;
    for (const auto& m : messages_of<ServerMsg::Units>(msgs)) told += m.units.size();
    EXPECT_EQ(told, balance::balance_current().people.starting_villagers);
  }
  EXPECT_TRUE(log.contains("partita avviata (game_time=1234)"));
}

TEST_F(SpawnFixture, TheSpawnCommandKeepsToTheLimits) {
  // Low limits that a few calls can fill: 4 villagers, 3 scouts and 23 soldiers make the 30.
  BalanceScope limits([](balance::Balance& b) {
    b.people.max_units_per_player = 30;
    b.people.max_scouts = 3;
  });
  const BuildingId hall = found(me, at(0, 0), 0.0f);
  auto spawn = [&](std::uint32_t count, UnitKind kind, const Vec3& where = at(20, 20)) {
    spawn_units_task(*ow.shared, ow.nav, me, where, count, kind);
  };
  auto count_of = [&](UnitKind kind) {
    std::size_t n = 0;
    for (UnitId id : w.units.owned_by(me)) n += w.units.find(id)->kind == kind;
    return n;
  };

  // Before the start of play, nothing.
  spawn(5, UnitKind::Soldier);
  EXPECT_TRUE(w.units.owned_by(me).empty());
  // Sets the flag directly instead of calling start_of_play, which would hand out starting
  // villagers and upset the counts.
  w.started = true;
  spawn(0, UnitKind::Soldier);
  EXPECT_TRUE(w.units.owned_by(me).empty());

  // Villagers join the nearest settlement of the player.
  drain(mine);
  spawn(4, UnitKind::Villager);
  EXPECT_EQ(count_of(UnitKind::Villager), 4u);
  // at() throws for a unit without a link, so this also proves that each villager has one.
  for (UnitId id : w.units.owned_by(me)) EXPECT_EQ(w.settlement_links.unit_links().at(id), settlement_of(hall));
  EXPECT_TRUE(w.settlement_links.is_dirty(settlement_of(hall)));
  EXPECT_FALSE(w.save_marks.travellers_dirty());
  EXPECT_EQ(received<ServerMsg::Units>(mine).size(), 1u);

  // Scouts: up to the scout limit, never in a settlement, travellers each.
  spawn(2, UnitKind::Scout);
  EXPECT_EQ(count_of(UnitKind::Scout), 2u);
  EXPECT_TRUE(w.save_marks.travellers_dirty());
  // With 2 scouts present and a limit of 3, the request for 10 is cut to 1 and not refused
  // outright.
  spawn(10, UnitKind::Scout);
  EXPECT_EQ(count_of(UnitKind::Scout), 3u);
  for (UnitId id : w.units.owned_by(me)) {
    if (w.units.find(id)->kind == UnitKind::Scout) EXPECT_FALSE(w.settlement_links.unit_links().contains(id));
  }
  // Clears what the earlier spawns sent, so that the refusal checked next belongs to the single
  // scout asked for here.
  drain(mine);
  spawn(1, UnitKind::Scout);
  EXPECT_EQ(refusals(drain(mine)), std::vector<std::string>{"hai già 3 esploratori (il massimo)"});
  EXPECT_EQ(count_of(UnitKind::Scout), 3u);

  // Soldiers fill up to the unit limit; beyond it, none and no message.
  spawn(25000, UnitKind::Soldier);
  EXPECT_EQ(w.units.owned_by(me).size(), 30u);
  drain(mine);
  LogLines log("kelvo_server");
  spawn(5, UnitKind::Soldier);
  EXPECT_EQ(w.units.owned_by(me).size(), 30u);
  EXPECT_TRUE(drain(mine).empty());
  EXPECT_TRUE(log.contains(fmt::format("spawn 0 unità Soldier per {} (totale mondo: 30)", protocol::player_id_text(me))));
}

// The spawn command answers with what it placed: how many came and why not
// all, or why none, never the count asked when nothing was spawned.
TEST_F(SpawnFixture, TheSpawnCommandSaysWhatCame) {
  BalanceScope limits([](balance::Balance& b) {
    b.people.max_units_per_player = 30;
    b.people.max_scouts = 3;
  });
  found(me, at(0, 0), 0.0f);
  admin::Context ctx{.world = ow.shared};
  ctx.registry.reset();
  // Returns the task's result, from which the console reply is made. The order of the arguments
  // differs between the two calls: kind comes before the place here and last in the task.
  ctx.spawn = [&](const PlayerId& p, UnitKind kind, Vec3 where, std::uint32_t n) {
    return spawn_units_task(*ow.shared, ow.nav, p, where, n, kind);
  };
  // The largest count the type holds; the reply must repeat it unchanged while only 3 scouts come.
  constexpr std::uint32_t most = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    bool started;
    std::uint32_t count;
    UnitKind kind;
    Vec3 where;
    std::string reply;
  };
  // The cases share one world and build on each other, so their order matters: 3 scouts and 4
  // villagers leave room for 23 soldiers. The last two run when the limit is already reached, yet
  // they are answered with their own reasons, so the zero count and the impossible point are
  // reported ahead of the limit. The zero vector has no direction and thus names no point on the
  // sphere.
  const Case cases[] = {
      {false, 5, UnitKind::Soldier, at(20, 20), "spawn non eseguito: la partita non è ancora iniziata"},
      {true, most, UnitKind::Scout, at(20, 20),
       "spawn di 3 Scout (4294967295 chiesti: hai già 3 esploratori (il massimo))"},
      {true, 1, UnitKind::Scout, at(20, 20), "spawn non eseguito: hai già 3 esploratori (il massimo)"},
      {true, 4, UnitKind::Villager, at(20, 20), "spawn di 4 Villager"},
      {true, 25000, UnitKind::Soldier, at(20, 20),
       "spawn di 23 Soldier (25000 chiesti: al massimo 30 unità per giocatore)"},
      {true, 5, UnitKind::Soldier, at(20, 20), "spawn non eseguito: al massimo 30 unità per giocatore"},
      {true, 0, UnitKind::Soldier, at(20, 20), "spawn non eseguito: nessuna unità chiesta"},
      {true, 5, UnitKind::Soldier, Vec3{0, 0, 0}, "spawn non eseguito: quel punto non è sul pianeta"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    w.started = c.started;
    drain(mine);
    admin::execute(ctx, me, protocol::AdminCommand::Spawn{c.kind, c.where, c.count});
    std::vector<std::string> replies;
    // Spawning also sends other messages, such as the units themselves, so only console replies
    // are gathered. Comparing the whole list makes sure that there is just one.
    for (const auto& m : drain(mine)) {
      if (const auto* r = std::get_if<ServerMsg::ConsoleReply>(&m.msg)) replies.push_back(r->text);
    }
    EXPECT_EQ(replies, std::vector<std::string>{c.reply});
  }
}

TEST_F(SpawnFixture, ASpawnAsksForAtMostTwentyThousandPlacesAndVillagersWithoutASettlementTravel) {
  w.started = true;
  // No BalanceScope here: the limit per player in force must be at least MAX_SPAWN_POSITIONS, or
  // it would cut the 25000 first. The player has neither a session nor a town hall, so the spawn
  // must work without both, and the villagers are saved as travellers with no settlement link.
  spawn_units_task(*ow.shared, ow.nav, other, at(0, 0), 25000, UnitKind::Villager);
  EXPECT_EQ(w.units.owned_by(other).size(), MAX_SPAWN_POSITIONS);
  EXPECT_TRUE(w.settlement_links.unit_links().empty());
  EXPECT_TRUE(w.save_marks.travellers_dirty());
}

}  // namespace
