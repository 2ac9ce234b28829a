#include "net/client.hpp"

#include <condition_variable>
#include <limits>
#include <mutex>
#include <system_error>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>

#include "kelvo/base/log.hpp"
#include "kelvo/protocol/balance.hpp"
#include "kelvo/protocol/tuning.hpp"
#include "kelvo/rt/runtime.hpp"

namespace net::client {

namespace {

constinit kelvo::log::Logger logger("kelvo_game::net");

// What the loop takes from its one channel.
struct QueueClosed {};
struct FrameIn {
  std::uint64_t session = 0;
  kelvo::Result<quic::Bytes> frame;
};
using LoopItem = std::variant<NetCommand, QueueClosed, FrameIn>;

// The loop's channel: its receiving end, and a sending end for the tasks
// that feed it.
struct Inbox {
  rt::Sender<LoopItem> tx;
  rt::Receiver<LoopItem> rx;
};

void spawn(const asio::any_io_executor& ex, asio::awaitable<void> task) {
  asio::co_spawn(ex, std::move(task), [](std::exception_ptr e) { rt::Runtime::log_task_exception(e); });
}

// Moves the bridge's commands into the loop's channel for the life of the
// thread; the queue's end becomes QueueClosed.
asio::awaitable<void> forward_commands(rt::Receiver<NetCommand> commands, rt::Sender<LoopItem> out) {
  while (auto c = co_await commands.recv()) out.try_send(LoopItem(std::move(*c)));
  out.try_send(LoopItem(QueueClosed{}));
}

// Reads the session's frames one at a time: the next read starts only when
// the loop has handled the previous frame (its credit), so a server that
// floods the connection meets the transport's flow control.
asio::awaitable<void> read_frames(quic::Stream stream, std::uint64_t session, rt::Sender<LoopItem> out,
                                  rt::Receiver<bool> credit) {
  for (;;) {
    auto frame = co_await stream.read_frame();
    const bool ok = frame.has_value();
    out.try_send(LoopItem(FrameIn{session, std::move(frame)}));
    if (!ok) co_return;
    if (!co_await credit.recv()) co_return;
  }
}

struct SessionEnd {
  bool queue_closed = false;
};

// The server's application close code of a kick; every other code it
// closes with (a client too slow, a session taken over, a failed send)
// carries its reason for the player.
constexpr std::uint64_t CLOSE_KICK = 3;

// Applies one server frame of the message loop; true for the kick notice.
bool on_server_frame(const quic::Bytes& body, rt::Sender<NetEvent>& events) {
  codec::Reader r(body);
  auto msg = protocol::ServerMsg::decode(r);
  if (!msg) {
    logger->warn("[net] messaggio non riconosciuto ({} byte): {}", body.size(), msg.error().message());
    return false;
  }
  if (auto* kicked = std::get_if<protocol::ServerMsg::Kicked>(&msg->msg)) {
    events.try_send(NetEvent{NetEvent::Disconnected{"espulso: " + kicked->reason}});
    return true;
  }
  if (auto* balance = std::get_if<protocol::ServerMsg::Balance>(&msg->msg)) {
    auto record = balance::Balance::from_json(balance->json);
    if (!record) {
      logger->warn("[net] taratura del server illeggibile: {}", record.error().message());
      return false;
    }
    const std::size_t differing = balance::Balance::diff(balance::Balance::defaults(), *record).size();
    tuning::adopt_server_balance(std::move(*record));
    if (differing != 0) logger->info("[net] taratura del server: {} valori fuori default", differing);
    return false;
  }
  events.try_send(NetEvent{NetEvent::Server{std::move(*msg)}});
  return false;
}

// The end of a session whose read failed. The server closes a session with
// the reason in the close when it ends it itself (the player's newer login,
// a client too slow or one it could no longer write to, a kick), and the
// close may drop the kick notice still queued: the player reads why either
// way, and a kick still ends in "espulso: " then "stream chiuso".
// The reason a server gave when it closed the connection itself, when it gave
// one: a busy server, a hello come too late, a slow client.
std::optional<kelvo::Error> server_close_reason(const quic::Connection& conn) {
  const std::optional<quic::CloseInfo> info = conn.close_info();
  if (info && info->by_peer && info->kind == quic::CloseInfo::Kind::Application && info->code != 0 &&
      !info->reason.empty()) {
    return kelvo::Error(info->reason);
  }
  return std::nullopt;
}

kelvo::Error read_failed(const quic::Connection& conn, bool kick_notified, rt::Sender<NetEvent>& events) {
  const std::optional<quic::CloseInfo> info = conn.close_info();
  if (info && info->by_peer && info->kind == quic::CloseInfo::Kind::Application && info->code == CLOSE_KICK) {
    if (!kick_notified) events.try_send(NetEvent{NetEvent::Disconnected{"espulso: " + info->reason}});
    return kelvo::Error("stream chiuso");
  }
  return server_close_reason(conn).value_or(kelvo::Error("stream chiuso"));
}

// Ends a session at the player's wish: the leave message as the last frame,
// the send side finished, "chiuso" reported.
asio::awaitable<void> leave(quic::Stream& stream, rt::Sender<NetEvent>& events) {
  if (auto frame = protocol::ClientMsg(protocol::ClientMsg::Leave{}).encode()) {
    (void)co_await stream.write_all(std::move(*frame));
  }
  stream.finish();
  events.try_send(NetEvent{NetEvent::Disconnected{"chiuso"}});
}

asio::awaitable<kelvo::Result<SessionEnd>> run_session(NetCommand::Connect cmd, quic::ClientEndpoint& endpoint,
                                                       const Identity& identity, Inbox& inbox,
                                                       rt::Sender<NetEvent>& events, std::uint64_t session) {
  auto conn = co_await endpoint.connect(cmd.addr);
  if (!conn) co_return std::unexpected(std::move(conn.error()));
  // However the session ends, the connection goes with it (the frame reader
  // holds the stream until its read fails).
  struct Closer {
    quic::Connection c;
    ~Closer() { c.close(0, {}); }
  } closer{*conn};

  // A server that closes before the join is over says why: that reason is
  // what the player reads, not the transport's failed read.
  auto stream = co_await conn->accept_bi();
  if (!stream) co_return std::unexpected(server_close_reason(*conn).value_or(std::move(stream.error())));

  protocol::ClientHandshake handshake(identity.signing_key(), std::move(cmd.name), std::move(cmd.password),
                                      cmd.spectate, std::move(cmd.token));
  std::optional<protocol::ClientJoin> verdict;
  while (!verdict) {
    auto frame = co_await stream->read_frame();
    if (!frame) co_return std::unexpected(server_close_reason(*conn).value_or(std::move(frame.error())));
    auto step = handshake.on_frame(*frame);
    if (!step) co_return std::unexpected(std::move(step.error()));
    if (!step->send.empty()) {
      if (auto w = co_await stream->write_all(std::move(step->send)); !w) co_return std::unexpected(std::move(w.error()));
    }
    verdict = std::move(step->verdict);
  }
  if (auto* refused = std::get_if<protocol::JoinRefused>(&*verdict)) {
    events.try_send(NetEvent{NetEvent::Rejected{std::move(refused->text)}});
    co_return SessionEnd{};
  }
  events.try_send(NetEvent{NetEvent::Joined{std::get<protocol::Welcome>(std::move(*verdict))}});

  auto ex = co_await asio::this_coro::executor;
  auto [credit_tx, credit_rx] = rt::channel<bool>(1);
  spawn(ex, read_frames(*stream, session, inbox.tx, std::move(credit_rx)));

  bool kick_notified = false;
  for (;;) {
    auto item = co_await inbox.rx.recv();
    if (!item) co_return SessionEnd{true};  // cannot happen: the loop holds a sender
    if (auto* in = std::get_if<FrameIn>(&*item)) {
      if (in->session != session) continue;
      if (!in->frame) co_return std::unexpected(read_failed(*conn, kick_notified, events));
      if (on_server_frame(*in->frame, events)) {
        // The kick ends the session here: the server's close may be lost,
        // and waiting for it would hold the player in a dead session.
        kick_notified = true;
        conn->close(0, {});
      }
      credit_tx.try_send(true);
      continue;
    }
    if (std::holds_alternative<QueueClosed>(*item)) {
      co_await leave(*stream, events);
      co_return SessionEnd{true};
    }
    auto& command = std::get<NetCommand>(*item);
    if (auto* send = std::get_if<NetCommand::Send>(&command.v)) {
      auto frame = send->msg.encode();
      if (!frame) co_return std::unexpected(std::move(frame.error()));
      if (auto w = co_await stream->write_all(std::move(*frame)); !w) co_return std::unexpected(std::move(w.error()));
    } else if (std::holds_alternative<NetCommand::Disconnect>(command.v)) {
      co_await leave(*stream, events);
      co_return SessionEnd{};
    }
    // Connect and PingServers wait for no session: dropped.
  }
}

}  // namespace

std::uint32_t rtt_millis(std::chrono::nanoseconds rtt) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(rtt).count();
  if (ms < 0) return 0;
  return static_cast<std::uint64_t>(ms) > std::numeric_limits<std::uint32_t>::max()
             ? std::numeric_limits<std::uint32_t>::max()
             : static_cast<std::uint32_t>(ms);
}

