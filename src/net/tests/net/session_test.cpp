// The network thread against a game server made in the test: the join
// handshake, the message loop, the commands in each state and the pings.

#include <gtest/gtest.h>

#include "kelvo/core/calendar.hpp"
#include "kelvo/protocol/balance.hpp"
#include "kelvo/protocol/tuning.hpp"
#include "kelvo/testing/lossy_net.hpp"
#include "game_server.hpp"

namespace {

using namespace std::chrono_literals;
using net::NetCommand;
using net_test::GameServer;
using net_test::NetThread;
using net_test::next_text;
using protocol::ClientMsg;
using protocol::ServerMsg;

protocol::Welcome welcome() {
  protocol::Welcome w;
  w.player_id.fill(9);
  w.world_seed = 1234567890123ull;
  w.max_players = 16;
  w.players_needed = 2;
  w.start_day = 3;
  w.start_month = 4;
  w.time_scale = 60.0;
  w.password_required = true;
  w.late_join = true;
  w.role = protocol::Role::Gm;
  return w;
}

// Connects, has the server admit the player and takes the Joined event.
std::optional<GameServer::Peer> joined_session(GameServer& server, NetThread& net) {
  net.connect(server.addr());
  auto peer = server.accept();
  if (!peer || !server.join(*peer, protocol::JoinReply{welcome()})) return std::nullopt;
  if (next_text(net) != "joined") return std::nullopt;
  return peer;
}

quic::Bytes frame_body(const ServerMsg& m) {
  auto frame = m.encode_frame().value();
  return quic::Bytes(frame.begin() + 4, frame.end());
}

quic::Bytes client_body(const ClientMsg& m) {
  auto frame = m.encode().value();
  return quic::Bytes(frame.begin() + 4, frame.end());
}

// Joined, then the server's messages in order (a kick notice and the balance
// record excepted, an undecodable frame skipped), then the player's messages
// to the server, then the leave message as the last frame.
TEST(Session, JoinMessagesAndLeave) {
  GameServer server;
  NetThread net;
  net.connect(server.addr());
  auto peer = server.accept();
  ASSERT_TRUE(peer);
  auto hello = server.join(*peer, protocol::JoinReply{welcome()});
  ASSERT_TRUE(hello);

  // The Hello: version 10, the key, the name, the signature of the 32 nonce
  // bytes alone, no password, not spectating, no token: 107 bytes.
  const quic::Bytes& body = server.last_hello_body();
  ASSERT_EQ(body.size(), 107u);
  EXPECT_EQ(body[0], 0x0A);
  const auto& key = net.identity().public_key();
  EXPECT_TRUE(std::equal(key.begin(), key.end(), body.begin() + 1));
  EXPECT_EQ(body[33], 6);
  EXPECT_EQ(std::string(body.begin() + 34, body.begin() + 40), "Player");
  EXPECT_TRUE(kelvo::ed25519::verify(key, server.nonce(), hello->signature));
  EXPECT_EQ(quic::Bytes(body.end() - 3, body.end()), (quic::Bytes{0, 0, 0}));

  auto joined = net.next();
  ASSERT_TRUE(joined);
  auto* j = std::get_if<net::NetEvent::Joined>(&joined->v);
  ASSERT_TRUE(j);
  EXPECT_EQ(j->welcome, welcome());

  protocol::ChatRecord line{};
  line.seq = 5;
  line.from_name = "ann";
  line.text = "ciao";
  ASSERT_TRUE(server.write(*peer, frame_body(ServerMsg::Clock{10.0, 60.0})));
  ASSERT_TRUE(server.write(*peer, quic::Bytes{99, 1, 2}));
  // The server's balance record (one value off the defaults) is installed,
  // not forwarded.
  const auto tuned = balance::Balance::set_path(balance::Balance::defaults(), "work.chop_secs", "180").value();
  ASSERT_TRUE(server.write(*peer, frame_body(ServerMsg::Balance{balance::Balance::to_pretty_json(tuned)})));
  ASSERT_TRUE(server.write(*peer, frame_body(ServerMsg::Chat{line})));
  auto clock = net.next();
  ASSERT_TRUE(clock);
  EXPECT_EQ(std::get<net::NetEvent::Server>(clock->v).msg, ServerMsg(ServerMsg::Clock{10.0, 60.0}));
  auto chat = net.next();
  ASSERT_TRUE(chat);
  EXPECT_EQ(std::get<net::NetEvent::Server>(chat->v).msg, ServerMsg(ServerMsg::Chat{line}));
  EXPECT_EQ(balance::balance_current(), tuned);
  tuning::adopt_server_balance(balance::Balance::defaults());

  const ClientMsg order = ClientMsg::StopUnits{{1, 2, 3}};
  net.send(NetCommand{NetCommand::Send{order}});
  EXPECT_EQ(server.read(*peer), client_body(order));

  net.send(NetCommand{NetCommand::Disconnect{}});
  EXPECT_EQ(server.read(*peer), (quic::Bytes{13}));
  EXPECT_FALSE(server.read(*peer));  // the client finished its side
  EXPECT_EQ(next_text(net), "disconnected: chiuso");
  EXPECT_EQ(next_text(net, 300ms), "(nothing)");
}

TEST(Session, HelloCarriesPasswordSpectateAndToken) {
  GameServer server;
  NetThread net;
  net.send(NetCommand{NetCommand::Connect{"Zoë", "pw", "tok", server.addr(), true}});
  auto peer = server.accept();
  ASSERT_TRUE(peer);
  auto hello = server.join(*peer, protocol::JoinReply{welcome()});
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->version, 10u);
  EXPECT_EQ(hello->name, "Zoë");
  EXPECT_EQ(hello->password, "pw");
  EXPECT_TRUE(hello->spectator);
  EXPECT_EQ(hello->token, "tok");
  const quic::Bytes& body = server.last_hello_body();
  const std::size_t after_signature = 1 + 32 + 1 + std::string("Zoë").size() + 64;
  EXPECT_EQ(body[after_signature], 1);
  EXPECT_EQ(body[after_signature + 1], 2);
  EXPECT_EQ(next_text(net), "joined");
}

