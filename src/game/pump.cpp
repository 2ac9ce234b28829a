/*
 * Turns events from the network thread into changes of the client's state. on_net_event() picks
 * the handler: a join goes to on_connected(), a refusal or end to on_connection_end(), and a
 * server message to on_server_msg(), which queues a message for the subsystem that owns the data
 * or writes a shared resource directly. State changes are requests placed in NextState, so the
 * current state read later in the same call is still the old one. A kick flag in the session links
 * two successive calls of on_connection_end(), so events must be applied in arrival order.
 */
#include "game/pump.hpp"

#include <cmath>
#include <utility>

#include "kelvo/base/log.hpp"

namespace game {

namespace {

constinit kelvo::log::Logger logger("kelvo_game::game");

using protocol::ServerMsg;

// Raised to 0 when smaller; not a number becomes 0.
double non_negative(double v) { return v > 0.0 ? v : 0.0; }

void request(PumpTargets& t, AppState s) { t.next->set(s); }

AppState current(const PumpTargets& t) { return t.state->current; }

// Only in the world states: the state rule, requested when it differs.
void apply_state_rule(PumpTargets& t) {
  // A player list that arrives in another state still updates the session, but moves the client
  // nowhere.
  if (!in_world(current(t))) return;
  // Goes through read() because merely checking the rule must not mark the session changed.
  const AppState target = t.session.read().state_rule();
  if (target != current(t)) request(t, target);
}

// Wraps the alternative `msg` in the queue's message type T. An empty queue means that nobody
// registered T; the message is then dropped silently, so the pump also works without the plugin
// that would read it.
template <class T, class M>
void write(std::optional<engine::MessageWriter<T>>& queue, M msg) {
  if (queue) queue->write(T{std::move(msg)});
}

}  // namespace

// Empty lines in the middle are kept: "a\r\n\nb\n" gives "a", "" and "b". Empty text gives no
// lines at all.
std::vector<std::string> console_lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t lf = text.find('\n', pos);
    const bool last = lf == std::string_view::npos;
    if (last) lf = text.size();
    std::string_view line = text.substr(pos, lf - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.emplace_back(line);
    // When no line feed was found, lf is the text's size, so this steps past the end and stops the
    // loop.
    pos = lf + 1;
  }
  return out;
}

// Loading is requested directly because the session's state rule answers just InGame or
// TownHallPlacement and could not lead there.
void on_connected(PumpTargets& t, const protocol::Welcome& welcome) {
  set_world_seed(welcome.world_seed);
  t.session->connected(welcome);
  *t.load = LoadStatus{};
  request(t, AppState::Loading);
}

void on_connection_end(PumpTargets& t, std::string reason) {
  // After a kick the network thread also reports the stream's close; the
  // player must still read why the game ended.
  if (t.session.read().kick_close_pending) {
    // The flag swallows one end and is then used up, so a later, unrelated end is handled
    // normally. If the close does not come, the next accepted join clears the flag.
    t.session->kick_close_pending = false;
    return;
  }
  // Must be worked out before the reason is moved away below; Session::connection_end() leaves
  // this flag alone. For "espulso: afk" followed by a stream close, the first call stores the text
  // and sets the flag, and the second returns early, so the kick's text survives. Changing the
  // prefix here or in the Kicked branch alone would break this.
  t.session->kick_close_pending = reason.starts_with("espulso: ");
  logger->warn("rete: {}", reason);
  t.session->connection_end(std::move(reason));
  // These subsystems are fed by messages, so clearing the session does not reach them; they have
  // to be told to drop the old server's objects.
  write(t.units, UnitsMsg::Clear{});
  write(t.veins, VeinsMsg::Reset{});
  write(t.buildings, BuildingsMsg::Reset{});
  write(t.trees, TreesMsg::Reset{});
  // The zones were the old server's: without this they stayed over the next
  // one until it sent a list of its own, which a server without zones never does.
  write(t.weather, WeatherSync{});
  // So was the guild: `/guild` and the shared vision of the fog kept showing
  // the old server's allies on the next one, which may know none of them.
  write(t.guild, GuildMsg::State{});
  // A client in another state, such as Login, stays where it is and keeps just the recorded
  // reason.
  switch (current(t)) {
    case AppState::Connecting:
    case AppState::Loading:
    case AppState::TownHallPlacement:
    case AppState::InGame: request(t, AppState::MainMenu); break;
    default: break;
  }
}