asio::awaitable<void> ping_server(quic::ClientEndpoint endpoint, SocketAddr addr, rt::Sender<NetEvent> events,
                                  std::chrono::milliseconds timeout) {
  using namespace asio::experimental::awaitable_operators;
  auto connect = endpoint.connect(addr);
  auto result = co_await (std::move(connect) || rt::sleep(timeout));
  auto* conn = std::get_if<0>(&result);
  if (!conn || !*conn) co_return;
  const std::uint32_t ms = rtt_millis((*conn)->rtt());
  (*conn)->close(0, "ping");
  events.try_send(NetEvent{NetEvent::Ping{addr, ms}});
}

asio::awaitable<void> net_main(Identity identity, rt::Receiver<NetCommand> commands, rt::Sender<NetEvent> events,
                               NetOptions options) {
  auto ex = co_await asio::this_coro::executor;
  auto endpoint = quic::ClientEndpoint::bind(ex, options.bind, options.transport);
  if (!endpoint) {
    events.try_send(NetEvent{NetEvent::Disconnected{"init rete: " + endpoint.error().message()}});
    co_return;
  }
  auto [tx, rx] = rt::channel<LoopItem>();
  Inbox inbox{std::move(tx), std::move(rx)};
  spawn(ex, forward_commands(std::move(commands), inbox.tx));

  std::uint64_t sessions = 0;
  for (;;) {
    auto item = co_await inbox.rx.recv();
    if (!item || std::holds_alternative<QueueClosed>(*item)) break;
    auto* command = std::get_if<NetCommand>(&*item);
    if (!command) continue;  // a frame of a session that has ended
    if (auto* connect = std::get_if<NetCommand::Connect>(&command->v)) {
      auto end = co_await run_session(std::move(*connect), *endpoint, identity, inbox, events, ++sessions);
      if (!end) {
        events.try_send(NetEvent{NetEvent::Disconnected{end.error().message()}});
      } else if (end->queue_closed) {
        break;
      }
    } else if (auto* ping = std::get_if<NetCommand::PingServers>(&command->v)) {
      for (const SocketAddr& addr : ping->addrs) spawn(ex, ping_server(*endpoint, addr, events, options.ping_timeout));
    }
    // Send and Disconnect without a session: dropped.
  }
  endpoint->close();
}

