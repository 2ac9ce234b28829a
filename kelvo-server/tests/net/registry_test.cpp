// The account registry client against a fake registry on loopback, and the
// administrators' ban and unban through it: done, refused, silent, and the
// kick of a banned player who is connected.

#include <gtest/gtest.h>

#include <atomic>

#include "kelvo/protocol/handshake.hpp"
#include "kelvo/rt/test_fixture.hpp"
#include "kelvo/server/accounts/registry.hpp"
#include "kelvo/server/admin/admin.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "kelvo/testing/loopback_http_server.hpp"
#include "kelvo/testing/quic.hpp"

namespace {

using namespace std::chrono_literals;
using accounts::RegistryConfig;
using kelvo::testing::HttpReply;
using kelvo::testing::HttpRequestSeen;
using kelvo::testing::LoopbackHttpServer;
using Net = rt::testing::RuntimeTest;
using protocol::Role;

// A registry that answers every request with the reply set last.
struct FakeRegistry {
  // The mutex and the reply are declared ahead of the server, so they are built before its handler
  // can run and destroyed after the server is gone. The handler captures this and uses both.
  std::mutex mu;
  HttpReply next{200, {}, "{}", {}, std::nullopt};
  // The reply is copied out under the lock. A delay travels inside the reply as data, so a test
  // can set the next reply while a slow one is still being served.
  LoopbackHttpServer server{[this](const HttpRequestSeen&) {
    std::lock_guard lock(mu);
    return next;
  }};

