#include "kelvo/server/world/session.hpp"

#include "kelvo/base/log.hpp"
#include "kelvo/server/nav/cell.hpp"

namespace server {

namespace {
constinit kelvo::log::Logger logger("kelvo_server::state");
}  // namespace

asio::awaitable<std::optional<protocol::ServerMsg>> OutboxReceiver::recv() {
  auto m = co_await rx_.recv();
  if (m) counters_->pending.fetch_sub(1);
  co_return m;
}

std::optional<protocol::ServerMsg> OutboxReceiver::try_recv() {
  auto m = rx_.try_recv();
  if (m) counters_->pending.fetch_sub(1);
  return m;
}

Outbox::Outbox() : counters_(std::make_shared<OutboxCounters>()) {
  // Unbounded: the pending count is the limit.
  auto [tx, rx] = rt::channel<protocol::ServerMsg>();
  sender_ = std::move(tx);
  receiver = std::make_shared<OutboxReceiver>(std::move(rx), counters_);
}

void Outbox::send(protocol::ServerMsg msg) {
  OutboxCounters& c = *counters_;
  if (c.too_slow.load()) return;
  // A discarded message keeps its count: once the sender task is gone, the
  // count still reaches the limit and marks the player.
  if (c.pending.fetch_add(1) < QUEUE_LIMIT) {
    (void)sender_.try_send(std::move(msg));
    return;
  }
  if (!c.too_slow.exchange(true)) logger->warn("coda client piena ({}): connessione da chiudere", QUEUE_LIMIT);
}

std::optional<Vec3> PlayerSession::view_center() const {
  if (reported_center) return nav::normalise(*reported_center);
  if (capital) return nav::normalise(*capital);
  if (home) return nav::normalise(home->centre);
  return std::nullopt;
}

bool PlayerSession::can_see(const Vec3& point) const {
  const Vec3 p = nav::normalise(point);
  if (!view_height || !(*view_height <= MAX_VIEW_HEIGHT)) return false;
  if (auto c = view_center(); c && nav::dot(*c, p) < VIEW_COS) return false;
  return in_circles(vision, p);
}

bool in_circles(const std::vector<VisionCircle>& circles, const Vec3& p) {
  for (const VisionCircle& v : circles) {
    if (nav::dot(v.dir, p) >= v.cos_min) return true;
  }
  return false;
}

}  // namespace server
