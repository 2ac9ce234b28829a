// The dispatcher's rows for the orders, reports and guild commands: each
// message reaches its own handler with its own fields. A context without a
// blocking pool runs the expensive orders on the caller.

#include <gtest/gtest.h>

#include "kelvo/server/dispatch.hpp"
#include "kelvo/server/orders/inline.hpp"

#include "orders_test_util.hpp"

using namespace server;
using namespace server::testing;
using protocol::ClientMsg;
using protocol::JobTarget;
using protocol::UnitKind;

namespace {

TEST(DispatchRoutes, OrdersReportsAndGuildCommandsReachTheirHandlers) {
  OrdersWorld ow;
  World& w = ow.w();
  const PlayerId me = pid(1), other = pid(2);
  PlayerSession& mine = ow.connect(me, at(0, 0), "Ada");
  PlayerSession& theirs = ow.connect(other, at(0, 0), "Bea");
  // The world outlives the context; the navigation data is borrowed.
  const DispatchContext ctx{ow.shared, std::shared_ptr<nav::NavData>(std::shared_ptr<void>{}, &ow.nav), nullptr};
  auto send = [&](const PlayerId& who, ClientMsg m) { EXPECT_TRUE(dispatch_client_msg(ctx, who, std::move(m))); };

  w.home_zones[me] = HomeZone{at(0, 0), 140.0};
  const BuildingId hall = ow.town_hall(me, at(0, 0), true);
  const UnitId villager = ow.unit(me, UnitKind::Villager, at(5, 0));
  w.settlement_links.link_unit(villager, settlement_of(hall));
  w.started = true;
  drain(mine);
  drain(theirs);

  // Jobs: assigned, then released.
  send(me, ClientMsg::AssignUnits{{villager.value}, JobTarget{JobTarget::WoodCutting{}}});
  EXPECT_TRUE(w.units.find(villager)->task);
  send(me, ClientMsg::StopUnits{{villager.value}});
  EXPECT_FALSE(w.units.find(villager)->task);

  // A vein far from every unit of the sender: the mine order's notice.
  const VeinId vein{77};
  w.veins.add(vein, Vein{at(300, 0) * 3.0, 100, 0});
  send(me, ClientMsg::MineVein{vein.value, 5});
  const auto notices = received<ServerMsg::Notice>(mine);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, MINE_REFUSAL);

  // A house placed in the territory (run on the caller here), then
  // demolished.
  send(me, ClientMsg::PlaceBuilding{protocol::BuildingKind::House, at(20, 0) * 3.0, 0.5f, {}, {}});
  const std::set<BuildingId> placed = w.buildings.owned_by(me);
  ASSERT_EQ(placed.size(), 2u) << "the town hall and the house";
  const BuildingId house = *placed.begin() == hall ? *placed.rbegin() : *placed.begin();
  EXPECT_EQ(w.buildings.find(house)->kind, protocol::BuildingKind::House);
  EXPECT_FLOAT_EQ(w.buildings.find(house)->heading, 0.5f);
  send(me, ClientMsg::Demolish{house.value});
  EXPECT_FALSE(w.buildings.contains(house));

  // The view report and the loading report.
  send(me, ClientMsg::View{at(1, 1), 250.0f});
  ASSERT_TRUE(mine.reported_center);
  EXPECT_TRUE(same_direction(*mine.reported_center, at(1, 1)));
  EXPECT_EQ(mine.view_height, std::optional<float>(250.0f));
  send(me, ClientMsg::LoadingProgress{42});
  EXPECT_EQ(mine.load_progress, 42);

  // Guild commands: one reply each, with the names as typed.
  drain(mine);
  drain(theirs);
  send(me, ClientMsg::GuildCreate{"Lupi"});
  send(me, ClientMsg::GuildInvite{"bea"});
  send(other, ClientMsg::GuildAccept{"LUPI"});
  send(me, ClientMsg::GuildLeave{});
  auto texts = [](PlayerSession& s) {
    std::vector<std::string> out;
    for (const auto& r : received<ServerMsg::GuildFeedback>(s)) out.push_back(r.text);
    return out;
  };
  EXPECT_EQ(texts(mine), (std::vector<std::string>{"gilda «Lupi» fondata", "invito mandato a «bea»",
                                                   "sei uscito da «Lupi»"}));
  EXPECT_EQ(texts(theirs), std::vector<std::string>{"sei entrato in «Lupi»"});
}

}  // namespace