  // Replaces the whole reply, so nothing carries over from an earlier call: after answer("{}",
  // 503), a plain answer("{}") is back to status 200 with no delay and an empty last field.
  void answer(std::string body, int status = 200, std::chrono::milliseconds delay = 0ms) {
    std::lock_guard lock(mu);
    next = HttpReply{status, {}, std::move(body), delay, std::nullopt};
  }
  RegistryConfig config() const { return RegistryConfig{server.url(), "sekret"}; }
};

// Being banned or invalid is an outcome, not an error. The first table therefore expects a value
// for every reply, and the second expects an error for every reply.
TEST(Registry, VerifyReadsTheReply) {
  FakeRegistry fake;
  struct Case {
    std::string reply;
    accounts::VerifyOutcome outcome;
  };
  using accounts::Banned;
  using accounts::Invalid;
  using accounts::Valid;
  // The user id is trimmed but the username keeps its spaces. A role is trimmed and matched
  // without regard to case, and an unknown or non-string one falls back to User. A true "valid"
  // wins over "banned", while the string "true" does not count as true. An empty reason counts as
  // none, and so does an expiry that is negative or not written as an integer: 1e3 is dropped
  // although its value is whole.
  const Case cases[] = {
      {R"({"valid":true,"userId":" 42 ","username":"Ann"})", Valid{"42", "Ann", Role::User}},
      {R"({"valid":true,"userId":"7","username":" Bo ","role":" Admin "})", Valid{"7", " Bo ", Role::Admin}},
      {R"({"valid":true,"userId":"7","username":"x","role":"sUpErAdMiN"})", Valid{"7", "x", Role::Superadmin}},
      {R"({"valid":true,"userId":"7","username":"x","role":"boss"})", Valid{"7", "x", Role::User}},
      {R"({"valid":true,"userId":"7","username":"x","role":3,"banned":true})", Valid{"7", "x", Role::User}},
      {R"({"valid":false,"banned":true,"banReason":"","banExpires":-5})", Banned{}},
      {R"({"banned":true,"banReason":"spam","banExpires":1700000000})", Banned{"spam", 1'700'000'000}},
      {R"({"banned":true,"banExpires":1.5})", Banned{}},
      {R"({"banned":true,"banExpires":1e3})", Banned{}},
      {R"({"valid":"true"})", Invalid{}},
      {R"({})", Invalid{}},
      {R"([true])", Invalid{}},
      // Nested 128 levels deep: still a reply (and no object).
      {std::string(128, '[') + std::string(128, ']'), Invalid{}},
  };
  for (const Case& c : cases) {
    fake.answer(c.reply);
    auto got = accounts::verify(fake.config(), "tok");
    ASSERT_TRUE(got.has_value()) << c.reply << ": " << got.error().chain();
    EXPECT_EQ(*got, c.outcome) << c.reply;
  }

  // What was sent: one POST to the path with the key, the agent and the body.
  const HttpRequestSeen seen = fake.server.requests().back();
  // The requests of the loop differ in nothing but the reply they got, so looking at the last one
  // is enough.
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/api/players/verify");
  EXPECT_EQ(seen.header("authorization"), "Bearer sekret");
  EXPECT_EQ(seen.header("user-agent"), "kelvo-server/0.1.0");
  EXPECT_EQ(seen.header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(seen.body, R"({"token":"tok"})");

  struct Failing {
    std::string reply;
    int status;
    // The outermost message alone, as message() gives it. The causes beneath it, such as the
    // address and the status code, show up in chain().
    std::string error;
  };
  // One level deeper than the 128 accepted in the table above, so the two cases together pin the
  // nesting limit from both sides.
  std::string deep(129, '[');
  deep += std::string(129, ']');
  // An id of blanks is empty once trimmed, so it counts as missing. The message quotes the reply
  // as parsed and written again, which is why its keys come out in alphabetical order rather than
  // as sent. A second value after the first, as in "{} {}", makes the whole body unreadable. The
  // blank body is 10 MiB plus one byte (10 * 1024 * 1024 + 1).
  const Failing failing[] = {
      {R"({"valid":true,"userId":"   ","username":"Ann"})", 200,
       R"(token valido ma senza userId: {"userId":"   ","username":"Ann","valid":true})"},
      {R"({"valid":true,"userId":"4"})", 200, R"(token valido ma senza username: {"userId":"4","valid":true})"},
      {"{}", 401, "POST /api/players/verify"},
      {"{}", 500, "POST /api/players/verify"},
      // A redirect is not followed and its body is not read.
      {R"({"valid":true,"userId":"7","username":"x"})", 302, "POST /api/players/verify"},
      {R"({"valid":true,"userId":"7","username":"x"})", 307, "POST /api/players/verify"},
      {"<html>", 200, "risposta non JSON"},
      {"{} {}", 200, "risposta non JSON"},
      {deep, 200, "risposta non JSON"},
      {std::string(10'485'761, ' '), 200, "risposta non JSON"},
  };
  for (const Failing& f : failing) {
    fake.answer(f.reply, f.status);
    auto got = accounts::verify(fake.config(), "tok");
    // Cut to 40 characters because one of the replies is over ten million characters long.
    ASSERT_FALSE(got.has_value()) << f.reply.substr(0, 40);
    EXPECT_EQ(got.error().message(), f.error);
  }

  // An error status whose body trickles in is classified by its status, not
  // left to time out.
  {
    // The reply is written directly, under the handler's lock, because answer() leaves the last
    // field empty and this case needs it set.
    std::lock_guard lock(fake.mu);
    fake.next = HttpReply{401, {}, std::string(1000, ' '), 0ms, std::size_t{1}};
  }
  auto slow = accounts::verify(fake.config(), "tok");
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error().chain(), "POST /api/players/verify: " + fake.server.url("/api/players/verify") + ": status code 401")
      << slow.error().chain();

  // Behind the handshake's interface: a registry that fails is a failure verdict.
  accounts::HttpRegistry registry(fake.config());
  fake.answer(R"({"valid":true,"userId":" 42 ","username":"Ann","role":"gm"})");
  auto verdict = registry.verify_token("tok", {});
  // This has to stop the test on the wrong alternative, since the std::get calls below would
  // throw.
  ASSERT_TRUE(std::holds_alternative<protocol::RegistryAccount>(verdict));
  EXPECT_EQ(std::get<protocol::RegistryAccount>(verdict).user_id, "42");
  EXPECT_EQ(std::get<protocol::RegistryAccount>(verdict).role, Role::Gm);
  fake.answer("{}", 503);
  // The same registry object is asked about the same token again and must give the new answer, so
  // a verdict kept from the first call would fail here.
  verdict = registry.verify_token("tok", {});
  EXPECT_EQ(std::get<protocol::RegistryFailure>(verdict).text, "POST /api/players/verify");
}

TEST(Registry, BanAndUnbanAnswers) {
  FakeRegistry fake;
  struct Case {
    std::string reply;
    accounts::RegistryOutcome answer;
  };
  // An expiry of 0 is a real moment and prints as the start of 1970, while a missing or negative
  // one means a ban without end. The name comes from the reply when it has one, otherwise from the
  // request: "BOB" against "bob". Anything but a boolean true in "ok" is a refusal, and an empty
  // error text gives way to the default one.
  const Case cases[] = {
      {R"({"ok":true,"banExpires":0})", accounts::Done{"bob sospeso fino a 1970-01-01 00:00 UTC"}},
      {R"({"ok":true,"username":"BOB"})", accounts::Done{"BOB sospeso definitivamente"}},
      {R"({"ok":true,"banExpires":-1})", accounts::Done{"bob sospeso definitivamente"}},
      {R"({"ok":false})", accounts::Refused{"il registro ha rifiutato l'operazione"}},
      {R"({"ok":"true","error":""})", accounts::Refused{"il registro ha rifiutato l'operazione"}},
      {R"({"ok":false,"error":"utente sconosciuto"})", accounts::Refused{"utente sconosciuto"}},
      {R"([])", accounts::Refused{"il registro ha rifiutato l'operazione"}},
  };
  for (const Case& c : cases) {
    fake.answer(c.reply);
    auto got = accounts::ban(fake.config(), "bob", 7.0, std::nullopt, "boss");
    ASSERT_TRUE(got.has_value()) << c.reply;
    EXPECT_EQ(*got, c.answer) << c.reply;
  }
  // An absent reason is sent as an empty string, while absent days, in the second request below,
  // are sent as null. The number keeps its fraction, 7.0 and not 7.
  EXPECT_EQ(fake.server.requests().back().body, R"({"by":"boss","days":7.0,"reason":"","username":"bob"})");
  EXPECT_EQ(fake.server.requests().back().target, "/api/players/ban");
  fake.answer(R"({"ok":true})");
  ASSERT_TRUE(accounts::ban(fake.config(), "bob", std::nullopt, "spam", "boss"));
  EXPECT_EQ(fake.server.requests().back().body, R"({"by":"boss","days":null,"reason":"spam","username":"bob"})");

  fake.answer(R"({"ok":true,"username":"Bob"})");
  EXPECT_EQ(accounts::unban(fake.config(), "bob").value(),
            accounts::RegistryOutcome(accounts::Done{"Bob non è più sospeso (dovrà rifare l'accesso)"}));
  // Unlike a ban, the request does not say who asked for it.
  EXPECT_EQ(fake.server.requests().back().body, R"({"username":"bob"})");
  EXPECT_EQ(fake.server.requests().back().target, "/api/players/unban");
  fake.answer("{}", 404);
  EXPECT_EQ(accounts::unban(fake.config(), "bob").error().message(), "POST /api/players/unban");
}

TEST(Registry, TheKeyNeverTravelsInTheClearOrBreaksTheRequest) {
  FakeRegistry fake;
  for (const char* base : {"http://example.com", "http://10.0.0.1:8080/reg", "ftp://127.0.0.1", "registry"}) {
    EXPECT_FALSE(accounts::check_base(base)) << base;
    auto got = accounts::verify(RegistryConfig{base, "sekret"}, "tok");
    ASSERT_FALSE(got) << base;
    EXPECT_EQ(got.error().message(), "POST /api/players/verify");
  }
  // https may go to any of these hosts, while http passes for loopback alone, whether given as an
  // IPv4 address, a name or a bracketed IPv6 address.
  for (const char* base : {"https://registry.example.com/v1", "http://127.0.0.1:9", "http://localhost", "http://[::1]:80"}) {
    EXPECT_TRUE(accounts::check_base(base)) << base;
  }
  EXPECT_FALSE(accounts::set_registry(RegistryConfig{"http://example.com", "k"}));
  // A refused configuration must not be stored. The check relies on nothing else in this process
  // having set a registry before.
  EXPECT_EQ(accounts::registry(), nullptr);
  // A key holding a line break never reaches the wire.
  fake.answer("{}");
  // Inside a header value the line break would end the header and start another, so the call has
  // to fail before anything is sent.
  EXPECT_FALSE(accounts::verify(RegistryConfig{fake.server.url(), "k\r\nx-evil: 1"}, "tok"));
  EXPECT_EQ(fake.server.request_count(), 0u);
}

// ---- the ban commands through the fake registry ---------------------------

struct Admins : Net {
  FakeRegistry fake;
  std::shared_ptr<server::SharedWorld> world = std::make_shared<server::SharedWorld>(server::World{server::WorldSettings{}});
  admin::Context ctx;
  std::shared_ptr<server::OutboxReceiver> boss_queue;

  void SetUp() override {
    // The base goes first because it sets up rt_, whose raw pointer the context takes below.
    Net::SetUp();
    ctx.world = world;
    ctx.runtime = rt_.get();
    ctx.registry = fake.config();
    auto& boss = world->world.sessions.add(id(1));
    boss.name = "boss";
    boss.role = Role::Admin;
    // The boss has no connection and no sender task. Keeping a share of the receiver lets the test
    // read the queue itself.
    boss_queue = boss.outbox.receiver;
  }
  static protocol::PlayerId id(std::uint8_t b) {
    protocol::PlayerId p{};
    p[0] = b;
    return p;
  }
  // Waits for the boss's next console reply (the tasks answer later).
  std::string next_reply() {
    // The long limit matters only when a reply never comes. The text returned then matches no
    // expected reply, so the test fails instead of hanging.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < until) {
      // Other messages, such as notices, are taken off the queue and lost. Messages behind the
      // first console reply stay for the next call.
      while (auto m = boss_queue->try_recv()) {
        if (auto* r = std::get_if<protocol::ServerMsg::ConsoleReply>(&m->msg)) return r->text;
      }
      std::this_thread::sleep_for(2ms);
    }
    return "(no reply)";
  }
};

TEST_F(Admins, BanOfAConnectedPlayerKicksItWithCode3) {
  // A real connection for the player to be banned.
  auto endpoint = quic::make_endpoint(ex(), kelvo::testing::loopback(), kelvo::testing::quic_test_options());
  ASSERT_TRUE(endpoint);
  auto client = quic::ClientEndpoint::bind(ex(), quic::udp::endpoint(quic::udp::v4(), 0), kelvo::testing::quic_test_options());
  ASSERT_TRUE(client);
  // The coroutine lambdas here capture nothing and take their arguments by value. Parameters are
  // moved into the coroutine's frame, whereas captures would stay in the lambda object.
  auto accept = [](quic::ServerEndpoint ep) -> asio::awaitable<std::optional<quic::Connection>> {
    auto conn = co_await ep.accept();
    if (conn) (void)co_await conn->handshake();
    co_return conn;
  };
  auto connect = [](quic::ClientEndpoint cl, quic::udp::endpoint addr) -> asio::awaitable<kelvo::Result<quic::Connection>> {
    co_return co_await cl.connect(addr);
  };
  // Both sides run together, since neither the accept nor the connect can finish without the
  // other.
  auto [served, connected] =
      run(rt::testing::both(accept(*endpoint), connect(*client, kelvo::testing::loopback(endpoint->local_addr().port()))));
  ASSERT_TRUE(served && connected);
  world->with([&](server::World& w) {
    auto& bob = w.sessions.add(id(2));
    bob.name = "Bob";
    bob.connection = *served;
    w.chat_state.roster[id(2)] = server::PlayerMeta{"Bob", 0.0, 1'000};
    // A fixed clock makes the roster time below exact. It starts at 1000 and must end at this
    // value.
    w.wall_clock = [] { return std::uint64_t{1'741'348'800}; };
  });

  fake.answer(R"({"ok":true,"banExpires":1741348800})");
  admin::dispatch(ctx, id(1), protocol::AdminCommand::Ban{"BOB", 7.0, std::nullopt});
  // The session is named "Bob" and the ban says "BOB", so the match ignores case. The reply
  // carries no username, so the name appears as the administrator typed it.
  EXPECT_EQ(next_reply(), "BOB sospeso fino a 2025-03-07 12:00 UTC");
  auto close = [](quic::Connection c) -> asio::awaitable<quic::CloseInfo> { co_return co_await c.closed(); };
  const quic::CloseInfo info = run(close(*connected));
  EXPECT_EQ(info.kind, quic::CloseInfo::Kind::Application);
  EXPECT_EQ(info.code, 3u);
  EXPECT_EQ(info.reason, "account sospeso: nessun motivo indicato");
  EXPECT_FALSE(world->with([&](server::World& w) { return w.sessions.contains(id(2)); }));
  // The ban ended Bob's session: the roster has him leave now.
  EXPECT_EQ(world->with([&](server::World& w) { return w.chat_state.roster.at(id(2)).last_seen_unix; }),
            1'741'348'800u);
  EXPECT_EQ(fake.server.requests().back().body, R"({"by":"boss","days":7.0,"reason":"","username":"BOB"})");
}

TEST_F(Admins, RefusalSilenceAndNoRegistry) {
  kelvo::testing::LogCapture log("kelvo_server::admin");
  auto& seen = world->world.sessions.add(id(3));
  seen.name = "eve";
  auto eve = seen.outbox.receiver;

  // An offline player: nobody kicked, the notice and the registry's text.
  fake.answer(R"({"ok":true})");
  admin::dispatch(ctx, id(1), protocol::AdminCommand::Ban{"Zed", std::nullopt, "spam"});
  // Waiting here also orders the test: the drain below does not wait, so Eve's notice must be
  // queued by the time the boss has the reply.
  EXPECT_EQ(next_reply(), "Zed sospeso definitivamente");
  bool noticed = false;
  while (auto m = eve->try_recv()) {
    if (auto* n = std::get_if<protocol::ServerMsg::Notice>(&m->msg)) noticed = noticed || n->text == "Zed è stato sospeso";
  }
  EXPECT_TRUE(noticed);

  fake.answer(R"({"ok":false,"error":"utente sconosciuto"})");
  admin::dispatch(ctx, id(1), protocol::AdminCommand::Ban{"Zed", std::nullopt, std::nullopt});
  EXPECT_EQ(next_reply(), "ban non riuscito: utente sconosciuto");
  admin::dispatch(ctx, id(1), protocol::AdminCommand::Unban{"Zed"});
  EXPECT_EQ(next_reply(), "revoca non riuscita: utente sconosciuto");

  // A registry slower than the bound: the administrator is told to try again.
  ctx.registry_limit = 300ms;
  fake.answer(R"({"ok":true})", 200, 5s);
  admin::dispatch(ctx, id(1), protocol::AdminCommand::Ban{"Zed", std::nullopt, std::nullopt});
  EXPECT_EQ(next_reply(), "il registro degli account non risponde: riprova");
  EXPECT_TRUE(log.contains("ban di Zed non riuscito: ban scaduta"));
  admin::dispatch(ctx, id(1), protocol::AdminCommand::Unban{"Zed"});
  EXPECT_EQ(next_reply(), "il registro degli account non risponde: riprova");
  EXPECT_TRUE(log.contains("unban di Zed non riuscito: unban scaduta"));
  fake.answer("{}", 500);
  admin::dispatch(ctx, id(1), protocol::AdminCommand::Unban{"Zed"});
  // The administrator reads the same text for a timeout and for an error status. The log line is
  // what tells the two apart.
  EXPECT_EQ(next_reply(), "il registro degli account non risponde: riprova");
  EXPECT_TRUE(log.contains("unban di Zed non riuscito: POST /api/players/unban"));

  // Not connected to a registry: nothing is asked.
  const std::size_t asked = fake.server.request_count();
  ctx.registry.reset();
  admin::dispatch(ctx, id(1), protocol::AdminCommand::Ban{"Zed", std::nullopt, std::nullopt});
  EXPECT_EQ(next_reply(), "ban non riuscito: questo server non è collegato al registro degli account");
  admin::dispatch(ctx, id(1), protocol::AdminCommand::Unban{"Zed"});
  EXPECT_EQ(next_reply(), "revoca non riuscita: questo server non è collegato al registro degli account");
  // The fake has already served the requests above, so the count is compared with the one taken
  // just before and not with zero.
  EXPECT_EQ(fake.server.request_count(), asked);
}

}  // namespace
