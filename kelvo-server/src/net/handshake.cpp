#include "kelvo/server/net/handshake.hpp"

#include <algorithm>
#include <limits>

#include "kelvo/base/log.hpp"
#include "kelvo/base/random.hpp"
#include "kelvo/base/unicode.hpp"
#include "kelvo/server/net/connection.hpp"
#include "kelvo/server/state.hpp"

namespace server::net {

namespace {

// The handshake logs as the server itself (the account check's warning).
constinit kelvo::log::Logger logger("kelvo_server");

// Whether a connected player of another key goes by the name.
bool name_taken(const World& w, const PlayerId& player, std::string_view name) {
  const std::string key = kelvo::name_key(name);
  for (const auto& [pid, session] : w.sessions) {
    if (pid != player && kelvo::name_key(session.name) == key) return true;
  }
  return false;
}

class WorldJoin final : public protocol::JoinWorld {
 public:
  WorldJoin(std::shared_ptr<SharedWorld> world, std::size_t max_spectators, EnterWorld enter)
      : world_(std::move(world)), max_spectators_(max_spectators), enter_(std::move(enter)) {}

  protocol::StartSettings start_settings() override {
    return world_->with([](World& w) { return settings_of(w); });
  }
  protocol::Admission admit(const PlayerId& player, protocol::JoinIntent intent,
                            const protocol::AdmissionRule& decide) override {
    return world_->with([&](World& w) {
      protocol::JoinState s;
      s.settings = settings_of(w);
      s.maintenance = w.maintenance;
      s.started = w.started;
      // Watching makes no key known; the world's owner is known (only a
      // player claims a world).
      s.known = w.player_names.contains(player) || w.first_player == player;
      // A key that watches on another connection is no player in the world:
      // it comes to play as a new one.
      if (const PlayerSession* live = w.sessions.find(player)) (live->spectator ? s.watching : s.connected) = true;
      for (const auto& [pid, session] : w.sessions) ++(session.spectator ? s.spectators : s.sessions);
      s.max_spectators = max_spectators_;
      s.name_taken = name_taken(w, player, intent.name);
      protocol::Admission a{decide(w.first_player, s), false};
      const auto* role = std::get_if<protocol::Role>(&a.verdict);
      if (intent.claims && !w.first_player && role != nullptr) {
        w.first_player = player;
        w.save_marks.mark_world();
        a.claimed_owner = true;
      }
      // The place, the count and the name are the session's before the lock
      // goes: the next join judged sees them taken.
      if (role != nullptr && enter_) {
        protocol::Admitted admitted;
        admitted.player_id = player;
        admitted.name = intent.name;
        admitted.role = *role;
        admitted.spectator = intent.spectator;
        enter_(w, admitted);
      }
      return a;
    });
  }
  void release_owner(const PlayerId& player) override {
    world_->with([&](World& w) {
      // A session of the player (another device that joined meanwhile)
      // keeps the claim.
      if (w.first_player == player && !w.sessions.contains(player)) w.first_player.reset();
    });
  }

 private:
  static protocol::StartSettings settings_of(const World& w) {
    protocol::StartSettings s;
    s.password = w.settings.password;
    s.world_seed = w.settings.seed;
    s.time_scale = w.settings.time_scale;
    s.max_players = w.settings.max_players;
    s.players_needed = w.settings.min_players;
    s.start_day = w.settings.start_day;
    s.start_month = w.settings.start_month;
    s.late_join = w.settings.late_join;
    return s;
  }
  std::shared_ptr<SharedWorld> world_;
  std::size_t max_spectators_;
  EnterWorld enter_;
};

// The world as one address's join sees it: a key the world does not know,
// come to play or to watch, is let in only while the address has brought
// fewer new keys than its limit lately, and is counted against it in the
// same hold of the world lock as the checks. (A key that watches can chat:
// a fresh one for free would start every per-key limit afresh.)
class NewcomerGate final : public protocol::JoinWorld {
 public:
  NewcomerGate(std::shared_ptr<protocol::JoinWorld> world, std::shared_ptr<NewcomerLimit> limit,
               asio::ip::address from)
      : world_(std::move(world)), limit_(std::move(limit)), from_(from) {}

  protocol::StartSettings start_settings() override { return world_->start_settings(); }
  protocol::Admission admit(const PlayerId& player, protocol::JoinIntent intent,
                            const protocol::AdmissionRule& decide) override {
    auto gated = [&](const std::optional<PlayerId>& owner, const protocol::JoinState& state) {
      // A key watching on another connection that comes to play is new as a
      // player; one that watches again is not new.
      const bool newcomer = !state.known && !state.connected && !(intent.spectator && state.watching);
      const auto now = NewcomerLimit::Clock::now();
      protocol::JoinState s = state;
      s.newcomers_barred = newcomer && !limit_->has_room(from_, now);
      protocol::AdmissionVerdict verdict = decide(owner, s);
      if (newcomer && std::holds_alternative<protocol::Role>(verdict)) limit_->admitted(from_, now);
      return verdict;
    };
    return world_->admit(player, intent, gated);
  }
  void release_owner(const PlayerId& player) override { world_->release_owner(player); }
  std::optional<PlayerId> owner_id() override { return world_->owner_id(); }
  protocol::JoinState join_state(const PlayerId& player) override { return world_->join_state(player); }
  bool claim_owner(const PlayerId& player) override { return world_->claim_owner(player); }