// A kick keeps its reason: "espulso: ..." first, then the closed stream.
TEST(Session, Kick) {
  GameServer server;
  NetThread net;
  auto peer = joined_session(server, net);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(server.write(*peer, frame_body(ServerMsg::Kicked{"troppo rumore"})));
  peer->conn.close(3, "espulso");
  EXPECT_EQ(next_text(net), "disconnected: espulso: troppo rumore");
  EXPECT_EQ(next_text(net), "disconnected: stream chiuso");
}

// A server that closed while every packet was lost, and has forgotten the
// session since, answers the client's next message with a stateless reset:
// the session ends at once, as a closed stream, not at the idle timeout.
TEST(Session, EndsAtOnceWhenTheServerHasForgottenIt) {
  auto entered = kelvo::testing::LossyNetwork::enter(0);
  if (!entered) GTEST_SKIP() << "no lossy network namespace: " << entered.error();
  kelvo::testing::LossyNetwork& lossy = **entered;
  GameServer server;
  NetThread net;
  auto peer = joined_session(server, net);
  ASSERT_TRUE(peer);
  ASSERT_TRUE(lossy.set_loss(100).has_value());
  peer->conn.close(5, "perso");
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (server.routes() != 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(server.routes(), 0u);
  ASSERT_TRUE(lossy.set_loss(0).has_value());
  EXPECT_EQ(next_text(net, 200ms), "(nothing)");  // the client has heard nothing
  net.send(NetCommand{NetCommand::Send{ClientMsg::Ping{1}}});
  EXPECT_EQ(next_text(net, 2s), "disconnected: stream chiuso");
}

// A session the server ends itself shows the player the close's reason,
// as a kick does; a close without a reason is just the closed stream.
TEST(Session, ServerCloseReasons) {
  struct Case {
    std::uint64_t code;
    std::string reason;
    std::string event;
  };
  const Case cases[] = {
      {1, "client troppo lento (coda piena)", "disconnected: client troppo lento (coda piena)"},
      {1, "client troppo lento (invio scaduto)", "disconnected: client troppo lento (invio scaduto)"},
      {2, "sessione ripresa da un altro dispositivo", "disconnected: sessione ripresa da un altro dispositivo"},
      {4, "invio al client non riuscito: stream chiuso", "disconnected: invio al client non riuscito: stream chiuso"},
      {4, "", "disconnected: stream chiuso"},
      {0, "bye", "disconnected: stream chiuso"},
  };
  GameServer server;
  NetThread net;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    auto peer = joined_session(server, net);
    ASSERT_TRUE(peer);
    peer->conn.close(c.code, c.reason);
    EXPECT_EQ(next_text(net), c.event);
  }
}

