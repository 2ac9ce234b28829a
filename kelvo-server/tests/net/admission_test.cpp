// Admission end to end: every refusal of the join with the text the client
// shows, and who passes the tests that come before capacity.

#include <condition_variable>
#include <mutex>

#include "kelvo/base/codec.hpp"
#include "kelvo/server/net/connection.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "server_fixture.hpp"

namespace server_test {
namespace {

using protocol::JoinRejection;
using R = JoinRejection;

// The account registry as the tests script it.
class FakeRegistry final : public server::net::AccountRegistry {
 public:
  protocol::TokenVerdict verdict = protocol::RegistryAccount{"user-7", "Giulia", protocol::Role::User};
  int asked = 0;

  protocol::TokenVerdict verify_token(const std::string&, std::stop_token) override {
    std::lock_guard lock(mu_);
    ++asked;
    return verdict;
  }
  void set(protocol::TokenVerdict v) {
    std::lock_guard lock(mu_);
    verdict = std::move(v);
  }
  int asked_count() {
    std::lock_guard lock(mu_);
    return asked;
  }

 private:
  std::mutex mu_;
};

// A hand-made hello after the real challenge; the reply's text.
template <class Make>
std::string raw_outcome(TestClient& c, Make make) {
  auto challenge_body = c.read_frame();
  if (!challenge_body) return "error: " + challenge_body.error().chain();
  auto challenge = codec::from_bytes<protocol::Challenge>(*challenge_body);
  if (!challenge) return "error: " + challenge.error().chain();
  const protocol::Hello hello = make(challenge->nonce);
  if (auto w = c.write_frame(codec::to_bytes(hello)); !w) return "error: " + w.error().chain();
  auto reply_body = c.read_frame();
  if (!reply_body) return "no reply: " + reply_body.error().chain();
  auto reply = codec::from_bytes<protocol::JoinReply>(*reply_body);
  if (!reply) return "error: " + reply.error().chain();
  if (reply->is_welcome()) return "welcome";
  return protocol::join_rejection_text(std::get<JoinRejection>(reply->value));
}

using kelvo::testing::signed_hello;

TEST_F(ServerTest, RefusalsWithoutRegistry) {
  start();
  kelvo::testing::LogCapture log("kelvo_server", spdlog::level::debug);
  TestClient owner = connect();
  ASSERT_TRUE(owner.join_welcome(join_as(1, "Owner")).has_value());

  {
    TestClient c = connect();
    EXPECT_EQ(raw_outcome(c, [](const protocol::Nonce& n) {
                protocol::Hello h = signed_hello(5, n);
                h.version = 9;
                return h;
              }),
              "versione protocollo incompatibile (server: 10)");
  }
  {
    TestClient c = connect();
    EXPECT_EQ(raw_outcome(c, [](const protocol::Nonce& n) {
                protocol::Nonce other = n;
                other[31] ^= 0x80;
                return signed_hello(5, other);
              }),
              "firma non valida");
  }
  {
    // A spectate byte of 2 is no hello: no reply, the connection ends.
    TestClient c = connect();
    ASSERT_TRUE(c.read_frame().has_value());
    codec::Bytes body = codec::to_bytes(signed_hello(5, protocol::Nonce{}));
    body[body.size() - 2] = 2;
    ASSERT_TRUE(c.write_frame(body).has_value());
    EXPECT_FALSE(c.read_frame().has_value());
  }

  // The password: absent, or different only in case.
  with_world([](server::World& w) { w.settings.password = "Segreta"; });
  for (std::optional<std::string> given : {std::optional<std::string>(), std::optional<std::string>("segreta")}) {
    TestClient c = connect();
    JoinRequest r = join_as(5, "P");
    r.password = given;
    EXPECT_EQ(outcome(c, r), "password errata");
  }
  with_world([](server::World& w) { w.settings.password.reset(); });

  // Capacity: a new player is refused; a spectator and a known player are not.
  with_world([](server::World& w) { w.settings.max_players = 1; });
  {
    TestClient c = connect();
    EXPECT_EQ(outcome(c, join_as(5, "New")), "server pieno");
  }
  {
    TestClient c = connect();
    JoinRequest r = join_as(6, "Watcher");
    r.spectator = true;
    EXPECT_EQ(outcome(c, r), "welcome");
  }
  with_world([](server::World& w) { w.player_names[test_identity(7).public_key()] = "Old"; });
  {
    TestClient c = connect();
    EXPECT_EQ(outcome(c, join_as(7, "Old")), "welcome");
  }
  with_world([](server::World& w) { w.settings.max_players = 8; });

  // A started game: new players only with late joins.
  with_world([](server::World& w) { w.started = true; });
  {
    TestClient c = connect();
    EXPECT_EQ(outcome(c, join_as(8, "Late")), "partita già avviata");
  }
  with_world([](server::World& w) { w.settings.late_join = true; });
  {
    TestClient c = connect();
    EXPECT_EQ(outcome(c, join_as(8, "Late")), "welcome");
  }
  with_world([](server::World& w) {
    w.started = false;
    w.settings.late_join = false;
  });

  // Maintenance keeps users out, not the owner.
  with_world([](server::World& w) { w.maintenance = true; });
  {
    TestClient c = connect();
    EXPECT_EQ(outcome(c, join_as(9, "User")), "server in manutenzione, riprova più tardi");
  }
  {
    TestClient c = connect();
    EXPECT_EQ(outcome(c, join_as(1, "Owner")), "welcome");
  }

  // Every refusal left no trace and ended its handler with its text.
  with_world([](server::World& w) {
    EXPECT_FALSE(w.player_names.contains(test_identity(5).public_key()));
    EXPECT_FALSE(w.player_names.contains(test_identity(9).public_key()));
  });
  ASSERT_TRUE(eventually([&] { return log.contains("connessione terminata: auth rifiutata: server pieno"); }));
  EXPECT_TRUE(log.contains("connessione terminata: auth rifiutata: password errata"));
  EXPECT_TRUE(log.contains("connessione terminata: auth rifiutata: firma non valida"));
}

TEST_F(ServerTest, RefusalsWithRegistry) {
  auto registry = std::make_shared<FakeRegistry>();
  server::RunOptions options = test_run_options();
  options.registry = registry;
  options.verify_limit = 2'000ms;
  start(server::in_process_config(), options);

  {
    TestClient c = connect();
    EXPECT_EQ(outcome(c, join_as(1, "NoToken")), "questo server richiede l'accesso");
    TestClient d = connect();
    JoinRequest r = join_as(1, "Empty");
    r.token = "";
    EXPECT_EQ(outcome(d, r), "questo server richiede l'accesso");
    EXPECT_EQ(registry->asked_count(), 0);
  }

  struct Case {
    protocol::TokenVerdict verdict;
    const char* text;
  };
  const Case cases[] = {
      {protocol::TokenRejected{}, "sessione scaduta: rifai l'accesso"},
      {protocol::RegistryFailure{"POST /api/players/verify: 503"}, "il server non riesce a verificare l'accesso, riprova"},
      {protocol::AccountBanned{"spam", 1772355900}, "account sospeso (fino a 2026-03-01 09:05 UTC): spam"},
      {protocol::AccountBanned{"insulti", std::nullopt}, "account sospeso (definitivamente): insulti"},
      {protocol::AccountBanned{"", std::nullopt}, "account sospeso (definitivamente)"},
  };
  for (const Case& k : cases) {
    registry->set(k.verdict);
    TestClient c = connect();
    JoinRequest r = join_as(2, "Signed");
    r.token = "tok";
    EXPECT_EQ(outcome(c, r), k.text);
  }

  // A valid account joins under its derived id and the registry's name, with
  // the registry's role; the account is checked before the version.
  registry->set(protocol::RegistryAccount{"user-42", "Giulia", protocol::Role::Gm});
  {
    TestClient c = connect();
    JoinRequest r = join_as(2, "x");
    r.token = "tok";
    auto w = c.join_welcome(r);
    ASSERT_TRUE(w.has_value()) << w.error().chain();
    EXPECT_EQ(w->player_id, protocol::derive_player_id("user-42"));
    EXPECT_EQ(w->role, protocol::Role::Gm);
    expect_msg<ServerMsg::PlayerList>(c);
    with_world([](server::World& wd) {
      EXPECT_EQ(wd.sessions.at(protocol::derive_player_id("user-42")).name, "Giulia");
    });
  }
  registry->set(protocol::TokenRejected{});
  {
    TestClient c = connect();
    EXPECT_EQ(raw_outcome(c, [](const protocol::Nonce& n) {
                protocol::Hello h = signed_hello(3, n);
                h.version = 9;
                h.token = "tok";
                return h;
              }),
              "sessione scaduta: rifai l'accesso");
  }
}

// Connections that connect and say nothing: each has until the hello's
// deadline (QUIC keeps an idle peer far longer), and while as many as the
// cap wait, a new connection takes the place of the oldest of them, which
// is closed as busy. A player who has joined holds no place.
TEST_F(ServerTest, SilentConnectionsMeetTheHelloDeadlineAndGiveWayToNewcomers) {
  server::RunOptions options = test_run_options();
  options.hello_deadline = 1500ms;
  options.max_handshakes = 2;
  start(server::in_process_config(), options);

  TestClient joined = connect();
  ASSERT_TRUE(joined.join_welcome(join_as(1, "Ada")).has_value());
  TestClient first = connect();  // the challenge came: waiting for a hello
  TestClient second = connect();
  TestClient third = connect();  // takes the first one's place
  const auto busy = first.wait_closed(10s);
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->kind, quic::CloseInfo::Kind::Application);
  EXPECT_EQ(busy->code, server::net::CLOSE_BUSY);
  EXPECT_EQ(busy->reason, server::net::BUSY_REASON);

  for (TestClient* silent : {&second, &third}) {
    const auto closed = silent->wait_closed(10s);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->kind, quic::CloseInfo::Kind::Application);
    EXPECT_EQ(closed->code, server::net::CLOSE_HELLO_LATE);
    EXPECT_EQ(closed->reason, server::net::HELLO_LATE_REASON);
  }
  // Their places are free again; the joined player was never in the way.
  TestClient later = connect();
  EXPECT_TRUE(later.join_welcome(join_as(2, "Bob")).has_value());
  ASSERT_TRUE(joined.send(protocol::ClientMsg::Ping{3}).has_value());
  EXPECT_EQ(expect_msg<ServerMsg::Pong>(joined).nonce, 3u);
}

}  // namespace
}  // namespace server_test
