// Debian's ngtcp2 example client and server speak HTTP/3 ("h3"), so against
// ours the QUIC handshake must start and then be refused for ALPN on both
// sides, cleanly.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kelvo/quic/cert.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "support.hpp"

// POSIX leaves it to the program to declare this variable; it passes the test's own environment on
// to the child.
extern char** environ;

namespace {

using namespace quic_test;
namespace fs = std::filesystem;

using kelvo::testing::TempDir;

// A child process started from an argument vector, its output in a file;
// stopped by its own pid.
class Child {
 public:
  // Takes argv by value because posix_spawn wants writable char pointers: they point into this
  // copy, which lives until the call has returned.
  Child(std::vector<std::string> argv, const fs::path& log) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The file actions run in the order they were added, so stdout must already be the log when
    // stderr is made a copy of it.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // args[0] is used as a path, with no PATH search. A failure comes back as a non-zero return
    // value, and pid_ is then set to -1 so that the other methods see no child.
    if (posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Child() { stop(); }
  bool started() const { return pid_ > 0; }
  // Waits up to `limit` for the child to leave by itself.
  bool exited_within(std::chrono::seconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
      int status = 0;
      // With WNOHANG the call returns 0 while the child still runs. Once it has returned the pid,
      // the child is reaped and the system may reuse that number, so pid_ is cleared to keep
      // stop() from signalling another process.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Also true when there was no child to wait for, because it did not start or was reaped
    // earlier.
    return pid_ <= 0;
  }
  // Asks with SIGTERM, allows five seconds, then kills and waits without a limit, so the child is
  // reaped either way. Calling it again does nothing, which lets a test stop the child before the
  // destructor does.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!exited_within(std::chrono::seconds(5))) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

class IndependentPeer : public Net {};

TEST_F(IndependentPeer, ExampleClientIsRefusedForAlpn) {
  const char* bin = "/usr/bin/gtlsclient";
  if (::access(bin, X_OK) != 0) GTEST_SKIP() << bin << " missing (package ngtcp2-client)";
  TempDir dir;
  auto server = quic::make_endpoint(ex(), loopback(), test_options());
  ASSERT_TRUE(server.has_value());
  auto port = std::to_string(server->local_addr().port());
  Child client({bin, "--timeout=10s", "--exit-on-all-streams-close", "127.0.0.1", port}, dir.path() / "client.log");
  ASSERT_TRUE(client.started());

  auto outcome = run([&]() -> asio::awaitable<std::pair<kelvo::Result<void>, std::optional<quic::CloseInfo>>> {
    auto conn = co_await server->accept();
    if (!conn) co_return std::pair(kelvo::Result<void>(kelvo::fail("no connection")), std::nullopt);
    // accept() hands over the connection before the handshake is settled, so the refusal shows up
    // here and not as a failed accept.
    auto hs = co_await conn->handshake();
    auto info = co_await conn->closed();
    co_return std::pair(hs, std::optional(info));
  }());
  ASSERT_FALSE(outcome.first.has_value());
  EXPECT_EQ(outcome.first.error().message(), "handshake QUIC");
  ASSERT_TRUE(outcome.second.has_value());
  EXPECT_EQ(outcome.second->kind, quic::CloseInfo::Kind::Transport);
  EXPECT_EQ(outcome.second->code, 0x178u);
  // The refused client leaves by itself: nothing stays open.
  EXPECT_TRUE(client.exited_within(std::chrono::seconds(60)));
}

TEST_F(IndependentPeer, ExampleServerIsRefusedForAlpn) {
  const char* bin = "/usr/sbin/gtlsserver";
  if (::access(bin, X_OK) != 0) GTEST_SKIP() << bin << " missing (package ngtcp2-server)";
  TempDir dir;
  auto cert = quic::generate_self_signed("localhost");
  ASSERT_TRUE(cert.has_value()) << cert.error().chain();
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // server is started.
  std::ofstream(dir.path() / "cert.pem") << cert->cert_pem;
  std::ofstream(dir.path() / "key.pem") << cert->key_pem;

  // A free port for the example server: bind, read, release.
  unsigned short port = 0;
  {
    // The inner scope closes the probe socket, freeing the port for the child to bind.
    asio::io_context io;
    quic::udp::socket probe(io, loopback());
    port = probe.local_endpoint().port();
  }
  // Declared after `dir`, so it is stopped before the directory object is destroyed, even when an
  // assertion returns early.
  Child server({bin, "127.0.0.1", std::to_string(port), (dir.path() / "key.pem").string(),
                (dir.path() / "cert.pem").string()},
               dir.path() / "server.log");
  ASSERT_TRUE(server.started());

  auto o = test_options();
  // Keeps an attempt short while the example server is not yet listening.
  o.idle_timeout = std::chrono::milliseconds(1500);
  auto client = quic::ClientEndpoint::bind(ex(), quic::udp::endpoint(quic::udp::v4(), 0), o);
  ASSERT_TRUE(client.has_value());
  // The example server needs a moment to bind; until then attempts time out.
  auto last = run([&]() -> asio::awaitable<kelvo::Result<quic::Connection>> {
    kelvo::Result<quic::Connection> r = kelvo::fail("not tried");
    for (int attempt = 0; attempt < 20; ++attempt) {
      r = co_await client->connect(loopback(port));
      // Stops on the expected refusal, found by its code in the error text, and also on a success,
      // which the assertion below then reports. Other errors are retried, up to 20 attempts.
      if (r || r.error().chain().find("0x178") != std::string::npos) break;
      co_await rt::sleep(std::chrono::milliseconds(100));
    }
    co_return r;
  }());
  ASSERT_FALSE(last.has_value());
  EXPECT_EQ(last.error().message(), "handshake QUIC");
  EXPECT_NE(last.error().chain().find("0x178"), std::string::npos) << last.error().chain();
  server.stop();
}

}  // namespace