// The visitor is instantiated for every alternative, and `if constexpr` discards the branches of
// other types, so a branch can use fields that only its own message has. The message is taken by
// value so that its lists and strings can be moved on without copying.
void on_server_msg(PumpTargets& t, ServerMsg msg) {
  std::visit(
      [&t](auto&& m) {
        using M = std::decay_t<decltype(m)>;
        // Written (and so marked changed) only by the messages that touch it.
        const auto session = [&t]() -> Session& { return *t.session; };
        if constexpr (std::is_same_v<M, ServerMsg::Clock>) {
          // Server numbers are clamped before use: a time of -3 or not a number becomes 0, and a
          // negative speed stops the clock at 0 instead of running it backwards.
          t.clock->time = non_negative(m.time);
          t.clock->speed = non_negative(m.time_scale);
          t.clock->frozen = false;
        } else if constexpr (std::is_same_v<M, ServerMsg::PlayerList>) {
          // The list must be applied before the rule is asked, since the rule reads the lobby's
          // phase and the capital that this call stores.
          session().apply_lobby(std::move(m));
          apply_state_rule(t);
        } else if constexpr (std::is_same_v<M, ServerMsg::GameStarted>) {
          // Speed and the frozen flag stay as they were; a Clock message sets those.
          t.clock->time = non_negative(m.time);
          session().game_started();
          apply_state_rule(t);
        } else if constexpr (std::is_same_v<M, ServerMsg::Pong>) {
        } else if constexpr (std::is_same_v<M, ServerMsg::UnitsReset>) {
          write(t.units, UnitsMsg::Clear{});
        } else if constexpr (std::is_same_v<M, ServerMsg::Units>) {
          write(t.units, UnitsMsg::Upsert{std::move(m.units)});
        } else if constexpr (std::is_same_v<M, ServerMsg::UnitsGone>) {
          write(t.units, UnitsMsg::Remove{protocol::typed_ids<protocol::UnitId>(m.ids)});
        } else if constexpr (std::is_same_v<M, ServerMsg::VeinsReset>) {
          write(t.veins, VeinsMsg::Reset{});
        } else if constexpr (std::is_same_v<M, ServerMsg::VeinAmounts>) {
          write(t.veins, VeinsMsg::Amounts{std::move(m.veins)});
        } else if constexpr (std::is_same_v<M, ServerMsg::VeinsDepleted>) {
          write(t.veins, VeinsMsg::Depleted{protocol::typed_ids<protocol::VeinId>(m.ids)});
        } else if constexpr (std::is_same_v<M, ServerMsg::BuildingsReset>) {
          write(t.buildings, BuildingsMsg::Reset{});
        } else if constexpr (std::is_same_v<M, ServerMsg::Buildings>) {
          write(t.buildings, BuildingsMsg::Upsert{std::move(m.buildings)});
        } else if constexpr (std::is_same_v<M, ServerMsg::BuildingsGone>) {
          write(t.buildings, BuildingsMsg::Removed{protocol::typed_ids<protocol::BuildingId>(m.ids)});
        } else if constexpr (std::is_same_v<M, ServerMsg::TreesReset>) {
          write(t.trees, TreesMsg::Reset{});
        } else if constexpr (std::is_same_v<M, ServerMsg::TreesFelled>) {
          write(t.trees, TreesMsg::Felled{protocol::typed_ids<protocol::TreeId>(m.ids)});
        } else if constexpr (std::is_same_v<M, ServerMsg::TreesRegrown>) {
          write(t.trees, TreesMsg::Regrown{protocol::typed_ids<protocol::TreeId>(m.ids)});
        } else if constexpr (std::is_same_v<M, ServerMsg::OrderRefused>) {
          // Logged first, because the next statement moves the reason away.
          logger->warn("piazzamento rifiutato: {}", m.reason);
          write(t.buildings, BuildingsMsg::Rejected{std::move(m.reason)});
        } else if constexpr (std::is_same_v<M, ServerMsg::TerritoryAssigned>) {
          logger->info("territorio assegnato: fonda la capitale qui dentro");
          session().territory = protocol::Territory{m.centre, m.radius};
        } else if constexpr (std::is_same_v<M, ServerMsg::Territories>) {
          session().apply_territories(std::move(m.entries));
        } else if constexpr (std::is_same_v<M, ServerMsg::TerritoriesGone>) {
          session().remove_territories(m.players);
        } else if constexpr (std::is_same_v<M, ServerMsg::Settlements>) {
          session().apply_settlements(std::move(m.settlements));
        } else if constexpr (std::is_same_v<M, ServerMsg::SettlementsGone>) {
          session().remove_settlements(protocol::typed_ids<protocol::SettlementId>(m.ids));
        } else if constexpr (std::is_same_v<M, ServerMsg::NavRegion>) {
          write(t.nav, NavRegionMsg{std::move(m.cells)});
        } else if constexpr (std::is_same_v<M, ServerMsg::ServerLoading>) {
          // Replaces the previous report whole; on_connected() clears it so that a new join starts
          // without old progress.
          t.load->progress = std::move(m);
        } else if constexpr (std::is_same_v<M, ServerMsg::Kicked>) {
          // The network thread ends the session with the reason instead.
          on_connection_end(t, "espulso: " + m.reason);
        } else if constexpr (std::is_same_v<M, ServerMsg::GuildStatus>) {
          write(t.guild, GuildMsg::State{std::move(m.guild)});
        } else if constexpr (std::is_same_v<M, ServerMsg::GuildInvite>) {
          write(t.guild, GuildMsg::Invite{std::move(m.guild), std::move(m.from)});
        } else if constexpr (std::is_same_v<M, ServerMsg::GuildFeedback>) {
          write(t.guild, GuildMsg::Reply{std::move(m.text)});
        } else if constexpr (std::is_same_v<M, ServerMsg::Chat>) {
          write(t.chat, ChatMsgEvent::Line{std::move(m.line)});
        } else if constexpr (std::is_same_v<M, ServerMsg::ChatHistory>) {
          write(t.chat, ChatMsgEvent::History{std::move(m.lines)});
        } else if constexpr (std::is_same_v<M, ServerMsg::SocialList>) {
          t.social->replace_players(std::move(m.players));
        } else if constexpr (std::is_same_v<M, ServerMsg::Notice>) {
          write(t.chat, ChatMsgEvent::Notice{std::move(m.text)});
        } else if constexpr (std::is_same_v<M, ServerMsg::Balance>) {
          // Applied by the network thread; never forwarded.
        } else if constexpr (std::is_same_v<M, ServerMsg::ConsoleReply>) {
          // Split first, so that the console holds one entry per line of a longer reply.
          for (std::string& line : console_lines(m.text)) t.console->push_line(std::move(line));
        } else if constexpr (std::is_same_v<M, ServerMsg::CameraTo>) {
          // A zero or non-finite direction has no focus: the camera stays.
          auto focus = camera::focus_of(m.position);
          // The finite checks are separate because a focus can be present and still hold a
          // latitude or longitude that is not a number. The return also skips the console line
          // below, so no move is announced that did not happen.
          if (!focus || !std::isfinite(focus->lat) || !std::isfinite(focus->lon)) {
            logger->warn("camera su {}: direzione non valida, ignorata", m.name);
            return;
          }
          // Compared through read() so that a camera already at the focus is not marked changed.
          // Without a camera resource the move is skipped, though the console line is still
          // written.
          if (t.cam && (t.cam->read().lat != focus->lat || t.cam->read().lon != focus->lon)) {
            camera::OrbitCam& cam = **t.cam;
            cam.lat = focus->lat;
            cam.lon = focus->lon;
          }
          t.console->push_line("camera su " + m.name);
        } else if constexpr (std::is_same_v<M, ServerMsg::Weather>) {
          write(t.weather, WeatherSync{std::move(m.zones)});
        } else {
          // The condition depends on M, so it is evaluated only when a type reaches this branch. A
          // new server message without a branch of its own therefore stops the build instead of
          // being ignored at run time.
          static_assert(sizeof(M) == 0, "every server message is handled");
        }
      },
      std::move(msg.msg));
}

void on_net_event(PumpTargets& t, net::NetEvent event) {
  std::visit(
      [&t](auto&& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, net::NetEvent::Joined>) {
          on_connected(t, e.welcome);
        } else if constexpr (std::is_same_v<E, net::NetEvent::Rejected> ||
                             std::is_same_v<E, net::NetEvent::Disconnected>) {
          // A refused join and a lost connection share one path, so both leave their text as the
          // last error and reset the world.
          on_connection_end(t, std::move(e.text));
        } else if constexpr (std::is_same_v<E, net::NetEvent::Ping>) {
          if (t.pings) t.pings->write(net::PingMsg{e.addr, e.rtt_ms});
        } else {
          // The remaining alternative must carry a `msg`; a new kind of event without one fails to
          // compile here.
          on_server_msg(t, std::move(e.msg));
        }
      },
      std::move(event.v));
}

}  // namespace game
