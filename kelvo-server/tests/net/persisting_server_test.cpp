// A dedicated server with a save location, started with kelvo_server::run and
// driven by test clients: the administrator's commands end to end, the save
// files, the roster and the chat log, a restart that finds everything again,
// and a shutdown countdown that ends with exit status 17.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "kelvo/base/file.hpp"
#include "kelvo/protocol/tuning.hpp"
#include "kelvo/server/chat/roster.hpp"
#include "kelvo/server/persist/load.hpp"
#include "kelvo/server/persist/save.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "server_fixture.hpp"

namespace {

using namespace server_test;
namespace fs = std::filesystem;
using protocol::AdminCommand;
using protocol::ClientMsg;

class PersistingServer : public ServerTest {
 protected:
  // A dedicated server saving into `location`; its exits are recorded.
  void start_saving(const fs::path& location) {
    server_.reset();
    server::RunOptions o = test_run_options();
    o.in_process = false;
    o.sim_period = 50ms;
    o.exit = [this](int code) { exit_code_ = code; };
    auto s = kelvo_server::run(server::in_process_config(), loopback(), location, std::move(o));
    ASSERT_TRUE(s.has_value()) << s.error().chain();
    server_ = std::move(*s);
  }

  TestClient join(std::uint8_t seed, std::string name) {
    TestClient c = connect();
    auto welcome = c.join_welcome(join_as(seed, std::move(name)));
    EXPECT_TRUE(welcome.has_value()) << (welcome ? "" : welcome.error().chain());
    return c;
  }

  static std::string reply_to(TestClient& c, AdminCommand command) {
    EXPECT_TRUE(c.send(ClientMsg::Admin{std::move(command)}));
    return expect_msg<ServerMsg::ConsoleReply>(c).text;
  }

  // The first notice that begins with `prefix` (join and leave notices come
  // in between as the other clients move).
  static std::string notice_starting(TestClient& c, std::string_view prefix) {
    for (int i = 0; i < 20; ++i) {
      auto n = c.recv_until<ServerMsg::Notice>();
      if (!n) return n.error().message();
      if (n->text.starts_with(prefix)) return n->text;
    }
    return "(no such notice)";
  }

  std::atomic<int> exit_code_{-1};
};

TEST_F(PersistingServer, AdministratorsCommandsAndARestart) {
  kelvo::testing::TempDir dir("kelvo-persisting");
  const fs::path location = dir / "world";
  start_saving(location);

  // The first player owns the world and ranks as superadmin.
  TestClient ada = join(1, "Ada");
  TestClient bob = join(2, "Bob");
  const PlayerId ada_id = with_world([](server::World& w) { return *w.first_player; });

  // give: into the larder of the caller's settlement.
  const std::uint64_t hall = with_world([&](server::World& w) {
    const auto b = w.add_building(ada_id, protocol::BuildingKind::TownHall, server::Vec3{0, 0, 1}, 0, {}, {}, true,
                                  true, 1, {});
    w.ensure_settlement(server::BuildingId{b.id});
    return b.id;
  });
  EXPECT_EQ(reply_to(ada, AdminCommand::Give{protocol::Resource::Wood, 5, std::nullopt}),
            fmt::format("5 \u00d7 Wood \u2192 dispensa di {}", hall));

  // mute: Bob is told, and his next line is refused.
  EXPECT_TRUE(reply_to(ada, AdminCommand::Mute{"bob", 5.0}).starts_with("Bob silenziato fino a "));
  EXPECT_EQ(notice_starting(bob, "non puoi scrivere"), "non puoi scrivere in chat per 5 minuti");
  ASSERT_TRUE(bob.send(ClientMsg::Chat{protocol::ChatChannel::Global, "ehi", std::nullopt}));
  EXPECT_TRUE(notice_starting(bob, "non puoi scrivere").starts_with("non puoi scrivere in chat fino a "));

  // Chat goes to everybody and into the day file of the log.
  ASSERT_TRUE(ada.send(ClientMsg::Chat{protocol::ChatChannel::Global, "ciao a tutti", std::nullopt}));
  EXPECT_EQ(expect_msg<ServerMsg::Chat>(ada).line.text, "ciao a tutti");

  // serverstats: the counts of this world.
  const std::string stats = reply_to(ada, AdminCommand::ServerStats{});
  EXPECT_NE(stats.find("2 giocatori, 1 insediamenti"), std::string::npos) << stats;

  // kick: Bob's connection ends with code 3 and the reason.
  EXPECT_EQ(reply_to(ada, AdminCommand::Kick{"Bob", "basta"}), "Bob espulso (basta)");
  const auto closed = bob.wait_closed();
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->code, 3u);
  EXPECT_EQ(closed->reason, "espulso: basta");

