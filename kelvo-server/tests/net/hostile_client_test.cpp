// What one client can make the server hold or do, end to end on loopback:
// the replies waiting for a client that asks and never reads, the orders of
// a client that sends them faster than they run, the world's own steps and
// saves while the players' orders fill the pool, and the start territories
// of identities that come once and go.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <future>

#include "kelvo/server/dispatch.hpp"
#include "kelvo/server/net/connection.hpp"
#include "kelvo/server/territory.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "hostile_fixture.hpp"

namespace server_test {
namespace {

namespace fs = std::filesystem;

// A client asking for regions and never reading: its queue holds one region
// reply at a time, the newest, however many it asks for, and it is closed
// once the reply being written stalls past the deadline.
TEST_F(HostileClient, RegionRequestsOfAClientThatDoesNotReadWaitOnce) {
  server::RunOptions options = test_run_options();
  // Shorter than the transport's idle limit, which would end the
  // connection first.
  options.write_deadline = 15s;
  start(server::in_process_config(), options);
  auto slow = join_slow_client(addr(), [&](const PlayerId& id) { return session_exists(id); });
  ASSERT_TRUE(slow);
  auto& c = slow->client;
  const PlayerId me = slow->id;

  const server::Vec3 centre = server::lat_lon_dir(42.5, 12.5);
  std::vector<ClientMsg> flood(100, ClientMsg::RequestRegion{centre, 0.01f, true});
  flood.push_back(marker(0.5));
  ASSERT_TRUE(slow->net->run(send_unread(c->client(), std::move(flood))).has_value());
  ASSERT_TRUE(read_up_to(me, 0.5));
  const std::uint64_t one_reply = server::queued_bytes(
      ServerMsg{ServerMsg::NavRegion{std::vector<protocol::NavCell>(protocol::MAX_NAV_CELLS_PER_MSG)}});
  with_world([&](server::World& w) {
    const server::Outbox& out = w.sessions.at(me).outbox;
    // The join's own messages and the clock's may still wait beside it (more
    // of them the slower the machine); the hundred replies do not.
    EXPECT_LT(out.pending(), 50u);
    EXPECT_LE(out.bytes(), 2 * one_reply);
  });

  const std::optional<quic::CloseInfo> closed = c->wait_closed(120s);
  ASSERT_TRUE(closed.has_value()) << "the connection stayed open";
  EXPECT_EQ(closed->kind, quic::CloseInfo::Kind::Application) << closed->describe();
  EXPECT_EQ(closed->code, server::net::CLOSE_TOO_SLOW);
}

// Past the byte limit a client is closed as too slow, however few messages
// wait for it.
TEST_F(HostileClient, BytesPastTheLimitCloseTheClient) {
  server::RunOptions options = test_run_options();
  options.outbox_byte_limit = 256 * 1024;
  options.write_deadline = 3s;
  start(server::in_process_config(), options);
  kelvo::testing::LogCapture log("kelvo_server::state");
  auto slow = join_slow_client(addr(), [&](const PlayerId& id) { return session_exists(id); });
  ASSERT_TRUE(slow);
  auto& c = slow->client;
  const PlayerId me = slow->id;
  with_world([&](server::World& w) {
    for (int i = 0; i < 8; ++i) w.notify_player(me, std::string(60'000, 'n'));
  });

  const std::optional<quic::CloseInfo> closed = c->wait_closed(60s);
  ASSERT_TRUE(closed.has_value()) << "the connection stayed open";
  EXPECT_EQ(closed->code, server::net::CLOSE_TOO_SLOW);
  EXPECT_EQ(closed->reason, server::net::TOO_SLOW_REASON);
  EXPECT_EQ(log.count("coda client piena (262144 byte): connessione da chiudere"), 1u);
}

// Orders of one client that the pool has not started yet wait in that
// client's lane: moves of units with a move waiting take its place, and past
// four waiting the others are refused. Another player's order behind them is
// carried out as soon as the pool has room.
TEST_F(HostileClient, AFloodOfOrdersWaitsInItsOwnLane) {
  start();
  TestClient a = connect();
  const auto wa = a.join_welcome(join_as(1, "Alluvione"));
  ASSERT_TRUE(wa.has_value());
  const auto zone = expect_msg<ServerMsg::TerritoryAssigned>(a);
  TestClient b = connect();
  const auto wb = b.join_welcome(join_as(2, "Bea"));
  ASSERT_TRUE(wb.has_value());
  with_world([](server::World& w) { w.started = true; });
  const std::vector<std::uint64_t> many = scouts(wa->player_id, zone.centre, 100);
  const std::vector<std::uint64_t> squad(many.begin(), many.begin() + 8);
  const std::uint64_t bea = scouts(wb->player_id, zone.centre, 1).front();

  std::size_t pairs = 0;
  {
    PoolStall stall(*server_->shared()->blocking);
    std::vector<ClientMsg> flood;
    // The same squad a hundred times: one move waits, the newest.
    for (int i = 0; i < 100; ++i) flood.push_back(ClientMsg::MoveUnits{squad, east_of(zone.centre, 20.0 + 0.2 * i)});
    // The other units two by two: three moves wait beside the squad's, the
    // rest are refused. (The squad's own units are left out: a later order
    // of theirs would rightly win over the squad's move.)
    for (auto id = many.begin() + static_cast<std::ptrdiff_t>(squad.size()); id + 1 < many.end(); id += 2, ++pairs) {
      flood.push_back(ClientMsg::MoveUnits{{*id, *(id + 1)}, east_of(zone.centre, -20.0)});
    }
    // Refused as the lane is full, this move of one of the squad is no order:
    // the squad's waiting move still takes that unit along.
    flood.push_back(ClientMsg::MoveUnits{{squad.front(), many.back()}, east_of(zone.centre, -20.0)});
    flood.push_back(marker(0.5));
    for (const ClientMsg& m : flood) ASSERT_TRUE(a.send(m).has_value());
    ASSERT_TRUE(read_up_to(wa->player_id, 0.5));
    ASSERT_TRUE(b.send(ClientMsg::MoveUnits{{bea}, east_of(zone.centre, 10.0)}).has_value());
    ASSERT_TRUE(b.send(marker(0.75)).has_value());
    ASSERT_TRUE(read_up_to(wb->player_id, 0.75));
  }

  // The squad's moves are never refused; of the pairs, the lane took three
  // beside the squad's and refused the rest, the squad member's too.
  const std::size_t expected = pairs - (server::MAX_PENDING_ORDERS - 1) + 1;
  std::size_t refused = 0;
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (refused < expected && std::chrono::steady_clock::now() < until) {
    auto m = a.recv(10s);
    if (!m) break;
    if (const auto* r = std::get_if<ServerMsg::OrderRefused>(&m->msg)) {
      EXPECT_EQ(r->reason, server::ORDERS_WAITING_REFUSAL);
      ++refused;
    }
  }
  EXPECT_EQ(refused, expected);
  // The squad goes where the newest of its moves sent it.
  const server::Vec3 last = east_of(zone.centre, 20.0 + 0.2 * 99);
  const auto squad_there = [&] {
    return with_world([&](server::World& w) {
      return std::all_of(squad.begin(), squad.end(), [&](std::uint64_t id) {
        const auto& path = w.units.find(server::UnitId{id})->path.points;
        return path.size() >= 2 &&
               std::acos(std::clamp(glm::dot(glm::normalize(path.back()), last), -1.0, 1.0)) * 12742.0 < 3.0;
      });
    });
  };
  EXPECT_TRUE(eventually(squad_there));
  // The other player's move was carried out.
  auto moved = b.recv_until<ServerMsg::Units>();
  for (; moved; moved = b.recv_until<ServerMsg::Units>()) {
    const auto& units = moved->units;
    if (std::any_of(units.begin(), units.end(), [&](const auto& u) { return u.id == bea && u.path.points.size() >= 2; })) {
      break;
    }
  }
  EXPECT_TRUE(moved.has_value()) << "the other player's move was not carried out";
}

// The simulation step, the job pass and the saves keep their times while the
// players' orders hold every thread of the pool.
TEST_F(HostileClient, TheWorldsStepsAndSavesDoNotWaitBehindOrders) {
  kelvo::testing::TempDir dir("kelvo-hostile");
  server::RunOptions options = test_run_options();
  options.sim_period = 50ms;  // a save every 30 steps: every 1.5 s
  auto s = kelvo_server::run(server::in_process_config(), kelvo::testing::loopback(), dir / "world", options);
  ASSERT_TRUE(s.has_value()) << s.error().chain();
  server_ = std::move(*s);
  // A save writes what changed since the last.
  const auto change = [&] { with_world([](server::World& w) { w.save_marks.mark_world(); }); };
  const fs::path save = dir / "world" / "world.ksave";
  change();
  ASSERT_TRUE(eventually([&] { return fs::exists(save); }));

  PoolStall stall(*server_->shared()->blocking);
  const double clock = with_world([](server::World& w) { return w.clock; });
  const auto saved = fs::last_write_time(save);
  change();
  EXPECT_TRUE(eventually([&] { return with_world([](server::World& w) { return w.clock; }) > clock; }, 20s))
      << "no step while the pool is held";
  EXPECT_TRUE(eventually([&] { return fs::last_write_time(save) != saved; }, 20s)) << "no save while the pool is held";
  stall.release();
  // The last save goes while the folder is there.
  server_.reset();
}

// Identities that come once and go give their start territories back: a
// player who comes after hundreds of them still gets one, and the world keeps
// only the territories of players who are there or founded.
TEST_F(HostileClient, IdentitiesThatComeAndGoLeaveTheirTerritories) {
  start();
  // Each waits for its territory, then goes.
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    TestClient c = connect();
    ASSERT_TRUE(c.join_welcome(join_as(static_cast<std::uint8_t>(100 + i), "Ospite")).has_value());
    ASSERT_TRUE(c.recv_until<ServerMsg::TerritoryAssigned>(30s).has_value()) << "no territory left";
    ASSERT_TRUE(c.send(ClientMsg::Leave{}).has_value());
    ASSERT_TRUE(c.wait_closed().has_value());
  }
  // Each goes at once, before its search.
  for (int i = 0; i < 30; ++i) {
    TestClient c = connect();
    ASSERT_TRUE(c.join_welcome(join_as(static_cast<std::uint8_t>(150 + i), "Passante")).has_value());
    ASSERT_TRUE(c.send(ClientMsg::Leave{}).has_value());
    ASSERT_TRUE(c.wait_closed().has_value());
  }
  TestClient late = connect();
  const auto welcome = late.join_welcome(join_as(250, "Nuova"));
  ASSERT_TRUE(welcome.has_value());
  EXPECT_TRUE(late.recv_until<ServerMsg::TerritoryAssigned>(60s).has_value()) << "no territory for a new player";
  ASSERT_TRUE(eventually([&] { return server_->shared()->zone_assigns.idle(); }));
  with_world([&](server::World& w) {
    EXPECT_EQ(w.home_zones.size(), 1u);
    EXPECT_TRUE(w.home_zones.contains(welcome->player_id));
  });
}

}  // namespace
}  // namespace server_test
