// The stored token's check and the device-code sign-in against a fake web
// service on loopback; the sign-in's clock is a stand-in whose sleeps return
// at once, so the 300 s deadline costs nothing.

#include <atomic>
#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "kelvo/base/file.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/testing/env.hpp"
#include "kelvo/testing/log_capture.hpp"
#include "kelvo/testing/temp_dir.hpp"
#include "kelvo/testing/threads.hpp"
#include "net/account.hpp"
#include "net/web.hpp"
#include "../support.hpp"
#include "web_service.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using net::LoginEvent;
using net::StoredAccount;
using net_test::HttpReply;
using net_test::HttpRequestSeen;
using net_test::json_reply;
using net_test::WebService;

constexpr std::string_view TARGET = "kelvo_game::net::account";

// A per-user directory of the test's own.
struct UserDir {
  kelvo::testing::TempDir dir{"net-account"};
  kelvo::testing::ScopedEnv xdg{"XDG_CONFIG_HOME", dir.path().string()};
  fs::path account_file() const { return dir / "kelvo" / "kelvo-game" / "account.json"; }
};

// ---- the token check --------------------------------------------------------

// The reply's head and the first bytes of its body, then nothing more.
HttpReply slow_body(HttpReply r) {
  r.stall_after = 1;
  return r;
}

TEST(TokenCheck, Outcomes) {
  struct Case {
    const char* name;
    HttpReply reply;
    std::optional<std::string> username;  // nullopt: signed out
    bool offline;
    bool rewritten;
    std::string log;
  };
  const std::string host(net::service_host());
  std::vector<Case> cases = {
      {"new name", json_reply(R"({"username": "newname"})"), "newname", false, true, ""},
      {"null name", json_reply(R"({"username": null})"), "old", false, false, ""},
      {"empty object", json_reply("{}"), "old", false, false, ""},
      {"same name", json_reply(R"({"username": "old", "id": 4})"), "old", false, false, ""},
      {"401", json_reply("", 401), std::nullopt, false, false,
       "warning [account] la sessione non è più valida: rifai l'accesso\n"},
      {"403", json_reply("", 403), std::nullopt, false, false,
       "warning [account] la sessione non è più valida: rifai l'accesso\n"},
      // The refusal counts at once, however slowly its body would come.
      {"401 with a body that never ends", slow_body(json_reply(std::string(1000, ' '), 401)), std::nullopt, false, false,
       "warning [account] la sessione non è più valida: rifai l'accesso\n"},
      {"404", json_reply("", 404), "old", true, false, "debug [account] " + host + " irraggiungibile: si gioca offline\n"},
      {"500", json_reply("", 500), "old", true, false, "debug [account] " + host + " irraggiungibile: si gioca offline\n"},
      {"not JSON", json_reply("<html>"), "old", true, false,
       "debug [account] " + host + " irraggiungibile: si gioca offline\n"},
      {"redirect loop", net_test::redirect(302, "/api/players/me"), "old", true, false,
       "debug [account] " + host + " irraggiungibile: si gioca offline\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UserDir dir;
    net::Account::save(StoredAccount{"tok-1", "old"});
    const std::string saved = kelvo::read_text_file(dir.account_file()).value();
    WebService service([&](const HttpRequestSeen&) { return c.reply; });

    engine::App app;
    app.add_plugins(net::AccountPlugin{});
    net_test::LogCapture log(TARGET);
    log.logger()->set_level(spdlog::level::debug);
    app.update(16ms);
    EXPECT_TRUE(app.world().resource<net::Account>()->verifying);
    ASSERT_TRUE(net_test::run_until(app, [&] { return !app.world().resource<net::Account>()->verifying; }));
    app.update(16ms);  // the channel's removal is applied
    EXPECT_FALSE(app.world().contains_resource<net::VerifyChannel>());

    auto seen = service.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/api/players/me");
    EXPECT_EQ(seen[0].header("authorization"), "Bearer tok-1");

    const net::Account& a = *app.world().resource<net::Account>();
    EXPECT_EQ(a.offline, c.offline);
    if (c.username) {
      ASSERT_TRUE(a.stored);
      EXPECT_EQ(*a.stored, (StoredAccount{"tok-1", *c.username}));
      auto now = kelvo::read_text_file(dir.account_file()).value();
      EXPECT_EQ(now, c.rewritten ? net::account::to_json(*a.stored) : saved);
    } else {
      EXPECT_FALSE(a.stored);
      EXPECT_FALSE(fs::exists(dir.account_file()));
    }
    EXPECT_EQ(log.text(), c.log);
  }
}

// With no account stored nothing is checked, but the service is asked once,
// without a token, whether it answers at all: a player who never signed in
// (a single-player start) learns as a signed-in one does that multiplayer is
// out of reach.
TEST(TokenCheck, NothingStoredOnlyAsksWhetherTheServiceAnswers) {
  struct Case {
    const char* name;
    std::optional<HttpReply> reply;  // none: nothing listens
    bool offline;
  };
  const Case cases[] = {
      {"a reply", json_reply("{}"), false},
      {"a stranger refused", json_reply("", 401), false},
      {"forbidden", json_reply("", 403), false},
      {"not found", json_reply("", 404), true},
      {"a server error", json_reply("", 500), true},
      {"nothing listening", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UserDir dir;
    std::optional<WebService> service;
    std::optional<kelvo::testing::ScopedEnv> nowhere;
    if (c.reply) {
      service.emplace([&](const HttpRequestSeen&) { return *c.reply; });
    } else {
      nowhere.emplace("KELVO_API_URL", "http://127.0.0.1:9");  // the discard port: refused at once
    }
    engine::App app;
    app.add_plugins(net::AccountPlugin{});
    app.update(16ms);
    ASSERT_TRUE(app.world().contains_resource<net::ProbeChannel>());
    ASSERT_TRUE(net_test::run_until(app, [&] { return !app.world().contains_resource<net::ProbeChannel>(); }));
    const net::Account& a = *app.world().resource<net::Account>();
    EXPECT_FALSE(a.stored);
    EXPECT_FALSE(a.verifying);
    EXPECT_FALSE(app.world().contains_resource<net::VerifyChannel>());
    EXPECT_EQ(a.offline, c.offline);
    EXPECT_FALSE(fs::exists(dir.account_file()));
    if (service) {
      const auto seen = service->requests();
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].target, "/api/players/me");
      EXPECT_FALSE(seen[0].header("authorization")) << "no token to send";
    }
  }
}

