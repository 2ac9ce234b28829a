#pragma once
// One client's life on the server: the accept loop gives every incoming
// connection a task of its own; the connection handler runs the handshake,
// the join (session, take-over, join snapshot), the read loop that hands each
// message to the dispatcher, and the teardown. Beside it run the client's
// sender task (the only writer after the handshake) and its boot-progress
// task. A connection's three tasks share one strand.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "kelvo/base/error.hpp"
#include "kelvo/protocol/server_msg.hpp"
#include "kelvo/quic/quic.hpp"
#include "kelvo/server/nav/data.hpp"
#include "kelvo/server/state.hpp"

namespace server {
struct Server;
}

namespace server::net {

// Takes connections until the endpoint closes; each runs on its own strand.
asio::awaitable<void> accept_loop(quic::ServerEndpoint endpoint, std::shared_ptr<Server> server);

// Runs the handler and logs how it ended (DEBUG "connessione terminata: {}").
asio::awaitable<void> connection_task(quic::Connection connection, std::shared_ptr<Server> server);

// The whole life of one connection; nothing when the client left with Leave,
// else the error that ended it ("handshake QUIC", "open bi-stream", "auth
// rifiutata: {}", a read or decoding error). A connection whose hello has not
// arrived by the server's deadline is closed with code 5 (HELLO_LATE_REASON);
// one that arrives while the server's handshakes are at their cap, or its
// source's share of them, is closed with code 6 (BUSY_REASON) once its QUIC
// handshake is done, so that the reason reaches the client; so is the
// oldest silent one whose place a newcomer takes.
asio::awaitable<kelvo::Result<void>> handle_connection(quic::Connection connection, std::shared_ptr<Server> server);

// Encodes and writes the queued messages, one frame each, those waiting
// together in one write (about SEND_BATCH_BYTES at most), each write within
// `deadline`. A sender that stops before the queue closes closes the
// connection with it: code 1 for a too-slow client (a full queue, or a frame
// not taken within the deadline), code 4 with the cause when a write fails.
// A kick's notice ends it too: code 3, once the client has acknowledged it.
asio::awaitable<void> sender_task(std::shared_ptr<OutboxReceiver> queue, quic::Connection connection,
                                  quic::Stream stream, std::chrono::milliseconds deadline);

// Sends the state of the boot work every 250 ms until all of it is done or
// the client's queue has closed.
asio::awaitable<void> boot_progress_task(std::shared_ptr<SharedWorld> world, std::shared_ptr<nav::NavData> nav,
                                         Outbox outbox);

// The four rows of the boot progress as they stand (the vein count read under
// the world lock).
protocol::ServerMsg::ServerLoading boot_progress(SharedWorld& world, const nav::NavData& nav);

// Join texts.
inline constexpr std::string_view TAKEOVER_REASON = "sessione ripresa da un altro dispositivo";
inline constexpr std::string_view TOO_SLOW_REASON = "client troppo lento (coda piena)";
inline constexpr std::string_view SEND_TIMEOUT_REASON = "client troppo lento (invio scaduto)";
// Followed by ": " and the write's error.
inline constexpr std::string_view SEND_FAILED_REASON = "invio al client non riuscito";
inline constexpr std::string_view HELLO_LATE_REASON = "hello non ricevuto in tempo";
inline constexpr std::string_view BUSY_REASON = "server occupato (troppe connessioni in attesa)";
inline constexpr std::uint64_t CLOSE_TOO_SLOW = 1;
inline constexpr std::uint64_t CLOSE_TAKEOVER = 2;
inline constexpr std::uint64_t CLOSE_KICKED = 3;
inline constexpr std::uint64_t CLOSE_SEND_FAILED = 4;
inline constexpr std::uint64_t CLOSE_HELLO_LATE = 5;
inline constexpr std::uint64_t CLOSE_BUSY = 6;
// A join refused for its name (protocol::NAME_TAKEN_TEXT as the reason).
inline constexpr std::uint64_t CLOSE_NAME_TAKEN = 7;
inline constexpr auto BOOT_PROGRESS_PERIOD = std::chrono::milliseconds(250);
// The sender writes the messages waiting in the queue together, up to about
// this many bytes a write (a single larger frame goes alone).
inline constexpr std::size_t SEND_BATCH_BYTES = 64 * 1024;

}  // namespace server::net
