// The balance record set at start-up from a file and overrides (all or
// nothing) and retuned from the console, with a timed event that lapses.

#include <gtest/gtest.h>

#include <fstream>

#include "kelvo/protocol/tuning.hpp"
#include "kelvo/server/balance_tuning.hpp"
#include "kelvo/server/sim.hpp"
#include "kelvo/testing/temp_dir.hpp"

#include "orders_test_util.hpp"

using namespace server;
using namespace server::testing;

namespace {

// Puts the process's tuning state back as it was: the defaults, and none of
// the named events.
struct TuningReset {
  // Names the test has put in force. An event without an end outlives any clock, so expiry alone
  // could not clear it; a test lists here each name it adds.
  std::vector<std::string> events;
  // Runs also when a failed ASSERT leaves the test early, so the next test in the process does not
  // start from this one's record. Each name is added again with an end far in the past, which
  // relies on a repeated name taking the earlier event's place.
  ~TuningReset() {
    for (const auto& name : events) {
      (void)tuning::add_event({-1e300, name, "{}"});
    }
    // An infinite clock is past every finite end, including those just set above.
    tuning::expire(HUGE_VAL);
    tuning::set_base(balance::Balance::defaults());
  }
};

// Binary mode keeps the bytes exactly as given, which the stray-byte case below needs. The
// temporary stream closes at the end of its statement, so the file is complete before its path is
// returned.
std::filesystem::path write(const kelvo::testing::TempDir& dir, const std::string& name, const std::string& text) {
  const auto p = dir.path() / name;
  std::ofstream(p, std::ios::binary) << text;
  return p;
}

const balance::Balance& now() { return balance::balance_current(); }

TEST(StartBalance, AFileThenOverridesBuildTheBase) {
  TuningReset reset;
  kelvo::testing::TempDir dir;
  // Both sources set max_scouts, 9 here and 4 in the overrides; the 4 expected below shows that
  // overrides are applied after the file.
  const auto file = write(dir, "balance.json", R"({"work": {"chop_secs": 111}, "people": {"max_scouts": 9}})");
  LogLines log("kelvo_server::admin");

  ASSERT_TRUE(apply_start_balance(file, {"people.max_scouts = 4", "  work.mine_secs=  77  "}));

  EXPECT_TRUE(tuning::server_in_process());
  EXPECT_EQ(now().work.chop_secs, 111.0);
  EXPECT_EQ(now().people.max_scouts, 4u);
  EXPECT_EQ(now().work.mine_secs, 77.0);
  // What the file leaves out keeps its default.
  EXPECT_EQ(now().food, balance::Balance::defaults().food);
  EXPECT_TRUE(log.contains(fmt::format("taratura caricata da {}", file.string())));
  // The log shows the parts as written, blanks and all.
  EXPECT_TRUE(log.contains("taratura:   work.mine_secs =   77  "));
}

TEST(StartBalance, AnyFailureInstallsNothing) {
  TuningReset reset;
  kelvo::testing::TempDir dir;
  balance::Balance before = balance::Balance::defaults();
  // Differs from the defaults, so a failure that fell back to them would be caught as surely as
  // one that left a partial change.
  before.work.chop_secs = 5.0;
  const auto good = write(dir, "good.json", R"({"work": {"chop_secs": 111}})");
  const auto broken = write(dir, "broken.json", "{\"work\": ");
  // A lone 0xE8 byte is not valid UTF-8. The JSON before it is well formed, yet the file is
  // reported as unreadable, just like a missing one.
  const auto latin1 = write(dir, "latin1.json", "{\"work\": {\"chop_secs\": 1}} \xe8");
  const std::string missing = (dir.path() / "nowhere.json").string();
  // The text is only the start of the expected message. In the first case a good file and two good
  // overrides come before the bad one, so installing step by step would leave chop_secs at 111
  // instead of 5.
  const struct {
    std::optional<std::filesystem::path> file;
    std::vector<std::string> overrides;
    std::string text;
  } cases[] = {
      {good, {"work.mine_secs=1", "people.max_scouts=2", "work.chop_secs"},
       "--balance-set vuole «percorso=valore», non «work.chop_secs»"},
      {std::nullopt, {"work.nothing=1"}, "--balance-set work.nothing=1: "},
      {std::nullopt, {"work.chop_secs=1=2"}, "--balance-set work.chop_secs=1=2: "},
      {missing, {}, fmt::format("taratura: {} non leggibile", missing)},
      {latin1, {}, fmt::format("taratura: {} non leggibile", latin1.string())},
      {broken, {}, fmt::format("taratura {}: patch non è JSON valido", broken.string())},
  };
  for (const auto& c : cases) {
    // Set again each round, so one case cannot hide or cause a failure in the next.
    tuning::set_base(before);
    const auto r = apply_start_balance(c.file, c.overrides);
    ASSERT_FALSE(r) << c.text;
    // Searching backwards from position 0 can match only there, which makes this a starts-with
    // test.
    EXPECT_EQ(r.error().message().rfind(c.text, 0), 0u) << r.error().message();
    EXPECT_EQ(now(), before) << c.text;
    EXPECT_TRUE(tuning::server_in_process());
  }
}

struct ConsoleTuning : ::testing::Test {
  // Declared first and so destroyed last: the tuning is put back after the world and its sessions
  // are gone.
  TuningReset reset;
  OrdersWorld ow;
  PlayerSession& a = ow.connect(pid(1), at(0, 0));
  PlayerSession& b = ow.connect(pid(2), at(0, 0));