  // save: the files of the world, the roster and the chat log are there.
  EXPECT_EQ(reply_to(ada, AdminCommand::Save{}), "mondo salvato");
  EXPECT_TRUE(fs::is_regular_file(location / "world.ksave"));
  EXPECT_TRUE(fs::is_regular_file(location / fmt::format("settlements/{}.ksave", hall)));
  EXPECT_TRUE(fs::is_regular_file(location / "roster.json"));
  std::size_t log_lines = 0;
  for (const auto& day : fs::directory_iterator(location / "chat")) {
    std::ifstream in(day.path());
    for (std::string line; std::getline(in, line);) log_lines += line.find("ciao a tutti") != std::string::npos;
  }
  EXPECT_EQ(log_lines, 1u);

  // A restart finds the world as the stop saved it: the larder, the players,
  // the roster. (What the stop saved, not what the world held a moment
  // before: the start territories are searched in the background and may
  // land at any time until then.)
  server_.reset();
  auto saved = kelvo::read_file(location / "world.ksave");
  ASSERT_TRUE(saved);
  auto before = persist::decode_world(*saved, location / "world.ksave");
  ASSERT_TRUE(before && std::holds_alternative<persist::WorldFileV4>(*before));
  {
    kelvo::testing::LogCapture log("kelvo_server");
    start_saving(location);
    EXPECT_TRUE(log.contains("mondo ripristinato da "));
  }
  with_world([&](server::World& w) {
    const protocol::BuildingRecord* b = w.buildings.find(server::BuildingId{hall});
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->stock.amount_of(protocol::Resource::Wood), 5u);
    EXPECT_EQ(w.player_names.size(), 2u);
    EXPECT_EQ(w.chat_state.roster.size(), 2u);
  });
  const auto after = with_world([](server::World& w) { return persist::world_record(w); });
  EXPECT_EQ(after.players, std::get<persist::WorldFileV4>(*before).players);
}

// Holds the start that opens a given file (its roster) until let go.
struct HeldOpen {
  static inline std::string path;
  static inline std::atomic<bool> reached{false};
  static inline std::atomic<bool> go{false};
  static int open(const char* p, int flags, mode_t mode) {
    if (p == path) {
      reached = true;
      while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return kelvo::system_file_calls().open(p, flags, mode);
  }
};

// A server that stops while another starts in the same process leaves the
// flag that makes the client share their balance to the one still
// starting. The start is held where it reads its roster until the other one
// has gone.
TEST_F(PersistingServer, AServerStoppingWhileAnotherStartsLeavesTheInProcessFlag) {
  start();
  ASSERT_TRUE(tuning::server_in_process());
  kelvo::testing::TempDir dir("kelvo-persisting");
  const fs::path location = dir / "world";
  fs::create_directories(location);
  const fs::path roster = location / "roster.json";
  std::ofstream(roster) << "[]";
  HeldOpen::path = roster.string();
  kelvo::FileCalls held = kelvo::system_file_calls();
  held.open = HeldOpen::open;
  const kelvo::FileCalls* before = kelvo::set_file_calls(&held);
  std::unique_ptr<server::ServerHandle> second;
  std::thread starting([&] {
    auto s = kelvo_server::run(server::in_process_config(), loopback(), location, test_run_options());
    if (s) second = std::move(*s);
  });
  EXPECT_TRUE(eventually([&] { return HeldOpen::reached.load(); }));
  server_.reset();
  HeldOpen::go = true;
  starting.join();
  kelvo::set_file_calls(before);
  ASSERT_TRUE(second);
  EXPECT_TRUE(tuning::server_in_process());
  second.reset();
  EXPECT_FALSE(tuning::server_in_process());
}

TEST_F(PersistingServer, ShutdownCountdownKicksSavesAndExitsWith17) {
  kelvo::testing::TempDir dir("kelvo-persisting");
  const fs::path location = dir / "world";
  start_saving(location);
  TestClient ada = join(1, "Ada");
  EXPECT_EQ(reply_to(ada, AdminCommand::Shutdown{1, std::nullopt}), "spegnimento programmato fra 1 s");
  const auto closed = ada.wait_closed();
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->code, 3u);
  EXPECT_TRUE(eventually([&] { return exit_code_.load() != -1; }));
  EXPECT_EQ(exit_code_.load(), 17);
  EXPECT_TRUE(persist::save_present(location).value_or(false));
  EXPECT_TRUE(with_world([](server::World& w) { return w.frozen; }));
}

