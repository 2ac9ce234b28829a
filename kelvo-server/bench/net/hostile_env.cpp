#include "hostile_env.hpp"

namespace server_bench {

// A joined client, or none (the failure was reported to the state).
std::optional<kelvo::testing::TestClient> join(benchmark::State& state, kelvo::testing::ClientNet& net,
                                               const server::ServerHandle& s, kelvo::testing::JoinRequest request,
                                               protocol::Welcome* welcome) {
  auto c = kelvo::testing::TestClient::connect(net, address(s));
  if (!c) {
    state.SkipWithError(c.error().chain().c_str());
    return std::nullopt;
  }
  auto w = c->join_welcome(std::move(request));
  if (!w) {
    state.SkipWithError(w.error().chain().c_str());
    return std::nullopt;
  }
  if (welcome != nullptr) *welcome = *w;
  return std::move(*c);
}

// Until the server's boot threads are done: one player joins, reads the
// loading reports to the last, and leaves.
bool wait_for_boot(benchmark::State& state, kelvo::testing::ClientNet& net, const server::ServerHandle& s) {
  auto c = join(state, net, s, fresh("Boot"));
  if (!c) return false;
  for (;;) {
    auto p = c->recv_until<protocol::ServerMsg::ServerLoading>(120s);
    if (!p) return false;
    if (p->all_done()) break;
  }
  (void)c->send(protocol::ClientMsg::Leave{});
  (void)c->wait_closed();
  return true;
}

}  // namespace server_bench
