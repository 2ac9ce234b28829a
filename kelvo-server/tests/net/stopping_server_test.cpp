// A dedicated server in a process of its own, stopped by its administrator:
// the countdown really ends the process, with 17 after a shutdown and 0 after
// a reboot, and only once every client has read why and seen its connection
// closed with the reason. The server is this test binary run again as a
// child (StoppingServer.ChildProcess, which does nothing in a run of its own).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kelvo/server/persist/load.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "server_fixture.hpp"

extern char** environ;

namespace {

using namespace server_test;
namespace fs = std::filesystem;
using protocol::AdminCommand;
using protocol::ClientMsg;

// The child's folder: its save, the port it listens on, its log.
constexpr const char* CHILD_DIR = "KELVO_TEST_STOPPING_SERVER_DIR";

// The server of the tests below, when this binary runs as their child: it
// listens, says on which port, and waits for its countdown to end the
// process. Nothing else ends it but the bound, with a code no countdown has.
TEST(StoppingServer, ChildProcess) {
  const char* dir = std::getenv(CHILD_DIR);
  if (dir == nullptr) GTEST_SKIP() << "the server of the StoppingServer tests, run by them as a child process";
  server::RunOptions o = test_run_options();
  o.in_process = false;
  o.sim_period = 50ms;
  auto s = kelvo_server::run(server::in_process_config(), loopback(), fs::path(dir) / "world", std::move(o));
  if (!s) {
    fmt::print(stderr, "avvio fallito: {}\n", s.error().chain());
    std::_Exit(3);
  }
  {
    std::ofstream(fs::path(dir) / "port.tmp") << (*s)->local_addr.port();
  }
  fs::rename(fs::path(dir) / "port.tmp", fs::path(dir) / "port");
  std::this_thread::sleep_for(120s);
  std::_Exit(4);
}

struct Child {
  pid_t pid = -1;
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // The exit status once the process has ended within `limit`.
  std::optional<int> wait(std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return status;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }
};

// Starts this binary as the server's child process in `dir`; the port it
// listens on, or none (its log says why).
std::optional<unsigned short> start_child(Child& child, const fs::path& dir) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back(fmt::format("{}={}", CHILD_DIR, dir.string()));
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=StoppingServer.ChildProcess";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  const std::string log = (dir / "child.log").string();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  const int spawned = posix_spawn(&child.pid, exe.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (spawned != 0) return std::nullopt;
  const bool listening = eventually([&] { return fs::exists(dir / "port") || ::waitpid(child.pid, nullptr, WNOHANG) != 0; });
  if (!listening || !fs::exists(dir / "port")) return std::nullopt;
  unsigned short port = 0;
  std::ifstream(dir / "port") >> port;
  return port;
}