// A server that closes while the join is under way (too many joins waiting,
// a hello come too late) shows its reason too, not the failed read.
TEST(Session, AReasonGivenBeforeTheWelcomeReachesThePlayer) {
  GameServer server;
  NetThread net;
  for (const char* reason : {"server occupato (troppe connessioni in attesa)", "hello non ricevuto in tempo"}) {
    SCOPED_TRACE(reason);
    net.connect(server.addr());
    auto peer = server.accept();
    ASSERT_TRUE(peer);
    peer->conn.close(6, reason);
    EXPECT_EQ(next_text(net), std::string("disconnected: ") + reason);
  }
}

// Refusals end the session without a Disconnected; undecodable replies end
// it with the decoder's text; the thread then takes the next Connect.
TEST(Session, JoinOutcomes) {
  struct Case {
    const char* name;
    quic::Bytes reply;
    std::uint32_t challenge_version = protocol::PROTOCOL_VERSION;
    std::string event;
  };
  protocol::Welcome bad_role = welcome();
  quic::Bytes role4 = codec::to_bytes(protocol::JoinReply{bad_role});
  role4.back() = 4;
  const std::vector<Case> cases = {
      {"version mismatch", codec::to_bytes(protocol::JoinReply{protocol::JoinRejection{
                               protocol::JoinRejection::VersionMismatch{11}}}),
       11, "rejected: versione protocollo incompatibile (server: 11)"},
      {"banned", codec::to_bytes(protocol::JoinReply{protocol::JoinRejection{protocol::JoinRejection::Banned{
                     "spam", calendar::CIVIL_DAY_SECS}}}),
       protocol::PROTOCOL_VERSION, "rejected: account sospeso (fino a 1970-01-02 00:00 UTC): spam"},
      {"reply index 2", quic::Bytes{2}, protocol::PROTOCOL_VERSION, "disconnected: "},
      {"role 4", role4, protocol::PROTOCOL_VERSION, "disconnected: "},
  };
  GameServer server;
  NetThread net;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    net.connect(server.addr());
    auto peer = server.accept();
    ASSERT_TRUE(peer);
    protocol::Challenge challenge{c.challenge_version, server.nonce()};
    ASSERT_TRUE(server.write(*peer, codec::to_bytes(challenge)));
    auto hello = server.read(*peer);
    ASSERT_TRUE(hello);
    EXPECT_EQ((*hello)[0], 0x0A);
    ASSERT_TRUE(server.write(*peer, c.reply));
    std::string got = next_text(net);
    EXPECT_TRUE(got.starts_with(c.event)) << got;
    if (got.starts_with("disconnected")) EXPECT_GT(got.size(), c.event.size());
    EXPECT_EQ(next_text(net, 200ms), "(nothing)");
  }
}

