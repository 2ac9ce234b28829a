// One client's connection: handshake and admission, the join, the read loop
// and the teardown, with the client's sender and boot-progress tasks.

#include "kelvo/server/net/connection.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>

#include "kelvo/base/log.hpp"
#include "kelvo/protocol/balance.hpp"
#include "kelvo/protocol/client_msg.hpp"
#include "kelvo/server/balance_tuning.hpp"
#include "kelvo/server/chat/chat.hpp"
#include "kelvo/server/chat/roster.hpp"
#include "kelvo/server/dispatch.hpp"
#include "kelvo/server/nav/trees.hpp"
#include "kelvo/server/net/handshake.hpp"
#include "kelvo/server/server.hpp"
#include "kelvo/server/territory.hpp"

namespace server::net {

namespace {

constinit kelvo::log::Logger logger("kelvo_server");

// One refusal of a handshake place, within the places' log budget (per
// network and in all): a source that cycles one place writes a few lines a
// minute, not one a cycle.
void log_place_refused(Server& server, const asio::ip::address& from, HandshakePlaces::Refusal why) {
  static constexpr OmissionTexts texts{
      .omitted_all = "{} rifiuti di connessioni in attesa di accesso non registrati (troppi in poco tempo)",
      .omitted_source = "{} rifiuti di connessioni in attesa di accesso da {} non registrati",
      .starts = "troppe connessioni in attesa di accesso da {}: i prossimi rifiuti per {} s non registrati",
      .runs_out = "troppe connessioni in attesa di accesso: i prossimi rifiuti per {} s non registrati",
  };
  using Refusal = HandshakePlaces::Refusal;
  const std::string network = network_text(from);
  switch (why) {
    case Refusal::Address:
      return warn_within(
          logger, server.places_log.get(), network, texts,
          fmt::format("troppe connessioni in attesa di accesso da {}: rifiuto le nuove da lì finché non calano",
                      address_group(from).to_string()));
    case Refusal::Network:
      return warn_within(
          logger, server.places_log.get(), network, texts,
          fmt::format("troppe connessioni in attesa di accesso dalla rete {}: rifiuto le nuove da lì finché non calano",
                      network));
    case Refusal::Busy:
      return warn_within(
          logger, server.places_log.get(), "tutte le reti", texts,
          fmt::format("troppe connessioni in attesa di accesso ({}): rifiuto le nuove finché non calano",
                      server.max_handshakes));
    case Refusal::None:
      return;
  }
}

// A place among the connections in their handshake, held from the
// connection's arrival to its join reply; none when the connection's source
// holds its share of the places, or every place is held by a connection
// that has spoken. While silent, the connection may lose its place to a
// newcomer: it is then closed as busy.
class HandshakePlace {
 public:
  HandshakePlace(Server& server, quic::Connection connection) : server_(server) {
    const asio::ip::address from = connection.remote_address().address();
    auto evict = [connection]() mutable { connection.close(CLOSE_BUSY, BUSY_REASON); };
    const HandshakePlaces::Taken taken = server_.handshake_places.take(from, std::move(evict));
    ticket_ = taken.ticket;
    if (!taken && taken.first) log_place_refused(server_, from, taken.refusal);
  }
  ~HandshakePlace() { release(); }
  HandshakePlace(const HandshakePlace&) = delete;
  HandshakePlace& operator=(const HandshakePlace&) = delete;

  explicit operator bool() const { return ticket_ != 0; }
  // The hello came: the place is the connection's until its reply.
  void heard() {
    if (ticket_ != 0) server_.handshake_places.heard(ticket_);
  }
  void release() {
    if (const std::uint64_t t = std::exchange(ticket_, 0)) server_.handshake_places.give_back(t);
  }

