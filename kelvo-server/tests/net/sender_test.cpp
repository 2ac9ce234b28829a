// A client's sender task over a real loopback connection: whenever it stops
// writing while its queue is still open (a write that fails, one the client
// does not take within the deadline), the connection goes with it and the
// client learns why; a message no frame can carry is dropped with an error
// and the client keeps its connection.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <fmt/format.h>

#include "kelvo/rt/test_fixture.hpp"
#include "kelvo/rt/testing.hpp"
#include "kelvo/server/net/connection.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "kelvo/testing/quic.hpp"

namespace {

using namespace std::chrono_literals;
using kelvo::testing::loopback;
using protocol::ServerMsg;
using Sender = rt::testing::RuntimeTest;

// Both ends of one connection and the server's stream.
struct Pair {
  quic::ServerEndpoint server_ep;
  quic::ClientEndpoint client_ep;
  quic::Connection server;
  quic::Stream stream;
  quic::Connection client;
};

// A client with small receive windows, so that a client that does not read
// stalls the server's writes early.
asio::awaitable<kelvo::Result<Pair>> connect_pair(asio::any_io_executor ex) {
  quic::TransportOptions small = kelvo::testing::quic_test_options();
  small.stream_window = small.max_stream_window = 16 * 1024;
  small.connection_window = small.max_connection_window = 32 * 1024;
  Pair p;
  auto ep = quic::make_endpoint(ex, loopback(), kelvo::testing::quic_test_options());
  if (!ep) co_return std::unexpected(std::move(ep.error()));
  p.server_ep = std::move(*ep);
  auto cep = quic::ClientEndpoint::bind(ex, loopback(), small);
  if (!cep) co_return std::unexpected(std::move(cep.error()));
  p.client_ep = std::move(*cep);
  auto client = co_await p.client_ep.connect(loopback(p.server_ep.local_addr().port()));
  if (!client) co_return std::unexpected(std::move(client.error()));
  p.client = std::move(*client);
  auto server = co_await p.server_ep.accept();
  if (!server) co_return kelvo::fail("no connection accepted");
  p.server = std::move(*server);
  auto stream = co_await p.server.open_bi();
  if (!stream) co_return std::unexpected(std::move(stream.error()));
  p.stream = std::move(*stream);
  co_return p;
}

// Finishes the stream and waits until a write fails. The finish reaches the
// connection through its executor, so a write right after it may still go
// through (and then a sender would write without failing).
asio::awaitable<bool> end_send_side(quic::Stream& stream) {
  stream.finish();
  for (int tries = 0; tries < 500; ++tries) {
    quic::Bytes probe(1, 0);
    auto written = co_await stream.write_all(std::move(probe));
    if (!written) co_return true;
    co_await rt::sleep(10ms);
  }
  co_return false;
}

// A notice whose frame fills `bytes` of the stream.
ServerMsg notice_of(std::size_t bytes) { return ServerMsg::Notice{std::string(bytes, 'n')}; }

// Stops the sender over `p` with `deadline`, having queued `messages`; the
// outbox stays open for the whole run. Returns how the client saw the end.
asio::awaitable<std::optional<quic::CloseInfo>> run_sender(Pair& p, std::vector<ServerMsg> messages,
                                                           std::chrono::milliseconds deadline,
                                                           std::chrono::milliseconds wait) {
  server::Outbox outbox;
  auto queue = std::exchange(outbox.receiver, nullptr);
  for (auto& m : messages) outbox.send(std::move(m));
  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(ex, server::net::sender_task(std::move(queue), p.server, p.stream, deadline), asio::detached);
  // A write that fails at once closes the connection before the wait has
  // even started, and the close may reach the client while it starts.
  co_return co_await rt::testing::within(p.client.closed(), wait);
}

TEST_F(Sender, StoppingOnItsOwnClosesTheConnectionWithTheReason) {
  // A kick's notice the client does not take, whether its own frame is the
  // one that stalls or one queued before it, ends the connection with the
  // kick's code and reason rather than the deadline's.
  const std::string kick = "espulso: " + std::string(400, 'x');
  struct Case {
    const char* name;
    bool finish_first;  // the stream's send side is already gone: every write fails
    std::size_t bytes;  // of the notice queued first
    bool kicked;        // a kick queued after the notice
    std::uint64_t code;
    std::string reason;
  };
  // The client takes 16 KiB of the stream and reads none of it.
  const Case cases[] = {
      {"failing write", true, 100, false, server::net::CLOSE_SEND_FAILED,
       "invio al client non riuscito: stream già chiuso in scrittura"},
      {"client that never reads", false, 200'000, false, server::net::CLOSE_TOO_SLOW,
       "client troppo lento (invio scaduto)"},
      {"the kick's own frame stalls", false, 16 * 1024 - 200, true, server::net::CLOSE_KICKED, kick},
      {"a frame before the kick stalls", false, 200'000, true, server::net::CLOSE_KICKED, kick},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = run([&]() -> asio::awaitable<std::optional<quic::CloseInfo>> {
      auto p = co_await connect_pair(ex());
      if (!p) {
        ADD_FAILURE() << p.error().chain();
        co_return std::nullopt;
      }
      if (c.finish_first && !co_await end_send_side(p->stream)) {
        ADD_FAILURE() << "the stream's send side never ended";
        co_return std::nullopt;
      }
      std::vector<ServerMsg> queued;
      queued.push_back(notice_of(c.bytes));
      if (c.kicked) queued.push_back(ServerMsg::Kicked{kick});
      co_return co_await run_sender(*p, std::move(queued), 300ms, 20s);
    }());
    ASSERT_TRUE(info.has_value()) << "the connection stayed open";
    EXPECT_EQ(info->kind, quic::CloseInfo::Kind::Application) << info->describe();
    EXPECT_TRUE(info->by_peer);
    EXPECT_EQ(info->code, c.code);
    EXPECT_EQ(info->reason, c.reason);
  }
}

