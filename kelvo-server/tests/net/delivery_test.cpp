// Frames in both directions end to end: the frame limit, a client too slow
// for its queue, and the boot progress of a server still preparing its data.

#include <functional>

#include <asio/experimental/awaitable_operators.hpp>

#include "kelvo/testing/log_capture.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "server_fixture.hpp"

namespace server_test {
namespace {

// The body of a chat message that is exactly `size` bytes long.
codec::Bytes chat_body_of_size(std::size_t size) {
  protocol::ClientMsg::Chat chat{};
  chat.channel = protocol::ChatChannel::Global;
  chat.text.assign(size - 6, 'a');  // tag, channel, 3-byte length, option byte
  codec::Bytes body = codec::to_bytes(protocol::ClientMsg{chat});
  EXPECT_EQ(body.size(), size);
  return body;
}

// Sends `n` pings and reads none of the answers.
asio::awaitable<kelvo::Result<void>> unread_pings(kelvo::testing::ProtocolClient pc, std::uint64_t n) {
  for (std::uint64_t i = 0; i < n; ++i) {
    if (auto w = co_await pc.send(protocol::ClientMsg::Ping{i}); !w) co_return w;
  }
  co_return kelvo::Result<void>{};
}

server::RunOptions with_write_deadline(std::chrono::milliseconds deadline) {
  server::RunOptions options = test_run_options();
  options.write_deadline = deadline;
  return options;
}

TEST_F(ServerTest, FrameLimitIsOneMebibyte) {
  start();
  kelvo::testing::LogCapture log("kelvo_server", spdlog::level::debug);
  TestClient c = connect();
  ASSERT_TRUE(c.join_welcome().has_value());
  ASSERT_TRUE(c.write_frame(chat_body_of_size(1'048'576)).has_value());
  ASSERT_TRUE(c.send(protocol::ClientMsg::Ping{77}).has_value());
  EXPECT_EQ(expect_msg<ServerMsg::Pong>(c).nonce, 77u);

  (void)c.write_frame(codec::Bytes(1'048'577, 0));
  ASSERT_TRUE(c.wait_closed().has_value());
  ASSERT_TRUE(eventually([&] { return log.contains("connessione terminata: frame troppo grande: 1048577"); }));
}

// A client that stops reading: its queue takes 8,192 messages; the next one
// marks it too slow with one warning, and once its sender gives up on the
// stalled frame the connection is closed with code 1.
TEST_F(ServerTest, ClientThatNeverReadsIsDropped) {
  start(server::in_process_config(), with_write_deadline(6'000ms));
  auto slow_net = small_window_net();
  ASSERT_TRUE(slow_net);
  kelvo::testing::LogCapture log("kelvo_server::state");
  {
    auto c = TestClient::connect(*slow_net, addr());
    ASSERT_TRUE(c.has_value());
    ASSERT_TRUE(c->join_welcome().has_value());
    // Pings until the server has given up on the client (every one is
    // answered, and no answer is read).
    (void)slow_net->run(unread_pings(c->client(), 40'000));
    const std::optional<quic::CloseInfo> closed = c->wait_closed();
    ASSERT_TRUE(closed.has_value());
    EXPECT_EQ(closed->kind, quic::CloseInfo::Kind::Application) << closed->describe();
    EXPECT_EQ(closed->code, 1u);
    EXPECT_EQ(closed->reason, "client troppo lento (coda piena)");
  }
  EXPECT_EQ(log.count("coda client piena (8192): connessione da chiudere"), 1u);
  EXPECT_EQ(log.lines().size(), 1u);
}

// A client that stops reading before its queue fills: the frame the server
// cannot write within the deadline ends the connection with a reason the
// client shows, the player leaves the world, and the log says why.
TEST_F(ServerTest, AFrameNotTakenInTimeEndsTheConnection) {
  start(server::in_process_config(), with_write_deadline(1'000ms));
  kelvo::testing::LogCapture log("kelvo_server");
  auto slow = join_slow_client(addr(), [&](const PlayerId& id) { return session_exists(id); });
  ASSERT_TRUE(slow);
  auto& c = slow->client;
  const PlayerId me = slow->id;
  // Far less than the queue holds, far more than the client's windows take.
  with_world([&](server::World& w) {
    for (int i = 0; i < 4; ++i) w.notify_player(me, std::string(60'000, 'n'));
  });

  const std::optional<quic::CloseInfo> closed = c->wait_closed(30s);
  ASSERT_TRUE(closed.has_value()) << "the connection stayed open";
  EXPECT_EQ(closed->kind, quic::CloseInfo::Kind::Application) << closed->describe();
  EXPECT_EQ(closed->code, 1u);
  EXPECT_EQ(closed->reason, "client troppo lento (invio scaduto)");
  EXPECT_TRUE(eventually([&] { return !session_exists(me); }));
  const std::string line = fmt::format("Ada [{}] disconnesso: read len: ", protocol::player_id_text(me));
  EXPECT_TRUE(eventually([&] { return log.contains(line); })) << log.text();
}

// A kick queued behind a frame the client never takes: once the sender gives
// up on that write, the connection still closes with the kick's code and
// reason (the notice itself cannot get through).
TEST_F(ServerTest, KickBehindAStalledWriteClosesWithItsReason) {
  // The deadline runs from the first stalled write, which comes while the
  // pings are still being sent: it must outlast them on a loaded machine
  // (sanitized, they have taken 20 s), or the sender gives up before the kick
  // is queued.
  start(server::in_process_config(), with_write_deadline(30'000ms));
  // The world's first messages, which the client never reads, may already
  // stall a write: the deadline can run from the join.
  const auto joined = std::chrono::steady_clock::now();
  auto slow = join_slow_client(addr(), [&](const PlayerId& id) { return session_exists(id); });
  ASSERT_TRUE(slow);
  auto& c = slow->client;
  // More answers than the client's windows take, far fewer than the queue's
  // limit: the sender stalls on a write, the client is not too slow.
  ASSERT_TRUE(slow->net->run(unread_pings(c->client(), 5'000)).has_value());
  if (std::chrono::steady_clock::now() - joined > 25s) {
    GTEST_SKIP() << "joining and sending the pings took longer than the write deadline leaves for queuing the kick";
  }
  with_world([&](server::World& w) { w.kick_player(slow->id, "espulso: troppe domande"); });
  const std::optional<quic::CloseInfo> closed = c->wait_closed(60s);
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ(closed->kind, quic::CloseInfo::Kind::Application) << closed->describe();
  EXPECT_EQ(closed->code, 3u);
  EXPECT_EQ(closed->reason, "espulso: troppe domande");
}

// While the server prepares its navigation data, a joined client hears of
// the progress every 250 ms, until one last message shows every step done.
TEST_F(ServerTest, BootProgressUntilTheBootWorkIsDone) {
  kelvo::testing::TempDir cold("kelvo-cold-cache");
  const char* before = std::getenv("KELVO_CACHE_DIR");
  const std::string kept = before ? before : "";
  ::setenv("KELVO_CACHE_DIR", cold.path().c_str(), 1);
  start();
  TestClient c = connect();
  ASSERT_TRUE(c.join_welcome().has_value());
  std::vector<ServerMsg::ServerLoading> seen;
  for (;;) {
    auto p = expect_msg<ServerMsg::ServerLoading>(c);
    seen.push_back(p);
    if (p.all_done() || ::testing::Test::HasFailure()) break;
  }
  ::setenv("KELVO_CACHE_DIR", kept.c_str(), 1);
  ASSERT_GE(seen.size(), 2u);  // the boot work is seconds long from a cold cache
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_FALSE(seen[i].all_done());
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_GE(seen[i].nav_fine.current, seen[i - 1].nav_fine.current);
    EXPECT_GE(seen[i].nav_fine.done, seen[i - 1].nav_fine.done);
  }
  const auto& last = seen.back();
  EXPECT_EQ(last.nav_fine.total, 6u);
  EXPECT_EQ(last.nav_fine.current, 6u);
  EXPECT_GT(last.rivers.current, 0u);
  EXPECT_GT(last.veins.current, 0u);
  EXPECT_GT(last.nav_coarse.current, 0u);

  // A client joining the prepared server hears it once, all done.
  TestClient late = connect();
  ASSERT_TRUE(late.join_welcome(join_as(2, "Late")).has_value());
  EXPECT_TRUE(expect_msg<ServerMsg::ServerLoading>(late).all_done());
}

}  // namespace
}  // namespace server_test