// An answer about a token the player no longer holds changes nothing: here
// the player signed out and in again (another token) while the check of the
// old token was under way, and the service then rejects the old token.
TEST(TokenCheck, StaleAnswerIsNotApplied) {
  UserDir dir;
  net::Account::save(StoredAccount{"old-token", "ann"});
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  WebService service([&](const HttpRequestSeen&) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return release; });
    return json_reply("", 401);
  });
  engine::App app;
  app.add_plugins(net::AccountPlugin{});
  app.update(16ms);
  ASSERT_TRUE(app.world().resource<net::Account>()->verifying);
  {
    net::Account& a = *app.world().resource_mut<net::Account>();
    a.sign_out();
    a.stored = StoredAccount{"new-token", "bob"};
    net::Account::save(*a.stored);
  }
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(net_test::run_until(app, [&] { return !app.world().resource<net::Account>()->verifying; }));
  const net::Account& a = *app.world().resource<net::Account>();
  ASSERT_TRUE(a.stored);
  EXPECT_EQ(a.stored->token, "new-token");
  EXPECT_TRUE(fs::exists(dir.account_file()));
}

// ---- the device-code sign-in ------------------------------------------------

// A sign-in clock whose sleeps pass at once, advancing its own time. Its
// state is shared with the worker, which may outlive the test's scope.
class FakeClock {
 public:
  net::account::LoginClock clock() {
    auto s = s_;
    return {[s] {
              std::lock_guard lock(s->mu);
              return s->now;
            },
            [s](std::chrono::seconds d, std::stop_token stop) {
              std::function<void(std::stop_token)> hook;
              {
                std::lock_guard lock(s->mu);
                s->now += d;
                s->sleeps.push_back(d);
                hook = s->on_sleep;
              }
              if (hook) hook(std::move(stop));
            }};
  }
  // Runs in every sleep; a hook that waits must end when the stop is asked,
  // or dropping the worker's owner would wait for ever.
  void on_sleep(std::function<void(std::stop_token)> f) {
    std::lock_guard lock(s_->mu);
    s_->on_sleep = std::move(f);
  }
  std::vector<std::chrono::seconds> sleeps() const {
    std::lock_guard lock(s_->mu);
    return s_->sleeps;
  }
  std::chrono::seconds slept() const {
    std::chrono::seconds total{0};
    for (auto d : sleeps()) total += d;
    return total;
  }

 private:
  struct State {
    std::mutex mu;
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1h;
    std::vector<std::chrono::seconds> sleeps;
    std::function<void(std::stop_token)> on_sleep;
  };
  std::shared_ptr<State> s_ = std::make_shared<State>();
};