// A Units message larger than any frame (one unit whose path alone passes
// the limit): an ERROR naming its kind, and the next message still arrives.
TEST_F(Sender, AMessageNoFrameCanCarryIsDroppedWithAnError) {
  kelvo::testing::LogCapture log("kelvo_server");
  protocol::UnitRecord giant{};
  giant.id = 7;
  giant.path.points.assign(50'000, protocol::Vec3{1, 0, 0});
  auto got = run([&]() -> asio::awaitable<kelvo::Result<codec::Bytes>> {
    auto p = co_await connect_pair(ex());
    if (!p) co_return std::unexpected(std::move(p.error()));
    server::Outbox outbox;
    auto queue = std::exchange(outbox.receiver, nullptr);
    outbox.send(ServerMsg::Units{{giant}});
    outbox.send(ServerMsg::Notice{"dopo"});
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, server::net::sender_task(std::move(queue), p->server, p->stream, 5s), asio::detached);
    auto stream = co_await p->client.accept_bi();
    if (!stream) co_return std::unexpected(std::move(stream.error()));
    auto body = co_await stream->read_frame();
    p->client.close(0, {});
    co_return body;
  }());
  ASSERT_TRUE(got.has_value()) << got.error().chain();
  codec::Reader r(*got);
  auto msg = ServerMsg::decode(r);
  ASSERT_TRUE(msg.has_value());
  EXPECT_EQ(*msg, ServerMsg(ServerMsg::Notice{"dopo"}));
  ASSERT_EQ(log.lines().size(), 1u) << log.text();
  EXPECT_TRUE(log.lines()[0].starts_with("error messaggio Units non inviato: messaggio server 5: ")) << log.text();
}

