#pragma once
// The public list of game servers from the web service (GET /api/servers),
// fetched on a worker thread each time the server browser asks, collected by
// one system into ServerBrowser; and the measured pings of listed servers.
// ServerBrowser owns the fetch threads: dropping it stops and joins them.

#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/ip/udp.hpp>

#include "kelvo/base/error.hpp"
#include "kelvo/base/thread.hpp"
#include "kelvo/engine/app.hpp"
#include "kelvo/engine/system.hpp"
#include "kelvo/rt/channel.hpp"
#include "net/records.hpp"

namespace net {

using SocketAddr = asio::ip::udp::endpoint;

// A fetch's one result: the list, or the text the player sees.
struct ListResult {
  std::variant<std::vector<ServerEntry>, std::string> v;
};

// Resource: the listed servers, the fetch state and the measured pings.
struct ServerBrowser {
  std::vector<ServerEntry> servers;  // the last good list, in the reply's order
  bool loading = false;
  std::optional<std::string> error;
  std::map<SocketAddr, std::uint32_t> pings;  // milliseconds
  std::optional<rt::Receiver<ListResult>> pending;  // only the newest fetch's
  // The fetch threads still running, a replaced one's included.
  kelvo::ThreadGroup fetches;
};

// One measured round trip, as the browser stores it (written by the frame's
// network pump for every ping result).
struct PingMsg {
  SocketAddr addr;
  std::uint32_t rtt_ms = 0;
};

namespace registry {

// Body of "kelvo-server-list": one fetch, one result sent. A stop abandons
// the request.
void list_thread(rt::Sender<ListResult> tx, std::stop_token stop = {});

// Starts a fetch; only the newest fetch's result is collected. A thread that
// cannot start leaves "impossibile contattare il registro" in `error`.
void spawn_list_fetch(ServerBrowser& browser);

// System, every frame: collects the fetch's result.
void receive_list(engine::ResMut<ServerBrowser> browser);

// "{host}:{port}" read as an IP socket address (IPv6 in brackets), or nothing
// (a host name, an unbracketed IPv6 address, an empty host).
std::optional<SocketAddr> ping_address(const ServerEntry& entry);
// The measured ping of an entry, or nothing.
std::optional<std::uint32_t> ping_for(const ServerBrowser& browser, const ServerEntry& entry);

// System for the server browser: stores each PingMsg (the later value wins).
void receive_pings(engine::MessageReader<PingMsg> pings, engine::ResMut<ServerBrowser> browser);

}  // namespace registry

// Inserts ServerBrowser (unless present) and collects list fetches.
struct RegistryPlugin {
  void build(engine::App& app);
};

}  // namespace net