TEST(Session, FrameLimits) {
  GameServer server;
  NetThread net;
  auto length = [](std::uint32_t n) {
    return quic::Bytes{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                       static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
  };
  // During the handshake: the announced length is named.
  {
    net.connect(server.addr());
    auto peer = server.accept();
    ASSERT_TRUE(peer);
    ASSERT_TRUE(server.write_raw(*peer, length(1'048'577)));
    EXPECT_EQ(next_text(net), "disconnected: frame troppo grande: 1048577");
  }
  // In the loop: a frame of exactly 1 MiB is read (and, not decodable,
  // skipped); one byte more ends the session.
  auto peer = joined_session(server, net);
  ASSERT_TRUE(peer);
  quic::Bytes big(1'048'576, 0xFF);
  ASSERT_TRUE(server.write(*peer, big));
  ASSERT_TRUE(server.write(*peer, frame_body(ServerMsg::Clock{1.0, 1.0})));
  EXPECT_EQ(next_text(net), "server 0");
  ASSERT_TRUE(server.write_raw(*peer, length(1'048'577)));
  EXPECT_EQ(next_text(net), "disconnected: stream chiuso");
}

// What each command does while no session runs and while one does.
TEST(Session, CommandsByState) {
  GameServer server;
  GameServer other;
  NetThread net;
  // Idle: Send and Disconnect do nothing.
  net.send(NetCommand{NetCommand::Send{ClientMsg::Leave{}}});
  net.send(NetCommand{NetCommand::Disconnect{}});
  auto peer = joined_session(server, net);
  ASSERT_TRUE(peer);

  // In session: Connect and PingServers are dropped; the session goes on.
  net.connect(other.addr());
  net.send(NetCommand{NetCommand::PingServers{{other.addr()}}});
  const ClientMsg order = ClientMsg::Demolish{7};
  net.send(NetCommand{NetCommand::Send{order}});
  EXPECT_EQ(server.read(*peer), client_body(order));
  net.send(NetCommand{NetCommand::Disconnect{}});
  EXPECT_EQ(next_text(net), "disconnected: chiuso");

  // Idle again: the same ping list is measured now.
  net.send(NetCommand{NetCommand::PingServers{{other.addr()}}});
  auto ping = net.next();
  ASSERT_TRUE(ping);
  auto* p = std::get_if<net::NetEvent::Ping>(&ping->v);
  ASSERT_TRUE(p) << net_test::describe(*ping);
  EXPECT_EQ(p->addr, other.addr());
  EXPECT_EQ(next_text(net, 300ms), "(nothing)");
}

// The queue closing in a session: the leave message goes out, the thread ends.
TEST(Session, QueueClosedInSession) {
  GameServer server;
  NetThread net;
  auto peer = joined_session(server, net);
  ASSERT_TRUE(peer);
  net.stop();
  EXPECT_EQ(server.read(*peer), (quic::Bytes{13}));
}

TEST(Session, NothingListens) {
  net::NetOptions options = net_test::fast_options();
  options.transport.idle_timeout = 300ms;
  NetThread net(options);
  // A port where nothing answers: bind one and leave it silent.
  asio::io_context io;
  asio::ip::udp::socket silent(io, net_test::loopback(0));
  net.connect(silent.local_endpoint());
  EXPECT_EQ(next_text(net), "disconnected: handshake QUIC");
}

// A server that does not speak "kelvo/1" is refused in the handshake.
TEST(Session, OtherApplicationProtocol) {
  quic::TransportOptions options = net_test::fast_transport();
  options.alpn = "other/1";
  GameServer server(options);
  NetThread net;
  net.connect(server.addr());
  EXPECT_EQ(next_text(net), "disconnected: handshake QUIC");
}

TEST(Pings, LiveAndSilentServers) {
  GameServer server;
  NetThread net;
  asio::io_context io;
  asio::ip::udp::socket silent(io, net_test::loopback(0));
  net.send(NetCommand{NetCommand::PingServers{{silent.local_endpoint(), server.addr()}}});
  auto ping = net.next();
  ASSERT_TRUE(ping);
  auto* p = std::get_if<net::NetEvent::Ping>(&ping->v);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->addr, server.addr());
  EXPECT_LT(p->rtt_ms, 1000u);
  // The silent one never reports (its wait is 1 s here).
  EXPECT_EQ(next_text(net, 2s), "(nothing)");
  net.send(NetCommand{NetCommand::PingServers{{}}});
  EXPECT_EQ(next_text(net, 100ms), "(nothing)");
}

TEST(Pings, RoundTripInWholeMilliseconds) {
  using std::chrono::nanoseconds;
  EXPECT_EQ(net::client::rtt_millis(nanoseconds(2'999'900)), 2u);
  EXPECT_EQ(net::client::rtt_millis(nanoseconds(0)), 0u);
  EXPECT_EQ(net::client::rtt_millis(std::chrono::hours(24 * 365 * 200)), 4'294'967'295u);
}

TEST(NetThread, EndpointThatCannotBind) {
  net::NetOptions options = net_test::fast_options();
  options.bind = net::SocketAddr(asio::ip::make_address_v4("192.0.2.1"), 0);  // not ours
  NetThread net(options);
  EXPECT_EQ(next_text(net), "disconnected: init rete: bind client");
  net.connect(net_test::loopback(9));
  EXPECT_EQ(next_text(net, 200ms), "(nothing)");
}

}  // namespace