struct NetRuntime::Done {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};

std::expected<std::unique_ptr<NetRuntime>, NetStartError> NetRuntime::start(rt::Sender<NetEvent> events,
                                                                            rt::Receiver<NetCommand> commands,
                                                                            Identity identity, NetOptions options) {
  using Stage = NetStartError::Stage;
  auto runtime = [&options]() -> std::expected<std::unique_ptr<rt::Runtime>, NetStartError> {
    try {
      if (options.build_runtime) options.build_runtime();
      // Its only error is the worker thread that could not be created.
      auto made = rt::Runtime::create({.workers = 1, .worker_name = "kelvo-net"});
      if (!made) return std::unexpected(NetStartError{Stage::Thread, std::move(made.error())});
      return std::move(*made);
    } catch (const std::system_error& e) {  // the io_context's own resources
      return std::unexpected(NetStartError{Stage::Runtime, kelvo::Error(e.what())});
    }
  }();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  std::unique_ptr<NetRuntime> self(new NetRuntime());
  self->done_ = std::make_shared<Done>();
  self->grace_ = options.stop_grace;
  asio::co_spawn((*runtime)->executor(),
                 net_main(std::move(identity), std::move(commands), std::move(events), std::move(options)),
                 [done = self->done_](std::exception_ptr e) {
                   rt::Runtime::log_task_exception(e);
                   {
                     std::lock_guard lock(done->mu);
                     done->done = true;
                   }
                   done->cv.notify_all();
                 });
  self->runtime_ = std::move(*runtime);
  return self;
}

NetRuntime::~NetRuntime() {
  if (done_) {
    std::unique_lock lock(done_->mu);
    done_->cv.wait_for(lock, grace_, [this] { return done_->done; });
  }
  // Stops the worker and destroys the tasks still suspended, with the
  // connections and the endpoint they hold.
  runtime_.reset();
}

}  // namespace net::client