 private:
  Server& server_;
  std::uint64_t ticket_ = 0;
};

// A companion task of the connection that the teardown ends.
struct Companion {
  std::shared_ptr<asio::cancellation_signal> signal = std::make_shared<asio::cancellation_signal>();
  void abort() const { signal->emit(asio::cancellation_type::terminal); }
};

// Runs a companion on the connection's strand; its end (an abort among them)
// is nobody's business.
Companion spawn_companion(const asio::any_io_executor& strand, asio::awaitable<void> task) {
  Companion c;
  // The task's cancellation slot lives in the signal: the task keeps it.
  auto done = [keep = c.signal](std::exception_ptr) {};
  asio::co_spawn(strand, std::move(task), asio::bind_cancellation_slot(c.signal->slot(), std::move(done)));
  return c;
}

// What the join hands to the read loop and the teardown.
struct Joined {
  PlayerId player{};
  std::string name;
  std::uint64_t seq = 0;
  bool takeover = false;
  bool spectator = false;
  protocol::Role role = protocol::Role::User;
};

// Puts the admitted player into the world, in the admission's hold of the
// world lock: the session takes its place (a player's or a spectator's, and
// its name) before any other join is judged, and the player's own join
// messages are queued before anything another task sends it. Nobody else
// hears of the player yet (announce, once the welcome is out).
Joined enter_world(World& w, const quic::Connection& connection, const protocol::Admitted& admitted, OrderLane& lane,
                   std::shared_ptr<OutboxReceiver>& queue, Outbox& outbox_copy) {
  Joined j{admitted.player_id, admitted.name, 0, false, admitted.spectator, admitted.role};
  PlayerSession session;
  queue = std::exchange(session.outbox.receiver, nullptr);
  j.seq = ++w.session_counter;
  session.id = j.player;
  session.home = w.home_zone(j.player);
  session.capital = w.player_position(j.player);
  session.name = j.name;
  session.connection = connection;
  session.address_group = address_group(connection.remote_address().address());
  session.session_seq = j.seq;
  session.spectator = admitted.spectator;
  session.role = admitted.role;
  if (auto* old = w.sessions.find(j.player)) {
    if (old->connection) old->connection.close(CLOSE_TAKEOVER, TAKEOVER_REASON);
    // The new session takes the player's lane over, not what the old one
    // left waiting there.
    lane.drop_session(old->session_seq);
    logger->info("{} [{}] subentra alla sessione precedente", j.name, protocol::player_id_text(j.player));
    j.takeover = true;
  }
  session.welcoming = !j.takeover;
  outbox_copy = session.outbox;
  PlayerSession& s = w.sessions.add(j.player, std::move(session));
  if (auto backlog = chat::history_for(w, j.player); !backlog.empty()) {
    s.send(protocol::ServerMsg::ChatHistory{std::move(backlog)});
  }
  s.send(protocol::ServerMsg::Balance{server::balance_text()});
  s.send(protocol::ServerMsg::Clock{w.clock, w.time_scale});
  if (!w.weather_zones.empty()) s.send(protocol::ServerMsg::Weather{w.weather_zones});
  w.enter_player(j.player, j.takeover);
  return j;
}

// The welcome is out: the player is recorded (a spectator only watches: it
// is no player the world knows, keeps, lists or lets in later past its
// limits) and the others are told. A session kicked or taken over meanwhile
// is not announced.
void announce(Server& server, const Joined& j) {
  const std::string id_text = protocol::player_id_text(j.player);
  if (j.role == protocol::Role::User) {
    logger->info("{} [{}] connesso", j.name, id_text);
  } else {
    logger->info("{} [{}] connesso come {}", j.name, id_text, protocol::role_name(j.role));
  }
  server.world->with([&](World& w) {
    const PlayerSession* s = w.sessions.find(j.player);
    if (s == nullptr || s->session_seq != j.seq) return;
    if (!j.spectator) {
      w.player_names[j.player] = j.name;
      if (!w.first_player) w.first_player = j.player;
      roster::touch(w, j.player, j.name, w.clock);
      // The rank is kept past the session: an offline account is judged by it.
      auto& meta = w.chat_state.roster[j.player];
      if (j.role > protocol::Role::User) meta.staff_role = static_cast<std::uint8_t>(j.role);
      else meta.staff_role.reset();
    }
    w.announce_join(j.player, j.takeover);
  });
  if (!j.spectator && !lookup_start_territory(*server.world, j.player)) {
    spawn_zone_assign(server.zone_assigns, server.threads, server.world, server.nav, j.player);
  }
}

// The session of this join is still the player's.
bool session_current(Server& server, const Joined& j) {
  return server.world->with([&](World& w) {
    const PlayerSession* s = w.sessions.find(j.player);
    return s != nullptr && s->session_seq == j.seq;
  });
}

// Removes the session when it is still this connection's, and tells the
// others. The orders it left waiting still run; those of a session that was
// kicked or taken over meanwhile are dropped.
void teardown(Server& server, const Joined& j, OrderLane& lane) {
  server.world->with([&](World& w) {
    const PlayerSession* s = w.sessions.find(j.player);
    const std::optional<AddressGroup> group = s != nullptr ? s->address_group : std::nullopt;
    if (!w.end_session(j.player, j.seq)) {
      lane.drop_session(j.seq);
      return;
    }
    lane.keep_session(j.seq);
    w.tell_departure(j.player, j.name, group);
  });
}

// The welcome could not be written: the player never got in. A new session
// goes without a trace of its own; one that took an older session over ends
// as any session does, for the others knew the player. The lists sent
// while the welcome was on its way left the session out, but a leave of the
// player held back for its pace was dropped as it came again: the others
// are put right as after a leave (a key they were never told of gets no
// notice).
void withdraw(Server& server, const Joined& j, OrderLane& lane) {
  if (j.takeover) return teardown(server, j, lane);
  server.world->with([&](World& w) {
    const PlayerSession* s = w.sessions.find(j.player);
    if (s == nullptr || s->session_seq != j.seq) return;
    const std::optional<AddressGroup> group = s->address_group;
    w.sessions.remove(j.player, j.seq);
    lane.drop_session(j.seq);
    if (!w.player_names.contains(j.player)) w.paces.erase(j.player);
    w.tell_departure(j.player, j.name, group);
  });
}

}  // namespace

asio::awaitable<void> accept_loop(quic::ServerEndpoint endpoint, std::shared_ptr<Server> server) {
  auto ex = co_await asio::this_coro::executor;
  while (auto connection = co_await endpoint.accept()) {
    auto strand = asio::make_strand(ex);
    auto done = [](std::exception_ptr e) { rt::Runtime::log_task_exception(e); };
    asio::co_spawn(strand, connection_task(std::move(*connection), server), std::move(done));
  }
}

asio::awaitable<void> connection_task(quic::Connection connection, std::shared_ptr<Server> server) {
  auto ended = co_await handle_connection(std::move(connection), std::move(server));
  if (!ended) logger->debug("connessione terminata: {}", ended.error().message());
}

asio::awaitable<kelvo::Result<void>> handle_connection(quic::Connection connection, std::shared_ptr<Server> server) {
  auto ex = co_await asio::this_coro::executor;
  // Closes the connection with a reason when it fires first; ended with the
  // handler (a wait that is cancelled closes nothing).
  auto close_at = [&](std::chrono::milliseconds after, std::uint64_t code, std::string_view reason) {
    auto timer = std::make_unique<asio::steady_timer>(ex, after);
    timer->async_wait([connection, code, reason](std::error_code ec) mutable {
      if (!ec) connection.close(code, reason);
    });
    return timer;
  };

  // A connection holds a place from its arrival until its join reply is out.
  HandshakePlace place(*server, connection);
  if (!place) {
    // Closed once the QUIC handshake is done: a close sent before reaches the
    // client without its reason.
    const auto give_up = close_at(server->hello_deadline, CLOSE_BUSY, BUSY_REASON);
    if (co_await connection.handshake()) connection.close(CLOSE_BUSY, BUSY_REASON);
    co_return kelvo::fail(std::string(BUSY_REASON));
  }
  // The hello has its deadline from the arrival on, however long the client
  // keeps the connection alive without it.
  auto hello_timer = close_at(server->hello_deadline, CLOSE_HELLO_LATE, HELLO_LATE_REASON);
  // The error of a handler that the deadline ended, or whose place a
  // newcomer took, says so.
  auto hello_late = [&](kelvo::Error e) {
    const auto info = connection.close_info();
    if (!info || info->by_peer || info->kind != quic::CloseInfo::Kind::Application) return e;
    if (info->code == CLOSE_HELLO_LATE) return kelvo::Error(std::string(HELLO_LATE_REASON), std::move(e));
    if (info->code == CLOSE_BUSY) return kelvo::Error(std::string(BUSY_REASON), std::move(e));
    return e;
  };
  if (auto hs = co_await connection.handshake(); !hs) co_return std::unexpected(hello_late(std::move(hs.error())));
  auto stream = co_await connection.open_bi();
  if (!stream) co_return std::unexpected(hello_late(std::move(stream.error())));

  std::function<void()> hello_read = [&hello_timer, &place] {
    hello_timer->cancel();
    place.heard();
  };
  // The player enters the world in the hold of the world lock that admits
  // it, before the welcome goes out: its place is taken for the next join
  // judged, and a client that has its welcome is in the world for every
  // other player's command. The others hear of it once the welcome is out.
  std::shared_ptr<OutboxReceiver> queue;
  Outbox outbox;
  std::optional<Joined> joined;
  std::shared_ptr<OrderLane> lane;
  EnterWorld enter = [&](World& w, const protocol::Admitted& admitted) {
    lane = server->lanes->of(admitted.player_id);
    joined = enter_world(w, connection, admitted, *lane, queue, outbox);
  };
  AdmittedSteps steps{.leave = [&] { withdraw(*server, *joined, *lane); }};
  HandshakeConfig handshake = server->handshake;
  handshake.peer = connection.remote_address();
  handshake.reply_deadline = server->write_deadline;
  std::shared_ptr<protocol::JoinWorld> world = join_world(server->world, server->max_spectators, std::move(enter));
  auto verdict =
      co_await run_handshake(*stream, std::move(world), std::move(handshake), std::move(hello_read), std::move(steps));
  place.release();
  if (!verdict) co_return std::unexpected(hello_late(std::move(verdict.error())));
  if (auto* refused = std::get_if<protocol::Refused>(&*verdict)) {
    co_return kelvo::failf("auth rifiutata: {}", protocol::join_rejection_text(refused->rejection));
  }
  if (std::holds_alternative<protocol::NameTaken>(*verdict)) {
    co_return kelvo::failf("auth rifiutata: {}", protocol::NAME_TAKEN_TEXT);
  }
  const Joined j = std::move(*joined);
  announce(*server, j);
  auto strand = co_await asio::this_coro::executor;
  const Companion sender = spawn_companion(strand, sender_task(std::move(queue), connection, *stream, server->write_deadline));
  const Companion progress = spawn_companion(strand, boot_progress_task(server->world, server->nav, std::move(outbox)));

  const DispatchContext ctx{server->world, server->nav, server->blocking, lane, j.seq, server->region_work.get()};
  kelvo::Result<void> ended;
  bool left = false;
  for (;;) {
    auto body = co_await stream->read_frame();
    if (!body) {
      ended = std::unexpected(std::move(body.error()));
      break;
    }
    auto msg = protocol::ClientMsg::decode(*body);
    if (!msg) {
      ended = std::unexpected(std::move(msg.error()));
      break;
    }
    left = std::holds_alternative<protocol::ClientMsg::Leave>(msg->msg);
    // Once the session of this join has ended (a kick or a ban that waits
    // behind a stalled write, a take-over), nothing the connection still
    // sends acts in the world: the sender closes it once the notice is out.
    if (!left && !session_current(*server, j)) continue;
    if (!dispatch_client_msg(ctx, j.player, std::move(*msg))) break;
  }

  teardown(*server, j, *lane);
  sender.abort();
  progress.abort();
  // A player who left is owed nothing more: the close goes now rather than
  // once the client has acknowledged what was still on its way.
  if (left) connection.close(0, {});
  // The operator reads why a player dropped: the whole cause chain.
  if (ended) {
    logger->info("{} [{}] disconnesso", j.name, protocol::player_id_text(j.player));
  } else {
    logger->info("{} [{}] disconnesso: {}", j.name, protocol::player_id_text(j.player), ended.error().chain());
  }
  co_return ended;
}

namespace {

// Adds the entry's frame to the write being gathered; the error of a message
// that cannot be encoded. A shared message was encoded once for every
// player's sender and is copied, the player's own is encoded here.
std::optional<kelvo::Error> append_frame(const QueuedMsg& msg, quic::Bytes& batch) {
  if (const auto* own = std::get_if<protocol::ServerMsg>(&msg.body)) {
    auto frame = own->encode_frame();
    if (!frame) return std::move(frame.error());
    if (batch.empty()) {
      batch = std::move(*frame);
    } else {
      batch.insert(batch.end(), frame->begin(), frame->end());
    }
    return std::nullopt;
  }
  const auto& frame = std::get<std::shared_ptr<const SharedMsg>>(msg.body)->frame();
  if (!frame) return frame.error();
  batch.insert(batch.end(), frame->begin(), frame->end());
  return std::nullopt;
}

}  // namespace

asio::awaitable<void> sender_task(std::shared_ptr<OutboxReceiver> queue, quic::Connection connection,
                                  quic::Stream stream, std::chrono::milliseconds deadline) {
  // Why the sender stopped writing while the queue was still open.
  std::optional<std::pair<std::uint64_t, std::string>> stop;
  for (;;) {
    auto msg = co_await queue->next();
    if (!msg) break;
    // What waits behind the first message leaves with it, in one write: a
    // broadcast's list and notice, the join's first messages, go in as few
    // packets as their bytes need instead of one packet each.
    quic::Bytes batch;
    std::optional<std::string> kicked;
    for (;;) {
      if (auto failed = append_frame(*msg, batch)) {
        // Only a message no frame can carry (the batching cuts every list):
        // the client goes without it and keeps its connection.
        logger->error("messaggio {} non inviato: {}", msg->msg().kind_name(), failed->chain());
      } else if (const auto* k = std::get_if<protocol::ServerMsg::Kicked>(&msg->msg().msg)) {
        kicked = k->reason;
      }
      // A kick's notice is the connection's last frame.
      if (kicked || batch.size() >= SEND_BATCH_BYTES) break;
      msg = queue->try_next();
      if (!msg) break;
    }
    if (batch.empty()) continue;
    const auto started = std::chrono::steady_clock::now();
    if (auto w = co_await stream.write_all(std::move(batch), deadline); !w) {
      if (kicked) {
        // The kick's own write failed or stalled: its reason goes with the close.
        stop.emplace(CLOSE_KICKED, std::move(*kicked));
      } else if (std::chrono::steady_clock::now() - started >= deadline) {
        stop.emplace(CLOSE_TOO_SLOW, std::string(SEND_TIMEOUT_REASON));
      } else {
        stop.emplace(CLOSE_SEND_FAILED, fmt::format("{}: {}", SEND_FAILED_REASON, w.error().message()));
      }
      break;
    }
    if (kicked) {
      // The close waits until the client has the notice, so the player
      // learns why even when packets are lost.
      connection.close_when_delivered(CLOSE_KICKED, *kicked);
      co_return;
    }
    if (queue->too_slow()) break;
  }
  // An aborted sender leaves the connection to its handler.
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) co_return;
  // A kick queued behind a write that failed or stalled: its reason goes
  // with the close instead (the first close is the one the client sees).
  while (auto rest = queue->try_next()) {
    if (const auto* kicked = std::get_if<protocol::ServerMsg::Kicked>(&rest->msg().msg)) {
      connection.close(CLOSE_KICKED, kicked->reason);
      break;
    }
  }
  // A sender that stops on its own ends the connection with it: a client
  // that hears nothing more must not stay in the world, sending orders.
  if (queue->too_slow()) {
    connection.close(CLOSE_TOO_SLOW, TOO_SLOW_REASON);
  } else if (stop) {
    connection.close(stop->first, stop->second);
  }
}