std::string file_text(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(StoppingServer, TheProcessEndsOnlyOnceEveryClientHasTheKickAndTheClose) {
  sample_env();
  struct Case {
    const char* stop;
    AdminCommand command;
    std::string farewell;
    int status;
  };
  const Case cases[] = {
      {"shutdown", AdminCommand::Shutdown{0, std::nullopt}, "spegnimento del server", 17},
      {"reboot", AdminCommand::Reboot{0, "aggiornamento"}, "riavvio del server", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stop);
    kelvo::testing::TempDir dir("kelvo-stopping");
    Child child;
    const auto port = start_child(child, dir.path());
    ASSERT_TRUE(port) << file_text(dir / "child.log");
    auto net = ClientNet::create();
    ASSERT_TRUE(net.has_value()) << net.error().chain();
    std::vector<TestClient> clients;
    for (std::uint8_t seed : {1, 2}) {
      auto client = TestClient::connect(**net, loopback(*port));
      ASSERT_TRUE(client.has_value()) << client.error().chain();
      auto welcome = client->join_welcome(join_as(seed, seed == 1 ? "Ada" : "Bob"));
      ASSERT_TRUE(welcome.has_value()) << welcome.error().chain();
      clients.push_back(std::move(*client));
    }
    // The first player owns the world: its stop is obeyed.
    ASSERT_TRUE(clients[0].send(ClientMsg::Admin{c.command}));
    for (TestClient& client : clients) {
      auto kicked = client.recv_until<ServerMsg::Kicked>(20s);
      ASSERT_TRUE(kicked.has_value()) << kicked.error().chain() << "\n" << file_text(dir / "child.log");
      EXPECT_EQ(kicked->reason, c.farewell);
      const auto closed = client.wait_closed(20s);
      ASSERT_TRUE(closed);
      EXPECT_EQ(closed->kind, quic::CloseInfo::Kind::Application) << closed->describe();
      EXPECT_EQ(closed->code, 3u);
      EXPECT_EQ(closed->reason, c.farewell);
    }
    const auto status = child.wait(30s);
    ASSERT_TRUE(status) << "the server is still running\n" << file_text(dir / "child.log");
    ASSERT_TRUE(WIFEXITED(*status)) << *status << "\n" << file_text(dir / "child.log");
    EXPECT_EQ(WEXITSTATUS(*status), c.status) << file_text(dir / "child.log");
    EXPECT_TRUE(persist::save_present(dir / "world").value_or(false));
  }
}

// A client that reads nothing holds its kick behind what the server could
// not write it: the stop waits for it no longer than the close linger, then
// closes its connection with the farewell as the reason, and ends. A client
// that reads has its kick and close meanwhile.
TEST_F(ServerTest, AStopWaitsForAStalledClientNoLongerThanTheCloseLinger) {
  using Clock = std::chrono::steady_clock;
  constexpr auto LINGER = 1500ms;
  std::atomic<bool> exited{false};
  std::atomic<Clock::rep> exited_at{0};
  server::RunOptions o = test_run_options();
  o.in_process = false;
  o.sim_period = 50ms;
  o.transport.close_linger = LINGER;
  // Bruno's stalled write would end his connection only after this.
  o.write_deadline = 120s;
  o.exit = [&](int) {
    exited_at = Clock::now().time_since_epoch().count();
    exited = true;
  };
  start(server::in_process_config(), std::move(o));

  TestClient ada = connect();
  ASSERT_TRUE(ada.join_welcome(join_as(1, "Ada")).has_value());
  auto slow_net = small_window_net();
  ASSERT_TRUE(slow_net);
  auto c = TestClient::connect(*slow_net, addr());
  ASSERT_TRUE(c.has_value());
  TestClient& bruno = *c;
  ASSERT_TRUE(bruno.join_welcome(join_as(2, "Bruno")).has_value());
  const PlayerId bruno_id = test_identity(2).public_key();
  ASSERT_TRUE(eventually([&] { return session_exists(bruno_id); }));
  // More than Bruno's windows take: his sender stalls on a write.
  with_world([&](server::World& w) {
    for (int i = 0; i < 4; ++i) w.sessions.at(bruno_id).send(ServerMsg::Notice{std::string(200'000, 'n')});
  });

  const Clock::time_point ordered = Clock::now();
  ASSERT_TRUE(ada.send(ClientMsg::Admin{AdminCommand::Shutdown{0, std::nullopt}}));
  auto kicked = ada.recv_until<ServerMsg::Kicked>(20s);
  ASSERT_TRUE(kicked.has_value()) << kicked.error().chain();
  EXPECT_EQ(kicked->reason, "spegnimento del server");
  const auto ada_closed = ada.wait_closed(20s);
  ASSERT_TRUE(ada_closed);
  EXPECT_EQ(ada_closed->code, 3u);

  // Bruno's close comes at the linger, long before his write's deadline.
  const auto bruno_closed = bruno.wait_closed(30s);
  ASSERT_TRUE(bruno_closed);
  EXPECT_EQ(bruno_closed->kind, quic::CloseInfo::Kind::Application) << bruno_closed->describe();
  EXPECT_EQ(bruno_closed->code, 3u);
  EXPECT_EQ(bruno_closed->reason, "spegnimento del server");
  ASSERT_TRUE(eventually([&] { return exited.load(); }, 30s));
  const Clock::time_point at{Clock::duration{exited_at.load()}};
  // The stop waited for him, as long as the linger and not much longer.
  EXPECT_GE(at - ordered, LINGER);
  EXPECT_LT(at - ordered, LINGER + 10s);
}

}  // namespace