// The events of one worker run to its end on this thread.
std::vector<LoginEvent> run_login(FakeClock& clock, std::stop_source cancel = {}) {
  auto [tx, rx] = rt::channel<LoginEvent>();
  net::account::device_login(std::move(tx), cancel.get_token(), clock.clock());
  std::vector<LoginEvent> out;
  while (auto e = rx.try_recv()) out.push_back(std::move(*e));
  return out;
}

std::string describe(const LoginEvent& e) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, LoginEvent::Code>) return "code " + v.user_code + " " + v.verify_url;
        else if constexpr (std::is_same_v<V, LoginEvent::SignedIn>) return "signed in " + v.token + " " + v.username;
        else return "failed " + v.text;
      },
      e.v);
}

std::vector<std::string> describe(const std::vector<LoginEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(describe(e));
  return out;
}

// A service that starts an attempt and answers the polls in turn (the last
// answer repeats).
struct LinkService {
  std::string start = R"({"deviceCode": "dev 1/2", "userCode": "ABCD-EFGH", "verifyUrl": "https://x.invalid/link",
                          "pollIntervalSeconds": 5})";
  std::vector<HttpReply> polls;
  std::atomic<std::size_t> polled{0};
  WebService service{[this](const HttpRequestSeen& r) -> HttpReply {
    if (r.method == "POST" && r.target == "/api/link/start") return json_reply(start);
    if (r.method == "GET" && r.target.starts_with("/api/link/poll?device_code=")) {
      std::size_t i = polled++;
      return polls[std::min(i, polls.size() - 1)];
    }
    return json_reply("", 404);
  }};
};

TEST(DeviceLogin, PendingThenApproved) {
  LinkService link;
  link.polls = {json_reply(R"({"status": "pending"})"), json_reply(R"({"status": "pending", "token": null})"),
                json_reply(R"({"status": "approved", "token": "tok-9", "username": "ann", "extra": 1})")};
  FakeClock clock;
  auto events = run_login(clock);
  EXPECT_EQ(describe(events),
            (std::vector<std::string>{"code ABCD-EFGH https://x.invalid/link", "signed in tok-9 ann"}));
  EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::seconds>{5s, 5s, 5s}));
  auto seen = link.service.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1].target, "/api/link/poll?device_code=dev%201%2F2");
  for (const auto& r : seen) EXPECT_FALSE(r.header("authorization"));
}

TEST(DeviceLogin, Decisions) {
  struct Case {
    const char* name;
    std::string poll;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"denied", R"({"status": "denied"})", "failed accesso rifiutato dal browser"},
      {"approved, no token", R"({"status": "approved", "token": null})", "failed risposta di accesso incompleta"},
      {"approved, no name", R"({"status": "approved", "token": "t"})", "signed in t "},
      {"approved, empty token", R"({"status": "approved", "token": "", "username": null})", "signed in  "},
      {"status in capitals", R"({"status": "PENDING"})", "failed richiesta scaduta, riprova"},
      {"empty status", R"({"status": ""})", "failed richiesta scaduta, riprova"},
      {"other status", R"({"status": "expired"})", "failed richiesta scaduta, riprova"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkService link;
    link.polls = {json_reply(c.poll)};
    FakeClock clock;
    auto events = describe(run_login(clock));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], c.outcome);
    EXPECT_EQ(link.polled.load(), 1u);
  }
}

// Failed polls never end the attempt; the deadline still holds.
TEST(DeviceLogin, FailedPollsAreRetried) {
  LinkService link;
  link.polls = {json_reply("", 500), json_reply("not json"), net_test::redirect(302, "/api/link/poll?device_code=x"),
                json_reply(R"({"status": "approved", "token": "t", "username": "u"})")};
  FakeClock clock;
  net_test::LogCapture log(TARGET);
  log.logger()->set_level(spdlog::level::debug);
  auto events = describe(run_login(clock));
  EXPECT_EQ(events.back(), "signed in t u");
  EXPECT_NE(log.text().find("debug [account] poll fallito: "), std::string::npos) << log.text();
}