// The world's owner is saved with it: after a restart the first player to
// come back is not made the owner, and the owner keeps its rank. A save of
// the layout before the owner was saved loads without one, and the first
// join claims the world as before. A player still connected when the server
// stops leaves with it, as the roster says.
TEST_F(PersistingServer, TheOwnerSurvivesARestart) {
  kelvo::testing::TempDir dir("kelvo-persisting");
  const fs::path location = dir / "world";
  start_saving(location);
  const PlayerId ada_id = test_identity(1).public_key();
  const PlayerId bob_id = test_identity(2).public_key();
  {
    TestClient ada = connect();
    auto welcome = ada.join_welcome(join_as(1, "Ada"));
    ASSERT_TRUE(welcome.has_value()) << welcome.error().chain();
    EXPECT_EQ(welcome->role, protocol::Role::Superadmin);
    expect_msg<ServerMsg::PlayerList>(ada);  // the server has set the player up
    constexpr std::uint64_t stop_time = 2'000'000'000;
    with_world([](server::World& w) { w.wall_clock = [] { return stop_time; }; });
    start_saving(location);  // Ada is still connected when the first server stops
    EXPECT_EQ(with_world([&](server::World& w) { return w.chat_state.roster.at(ada_id).last_seen_unix; }), stop_time);
  }
  EXPECT_EQ(with_world([](server::World& w) { return w.first_player; }), ada_id);
  {
    TestClient bob = connect();
    auto first_back = bob.join_welcome(join_as(2, "Bob"));
    ASSERT_TRUE(first_back.has_value()) << first_back.error().chain();
    EXPECT_EQ(first_back->role, protocol::Role::User);
    TestClient ada = connect();
    auto owner = ada.join_welcome(join_as(1, "Ada"));
    ASSERT_TRUE(owner.has_value()) << owner.error().chain();
    EXPECT_EQ(owner->role, protocol::Role::Superadmin);
  }
  server_.reset();

  // The same save in the layout before the owner.
  auto bytes = kelvo::read_file(location / "world.ksave");
  ASSERT_TRUE(bytes.has_value());
  auto record = persist::decode_world(*bytes, location / "world.ksave");
  ASSERT_TRUE(record.has_value()) << record.error().chain();
  ASSERT_TRUE(std::holds_alternative<persist::WorldFileV4>(*record));
  const persist::WorldFileV3 older = std::get<persist::WorldFileV4>(*record);
  auto older_bytes = persist::encode_world(persist::WorldFile{older});
  ASSERT_TRUE(older_bytes.has_value());
  ASSERT_TRUE(kelvo::write_file_atomic(location / "world.ksave", *older_bytes));
  start_saving(location);
  EXPECT_FALSE(with_world([](server::World& w) { return w.first_player; }));
  TestClient bob = connect();
  auto claimed = bob.join_welcome(join_as(2, "Bob"));
  ASSERT_TRUE(claimed.has_value()) << claimed.error().chain();
  EXPECT_EQ(claimed->role, protocol::Role::Superadmin);
  EXPECT_EQ(with_world([](server::World& w) { return w.first_player; }), bob_id);
}