protocol::ServerMsg::ServerLoading boot_progress(SharedWorld& world, const nav::NavData& nav) {
  const std::uint64_t veins = world.with([](World& w) { return static_cast<std::uint64_t>(w.veins.size()); });
  protocol::ServerMsg::ServerLoading p{};
  const auto* near = nav.river_near.get();
  p.rivers = {near != nullptr, near != nullptr ? near->size() : 0, 0};
  p.veins = {nav.veins.is_set(), veins, 0};
  const bool fine = nav::fine_grid_ready(nav);
  // Builds that failed are settled too: the players play on the per-cell
  // rule rather than wait for grids that will not come.
  const bool given_up = nav.builds_failed.load();
  // A grid given up is none of its faces, however many its build had done.
  p.nav_fine = {fine || given_up, fine ? 6u : given_up ? 0u : std::min<std::uint64_t>(nav.faces_built.load(), 6), 6};
  const bool coarse = nav::coarse_graph_ready(nav) && nav::tree_index_ready(nav);
  p.nav_coarse = {coarse || given_up, nav.coarse_nodes.load(), 0};
  return p;
}

asio::awaitable<void> boot_progress_task(std::shared_ptr<SharedWorld> world, std::shared_ptr<nav::NavData> nav,
                                         Outbox outbox) {
  for (;;) {
    const auto progress = boot_progress(*world, *nav);
    if (outbox.is_closed()) co_return;
    const bool done = progress.all_done();
    outbox.send(progress);
    if (done) co_return;
    co_await rt::sleep(BOOT_PROGRESS_PERIOD);
  }
}

}  // namespace server::net