// Pending for ever: the attempt ends at the deadline, 300 s after the code;
// the deadline is looked at before each sleep, so a poll sent after it passed
// during the sleep still counts.
TEST(DeviceLogin, Deadline) {
  {
    LinkService link;
    link.polls = {json_reply(R"({"status": "pending"})")};
    FakeClock clock;
    auto events = describe(run_login(clock));
    EXPECT_EQ(events.back(), "failed richiesta scaduta, riprova");
    EXPECT_EQ(clock.slept(), 300s);
    EXPECT_EQ(link.polled.load(), 60u);
  }
  {
    LinkService link;
    link.start = R"({"deviceCode": "d", "userCode": "u", "verifyUrl": "v", "pollIntervalSeconds": 7})";
    link.polls = {json_reply(R"({"status": "pending"})")};
    for (int i = 1; i < 42; ++i) link.polls.push_back(json_reply(R"({"status": "pending"})"));
    link.polls.push_back(json_reply(R"({"status": "approved", "token": "late"})"));
    FakeClock clock;
    auto events = describe(run_login(clock));
    EXPECT_EQ(events.back(), "signed in late ");
    EXPECT_EQ(clock.slept(), 7s * 43);  // the last poll at 301 s
  }
}

TEST(DeviceLogin, PollIntervalIsClamped) {
  struct Case {
    const char* value;
    std::chrono::seconds interval;
  };
  const std::vector<Case> cases = {{nullptr, 3s}, {"null", 3s}, {"0", 1s}, {"1", 1s}, {"30", 30s}, {"45", 30s}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "absent");
    LinkService link;
    link.start = R"({"deviceCode": "d", "userCode": "u", "verifyUrl": "v")";
    if (c.value) link.start += std::string(R"(, "pollIntervalSeconds": )") + c.value;
    link.start += "}";
    link.polls = {json_reply(R"({"status": "denied"})")};
    FakeClock clock;
    run_login(clock);
    EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::seconds>{c.interval});
  }
}

