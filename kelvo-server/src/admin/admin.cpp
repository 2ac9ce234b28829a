/*
 * Checks and carries out the commands that staff give to a running server. dispatch compares the
 * caller's role with the one the command needs; execute cleans the typed text, logs the command,
 * refuses what can't run here and hands it to the handler of its kind. Handlers that only change
 * the World run in one hold of its lock, while registry calls, saves and spawns run outside it and
 * lock again to reply. A reboot or shutdown is only noted in w.countdown; countdown_tick, called
 * repeatedly, announces it, saves and ends the process.
 */
#include "kelvo/server/admin/admin.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kelvo/base/log.hpp"
#include "kelvo/base/numeric.hpp"
#include "kelvo/base/unicode.hpp"
#include "kelvo/core/calendar.hpp"
#include "kelvo/core/sphere.hpp"
#include "kelvo/protocol/balance.hpp"
#include "kelvo/protocol/handshake.hpp"
#include "kelvo/protocol/tuning.hpp"
#include "kelvo/server/balance_tuning.hpp"
#include "kelvo/server/chat/chat.hpp"
#include "kelvo/server/chat/roster.hpp"
#include "kelvo/server/persist/save.hpp"
#include "kelvo/server/sim.hpp"

namespace admin {

namespace {

constinit kelvo::log::Logger logger("kelvo_server::admin");

using server::SharedWorld;
using server::World;

// Indexed by the position of the command's alternative in its variant, as USAGES is: both lists
// must keep the order of the alternatives. The size is written out, so an entry left out would
// compile and leave an empty text at the end.
constexpr std::array<std::string_view, 20> COMMAND_NAMES = {
    "ban",      "unban", "kick",  "mute",    "unmute",      "players", "whois", "tp",   "announce", "weather",
    "give",     "freeze", "spawn", "clock",  "balance",     "maintenance", "save", "serverstats", "reboot", "shutdown"};

// What a command written by hand could carry that no console produces: a
// number that is no finite value, a weather zone without a direction or with
// a level beyond MAX_WEATHER_LEVEL. Such a command gets its usage reply.
constexpr std::array<std::string_view, 20> USAGES = {
    "usage: /ban <username> [7d] [motivo]",
    "usage: /unban <username>",
    "usage: /kick <username> [motivo]",
    "usage: /mute <username> [30m]",
    "usage: /unmute <username>",
    "usage: /players",
    "usage: /whois <username>",
    "usage: /tp <username>",
    "usage: /announce <testo>",
    "usage: /weather <livello|reset>",
    "usage: /give <risorsa> <n> [username]",
    "usage: /freeze [on|off]",
    "usage: /spawn <tipo> <n>",
    "usage: /timescale <x> (secondi di gioco per secondo reale)",
    "usage: /balance <percorso>=<valore> [durata]",
    "usage: /maintenance <on|off>",
    "usage: /save",
    "usage: /serverstats",
    "usage: /reboot [5m] [messaggio]",
    "usage: /shutdown [5m] [messaggio]",
};

// ban_task and unban_task put this in a Refused, so it reaches the caller inside the same sentence
// as a refusal from the registry.
constexpr std::string_view NOT_CONNECTED_TO_REGISTRY = "questo server non è collegato al registro degli account";
constexpr std::string_view REGISTRY_SILENT = "il registro degli account non risponde: riprova";
constexpr std::string_view SAME_ROLE = "non puoi farlo a chi ha il tuo stesso ruolo o più";
// A typed name that several players share: the command acts on nobody, and
// the caller is told how to reach one of them.
constexpr std::string_view SEVERAL_NAMED = "{} è il nome di più giocatori: nessuno scelto (sceglilo per id: {})";

std::string several_named(std::string_view user, const server::NameMatch& match) {
  return fmt::format(fmt::runtime(SEVERAL_NAMED), user, fmt::join(server::id_forms(match.among), ", "));
}

// An absent number passes, since the handlers give absence a meaning of their own: mute falls back
// to 60 minutes, set_clock leaves the value alone.
bool finite(const std::optional<double>& v) { return !v || std::isfinite(*v); }
bool finite(const server::Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
// A direction the weather can be centred on: its length neither vanishes
// nor overflows when squared, so that it divides out to a unit vector.
bool has_direction(const server::Vec3& v) { return std::isnormal(v.x * v.x + v.y * v.y + v.z * v.z); }

// Runs before any handler, so that clamps, casts and sums there meet only finite numbers. A
// weather direction of (0, 0, 0) has a squared length of 0 and is refused, (3, 4, 0) has 25 and
// passes. A weather reset carries no level and needs no direction.
bool has_usable_numbers(const AdminCommand& command) {
  return std::visit(
      [](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        // A level that is NaN fails the <= comparison and is refused without a test of its own.
        // Kinds not listed pass unchecked: a new command with a floating-point number needs its
        // branch here.
        if constexpr (std::is_same_v<C, AdminCommand::Ban>) return finite(c.days);
        else if constexpr (std::is_same_v<C, AdminCommand::Mute>) return finite(c.minutes);
        else if constexpr (std::is_same_v<C, AdminCommand::Weather>)
          return finite(c.at) && (!c.level || (has_direction(c.at) && std::abs(*c.level) <= MAX_WEATHER_LEVEL));
        else if constexpr (std::is_same_v<C, AdminCommand::Spawn>) return finite(c.at);
        else if constexpr (std::is_same_v<C, AdminCommand::SetClock>) return finite(c.time) && finite(c.time_scale);
        else if constexpr (std::is_same_v<C, AdminCommand::Tune>) return finite(c.days);
        else return true;
      },
      command.v);
}

// execute turns these away when the World is marked in_process. Reboot and Shutdown would end the
// whole process, and with it whatever else runs there.
bool dedicated_only(const AdminCommand& command) {
  return std::holds_alternative<AdminCommand::Ban>(command.v) || std::holds_alternative<AdminCommand::Unban>(command.v) ||
         std::holds_alternative<AdminCommand::Maintenance>(command.v) ||
         std::holds_alternative<AdminCommand::Reboot>(command.v) ||
         std::holds_alternative<AdminCommand::Shutdown>(command.v);
}

// What the caller of a command hears when the blocking pool takes no more.
constexpr std::string_view POOL_FULL = "troppi lavori in attesa, riprova fra poco";

// Runs `work` on the runtime's blocking pool, or at once without a runtime.
// False when the pool took no more and the work was dropped unrun.
[[nodiscard]] bool off_the_task(const Context& ctx, std::move_only_function<void()> work) {
  // Both callers come here without holding the World lock, because the work takes it itself and,
  // without a runtime, runs inside this very call.
  if (ctx.runtime != nullptr) return ctx.runtime->blocking().submit(std::move(work));
  work();
  return true;
}

// Empty when the player has no session. execute relies on that to recognise the console, and kick
// reads the name before the session can go away.
std::string session_name(const World& w, const PlayerId& p) {
  const server::PlayerSession* s = w.sessions.find(p);
  return s == nullptr ? std::string() : s->name;
}

// The target rule of kick, mute and ban. The target's rank is the one it
// holds now or, offline, the one it had at its last join: an account that
// left keeps its rank against the staff below it.
bool may_act_on(const World& w, const PlayerId& caller, const PlayerId& target) {
  // The comparison is strict: two moderators of equal rank can't act on each other, and nobody can
  // act on themself.
  return target != caller && w.stored_role(target) < w.role_of(caller);
}

// The one player a lookup found; otherwise the caller is told why nobody
// (`missing` filled with the typed name) and none is returned.
std::optional<PlayerId> chosen(World& w, const PlayerId& caller, const server::NameMatch& match, std::string_view user,
                               std::string_view missing) {
  // Several matches are looked at before none, so that an ambiguous name isn't reported to the
  // caller as unknown.
  if (match.several) {
    w.console_reply(caller, several_named(user, match));
    return std::nullopt;
  }
  if (!match) {
    w.console_reply(caller, fmt::format(fmt::runtime(missing), user));
    return std::nullopt;
  }
  return match.player;
}

// Finds connected players only. Commands that also make sense for somebody who is away, such as
// whois and give, look up with find_player_id instead.
std::optional<PlayerId> connected_target(World& w, const PlayerId& caller, std::string_view user) {
  return chosen(w, caller, w.find_player_by_name(user), user, "{} non è collegato");
}

// What a player or the staff typed reaches matching, replies, the log and
// everybody's screen only cleaned and capped: names at the longest name,
// texts as a chat line. A text that cleans to nothing counts as not given.
std::optional<std::string> cleaned_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string kept = chat::clean_text(*text);
  if (kept.empty()) return std::nullopt;
  return kept;
}

// Fields are found by name at compile time: a new command with a user, reason or message is
// cleaned without a change here, but a text under another name needs its own line, as Announce
// has.
void clean_typed(AdminCommand& command) {
  std::visit(
      [](auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (requires { c.user; }) {
          // The name is a plain string where the command requires one and an optional where it may
          // be left out, as in Give; an absent name stays absent.
          if constexpr (std::is_same_v<decltype(c.user), std::string>) c.user = chat::capped_name(c.user);
          else if (c.user) c.user = chat::capped_name(*c.user);
        }
        // A reason made only of characters that the cleaning drops becomes none, so kick and ban
        // then show default_reason.
        if constexpr (requires { c.reason; }) c.reason = cleaned_text(c.reason);
        if constexpr (requires { c.message; }) c.message = cleaned_text(c.message);
        if constexpr (std::is_same_v<C, AdminCommand::Announce>) c.text = chat::clean_text(c.text);
      },
      command.v);
}

// Walks the whole settlement table on each call, and players calls it once per session: the cost
// is sessions times settlements, under the World lock.
std::size_t settlements_of(const World& w, const PlayerId& p) {
  return static_cast<std::size_t>(
      std::count_if(w.settlements.begin(), w.settlements.end(), [&](const auto& e) { return e.second.owner == p; }));
}

// ---- moderation ----------------------------------------------------------

void kick(World& w, const PlayerId& caller, const AdminCommand::Kick& c) {
  const auto target = connected_target(w, caller, c.user);
  if (!target) return;
  if (!may_act_on(w, caller, *target)) return w.console_reply(caller, std::string(SAME_ROLE));
  const std::string reason = c.reason.value_or(std::string(default_reason()));
  // Copied before the kick, because the name comes from the session and the announcement below
  // still needs it.
  const std::string name = session_name(w, *target);
  w.kick_player(*target, fmt::format("espulso: {}", reason));
  broadcast_text(w, fmt::format("{} è stato espulso", name));
  w.console_reply(caller, fmt::format("{} espulso ({})", name, reason));
}

void mute(World& w, const PlayerId& caller, const AdminCommand::Mute& c) {
  const auto target = connected_target(w, caller, c.user);
  if (!target) return;
  if (!may_act_on(w, caller, *target)) return w.console_reply(caller, std::string(SAME_ROLE));
  // Without a length the mute lasts 60 minutes; any other is brought between 1 minute and 43,200,
  // which is 30 days. So 0 gives 1 minute. The clamp relies on has_usable_numbers having refused
  // NaN.
  const double minutes = std::clamp(c.minutes.value_or(60.0), 1.0, 43'200.0);
  // Minutes become whole seconds, rounded down: 1.5 minutes add 90 s to the wall clock. Cast and
  // sum saturate, so a huge value can't wrap round to a time in the past.
  const std::uint64_t until =
      kelvo::saturating_add(w.wall_clock(), kelvo::saturating_cast<std::uint64_t>(std::floor(60.0 * minutes)));
  chat::mute_player(w, *target, until);
  if (auto* s = w.sessions.find(*target)) {
    s->send(protocol::ServerMsg::Notice{fmt::format("non puoi scrivere in chat per {:.0f} minuti", minutes)});
  }
  w.console_reply(caller,
                fmt::format("{} silenziato fino a {}", session_name(w, *target), protocol::format_unix_time(until)));
}

void unmute(World& w, const PlayerId& caller, const AdminCommand::Unmute& c) {
  const auto target = connected_target(w, caller, c.user);
  if (!target) return;
  const std::string name = session_name(w, *target);
  // The result tells whether there was a mute to lift. If not, only the caller hears of it and the
  // target gets no notice.
  if (!chat::unmute_player(w, *target)) return w.console_reply(caller, fmt::format("{} non era silenziato", name));
  if (auto* s = w.sessions.find(*target)) {
    s->send(protocol::ServerMsg::Notice{"puoi di nuovo scrivere in chat"});
  }
  w.console_reply(caller, fmt::format("{} non è più silenziato", name));
}

void players(World& w, const PlayerId& caller) {
  if (w.sessions.empty()) return w.console_reply(caller, "nessuno collegato");
  std::vector<std::string> lines;
  for (const auto& [pid, s] : w.sessions) {
    const std::string role = s.role > Role::User ? fmt::format(" [{}]", protocol::role_name(s.role)) : std::string();
    // One mark at most: a spectator who is also muted is shown as a spectator.
    const std::string_view mark = s.spectator ? " (spettatore)" : w.chat_mutes.contains(pid) ? " (silenziato)" : "";
    lines.push_back(fmt::format("  {}{}{} \u2014 {} villaggi, {}%", s.name, role, mark, settlements_of(w, pid),
                                s.load_progress));
  }
  // Each line starts with the player's name, so sorting the finished lines lists the players by
  // name, in byte order: capitals come before small letters.
  std::sort(lines.begin(), lines.end());
  w.console_reply(caller, fmt::format("{} collegati:\n{}", w.sessions.size(), fmt::join(lines, "\n")));
}

void whois(World& w, const PlayerId& caller, const AdminCommand::Whois& c) {
  // Unlike connected_target this also reaches players who are away, so each value taken from the
  // session below depends on connected.
  const auto target = chosen(w, caller, w.find_player_id(c.user), c.user, "{} non risulta a questo server");
  if (!target) return;
  const server::PlayerSession* session = w.sessions.find(*target);
  const bool connected = session != nullptr;
  std::string name = c.user;
  // The current session's name comes first, then the last one kept in player_names; the text as
  // typed stays only when neither is there.
  if (connected) name = session->name;
  else if (auto n = w.player_names.find(*target); n != w.player_names.end()) name = n->second;

  std::vector<std::string> lines;
  lines.push_back(fmt::format("{} [{}]", name, protocol::player_id_text(*target)));
  if (connected) {
    lines.push_back(fmt::format("  collegato, ruolo {}", protocol::role_name(session->role)));
    if (session->spectator) lines.emplace_back("  spettatore (non gioca)");
    if (const auto until = w.chat_mutes.until(*target)) {
      lines.push_back(fmt::format("  silenziato fino a {}", protocol::format_unix_time(*until)));
    }
  } else {
    lines.emplace_back("  non collegato");
  }
  // A roster entry without a first game time counts from the current clock, so it shows 0.0 years
  // rather than the age of the world.
  if (auto meta = w.chat_state.roster.find(*target); meta != w.chat_state.roster.end()) {
    lines.push_back(fmt::format("  {:.1f} anni di gioco, ultimo accesso {}",
                                (w.clock - meta->second.first_game_time.value_or(w.clock)) / calendar::YEAR_SECS,
                                protocol::format_unix_time(meta->second.last_seen_unix)));
  }
  std::vector<std::string> villages;
  for (const auto& [sid, s] : w.settlements) {
    if (s.owner != *target) continue;
    // A settlement is active as long as the game clock hasn't reached its live_until; serverstats
    // counts by the same rule.
    villages.push_back(fmt::format("{} abitanti ({})", s.population, w.clock < s.live_until ? "attivo" : "sopito"));
  }
  if (villages.empty()) lines.emplace_back("  nessun insediamento");
  else lines.push_back(fmt::format("  {} insediamenti: {}", villages.size(), fmt::join(villages, ", ")));
  if (const server::Guild* guild = w.guilds.guild_of(*target)) lines.push_back(fmt::format("  gilda: {}", guild->name));
  w.console_reply(caller, fmt::format("{}", fmt::join(lines, "\n")));
}

// Moves the caller's camera to where the target is looking; neither the target nor any unit
// changes place. The best source wins: the view centre the client reported, then the player's
// position, then one of its units.
void tp(World& w, const PlayerId& caller, const AdminCommand::Tp& c) {
  const auto target = connected_target(w, caller, c.user);
  if (!target) return;
  const server::PlayerSession& s = w.sessions.at(*target);
  std::optional<server::Vec3> look = s.reported_center;
  if (!look) look = w.player_position(*target);
  if (!look) {
    const auto& owned = w.units.owned_by(*target);
    if (!owned.empty()) {
      // The set is ordered, so this is the unit with the lowest id. Its place is worked out along
      // its path at the current clock and reduced to a direction from the planet's centre.
      if (const auto* u = w.units.find(*owned.begin())) {
        look = sphere::normalise_or_zero(u->path.position_at(w.clock, sphere::PLANET_RADIUS).position);
      }
    }
  }
  if (!look) return w.console_reply(caller, fmt::format("{} non ha ancora niente da guardare", s.name));
  if (auto* me = w.sessions.find(caller)) {
    me->send(protocol::ServerMsg::CameraTo{s.name, *look});
  }
}

// The registry's answer reported under the world lock; `on_done` acts on a
// done ban before its text goes to the caller.
template <class OnDone>
void report_registry(World& w, const PlayerId& caller, std::string_view label, std::string_view user,
                     const kelvo::Result<accounts::RegistryOutcome>& outcome, std::string_view refused_form,
                     OnDone&& on_done) {
  // The error's details go to the log alone; the caller only hears that the registry doesn't
  // answer and can try again.
  if (!outcome) {
    logger->warn("{} di {} non riuscito: {}", label, user, outcome.error().message());
    return w.console_reply(caller, std::string(REGISTRY_SILENT));
  }
  if (const auto* r = std::get_if<accounts::Refused>(&*outcome)) {
    // The form is a format string with one placeholder and must come from this code. The
    // registry's text goes in as an argument, so braces in it are printed as they are.
    return w.console_reply(caller, fmt::format(fmt::runtime(refused_form), r->text));
  }
  on_done();
  w.console_reply(caller, std::get<accounts::Done>(*outcome).text);
}

// What a ban needs after the command is gone. It owns its strings, as ban_task may still be
// waiting for the registry when execute has returned.
struct BanRequest {
  std::string user;
  std::optional<double> days;
  std::optional<std::string> reason;
  std::string by;
};

// Parameters are taken by value because the coroutine outlives its caller across the co_await. The
// World lock is taken only after the answer is in, so a slow registry doesn't hold up the game.
asio::awaitable<void> ban_task(std::shared_ptr<SharedWorld> shared, std::optional<accounts::RegistryConfig> registry,
                               std::chrono::milliseconds limit, PlayerId caller, BanRequest req) {
  // Starts as a refusal, which is what remains and is reported when no registry is set.
  kelvo::Result<accounts::RegistryOutcome> outcome = accounts::RegistryOutcome{accounts::Refused{std::string(NOT_CONNECTED_TO_REGISTRY)}};
  if (registry) {
    // The call holds copies of the configuration and the request, so it doesn't lean on this
    // coroutine's frame while it runs elsewhere; req itself is still needed below for the kick and
    // the announcement.
    std::move_only_function<kelvo::Result<accounts::RegistryOutcome>(std::stop_token)> call =
        [cfg = *registry, req](std::stop_token stop) {
          return accounts::ban(cfg, req.user, req.days, req.reason, req.by, std::move(stop));
        };
    std::string label = "ban";
    outcome = co_await accounts::run_blocking<accounts::RegistryOutcome>(std::move(label), std::move(call), limit);
  }
  shared->with([&](World& w) {
    report_registry(w, caller, "ban", req.user, outcome, "ban non riuscito: {}", [&] {
      // Of several players of that name none is picked: the account's own
      // join is refused from now on all the same.
      if (const auto target = w.find_player_by_name(req.user)) {
        w.kick_player(*target, fmt::format("account sospeso: {}", req.reason.value_or(std::string(default_reason()))));
      }
      // Announced also when nobody of that name was found here: the account is suspended at the
      // registry either way.
      broadcast_text(w, fmt::format("{} è stato sospeso", req.user));
    });
  });
}

// Follows the same steps as ban_task, with the same lifetime and locking rules. No rank is looked
// up, as there is no target in the World.
asio::awaitable<void> unban_task(std::shared_ptr<SharedWorld> shared, std::optional<accounts::RegistryConfig> registry,
                                 std::chrono::milliseconds limit, PlayerId caller, std::string user) {
  kelvo::Result<accounts::RegistryOutcome> outcome = accounts::RegistryOutcome{accounts::Refused{std::string(NOT_CONNECTED_TO_REGISTRY)}};
  if (registry) {
    std::move_only_function<kelvo::Result<accounts::RegistryOutcome>(std::stop_token)> call =
        [cfg = *registry, user](std::stop_token stop) { return accounts::unban(cfg, user, std::move(stop)); };
    std::string label = "unban";
    outcome = co_await accounts::run_blocking<accounts::RegistryOutcome>(std::move(label), std::move(call), limit);
  }
  shared->with([&](World& w) {
    // Lifting a ban leaves nothing to do in this World, hence the empty action: the caller just
    // gets the registry's text.
    report_registry(w, caller, "unban", user, outcome, "revoca non riuscita: {}", [] {});
  });
}

// Starts a registry task on the runtime; without one (tests), a registry
// that is not set answers at once and nothing else can be asked.
void start_task(const Context& ctx, asio::awaitable<void> task) {
  if (ctx.runtime != nullptr) {
    ctx.runtime->spawn(std::move(task));
    return;
  }
  // block_on returns only when the task is finished, its reply included. The task takes the World
  // lock, so start_task has to be called without it.
  auto rt = rt::Runtime::create({.workers = 1});
  if (rt) (*rt)->block_on(std::move(task));
}

// Settles who is meant and whether the caller outranks them in one short hold of the lock, then
// leaves the rest to ban_task. A name that matches nobody here still goes to the registry as
// typed, since the account may never have played on this server.
void ban(const Context& ctx, const PlayerId& caller, std::string by, const AdminCommand::Ban& c) {
  std::string account = c.user;
  const bool refused = ctx.world->with([&](World& w) {
    // The connected player of the name, else the one who played here under
    // it: either way its rank is checked, connected or not.
    server::NameMatch match = w.find_player_by_name(c.user);
    // The wider lookup is tried only when the first found nobody at all. An ambiguous name must
    // stay ambiguous and not be settled by a second search.
    if (!match && !match.several) match = w.find_player_id(c.user);
    if (match.several) {
      w.console_reply(caller, several_named(c.user, match));
      return true;
    }
    if (match && !may_act_on(w, caller, *match)) {
      w.console_reply(caller, std::string(SAME_ROLE));
      return true;
    }
    // The registry knows the account by its name, not by the id form.
    if (match && kelvo::trim_white_space(c.user).starts_with('#')) {
      // A target typed by id is swapped for its account name, from the session if there is one,
      // else from player_names. Without this the registry would be asked to ban an account named
      // like the id.
      if (const server::PlayerSession* s = w.sessions.find(*match)) account = s->name;
      else if (auto n = w.player_names.find(*match); n != w.player_names.end()) account = n->second;
    }
    return false;
  });
  if (refused) return;
  start_task(ctx, ban_task(ctx.world, ctx.registry, ctx.registry_limit, caller,
                           BanRequest{std::move(account), c.days, c.reason, std::move(by)}));
}

// ---- world and server ----------------------------------------------------

void announce(World& w, const PlayerId& caller, const AdminCommand::Announce& c) {
  // execute has already cleaned the text; what may be left is white space, and an announcement of
  // nothing else is turned down.
  const std::string_view text = kelvo::trim_white_space(c.text);
  if (text.empty()) return w.console_reply(caller, "annuncio vuoto");
  broadcast_text(w, fmt::format("\u2605 {}", text));
  w.console_reply(caller, "annuncio inviato");
}

void weather(World& w, const PlayerId& caller, const AdminCommand::Weather& c) {
  // A level adds one zone to those already there, and no level clears them all. In both cases the
  // clients get the whole list, not the change.
  if (c.level) {
    protocol::push_weather_zone(w.weather_zones, protocol::weather_zone_at(c.at, *c.level));
  } else {
    w.weather_zones.clear();
    broadcast_text(w, "il tempo torna a fare di testa sua");
  }
  w.broadcast(protocol::ServerMsg::Weather{w.weather_zones});
  w.console_reply(caller, "meteo aggiornato per tutti");
}

// Puts the amount into the town hall of one settlement of the named player, or of the caller when
// no name is given. The target may be away: the settlement is what counts, not a session.
void give(World& w, const PlayerId& caller, const AdminCommand::Give& c) {
  const std::optional<PlayerId> target =
      c.user ? chosen(w, caller, w.find_player_id(*c.user), *c.user, "{} non risulta a questo server")
             : std::optional(caller);
  if (!target) return;
  if (c.amount == 0) return w.console_reply(caller, "quantità zero");
  const std::optional<server::Vec3> focus = w.player_position(*target);
  std::optional<server::SettlementId> chosen;
  for (const auto& [sid, s] : w.settlements) {
    if (s.owner != *target) continue;
    // The first settlement owned is the fallback. One whose centre is exactly the player's
    // position replaces it and ends the search, so a player with several gets the goods where they
    // are.
    if (!chosen) chosen = sid;
    if (focus && s.centre == *focus) {
      chosen = sid;
      break;
    }
  }
  if (!chosen) return w.console_reply(caller, "quel giocatore non ha nessun insediamento");
  const server::BuildingId hall = server::town_hall_of(*chosen);
  protocol::BuildingRecord* b = w.buildings.find(hall);
  // The settlement can outlast its town hall: the id is derived from the settlement and says
  // nothing about the building still being there.
  if (b == nullptr) return w.console_reply(caller, "il municipio non esiste più");
  b->stock.add(c.resource, c.amount);
  // The stock was changed directly in the record, so the clients must be sent the building again
  // and the settlement marked dirty in settlement_links; neither follows from the add.
  w.broadcast_buildings({*b});
  w.settlement_links.mark_dirty(*chosen);
  w.console_reply(caller,
                fmt::format("{} \u00d7 {} \u2192 dispensa di {}", c.amount, protocol::resource_name(c.resource), hall));
}

void freeze(World& w, const PlayerId& caller, const AdminCommand::Freeze& c) {
  w.frozen = c.on;
  const std::string_view text = c.on ? "il mondo si è fermato" : "il mondo riprende a girare";
  broadcast_text(w, text);
  w.console_reply(caller, std::string(text));
}

void set_clock(World& w, const PlayerId& caller, const AdminCommand::SetClock& c) {
  // Past these the clock would outrun what its number holds (at the speed,
  // within a few ticks): refused whole, the clock as it was.
  if (c.time && *c.time > sim::MAX_GAME_TIME) {
    return w.console_reply(caller, fmt::format("orologio non cambiato: game_time oltre {:.0f}", sim::MAX_GAME_TIME));
  }
  if (c.time_scale && *c.time_scale > MAX_TIME_SCALE) {
    return w.console_reply(caller, fmt::format("orologio non cambiato: velocità oltre \u00d7{:.0f}", MAX_TIME_SCALE));
  }
  // Both limits were checked above before either value is written, so a good time with an
  // excessive speed changes neither. Negative values become 0: a time of -5 sets the clock to 0, a
  // speed of -1 stops it.
  if (c.time) w.clock = std::max(*c.time, 0.0);
  if (c.time_scale) w.time_scale = std::max(*c.time_scale, 0.0);
  w.broadcast(protocol::ServerMsg::Clock{w.clock, w.time_scale});
  w.console_reply(caller, fmt::format("orologio: game_time {:.0f}, velocità \u00d7{:.0f}", w.clock, w.time_scale));
}

// Takes the lock in separate short holds, because apply_tuning and replace_tuning are given the
// SharedWorld itself and run between them.
void tune(const Context& ctx, const PlayerId& caller, const AdminCommand::Tune& c) {
  const double clock = ctx.world->with([](World& w) { return w.clock; });
  // Starts as a success, which the branch without a duration leaves as it is.
  kelvo::Result<void> applied;
  // The values the game is to run with, in range: a timed tuning is judged
  // on the base it lies over.
  auto ranged = balance::Balance::apply_patch(tuning::base_copy(), c.patch);
  // The ranges are checked on the complete result and not on the patch alone, so a patch that
  // can't be applied and one that leads out of range are both refused before anything takes
  // effect.
  if (ranged) {
    if (auto in = balance::Balance::check_ranges(*ranged); !in) ranged = std::unexpected(std::move(in.error()));
  }
  if (!ranged) {
    applied = std::unexpected(std::move(ranged.error()));
  } else if (c.days) {
    // A timed tuning hands over the patch, not the values just computed, which served only as the
    // check. Its end is in game time: 2 days from now is the clock plus twice DAY_SECS. Without
    // days the computed values replace the current tuning.
    applied = admin::apply_tuning(*ctx.world,
                                  tuning::TuningEvent{clock + *c.days * calendar::DAY_SECS, "console", c.patch});
  } else {
    admin::replace_tuning(*ctx.world, std::move(*ranged));
  }
  ctx.world->with([&](World& w) {
    if (!applied) return w.console_reply(caller, fmt::format("taratura rifiutata: {}", applied.error().message()));
    w.console_reply(caller, "taratura applicata");
  });
}

void maintenance(World& w, const PlayerId& caller, const AdminCommand::Maintenance& c) {
  w.maintenance = c.on;
  broadcast_text(w, c.on ? "il server è in manutenzione: non entrerà più nessuno" : "manutenzione finita: il server riapre");
  w.console_reply(caller, c.on ? "manutenzione attiva" : "manutenzione tolta");
}

void save(const Context& ctx, const PlayerId& caller) {
  // The location is copied out under the lock, so the job can start without it. None means that
  // the server keeps nothing on disk, and the caller is told so.
  auto location = ctx.world->with([](World& w) { return w.save_location; });
  if (!location) {
    return ctx.world->with([&](World& w) {
      w.console_reply(caller, "questo server non persiste niente (nessun --save)");
    });
  }
  // The job shares ownership of the World, which thus lasts until the save and its reply are done.
  // It replies itself, as the command has usually returned by then.
  const bool taken = off_the_task(ctx, [shared = ctx.world, location, caller] {
    auto saved = persist::save_now(*shared, location);
    shared->with([&](World& w) {
      w.console_reply(caller, saved ? std::string("mondo salvato")
                                     : fmt::format("salvataggio mondo fallito: {}", saved.error().message()));
    });
  });
  // A dropped job never replies, so the caller has to hear of it from here.
  if (!taken) {
    ctx.world->with([&](World& w) { w.console_reply(caller, fmt::format("salvataggio mondo fallito: {}", POOL_FULL)); });
  }
}

void serverstats(World& w, const PlayerId& caller) {
  const std::uint64_t now = w.wall_clock();
  // The wall clock may have been set back since the world was created; the test keeps the unsigned
  // difference from wrapping to a huge uptime.
  const std::uint64_t up = now > w.created_unix ? now - w.created_unix : 0;
  std::size_t active = 0;
  std::uint32_t inhabitants = 0;
  for (const auto& [sid, s] : w.settlements) {
    if (w.clock < s.live_until) ++active;
    // The total saturates at the largest 32-bit value instead of starting again from 0.
    inhabitants = kelvo::saturating_add(inhabitants, s.population);
  }
  std::string flags;
  if (w.frozen) flags += ", FERMO";
  if (w.maintenance) flags += ", in manutenzione";
  if (w.countdown) {
    // A deadline that has passed but not yet been handled by countdown_tick shows as 0 s.
    flags += fmt::format(", {} fra {} s", w.countdown->reboot ? "riavvio" : "spegnimento",
                         w.countdown->deadline_unix > now ? w.countdown->deadline_unix - now : 0);
  }
  // The uptime is split into hours and minutes: 7,500 s give 7500 / 3600 = 2 hours and 300 / 60 =
  // 5 minutes, printed as 2h05.
  w.console_reply(caller,
                fmt::format("acceso da {}h{:02}, tick medio {:.1f} ms\n"
                            "{} giocatori, {} insediamenti ({} attivi), {} abitanti\n"
                            "{} unità simulate, {} edifici, {} alberi abbattuti\n"
                            "velocità \u00d7{:.0f}{}",
                            up / 3600, (up % 3600) / 60, w.tick_ms, w.sessions.size(), w.settlements.size(), active,
                            inhabitants, w.units.size(), w.buildings.size(), w.felled_trees.size(), w.time_scale,
                            flags));
}

std::string_view countdown_label(bool reboot) { return reboot ? "riavvio" : "spegnimento"; }

std::string countdown_suffix(const server::Countdown& c) {
  return c.message ? fmt::format(" \u2014 {}", *c.message) : std::string();
}

}  // namespace

void exit_process(int code) {
  // The server's threads still run (the network, the boot work): the
  // destructors of the process's statics would pull their data from under
  // them. What had to come before the end (the save, the players' closes)
  // has come; the log is flushed and the process ends here.
  logger->flush();
  // std::_Exit runs no destructors or atexit handlers and need not flush the C streams, so the
  // buffered output of all of them is written out first.
  std::fflush(nullptr);
  std::_Exit(code);
}

std::string_view default_reason() { return "nessun motivo indicato"; }

std::string_view command_name(const AdminCommand& command) { return COMMAND_NAMES[command.v.index()]; }

namespace {

// The WARN line of a command refused for its rank, within the budget of
// such lines: a player who sends thousands writes a few, one that says the
// rest are left out, and their count with the next one after.
void log_refused_command(World& w, const PlayerId& caller, Role role, Role required) {
  static constexpr server::OmissionTexts texts{
      .omitted_all = "{} comandi rifiutati non registrati (troppi in poco tempo)",
      .omitted_source = "{} comandi rifiutati di {} non registrati",
      .starts = "comandi rifiutati di {}: troppi, i prossimi per {} s non registrati",
      .runs_out = "comandi rifiutati: troppi, i prossimi per {} s non registrati",
  };
  // The id text is the source the budget counts by, so a change of name doesn't open a new one.
  const std::string who = protocol::player_id_text(caller);
  server::warn_within(logger, w.refused_commands_log.get(), who, texts,
                      fmt::format("{} ({}) ha tentato un comando da {}", who, protocol::role_name(role),
                                  protocol::role_name(required)));
}

}  // namespace

// The entry for commands whose caller still has to prove its rank. execute compares no roles
// itself, so whoever calls it directly must have settled that first.
void dispatch(const Context& ctx, const PlayerId& caller, AdminCommand command) {
  const Role required = command.min_role();
  const bool allowed = ctx.world->with([&](World& w) {
    const Role role = w.role_of(caller);
    if (role >= required) return true;
    w.console_reply(caller, fmt::format("comando riservato a {} o superiore", protocol::role_name(required)));
    log_refused_command(w, caller, role, required);
    return false;
  });
  // Runs after the lock is released, because execute and its handlers take it again themselves.
  if (allowed) execute(ctx, caller, std::move(command));
}

void execute(const Context& ctx, const PlayerId& caller, AdminCommand command) {
  // Comes first, so that the log, the name lookups and the replies see only the cleaned text.
  clean_typed(command);
  std::string name;
  bool in_process = false;
  ctx.world->with([&](World& w) {
    name = session_name(w, caller);
    // Only the console's own id without a session gets this name; any other caller without a
    // session stays nameless in the log. The name also goes to the registry as the author of a
    // ban.
    if (name.empty() && caller == protocol::CONSOLE_ID && !w.sessions.contains(caller)) name = "console";
    in_process = w.in_process;
  });
  // Logged before the two refusals below, so a command turned down there leaves its line as well.
  logger->info("{} [{}] \u2192 /{}", name, protocol::player_id_text(caller), command_name(command));

  if (in_process && dedicated_only(command)) {
    return ctx.world->with(
        [&](World& w) { w.console_reply(caller, "comando disponibile solo su un server dedicato"); });
  }
  if (!has_usable_numbers(command)) {
    return ctx.world->with(
        [&](World& w) { w.console_reply(caller, std::string(USAGES[command.v.index()])); });
  }

  // Wraps the handlers that need the World and nothing else: each runs whole in one hold of the
  // lock, so no tick or other command comes in between.
  auto locked = [&](auto&& f) { ctx.world->with([&](World& w) { f(w); }); };
  // c refers into command, which ends with this call. Whatever runs later, such as the spawn job
  // or the registry tasks, must therefore copy what it needs.
  std::visit(
      [&](auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, AdminCommand::Ban>) {
          ban(ctx, caller, name, c);
        } else if constexpr (std::is_same_v<C, AdminCommand::Unban>) {
          start_task(ctx, unban_task(ctx.world, ctx.registry, ctx.registry_limit, caller, c.user));
        } else if constexpr (std::is_same_v<C, AdminCommand::Kick>) {
          locked([&](World& w) { kick(w, caller, c); });
        } else if constexpr (std::is_same_v<C, AdminCommand::Mute>) {
          locked([&](World& w) { mute(w, caller, c); });
        } else if constexpr (std::is_same_v<C, AdminCommand::Unmute>) {
          locked([&](World& w) { unmute(w, caller, c); });
        } else if constexpr (std::is_same_v<C, AdminCommand::Players>) {
          locked([&](World& w) { players(w, caller); });
        } else if constexpr (std::is_same_v<C, AdminCommand::Whois>) {
          locked([&](World& w) { whois(w, caller, c); });
        } else if constexpr (std::is_same_v<C, AdminCommand::Tp>) {
          locked([&](World& w) { tp(w, caller, c); });
        } else if constexpr (std::is_same_v<C, AdminCommand::Announce>) {
          locked([&](World& w) { announce(w, caller, c); });
        } else if constexpr (std::is_same_v<C, AdminCommand::Weather>) {
          locked([&](World& w) { weather(w, caller, c); });
        } else if constexpr (std::is_same_v<C, AdminCommand::Give>) {
          locked([&](World& w) { give(w, caller, c); });
        } else if constexpr (std::is_same_v<C, AdminCommand::Freeze>) {
          locked([&](World& w) { freeze(w, caller, c); });
        } else if constexpr (std::is_same_v<C, AdminCommand::Spawn>) {
          // The answer says what came, once the task has placed it.
          const bool taken = ctx.spawn && off_the_task(ctx, [world = ctx.world, spawn = ctx.spawn, caller, c] {
            const server::Spawned spawned = spawn(caller, c.kind, c.at, c.count);
            world->with([&](World& w) { w.console_reply(caller, server::spawn_reply(c.count, c.kind, spawned)); });
          });
          if (!taken) {
            // The job is missing for one of two reasons, and the reply tells them apart: the pool
            // was full, or this server was given no spawn function at all.
            const std::string why = ctx.spawn ? std::string(POOL_FULL) : std::string("questo server non genera unità");
            locked([&](World& w) { w.console_reply(caller, fmt::format("spawn non eseguito: {}", why)); });
          }
        } else if constexpr (std::is_same_v<C, AdminCommand::SetClock>) {
          locked([&](World& w) { set_clock(w, caller, c); });
        } else if constexpr (std::is_same_v<C, AdminCommand::Tune>) {
          // Gets the context and not the World, as save does: both take the lock in pieces and
          // would otherwise ask for it while it is held.
          tune(ctx, caller, c);
        } else if constexpr (std::is_same_v<C, AdminCommand::Maintenance>) {
          locked([&](World& w) { maintenance(w, caller, c); });
        } else if constexpr (std::is_same_v<C, AdminCommand::Save>) {
          save(ctx, caller);
        } else if constexpr (std::is_same_v<C, AdminCommand::ServerStats>) {
          locked([&](World& w) { serverstats(w, caller); });
        } else if constexpr (std::is_same_v<C, AdminCommand::Reboot>) {
          locked([&](World& w) { schedule_countdown(w, caller, c.delay_secs, c.message, true); });
        } else if constexpr (std::is_same_v<C, AdminCommand::Shutdown>) {
          locked([&](World& w) { schedule_countdown(w, caller, c.delay_secs, c.message, false); });
        }
      },
      command.v);
}

// Sets or replaces the one countdown; nothing stops here. countdown_tick acts on it, and its
// deadline is in wall-clock seconds, so neither the game's speed nor a freeze delays it.
void schedule_countdown(World& w, const PlayerId& caller, std::uint64_t seconds, std::optional<std::string> message,
                        bool reboot) {
  // Cleaned here too, because a caller may come directly and not through execute.
  message = cleaned_text(message);
  if (w.countdown) broadcast_text(w, "il conto alla rovescia è cambiato");
  // The list of announced marks starts empty, so a replaced countdown announces its marks afresh.
  // The sum saturates: an enormous delay lies far in the future and not in the past.
  w.countdown =
      server::Countdown{{}, std::move(message), kelvo::saturating_add(w.wall_clock(), seconds), reboot, caller};
  const std::string_view label = countdown_label(reboot);
  broadcast_text(w, fmt::format("{} del server fra {}{}", label, countdown_text(seconds), countdown_suffix(*w.countdown)));
  w.console_reply(caller, fmt::format("{} programmato fra {}", label, countdown_text(seconds)));
}

// Meant to be called again and again. While time remains it announces at most one mark per call;
// at the deadline it saves, sends everybody off and calls exit. The lock is free during see_off
// and exit, which may take as long as the players' connections need.
void countdown_tick(SharedWorld& shared, const ExitFn& exit, std::chrono::milliseconds leave_bound) {
  std::optional<server::Countdown> due;
  shared.with([&](World& w) {
    if (!w.countdown) return;
    const std::uint64_t now = w.wall_clock();
    server::Countdown& c = *w.countdown;
    if (c.deadline_unix > now) {
      const std::uint64_t remaining = c.deadline_unix - now;
      for (std::uint64_t mark : COUNTDOWN_MARKS) {
        // A mark is due once the remaining time has come down to it: a mark of 60 is skipped with
        // 61 s left and announced with 59 s left. The text gives the real time left, not the mark,
        // so a late call still tells the truth.
        if (mark < remaining || std::find(c.announced.begin(), c.announced.end(), mark) != c.announced.end()) continue;
        c.announced.push_back(mark);
        broadcast_text(w, fmt::format("{} fra {}{}", countdown_label(c.reboot), countdown_text(remaining),
                                      countdown_suffix(c)));
        break;
      }
      return;
    }
    // Taken out under the lock, so that the next call finds no countdown and can't start a second
    // stop. A moved-from optional still counts as filled, hence the reset. If the save then fails,
    // the stop has to be ordered anew.
    due = std::move(w.countdown);
    w.countdown.reset();
  });
  if (!due) return;
  const std::string_view label = countdown_label(due->reboot);
  const std::string farewell = fmt::format("{} del server", label);
  // The stop waits for its save: the players stay until it has succeeded,
  // so that a save that fails loses nothing of what was played and the
  // staff still hear of it. Saved and kicked in one hold of the lock, nobody
  // changes the world in between.
  std::vector<quic::Connection> leaving;
  const bool saved = shared.with([&](World& w) {
    const bool was_frozen = w.frozen;
    // Stays set after a successful save, so the world doesn't run on past what was written. A
    // failed save puts the earlier value back, and a world that staff had frozen remains frozen.
    w.frozen = true;
    // Everybody still here leaves with the server, as the roster will say.
    for (const PlayerId& pid : w.sessions.players()) roster::mark_seen(w, pid);
    // save_held works on the World whose lock is already held here, where save_now is given the
    // SharedWorld. The roster was brought up to date just before, so the save includes it.
    if (auto r = persist::save_held(w, w.save_location); !r) {
      w.frozen = was_frozen;
      logger->error("{} annullato: salvataggio fallito ({}); il server resta acceso", label, r.error().message());
      const std::string text =
          fmt::format("{} annullato: il salvataggio non è riuscito ({}); il server resta acceso", label, r.error().message());
      // The others heard the countdown: they hear it is off, without the
      // save's error, which is the staff's.
      const std::string off = fmt::format("{} annullato: il server resta acceso", label);
      for (const PlayerId& pid : w.sessions.players()) {
        // The whole || is the condition: the issuer and everyone above User get the text with the
        // error, the others the short one.
        w.notify_player_str(pid, pid == due->issuer || w.role_of(pid) > Role::User ? text : off);
      }
      // An issuer without a session (the server's console) hears it on its
      // console channel.
      if (!w.sessions.contains(due->issuer)) w.console_reply_str(due->issuer, text);
      return false;
    }
    // The connections are handed out, so that waiting for their close happens in see_off, after
    // the lock is released.
    leaving = w.kick_everyone(farewell);
    return true;
  });
  if (!saved) return;
  // The process ends only once every player has the farewell and its close:
  // ending it with the kicks still queued would leave them without either.
  server::see_off(shared, std::move(leaving), farewell, leave_bound);
  // The exit code is all that distinguishes the two at the end: whoever started the process can
  // tell from it whether to start the server again.
  const int code = due->reboot ? REBOOT_EXIT_CODE : SHUTDOWN_EXIT_CODE;
  logger->info("{}) richiesto da console: uscita con codice {}", label, code);
  exit(code);
}

}  // namespace admin
