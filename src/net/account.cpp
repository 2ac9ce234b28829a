/*
 * Stores the web account on disk, checks it against the service at start-up and runs the
 * device-code sign-in. The requests run on worker threads that get no access to Account: each one
 * reports through a channel, and the Update systems apply what arrives. At start-up build loads
 * the file, then verify_stored_token starts either the token check or the probe and leaves its
 * channel as a resource, which the matching receive system removes once it is done. A sign-in goes
 * from spawn_login through device_login to pump_login, with its channel and stop source kept in
 * Account.
 */
#include "net/account.hpp"

#include <condition_variable>
#include <mutex>

#include "kelvo/base/file.hpp"
#include "kelvo/base/log.hpp"
#include "kelvo/base/thread.hpp"
#include "net/config_dir.hpp"
#include "net/web.hpp"

namespace net {

namespace {

constinit kelvo::log::Logger logger("kelvo_game::net::account");

}  // namespace

// ---- account.json ---------------------------------------------------------

namespace account {

// A file that cannot be read and text that from_json refuses both come back as no account, so
// start-up then takes the probe path.
std::optional<StoredAccount> load(const std::filesystem::path& dir) {
  auto text = kelvo::read_text_file(dir / FILE_NAME);
  if (!text) return std::nullopt;
  auto a = from_json(*text);
  if (a) logger->info("[account] connesso come {}", a->username);
  return a;
}

}  // namespace account

void Account::save(const StoredAccount& a) {
  if (auto w = write_user_file(user_dir() / account::FILE_NAME, account::to_json(a), /*secret=*/true); !w) {
    logger->warn("[account] salvataggio fallito: {}", w.error().message());
  }
}

// A token check still running is not stopped here; receive_verification drops its answer because
// no account is stored any more.
void Account::sign_out() {
  std::error_code ignored;
  std::filesystem::remove(user_dir() / account::FILE_NAME, ignored);
  stored.reset();
  login = LoginState{};
  if (cancel) {
    cancel->request_stop();
    cancel.reset();
  }
  // Dropping the receiver discards events already queued. Without this, a SignedIn sent just
  // before the stop would sign the player back in on the next frame.
  events.reset();
}

// ---- the token check ------------------------------------------------------

namespace account {

void verify_thread(rt::Sender<VerifyOutcome> tx, std::string token, std::stop_token stop) {
  auto agent = http_agent(std::move(stop));
  auto me = fetch_json<MeReply>(agent, Method::Get, "/api/players/me", token);
  VerifyOutcome out;
  if (me) {
    // A reply without a username becomes an empty name, which receive_verification takes as "keep
    // the stored one".
    out.v = VerifyOutcome::Valid{me->username.value_or("")};
  } else if (me.error().is_status(401) || me.error().is_status(403)) {
    // Only these two statuses cost the player the stored account. Any other failure, a 500 for
    // instance, falls to Unreachable, which keeps it.
    out.v = VerifyOutcome::Rejected{};
  } else {
    out.v = VerifyOutcome::Unreachable{};
  }
  tx.try_send(std::move(out));
}

void probe_thread(rt::Sender<bool> tx, std::stop_token stop) {
  auto agent = http_agent(std::move(stop));
  auto me = fetch_body(agent, Method::Get, "/api/players/me");
  tx.try_send(me.has_value() || me.error().is_status(401) || me.error().is_status(403));
}

void verify_stored_token(engine::ResMut<Account> account, engine::Commands commands) {
  const Account& a = account.read();
  if (!a.stored) {
    auto [tx, rx] = rt::channel<bool>(1);
    auto started = account->workers.start("kelvo-web-probe", [tx = std::move(tx)](std::stop_token stop) mutable {
      probe_thread(std::move(tx), std::move(stop));
    });
    // If the thread did not start there is no channel, so receive_probe returns at once each frame
    // and offline keeps its value.
    if (started) commands.insert_resource(ProbeChannel{std::move(rx)});
    return;
  }
  auto [tx, rx] = rt::channel<VerifyOutcome>(1);
  std::string token = a.stored->token;
  // The token is captured by copy, so the worker and the VerifyChannel below each hold their own.
  auto started =
      account->workers.try_start("kelvo-account-verify", [tx = std::move(tx), token](std::stop_token stop) mutable {
        verify_thread(std::move(tx), std::move(token), std::move(stop));
      });
  if (!started) return;
  // Set only once the worker runs: receive_verification clears the flag, and it does nothing
  // without the channel inserted below.
  account->verifying = true;
  commands.insert_resource(VerifyChannel{std::move(rx), std::move(token)});
}

void receive_verification(std::optional<engine::ResMut<VerifyChannel>> channel, engine::ResMut<Account> account,
                          engine::Commands commands) {
  if (!channel) return;
  // This polls every frame, so change detection is bypassed; otherwise each look would count as a
  // change to the resource.
  auto& rx = (*channel).bypass_change_detection().rx;
  std::optional<VerifyOutcome> out = rx.try_recv();
  if (!out && !rx.is_finished()) return;
  // The token comparison below still reads the channel, so this removal has to stay a queued
  // command.
  commands.remove_resource<VerifyChannel>();
  Account& a = *account;
  // Cleared before the checks that may discard the answer, so the flag goes down even when the
  // worker sent nothing or the token is stale.
  a.verifying = false;
  if (!out) return;  // the worker ended without a word
  // An answer about a token the player no longer holds (signed out, or in
  // again meanwhile) says nothing about the account stored now.
  if (!a.stored || a.stored->token != channel->read().token) return;
  std::visit(
      [&](auto& o) {
        using O = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<O, VerifyOutcome::Valid>) {
          a.offline = false;
          // The file is rewritten only for a real rename: a stored "a" with a reply of "b" is
          // saved, while "a" or an empty name leaves it alone.
          if (!o.username.empty() && o.username != a.stored->username) {
            a.stored->username = o.username;
            Account::save(*a.stored);
          }
        } else if constexpr (std::is_same_v<O, VerifyOutcome::Rejected>) {
          logger->warn("[account] la sessione non è più valida: rifai l'accesso");
          a.sign_out();
        } else {
          logger->debug("[account] {} irraggiungibile: si gioca offline", service_host());
          a.offline = true;
        }
      },
      out->v);
}

void receive_probe(std::optional<engine::ResMut<ProbeChannel>> channel, engine::ResMut<Account> account,
                   engine::Commands commands) {
  if (!channel) return;
  auto& rx = (*channel).bypass_change_detection().rx;
  const std::optional<bool> answered = rx.try_recv();
  if (!answered && !rx.is_finished()) return;
  commands.remove_resource<ProbeChannel>();
  if (!answered) return;  // the worker ended without a word
  if (*answered) {
    // Read first, so that an account already online is not marked as changed.
    if (account.read().offline) account->offline = false;
    return;
  }
  // An account stored meanwhile (a sign-in that worked) says more than the probe.
  if (account.read().stored) return;
  logger->debug("[account] {} irraggiungibile: si gioca offline", service_host());
  account->offline = true;
}

// ---- the device-code sign-in ----------------------------------------------

LoginClock LoginClock::real() {
  return LoginClock{[] { return std::chrono::steady_clock::now(); },
                    [](std::chrono::seconds d, std::stop_token stop) {
                      std::mutex m;
                      std::condition_variable_any cv;
                      std::unique_lock lock(m);
                      // Nothing notifies this local condition variable and the predicate is
                      // constantly false, so the wait ends only when the time is up or a stop is
                      // requested; a spurious wake-up goes back to waiting.
                      cv.wait_for(lock, stop, d, [] { return false; });
                    }};
}

std::chrono::seconds poll_interval(std::optional<std::uint64_t> seconds) {
  if (!seconds) return DEFAULT_POLL_INTERVAL;
  // The upper cut is made while the value is still unsigned, so a huge number cannot overflow the
  // signed seconds. For example 0 gives 1 s, 5 stays 5 s and 600 gives 30 s.
  std::uint64_t s = std::min<std::uint64_t>(*seconds, MAX_POLL_INTERVAL.count());
  return std::max(std::chrono::seconds(s), MIN_POLL_INTERVAL);
}

namespace {

std::string start_failure_text(const WebError& e) {
  const std::string base = api_base_url();
  switch (e.kind) {
    case WebError::Kind::Status:
      return fmt::format("{} ha risposto {}: riprova fra poco", base, e.status);
    case WebError::Kind::TooManyRedirects:
      return fmt::format("{} ha risposto qualcosa che non capisco", base);
    case WebError::Kind::Client:
      break;
  }
  // Reached when the failure carries no status to show, so the text points at the connection.
  return fmt::format("{} non risponde: controlla la connessione", base);
}

LoginEvent failed(std::string text) { return LoginEvent{LoginEvent::Failed{std::move(text)}}; }

}  // namespace

void device_login(rt::Sender<LoginEvent> tx, std::stop_token stop, LoginClock clock) {
  // Declared outside the block so that the reply outlives the agent that fetched it.
  StartReply start;
  {
    auto agent = http_agent(stop);
    auto reply = fetch_json<StartReply>(agent, Method::Post, "/api/link/start");
    // Stopped (replaced, signed out, the game closing): nobody waits for a word.
    if (stop.stop_requested()) return;
    if (!reply) {
      logger->warn("[account] {}", reply.error().text);
      tx.try_send(failed(start_failure_text(reply.error())));
      return;
    }
    start = std::move(*reply);
  }
  const auto interval = poll_interval(start.pollIntervalSeconds);
  // A failed send means nobody will see the code, so polling for its approval would be pointless.
  if (tx.try_send(LoginEvent{LoginEvent::Code{start.userCode, start.verifyUrl}}) != rt::SendStatus::Sent) return;
  // Counted from the start reply, not from the player's click. At the default 3 s interval, and if
  // requests took no time, that allows 100 polls.
  const auto deadline = clock.now() + LOGIN_DEADLINE;
  const std::string path = "/api/link/poll?device_code=" + percent_encode(start.deviceCode);
  for (;;) {
    // Tested before the sleep, so the last poll can come after the deadline: with a 30 s interval,
    // a check passed at 299 s still polls at about 329 s.
    if (clock.now() >= deadline) {
      tx.try_send(failed("richiesta scaduta, riprova"));
      return;
    }
    clock.sleep(interval, stop);
    // Also the way out for a stop during a request: that poll fails, the loop continues, the sleep
    // returns early and this line ends the worker.
    if (stop.stop_requested()) return;
    auto agent = http_agent(stop);
    auto poll = fetch_json<PollReply>(agent, Method::Get, path);
    if (!poll) {
      logger->debug("[account] poll fallito: {}", poll.error().text);
      // One failed poll does not end the sign-in; a short network break only costs an interval,
      // and the deadline bounds the retries.
      continue;
    }
    if (poll->status == "pending") continue;
    if (poll->status == "approved") {
      if (!poll->token) {
        tx.try_send(failed("risposta di accesso incompleta"));
      } else {
        tx.try_send(LoginEvent{LoginEvent::SignedIn{std::move(*poll->token), poll->username.value_or("")}});
      }
    } else if (poll->status == "denied") {
      tx.try_send(failed("accesso rifiutato dal browser"));
    } else {
      // Any status not named above ends the attempt as expired, rather than polling on.
      tx.try_send(failed("richiesta scaduta, riprova"));
    }
    return;
  }
}

void spawn_login(Account& account, LoginClock clock) {
  // The exchange leaves cancel empty, so it does not keep the old worker's stop source if the new
  // thread fails to start.
  if (auto old = std::exchange(account.cancel, std::nullopt)) old->request_stop();
  auto [tx, rx] = rt::channel<LoginEvent>();
  // A thread that cannot start is the player's failure text, and nothing in the log.
  auto started = account.workers.try_start("kelvo-account-login",
                                           [tx = std::move(tx), clock = std::move(clock)](std::stop_token stop) mutable {
                                             device_login(std::move(tx), std::move(stop), std::move(clock));
                                           });
  if (!started) {
    account.login.v = LoginState::Failed{"impossibile avviare l'accesso"};
    return;
  }
  account.login.v = LoginState::Requesting{};
  // Replacing the receiver drops the previous worker's channel, so its late events cannot reach
  // the new attempt.
  account.events = std::move(rx);
  account.cancel = std::move(*started);
}

void pump_login(engine::ResMut<Account> account) {
  // Bypassed because this runs every frame; set_changed at the end reports a change only when an
  // event was applied or the channel closed.
  Account& a = account.bypass_change_detection();
  if (!a.events) return;
  bool changed = false;
  for (;;) {
    std::optional<LoginEvent> ev = a.events->try_recv();
    if (!ev) {
      // The worker has ended and nothing is left.
      if (a.events->is_finished()) {
        a.events.reset();
        changed = true;
      }
      break;
    }
    changed = true;
    bool stop = std::visit(
        [&](auto& e) -> bool {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, LoginEvent::Code>) {
            // Logged before the next statement moves verify_url out of the event.
            logger->info("[account] accesso in corso — {}", e.verify_url);
            a.login.v = LoginState::AwaitingApproval{std::make_shared<const PendingCode>(
                PendingCode{std::move(e.user_code), std::move(e.verify_url), std::chrono::steady_clock::now()})};
            return false;
          } else if constexpr (std::is_same_v<E, LoginEvent::SignedIn>) {
            StoredAccount stored{std::move(e.token), std::move(e.username)};
            // Saved and logged before the move into a.stored empties the local copy. A failed save
            // still leaves the player signed in for this run.
            Account::save(stored);
            logger->info("[account] accesso riuscito: {}", stored.username);
            a.stored = std::move(stored);
            a.login.v = LoginState::Idle{};
            a.offline = false;
            a.cancel.reset();
            // The event being visited is a local, so the channel can be dropped here. Returning
            // true is then required: another turn of the loop would dereference the empty events.
            a.events.reset();
            return true;
          } else {
            a.login.v = LoginState::Failed{std::move(e.text)};
            a.events.reset();
            return true;
          }
        },
        ev->v);
    if (stop) break;
  }
  if (changed) account.set_changed();
}

}  // namespace account

void AccountPlugin::build(engine::App& app) {
  Account a;
  // Loaded before the resource is inserted, so verify_stored_token already sees the stored account
  // when it chooses between check and probe.
  a.stored = account::load(user_dir());
  app.insert_resource(std::move(a));
  app.add_systems(engine::Startup, engine::system<&account::verify_stored_token>());
  app.add_systems(engine::Update, engine::system<&account::pump_login>(),
                  engine::system<&account::receive_verification>(), engine::system<&account::receive_probe>());
}

}  // namespace net