TEST(DeviceLogin, StartFailures) {
  struct Case {
    const char* name;
    std::function<HttpReply(const HttpRequestSeen&)> reply;
    std::string text;  // after the base address
  };
  auto start = [](std::string body) {
    return [body](const HttpRequestSeen&) { return json_reply(body); };
  };
  const std::vector<Case> cases = {
      {"503", [](const HttpRequestSeen&) { return json_reply("", 503); }, " ha risposto 503: riprova fra poco"},
      {"three redirects", [](const HttpRequestSeen&) { return net_test::redirect(307, "/api/link/start"); },
       " ha risposto qualcosa che non capisco"},
      {"no userCode", start(R"({"deviceCode": "d", "verifyUrl": "v"})"), " non risponde: controlla la connessione"},
      {"no deviceCode", start(R"({"userCode": "u", "verifyUrl": "v"})"), " non risponde: controlla la connessione"},
      {"negative interval", start(R"({"deviceCode": "d", "userCode": "u", "verifyUrl": "v", "pollIntervalSeconds": -1})"),
       " non risponde: controlla la connessione"},
      {"fractional interval",
       start(R"({"deviceCode": "d", "userCode": "u", "verifyUrl": "v", "pollIntervalSeconds": 1.5})"),
       " non risponde: controlla la connessione"},
      {"not JSON", start("<html>"), " non risponde: controlla la connessione"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WebService service(c.reply);
    FakeClock clock;
    net_test::LogCapture log(TARGET);
    auto events = describe(run_login(clock));
    EXPECT_EQ(events, std::vector<std::string>{"failed " + service.base() + c.text});
    EXPECT_TRUE(log.text().starts_with("warning [account] ")) << log.text();
    EXPECT_TRUE(clock.sleeps().empty());
  }
}

TEST(DeviceLogin, CancelledOrAbandoned) {
  // Cancelled during the first sleep: no poll, no event after the code.
  {
    LinkService link;
    link.polls = {json_reply(R"({"status": "approved", "token": "t"})")};
    FakeClock clock;
    std::stop_source cancel;
    clock.on_sleep([cancel](std::stop_token) mutable { cancel.request_stop(); });
    auto events = describe(run_login(clock, cancel));
    EXPECT_EQ(events, std::vector<std::string>{"code ABCD-EFGH https://x.invalid/link"});
    EXPECT_EQ(link.polled.load(), 0u);
  }
  // Nobody listens any more: the worker ends after the start request.
  {
    LinkService link;
    link.polls = {json_reply(R"({"status": "pending"})")};
    FakeClock clock;
    auto [tx, rx] = rt::channel<LoginEvent>();
    { auto gone = std::move(rx); }
    net::account::device_login(std::move(tx), {}, clock.clock());
    EXPECT_EQ(link.polled.load(), 0u);
    EXPECT_TRUE(clock.sleeps().empty());
  }
}

// ---- the sign-in progress in the frame --------------------------------------

struct App {
  UserDir dir;
  engine::App app;
  App() { app.add_plugins(net::AccountPlugin{}); }
  net::Account& account() { return *app.world().resource_mut<net::Account>(); }
  const net::Account& read() { return *app.world().resource<net::Account>(); }
};

TEST(SignIn, CodeThenSignedIn) {
  LinkService link;
  link.polls = {json_reply(R"({"status": "approved", "token": "tok-7", "username": "ann"})")};
  // The worker waits in its sleep until the test has seen the code (or is
  // stopped, should the test end first).
  std::mutex mu;
  std::condition_variable_any cv;
  bool go = false;
  App t;
  t.app.update(16ms);
  t.account().offline = true;
  FakeClock clock;
  clock.on_sleep([&](std::stop_token stop) {
    std::unique_lock lock(mu);
    cv.wait(lock, stop, [&] { return go; });
  });
  net::account::spawn_login(t.account(), clock.clock());
  EXPECT_TRUE(t.read().login.is_requesting());
  ASSERT_TRUE(net_test::run_until(t.app, [&] { return t.read().login.pending() != nullptr; }));
  EXPECT_EQ(t.read().login.pending()->user_code, "ABCD-EFGH");
  EXPECT_EQ(t.read().login.pending()->verify_url, "https://x.invalid/link");
  {
    std::lock_guard lock(mu);
    go = true;
  }
  cv.notify_all();
  ASSERT_TRUE(net_test::run_until(t.app, [&] { return t.read().stored.has_value(); }));
  const net::Account& a = t.read();
  EXPECT_EQ(*a.stored, (StoredAccount{"tok-7", "ann"}));
  EXPECT_TRUE(a.login.is_idle());
  EXPECT_FALSE(a.offline);
  EXPECT_FALSE(a.cancel);
  EXPECT_FALSE(a.events);
  EXPECT_EQ(net::account::load(t.dir.account_file().parent_path()), a.stored);
}

// A sign-in whose worker cannot start says so to the player, and to nobody
// else: no error line, and nothing left to cancel.
TEST(SignIn, AWorkerThatCannotStartIsThePlayersFailureAlone) {
  LinkService link;
  link.polls = {json_reply(R"({"status": "denied"})")};
  App t;
  kelvo::testing::LogCapture base("kelvo_base::thread");
  kelvo::testing::LogCapture account(TARGET);
  FakeClock clock;
  {
    kelvo::testing::ThreadsRefused refused;
    net::account::spawn_login(t.account(), clock.clock());
  }
  ASSERT_TRUE(t.read().login.failure());
  EXPECT_EQ(*t.read().login.failure(), "impossibile avviare l'accesso");
  EXPECT_FALSE(t.read().cancel);
  EXPECT_FALSE(t.read().events);
  EXPECT_EQ(base.text(), "");
  EXPECT_EQ(account.text(), "");
  // With threads again, the next attempt runs.
  net::account::spawn_login(t.account(), clock.clock());
  EXPECT_TRUE(t.read().login.is_requesting());
  ASSERT_TRUE(net_test::run_until(t.app, [&] { return t.read().login.failure() != nullptr; }));
  EXPECT_EQ(*t.read().login.failure(), "accesso rifiutato dal browser");
}

TEST(SignIn, FailureAndRestart) {
  LinkService link;
  link.polls = {json_reply(R"({"status": "denied"})")};
  App t;
  FakeClock clock;
  net::account::spawn_login(t.account(), clock.clock());
  ASSERT_TRUE(net_test::run_until(t.app, [&] { return t.read().login.failure() != nullptr; }));
  EXPECT_EQ(*t.read().login.failure(), "accesso rifiutato dal browser");
  EXPECT_FALSE(t.read().events);
  EXPECT_FALSE(t.read().stored);

  // A second attempt replaces the first: the first is stopped (in its sleep,
  // which waits for nothing else), its events are lost.
  FakeClock slow;
  slow.on_sleep([](std::stop_token stop) {
    while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
  });
  net::account::spawn_login(t.account(), slow.clock());
  auto first = t.read().cancel;
  ASSERT_TRUE(first);
  net::account::spawn_login(t.account(), clock.clock());
  EXPECT_TRUE(first->stop_requested());
  EXPECT_NE(t.read().cancel, first);
  EXPECT_TRUE(t.read().login.is_requesting());
  ASSERT_TRUE(net_test::run_until(t.app, [&] { return t.read().login.failure() != nullptr; }));
}

}  // namespace