  // The balance texts each client received.
  std::vector<std::string> balances(PlayerSession& s) {
    // Reading empties the session's queue, so a second call returns only what was sent since the
    // first.
    std::vector<std::string> out;
    for (const auto& m : messages_of<ServerMsg::Balance>(drain(s))) out.push_back(m.json);
    return out;
  }
};

TEST_F(ConsoleTuning, ReplacingTheBaseTellsEveryClientEvenWithoutAChange) {
  LogLines log("kelvo_server::admin");
  admin::replace_tuning(*ow.shared, balance::Balance::defaults());
  const std::string json = balance::Balance::to_pretty_json(balance::Balance::defaults());
  EXPECT_EQ(balances(a), std::vector<std::string>{json});
  EXPECT_EQ(balances(b), std::vector<std::string>{json});
  EXPECT_TRUE(log.contains("taratura sostituita"));

  balance::Balance faster = balance::Balance::defaults();
  faster.work.chop_secs = 10.0;
  admin::replace_tuning(*ow.shared, faster);
  EXPECT_EQ(now().work.chop_secs, 10.0);
  EXPECT_EQ(balances(a), std::vector<std::string>{balance::Balance::to_pretty_json(faster)});
}

// The text every join sends is built once per record, and follows every
// change of the tuning: a new base, an event, its lapse, a base equal to an
// earlier one.
TEST_F(ConsoleTuning, TheJoinTextFollowsEveryChange) {
  reset.events = {"raccolto"};
  // Compares the text with a fresh rendering of the current record, then asks twice more to check
  // that repeated calls agree.
  const auto follows = [&](const char* what) {
    EXPECT_EQ(server::balance_text(), balance::Balance::to_pretty_json(now())) << what;
    EXPECT_EQ(server::balance_text(), server::balance_text()) << what;
  };
  follows("start");
  const std::string before = server::balance_text();

  balance::Balance faster = balance::Balance::defaults();
  faster.work.chop_secs = 10.0;
  admin::replace_tuning(*ow.shared, faster);
  follows("new base");
  EXPECT_NE(server::balance_text(), before);

  // Across this test chop_secs goes from the default to 10, to 12 under the event, back to 10 when
  // it lapses, and to the default again.
  ASSERT_TRUE(admin::apply_tuning(*ow.shared, {5.0, "raccolto", R"({"work": {"chop_secs": 12}})"}));
  follows("event");

  ow.w().clock = 10.0;
  ASSERT_TRUE(tuning::expire(ow.w().clock));
  follows("lapsed");
  // The lapse uncovers the replaced base with its 10, not the defaults.
  EXPECT_EQ(server::balance_text(), balance::Balance::to_pretty_json(faster));

  admin::replace_tuning(*ow.shared, balance::Balance::defaults());
  follows("defaults again");
  EXPECT_EQ(server::balance_text(), balance::Balance::to_pretty_json(balance::Balance::defaults()));
}

TEST_F(ConsoleTuning, ATimedEventAppliesUntilItLapses) {
  reset.events = {"raccolto", "festa"};
  World& w = ow.w();
  w.clock = 1000.0;
  LogLines log("kelvo_server::admin");

  ASSERT_TRUE(admin::apply_tuning(*ow.shared, {1234.6, "raccolto", R"({"work": {"chop_secs": 12}})"}));
  EXPECT_EQ(now().work.chop_secs, 12.0);
  EXPECT_EQ(balances(a).size(), 1u);
  // The end is rounded for the log: 1234.6 is shown as 1235.
  EXPECT_TRUE(log.contains("evento di taratura «raccolto» attivo fino a game_time 1235"));

  ASSERT_TRUE(admin::apply_tuning(*ow.shared, {std::nullopt, "festa", R"({"people": {"max_scouts": 7}})"}));
  EXPECT_TRUE(log.contains("evento di taratura «festa» attivo (senza scadenza)"));
  EXPECT_EQ(balances(a).size(), 1u);
  // This client has not been read until now, so it holds the messages of both events, while the
  // other had already taken its first.
  EXPECT_EQ(balances(b).size(), 2u);

  // A patch the record refuses changes nothing and is told to nobody.
  const auto refused = admin::apply_tuning(*ow.shared, {std::nullopt, "guasto", R"({"work": {"chop_secs": "x"}})"});
  EXPECT_FALSE(refused);
  // An end must be a finite number; an endless event is given by leaving it out. These reuse the
  // name of a running event, so the 12 checked below also shows that a refused call does not
  // replace it.
  for (double end : {std::nan(""), HUGE_VAL}) {
    EXPECT_FALSE(admin::apply_tuning(*ow.shared, {end, "raccolto", R"({"work": {"chop_secs": 1}})"})) << end;
  }
  EXPECT_EQ(now().work.chop_secs, 12.0);
  EXPECT_TRUE(balances(a).empty());

  // The simulation lets the harvest event lapse at its end: the clients
  // get the record without it, the endless one stays.
  w.time_scale = 1.0;
  // The clock goes from 1000 to 1100, still short of 1234.6, so nothing lapses and nothing is
  // sent.
  sim::step(*ow.shared, ow.nav, 100.0, 1);
  EXPECT_EQ(now().work.chop_secs, 12.0);
  EXPECT_TRUE(balances(a).empty());
  // Now the clock reaches 1300, past the end.
  sim::step(*ow.shared, ow.nav, 200.0, 2);
  EXPECT_EQ(now().work.chop_secs, balance::Balance::defaults().work.chop_secs);
  EXPECT_EQ(now().people.max_scouts, 7u);
  EXPECT_EQ(balances(a), std::vector<std::string>{balance::Balance::to_pretty_json(now())});
}

}  // namespace