// Broadcasts shared by two players' outboxes, between each player's own
// messages: each client reads every message whole, one frame each, in the
// order its outbox took them, while both senders encode the shared ones at
// the same time. A shared message no frame can carry is dropped by each
// sender with its error and the messages after it still arrive.
TEST_F(Sender, SharedMessagesReachEveryClientInOrder) {
  kelvo::testing::LogCapture log("kelvo_server");
  ServerMsg::PlayerList list{};
  for (int i = 0; i < 64; ++i) {
    protocol::PlayerEntry e;
    e.name = fmt::format("giocatore {}", i);
    list.players.push_back(e);
  }
  protocol::UnitRecord giant{};
  giant.path.points.assign(50'000, protocol::Vec3{1, 0, 0});
  const auto share = [](ServerMsg m) { return std::make_shared<const server::SharedMsg>(std::move(m)); };
  const auto shared_list = share(list);
  const auto shared_notice = share(ServerMsg::Notice{"Ada è entrato nel mondo"});
  const auto shared_giant = share(ServerMsg::Units{{giant}});
  constexpr int CLIENTS = 2;
  const auto expected = [&](int client) {
    return std::vector<ServerMsg>{ServerMsg::Notice{fmt::format("tuo {}", client)}, list,
                                  ServerMsg::Notice{"Ada è entrato nel mondo"},
                                  ServerMsg::Notice{fmt::format("ultimo {}", client)}};
  };
  auto got = run([&]() -> asio::awaitable<kelvo::Result<std::vector<std::vector<ServerMsg>>>> {
    std::vector<Pair> pairs;
    std::vector<server::Outbox> outboxes(CLIENTS);
    auto ex = co_await asio::this_coro::executor;
    for (int c = 0; c < CLIENTS; ++c) {
      auto p = co_await connect_pair(ex);
      if (!p) co_return std::unexpected(std::move(p.error()));
      pairs.push_back(std::move(*p));
    }
    for (int c = 0; c < CLIENTS; ++c) {
      server::Outbox& o = outboxes[c];
      o.send(ServerMsg::Notice{fmt::format("tuo {}", c)});
      o.send(shared_list);
      o.send(shared_giant);
      o.send(shared_notice);
      o.send(ServerMsg::Notice{fmt::format("ultimo {}", c)});
    }
    for (int c = 0; c < CLIENTS; ++c) {
      asio::co_spawn(ex,
                     server::net::sender_task(std::exchange(outboxes[c].receiver, nullptr), pairs[c].server,
                                              pairs[c].stream, 5s),
                     asio::detached);
    }
    std::vector<std::vector<ServerMsg>> seen(CLIENTS);
    for (int c = 0; c < CLIENTS; ++c) {
      auto stream = co_await pairs[c].client.accept_bi();
      if (!stream) co_return std::unexpected(std::move(stream.error()));
      while (seen[c].size() < expected(c).size()) {
        auto body = co_await stream->read_frame();
        if (!body) co_return std::unexpected(std::move(body.error()));
        codec::Reader r(*body);
        auto msg = ServerMsg::decode(r);
        if (!msg) co_return std::unexpected(std::move(msg.error()));
        seen[c].push_back(std::move(*msg));
      }
    }
    for (auto& p : pairs) p.client.close(0, {});
    co_return seen;
  }());
  ASSERT_TRUE(got.has_value()) << got.error().chain();
  for (int c = 0; c < CLIENTS; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ((*got)[c], expected(c));
  }
  EXPECT_EQ(log.count("error messaggio Units non inviato: messaggio server 5: "), std::size_t{CLIENTS})
      << log.text();
}

// A sender whose queue closes (the session is gone) leaves the connection to
// its handler.
TEST_F(Sender, AClosedQueueLeavesTheConnectionOpen) {
  auto info = run([&]() -> asio::awaitable<std::optional<quic::CloseInfo>> {
    auto p = co_await connect_pair(ex());
    if (!p) {
      ADD_FAILURE() << p.error().chain();
      co_return std::nullopt;
    }
    std::shared_ptr<server::OutboxReceiver> queue;
    {
      server::Outbox outbox;
      queue = std::exchange(outbox.receiver, nullptr);
      outbox.send(notice_of(10));
    }
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, server::net::sender_task(std::move(queue), p->server, p->stream, 300ms), asio::detached);
    auto seen = co_await rt::testing::within(p->client.closed(), 1s);
    p->client.close(0, {});
    co_return seen;
  }());
  EXPECT_FALSE(info.has_value()) << info->describe();
}

}  // namespace