// One server at a time in a save folder: a second start there is refused
// with a reason that says so, and succeeds once the first server has gone.
// The folders a server makes (the save folder, the chat log's) are
// owner-only, and so is the chat log that holds the whispers.
TEST_F(PersistingServer, ASaveFolderServesOneServerAndKeepsItsFilesToItsOwner) {
  kelvo::testing::TempDir dir("kelvo-persisting");
  const fs::path location = dir / "nuovo" / "world";
  start_saving(location);
  for (const fs::path& folder : {dir / "nuovo", location, location / "chat"}) {
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
  }
  TestClient ada = join(1, "Ada");
  TestClient bob = join(2, "Bob");
  ASSERT_TRUE(ada.send(ClientMsg::Chat{protocol::ChatChannel::Whisper, "solo per te", std::string("Bob")}));
  expect_msg<ServerMsg::Chat>(bob);
  std::vector<fs::path> days;
  for (const auto& e : fs::directory_iterator(location / "chat")) days.push_back(e.path());
  ASSERT_EQ(days.size(), 1u);
  EXPECT_EQ(fs::status(days[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  server::RunOptions o = test_run_options();
  o.in_process = false;
  auto second = kelvo_server::run(server::in_process_config(), loopback(), location, o);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(),
            fmt::format("cartella di salvataggio {} già in uso da un altro server", location.string()));

  server_.reset();
  auto after = kelvo_server::run(server::in_process_config(), loopback(), location, o);
  EXPECT_TRUE(after.has_value()) << after.error().chain();
}

// An oldest single-file save that is gone, whose folder beside it holds a
// save that does not load: the start keeps that save aside and the new world
// goes on in the same folder, the roster and the chat log with it. None of
// them goes to a new folder at the location, where the next start would look
// first and begin yet another world, with the one played since left unread
// beside it; the roster of the players who were there stays theirs.
TEST_F(PersistingServer, TheRosterAndChatLogStayInTheFolderTheWorldSavesInto) {
  kelvo::testing::TempDir dir("kelvo-persisting");
  const fs::path location = dir / "old";
  const fs::path folder = dir / "old.d";
  fs::create_directories(folder);
  {
    std::ofstream(folder / "world.ksave", std::ios::binary) << std::string("KSAVE\0\1\0\7", 9);
    server::PlayerMap<server::PlayerMeta> roster;
    roster[test_identity(7).public_key()] = server::PlayerMeta{"Vera", 1.0, 100};
    std::ofstream(folder / "roster.json") << roster::to_json(roster);
  }
  start_saving(location);
  {
    TestClient ada = join(1, "Ada");
    ASSERT_TRUE(ada.send(ClientMsg::Chat{protocol::ChatChannel::Global, "ciao", std::nullopt}));
    expect_msg<ServerMsg::Chat>(ada);
  }
  server_.reset();
  EXPECT_FALSE(fs::exists(location));
  EXPECT_TRUE(fs::is_directory(folder / "chat"));
  auto text = kelvo::read_text_file(folder / "roster.json");
  ASSERT_TRUE(text.has_value());
  auto roster = roster::from_json(*text);
  ASSERT_TRUE(roster.has_value()) << roster.error().message();
  EXPECT_TRUE(roster->contains(test_identity(7).public_key()));
  EXPECT_TRUE(roster->contains(test_identity(1).public_key()));

  kelvo::testing::LogCapture log("kelvo_server");
  start_saving(location);
  EXPECT_EQ(log.count(fmt::format("mondo ripristinato da {}", location.string())), 1u) << log.text();
  EXPECT_EQ(with_world([](server::World& w) { return w.first_player; }), test_identity(1).public_key());
}

}  // namespace