 private:
  std::shared_ptr<protocol::JoinWorld> world_;
  std::shared_ptr<NewcomerLimit> limit_;
  asio::ip::address from_;
};

}  // namespace

std::shared_ptr<protocol::JoinWorld> join_world(std::shared_ptr<SharedWorld> world, std::size_t max_spectators,
                                                EnterWorld enter) {
  return std::make_shared<WorldJoin>(std::move(world), max_spectators, std::move(enter));
}

HandshakePlaces::HandshakePlaces(Limits limits) : limits_(limits) {}

void HandshakePlaces::set_limits(Limits limits) {
  std::lock_guard lock(mu_);
  limits_ = limits;
}

HandshakePlaces::Taken HandshakePlaces::take(const asio::ip::address& from, std::function<void()> evict) {
  std::function<void()> evicted;
  Taken taken;
  {
    std::lock_guard lock(mu_);
    const asio::ip::address group = address_group(from);
    const asio::ip::address network = network_group(from);
    const auto refuse = [&](Refusal why, bool& told) {
      taken.refusal = why;
      taken.first = !std::exchange(told, true);
      return taken;
    };
    // What one source holds is refused first: a newcomer of a source at its
    // share pushes nobody out.
    if (auto it = by_group_.find(group); it != by_group_.end() && it->second.held >= limits_.per_address) {
      return refuse(Refusal::Address, it->second.told);
    }
    if (auto it = by_network_.find(network); it != by_network_.end() && it->second.held >= limits_.per_network) {
      return refuse(Refusal::Network, it->second.told);
    }
    if (places_.size() >= limits_.total) {
      auto oldest = std::find_if(places_.begin(), places_.end(), [](const auto& kv) { return kv.second.silent; });
      if (oldest == places_.end()) return refuse(Refusal::Busy, told_busy_);
      evicted = std::move(release_locked(oldest).evict);
    }
    taken.ticket = next_ticket_++;
    places_.emplace(taken.ticket, Place{group, network, true, std::move(evict)});
    ++by_group_[group].held;
    ++by_network_[network].held;
  }
  if (evicted) evicted();
  return taken;
}

HandshakePlaces::Place HandshakePlaces::release_locked(std::map<std::uint64_t, Place>::iterator it) {
  Place gone = std::move(it->second);
  places_.erase(it);
  // A source below its share again is told anew when it next reaches it.
  const auto drop = [](std::map<asio::ip::address, Count>& counts, const asio::ip::address& key) {
    auto c = counts.find(key);
    if (c == counts.end()) return;
    if (--c->second.held == 0) counts.erase(c);
    else c->second.told = false;
  };
  drop(by_group_, gone.group);
  drop(by_network_, gone.network);
  told_busy_ = false;
  return gone;
}

void HandshakePlaces::heard(std::uint64_t ticket) {
  std::lock_guard lock(mu_);
  if (auto it = places_.find(ticket); it != places_.end()) {
    it->second.silent = false;
    it->second.evict = nullptr;
  }
}

void HandshakePlaces::give_back(std::uint64_t ticket) {
  std::function<void()> unused;
  {
    std::lock_guard lock(mu_);
    auto it = places_.find(ticket);
    if (it == places_.end()) return;
    // The closer may hold the connection: it goes outside the lock.
    unused = std::move(release_locked(it).evict);
  }
}

std::size_t HandshakePlaces::held(const asio::ip::address& from) const {
  std::lock_guard lock(mu_);
  auto it = by_group_.find(address_group(from));
  return it == by_group_.end() ? 0 : it->second.held;
}

std::size_t HandshakePlaces::held_by_network(const asio::ip::address& from) const {
  std::lock_guard lock(mu_);
  auto it = by_network_.find(network_group(from));
  return it == by_network_.end() ? 0 : it->second.held;
}

std::size_t HandshakePlaces::held_total() const {
  std::lock_guard lock(mu_);
  return places_.size();
}

std::size_t HandshakePlaces::held_silent() const {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(std::count_if(places_.begin(), places_.end(), [](const auto& kv) { return kv.second.silent; }));
}

PasswordGuard::PasswordGuard(Limits limits) : limits_(limits) {}

std::chrono::milliseconds PasswordGuard::wait_after(std::uint32_t failures) const {
  if (failures < limits_.free_tries) return std::chrono::milliseconds{0};
  const std::uint32_t doublings = std::min<std::uint32_t>(failures - limits_.free_tries, 30);
  const auto wait = limits_.first_wait * (std::int64_t{1} << doublings);
  return std::min(wait, limits_.max_wait);
}

void PasswordGuard::forget_quiet(Clock::time_point now) {
  std::erase_if(entries_, [&](const auto& kv) { return now - kv.second.last_failure >= limits_.forget_after; });
  if (overflow_ && now - overflow_->last_failure >= limits_.forget_after) overflow_.reset();
}

PasswordGuard::Entry* PasswordGuard::entry_of(const asio::ip::address& group, Clock::time_point now) {
  auto it = entries_.find(group);
  if (it != entries_.end()) {
    if (now - it->second.last_failure < limits_.forget_after) return &it->second;
    entries_.erase(it);
  }
  if (overflow_ && now - overflow_->last_failure >= limits_.forget_after) overflow_.reset();
  if (!overflow_) {
    unplaced_.clear();
    return nullptr;
  }
  // The shared budget slows only a group that failed on it: a first guess
  // is judged at once.
  auto u = unplaced_.find(group);
  if (u == unplaced_.end()) return nullptr;
  if (now - u->second >= limits_.forget_after) {
    unplaced_.erase(u);
    return nullptr;
  }
  return &*overflow_;
}

void PasswordGuard::note_unplaced(const asio::ip::address& group, Clock::time_point now) {
  if (!unplaced_.contains(group) && unplaced_.size() >= limits_.max_unplaced) {
    std::erase_if(unplaced_, [&](const auto& kv) { return now - kv.second >= limits_.forget_after; });
    if (unplaced_.size() >= limits_.max_unplaced) {
      unplaced_.erase(std::min_element(unplaced_.begin(), unplaced_.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
  }
  unplaced_[group] = now;
}

std::optional<std::chrono::milliseconds> PasswordGuard::wait_before_check(const asio::ip::address& from,
                                                                          Clock::time_point now) {
  std::lock_guard lock(mu_);
  Entry* e = entry_of(address_group(from), now);
  if (e == nullptr) return std::chrono::milliseconds{0};
  const auto step = wait_after(e->failures);
  if (step.count() == 0) return step;
  const Clock::time_point slot = std::max(now, e->next_check);
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(slot - now);
  if (wait > limits_.max_wait) return std::nullopt;
  e->next_check = slot + step;
  return wait;
}

void PasswordGuard::failed(const asio::ip::address& from, Clock::time_point now) {
  std::lock_guard lock(mu_);
  const asio::ip::address group = address_group(from);
  Entry* e = nullptr;
  if (auto it = entries_.find(group); it != entries_.end()) {
    e = &it->second;
  } else {
    if (entries_.size() >= limits_.max_addresses) forget_quiet(now);
    if (entries_.size() < limits_.max_addresses) {
      e = &entries_.emplace(group, Entry{0, now, now}).first->second;
    } else {
      // No room: the group's failures go on the budget every group without
      // a place shares, instead of pushing a known guesser out.
      if (!overflow_) overflow_ = Entry{0, now, now};
      e = &*overflow_;
      note_unplaced(group, now);
    }
  }
  if (e->failures < std::numeric_limits<std::uint32_t>::max()) ++e->failures;
  e->last_failure = now;
  e->next_check = std::max(e->next_check, now + wait_after(e->failures));
}

void PasswordGuard::passed(const asio::ip::address& from) {
  std::lock_guard lock(mu_);
  // A right password clears only its own group: the shared budget is every
  // unplaced guesser's, and one of them knowing the password frees no other.
  entries_.erase(address_group(from));
  unplaced_.erase(address_group(from));
}

std::size_t PasswordGuard::addresses() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

namespace {

std::string peer_text(const std::optional<quic::udp::endpoint>& peer) {
  if (!peer) return "?";
  return fmt::format("{}:{}", peer->address().to_string(), peer->port());
}

// One refused join's WARN line, within the refusals' budget: an address
// that is refused again and again gets a few lines a minute, then one that
// says the rest are left out, and their count with its next line after.
void log_refusal(LogBudget* budget, const std::optional<quic::udp::endpoint>& peer, std::string_view text) {
  static constexpr OmissionTexts texts{
      .omitted_all = "{} accessi rifiutati non registrati (troppi in poco tempo)",
      .omitted_source = "{} accessi rifiutati a {} non registrati",
      .starts = "accessi rifiutati a {}: troppi, i prossimi per {} s non registrati",
      .runs_out = "accessi rifiutati: troppi, i prossimi per {} s non registrati",
  };
  const std::string from = peer ? address_group(peer->address()).to_string() : std::string("?");
  warn_within(logger, budget, from, texts, fmt::format("accesso rifiutato a {}: {}", peer_text(peer), text));
}

bool is_wrong_password(const protocol::ServerJoin& verdict) {
  const auto* refused = std::get_if<protocol::Refused>(&verdict);
  return refused != nullptr && std::holds_alternative<protocol::JoinRejection::WrongPassword>(refused->rejection.value);
}

}  // namespace

asio::awaitable<kelvo::Result<protocol::ServerJoin>> run_handshake(quic::Stream stream,
                                                                   std::shared_ptr<protocol::JoinWorld> world,
                                                                   HandshakeConfig config,
                                                                   std::function<void()> hello_read,
                                                                   AdmittedSteps admitted) {
  if (config.newcomers && config.peer) {
    world = std::make_shared<NewcomerGate>(std::move(world), config.newcomers, config.peer->address());
  }
  auto nonce = kelvo::random_array<32>();
  if (!nonce) co_return std::unexpected(std::move(nonce.error()));
  protocol::ServerHandshake handshake(*nonce, config.registry != nullptr);
  if (auto w = co_await stream.write_all(handshake.challenge_frame()); !w) co_return std::unexpected(std::move(w.error()));

  auto body = co_await stream.read_frame();
  if (!body) co_return std::unexpected(std::move(body.error()));
  if (hello_read) hello_read();

  // An address that got the password wrong too often waits before its next
  // guess is judged; one with too many guesses waiting is refused unjudged.
  PasswordGuard* guard = config.peer && config.passwords && world->start_settings().password
                             ? config.passwords.get()
                             : nullptr;
  if (guard != nullptr) {
    const auto wait = guard->wait_before_check(config.peer->address(), PasswordGuard::Clock::now());
    if (!wait) {
      const protocol::JoinRejection wrong{protocol::JoinRejection::WrongPassword{}};
      log_refusal(config.refusal_log.get(), config.peer,
                  fmt::format("{} (troppi tentativi, password non esaminata)", protocol::join_rejection_text(wrong)));
      if (auto w = co_await stream.write_all(codec::frame_of(protocol::JoinReply{wrong})); !w) {
        co_return std::unexpected(std::move(w.error()));
      }
      stream.finish();
      co_return protocol::ServerJoin(protocol::Refused{wrong});
    }
    if (wait->count() > 0) co_await rt::sleep(*wait);
  }

  auto step = handshake.on_hello(*body, *world);
  if (step && step->verify_token) {
    // Named first: g++ 12 mishandles lambdas and temporaries made inside a co_await expression.
    std::move_only_function<protocol::TokenVerdict(std::stop_token)> ask =
        [registry = config.registry, token = *step->verify_token](std::stop_token stop) {
          return registry->verify_token(token, stop);
        };
    std::string label = "verifica";
    auto answer =
        co_await run_blocking<protocol::TokenVerdict>(std::move(label), config.verify_limit, std::move(ask), config.stop);
    protocol::TokenVerdict verdict =
        answer ? std::move(*answer) : protocol::TokenVerdict(protocol::RegistryFailure{answer.error().message()});
    if (auto* failure = std::get_if<protocol::RegistryFailure>(&verdict)) {
      logger->warn("verifica account non riuscita: {}", failure->text);
    }
    step = handshake.on_verdict(std::move(verdict), *world);
  }
  if (!step) co_return std::unexpected(std::move(step.error()));

  // The guess counts before its answer goes out: a client that has read its
  // refusal finds the next guess judged with this one counted.
  if (guard != nullptr) {
    // A taken name was judged after the password: the password was right.
    if (is_wrong_password(*step->verdict)) guard->failed(config.peer->address(), PasswordGuard::Clock::now());
    else if (!std::holds_alternative<protocol::Refused>(*step->verdict)) guard->passed(config.peer->address());
  }
  const auto* welcome = std::get_if<protocol::Admitted>(&*step->verdict);
  if (std::holds_alternative<protocol::NameTaken>(*step->verdict)) {
    log_refusal(config.refusal_log.get(), config.peer, protocol::NAME_TAKEN_TEXT);
    stream.connection().close(CLOSE_NAME_TAKEN, protocol::NAME_TAKEN_TEXT);
    co_return std::move(*step->verdict);
  }
  if (auto w = co_await stream.write_all(std::move(step->send)); !w) {
    // Out of the world first: the owner's claim goes only with the session.
    if (welcome && admitted.leave) admitted.leave();
    handshake.reply_undelivered(*world);
    co_return std::unexpected(std::move(w.error()));
  }
  if (const auto* refused = std::get_if<protocol::Refused>(&*step->verdict)) {
    log_refusal(config.refusal_log.get(), config.peer, protocol::join_rejection_text(refused->rejection));
    stream.finish();
  }
  co_return std::move(*step->verdict);
}

}  // namespace server::net
