#pragma once
// The signed-in account of the game's web service: account.json in the
// per-user directory (owner-only; the token is never logged), the check of
// the stored token once at start, and the device-code sign-in, whose worker
// reports over a channel that one system drains each frame. Both workers
// belong to `Account`: dropping it stops and joins them.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "kelvo/base/thread.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/commands.hpp"
#include "kelvo/engine/system.hpp"
#include "kelvo/rt/channel.hpp"
#include "net/records.hpp"

namespace net {

// The code shown while the player confirms it in a browser; shared read-only.
struct PendingCode {
  std::string user_code;
  std::string verify_url;
  // When the frame took the code; the screen counts its countdown from it.
  std::chrono::steady_clock::time_point received_at;
};

// What a sign-in worker tells the frame.
struct LoginEvent {
  struct Code {
    std::string user_code;
    std::string verify_url;
  };
  struct SignedIn {
    std::string token;
    std::string username;
  };
  struct Failed {
    std::string text;  // shown to the player as it is
  };
  std::variant<Code, SignedIn, Failed> v;
};

// The progress of a sign-in.
struct LoginState {
  struct Idle {};
  struct Requesting {};
  struct AwaitingApproval {
    std::shared_ptr<const PendingCode> code;
  };
  struct Failed {
    std::string text;
  };
  std::variant<Idle, Requesting, AwaitingApproval, Failed> v;

  bool is_idle() const { return std::holds_alternative<Idle>(v); }
  bool is_requesting() const { return std::holds_alternative<Requesting>(v); }
  const PendingCode* pending() const {
    auto* a = std::get_if<AwaitingApproval>(&v);
    return a ? a->code.get() : nullptr;
  }
  const std::string* failure() const {
    auto* f = std::get_if<Failed>(&v);
    return f ? &f->text : nullptr;
  }
};

// Resource: the signed-in account and the sign-in progress.
struct Account {
  // The running sign-in worker's events (only the newest worker's).
  std::optional<rt::Receiver<LoginEvent>> events;
  std::optional<StoredAccount> stored;
  LoginState login;
  // Stops the running sign-in worker.
  std::optional<std::stop_source> cancel;
  // From the start of the token check until its outcome is collected.
  bool verifying = false;
  // The web service gave no usable answer: to the token check, or, with no
  // account stored at start-up, to the probe that asks only whether it answers.
  bool offline = false;
  // The token check and the sign-in workers, a replaced one's included.
  kelvo::ThreadGroup workers;

  // Writes account.json (owner-only), creating the directory; a failure is
  // logged ("[account] salvataggio fallito: {}") and nothing else happens.
  static void save(const StoredAccount& account);
  // Deletes account.json (failures ignored), forgets the account, ends the
  // sign-in progress and stops a running sign-in worker.
  void sign_out();
};

// The outcome of the token check.
struct VerifyOutcome {
  struct Valid {
    std::string username;  // empty when the reply gave none
  };
  struct Rejected {};     // 401 or 403
  struct Unreachable {};  // any other failure
  std::variant<Valid, Rejected, Unreachable> v;
};

// Resource while the token check runs: its channel, and the token it checks,
// so that an answer is applied only to the account it was asked for.
struct VerifyChannel {
  rt::Receiver<VerifyOutcome> rx;
  std::string token;
};

// Resource while the probe runs (no account was stored at start-up): whether
// the web service answered at all. Without it a player who never signed in
// (a single-player start) would be offered a multiplayer the game cannot reach.
struct ProbeChannel {
  rt::Receiver<bool> rx;
};

namespace account {

inline constexpr std::string_view FILE_NAME = "account.json";
inline constexpr std::chrono::seconds DEFAULT_POLL_INTERVAL{3};
inline constexpr std::chrono::seconds MIN_POLL_INTERVAL{1};
inline constexpr std::chrono::seconds MAX_POLL_INTERVAL{30};
inline constexpr std::chrono::seconds LOGIN_DEADLINE{300};

// The account stored in `dir`, or nothing; logs "[account] connesso come {}".
std::optional<StoredAccount> load(const std::filesystem::path& dir);

// Body of "kelvo-account-verify": GET /api/players/me with the token; sends
// exactly one outcome. A stop abandons the request (Unreachable).
void verify_thread(rt::Sender<VerifyOutcome> tx, std::string token, std::stop_token stop = {});

// Body of "kelvo-web-probe": the same request without a token; sends true
// when the service answers it as it answers a stranger (a reply, or a
// refusal with 401 or 403), false for what the token check counts as
// unreachable. A stop abandons the request (false).
void probe_thread(rt::Sender<bool> tx, std::stop_token stop = {});

// The time of a sign-in worker: tests give a clock that sleeps at once. A
// sleep ends early when the stop is asked.
struct LoginClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::seconds, std::stop_token)> sleep;
  static LoginClock real();
};

// The poll interval of a start reply: 3 s when absent, else cut to 1..30 s.
std::chrono::seconds poll_interval(std::optional<std::uint64_t> seconds);

// Body of "kelvo-account-login": the start request, the Code event, then a
// poll every interval until a decision, the deadline, the stop or a failed
// send. A stop also abandons the request in flight.
void device_login(rt::Sender<LoginEvent> tx, std::stop_token stop, LoginClock clock = LoginClock::real());

// Starts a sign-in attempt, stopping the previous worker; a thread that
// cannot start leaves login Failed ("impossibile avviare l'accesso").
void spawn_login(Account& account, LoginClock clock = LoginClock::real());

// Systems. Start-up: starts the check of a stored token on its own thread,
// or, with none stored, the probe.
void verify_stored_token(engine::ResMut<Account> account, engine::Commands commands);
// Every frame: collects the probe's answer.
void receive_probe(std::optional<engine::ResMut<ProbeChannel>> channel, engine::ResMut<Account> account,
                   engine::Commands commands);
// Every frame: collects the check's outcome.
void receive_verification(std::optional<engine::ResMut<VerifyChannel>> channel, engine::ResMut<Account> account,
                          engine::Commands commands);
// Every frame: applies the sign-in worker's events.
void pump_login(engine::ResMut<Account> account);

}  // namespace account

// Loads the stored account and runs the token check and the sign-in pump.
struct AccountPlugin {
  void build(engine::App& app);
};

}  // namespace net
