// What spectators may not do to the players (be taken for one by name, found
// guilds), the limits that a player keeps across its sessions, the social
// list's answer when a request comes early or the list outgrows a message,
// and the budgets of the log lines and of the new players per address.

#include <gtest/gtest.h>

#include "kelvo/protocol/client_msg.hpp"
#include "kelvo/server/chat/chat.hpp"
#include "kelvo/server/dispatch.hpp"
#include "kelvo/server/log_budget.hpp"
#include "kelvo/server/net/newcomers.hpp"
#include "kelvo/server/orders/inline.hpp"
#include "world_test_util.hpp"

namespace server::testing {
namespace {

using protocol::ClientMsg;
using protocol::Role;

struct Fixture {
  std::shared_ptr<SharedWorld> shared = std::make_shared<SharedWorld>(World{WorldConfig{}});
  std::shared_ptr<nav::NavData> nav = std::make_shared<nav::NavData>();
  DispatchContext ctx{shared, nav, nullptr};
  World& w = shared->world;
  std::uint64_t now = 1'741'348'800;

  Fixture() { w.wall_clock = [this] { return now; }; }
  PlayerSession& join(std::uint8_t who, std::string name, bool spectator = false, Role role = Role::User) {
    PlayerSession& s = w.sessions.add(pid(who));
    s.id = pid(who);
    s.name = std::move(name);
    s.role = role;
    s.spectator = spectator;
    if (!spectator) w.player_names[pid(who)] = s.name;
    return s;
  }
  template <class T>
  std::vector<T> got(PlayerSession& s) {
    std::vector<T> out;
    for (auto& m : drain(s)) {
      if (auto* t = std::get_if<T>(&m.msg)) out.push_back(std::move(*t));
    }
    return out;
  }
};

// A watcher who takes a player's name shields nobody: the player is found,
// by the connected lookup and by the wider one; a watcher is found only by a
// name no player, connected or known, has.
TEST(Watchers, AreNoPlayersInNameLookups) {
  Fixture f;
  f.join(1, "Ada");
  f.join(2, "ada", true);
  f.join(3, "Vedetta", true);
  f.w.player_names[pid(4)] = "Lontano";
  f.join(5, "lontano", true);
  struct Case {
    const char* name;
    std::optional<std::uint8_t> connected;  // find_player_by_name
    std::optional<std::uint8_t> known;      // find_player_id
  };
  const Case cases[] = {
      {"ADA", 1, 1},
      {"vedetta", 3, 3},
      // A known player's name is his, even offline: the watcher is not found.
      {"Lontano", std::nullopt, 4},
      {"nessuno", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const NameMatch connected = f.w.find_player_by_name(c.name);
    const NameMatch known = f.w.find_player_id(c.name);
    EXPECT_FALSE(connected.several) << c.name;
    EXPECT_FALSE(known.several) << c.name;
    EXPECT_EQ(connected.player, c.connected ? std::optional(pid(*c.connected)) : std::nullopt) << c.name;
    EXPECT_EQ(known.player, c.known ? std::optional(pid(*c.known)) : std::nullopt) << c.name;
  }
  // Two watchers of one name, and no player of it: nobody.
  f.join(6, "VEDETTA", true);
  EXPECT_TRUE(f.w.find_player_by_name("vedetta").several);

  // A whisper to Ada reaches the player, not the watcher who took her name.
  PlayerSession& bob = f.join(7, "Bob");
  chat::handle_chat(f.w, bob.id, protocol::ChatChannel::Whisper, "ciao", std::string("Ada"));
  EXPECT_EQ(f.got<ServerMsg::Chat>(f.w.sessions.at(pid(1))).size(), 1u);
  EXPECT_TRUE(f.got<ServerMsg::Chat>(f.w.sessions.at(pid(2))).empty());
}

// A spectator's guild commands are refused, each with one reply, and change
// nothing: no guild founded, joined (even when invited) or left, and no
// invitation sent.
TEST(Watchers, UseNoGuilds) {
  Fixture f;
  PlayerSession& watcher = f.join(1, "Guardone", true);
  PlayerSession& ada = f.join(2, "Ada");
  ASSERT_TRUE(dispatch_client_msg(f.ctx, ada.id, ClientMsg::GuildCreate{"Rocca"}));
  ASSERT_TRUE(dispatch_client_msg(f.ctx, ada.id, ClientMsg::GuildInvite{"Guardone"}));
  (void)drain(ada);
  (void)drain(watcher);
  const std::vector<ClientMsg> commands = {
      ClientMsg::GuildCreate{"Covo"},
      ClientMsg::GuildInvite{"Ada"},
      ClientMsg::GuildAccept{"Rocca"},
      ClientMsg::GuildLeave{},
  };
  for (const ClientMsg& m : commands) {
    EXPECT_TRUE(dispatch_client_msg(f.ctx, watcher.id, m));
    const auto replies = f.got<ServerMsg::GuildFeedback>(watcher);
    ASSERT_EQ(replies.size(), 1u) << m.tag();
    EXPECT_EQ(replies[0].text, "gilda: gli spettatori non possono usare le gilde") << m.tag();
  }
  EXPECT_EQ(f.w.guilds.size(), 1u);
  EXPECT_FALSE(f.w.guilds.is_member(watcher.id));
  EXPECT_EQ(f.w.guilds.at(GuildId{1}).members.size(), 1u);
}

// A player's loading reports and its social-list answers are limited per
// player, not per session: a new session (a take-over, or a reconnect
// after a leave) starts where the last one ended, and a take-over that
// changes nothing in the player list tells only the new session.
TEST(PlayerLimits, OutlastTheSession) {
  Fixture f;
  PlayerSession& other = f.join(9, "Altro");
  const auto reconnect = [&](bool takeover) -> PlayerSession& {
    if (!takeover) f.w.end_session(pid(1));
    PlayerSession& s = f.join(1, "Ada");
    f.w.join_player(pid(1), takeover);
    return s;
  };
  PlayerSession& first = reconnect(false);
  for (std::uint8_t p = 1; p <= 100; ++p) handle_loading_progress(*f.shared, *f.nav, pid(1), p);
  EXPECT_EQ(first.load_progress, 100);
  (void)drain(other);
  for (const bool takeover : {true, false}) {
    PlayerSession& again = reconnect(takeover);
    EXPECT_EQ(again.load_progress, 100) << takeover;
    (void)drain(other);
    for (std::uint8_t p = 1; p <= 100; ++p) handle_loading_progress(*f.shared, *f.nav, pid(1), p);
    EXPECT_TRUE(f.got<ServerMsg::PlayerList>(other).empty()) << takeover;
  }
  // A take-over under the same name: the list goes to the new session alone.
  (void)drain(other);
  PlayerSession& taken = reconnect(true);
  EXPECT_TRUE(f.got<ServerMsg::PlayerList>(other).empty());
  EXPECT_EQ(f.got<ServerMsg::PlayerList>(taken).size(), 1u);
  // Under another name the others are told: at once, or, as here with the
  // player's lists of the minute spent on its loading, at the next settling.
  f.w.sessions.at(pid(1)).name = "Ada2";
  f.w.join_player(pid(1), true);
  f.w.settle_presence();
  EXPECT_EQ(f.got<ServerMsg::PlayerList>(other).size(), 1u);

  // One social list a second per player, whatever its sessions.
  (void)drain(f.w.sessions.at(pid(1)));
  EXPECT_FALSE(chat::answer_social_list(f.w, pid(1)));
  PlayerSession& back = reconnect(false);
  (void)drain(back);
  EXPECT_TRUE(chat::answer_social_list(f.w, pid(1)));
  EXPECT_TRUE(f.got<ServerMsg::SocialList>(back).empty());
}

// A request within the second of the player's last answer is answered once
// that second is over, one answer for all the requests of the second; the
// answer is dropped when the player has left meanwhile.
TEST(SocialList, AnEarlyRequestIsAnsweredWhenItsSecondIsOver) {
  Fixture f;
  PlayerSession& ada = f.join(1, "Ada");
  EXPECT_FALSE(chat::answer_social_list(f.w, ada.id));
  EXPECT_EQ(f.got<ServerMsg::SocialList>(ada).size(), 1u);
  EXPECT_TRUE(chat::answer_social_list(f.w, ada.id));
  EXPECT_FALSE(chat::answer_social_list(f.w, ada.id));  // waits already
  EXPECT_TRUE(chat::answer_waiting_social_list(f.w, ada.id));  // the second is not over
  EXPECT_TRUE(f.got<ServerMsg::SocialList>(ada).empty());
  f.now += 1;
  EXPECT_FALSE(chat::answer_waiting_social_list(f.w, ada.id));
  EXPECT_EQ(f.got<ServerMsg::SocialList>(ada).size(), 1u);
  EXPECT_FALSE(chat::answer_waiting_social_list(f.w, ada.id));  // nothing waits
  EXPECT_TRUE(f.got<ServerMsg::SocialList>(ada).empty());

  EXPECT_TRUE(chat::answer_social_list(f.w, ada.id));
  f.w.end_session(pid(1));
  f.now += 1;
  EXPECT_FALSE(chat::answer_waiting_social_list(f.w, pid(1)));
}

// A world that knows more players than one message can list still answers:
// the players online, the asker's guild and the players seen most lately
// first, in the list's order, within one frame.
TEST(SocialList, AlwaysFitsOneMessage) {
  Fixture f;
  PlayerSession& ada = f.join(1, "Ada");
  f.join(2, "Bea");
  f.w.guilds.found(GuildId{1}, "Rocca", pid(1));
  PlayerId mate{};
  mate[0] = 3;
  mate[1] = 0xEE;
  f.w.guilds.admit(GuildId{1}, mate);
  f.w.player_names[mate] = "Compagna";
  f.w.chat_state.roster[mate] = PlayerMeta{"Compagna", 0, 1};  // seen long ago
  // 30,000 players known from visits, long names, the last 100 seen today.
  const std::string filler(20, 'x');
  for (std::uint32_t i = 0; i < 30'000; ++i) {
    PlayerId id{};
    id[0] = 0x80;
    id[1] = static_cast<std::uint8_t>(i >> 16);
    id[2] = static_cast<std::uint8_t>(i >> 8);
    id[3] = static_cast<std::uint8_t>(i);
    const std::string name = fmt::format("{}{:05}", filler, i);
    f.w.player_names[id] = name;
    f.w.chat_state.roster[id] = PlayerMeta{name, 0, i >= 29'900 ? f.now - 60 : 1};
  }
  ASSERT_FALSE(chat::answer_social_list(f.w, ada.id));
  const auto lists = f.got<ServerMsg::SocialList>(ada);
  ASSERT_EQ(lists.size(), 1u);
  const auto& got = lists[0].players;
  const auto frame = protocol::ServerMsg{lists[0]}.encode_frame();
  ASSERT_TRUE(frame.has_value()) << frame.error().chain();
  EXPECT_LT(got.size(), 30'003u);
  const auto has = [&](std::string_view name) {
    return std::any_of(got.begin(), got.end(), [&](const auto& e) { return e.name == name; });
  };
  EXPECT_TRUE(has("Ada"));
  EXPECT_TRUE(has("Bea"));
  EXPECT_TRUE(has("Compagna"));
  for (std::uint32_t i = 29'900; i < 30'000; ++i) EXPECT_TRUE(has(fmt::format("{}{:05}", filler, i))) << i;
  // In the list's own order: online first, then by name.
  std::vector<protocol::SocialEntry> sorted = got;
  protocol::sort_social_entries(sorted);
  EXPECT_EQ(sorted, got);
}

// A source writes a few lines a window, then one that says the rest are
// left out, and their count with its next line after the window; all
// sources together are held to the common budget, and a source the table
// cannot keep apart counts against it alone.
TEST(LogBudget, FewLinesPerSourceAndInAllWithSummaries) {
  LogBudget budget({.per_source = 2, .total = 5, .window = std::chrono::seconds(10), .max_sources = 3});
  LogBudget::Clock::time_point t{};
  t += std::chrono::hours(1);
  std::vector<LogBudget::Verdict> a;
  for (int i = 0; i < 1000; ++i) a.push_back(budget.line("a", t));
  EXPECT_TRUE(a[0].write && a[1].write);
  EXPECT_FALSE(a[2].write);
  EXPECT_TRUE(a[2].omitting_starts);
  for (std::size_t i = 3; i < a.size(); ++i) EXPECT_FALSE(a[i].write || a[i].omitting_starts) << i;
  // Another source still writes, until the common budget (five lines, the
  // notice among them) runs out, which is told once.
  EXPECT_TRUE(budget.line("b", t).write);
  EXPECT_TRUE(budget.line("b", t).write);
  const auto out = budget.line("c", t);
  EXPECT_FALSE(out.write);
  EXPECT_TRUE(out.total_runs_out);
  EXPECT_FALSE(budget.line("c", t).total_runs_out);
  // The next window: the first line of "a" comes with the count it missed.
  t += std::chrono::seconds(10);
  const auto next = budget.line("a", t);
  EXPECT_TRUE(next.write);
  EXPECT_EQ(next.source_omitted, 998u);
  EXPECT_EQ(budget.line("c", t).source_omitted, 2u);
  // Sources past the table's size share the common budget only.
  for (int i = 0; i < 100; ++i) (void)budget.line(fmt::format("s{}", i), t);
  t += std::chrono::seconds(10);
  std::uint64_t told = 0;
  for (int i = 0; i < 5; ++i) {
    const auto v = budget.line("z", t);
    told += v.total_omitted + v.source_omitted;
  }
  EXPECT_GT(told, 90u);
}

// New players from one address fill a bucket that empties over the hour;
// an IPv6 /64 is one address, a mapped IPv4 its IPv4 address; many
// addresses beyond the table share one bucket instead of pushing the known
// ones out.
TEST(NewcomerLimit, PerAddressPerHourAndGrouped) {
  using net::NewcomerLimit;
  NewcomerLimit limit({.per_hour = 3, .max_addresses = 2});
  NewcomerLimit::Clock::time_point t{};
  t += std::chrono::hours(5);
  const auto a = asio::ip::make_address("2001:db8:1:2::1");
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(limit.has_room(a, t)) << i;
    limit.admitted(a, t);
  }
  EXPECT_FALSE(limit.has_room(a, t));
  EXPECT_FALSE(limit.has_room(asio::ip::make_address("2001:db8:1:2:ffff:1:2:3"), t));
  EXPECT_TRUE(limit.has_room(asio::ip::make_address("2001:db8:1:3::1"), t));
  EXPECT_EQ(net::address_group(asio::ip::make_address("::ffff:10.1.2.3")), asio::ip::make_address("10.1.2.3"));
  // The table holds two addresses; the rest share one bucket.
  const auto b = asio::ip::make_address("10.0.0.1");
  limit.admitted(b, t);
  for (int i = 0; i < 3; ++i) limit.admitted(asio::ip::make_address(fmt::format("10.9.0.{}", i)), t);
  EXPECT_EQ(limit.addresses(), 2u);
  EXPECT_FALSE(limit.has_room(asio::ip::make_address("10.9.9.9"), t));
  EXPECT_FALSE(limit.has_room(a, t));
  EXPECT_TRUE(limit.has_room(b, t));
  // A third of the hour pays one back.
  EXPECT_FALSE(limit.has_room(a, t + std::chrono::minutes(19)));
  EXPECT_TRUE(limit.has_room(a, t + std::chrono::minutes(21)));
  // No limit: always room.
  NewcomerLimit open({.per_hour = 0});
  for (int i = 0; i < 100; ++i) open.admitted(a, t);
  EXPECT_TRUE(open.has_room(a, t));
}

}  // namespace
}  // namespace server::testing
