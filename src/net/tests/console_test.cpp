/*
 * Types console commands into an app running the balance and admin console systems, then checks
 * what they logged and what they put on the bridge's outgoing channel. Commands queue as messages
 * until one update runs both systems; only then does a test drain the channel and read the log.
 * The tuning state lives outside the app and outlasts it, so the balance tests first adopt the
 * defaults.
 */
#include "net/console.hpp"

#include <gtest/gtest.h>

#include "kelvo/engine/app.hpp"
#include "kelvo/protocol/tuning.hpp"
#include "support.hpp"

namespace {

using namespace std::chrono_literals;
using Command = game::ConsoleCommand;
using protocol::AdminCommand;

// The console systems with a bridge whose far end the test holds.
struct Console {
  engine::App app;
  rt::Receiver<net::NetCommand> sent;
  net_test::LogCapture log{"kelvo_game::net"};

  Console() {
    auto [tx, rx] = rt::channel<net::NetCommand>();
    sent = std::move(rx);
    // Only the receiving half of the event channel is kept, so no event can reach the bridge here.
    app.insert_resource(net::NetBridge(std::move(tx), rt::channel<net::NetEvent>().second));
    app.add_message<Command>();
    app.add_systems(engine::Update, engine::system<&net::apply_balance_console>(),
                    engine::system<&net::forward_admin_console>());
  }
  void type(Command c) { app.world().send(std::move(c)); }
  std::vector<AdminCommand> admin_sent() {
    std::vector<AdminCommand> out;
    // Takes what is queued without waiting, so it must follow the update; a second call returns
    // only what was sent since.
    while (auto c = sent.try_recv()) {
      // Anything but an admin message makes std::get throw, which fails the test.
      auto& send = std::get<net::NetCommand::Send>(c->v);
      out.push_back(std::get<protocol::ClientMsg::Admin>(send.msg.msg).command);
    }
    return out;
  }
};

Command retune(std::string path, std::string value, std::optional<double> days = std::nullopt) {
  return Command{Command::Balance{Command::BalanceChange{path, value, days}}};
}

TEST(BalanceConsole, ShowsTheLocalState) {
  tuning::adopt_server_balance(balance::Balance::defaults());
  {
    Console c;
    // A Balance command with no change inside asks for the current state.
    c.type(Command{Command::Balance{}});
    c.app.update(16ms);
    EXPECT_EQ(c.log.text(), "info taratura: default\n");
    EXPECT_TRUE(c.admin_sent().empty());
  }
  // Both events set the same field: the later one wins, so 98.0 is shown, yet both are listed. The
  // end time 1234.4 is logged as 1234.
  ASSERT_TRUE(tuning::add_event({1234.4, "carestia", R"({"work": {"chop_secs": 99}})"}).has_value());
  ASSERT_TRUE(tuning::add_event({std::nullopt, "festa", R"({"work": {"chop_secs": 98}})"}).has_value());
  {
    Console c;
    c.type(Command{Command::Balance{}});
    c.app.update(16ms);
    EXPECT_EQ(c.log.text(),
              "info taratura: work.chop_secs=98.0\n"
              "info   evento «carestia» fino a game_time 1234\n"
              "info   evento «festa» (senza scadenza)\n");
  }
  tuning::adopt_server_balance(balance::Balance::defaults());
}

TEST(BalanceConsole, AsksTheServerToRetune) {
  tuning::adopt_server_balance(balance::Balance::defaults());
  Console c;
  c.type(retune("work.chop_secs", "180"));
  c.type(retune("work.chop_secs", "180", 2.5));
  c.type(retune("work.chop_secs", "180", 3.0));
  // A value that is no number and an unknown path each end in a warning, with nothing sent.
  c.type(retune("work.chop_secs", "abc"));
  c.type(retune("work.no_such", "1"));
  c.app.update(16ms);
  using Tune = AdminCommand::Tune;
  // The dotted path becomes nested objects and the typed text 180 a JSON number.
  const std::string patch = R"({"work":{"chop_secs":180}})";
  EXPECT_EQ(c.admin_sent(), (std::vector<AdminCommand>{Tune{patch, std::nullopt}, Tune{patch, 2.5}, Tune{patch, 3.0}}));
  const std::string log = c.log.text();
  EXPECT_NE(log.find("info richiesta taratura work.chop_secs = 180 (all'host)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("info richiesta taratura work.chop_secs = 180 per 2.5 giorni (all'host)\n"), std::string::npos);
  EXPECT_NE(log.find("info richiesta taratura work.chop_secs = 180 per 3 giorni (all'host)\n"), std::string::npos);
  EXPECT_NE(log.find("warning /balance: "), std::string::npos);
  EXPECT_NE(log.find("warning /balance: percorso sconosciuto: work.no_such (manca «no_such»)\n"), std::string::npos)
      << log;
  // Only the server retunes: the local record is as it was.
  EXPECT_EQ(balance::balance_current(), balance::Balance::defaults());
}

TEST(AdminConsole, ForwardedInOrder) {
  Console c;
  c.type(Command{Command::Admin{AdminCommand::Kick{"ann", "basta"}}});
  c.type(Command{Command::Admin{AdminCommand::Save{}}});
  c.app.update(16ms);
  // Commands leave in the order typed, and forwarding them logs nothing.
  EXPECT_EQ(c.admin_sent(), (std::vector<AdminCommand>{AdminCommand::Kick{"ann", "basta"}, AdminCommand::Save{}}));
  EXPECT_EQ(c.log.text(), "");
}

}  // namespace
