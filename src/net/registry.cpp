/*
 * Fetches the server list without holding up a frame, and keeps the measured pings.
 * spawn_list_fetch hands a worker thread the sending end of a channel and stores the receiving end
 * in the browser, where receive_list polls it. Pings are keyed by socket address, so receive_pings
 * and ping_for meet only through the address that ping_address reads from an entry. The plugin
 * schedules receive_list alone; it neither starts a fetch nor runs receive_pings.
 */
#include "net/registry.hpp"

#include <asio/ip/address.hpp>
#include <fmt/format.h>

#include "kelvo/base/log.hpp"
#include "kelvo/base/thread.hpp"
#include "net/web.hpp"

namespace net {

namespace {
constinit kelvo::log::Logger logger("kelvo_game::net::registry");
}  // namespace

namespace registry {

void list_thread(rt::Sender<ListResult> tx, std::stop_token stop) {
  auto agent = http_agent(std::move(stop));
  auto reply = fetch_json<ServerList>(agent, Method::Get, "/api/servers");
  if (reply) {
    tx.try_send(ListResult{std::move(reply->servers)});
    return;
  }
  logger->debug("[registry] {}", reply.error().text);
  // The player gets this general text; the actual cause goes only to the debug log.
  tx.try_send(ListResult{fmt::format("{} non risponde: controlla la connessione", service_host())});
}

void spawn_list_fetch(ServerBrowser& browser) {
  auto [tx, rx] = rt::channel<ListResult>(1);
  auto started = browser.fetches.try_start(
      "kelvo-server-list", [tx = std::move(tx)](std::stop_token stop) mutable { list_thread(std::move(tx), std::move(stop)); });
  if (!started) {
    browser.error = "impossibile contattare il registro";
    return;
  }
  browser.loading = true;
  browser.error.reset();
  // Replaces the receiver of an older fetch, so a late result from that one can no longer
  // overwrite the newer list.
  browser.pending = std::move(rx);
}

void receive_list(engine::ResMut<ServerBrowser> browser) {
  // Polling must not count as a change; set_changed below marks the browser only when a fetch has
  // ended.
  ServerBrowser& b = browser.bypass_change_detection();
  if (!b.pending) return;
  std::optional<ListResult> result = b.pending->try_recv();
  // A worker that ended without a result still goes on from here, or loading would stay true for
  // good.
  if (!result && !b.pending->is_finished()) return;
  b.pending.reset();
  b.loading = false;
  if (result) {
    if (auto* list = std::get_if<std::vector<ServerEntry>>(&result->v)) b.servers = std::move(*list);
    else b.error = std::move(std::get<std::string>(result->v));
  }
  browser.set_changed();
}

std::optional<SocketAddr> ping_address(const ServerEntry& entry) {
  std::string_view host = entry.host;
  bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  std::error_code ec;
  auto addr = asio::ip::make_address(std::string(host), ec);
  if (ec) return std::nullopt;
  // IPv4 as a dotted quad, IPv6 only in brackets.
  if (addr.is_v6() != bracketed) return std::nullopt;
  return SocketAddr(addr, entry.port);
}

std::optional<std::uint32_t> ping_for(const ServerBrowser& browser, const ServerEntry& entry) {
  if (browser.pings.empty()) return std::nullopt;
  auto addr = ping_address(entry);
  if (!addr) return std::nullopt;
  auto it = browser.pings.find(*addr);
  if (it == browser.pings.end()) return std::nullopt;
  return it->second;
}

void receive_pings(engine::MessageReader<PingMsg> pings, engine::ResMut<ServerBrowser> browser) {
  if (pings.is_empty()) return;
  for (const PingMsg& p : pings.read()) browser->pings[p.addr] = p.rtt_ms;
}

}  // namespace registry

void RegistryPlugin::build(engine::App& app) {
  app.init_resource<ServerBrowser>();
  app.add_systems(engine::Update, engine::system<&registry::receive_list>());
}

}  // namespace net
